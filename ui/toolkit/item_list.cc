/*
 * Shows texts as rows in alternating styles inside a scroll view and turns clicks into a selection
 * and events. Paint works out the rows in the dirty area from the scroll position, and for each
 * row either copies a kept picture or draws it afresh and may keep the result. The pictures are
 * stored by row index and checked against style and fitted text, so changed items need no explicit
 * invalidation. Changes to the items or the selection end in Repaint, which marks the whole list.
 */
#include "ui/toolkit/item_list.h"

#include <algorithm>

#include "draw/clip_scope.h"

namespace Pexlor::UI {

namespace {

Pen no_frame() { return Pen(true); }

// Full alpha and no pattern are both required, since otherwise what lies beneath could show
// through the row.
bool opaque_solid(const Brush& b) {
  return b.style == kBrushSolid && b.pattern == nullptr && colour_alpha(b.colour) == 255;
}

// Vertical alignment 1 goes with Paint, which places the text at the middle of the row's height.
Font aligned(Font f) {
  f.v_align = 1;
  f.h_align = 0;
  return f;
}

}  // namespace

ItemList::ItemList(const Pen& selected_pen, const Pen& odd_pen, const Pen& even_pen, const Font& even_font,
                   const Brush& even_brush, const Font& odd_font, const Brush& odd_brush, const Font& selected_font,
                   const Brush& selected_brush, const Pen& thumb_pen, const Brush& thumb_brush, int32_t step,
                   int32_t bar_width, const RectF& rect)
    : ScrollView(thumb_pen, rect, no_frame(), even_brush, thumb_brush, step, bar_width),
      even_pen_(even_pen),
      odd_pen_(odd_pen),
      selected_pen_(selected_pen),
      even_brush_(even_brush),
      odd_brush_(odd_brush),
      selected_brush_(selected_brush),
      even_font_(aligned(even_font)),
      odd_font_(aligned(odd_font)),
      selected_font_(aligned(selected_font)) {
  // Opaque row fills and a track that meets the rows (the rows stop `step` short of the
  // right edge, the track is `bar_width` wide there) store every pixel of the list.
  paints_opaque_ = opaque_solid(even_brush_) && opaque_solid(odd_brush_) && opaque_solid(selected_brush_) &&
                           border() == 0 && step <= bar_width
                       ? 1
                       : 0;
}

ItemList::~ItemList() = default;

void* ItemList::QueryType(int32_t id) {
  return id == widget_ids::kItemList || id == widget_ids::kScrollView || id == widget_ids::kWidget ? this : nullptr;
}
int32_t ItemList::TypeId() const { return widget_ids::kItemList; }

// Half a row's height: fonts of 12.5 give 12, so rows are 24 high. The selected font is left out,
// so a larger one does not make its row taller.
int32_t ItemList::RowUnit() const {
  const float size = std::max(even_font_.size, odd_font_.size);
  // At least 1: rows of no height would leave nothing to hit and divide by zero.
  if (!(size >= 1)) return 1;
  return static_cast<int32_t>(std::min(size, 1e6f));
}

PointF ItemList::GetMinimumSize() {
  float widest = 0;
  if (canvas_ != nullptr) {
    for (const sunvex::str_t& item : items_) {
      float w = 0;
      canvas_->MeasureText(even_font_, item.c_str(), item.length(), &w, nullptr, nullptr);
      widest = std::max(widest, w);
    }
  }
  // The extra font size leaves room for the RowUnit that Paint takes off the text width. The
  // height is that of one row.
  return {widest + even_font_.size, 2.0f * static_cast<float>(RowUnit())};
}

int32_t ItemList::GetContentHeight() {
  const int64_t h = static_cast<int64_t>(items_.size()) * 2 * RowUnit();
  // Counted in 64 bits and capped: 100 rows of 24 give 2400, and a huge list gives INT32_MAX
  // instead of wrapping.
  return h > INT32_MAX ? INT32_MAX : static_cast<int32_t>(h);
}

int32_t ItemList::ItemAt(PointF p) {
  const RectF r = GetHostRect();
  if (!r.Contains(p)) return -1;
  // With the list's top at 10, scrolled by 30, a point at y 50 gives 70, and 70 / 24 is row 2. A
  // point below the last row gives -1.
  const int64_t h = static_cast<int64_t>(p.y - r.y0 + static_cast<float>(scroll_pos_));
  const int64_t row = 2 * static_cast<int64_t>(RowUnit());
  if (h < 0 || h >= static_cast<int64_t>(items_.size()) * row) return -1;
  return static_cast<int32_t>(h / row);
}

void ItemList::Paint(RectF area) {
  const RectF r = GetHostRect();
  RectF paint = r;
  RectF::Intersect(paint, area);
  if (paint.IsEmpty() || canvas_ == nullptr) return;
  const int32_t u = RowUnit();
  const float row_h = 2.0f * static_cast<float>(u);
  const int64_t count = static_cast<int64_t>(items_.size());
  {
    ClipScope clip(canvas_, r);
    if (clip.empty()) return;
    const float right = HasScrollBar() ? r.x1 - static_cast<float>(step_) : r.x1;
    ++paints_;
    // Rows are kept from paints of the whole list (a selection, a new item, an expose), which
    // come again with most rows unchanged; the strip a scroll uncovers is only drawn.
    const bool keep = paint.x0 <= r.x0 && paint.y0 <= r.y0 && paint.x1 >= r.x1 && paint.y1 >= r.y1;
    // Starts at the first row that touches the dirty area. Scrolled by 30 with rows of 24, a full
    // paint starts at row 1, whose top lies 6 above the list and is cut by the clip.
    for (int64_t i = static_cast<int64_t>((static_cast<float>(scroll_pos_) + paint.y0 - r.y0) / row_h);
         i >= 0 && i < count; ++i) {
      const float top = r.y0 + row_h * static_cast<float>(i) - static_cast<float>(scroll_pos_);
      if (paint.y1 < top) break;
      const RectF row{r.x0, top, right, top + row_h};
      const Pen* pen = &even_pen_;
      const Brush* brush = &even_brush_;
      const Font* font = &even_font_;
      RectPicture* picture = &even_row_;
      // The selected style wins over the odd and even ones.
      if (i == selected_) {
        pen = &selected_pen_;
        brush = &selected_brush_;
        font = &selected_font_;
        picture = &selected_row_;
      } else if (i % 2 == 1) {
        pen = &odd_pen_;
        brush = &odd_brush_;
        font = &odd_font_;
        picture = &odd_row_;
      }
      // Fitted to the row's width less one RowUnit. The text starts half a unit in, which leaves
      // about as much free on the right.
      const sunvex::str_t& text = fitted_.Fit(canvas_, reinterpret_cast<const void*>(static_cast<intptr_t>(i)),
                                              items_[static_cast<size_t>(i)], *font,
                                              row.x1 - row.x0 - static_cast<float>(u));
      const int32_t style = i == selected_ ? 2 : i % 2 == 1 ? 1 : 0;
      // A kept picture already contains the text, so nothing more is drawn for this row.
      if (CopyRowPicture(i, style, text, row)) continue;
      const bool opaque = picture->Draw(canvas_, pen, brush, row);
      if (!opaque) canvas_->DrawRect(pen, brush, row);
      canvas_->DrawText(*font, text.c_str(), text.length(), PointF{row.x0 + static_cast<float>(u / 2), top + row_h / 2},
                        3);
      // Kept only after the text is drawn, because the pixels are read back from the canvas.
      if (opaque && keep) KeepRowPicture(i, style, text, row);
    }
  }
  const float content = static_cast<float>(count) * row_h;
  // When the rows fill the height exactly, neither the scroll bar nor the filler below is drawn.
  if (r.y1 - r.y0 < content) {
    DrawScrollBar();
  } else {
    const RectF below{r.x0, r.y0 + content, r.x1, r.y1};
    if (below.y1 - below.y0 > 0) canvas_->DrawRect(&odd_pen_, &odd_brush_, below);
  }
  painted_since_scroll_ = 1;
}

bool ItemList::CopyRowPicture(int64_t i, int32_t style, const sunvex::str_t& text, const RectF& row) {
  // All kept pictures share one size, so a row of another size cannot match.
  if (row.x1 - row.x0 != row_picture_size_.x || row.y1 - row.y0 != row_picture_size_.y) return false;
  auto found = row_pictures_.find(i);
  if (found == row_pictures_.end() || found->second.style != style || found->second.text != text ||
      !RectPicture::CanCopyOnto(canvas_, row))
    return false;
  // The stamp also protects this picture from being evicted later in the same paint.
  found->second.used = paints_;
  RectPicture::CopyOnto(canvas_, found->second.picture.get(), row);
  return true;
}

void ItemList::KeepRowPicture(int64_t i, int32_t style, const sunvex::str_t& text, const RectF& row) {
  // Only a row drawn whole: inside the clip and the canvas.
  const Bitmap* pixels = canvas_->GetBitmap();
  if (pixels == nullptr) return;
  RectF inside = canvas_->GetClipRect();
  RectF::Intersect(inside, RectF{0, 0, static_cast<float>(pixels->width), static_cast<float>(pixels->height)});
  if (!(row.x0 >= inside.x0 && row.y0 >= inside.y0 && row.x1 <= inside.x1 && row.y1 <= inside.y1)) return;
  const PointF size{row.x1 - row.x0, row.y1 - row.y0};
  const size_t row_bytes = static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 4;
  const RectF r = GetHostRect();
  // The budget is at most twice the list's own pixels at 4 bytes each. A list of 200 x 240 gives
  // 384000 bytes, enough for 20 rows of 200 x 24 at 19200 bytes, unless kRowPictureBytes or
  // kMaxRowPictures allows less.
  const size_t budget = std::min(kRowPictureBytes, static_cast<size_t>(std::max(0.0f, r.x1 - r.x0)) *
                                                       static_cast<size_t>(std::max(0.0f, r.y1 - r.y0)) * 8);
  // Keeping pictures is skipped when fewer than four rows would fit the budget.
  if (row_bytes > budget / 4) return;
  // A new row size makes the spares useless as well. Because every kept picture then has the same
  // size, the eviction below can subtract row_bytes for any of them.
  if (size.x != row_picture_size_.x || size.y != row_picture_size_.y) {
    DropRowPictures();
    spare_pictures_.clear();
    row_picture_size_ = size;
  }
  auto found = row_pictures_.find(i);
  if (found == row_pictures_.end()) {
    // Room first: the pictures shown longest ago go, never one on show in this paint.
    const auto full = [&] {
      return row_picture_bytes_ + row_bytes > budget || row_pictures_.size() >= kMaxRowPictures;
    };
    while (full() && !row_pictures_.empty()) {
      auto oldest = row_pictures_.begin();
      for (auto it = row_pictures_.begin(); it != row_pictures_.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      // If even the oldest picture was used in this paint, all of them were, so nothing may go.
      if (oldest->second.used == paints_) break;
      spare_pictures_.push_back(std::move(oldest->second.picture));
      row_pictures_.erase(oldest);
      row_picture_bytes_ -= row_bytes;
    }
    if (full()) return;
    RowPicture fresh;
    // An evicted picture is reused before a new canvas is created.
    if (!spare_pictures_.empty()) {
      fresh.picture = std::move(spare_pictures_.back());
      spare_pictures_.pop_back();
    } else {
      fresh.picture.reset(canvas_->CreateCompatible(size.x, size.y));
    }
    // A canvas of another kind is dropped before it is counted, so the byte total stays right.
    if (fresh.picture == nullptr || fresh.picture->QueryType(type_ids::kDib32Canvas) == nullptr) return;
    found = row_pictures_.emplace(i, std::move(fresh)).first;
    row_picture_bytes_ += row_bytes;
  }
  RowPicture& entry = found->second;
  // Copies the finished row from the list's canvas into the picture. An existing entry is
  // overwritten in place, which leaves the byte total unchanged.
  entry.picture->DrawCanvas(canvas_, PointF{row.x0, row.y0}, RectF{0, 0, size.x, size.y}, false);
  entry.style = style;
  entry.text = text;
  entry.used = paints_;
}

// Moves the pictures to the spares instead of freeing them. The byte total covers only pictures in
// use, so it returns to 0.
void ItemList::DropRowPictures() {
  for (auto& [index, entry] : row_pictures_) spare_pictures_.push_back(std::move(entry.picture));
  row_pictures_.clear();
  row_picture_bytes_ = 0;
}

bool ItemList::OnClick(PointF p, int32_t) {
  const int32_t i = ItemAt(p);
  if (i >= 0 && i < ItemCount()) {
    // A new selection raises selection_changed before item_clicked. A click on the row already
    // selected raises only item_clicked.
    SetSelected(i);
    event_raise(item_clicked, i);
    Repaint();
  }
  return true;
}

bool ItemList::OnItemDoubleClick(PointF p, int32_t button) {
  if (Widget::OnDoubleClick(p, button) || !GetHostRect().Contains(p)) return true;
  const int32_t i = ItemAt(p);
  if (i >= 0 && i < ItemCount()) event_raise(item_double_clicked, i);
  return true;
}

int32_t ItemList::ItemCount() { return static_cast<int32_t>(items_.size()); }
// The index must be in range, as nothing is checked here.
sunvex::str_t ItemList::GetItem(int32_t i) { return items_[static_cast<size_t>(i)]; }

void ItemList::SetItem(int32_t i, const sunvex::str_t& text) {
  if (i >= 0 && i < ItemCount()) items_[static_cast<size_t>(i)] = text;
  Repaint();
}

int32_t ItemList::AddItem(const sunvex::str_t& text) {
  StopFling();
  items_.push_back(text);
  Repaint();
  return ItemCount() - 1;
}

void ItemList::Clear() {
  StopFling();
  items_.clear();
  DropRowPictures();
  // DropRowPictures has just filled the spares, so they must be emptied after it for the memory to
  // be freed.
  spare_pictures_.clear();
  // Set directly, so clearing raises no selection_changed.
  selected_ = -1;
  Repaint();
}

int32_t ItemList::GetSelected() { return selected_; }

void ItemList::SetSelected(int32_t i) {
  if (i == selected_) return;
  // Stored before the event is raised, so a subscriber that calls GetSelected sees the new row.
  // The index is not checked, and -1 means no selection.
  selected_ = i;
  Repaint();
  event_raise(selection_changed, i);
}

void ItemList::Repaint() {
  AddDirtyRect(GetRect());
  InvalidateRect(GetHostRect(), 0);
}

}  // namespace Pexlor::UI
