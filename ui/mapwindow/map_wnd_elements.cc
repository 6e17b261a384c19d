// The map window's overlay elements: which ones it creates (the creation table), how it
// wires their events, lays them out, runs their animation ticks and registers their
// tooltips, the upper panel's window buttons, and the left panel's splitter.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/gis_exception.h"
#include "core/picture_helpers.h"
#include "core/wide_format.h"
#include "map/map_object.h"
#include "platform/resources.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/elements/gps_button_element.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/elements/info_panel_element.h"
#include "ui/mapwindow/elements/north_arrow_element.h"
#include "ui/mapwindow/elements/overview_element.h"
#include "ui/mapwindow/elements/slide_bar_element.h"
#include "ui/mapwindow/elements/tool_button_element.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace map_wnd_elements_detail {

using sunvex::str_t;

// One row of the creation table.
struct ElementRow {
  // The name is the key for everything: it finds an existing element, picks the maker in the
  // registry and selects the branch in WireElement.
  const char16_t* name;
  std::array<uint32_t, 3> pngs;               // 0: none
  std::array<const char16_t*, 3> tooltip_keys;  // null: none
  // The sort key of the element list. Elements of the same class keep the order they already have
  // in the list.
  uint32_t z_class;
  bool hidden;
  uint32_t events;  // the standard events the window subscribes to
  // True sends the row through CreateToolButton, which appends the element and wires its standard
  // events itself; other rows are made in CreateElements.
  bool tool_button;
  std::array<uint8_t, 5> tool_flags;  // tool buttons: toggle, on, fades, visible, fit to picture
};

// One bit for each group of events, joined with |. GPSELEMENT, for example, has 4 | 16 = 20 and so
// gets the invalidate and tooltip handlers, but none for capture or animation.
constexpr uint32_t kCapture = 1, kRelease = 2, kInvalidate = 4, kAnimation = 8, kTooltips = 16, kAll = MapWnd::kAllElementEvents;

// In creation order; the sort by z-class afterwards puts the UPPERPANEL first and the
// MEASUREELEMENT last.
constexpr ElementRow kElementRows[] = {
    {u"GPSELEMENT", {281, 0, 0}, {u"gpselement_tooltip", nullptr, nullptr}, 5, true, kInvalidate | kTooltips, false, {}},
    {u"NORTHARROW", {243, 0, 0}, {u"northarrow_tooltip", nullptr, nullptr}, 1, false, kAll, false, {}},
    {u"SCALEBAR", {0, 0, 0}, {nullptr, nullptr, nullptr}, 1, false, 0, false, {}},
    {u"COORDSELEMENT", {0, 0, 0}, {nullptr, nullptr, nullptr}, 1, false, kInvalidate, false, {}},
    {u"MEASUREELEMENT", {0, 0, 0}, {nullptr, nullptr, nullptr}, 15, false, kInvalidate | kCapture | kRelease, false, {}},
    {u"GPSBUTTON", {251, 0, 0}, {u"gpsbutton_tooltip", nullptr, nullptr}, 1, false, kAll, false, {}},
    {u"MEASUREBUTTON", {244, 0, 0}, {u"measurebutton_tooltip", nullptr, nullptr}, 1, false, kAll, true, {1, 0, 1, 1, 1}},
    {u"BOOKMARKBUTTON", {256, 0, 0}, {u"bookmarkbutton_tooltip", nullptr, nullptr}, 1, false, kAll, true, {1, 0, 1, 1, 1}},
    {u"INFOPANEL", {221, 0, 0}, {u"infopanel_clear", u"infopanel_close", nullptr}, 1, false, kAll, false, {}},
    {u"OVERVIEW", {236, 237, 0}, {u"overview_resize", u"overview_button", nullptr}, 1, false, kAll, false, {}},
    {u"SLIDEBAR", {230, 231, 260}, {u"slidebar_plus", u"slidebar_fullmap", u"slidebar_minus"}, 1, false, kAll, false, {}},
    {u"GOTOXY_BUTTON", {277, 0, 0}, {u"upper_panel_gotoxy", nullptr, nullptr}, 1, false, kAll, true, {0, 0, 1, 1, 1}},
    {u"LOCATEME_BUTTON", {278, 0, 0}, {u"upper_panel_where", nullptr, nullptr}, 1, false, kAll, true, {0, 0, 1, 1, 1}},
    {u"UPPERPANEL", {0, 0, 0}, {nullptr, nullptr, nullptr}, 1, false, kAll, false, {}},
};

