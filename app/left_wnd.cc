/*
 * Runs a side panel with two pages, a legend and a search form with its results, that share one
 * window, one back buffer and one mouse capture. page_ names the page shown, and ShowPage brings
 * buttons, field, legend and result views in line with it. A search, an identify or a pushpin
 * change fills results_; FillViews copies that list into both result views, and a double click on
 * a row moves the map view there, shows a callout and flashes the feature. The map is reached
 * through host_, set by LoadCustomSearches and cleared by DetachMap, so it can be null at times
 * while the panel exists.
 */
#include "app/left_wnd.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "core/delegate.h"
#include "core/picture_helpers.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "geodata/geodatabase.h"
#include "geodata/shape_geometry.h"
#include "geodata/spatial_reference.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "ui/mapwindow/flash_feature.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::App {

using sunvex::str_t;

namespace {

// A skin colour, or `fallback` when the skin has no such key.
Colour skin_colour(const char16_t* key, Colour fallback) {
  const str_t text = UI::skin_value(str_t(key));
  return text.empty() ? fallback : UI::parse_skin_color(text, 255);
}

// Every colour channel c moved half way towards white: c + (127 - c / 2); alpha kept.
Colour lighter(Colour c) {
  Colour out = c & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v = (c >> shift) & 0xFFu;
    // Examples: 0 becomes 127, 100 becomes 177 and 255 stays 255. The result never exceeds 255, so
    // no channel carries into the next.
    out |= (v + (127 - v / 2)) << shift;
  }
  return out;
}

constexpr Colour kWhite = 0xFFFFFFFFu;

}  // namespace

// Takes colours from the skin and falls back to built-in ones key by key, so a skin that defines
// only some of them still gives a complete sheet.
void fill_legend_style(UI::StyleSheet& sheet) {
  const Colour back = skin_colour(u"LeftWindowBgColor", kWhite);
  const Colour expanded_pen = skin_colour(u"LegendExpandedTreeNodePen", 0xFFFFBD87u);
  const Colour expanded_brush = skin_colour(u"LegendExpandedTreeNodeBrush", 0xFFFFC493u);
  const Colour collapsed_pen = skin_colour(u"LegendCollapsedTreeNodePen", 0xFFFFBD87u);
  const Colour collapsed_brush = skin_colour(u"LegendCollapsedTreeNodeBrush", 0xFFF9E5CCu);
  const Colour odd = skin_colour(u"OddStringBkg", kWhite);
  const Colour text = skin_colour(u"OddFont", 0xFF401010u);
  const int32_t bar = UI::parse_skin_size(UI::skin_value(str_t(u"ScrollBarWidth")));

  Font font;
  font.face = str_t(u"Arial");
  font.size = 12;
  font.colour = text;
  font.halo = 0;
  sheet.FontAt(u"OddFont") = font;
  sheet.FontAt(u"FontText") = font;
  sheet.SizeAt(u"BaseSize") = 5;
  // A width that parses to zero or less is replaced by 9, so the legend keeps a scroll bar that
  // can be seen and grabbed.
  sheet.SizeAt(u"ScrollBarSize") = bar > 0 ? bar : 9;
  sheet.SizeAt(u"RoundSize") = 3;
  sheet.SetPen(u"PenBase", Pen::Solid(lighter(collapsed_pen)));
  Brush base = Brush::Solid(back);
  base.colour2 = odd;
  sheet.BrushAt(u"BrushBase") = base;
  sheet.SetPen(u"PenExpanded", Pen::Solid(expanded_pen));
  sheet.BrushAt(u"BrushExpanded") = Brush::Solid(expanded_brush);
  sheet.SetPen(u"PenCollapsed", Pen::Solid(collapsed_pen));
  sheet.BrushAt(u"BrushCollapsed") = Brush::Solid(collapsed_brush);
  sheet.SetPen(u"PenCheckedEnabled", Pen::Solid(text));
  sheet.BrushAt(u"BrushCheckedEnabled") = Brush::Solid(kWhite);
  sheet.SetPen(u"PenCheckedDisabled", Pen::Solid(0xFFA8A8A8u));
  sheet.BrushAt(u"BrushCheckedDisabled") = Brush::Solid(0xFFF2F2F2u);
  sheet.SetPen(u"PenUncheckedEnabled", Pen::Solid(text));
  sheet.BrushAt(u"BrushUncheckedEnabled") = Brush::Solid(kWhite);
  sheet.SetPen(u"PenUncheckedDisabled", Pen::Solid(0xFFA8A8A8u));
  sheet.BrushAt(u"BrushUncheckedDisabled") = Brush::Solid(0xFFF2F2F2u);
  sheet.SetPen(u"PenSel", Pen::Solid(expanded_pen));
  sheet.BrushAt(u"BrushSel") = Brush::Solid(collapsed_brush);
  // The check-box pictures are copied into the table; the decoded records go.
  if (auto on = sunvex::load_png_image(261)) sheet.PictureAt(u"toc_checkbox") = *on;
  // A picture that does not load is skipped, and the other entries of the sheet stay as set.
  if (auto off = sunvex::load_png_image(263)) sheet.PictureAt(u"toc_checkbox_empty") = *off;
}

void fill_result_style(UI::StyleSheet& sheet) {
  const Colour back = skin_colour(u"LeftWindowBgColor", kWhite);
  const Colour data = skin_colour(u"ResultWidgetDataBkg", 0xFFFAF0E6u);
  const Colour selected = skin_colour(u"SelectedStringBkg", 0xFFFED99Eu);
  const Colour grey = skin_colour(u"ResultWidgetGrayText", 0xFF808080u);
  const Colour border = skin_colour(u"DialogBorder", 0xFFD9C0A1u);
  const Colour text = skin_colour(u"OddFont", 0xFF401010u);
  Font font;
  font.face = str_t(u"Arial");
  font.size = 12;
  font.colour = text;
  font.halo = 0;
  // The four names share one font here but remain separate entries, so one of them can be changed
  // without the others.
  for (const char16_t* name : {u"OddFont", u"FontInfo1", u"FontInfo2", u"FontSel"}) sheet.FontAt(name) = font;
  sheet.SizeAt(u"BaseSize") = 5;
  sheet.SetPen(u"PenNav", Pen::Solid(border));
  sheet.BrushAt(u"BrushNav") = Brush::Solid(lighter(border));
  sheet.SetPen(u"PenInfo1", Pen::Solid(back));
  sheet.BrushAt(u"BrushInfo1") = Brush::Solid(back);
  sheet.SetPen(u"PenInfo2", Pen::Solid(data));
  sheet.BrushAt(u"BrushInfo2") = Brush::Solid(data);
  sheet.BrushAt(u"WidgetBkg") = Brush::Solid(back);
  sheet.BrushAt(u"ResultWidgetBkg") = Brush::Solid(back);
  sheet.SetPen(u"ResultWidgetDataBorder", Pen::Solid(border));
  sheet.BrushAt(u"ResultWidgetDataBkg") = Brush::Solid(data);
  sheet.BrushAt(u"ResultWhidgetGrayText") = Brush::Solid(grey);
  sheet.SetPen(u"ListSelectionBorder", Pen::Solid(border));
  sheet.BrushAt(u"ListSelectionBkg") = Brush::Solid(selected);
}

LeftWnd::LeftWnd() : SkinnedWnd(false, false, str_t(), true) {
  button_font_.face = str_t(u"Arial");
  button_font_.size = 13;
  button_font_.halo = 0;
  button_font_.colour = UI::parse_skin_color(UI::skin_value(str_t(u"DialogFont")), 255);
  legend_back_ = UI::parse_skin_color(UI::skin_value(str_t(u"DialogButtonWhite")), 255);
  // Both sheets are filled before CreateLegend and CreateResultLists hand them to the widgets they
  // make.
  fill_legend_style(legend_style_);
  fill_result_style(result_style_);
  splitter_.opacity = 50;
  splitter_.owner = this;
  event_subscribe(custom_list_.item_chosen, make_member_delegate(this, &LeftWnd::OnCustomListChosen));
}

