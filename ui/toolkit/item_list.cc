#include "ui/toolkit/item_list.h"

#include <algorithm>

#include "draw/clip_scope.h"

namespace Pexlor::UI {

namespace {

Pen no_frame() { return Pen(true); }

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
      selected_font_(aligned(selected_font)) {}

ItemList::~ItemList() = default;

void* ItemList::QueryType(int32_t id) {
  return id == widget_ids::kItemList || id == widget_ids::kScrollView || id == widget_ids::kWidget ? this : nullptr;
}
int32_t ItemList::TypeId() const { return widget_ids::kItemList; }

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
  return {widest + even_font_.size, 2.0f * static_cast<float>(RowUnit())};
}

int32_t ItemList::GetContentHeight() {
  const int64_t h = static_cast<int64_t>(items_.size()) * 2 * RowUnit();
  return h > INT32_MAX ? INT32_MAX : static_cast<int32_t>(h);
}

int32_t ItemList::ItemAt(PointF p) {
  const RectF r = GetHostRect();
  if (!r.Contains(p)) return -1;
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
    for (int64_t i = static_cast<int64_t>((static_cast<float>(scroll_pos_) + paint.y0 - r.y0) / row_h);
         i >= 0 && i < count; ++i) {
      const float top = r.y0 + row_h * static_cast<float>(i) - static_cast<float>(scroll_pos_);
      if (paint.y1 < top) break;
      const RectF row{r.x0, top, right, top + row_h};
      const Pen* pen = &even_pen_;
      const Brush* brush = &even_brush_;
      const Font* font = &even_font_;
      RectPicture* picture = &even_row_;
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
      picture->DrawRect(canvas_, pen, brush, row);
      const sunvex::str_t& text = fitted_.Fit(canvas_, reinterpret_cast<const void*>(static_cast<intptr_t>(i)),
                                              items_[static_cast<size_t>(i)], *font,
                                              row.x1 - row.x0 - static_cast<float>(u));
      canvas_->DrawText(*font, text.c_str(), text.length(), PointF{row.x0 + static_cast<float>(u / 2), top + row_h / 2},
                        3);
    }
  }
  const float content = static_cast<float>(count) * row_h;
  if (r.y1 - r.y0 < content) {
    DrawScrollBar();
  } else {
    const RectF below{r.x0, r.y0 + content, r.x1, r.y1};
    if (below.y1 - below.y0 > 0) canvas_->DrawRect(&odd_pen_, &odd_brush_, below);
  }
  painted_since_scroll_ = 1;
}

bool ItemList::OnClick(PointF p, int32_t) {
  const int32_t i = ItemAt(p);
  if (i >= 0 && i < ItemCount()) {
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
  selected_ = -1;
  Repaint();
}

int32_t ItemList::GetSelected() { return selected_; }

void ItemList::SetSelected(int32_t i) {
  if (i == selected_) return;
  selected_ = i;
  Repaint();
  event_raise(selection_changed, i);
}

void ItemList::Repaint() {
  AddDirtyRect(GetRect());
  InvalidateRect(GetHostRect(), 0);
}

}  // namespace Pexlor::UI