// The upper panel's window buttons, in the order they are added.
struct PanelButtonRow {
  const char16_t* name;
  uint32_t png;
  const char16_t* tooltip_key;
  bool right_aligned;
  bool second_flag;
  // Whether the button is visible at first. Of the pairs that SwapPanelButtons exchanges,
  // maximize/restore and hide/show, just one button of each starts out shown.
  bool shown;
  // Added to the fixed margin of 7 for buttons on the left; right-aligned buttons take their
  // margin from the skin and ignore it.
  int32_t extra_spacing;
};

constexpr PanelButtonRow kPanelButtons[] = {
    {u"CROSS_BUTTON", 221, u"upper_panel_cross", true, false, true, 0},
    {u"RESTORE_BUTTON", 224, u"upper_panel_res", true, false, false, 0},
    {u"MAXIMIZE_BUTTON", 223, u"upper_panel_max", true, false, true, 0},
    {u"MINIMIZE_BUTTON", 222, u"upper_panel_min", true, false, true, 0},
    {u"PANEL_HIDE_BUTTON", 226, u"upper_panel_hide", false, true, true, 12},
    {u"PANEL_SHOW_BUTTON", 225, u"upper_panel_show", false, true, false, 12},
    {u"DUMMY_BUTTON", 225, u"upper_panel_show", false, false, false, 0},
    {u"PRINT_BUTTON", 259, u"upper_panel_print", false, true, true, 0},
    {u"PROPS_BUTTON", 258, u"upper_panel_props", false, true, true, 0},
    {u"ABOUT_BUTTON", 257, u"upper_panel_about", false, true, true, 0},
};

// The skin's size as a number within the key's range (see `skin_size`).
double skin_number(const char16_t* key) { return skin_size(key); }

// The height of a PNG picture resource; 0 when the program has no such picture (its
// element reports that itself when it loads it).
int32_t png_height(uint32_t id) {
  // The resource is looked up before it is loaded, so a missing or empty one gives 0 without a
  // call to the picture loader.
  const auto bytes = platform::find_resource("PNG", id);
  if (!bytes || bytes->empty()) return 0;
  const std::unique_ptr<Bitmap> picture = sunvex::load_png_image(id);
  return picture ? picture->height : 0;
}

}  // namespace map_wnd_elements_detail

using map_wnd_elements_detail::ElementRow;
using map_wnd_elements_detail::kElementRows;
using map_wnd_elements_detail::kPanelButtons;
using map_wnd_elements_detail::PanelButtonRow;
using sunvex::str_t;

// --- creation ---