// Takes off the subscriptions made in the constructor, CreateLegend and CreateResultLists while
// their sources still exist. The delegates point at this object, so one left behind could call
// into a destroyed panel. A new subscription needs its counterpart here.
LeftWnd::~LeftWnd() {
  event_unsubscribe(custom_list_.item_chosen, make_member_delegate(this, &LeftWnd::OnCustomListChosen));
  if (legend_ != nullptr) {
    event_unsubscribe(legend_->invalidate_requested, make_member_delegate(this, &LeftWnd::OnLegendInvalidate));
    event_unsubscribe(legend_->capture_requested, make_member_delegate(this, &LeftWnd::OnLegendCapture));
    event_unsubscribe(legend_->capture_released, make_member_delegate(this, &LeftWnd::OnLegendRelease));
    event_unsubscribe(legend_->changed, make_member_delegate(this, &LeftWnd::OnLegendChanged));
    legend_->SetMap(nullptr, nullptr);
  }
  for (UI::WidgetHost* view : {static_cast<UI::WidgetHost*>(group_view_.get()),
                               static_cast<UI::WidgetHost*>(list_view_.get())}) {
    // The result views are made in OnInit, so a panel whose window was never created has none.
    if (view == nullptr) continue;
    event_unsubscribe(view->invalidate_requested, make_member_delegate(this, &LeftWnd::OnLegendInvalidate));
    event_unsubscribe(view->capture_requested, make_member_delegate(this, &LeftWnd::OnLegendCapture));
    event_unsubscribe(view->capture_released, make_member_delegate(this, &LeftWnd::OnLegendRelease));
  }
  if (group_view_) event_unsubscribe(group_view_->list()->item_clicked, make_member_delegate(this, &LeftWnd::OnResultClicked));
  if (list_view_) event_unsubscribe(list_view_->table()->item_clicked, make_member_delegate(this, &LeftWnd::OnResultClicked));
  field_.Wipe();
}

// Gives the new window's handle, or 0 when the child window could not be made.
platform::WindowId LeftWnd::Create(platform::WindowSystem& system, platform::WindowId parent,
                                   const platform::DcRect& rect) {
  return CreateChild(system, parent, rect) ? GetHwnd() : 0;
}

void LeftWnd::OnInit() {
  margin_ = 5;
  tab_height_ = 32;
  // LoadCustomSearches may have run before the window existed and set the height from the screen's
  // resolution; 28 is used only when it has not.
  if (selection_row_ <= 0) selection_row_ = 28;
  field_.font.face = str_t(u"Arial");
  field_.font.size = 16;
  field_.SetMargins(5, 5);
  field_.SetLimit(kMaxSearchLength);
  // The legend may exist already for the same reason: LoadCustomSearches makes one too, and that
  // one must be kept with its map.
  if (legend_ == nullptr) CreateLegend();
  if (group_view_ == nullptr) CreateResultLists();
  if (platform::WindowSystem* sys = system()) last_width_ = sys->client_rect(GetHwnd()).right;
}

void LeftWnd::OnResize(float width, float) {
  // BeginSplitterDrag and SetCollapsed start from this width, so it has to follow sizes set from
  // outside as well.
  last_width_ = static_cast<int32_t>(width);
  RequestRelayout();
}

// Replaces the legend by a new one. The old one first loses its delegates, its capture and its
// map; only then is it destroyed.
void LeftWnd::CreateLegend() {
  if (legend_ != nullptr) {
    event_unsubscribe(legend_->invalidate_requested, make_member_delegate(this, &LeftWnd::OnLegendInvalidate));
    event_unsubscribe(legend_->capture_requested, make_member_delegate(this, &LeftWnd::OnLegendCapture));
    event_unsubscribe(legend_->capture_released, make_member_delegate(this, &LeftWnd::OnLegendRelease));
    event_unsubscribe(legend_->changed, make_member_delegate(this, &LeftWnd::OnLegendChanged));
    // Otherwise captured_ would point at a destroyed widget, and mouse events would go on being
    // treated as captured.
    if (captured_ == legend_.get()) captured_ = nullptr;
    legend_->SetMap(nullptr, nullptr);
    legend_.reset();
  }
  const RectF a = legend_area_;
  // Before a layout the area can be smaller than its insets; one pixel keeps the size positive
  // until LayoutContent sets the real one.
  const float w = std::max(1.0f, a.x1 - a.x0 - 2 * widget_inset_), h = std::max(1.0f, a.y1 - a.y0 - 2 * widget_inset_);
  legend_ = std::make_unique<UI::LegendPanel>(PointF{a.x0 + widget_inset_, a.y0 + widget_inset_}, legend_style_,
                                              nullptr, PointF{w, h});
  // The map is set before the subscriptions below, so nothing the legend raises while taking it in
  // can reach OnLegendChanged and refresh the map.
  if (host_ != nullptr && host_->GetMap() != nullptr) legend_->SetMap(host_->GetMap(), host_->GetDisplayTransform());
  event_subscribe(legend_->invalidate_requested, make_member_delegate(this, &LeftWnd::OnLegendInvalidate));
  event_subscribe(legend_->capture_requested, make_member_delegate(this, &LeftWnd::OnLegendCapture));
  event_subscribe(legend_->capture_released, make_member_delegate(this, &LeftWnd::OnLegendRelease));
  event_subscribe(legend_->changed, make_member_delegate(this, &LeftWnd::OnLegendChanged));
}

// Makes the grouped list and the table at the same place and connects them to the handlers the
// legend uses, so one captured_ serves whichever widget holds the mouse.
void LeftWnd::CreateResultLists() {
  const RectF a = results_area_;
  const PointF size{std::max(1.0f, a.x1 - a.x0), std::max(1.0f, a.y1 - a.y0)};
  // The views are laid out with the user interface's own transform, not with the map view's, so
  // panning or zooming the map does not move them.
  DisplayTransform* screen = &UI::ui_display_transform();
  group_view_ = std::make_unique<UI::ResultListHost>(PointF{a.x0, a.y0}, result_style_, screen, size);
  list_view_ = std::make_unique<UI::ResultTableHost>(PointF{a.x0, a.y0}, result_style_, screen, size);
  for (UI::WidgetHost* view : {static_cast<UI::WidgetHost*>(group_view_.get()),
                               static_cast<UI::WidgetHost*>(list_view_.get())}) {
    // Both start hidden; ShowViews later shows the one that page_ and view_mode_ call for.
    view->SetVisible(0);
    event_subscribe(view->invalidate_requested, make_member_delegate(this, &LeftWnd::OnLegendInvalidate));
    event_subscribe(view->capture_requested, make_member_delegate(this, &LeftWnd::OnLegendCapture));
    event_subscribe(view->capture_released, make_member_delegate(this, &LeftWnd::OnLegendRelease));
  }
  event_subscribe(group_view_->list()->item_clicked, make_member_delegate(this, &LeftWnd::OnResultClicked));
  event_subscribe(list_view_->table()->item_clicked, make_member_delegate(this, &LeftWnd::OnResultClicked));
}

