/*
 * Builds the nested widgets of the pop-up list: a host holds a framed list, which holds a panel,
 * which holds the item list that does the real work. Calls travel down, as FramedList looks up the
 * inner list each time and forwards to it. Events travel up, as its constructor subscribes to the
 * inner list and raises the same events again as its own. The panel draws the background and
 * frame, with a polygon when it has corner radii.
 */
#include "ui/toolkit/framed_list.h"

#include <algorithm>
#include <cmath>

namespace Pexlor::UI {

namespace {


// One arc step: 10 degrees.
constexpr float kArcStep = 0.174532925f;

}  // namespace

// --- RoundedPanel ---

RoundedPanel::RoundedPanel(const Brush& brush, const RectF& rect, const Pen& pen, float radius_x, float radius_y)
    : Widget(rect), pen_(pen), brush_(brush), radius_x_(radius_x), radius_y_(radius_y) {}

RoundedPanel::~RoundedPanel() = default;

// Both ids give the same address, which a caller may cast to either type because Widget is the
// only base.
void* RoundedPanel::QueryType(int32_t id) {
  return id == widget_ids::kRoundedPanel || id == widget_ids::kWidget ? this : nullptr;
}
int32_t RoundedPanel::TypeId() const { return widget_ids::kRoundedPanel; }

// A panel from 0,0 to 100,40 with radii of 10 gives 10,10 to 90,30. A panel smaller than twice a
// radius would turn the result inside out, which is why GetPreferredSize asks for at least that
// much.
RectF RoundedPanel::GetContentRect() {
  const RectF r = GetRect();
  if (no_inset_) return r;
  return {r.x0 + radius_x_, r.y0 + radius_y_, r.x1 - radius_x_, r.y1 - radius_y_};
}

PointF RoundedPanel::GetPreferredSize() {
  const PointF p = Widget::GetPreferredSize();
  return {std::max(p.x, 2 * radius_x_), std::max(p.y, 2 * radius_y_)};
}

// Only stores the flag and starts no new layout, so set it before the children are placed.
void RoundedPanel::SetNoInset(bool on) { no_inset_ = on; }

void RoundedPanel::RoundedOutline(const RectF& r, float rx, float ry, PointF (&points)[kOutlinePoints]) {
  const float left = r.x0 + rx, top = r.y0 + ry;
  // For a rectangle from 0,0 to 100,50 with radii of 10, the arc centres lie at x 10 and 89 and at
  // y 10 and 39, so the outline reaches x 99 and y 49, the last pixels inside.
  const float right = r.x1 - 1 - rx, bottom = r.y1 - 1 - ry;
  for (int k = 0; k < 10; ++k) {
    const float a = static_cast<float>(k) * kArcStep;
    // One sine and cosine pair serves all four corners, since each arc is the first one turned by
    // a quarter. In the example above, the first arc runs from 0,10 to 10,0 and the second starts
    // at 89,0.
    const float c = std::cos(a), s = std::sin(a);
    points[k] = {left - c * rx, top - s * ry};            // top left: left edge to top edge
    points[10 + k] = {right + s * rx, top - c * ry};      // top right: top edge to right edge
    points[20 + k] = {right + c * rx, bottom + s * ry};   // bottom right: right edge to bottom edge
    points[30 + k] = {left - s * rx, bottom + c * ry};    // bottom left: bottom edge to left edge
  }
  points[40] = points[0];
}

void RoundedPanel::Paint(RectF) {
  if (canvas_ == nullptr) return;
  const RectF r = GetHostRect();
  // Both radii must be 0 for the plain rectangle. If just one is 0, the outline is still used.
  if (radius_x_ == 0 && radius_y_ == 0) {
    canvas_->DrawRect(&pen_, &brush_, r);
    return;
  }
  PointF points[kOutlinePoints];
  RoundedOutline(r, radius_x_, radius_y_, points);
  canvas_->DrawPolygon(&pen_, &brush_, points, kOutlinePoints);
}

// --- FramedList ---

FramedList::FramedList(const RectF& rect, const StyleSheet& sheet, Canvas* canvas) : Widget(rect), sheet_(&sheet) {
  SetCanvas(canvas);
  const float base = static_cast<float>(sheet.GetSize(u"BaseSize"));
  const int32_t bar = sheet.GetSize(u"ScrollBarSize");
  // A "RoundSize" of 2 with a "BaseSize" of 5 gives a radius of 10. A "RoundSize" of 0 gives
  // exactly 0, which Paint's comparison relies on.
  const float radius = static_cast<float>(sheet.GetSize(u"RoundSize")) * base;
  auto* panel = new RoundedPanel(sheet.GetBrush(u"BrushPageBg"), RectF::EmptyValue(), sheet.GetPen(u"PenPageBg"),
                                 radius, radius);
  // Without the inset, the list keeps its one-pixel distance from the panel's edge whatever the
  // corner radius.
  panel->SetNoInset(true);
  AddChild(panel, {0, 0, 0, 0}, kAnchorTopLeft, kAnchorBottomRight);
  // The argument order is uneven: after the selected pen, the odd rows' pen comes before the even
  // rows' pen, but the fonts and brushes come even first. Swapping two of them would still
  // compile.
  auto* list = new ItemList(sheet.GetPen(u"PenSel"), sheet.GetPen(u"PenInfo2"), sheet.GetPen(u"PenInfo1"),
                            sheet.GetFont(u"FontInfo1"), sheet.GetBrush(u"BrushInfo1"), sheet.GetFont(u"FontInfo2"),
                            sheet.GetBrush(u"BrushInfo2"), sheet.GetFont(u"FontSel"), sheet.GetBrush(u"BrushSel"),
                            sheet.GetPen(u"PenNav"), sheet.GetBrush(u"BrushNav"), static_cast<int32_t>(base), bar,
                            RectF::EmptyValue());
  panel->AddChild(list, {1, 1, -1, -1}, kAnchorTopLeft, kAnchorBottomRight);
  event_subscribe(list->selection_changed, make_member_delegate(this, &FramedList::OnSelectionChanged));
  event_subscribe(list->item_clicked, make_member_delegate(this, &FramedList::OnItemClicked));
  event_subscribe(list->item_double_clicked, make_member_delegate(this, &FramedList::OnItemDoubleClicked));
}

// The children (and with them the inner list's subscriptions) go in the base destructor;
// the inner list's events own the delegates bound to this list.
FramedList::~FramedList() = default;

void* FramedList::QueryType(int32_t id) {
  return id == widget_ids::kFramedList || id == widget_ids::kWidget ? this : nullptr;
}
int32_t FramedList::TypeId() const { return widget_ids::kFramedList; }

void FramedList::Paint(RectF) {}

// Depends on the constructor's order: the panel must stay the first child here and the list the
// first child of the panel.
ItemList* FramedList::InnerList() {
  if (ChildCount() < 1) return nullptr;
  Widget* panel = ChildAt(0);
  if (panel->ChildCount() < 1) return nullptr;
  return query_type<ItemList>(panel->ChildAt(0), widget_ids::kItemList);
}

int32_t FramedList::ItemCount() {
  ItemList* l = InnerList();
  return l != nullptr ? l->ItemCount() : 0;
}

sunvex::str_t FramedList::GetItem(int32_t i) {
  ItemList* l = InnerList();
  // The range is checked here because ItemList::GetItem indexes its items without a check.
  return l != nullptr && i >= 0 && i < l->ItemCount() ? l->GetItem(i) : sunvex::str_t();
}

void FramedList::SetItem(int32_t i, const sunvex::str_t& text) {
  if (ItemList* l = InnerList()) l->SetItem(i, text);
}

int32_t FramedList::AddItem(const sunvex::str_t& text) {
  ItemList* l = InnerList();
  return l != nullptr ? l->AddItem(text) : -1;
}

void FramedList::Clear() {
  if (ItemList* l = InnerList()) l->Clear();
  // The inner list repaints only its own rectangle. This one also covers the panel's frame around
  // it.
  InvalidateRect(GetHostRect(), 0);
}

int32_t FramedList::GetSelected() {
  ItemList* l = InnerList();
  return l != nullptr ? l->GetSelected() : -1;
}

void FramedList::SetSelected(int32_t i) {
  // A real change raises selection_changed on the inner list and, through OnSelectionChanged, on
  // this one before the call returns.
  if (ItemList* l = InnerList()) l->SetSelected(i);
}

int32_t FramedList::GetScrollPos() {
  ItemList* l = InnerList();
  return l != nullptr ? l->GetScrollPos() : 0;
}

void FramedList::SetScrollPos(int32_t pos) {
  if (ItemList* l = InnerList()) l->SetScrollPos(pos);
}

void FramedList::OnSelectionChanged(int32_t i) { event_raise(selection_changed, i); }
void FramedList::OnItemClicked(int32_t i) { event_raise(item_clicked, i); }
void FramedList::OnItemDoubleClicked(int32_t i) { event_raise(item_double_clicked, i); }

// --- FramedListHost ---

FramedListHost::FramedListHost(const RectF& position, const StyleSheet& sheet, Canvas* canvas, PointF size,
                               BufferFactory factory)
    : WidgetHost(PointF{position.x0, position.y0}, size, std::move(factory)),
      list_(new FramedList(RectF::EmptyValue(), sheet, canvas)) {
  // The cast to WidgetHost makes the delegate's object type match the class that declares
  // CopyRegion.
  if (ItemList* inner = list_->InnerList())
    event_subscribe(inner->copy_region_requested,
                    make_member_delegate(static_cast<WidgetHost*>(this), &WidgetHost::CopyRegion));
  AddChild(list_, {0, 0, -1, -1}, kAnchorTopLeft, kAnchorBottomRight);
}

FramedListHost::~FramedListHost() = default;

int32_t FramedListHost::AddItem(const sunvex::str_t& text) { return list_->AddItem(text); }

}  // namespace Pexlor::UI