void MapWnd::CreateElements() {
  // This entry takes index 0, so real tooltips start at 1. On later calls the list is no longer
  // empty and the indices already handed out stay as they are.
  if (tooltip_texts_.empty()) tooltip_texts_.emplace_back(u"empty");
  const double panel_height = map_wnd_elements_detail::skin_number(u"UpperPanelHeight");
  // Before a map is open only the UPPERPANEL row gets through. A later call with an open map adds
  // the rest.
  const bool map_open = document_open_ && view_.GetMap() != nullptr;
  for (const ElementRow& row : kElementRows) {
    const str_t name(row.name);
    const bool upper_panel = name == u"UPPERPANEL";
    // Rows whose element exists are passed over, which makes the method fit to be called again: it
    // fills in what is absent and doubles nothing.
    if (FindElement(name) != nullptr || (!upper_panel && !map_open) || !element_registry().Has(name)) continue;
    // Remembered so that the row's texts can be cut off again if its element cannot be made.
    const size_t keys_before = tooltip_texts_.size();
    std::vector<int32_t> tips;
    for (const char16_t* key : row.tooltip_keys) {
      if (key == nullptr) continue;
      // The size before the append is the index the new key will get. When only the first entry is
      // there, the three SLIDEBAR keys would get 1, 2 and 3.
      tips.push_back(static_cast<int32_t>(tooltip_texts_.size()));
      tooltip_texts_.emplace_back(key);
    }
    MapElement* e = nullptr;
    if (row.tool_button) {
      // The button is already in the list and wired when this returns, so nothing is appended
      // here. A row without a tooltip passes -1.
      e = CreateToolButton(row.pngs[0], name, row.tool_flags, tips.empty() ? -1 : tips[0]);
    } else {
      ElementMakeArgs args;
      args.overlay = &element_context_;
      args.styles = &element_styles_;
      args.transform = view_.view_transform();
      args.fades = true;
      args.map_open = map_open;
      args.tooltip_indices = tips;
      args.height = panel_height;
      // The task runner keeps a copy of the system pointer and not of the window. Without a window
      // system `args.post` stays empty.
      if (platform::WindowSystem* system = system_.load())
        args.post = [system](std::function<void()> task) { system->post(std::move(task)); };
      for (uint32_t png : row.pngs)
        if (png != 0) args.png_ids.push_back(png);
      // Both objects are declared outside the branches because `args` keeps plain pointers to
      // them, which have to be good until Make has run.
      StyleSheet panel_styles;
      std::unique_ptr<MapObject> map_copy;
      if (upper_panel) {
        // The panel's own sheet: its font, its bar pen and its bar brush (a gradient from
        // the panel colour to the same colour nearly transparent).
        Font& font = panel_styles.FontAt(str_t(u"UpperPanelFont"));
        font.colour = UI::skin_colour(u"DialogFont");
        font.size = static_cast<float>(map_wnd_elements_detail::skin_number(u"UpperPanelFontSize"));
        font.halo = static_cast<float>(map_wnd_elements_detail::skin_number(u"UpperPanelHaloSize"));
        // A white halo lifts the dark title off the map showing through the strip's lower
        // part (a black one would thicken it into a blot).
        font.back_colour = 0xFFFFFFFFu;
        panel_styles.PenAt(str_t(u"PenNormal")).colour = UI::skin_colour(u"DialogButtonBlack");
        const Colour bar = skin_has_value(str_t(u"UpperPanelBgColor"))
                               ? UI::skin_colour(u"UpperPanelBgColor")
                               : UI::skin_colour(u"DialogButtonWhite");
        Brush& brush = panel_styles.BrushAt(str_t(u"BrushNormal"));
        brush.style = kBrushGradientV;
        brush.colour = bar;
        // The lower colour has an alpha of 0x32, which is 50 of 255, so the bar fades to about a
        // fifth of full opacity.
        brush.colour2 = with_alpha(bar, 0x32);
        args.styles = &panel_styles;
        args.height = panel_height;
        args.title = str_t(u"Trelmoss");
        // With a map open its name replaces the default title set just before.
        if (MapObject* map = view_.GetMap()) args.title = map->GetName();  // read under the map's lock
      } else if (name == u"OVERVIEW") {
        args.numbers = {210, 150, 360, 270, 17, 17, 3, 3};
        args.flags = {1, 1, 1};
        // The overview gets a copy of the map and not the window's own object. The copy belongs to
        // `map_copy` until the element exists.
        if (MapObject* map = view_.GetMap()) map_copy = clone_map_object(*map);
        args.map_copy = map_copy.get();
      } else if (name == u"SLIDEBAR") {
        // The bar's height is the sum of its three pictures and 17 more. Pictures 20, 30 and 20
        // high give 87; one that is missing counts as 0.
        const int32_t h = map_wnd_elements_detail::png_height(230) + map_wnd_elements_detail::png_height(260) +
                          map_wnd_elements_detail::png_height(231) + 17;
        // The second number is the top edge, 12 below the upper panel: with a panel height of 40
        // the bar starts at 52.
        args.numbers = {10, panel_height + 12, 48, static_cast<double>(h)};
        args.flags = {1};
      }
      std::unique_ptr<PrintableElement> made = element_registry().Make(name, args);
      if (made != nullptr) {
        // The window takes over the copied map only once the overview has been made. If Make gives
        // null, the copy is freed at the end of this pass.
        if (map_copy) overview_map_ = std::move(map_copy);
        e = AppendElement(std::move(made), row.z_class);
        WireStandardEvents(e, row.events);
      }
    }
    if (e == nullptr) {
      // No element was made for these indices, so cutting the list back leaves no gap, and the
      // next row uses the same numbers again.
      tooltip_texts_.resize(keys_before);
      continue;
    }
    // CreateToolButton appends with class 1, so the row's own class is set here for tool buttons
    // too.
    e->z_class = row.z_class;
    if (row.hidden) e->visible = 0;
    // The standard events are wired by now and have to be before the Layout call that follows:
    // tooltips announced during it would otherwise not reach OnElementTooltip.
    WireElement(name, e);
    // Elements register their tooltips when they lay themselves out.
    if (row.events & map_wnd_elements_detail::kTooltips) e->Layout(&element_context_);
    if (name == u"SCALEBAR") UpdateScaleBarUnits();
    // Each button hangs under an element from an earlier row: SLIDEBAR, then GOTOXY_BUTTON, then
    // LOCATEME_BUTTON. Moving these rows in the table would leave PlaceUnder without its upper
    // element.
    if (name == u"GOTOXY_BUTTON") PlaceUnder(name, str_t(u"SLIDEBAR"));
    if (name == u"LOCATEME_BUTTON") PlaceUnder(name, str_t(u"GOTOXY_BUTTON"));
    if (upper_panel) {
      auto* panel = query_type<UpperPanelElement>(e, element_ids::kUpperPanelElement);
      if (panel != nullptr) AddUpperPanelButtons(panel);
    }
  }
  // The sort has to be stable. An UPPERPANEL made before a map was open is already at the front,
  // and it stays ahead of the other class 1 elements that a later call appends.
  std::stable_sort(elements_.begin(), elements_.end(),
                   [](const std::unique_ptr<MapElement>& a, const std::unique_ptr<MapElement>& b) {
                     return a->z_class < b->z_class;
                   });
}