// Creates elements that are not there yet and otherwise only moves and relabels them, so what the
// user has checked survives a resize or a change of language. Areas used for hit tests and
// painting are stored here too, and must be up to date before either.
void LeftWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float L = c.x0, T = c.y0, R = c.x1, B = c.y1, m = margin_;
  if (first) {
    // The tabs get empty rectangles here; their strip is passed to LayoutTabs below.
    SetTab(str_t(u"tab button 0"), UI::translate(u"left_wnd_legend"), RectF{}, true);
    SetTab(str_t(u"tab button 1"), UI::translate(u"left_wnd_search"), RectF{}, true);
  } else {
    SetTab(str_t(u"tab button 0"), UI::translate(u"left_wnd_legend"), RectF{}, false);
    SetTab(str_t(u"tab button 1"), UI::translate(u"left_wnd_search"), RectF{}, false);
  }
  LayoutTabs(str_t(u"tab panel"), RectF{L, T + 5, R, T + 37}, first);

  const float s = selection_row_;
  // A strip of 5 pixels at the right edge. OnMouseDown, OnPointerMove and BeginSplitterDrag find
  // it by this name, so the name must stay the same in all of them.
  SetCustomArea(RectF{R - 5, 32, R, B}, str_t(u"invisible splitter"), first);
  SetCustomArea(RectF{L, 32 + (18 + s) / 2, R - m, B}, str_t(u"search list"), first);

  // The selection row.
  const float row_y = 32 + T + (s - 18) / 2;
  // Width of one scope button: half of what the margins, the gap and the arrow leave. With a
  // 300-pixel panel, margins of 5, and say a gap of 4 and an arrow of 16, that is (300 - 10 - 4 -
  // 16) / 2 = 135.
  const float w = (R - L - 2 * m - gap_ - arrow_width_) / 2;
  // Makes the named toggle button on its first call and moves it on later ones. State and
  // visibility are set only on creation; afterwards they belong to the clicks and to ShowPage.
  const auto button = [&](const char16_t* name, const str_t& caption, float x, float y, float width, bool checked) {
    const str_t n(name);
    const bool create = FindIndex(n) < 0;
    const int32_t i = SetTextButton(RectF{x, y, x + width, y + button_height_}, n, caption, &button_font_, create);
    UI::SkinElement& e = ElementAt(i);
    if (create) {
      e.toggle = 1;
      e.pressable = 0;
      e.checked = checked ? 1 : 0;
      // A checked toggle shows pressed from the start, not only after a click.
      if (checked) e.state = e.prev_state = UI::kSkinPressed;
      // A button made while the search page is open must show at once, since ShowPage has already
      // run for that page.
      e.visible = page_ == 1 ? 1 : 0;
    }
    return i;
  };
  // The pushpin entry's caption follows the language at every layout.
  if (custom_.captions.empty()) custom_.captions.push_back(UI::translate(u"bookmark_search"));
  // The last caption is the pushpin entry, and the test current_custom_ + 1 == captions.size()
  // elsewhere relies on that. The line above makes sure there is a last one.
  custom_.captions.back() = UI::translate(u"bookmark_search");
  // A newly loaded list can be shorter than the old one; the index then goes back to the first
  // entry.
  if (current_custom_ >= custom_.captions.size()) current_custom_ = 0;
  // The two scope buttons share the row equally, unless the chosen search's text needs more
  // than half: then it takes what the other's text leaves it.
  const str_t all_caption = UI::translate(u"left_wnd_search_all");
  const auto needs = [&](const str_t& text) { return TextWidth(&button_font_, text) + 4 * m; };
  float all_w = w, custom_w = w;
  if (needs(custom_.captions[current_custom_]) > w) {
    // With w = 135, a chosen text needing 180 and the other needing 60, the other gets max(60, 270
    // - 180) = 90 and the chosen one 180. If the chosen text needed 250, the other would keep its
    // 60 and the chosen one would get 210.
    all_w = std::min(w, std::max(needs(all_caption), 2 * w - needs(custom_.captions[current_custom_])));
    custom_w = 2 * w - all_w;
  }
  const int32_t all = button(u"search all button", all_caption, L + m, row_y, all_w, true);
  ElementAt(all).group = str_t(u"search");
  const int32_t custom =
      button(u"search custom button", custom_.captions[current_custom_], L + m + all_w + gap_, row_y, custom_w, false);
  ElementAt(custom).group = str_t(u"search");
  {
    const str_t n(u"select custom search button");
    const bool create = FindIndex(n) < 0;
    // all_w + custom_w is 2 * w however the row is split, so the arrow stays in place and touches
    // the right edge of the custom button.
    const int32_t i = SetComboBox(n, create, L + m + all_w + custom_w + gap_, row_y, arrow_width_, button_height_, &button_font_);
    if (create) ElementAt(i).visible = page_ == 1 ? 1 : 0;
    ElementAt(i).frame_rect = ElementAt(i).rect;
  }

  // The search field's row.
  const float edit_top = std::round(32 + T + s + (edit_row_ - edit_height_) / 2);
  field_frame_ = RectF{std::round(L + m), edit_top, std::round(R - find_slot_ - 2 * m), edit_top + edit_height_};
  // The field lies inside its frame by edit_inset_. DrawElement fills the whole frame with the
  // border colour, and the part the field does not cover remains as its outline.
  field_.SetRect(RectF{field_frame_.x0 + edit_inset_, field_frame_.y0 + edit_inset_, field_frame_.x1 - edit_inset_,
                       field_frame_.y1 - edit_inset_});
  {
    const str_t n(u"little find button");
    int32_t i = FindIndex(n);
    if (i < 0) {
      i = AddPictureButton(n, kFindPicture);
      ElementAt(i).visible = page_ == 1 ? 1 : 0;
    }
    UI::SkinElement& e = ElementAt(i);
    // The picture's own size gives the button's size, and the button is centred in the slot kept
    // free to the right of the field.
    const float pw = static_cast<float>(e.pictures[0].width), ph = static_cast<float>(e.pictures[0].height);
    const float x = std::round(R - m - find_slot_ + (find_slot_ - pw) / 2);
    const float y = std::round(32 + T + s + (edit_row_ - ph) / 2);
    e.rect = RectF{x, y, x + pw, y + ph};
    e.box_rect = e.rect;
  }

  // The view row.
  const float vw = (R - L - 2 * m - gap_) / 2, vy = 32 + T + s + edit_row_;
  const int32_t group = button(u"widget button 0", UI::translate(u"left_wnd_search_group"), L + m, vy, vw, false);
  ElementAt(group).group = str_t(u"widget");
  const int32_t list = button(u"widget button 1", UI::translate(u"left_wnd_search_list"), L + m + vw + gap_, vy, vw, true);
  ElementAt(list).group = str_t(u"widget");

  // The results' area, below the view row.
  results_area_ = RectF{L + m, std::max(results_offset_ + T + 32, vy + button_height_ + gap_), R - m, B - m};
  for (UI::WidgetHost* view : {static_cast<UI::WidgetHost*>(group_view_.get()),
                               static_cast<UI::WidgetHost*>(list_view_.get())}) {
    if (view == nullptr) continue;
    view->set_position(PointF{results_area_.x0, results_area_.y0});
    // A collapsed panel has width 0, which would make these sizes negative. The hidden view is
    // sized too, so that switching views needs no layout.
    view->SetSize(PointF{std::max(1.0f, results_area_.x1 - results_area_.x0),
                         std::max(1.0f, results_area_.y1 - results_area_.y0)});
  }

  // The buttons' tooltips, registered once and placed over the visible buttons.
  static constexpr std::pair<const char16_t*, const char16_t*> kTips[] = {
      {u"search all button", u"left_window_search_all"},
      {u"search custom button", u"left_window_search_custom"},
      {u"widget button 0", u"left_window_group_view"},
      {u"widget button 1", u"left_window_list_view"},
      {u"little find button", u"left_window_search_button"}};
  for (const auto& [name, key] : kTips) {
    const int32_t i = FindIndex(str_t(name));
    if (i < 0) continue;
    UI::SkinElement& e = ElementAt(i);
    // Index 0 means no tooltip has been registered yet, so repeated layouts do not register the
    // key again.
    if (e.tooltip_index == 0) e.tooltip_index = RegisterTooltipKey(str_t(key));
    if (platform::WindowSystem* sys = system(); sys != nullptr && sys->is_window(GetHwnd())) {
      // The tool is taken off and added again because its rectangle may have moved. A hidden
      // button gets none back, which is why ShowPage asks for a layout after changing visibility.
      sys->remove_tool(GetHwnd(), e.tooltip_index);
      if (e.visible) AddTooltip(e.tooltip_index, e.rect, GetHwnd());
    }
  }

  // The legend's area.
  legend_area_ = RectF{L + m, T + m + 32, R - m, B - m};
  if (legend_ != nullptr) {
    legend_->set_position(PointF{legend_area_.x0 + widget_inset_, legend_area_.y0 + widget_inset_});
    legend_->SetSize(PointF{std::max(1.0f, legend_area_.x1 - legend_area_.x0 - 2 * widget_inset_),
                            std::max(1.0f, legend_area_.y1 - legend_area_.y0 - 2 * widget_inset_)});
  }
}

