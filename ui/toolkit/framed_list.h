// The pop-up list of the drop-down window, in three small widgets:
//
// - `RoundedPanel`: paints a rectangle, or a rectangle with rounded corners, in a pen and a
//   brush and lays its children out inside the corners (or over its whole rectangle when
//   `SetNoInset` is set). A rounded outline is a closed polygon of 41 points: four quarter
//   arcs of 10 points each at 10-degree steps (both ends of each arc included), clockwise
//   from the left end of the top-left arc, then the first point again. The right and bottom
//   arcs are centred on the last pixel column and row inside the rectangle (x1 - 1, y1 - 1).
//   The radii are not clamped: radii larger than half the panel make the arcs overlap.
// - `FramedList`: an `ItemList` one pixel inside a `RoundedPanel`; it passes the item,
//   selection and scrolling operations to the inner list and raises the inner list's three
//   events again as its own. It finds the inner list on every call (child 0 of child 0,
//   asked for the item-list type id) and keeps no pointer to it.
// - `FramedListHost`: a widget host whose only child is one framed list.
//
// Every pen, brush, font and size comes from the style sheet the owner hands over (the
// framed list keeps a pointer to it; the sheet must outlive the list):
//   "BaseSize" (the list's scroll step and the corner unit), "RoundSize" (corner radius in
//   base units), "ScrollBarSize", "PenPageBg" / "BrushPageBg" (the panel), rows 0, 2, 4, ...
//   "PenInfo1" / "BrushInfo1" / "FontInfo1" ("BrushInfo1" also fills the scroll-bar track),
//   rows 1, 3, 5, ... "PenInfo2" / "BrushInfo2" / "FontInfo2", the selected row "PenSel" /
//   "BrushSel" / "FontSel", the scroll-bar thumb "PenNav" / "BrushNav".
#pragma once

#include <cstdint>

#include "core/delegate.h"
#include "core/event.h"
#include "core/str.h"
#include "draw/draw_records.h"
#include "ui/toolkit/item_list.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/widget.h"
#include "ui/toolkit/widget_host.h"

namespace Pexlor::UI {

class RoundedPanel : public Widget {
 public:
  static constexpr int32_t kOutlinePoints = 41;

  RoundedPanel(const Brush& brush, const RectF& rect, const Pen& pen, float radius_x, float radius_y);
  ~RoundedPanel() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  // The rectangle less the radii on each side, or the whole rectangle with no inset.
  RectF GetContentRect() override;
  // The children's preferred size, at least twice the radii.
  PointF GetPreferredSize() override;
  // A plain rectangle when both radii are 0, else the 41-point outline.
  void Paint(RectF area) override;

  virtual void SetNoInset(bool on);

  // The closed outline of a rectangle (host coordinates) with the given corner radii.
  static void RoundedOutline(const RectF& r, float radius_x, float radius_y, PointF (&points)[kOutlinePoints]);

  float radius_x() const { return radius_x_; }
  float radius_y() const { return radius_y_; }

 private:
  Pen pen_;
  Brush brush_;
  float radius_x_;
  float radius_y_;
  bool no_inset_ = false;
};

class FramedList : public Widget {
 public:
  using index_event = event_t<Pexlor::delegate1_t<int32_t>>;

  // `canvas` is the canvas the list measures with until a host gives it its own.
  FramedList(const RectF& rect, const StyleSheet& sheet, Canvas* canvas);
  ~FramedList() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  // Draws nothing: the panel and the list paint themselves.
  void Paint(RectF area) override;

  // Each passes to the inner list (the defaults below when there is none).
  virtual int32_t ItemCount();                   // 0
  virtual sunvex::str_t GetItem(int32_t i);      // empty
  virtual void SetItem(int32_t i, const sunvex::str_t& text);
  virtual int32_t AddItem(const sunvex::str_t& text);  // -1
  // Empties the inner list and asks the host to repaint the framed list's rectangle.
  virtual void Clear();
  virtual int32_t GetSelected();  // -1
  virtual void SetSelected(int32_t i);
  virtual int32_t GetScrollPos();  // 0
  virtual void SetScrollPos(int32_t pos);

  // Child 0 of child 0 when it is an item list, else null.
  ItemList* InnerList();
  const StyleSheet& sheet() const { return *sheet_; }

  index_event selection_changed;
  index_event item_clicked;
  index_event item_double_clicked;

 private:
  void OnSelectionChanged(int32_t i);
  void OnItemClicked(int32_t i);
  void OnItemDoubleClicked(int32_t i);

  const StyleSheet* sheet_;
};

class FramedListHost : public WidgetHost {
 public:
  // A host at (position.x0, position.y0) of `size` holding one framed list that fills it
  // (less one pixel at the right and bottom).
  FramedListHost(const RectF& position, const StyleSheet& sheet, Canvas* canvas, PointF size,
                 BufferFactory factory = {});
  ~FramedListHost() override;

  int32_t AddItem(const sunvex::str_t& text);
  FramedList* list() { return list_; }

 private:
  FramedList* list_;  // owned as the only child
};

}  // namespace Pexlor::UI