// Takes an element out of the list and hands its ownership to the caller. A pointer that is not in
// the list gives null and changes nothing.
std::unique_ptr<MapElement> MapWnd::TakeElement(MapElement* element) {
  for (auto it = elements_.begin(); it != elements_.end(); ++it) {
    if (it->get() != element) continue;
    std::unique_ptr<MapElement> taken = std::move(*it);
    elements_.erase(it);
    // The animation mark and the capture pointer hold the bare address, so they are cleared
    // together with the list entry; otherwise they would outlast an element the caller deletes.
    animating_.erase(element);
    if (capturing_element_ == element) capturing_element_ = nullptr;
    return taken;
  }
  return nullptr;
}

// The list owns the element from here on, and the returned pointer is for use only. A null element
// adds nothing. The new entry goes to the end, and just CreateElements sorts the list.
MapElement* MapWnd::AppendElement(std::unique_ptr<MapElement> element, uint32_t z_class) {
  MapElement* e = element.get();
  if (e == nullptr) return nullptr;
  e->z_class = z_class;
  elements_.push_back(std::move(element));
  return e;
}

void MapWnd::WireStandardEvents(MapElement* e, uint32_t events) {
  using namespace map_wnd_elements_detail;
  if (events & kCapture) event_subscribe(e->capture, make_member_delegate(this, &MapWnd::OnElementCapture));
  if (events & kRelease) event_subscribe(e->release, make_member_delegate(this, &MapWnd::OnElementRelease));
  if (events & kInvalidate)
    event_subscribe(e->invalidate, make_member_delegate(this, &MapWnd::OnElementInvalidate));
  // Start and stop are wired as a pair: an element that could start but not stop its animation
  // would keep the timer running.
  if (events & kAnimation) {
    event_subscribe(e->animation_start, make_member_delegate(this, &MapWnd::OnElementAnimationStart));
    event_subscribe(e->animation_stop, make_member_delegate(this, &MapWnd::OnElementAnimationStop));
  }
  if (events & kTooltips) {
    event_subscribe(e->tooltip_add, make_member_delegate(this, &MapWnd::OnElementTooltip));
    event_subscribe(e->tooltip_remove, make_member_delegate(this, &MapWnd::OnElementTooltipRemove));
  }
}