// Plays the legend's pending animation to its end before returning; the thread sleeps between
// frames, so no other event is handled meanwhile.
void LeftWnd::PaintLegendFrames() {
  platform::WindowSystem* sys = system();
  if (sys == nullptr || legend_ == nullptr || !legend_->HasPendingAnimation()) return;
  legend_->StartAnimation();
  // Each frame is drawn onto the window and shown at once; the legend ends its animation
  // after its fixed number of frames (the bound is only a guard).
  const platform::DcRect r = sys->client_rect(GetHwnd());
  for (int32_t frame = 0; frame <= 4 * UI::LegendPanel::kFrames; ++frame) {
    // Reset for each frame: if the drawing callback does not run, more stays false and the loop
    // ends instead of sleeping through the remaining frames.
    bool more = false;
    sys->direct_draw(GetHwnd(), r, [&](platform::MemorySurface& surface) {
      SoftDeviceContext dc(surface);
      GdiCanvas canvas(dc);
      canvas.BeginDraw();
      more = legend_->PaintAnimationFrame(&canvas);
      canvas.EndDraw();
    });
    if (!more) break;
    sys->sleep_ms(kFrameMs);
  }
}

bool LeftWnd::DrawElement(int32_t index, int32_t, uint8_t) {
  // The page's content is tied to element 0, so it is drawn once for a repaint and not again for
  // each element.
  if (index != 0 || back_buffer() == nullptr) return false;
  Canvas& c = *back_buffer();
  if (page_ == 0) {
    c.Clear(legend_back_, &legend_area_);
    if (legend_ != nullptr) {
      legend_->SetVisible(1);
      legend_->SetCanvas(back_buffer());
      legend_->Redraw();
      // The canvas is made again with the window's store: the legend keeps no pointer to it.
      legend_->SetCanvas(nullptr);
    }
  } else {
    const Colour border = UI::parse_skin_color(UI::skin_value(str_t(u"DialogBorder")), 255);
    // Fills the whole frame; the field itself is painted later, at the end of the paint event in
    // on_event.
    c.Clear(border, &field_frame_);
    if (UI::WidgetHost* view = VisibleView()) {
      view->SetCanvas(back_buffer());
      view->Redraw();
      // As with the legend, the view must not keep a canvas that may be replaced before its next
      // drawing.
      view->SetCanvas(nullptr);
    }
  }
  return false;
}

// Gives the result view now shown, or null. ShowViews makes the two exclusive and hides both on
// the legend page, so callers need no page test of their own.
UI::WidgetHost* LeftWnd::VisibleView() {
  if (group_view_ != nullptr && group_view_->IsVisible()) return group_view_.get();
  if (list_view_ != nullptr && list_view_->IsVisible()) return list_view_.get();
  return nullptr;
}

// The right and bottom edges do not belong to the area.
bool LeftWnd::InResults(float x, float y) const {
  return x >= results_area_.x0 && x < results_area_.x1 && y >= results_area_.y0 && y < results_area_.y1;
}

// Mode 1 is the grouped view and mode 0 the table; both conditions also need the search page. Call
// this after each change of page_ or view_mode_.
void LeftWnd::ShowViews() {
  if (group_view_ == nullptr || list_view_ == nullptr) return;
  group_view_->SetVisible(page_ == 1 && view_mode_ == 1 ? 1 : 0);
  list_view_->SetVisible(page_ == 1 && view_mode_ == 0 ? 1 : 0);
}

namespace {

// A listed hit's feature: its layer, its row and the generation of the rows it was read in
// (a row number of rows made anew is another feature).
using HitKey = std::tuple<const FeatureLayer*, int64_t, uint64_t>;

HitKey hit_key(const IdentifyHit& hit) { return {hit.layer, hit.feature_id, hit.rows_generation}; }

// Where the row selected in `before` stands in `after`: the same feature, else (it left the
// list) the first one after it that is still listed, else the last one before it; -1 when
// nothing was selected or nothing of the old list is left.
int32_t follow_selection(const std::vector<IdentifyHit>& before, int32_t selected, const std::vector<IdentifyHit>& after) {
  if (selected < 0 || static_cast<size_t>(selected) >= before.size() || after.empty()) return -1;
  std::map<HitKey, int32_t> now;
  // emplace keeps the first entry for a key, so a feature listed twice is followed to its upper
  // row.
  for (size_t i = 0; i < after.size(); ++i) now.emplace(hit_key(after[i]), static_cast<int32_t>(i));
  const auto at = [&](size_t i) {
    const auto found = now.find(hit_key(before[i]));
    return found == now.end() ? -1 : found->second;
  };
  // With A B C D before, C selected and A D after, C is not found but D is, at row 1. The search
  // starts at the selected row itself, so a feature still listed keeps the selection.
  for (size_t i = static_cast<size_t>(selected); i < before.size(); ++i)
    if (const int32_t k = at(i); k >= 0) return k;
  // The test reads i before it is lowered, so the loop begins at selected - 1 and ends after row 0
  // without wrapping the unsigned index.
  for (size_t i = static_cast<size_t>(selected); i-- > 0;)
    if (const int32_t k = at(i); k >= 0) return k;
  return -1;
}

// The place in display order (groups in turn, each group's results in turn) of the result
// numbered `number` in the group view; -1 when it is not shown.
int32_t display_index(const UI::ResultList& list, int32_t number) {
  // Grouping reorders the hits: with results 0 and 2 in the first group and 1 in the second,
  // number 2 stands at place 1 and number 1 at place 2.
  int32_t index = 0;
  for (const UI::ResultGroup& group : list.groups()) {
    const std::vector<UI::ResultItem>* items = list.items_of(group.name);
    if (items == nullptr) continue;
    for (const UI::ResultItem& item : *items) {
      if (item.number == number) return index;
      ++index;
    }
  }
  return -1;
}

}  // namespace

// Loads results_ into both views in the same order, so a table row's number is also the hit's
// index in results_, the meaning of selected_. Pass the old hits as before when the same list has
// merely changed; with null the list counts as new and starts without a selection.
void LeftWnd::FillViews(const std::vector<IdentifyHit>* before) {
  if (group_view_ == nullptr || list_view_ == nullptr) return;
  UI::ResultList* groups = group_view_->list();
  UI::ResultTable* rows = list_view_->table();
  // Positions and selection are read before the views are cleared, since they are needed again
  // after the refill.
  const int32_t group_pos = groups->GetScrollPos(), row_pos = rows->GetScrollPos();
  const int32_t was_selected = selected_;
  groups->Clear();
  rows->Clear();
  selected_ = -1;
  for (const IdentifyHit& hit : results_.hits()) {
    groups->AddGroup(hit.layer_name);
    groups->AddItem(hit.layer_name, hit.label);
    rows->AddRow(hit.layer_name, hit.label);
  }
  if (before != nullptr) {
    // The same list changed: the user's place in it stays, and the selection stays on its
    // row (or goes to the next one when its row left).
    groups->RestoreScrollPos(group_pos);
    rows->RestoreScrollPos(row_pos);
    const int32_t now = follow_selection(*before, was_selected, results_.hits());
    if (now >= 0) {
      selected_ = now;
      // The table takes the hit's number, while the grouped view takes a place in display order,
      // hence display_index.
      rows->SetSelected(now);
      groups->SetSelected(display_index(*groups, now));
    }
  }
  group_view_->Redraw();
  list_view_->Redraw();
}

void LeftWnd::ShowPage(int32_t page) {
  // Every value other than 1 means the legend page.
  page_ = page == 1 ? 1 : 0;
  const uint8_t shown = page_ == 1 ? 1 : 0;
  for (const char16_t* name : {u"widget button 0", u"widget button 1", u"little find button", u"search all button",
                               u"search custom button", u"select custom search button"})
    if (UI::SkinElement* e = FindElement(str_t(name))) e->visible = shown;
  // FieldHasKeyboard reads page_, so this must follow the assignment above; on the legend page it
  // takes the focus mark from the field.
  field_.SetFocus(FieldHasKeyboard());
  SkinnedWnd::RequestRelayout();  // the buttons' tooltips follow their visibility
  if (legend_ != nullptr) legend_->SetVisible(page_ == 0 ? 1 : 0);
  ShowViews();
  Invalidate();
}

