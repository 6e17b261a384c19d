// `ItemList`: a scroll view that shows texts as rows of equal height in alternating styles
// (even rows 0, 2, 4, ...; odd rows 1, 3, ...; the selected row in a style of its own), with
// one selectable row; it reports the selection, clicks and double clicks through events.
// It is the list of the drop-down window and the base of the pushpin list, the search result
// list and the result table, which draw their rows themselves.
//
// Rows are 2u high, u = the larger of the even and odd font sizes, truncated (at least 1, so
// that fonts without a size still give rows to hit and paint). Texts too wide for their row
// less u are shortened with an ellipsis; each starts u/2 from the row's left edge, centred
// vertically.
//
// Rows on a 32-bit raster canvas are painted from pictures: each row as drawn (fill, frame
// and fitted text) by a paint of the whole list is kept, so that a row still on show at a
// later one (after a selection, a new item, an expose) is copied instead of drawn again;
// the strip a scroll uncovers is drawn without keeping its rows. The pictures are kept per
// row within a byte budget (twice the list's own pixels, at most `kRowPictureBytes`, and
// at most `kMaxRowPictures` of them); a row is drawn again when its style, fitted text or
// size changes. The fonts, pens and brushes are fixed at construction. A row is kept as
// first drawn onto the canvas, when it was drawn whole (inside the clip) over a background
// copied from a `RectPicture`, so that nothing under it shows; only its own pixels are
// kept (a glyph reaching beyond its row is not).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/str.h"
#include "ui/toolkit/scroll_view.h"

namespace Pexlor::UI {

class ItemList : public ScrollView {
 public:
  using index_event = event_t<Pexlor::delegate1_t<int32_t>>;

  // The scroll view part gets the thumb pen and brush, no frame (so no border) and the even
  // brush as its track. The fonts are set to centre vertically and align left.
  ItemList(const Pen& selected_pen, const Pen& odd_pen, const Pen& even_pen, const Font& even_font,
           const Brush& even_brush, const Font& odd_font, const Brush& odd_brush, const Font& selected_font,
           const Brush& selected_brush, const Pen& thumb_pen, const Brush& thumb_brush, int32_t step,
           int32_t bar_width, const RectF& rect);
  ~ItemList() override;

  static constexpr size_t kRowPictureBytes = size_t{16} << 20;
  static constexpr size_t kMaxRowPictures = 512;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  // The widest text in the even font plus that font's size, by one row.
  PointF GetMinimumSize() override;
  void Paint(RectF area) override;
  // Selects the row under p and raises `item_clicked`; always true.
  bool OnClick(PointF p, int32_t button) override;
  // Raises `item_double_clicked` for the row under p; always true.
  bool OnItemDoubleClick(PointF p, int32_t button) override;
  int32_t GetContentHeight() override;

  virtual int32_t ItemCount();
  virtual sunvex::str_t GetItem(int32_t i);  // 0 <= i < ItemCount()
  // Replaces item i when it exists; repaints in every case.
  virtual void SetItem(int32_t i, const sunvex::str_t& text);
  // Appends a row; returns its index.
  virtual int32_t AddItem(const sunvex::str_t& text);
  // Removes every row and the selection (without raising `selection_changed`).
  virtual void Clear();
  virtual int32_t GetSelected();
  // Nothing when i is already selected; else selects it, repaints, raises `selection_changed`.
  virtual void SetSelected(int32_t i);

  // The row under p (host coordinates), or -1.
  int32_t ItemAt(PointF p);
  // The row unit u.
  int32_t RowUnit() const;
  // Bytes held by the kept row pictures.
  size_t row_picture_bytes() const { return row_picture_bytes_; }

  index_event selection_changed;
  index_event item_clicked;
  index_event item_double_clicked;

 protected:
  void Repaint();

  Pen even_pen_, odd_pen_, selected_pen_;
  Brush even_brush_, odd_brush_, selected_brush_;
  Font even_font_, odd_font_, selected_font_;
  std::vector<sunvex::str_t> items_;
  FittedTextCache fitted_;  // per row index
  RectPicture even_row_, odd_row_, selected_row_;  // a row's fill and frame in each style
  int32_t selected_ = -1;

 private:
  struct RowPicture {
    std::unique_ptr<Canvas> picture;
    int32_t style = 0;  // 0 even, 1 odd, 2 selected
    sunvex::str_t text;
    uint64_t used = 0;  // the paint that last showed it
  };
  // Copies row `i`'s kept picture onto `row` when it is there and shows `style` and
  // `text`; false when the row must be drawn.
  bool CopyRowPicture(int64_t i, int32_t style, const sunvex::str_t& text, const RectF& row);
  // Keeps the pixels of row `i` just drawn whole onto the canvas as its picture.
  void KeepRowPicture(int64_t i, int32_t style, const sunvex::str_t& text, const RectF& row);
  void DropRowPictures();

  std::unordered_map<int64_t, RowPicture> row_pictures_;
  std::vector<std::unique_ptr<Canvas>> spare_pictures_;
  PointF row_picture_size_;
  size_t row_picture_bytes_ = 0;
  uint64_t paints_ = 0;
};

}  // namespace Pexlor::UI