// The events only one class has.
void MapWnd::WireElement(const str_t& name, MapElement* element) {
  // The name selects the branch, and query_type then checks the class. If the two do not agree,
  // the element stays without these special events but remains in the list.
  if (name == u"UPPERPANEL") {
    auto* panel = query_type<UpperPanelElement>(element, element_ids::kUpperPanelElement);
    if (panel == nullptr) return;
    event_subscribe(panel->bar_pressed, make_member_delegate(this, &MapWnd::BeginFrameDrag));
    event_subscribe(panel->bar_double_clicked, make_member_delegate(this, &MapWnd::OnFrameStateChanged));
    event_subscribe(panel->button_clicked, make_member_delegate(this, &MapWnd::OnElementClick));
    // The strip follows the view's device rectangle, or the client area before a map is open.
    DisplayTransform* t = view_.view_transform();
    panel->SetDisplayTransform(t != nullptr ? t : &ui_transform_);
  } else if (name == u"NORTHARROW") {
    auto* arrow = query_type<NorthArrowElement>(element, element_ids::kNorthArrowElement);
    if (arrow == nullptr) return;
    event_subscribe(arrow->RotationModeOn, make_member_delegate(this, &MapWnd::ShowRotationPicture));
    event_subscribe(arrow->RotationBegin, make_member_delegate(this, &MapWnd::OnNorthArrowPress));
    event_subscribe(arrow->Rotating, make_member_delegate(this, &MapWnd::OnNorthArrowRotate));
    event_subscribe(arrow->RotationEnd, make_member_delegate(this, &MapWnd::OnNorthArrowRelease));
  } else if (name == u"COORDSELEMENT") {
    UpdateCoordsText();
  } else if (name == u"GPSBUTTON") {
    auto* button = query_type<GpsButtonElement>(element, element_ids::kGpsButtonElement);
    if (button == nullptr) return;
    event_subscribe(button->GpsButtonClicked, make_member_delegate(this, &MapWnd::ToggleGps));
    event_subscribe(button->GpsButtonStateChanged, make_member_delegate(this, &MapWnd::SetMenuItemState));
  } else if (name == u"MEASUREBUTTON" || name == u"BOOKMARKBUTTON" || name == u"GOTOXY_BUTTON" ||
             name == u"LOCATEME_BUTTON") {
    auto* button = query_type<ToolButtonElement>(element, element_ids::kToolButtonElement);
    if (button == nullptr) return;
    event_subscribe(button->ToolButtonClicked, make_member_delegate(this, &MapWnd::OnToolButtonClicked));
  } else if (name == u"INFOPANEL") {
    auto* panel = query_type<InfoPanelElement>(element, element_ids::kInfoPanelElement);
    if (panel == nullptr) return;
    event_subscribe(panel->CloseClicked, make_member_delegate(this, &MapWnd::EndMeasureMode));
    event_subscribe(panel->ClearClicked, make_member_delegate(this, &MapWnd::ClearMeasure));
  } else if (name == u"OVERVIEW") {
    auto* overview = query_type<OverviewElement>(element, element_ids::kOverviewElement);
    if (overview == nullptr) return;
    // These three pan events and the refresh request are the ones UnsubscribeElements takes off
    // again; the cursor events below are not in its list.
    event_subscribe(overview->PanBegin, make_member_delegate(this, &MapWnd::OverviewPanBegin));
    event_subscribe(overview->PanMove, make_member_delegate(this, &MapWnd::OverviewPanMove));
    event_subscribe(overview->PanEnd, make_member_delegate(this, &MapWnd::OverviewPanEnd));
    event_subscribe(overview->MapRefreshRequested, make_member_delegate(this, &MapWnd::RefreshMap));
    event_subscribe(overview->CursorResizeCorner, make_member_delegate(this, &MapWnd::OnOverviewCursorCorner));
    event_subscribe(overview->CursorNormal, make_member_delegate(this, &MapWnd::OnOverviewCursorNormal));
    event_subscribe(overview->CursorOverFrame, make_member_delegate(this, &MapWnd::OnOverviewCursorFrame));
    event_subscribe(overview->CursorOverMap, make_member_delegate(this, &MapWnd::OnOverviewCursorMap));
    event_subscribe(overview->CursorResizeWidth, make_member_delegate(this, &MapWnd::SetSizeWECursor));
    event_subscribe(overview->CursorResizeHeight, make_member_delegate(this, &MapWnd::OnOverviewCursorHeight));
  } else if (name == u"SLIDEBAR") {
    auto* bar = query_type<SlideBarElement>(element, element_ids::kSlideBarElement);
    if (bar == nullptr) return;
    event_subscribe(bar->HoldZoomBegin, make_member_delegate(this, &MapWnd::BeginHoldZoom));
    event_subscribe(bar->HoldZoomEnd, make_member_delegate(this, &MapWnd::EndHoldZoom));
    event_subscribe(bar->FullExtentClicked, make_member_delegate(this, &MapWnd::ZoomFullExtent));
  }
  // GPSELEMENT, SCALEBAR, MEASUREELEMENT: no events of their own.
}

PrintableElement* MapWnd::CreateToolButton(uint32_t png_id, const str_t& name, const std::array<uint8_t, 5>& flags,
                                           int32_t tooltip_index) {
  ElementMakeArgs args;
  args.overlay = &element_context_;
  args.styles = &element_styles_;
  args.transform = view_.view_transform();
  args.map_open = document_open_;
  args.png_ids = {png_id};
  // The button starts at the origin with a size of 12 by 12. PlaceUnder relies on that origin, and
  // LayoutElements gives the measure and bookmark buttons their place later.
  args.numbers = {0.0, 0.0, 12.0, 12.0};
  args.flags.assign(flags.begin(), flags.end());
  args.tooltip_indices = {tooltip_index};
  std::unique_ptr<PrintableElement> made = element_registry().Make(name, args);
  if (made == nullptr) return nullptr;
  // The pointer is taken before the move, because `made` is empty after it.
  PrintableElement* button = made.get();
  AppendElement(std::move(made), 1);
  WireStandardEvents(button, map_wnd_elements_detail::kAll);
  return button;
}

void MapWnd::PlaceUnder(const str_t& name, const str_t& above_name) {
  PrintableElement* button = as_printable_element(FindElement(name));
  MapElement* above = FindElement(above_name);
  if (button == nullptr || above == nullptr) return;
  const RectF s = above->GetRect();
  const RectF b = button->GetRect();
  // Centres the button under the upper element. If that spans 10 to 58 and the button is 32 wide,
  // dx is 10 + (48 - 32) / 2 = 18.
  const float dx = s.x0 + ((s.x1 - s.x0) - (b.x1 - b.x0)) / 2;
  const float dy = s.y1 + 10;
  // The offsets are added to the rectangle the button has now, so the result is right for a button
  // still at the origin. A second call would shift it further by the same amount.
  const RectF moved{b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy};
  button->SetRect(&moved);
}