void LeftWnd::ShowSearchTab() {
  if (page_ == 1) {
    // The page is already open, so a repaint is enough to show newly filled results.
    if (system() != nullptr) system()->invalidate(GetHwnd(), nullptr, true);
    return;
  }
  // No click has passed through the tabs here, so their checked flags and states are set by hand
  // before the page changes.
  const int32_t tab1 = FindIndex(str_t(u"tab button 1")), tab0 = FindIndex(str_t(u"tab button 0"));
  if (tab1 >= 0 && tab0 >= 0) {
    UI::SkinElement& on = ElementAt(tab1);
    on.checked = 1;
    SetElementState(tab1, on.state, UI::kSkinPressed);
    UI::SkinElement& off = ElementAt(tab0);
    off.checked = 0;
    SetElementState(tab0, off.state, UI::kSkinNormal);
  }
  SkinnedWnd::RequestRelayout();
  ShowPage(1);
}

// The panel is a single window without a separate window for the field, so the window's focus
// counts as the field's only while the search page is open.
bool LeftWnd::FieldHasKeyboard() {
  return page_ == 1 && system() != nullptr && GetHwnd() != 0 && system()->focus() == GetHwnd();
}

void LeftWnd::GiveKeyboardBack() {
  field_.SetFocus(false);
  selecting_ = false;
  Invalidate();
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return;
  const platform::WindowId map = host_ != nullptr ? host_->GetWindow() : 0;
  // The map window gets the keyboard while it exists; otherwise it goes to the panel's owner.
  sys->set_focus(map != 0 && sys->is_window(map) ? map : sys->owner(GetHwnd()));
}

bool LeftWnd::InElement(const char16_t* name, float x, float y) {
  const UI::SkinElement* e = FindElement(str_t(name));
  // All four edges count as inside, and a hidden element is never hit, so buttons of the closed
  // page cannot react.
  return e != nullptr && e->visible && x >= e->rect.x0 && x <= e->rect.x1 && y >= e->rect.y0 && y <= e->rect.y1;
}

// Offers the press to the targets in a fixed order: legend, splitter, text field, result view,
// custom button, then view buttons and tabs. The splitter comes before the results so that its
// strip can be grabbed over them. View buttons and tabs update the panel and still return false.
bool LeftWnd::OnMouseDown(float x, float y, uint32_t) {
  const PointF p{x, y};
  const bool captured = captured_ != nullptr;
  // A widget holding the capture also gets presses outside its area.
  if (legend_ != nullptr && page_ == 0 &&
      (captured || (x >= legend_area_.x0 && x < legend_area_.x1 && y >= legend_area_.y0 && y < legend_area_.y1))) {
    if (legend_->OnMouseDown(p, 1)) {
      Invalidate();
      return true;
    }
  }
  const UI::SkinElement* splitter = FindElement(str_t(u"invisible splitter"));
  if (splitter != nullptr && x >= splitter->rect.x0 && x <= splitter->rect.x1 && y >= splitter->rect.y0 &&
      y <= splitter->rect.y1) {
    if (host_ != nullptr && !captured) host_->SetSizeWECursor();
    BeginSplitterDrag(x, y);
    return true;
  }
  if (host_ != nullptr) host_->SetArrowCursor();
  if (page_ == 1) {
    const RectF& f = field_.rect();
    if (x >= f.x0 && x < f.x1 && y >= f.y0 && y < f.y1 && back_buffer() != nullptr) {
      // The field takes the keyboard: typed text and keys come to the panel from now on.
      if (system() != nullptr) system()->set_focus(GetHwnd());
      field_.SetFocus(true);
      field_.OnMouseDown(*back_buffer(), p, false);
      // From here until OnClick or the loss of focus, OnPointerMove sends moves to the field. The
      // capture keeps them coming when the pointer leaves the window.
      selecting_ = true;
      if (system() != nullptr) system()->capture(GetHwnd());
      Invalidate();
      return true;
    }
  }
  if (UI::WidgetHost* view = VisibleView(); view != nullptr && (captured || InResults(x, y))) {
    if (view->OnMouseDown(p, 1)) {
      Invalidate();
      return true;
    }
  }
  // The custom button on the pushpin entry searches the pushpins at once; the text is
  // cleared when the button was not checked yet.
  if (InElement(u"search custom button", x, y) && current_custom_ + 1 == custom_.captions.size()) {
    const UI::SkinElement* button = FindElement(str_t(u"search custom button"));
    // Has to be asked before CheckCustomButton, which sets the very flag tested here.
    if (button != nullptr && !button->checked) field_.SetText(u"");
    CheckCustomButton();
    RunSearch();
    Invalidate();
    return true;
  }
  if (InElement(u"widget button 0", x, y)) {
    // The numbers run opposite to the buttons' names: button 0 chooses mode 1, the groups, and
    // button 1 chooses mode 0, the table.
    view_mode_ = 1;
    ShowViews();
  }
  if (InElement(u"widget button 1", x, y)) {
    view_mode_ = 0;
    ShowViews();
  }
  for (int32_t tab = 0; tab < 2; ++tab) {
    const int32_t i = FindIndex(str_t(tab == 0 ? u"tab button 0" : u"tab button 1"));
    if (i >= 0 && HitTestTab(i, x, y)) {
      SkinnedWnd::RequestRelayout();
      // The search page opens ready for typing: its field takes the keyboard.
      if (tab == 1 && system() != nullptr) system()->set_focus(GetHwnd());
      // The focus is set above, before this call, because ShowPage asks FieldHasKeyboard whether
      // to mark the field as focused.
      ShowPage(tab);
      break;
    }
  }
  return false;
}

void LeftWnd::OnPointerMove(float x, float y, uint32_t keys) {
  // During a text selection the field gets the moves alone; legend, results and cursor stay as
  // they are.
  if (selecting_ && back_buffer() != nullptr) {
    field_.OnMouseDrag(*back_buffer(), PointF{x, y});
    Invalidate();
    return;
  }
  if (legend_ != nullptr && page_ == 0 &&
      (captured_ != nullptr ||
       (x >= legend_area_.x0 && x < legend_area_.x1 && y >= legend_area_.y0 && y < legend_area_.y1))) {
    if (legend_->OnMouseMove(PointF{x, y}, (keys & platform::kKeyLeftButton) ? 1 : 0, 0, 0)) Invalidate();
  }
  if (UI::WidgetHost* view = VisibleView(); view != nullptr && (captured_ != nullptr || InResults(x, y))) {
    if (view->OnMouseMove(PointF{x, y}, (keys & platform::kKeyLeftButton) ? 1 : 0, 0, 0)) Invalidate();
  }
  if (host_ == nullptr) return;
  const UI::SkinElement* splitter = FindElement(str_t(u"invisible splitter"));
  // While a widget holds the mouse, passing over the strip must not suggest that the panel could
  // be resized.
  if (splitter != nullptr && captured_ == nullptr && x >= splitter->rect.x0 && x <= splitter->rect.x1 &&
      y >= splitter->rect.y0 && y <= splitter->rect.y1)
    host_->SetSizeWECursor();
  else
    host_->SetArrowCursor();
}

bool LeftWnd::OnClick(float x, float y, uint32_t) {
  // Ends the selection begun in OnMouseDown. The release belongs to the field, so it cannot
  // trigger a button it happens to end on.
  if (selecting_) {
    selecting_ = false;
    if (system() != nullptr) system()->release_capture();
    return false;
  }
  if (legend_ != nullptr && page_ == 0 &&
      (captured_ != nullptr ||
       (x >= legend_area_.x0 && x < legend_area_.x1 && y >= legend_area_.y0 && y < legend_area_.y1))) {
    // With a capture the release is passed on from anywhere in the window, so that a drag ended
    // outside the legend's area still ends.
    legend_->OnMouseUp(PointF{x, y}, 1);
    Invalidate();
  }
  if (UI::WidgetHost* view = VisibleView(); view != nullptr && (captured_ != nullptr || InResults(x, y))) {
    view->OnMouseUp(PointF{x, y}, 1);
    Invalidate();
  }
  if (host_ != nullptr) host_->SetArrowCursor();
  if (InElement(u"little find button", x, y)) {
    RunSearch();
    return true;
  }
  if (InElement(u"select custom search button", x, y)) {
    ShowCustomSearchList();
    return true;
  }
  return false;
}