void MapWnd::AddUpperPanelButtons(UpperPanelElement* panel) {
  for (const PanelButtonRow& b : kPanelButtons) {
    // As in CreateElements, the index is read before the text is appended, so it points at the new
    // entry.
    const int32_t tip = static_cast<int32_t>(tooltip_texts_.size());
    tooltip_texts_.emplace_back(b.tooltip_key);
    LoadButtonSkin(panel, b.png, str_t(b.name), tip, b.right_aligned, b.second_flag, b.shown, b.extra_spacing);
  }
}

void MapWnd::LoadButtonSkin(UpperPanelElement* panel, uint32_t png_id, const str_t& name, int32_t tooltip_index,
                            bool right_aligned, bool /*second_flag*/, bool shown, int32_t extra_spacing) {
  if (panel == nullptr) return;
  UpperButtonInfo info;
  std::unique_ptr<Bitmap> picture = sunvex::load_png_image(png_id);
  // If the picture cannot be loaded the button is still added, with the default size and picture
  // of UpperButtonInfo. The size is read before the bitmap is moved away.
  if (picture) {
    info.width = picture->width;
    info.height = picture->height;
    info.picture = std::move(*picture);
  }
  info.name = name;
  info.tooltip_id = tooltip_index;
  info.right_aligned = right_aligned ? 1 : 0;
  info.shown = shown ? 1 : 0;
  // PANEL_HIDE_BUTTON, with an extra spacing of 12, gets a margin of 19 and PRINT_BUTTON one of 7;
  // CROSS_BUTTON takes the skin's value.
  info.margin = right_aligned
                    ? static_cast<int32_t>(map_wnd_elements_detail::skin_number(u"UpperPanelButtonMargin"))
                    : 7 + extra_spacing;
  info.normal_dark = UI::skin_colour(u"ButtonBlack");
  info.normal_light = UI::skin_colour(u"ButtonWhite");
  info.hover_dark = UI::skin_colour(u"ButtonHoverBlack");
  info.hover_light = UI::skin_colour(u"ButtonHoverWhite");
  info.pressed_dark = UI::skin_colour(u"ButtonPressedBlack");
  info.pressed_light = UI::skin_colour(u"ButtonPressedWhite");
  panel->AddButton(info);
}

// Pairs a unit code with its label. The array is built at the first call and lives as long as the
// program, so the reference stays good.
const std::array<MapWnd::UnitName, 4>& MapWnd::ScaleBarUnitNames() {
  static const std::array<UnitName, 4> kNames{{{3, u"ft"}, {5, u"ml"}, {9, u"m"}, {10, u"km"}}};
  return kNames;
}

// --- layout ---