bool LeftWnd::ShowCustomSearchList() {
  platform::WindowSystem* sys = system();
  const UI::SkinElement* custom = FindElement(str_t(u"search custom button"));
  const UI::SkinElement* arrow = FindElement(str_t(u"select custom search button"));
  if (sys == nullptr || custom == nullptr || arrow == nullptr) return false;
  // Under both buttons, at least as wide as the two together.
  const platform::DcRect button{static_cast<int32_t>(custom->rect.x0), static_cast<int32_t>(custom->rect.y0),
                                static_cast<int32_t>(arrow->rect.x1), static_cast<int32_t>(arrow->rect.y1) + 1};
  if (!custom_list_.Open(*sys, GetHwnd(), custom_.captions, button)) return false;
  // The keys move the mark from the search in use.
  if (UI::FramedList* l = custom_list_.list()) l->SetSelected(static_cast<int32_t>(current_custom_));
  return true;
}

// Decides who gets the keyboard: the field while FieldHasKeyboard holds, otherwise forward_key, if
// one is set, for key presses and releases. Pointer and other events go to the base class, with
// extra steps around double click and painting.
bool LeftWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kKeyDown:
      // Without a field taking the keyboard, the keys are the map's.
      if (!FieldHasKeyboard()) return forward_key ? forward_key(e) : false;
      if (e.key == platform::kVkReturn) {
        RunSearch();
        return true;
      }
      if (e.key == platform::kVkTab || e.key == platform::kVkEscape) {
        GiveKeyboardBack();
        return true;
      }
      // Every other key is the field's, also one it does nothing with: a key that types a
      // character must not move the map as well.
      if (field_.OnKeyDown(e.key, e.keys)) Invalidate();
      return true;
    case EventKind::kKeyUp:
      if (!FieldHasKeyboard()) return forward_key ? forward_key(e) : false;
      // The release is swallowed like the press before it, so that the map does not see half a
      // keystroke.
      return true;
    case EventKind::kText:
      if (!FieldHasKeyboard()) return false;
      field_.OnText(e.text);
      Invalidate();
      return true;
    case EventKind::kCancel:
      // Escape leaves the field (the panel is no dialog to close).
      if (FieldHasKeyboard()) GiveKeyboardBack();
      return true;
    case EventKind::kKillFocus:
      field_.SetFocus(false);
      // Losing the focus also ends a text selection in progress; later moves then no longer change
      // it.
      selecting_ = false;
      Invalidate();
      return true;
    case EventKind::kDoubleClick:
      // The base turns the second press into a press; the result views' double click
      // zooms to the hit.
      if (e.button == platform::MouseButton::kLeft && page_ == 1 &&
          InResults(static_cast<float>(e.point.x), static_cast<float>(e.point.y))) {
        // The press is handled first, and OnResultDoubleClick then acts on whatever row selected_
        // names.
        SkinnedWnd::on_event(system, window, e);
        OnResultDoubleClick();
        return true;
      }
      break;
    case EventKind::kPaint: {
      // The legend's expand or collapse frames are drawn onto the window's store and shown
      // while it still holds the last picture, before the panel is drawn there again.
      if (e.surface != nullptr && page_ == 0 && legend_ != nullptr && legend_->HasPendingAnimation() &&
          back_buffer() != nullptr) {
        // An outstanding layout is done first, so that the frames are drawn where the legend now
        // belongs.
        if (relayout_requested()) LayoutChrome();
        legend_->SetVisible(1);
        PaintLegendFrames();
      }
      const bool handled = SkinnedWnd::on_event(system, window, e);
      // The field is painted last, over the frame that DrawElement filled.
      if (page_ == 1) UI::paint_fields_over(e.surface, {&field_});
      return handled;
    }
    default:
      break;
  }
  return SkinnedWnd::on_event(system, window, e);
}

// --- width ---

void LeftWnd::MoveToWidth(int32_t width) {
  platform::WindowSystem* sys = system();
  const platform::WindowId w = GetHwnd();
  if (sys == nullptr || w == 0 || !sys->is_window(w)) return;
  const platform::WindowId parent = sys->owner(w);
  const platform::DcRect r = sys->window_rect(w);
  const platform::DcPoint origin = parent != 0 ? sys->to_screen(parent, platform::DcPoint{0, 0}) : platform::DcPoint{};
  // window_rect is in screen coordinates, while move takes them relative to the parent: a parent
  // at (100, 50) and a panel at (100, 90) give left 0 and top 40.
  const int32_t left = r.left - origin.x, top = r.top - origin.y;
  sys->move(w, platform::DcRect{left, top, left + std::max(0, width), top + (r.bottom - r.top)}, true);
  // Recorded here as well, so that callers can rely on the new width right after the move.
  last_width_ = std::max(0, width);
}

void LeftWnd::SetCollapsed(bool collapsed) {
  if (collapsed) {
    // Only a width above zero is remembered; collapsing a panel that is already collapsed must not
    // replace the width to return to by 0.
    if (last_width_ > 0) collapsed_width_ = last_width_;
    MoveToWidth(0);
  } else {
    MoveToWidth(collapsed_width_);
  }
  if (width_changed) width_changed();
  if (host_ != nullptr) host_->OnPanelResized();
}

void LeftWnd::SetWidth(int32_t x) {
  // An unchanged width ends here, so width_changed and the host are told of real changes only.
  if (x == last_width_ || host_ == nullptr) return;
  MoveToWidth(x);
  Invalidate();
  if (width_changed) width_changed();
  host_->OnPanelResized();
}

void LeftWnd::BeginSplitterDrag(float x, float) {
  platform::WindowSystem* sys = system();
  const platform::WindowId w = GetHwnd();
  if (sys == nullptr || w == 0) return;
  const int32_t idx = FindIndex(str_t(u"invisible splitter"));
  if (idx < 0) return;
  UI::SkinElement& e = ElementAt(idx);
  e.pressed = 0;
  const int32_t bar = static_cast<int32_t>(e.rect.x1 - e.rect.x0);
  // Without main_width to ask, the present width becomes the upper limit.
  const int32_t half = main_width ? main_width() / 2 : last_width_;
  const platform::DcPoint left = sys->to_screen(w, platform::DcPoint{0, 0});
  // The bar is the splitter (its left edge `bar` pixels inside the panel's right edge):
  // its left edge stays where the panel's width stays between 100 and half the main
  // window.
  splitter_.start_x = sys->to_screen(w, platform::DcPoint{static_cast<int32_t>(x), 0}).x;
  splitter_.min_left = left.x + kMinWidth - bar;
  // With the panel's left edge at 200, a bar of 5 and a main window of 1000, the bar may travel
  // from 200 + 100 - 5 = 295 to 200 + 500 - 5 = 695. The max keeps the upper limit from falling
  // below the lower one in a narrow main window.
  splitter_.max_left = left.x + std::max(kMinWidth, half) - bar;
  splitter_.base_position = last_width_;
  const platform::DcRect r = sys->window_rect(w);
  const platform::DcRect rect{left.x + static_cast<int32_t>(e.rect.x0), r.top, left.x + static_cast<int32_t>(e.rect.x1),
                              r.bottom};
  splitter_.Create(*sys, w, rect);
}

// --- wheel, legend events ---

bool LeftWnd::OnMouseWheel(platform::DcPoint screen, int32_t delta) {
  wheel_received_ += delta;
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return false;
  // The wheel's point comes in screen coordinates; the areas it is compared with are in the
  // panel's own.
  const platform::DcPoint c = sys->to_client(GetHwnd(), screen);
  const float x = static_cast<float>(c.x), y = static_cast<float>(c.y);
  if (legend_ != nullptr && page_ == 0 &&
      (captured_ != nullptr ||
       (x >= legend_area_.x0 && x < legend_area_.x1 && y >= legend_area_.y0 && y < legend_area_.y1))) {
    if (legend_->OnMouseWheel(PointF{x, y}, delta, 0, 0, 0)) {
      Invalidate();
      return true;
    }
    return false;
  }
  if (UI::WidgetHost* view = VisibleView(); view != nullptr && (captured_ != nullptr || InResults(x, y))) {
    if (view->OnMouseWheel(PointF{x, y}, delta, 0, 0, 0)) {
      Invalidate();
      return true;
    }
  }
  return false;
}

// Ignores the rectangle and repaints the panel as a whole. The result views use this handler too.
void LeftWnd::OnLegendInvalidate(RectF, uint8_t) { Invalidate(); }

void LeftWnd::OnLegendCapture(UI::Widget* widget) {
  // Besides the window's capture the widget itself is noted: the mouse handlers read captured_ to
  // pass events on outside the widget's area.
  captured_ = widget;
  if (system() != nullptr) system()->capture(GetHwnd());
}

void LeftWnd::OnLegendRelease() {
  captured_ = nullptr;
  // Releases the capture only if this window still holds it, so that a capture taken by another
  // window in the meantime is left alone.
  if (system() != nullptr && system()->captured() == GetHwnd()) system()->release_capture();
}

// A change made in the legend shows in the overview and in the map, so both are brought up to
// date.
void LeftWnd::OnLegendChanged() {
  if (host_ == nullptr) return;
  host_->UpdateOverview();
  host_->Refresh(nullptr, false);
}

// --- the map ---

void LeftWnd::LoadCustomSearches(UI::MapHost* host) {
  // Set before CreateLegend, which takes the map and its transform from host_.
  host_ = host;
  CreateLegend();
  if (host_ != nullptr && host_->GetDocumentWorkspace() != nullptr) {
    const std::optional<CustomSearchRows> rows = load_custom_search_rows(host_->GetDocumentWorkspace());
    // When no rows could be loaded an empty set is read instead, so the list is still rebuilt.
    // Without a document workspace the previous searches stay.
    custom_ = read_custom_searches(rows.value_or(CustomSearchRows{}), host_->GetMap(),
                                   UI::translate(u"bookmark_search"));
    current_custom_ = 0;
  }
  // At 96 dpi this is 8 * 0.03937 * 96, about 30.2 pixels, and it takes the place of the fixed 28
  // from OnInit.
  if (platform::WindowSystem* sys = system()) selection_row_ = 8.0f * 0.03937f * static_cast<float>(sys->screen_dpi());
  SkinnedWnd::RequestRelayout();
  Invalidate();
}

void LeftWnd::RetranslateLegend() {
  if (legend_ == nullptr) return;
  // The tree is built again from the map: the layers' names and their classes' captions as
  // they read now, laid out anew.
  if (host_ != nullptr && host_->GetMap() != nullptr) legend_->SetMap(host_->GetMap(), host_->GetDisplayTransform());
  // Marks the legend's whole rectangle for redrawing, as changed names can alter any row.
  legend_->AddDirtyRect(legend_->GetRect());
  SkinnedWnd::RequestRelayout();
  Invalidate();
}

void LeftWnd::DetachMap() {
  if (legend_ != nullptr) legend_->SetMap(nullptr, nullptr);
  host_ = nullptr;
  // With an empty record OnPushpinsChanged does not take the list for a search that it could
  // repeat.
  shown_search_ = ShownSearch{};
}

// Runs the search that the field and the scope buttons describe: everything, one custom search, or
// the pushpins.
void LeftWnd::RunSearch() {
  ++searches_run_;
  const str_t text(std::u16string_view(field_.text()));
  const UI::SkinElement* button = FindElement(str_t(u"search custom button"));
  const bool checked = button != nullptr && button->checked;
  // With two custom searches the captions are those two and the pushpin entry: index 2 means
  // pushpins, while 0 and 1 pick an entry of custom_.fields.
  const bool pushpins = checked && current_custom_ + 1 == custom_.captions.size();
  const bool custom = checked && !custom_.fields.empty() && !pushpins && current_custom_ < custom_.fields.size();
  const str_t spec = custom && host_ != nullptr ? build_search_specification(host_->GetMap(), custom_.fields[current_custom_])
                                                : str_t();
  fill_search_results(host_, text, spec, pushpins, results_);
  // Keeps what was asked, not a link to the field: OnPushpinsChanged repeats this search even if
  // the user has since typed something else.
  shown_search_ = ShownSearch{host_ != nullptr, text, spec, pushpins};
  FillViews();
  Invalidate();
  if (host_ != nullptr) host_->TellMapFaults();  // a table the search could not read whole
}

void LeftWnd::OnPushpinsChanged() {
  const ShownSearch& s = shown_search_;
  // A copy, because results_ is overwritten below and FillViews needs the old order to follow the
  // selection.
  const std::vector<IdentifyHit> before = results_.hits();
  // A custom search, and a default one without text, never ask the pushpin table.
  if (s.shown && (s.pushpins || (!s.text.empty() && s.specification.empty()))) {
    fill_search_results(host_, s.text, s.specification, s.pushpins, results_);
  } else {
    // Any other list (an identify's hits) follows its pushpins: a pin gone leaves it, a
    // renamed one shows its new name.
    std::vector<IdentifyHit> hits = before;
    // When no hit was affected the views are left untouched, with their scroll position and
    // selection.
    if (host_ == nullptr || !follow_table_changes(hits, host_->GetPushpinStoreWorkspace())) return;
    results_.Clear();
    results_.Add(std::move(hits));
  }
  FillViews(&before);
  Invalidate();
}

void LeftWnd::RetranslateResults() {
  // Copied before the names change. Hits are matched by layer, row and generation, not by name, so
  // the selection stays on its feature.
  const std::vector<IdentifyHit> before = results_.hits();
  if (!results_.FollowLayerNames()) return;
  FillViews(&before);
  Invalidate();
}

// Does what a click on the custom button would: it becomes checked and the other scope button
// unchecked. If it is checked already, nothing changes.
void LeftWnd::CheckCustomButton() {
  const int32_t all = FindIndex(str_t(u"search all button")), custom = FindIndex(str_t(u"search custom button"));
  if (custom < 0 || all < 0 || ElementAt(custom).checked) return;
  ElementAt(custom).checked = 1;
  SetElementState(custom, ElementAt(custom).state, UI::kSkinPressed);
  ElementAt(all).checked = 0;
  SetElementState(all, ElementAt(all).state, UI::kSkinNormal);
}

void LeftWnd::OnCustomSearchChosen(size_t index) {
  if (index >= custom_.captions.size()) return;
  current_custom_ = index;
  // The caption of the custom button changes, and with it perhaps the split of the row, which
  // LayoutContent works out.
  SkinnedWnd::RequestRelayout();
  CheckCustomButton();
  // The pushpin entry needs no text, so it lists them at once; for the other searches the user
  // still has to start one.
  if (index + 1 == custom_.captions.size()) {
    field_.SetText(u"");
    RunSearch();
  }
  Invalidate();
}

void LeftWnd::ShowIdentifyResults(const std::vector<IdentifyHit>& hits) {
  // The list no longer comes from a search, so a later pushpin change must edit these hits instead
  // of running the old search again.
  shown_search_ = ShownSearch{};
  results_.Clear();
  // At most kSearchLimit hits are copied, taken from the front; the min keeps the end within a
  // shorter list.
  std::vector<IdentifyHit> first(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(std::min<size_t>(hits.size(), kSearchLimit)));
  results_.Add(std::move(first));
  FillViews();
  ShowSearchTab();
}