void MapWnd::LayoutElements() {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  // Without a window a default rectangle is used, and the method still runs to its end.
  const platform::DcRect c = system && w ? system->client_rect(w) : platform::DcRect{};
  const RectF l{static_cast<float>(c.left), static_cast<float>(c.top), static_cast<float>(c.right),
                static_cast<float>(c.bottom)};
  DrawContext* dc = &element_context_;
  // Erases the element, asks its size for this context and gives it the rectangle `place`
  // makes of that size. Returns the element's rectangle, or null when it does not exist.
  const auto lay = [&](const char16_t* name, auto place, RectF* out) {
    PrintableElement* e = as_printable_element(FindElement(str_t(name)));
    if (e == nullptr) return false;
    // Erasing comes first, while the element still has its old rectangle; after SetRect the old
    // place would no longer be known.
    e->Erase(dc);
    int32_t iw = 0, ih = 0;
    e->GetSizeFor(dc, &iw, &ih);
    const float fw = static_cast<float>(iw), fh = static_cast<float>(ih);
    const RectF r = place(e, fw, fh);
    e->SetRect(&r);
    // The result is written just for an element that exists, so callers go by the returned flag or
    // by the zeros the rectangles start with.
    if (out) *out = r;
    return true;
  };
  RectF coords{}, north{}, gps{}, measure{};
  const bool have_coords = lay(
      u"COORDSELEMENT",
      [&](PrintableElement*, float fw, float fh) {
        // Placed only: the read-out stays empty until the pointer moves over the map.
        return RectF{l.x0 + 10, l.y1 - fh - 10, l.x0 + fw + 10, l.y1 - 10};
      },
      &coords);
  // The scale bar stands directly on the coordinates read-out and is placed only if that exists.
  // In a client area 600 high, a read-out 20 high covers 570 to 590, and a bar 30 high then covers
  // 540 to 570.
  if (have_coords)
    lay(u"SCALEBAR", [&](PrintableElement*, float fw, float fh) {
      return RectF{coords.x0, coords.y0 - fh, coords.x0 + fw, coords.y0};
    }, nullptr);
  MapElement* panel = FindElement(str_t(u"UPPERPANEL"));
  // The upper panel is not placed here; its lower edge is just read, and it is 0 when there is no
  // panel.
  const float p = panel ? panel->GetRect().y1 : 0;
  const bool have_north = lay(
      u"NORTHARROW",
      [&](PrintableElement*, float fw, float fh) {
        // With the panel ending at 40 and an arrow 50 high, the arrow covers 52 to 102, and the
        // GPS button then starts at 114.
        return RectF{l.x1 - fw - 12, l.y0 + p + 12, l.x1 - 12, l.y0 + p + fh + 12};
      },
      &north);
  const float n = have_north ? north.y1 : 0;
  const bool have_gps = lay(
      u"GPSBUTTON",
      [&](PrintableElement*, float fw, float fh) {
        return RectF{l.x1 - fw - 12, l.y0 + n + 12, l.x1 - 12, l.y0 + n + fh + 12};
      },
      &gps);
  {
    // The tool buttons' column goes on under the GPS button, or under the north arrow (or
    // the upper panel) while there is no GPS button.
    const auto below = [&](const RectF& above) {
      // `above` is captured by value because the returned function is used after the call of
      // `below` has ended; `l` belongs to the whole method and can be a reference.
      return [&l, above](PrintableElement*, float fw, float fh) {
        return RectF{l.x1 - fw - 12, above.y1 + 12, l.x1 - 12, above.y1 + fh + 12};
      };
    };
    // Just the lower edge of this rectangle matters to `below`. Without a GPS button it is the
    // lower of the arrow's and the panel's edges: n = 0 and p = 40 put the first button at 52.
    const RectF column_top = have_gps ? gps : RectF{l.x0, l.y0, l.x1, l.y0 + std::max(n, p)};
    RectF bookmark_above = column_top;
    // When there is no measure button the bookmark button moves up into its place, because
    // `bookmark_above` is still the top of the column.
    if (lay(u"MEASUREBUTTON", below(column_top), &measure)) bookmark_above = measure;
    lay(u"BOOKMARKBUTTON", below(bookmark_above), nullptr);
  }
  lay(u"OVERVIEW", [&](PrintableElement*, float fw, float fh) {
    return RectF{l.x1 - fw, l.y1 - fh, l.x1, l.y1};
  }, nullptr);
  const DisplayTransform* t = view_.view_transform();
  const RectF area = t != nullptr ? t->device_rect : l;
  // The redraw comes last, once every rectangle is set. It covers the view's device rectangle, or
  // the client area when the view has no transform.
  RedrawElements(BackBuffer(), true, area, false);
}

// --- animation ---

bool MapWnd::IsAnimating(const MapElement* element) const {
  // A mark alone is not enough: the address must also be in the element list. The pointer is
  // compared and not followed, so one to an element already gone does no harm.
  const auto it = animating_.find(element);
  if (it == animating_.end() || !it->second) return false;
  for (const auto& e : elements_)
    if (e.get() == element) return true;
  return false;
}

void MapWnd::OnElementAnimationStart(MapElement* element, uint32_t /*interval*/) {
  animating_[element] = true;
  if (!animation_timer_.running()) {
    // An interval of 0 means the timer has not been set up yet. The test keeps the tick handler
    // from being subscribed again at each start.
    if (animation_timer_.interval_ms == 0) {
      animation_timer_.interval_ms = kElementTickMs;
      event_subscribe(animation_timer_.tick, make_member_delegate(this, &MapWnd::OnAnimationTimer));
    }
    animation_timer_.Start();
  }
}

void MapWnd::OnElementAnimationStop(MapElement* element) {
  animating_.erase(element);
  // Marks of elements no longer in the list (taken out meanwhile) count for nothing and
  // are forgotten: their addresses may be reused.
  bool any = false;
  // The loop clears old marks and looks for live ones in one pass. Erasing returns the next
  // iterator, so the loop moves on by itself only when an entry is kept.
  for (auto it = animating_.begin(); it != animating_.end();) {
    bool listed = false;
    for (const auto& e : elements_) listed = listed || e.get() == it->first;
    if (!listed) {
      it = animating_.erase(it);
      continue;
    }
    any = any || it->second;
    ++it;
  }
  // One timer serves all elements, so it stops only when no listed element is still marked.
  if (!any) animation_timer_.Stop();
}

void MapWnd::OnAnimationTimer(TimerObject*) {
  // By index: a tick may add elements (a callout), never remove them.
  for (size_t i = 0; i < elements_.size(); ++i) {
    // The pointer is fetched anew in each round, because an element added by a tick can make the
    // list move its storage.
    MapElement* e = elements_[i].get();
    // The mark is looked up just before the tick, so an element whose animation was stopped by an
    // earlier tick in this round is passed over.
    const auto it = animating_.find(e);
    if (it != animating_.end() && it->second) e->OnTick();
  }
}