namespace {

// The box of part `i` of a shape with parts.
sunvex::bbox_t part_box(const sunvex::shp_t& shape, int32_t i) {
  sunvex::bbox_t box;
  const int32_t first = shape.part_start(i), n = shape.part_size(i);
  for (int32_t k = 0; k < n; ++k) {
    const sunvex::xy_t p = shape.point(first + k);
    if (k == 0) {
      // The first point starts the box, so the default values of bbox_t do not enter it. A part
      // without points returns that default box.
      box = sunvex::finite_bbox(p.x, p.y, p.x, p.y);
      continue;
    }
    box.xmin = std::min(box.xmin, p.x);
    box.ymin = std::min(box.ymin, p.y);
    box.xmax = std::max(box.xmax, p.x);
    box.ymax = std::max(box.ymax, p.y);
  }
  return box;
}

// The index of the part with a point nearest to (x, y); -1 when no part has points.
int32_t nearest_part(const sunvex::shp_t& shape, double x, double y) {
  int32_t best = -1;
  double best_d = 0;
  for (int32_t i = 0; i < shape.num_parts(); ++i) {
    const int32_t first = shape.part_start(i), n = shape.part_size(i);
    for (int32_t k = 0; k < n; ++k) {
      const sunvex::xy_t p = shape.point(first + k);
      // Squared distances order points just as distances do, so no root is needed. Vertices are
      // compared, not the lines between them, and on a tie the earlier part stays.
      const double d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
      if (best < 0 || d < best_d) {
        best = i;
        best_d = d;
      }
    }
  }
  return best;
}

// Moves the view's centre so that what it shows stays within `full` (centred on it along
// a side where the view is the wider).
void keep_view_within(DisplayTransform& view, const sunvex::bbox_t& full) {
  // The extent is brought up to date first, since the shifts below are measured from it.
  view.UpdateVisibleExtent();
  const sunvex::bbox_t& v = view.visible_extent;
  auto shift = [](double lo, double hi, double full_lo, double full_hi) {
    // A view of 10 to 110 over a full range of 20 to 80 is the wider one and moves by 50 - 60 =
    // -10. A narrower view of 0 to 40 over 10 to 100 moves by 10 and then starts at the edge.
    if (hi - lo >= full_hi - full_lo) return (full_lo + full_hi) / 2 - (lo + hi) / 2;
    if (lo < full_lo) return full_lo - lo;
    if (hi > full_hi) return full_hi - hi;
    return 0.0;
  };
  const double dx = shift(v.xmin, v.xmax, full.xmin, full.xmax), dy = shift(v.ymin, v.ymax, full.ymin, full.ymax);
  if (dx == 0 && dy == 0) return;
  view.SetCentreAndScale(view.centre[0] + dx, view.centre[1] + dy, view.scale);
  view.UpdateVisibleExtent();
}

}  // namespace

// Takes the view to the selected hit: reads its shape, converts it to the view's reference, places
// the callout, fits a widened extent and flashes the feature. An unreadable shape is reported as a
// fault on the map and leaves the view as it was.
void LeftWnd::OnResultDoubleClick() {
  // Also guards against an index that lies beyond the present list.
  if (VisibleView() == nullptr || selected_ < 0 || static_cast<size_t>(selected_) >= results_.Count()) return;
  const IdentifyHit& hit = results_.At(static_cast<size_t>(selected_));
  // (A hit whose table's rows were made anew names nothing; the list lets such hits go.)
  if (host_ == nullptr || hit.layer == nullptr || !hit_rows_current(hit)) return;
  sunvex::shp_t shape;
  std::string error;
  if (!read_result_geometry(hit, shape, &error)) {
    // A shape on a damaged page: the zoom cannot go there, and says why.
    MapObject* map = host_->GetMap();
    if (!error.empty() && map != nullptr && hit.layer->GetFeatureClass() != nullptr) {
      map->NoteFault(LayerFault{LayerFault::Kind::kFeatureUnreadable, hit.layer->GetName(),
                                hit.layer->GetFeatureClass()->Name(), error});
      host_->TellMapFaults();
    }
    return;
  }
  DisplayTransform* view = host_->GetDisplayTransform();
  MapObject* map = host_->GetMap();
  if (view == nullptr || map == nullptr) return;
  GeoDatabase::SpatialReference* source =
      hit.layer->GetFeatureClass() != nullptr ? hit.layer->GetFeatureClass()->Geo().spatial_reference : nullptr;
  // The shape in the view's reference: its extent, its parts and its own point.
  sunvex::shp_t shown = shape;
  // The conversion works in place, so after a failure the copy is taken again from shape and the
  // coordinates are used as stored.
  if (!GeoDatabase::SpatialReference::TransformShape(view->spatial_reference, source, shown)) shown = shape;
  sunvex::bbox_t extent = shown.extent();
  // The callout stands at the hit's own point (an identify's click), else at the shape's
  // point nearest the centre of its extent.
  double cx = hit.x, cy = hit.y;
  // NaN marks a hit that carries no point of its own.
  if (std::isnan(cx) || std::isnan(cy)) {
    sunvex::xy_t centre{(extent.xmin + extent.xmax) / 2, (extent.ymin + extent.ymax) / 2};
    GeoDatabase::shape_center_point(shown, &centre);
    cx = centre.x;
    cy = centre.y;
  }
  host_->ShowCallout(cx, cy, hit.label, hit.feature_id, hit.layer, hit.rows_generation);
  const sunvex::bbox_t full = map->GetFullExtent();
  const double full_w = full.xmax - full.xmin, full_h = full.ymax - full.ymin;
  // A shape of several parts whose extent spans the map's width (one that crosses the
  // antimeridian, whose parts lie at both edges of the world) is shown from the part
  // nearest the callout's point: the centre of its extent lies far from every part.
  if (shown.num_parts() > 1 && full_w > 0 && extent.xmax - extent.xmin >= 0.9 * full_w) {
    const int32_t part = nearest_part(shown, cx, cy);
    if (part >= 0) extent = part_box(shown, part);
  }
  double w = extent.xmax - extent.xmin, h = extent.ymax - extent.ymin;
  // A point or a line parallel to an axis has no width or no height to scale by. On a map of 360
  // by 180 the margins become 18 and 9, so a point is shown in a box of 36 by 18.
  if (w == 0 || h == 0) {
    w = full_w / 20;
    h = full_h / 20;
  }
  // The shape's own size is added on each side: an extent from 10 to 20 becomes 0 to 30, and the
  // shape fills the middle third.
  sunvex::bbox_t target = sunvex::finite_bbox(extent.xmin - w, extent.ymin - h, extent.xmax + w, extent.ymax + h);
  // Nothing beyond the map's full extent is shown.
  if (full_w > 0 && full_h > 0) {
    target.xmin = std::max(target.xmin, full.xmin);
    target.ymin = std::max(target.ymin, full.ymin);
    target.xmax = std::min(target.xmax, full.xmax);
    target.ymax = std::min(target.ymax, full.ymax);
    // Clipping leaves no area when the shape lies outside the full extent; the whole map is shown
    // then.
    if (!(target.xmax > target.xmin && target.ymax > target.ymin)) target = sunvex::finite_bbox(full.xmin, full.ymin, full.xmax, full.ymax);
  }
  bool refitted = false;
  // The view is refitted only if both its left and its lower edge differ from the target's.
  // Otherwise it stays, and the feature flashes at once.
  if (view->visible_extent.xmin != target.xmin && view->visible_extent.ymin != target.ymin) {
    view->FitExtent(target);
    // The fitted view can reach beyond the clipped target, so it is moved back inside the map.
    if (full_w > 0 && full_h > 0) keep_view_within(*view, full);
    host_->Refresh(nullptr, false);
    refitted = true;
  }
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return;
  // hit refers into results_, which may be refilled before a delayed flash runs. The lambda
  // therefore gets its own copies of the layer, the id and the host pointer.
  FeatureLayer* layer = hit.layer;
  const int64_t id = hit.feature_id;
  UI::MapHost* host = host_;
  auto flash = [sys, host, layer, id] {
    std::string why;
    // A flash that failed without giving a reason is not reported.
    if (UI::flash_feature(*sys, host->GetWindow(), layer, host->GetDisplayTransform(), id, nullptr, &why) ||
        why.empty())
      return;
    MapObject* shown = host->GetMap();
    if (shown != nullptr && layer->GetFeatureClass() != nullptr) {
      shown->NoteFault(LayerFault{LayerFault::Kind::kFeatureUnreadable, layer->GetName(), layer->GetFeatureClass()->Name(), why});
      host->TellMapFaults();
    }
  };
  // After a refit the feature flashes once the new view is on the screen.
  if (refitted) {
    host_->AfterViewDrawn(std::move(flash));
  } else {
    flash();
  }
}

}  // namespace Pexlor::App