void MapWnd::UnsubscribeElements() {
  // The timer stops before its handler is taken off, and the overview is still in the list at this
  // point, so it can be found by name.
  animation_timer_.Stop();
  event_unsubscribe(animation_timer_.tick, make_member_delegate(this, &MapWnd::OnAnimationTimer));
  // The overview hears from its renderer's thread: its events go before it does.
  if (auto* overview = query_type<OverviewElement>(FindElement(str_t(u"OVERVIEW")), element_ids::kOverviewElement)) {
    event_unsubscribe(overview->PanBegin, make_member_delegate(this, &MapWnd::OverviewPanBegin));
    event_unsubscribe(overview->PanMove, make_member_delegate(this, &MapWnd::OverviewPanMove));
    event_unsubscribe(overview->PanEnd, make_member_delegate(this, &MapWnd::OverviewPanEnd));
    event_unsubscribe(overview->MapRefreshRequested, make_member_delegate(this, &MapWnd::RefreshMap));
  }
}

// --- tooltips ---

void MapWnd::OnElementTooltip(MapElement*, RectF rect, uint32_t index) {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  // An index past the end of the texts is dropped here, so the -1 of a button without a tooltip,
  // read as unsigned, would not get through.
  if (!system || !w || !system->is_window(w) || index >= tooltip_texts_.size()) return;
  const platform::DcRect r{static_cast<int32_t>(rect.x0), static_cast<int32_t>(rect.y0),
                           static_cast<int32_t>(rect.x1), static_cast<int32_t>(rect.y1)};
  // The list holds language keys, and the translation happens when the tool is added. The index
  // serves as the tool's number, which OnElementTooltipRemove uses to find it again.
  system->add_tool(w, static_cast<int32_t>(index), r, std::u16string(translate(tooltip_texts_[index]).view()));
}

void MapWnd::OnElementTooltipRemove(MapElement*, uint32_t index) {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  if (!system || !w || !system->is_window(w)) return;
  system->remove_tool(w, static_cast<int32_t>(index));
}

// --- the left panel's splitter ---

bool MapWnd::MovePanelEdge() {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  LeftPanel* panel = owner_ != nullptr ? owner_->GetLeftPanel() : nullptr;
  // False means that nothing was moved and `panel_edge_` still has its earlier value;
  // OnPanelResized stops on it.
  if (system == nullptr || w == 0 || panel == nullptr) return false;
  const int32_t x = panel->GetWidth();
  // The window's rectangle in the parent's client coordinates keeps its top, right and
  // bottom edges; its left edge goes to x.
  const platform::WindowId parent = system->owner(w);
  // The parent's client origin on the screen turns screen coordinates into client ones when
  // subtracted. Without a parent a default point is used.
  const platform::DcPoint origin = parent != 0 ? system->to_screen(parent, platform::DcPoint{0, 0}) : platform::DcPoint{};
  const platform::DcRect r = system->window_rect(w);
  // With the origin at (100, 50), the window at (350, 80, 900, 650) and a panel 300 wide, this
  // gives (300, 30, 800, 600). A top-level window would go to (400, 80, 900, 650) instead.
  panel_edge_ = platform::DcRect{x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
  // A child window moves in its parent's client coordinates, a top-level one on the screen.
  if (parent != 0 && (system->flags(w) & platform::kWindowChild)) {
    system->move(w, panel_edge_, true);
  } else {
    system->move(w, platform::DcRect{origin.x + x, r.top, r.right, r.bottom}, true);
  }
  return true;
}

void MapWnd::OnPanelResized() {
  // The flag is cleared before the move is tried, so a move that fails does not leave the window
  // in its dragging state.
  panel_dragging_ = false;
  if (!MovePanelEdge()) return;
  // The overview, held still while the panel moved, follows the view again.
  if (auto* overview = query_type<OverviewElement>(FindElement(str_t(u"OVERVIEW")), element_ids::kOverviewElement)) {
    // The suspension is lifted before the view change is passed on, so the overview takes it in as
    // an active element.
    overview->SetSuspended(false);
    overview->OnViewChanged(view_.view_transform());
  }
  // The new size comes from the rectangle MovePanelEdge has just stored: (300, 30, 800, 600) gives
  // 500 by 570.
  Relayout(panel_edge_.right - panel_edge_.left, panel_edge_.bottom - panel_edge_.top);
}

// Each step of the drag moves just the window's edge. The overview update and the full layout wait
// for OnPanelResized, which has to follow to clear the flag.
void MapWnd::OnPanelResizing() {
  panel_dragging_ = true;
  MovePanelEdge();
}

}  // namespace Pexlor::UI
