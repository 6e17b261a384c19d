// What the map window does for its elements: the makers of every element class, the
// navigation elements' actions (world button, overview drag and cursors, coordinates and
// scale texts), the tool modes (measure, pushpin) and the upper panel's window buttons.
#include <cmath>
#include <memory>

#include "core/picture_helpers.h"
#include "map/map_object.h"
#include "ui/mapwindow/elements/coords_element.h"
#include "ui/mapwindow/coords_text.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/elements/gps_element.h"
#include "ui/mapwindow/elements/info_panel_element.h"
#include "ui/mapwindow/map_wnd.h"

#include <cmath>
#include "ui/mapwindow/elements/measure_element.h"
#include "ui/mapwindow/elements/navigation_elements.h"
#include "ui/mapwindow/elements/scale_bar_element.h"
#include "ui/mapwindow/elements/tool_button_element.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace map_wnd_actions_detail {

// The tool buttons: the row's picture, placement numbers (x, y, width, height), flags
// (toggle, on, fades, visible, fit to picture) and first tooltip index.
std::unique_ptr<PrintableElement> make_tool_button(const ElementMakeArgs& a) {
  // Null is the answer when the style sheet, the picture number or the picture itself is missing.
  // CreateToolButton passes a null on, and CreateElements then drops the tooltip texts it had
  // added for that row.
  if (a.styles == nullptr || a.png_ids.empty()) return nullptr;
  const std::unique_ptr<Bitmap> picture = sunvex::load_png_image(a.png_ids[0]);
  if (!picture) return nullptr;
  ToolButtonPlacement p;
  // The placement is taken as a whole: with fewer than four numbers, all of it stays at the
  // defaults of ToolButtonPlacement.
  if (a.numbers.size() >= 4) {
    p.x = a.numbers[0];
    p.y = a.numbers[1];
    p.width = a.numbers[2];
    p.height = a.numbers[3];
  }
  // A flag beyond the end of the list takes the default given at the call, so an empty list makes
  // a button that does not toggle, is off, fades, is visible and fits its picture.
  const auto flag = [&a](size_t i, uint8_t otherwise) { return i < a.flags.size() ? a.flags[i] : otherwise; };
  p.toggle = flag(0, 0);
  p.on = flag(1, 0);
  p.fades = flag(2, 1);
  p.visible = flag(3, 1);
  p.fit_to_picture = flag(4, 1);
  p.tooltip_index = a.tooltip_indices.empty() ? -1 : a.tooltip_indices[0];
  return std::make_unique<ToolButtonElement>(*a.styles, *picture, p);
}

}  // namespace map_wnd_actions_detail

// This has to run before CreateElements, which passes over every table row whose name the registry
// does not have. The four tool buttons share one maker, because their differences come in with the
// arguments.
void register_map_window_elements(ElementRegistry& registry) {
  register_upper_panel_element(registry);
  register_navigation_elements(registry);
  register_measure_element_maker(registry);
  register_info_panel_maker(registry);
  register_gps_elements(registry);
  for (const char16_t* name : {u"MEASUREBUTTON", u"BOOKMARKBUTTON", u"GOTOXY_BUTTON", u"LOCATEME_BUTTON"})
    registry.Register(str_t(name), map_wnd_actions_detail::make_tool_button);
}

// --- the tool modes' reach into the window ---

bool MapWnd::ToolsHost::BritishUnits() { return app_settings().british_units; }

str_t MapWnd::ToolsHost::Translate(const char16_t* key) { return translate(key); }

// Both members are read once into locals, so the values tested are the ones used in the call.
// Without a window system or a window there is nothing to do.
void MapWnd::ToolsHost::InvalidateWindow(bool erase) {
  platform::WindowSystem* system = wnd_.system_.load();
  const platform::WindowId w = wnd_.window_.load();
  if (system && w) system->invalidate(w, nullptr, erase);
}

// --- navigation ---

void MapWnd::ZoomFullExtent() {
  // When the fit reports failure the picture is left as it was, without a redraw.
  if (!fit_full_extent(GetMap(), view_.view_transform())) return;
  Refresh(nullptr, false);
}

void MapWnd::RefreshMap() { Refresh(nullptr, false); }

// The overview's three pan events are passed on to the view in their order: begin, moves, end. A
// null point or a window without a map drops the event.
void MapWnd::OverviewPanBegin(const PointF* p) {
  if (p != nullptr && GetMap() != nullptr) view_.BeginPan(*p);
}

void MapWnd::OverviewPanMove(const PointF* p) {
  if (p != nullptr && GetMap() != nullptr) view_.PanMove(*p);
}

// The end needs no point, so a null one still ends the pan. Only the map is checked here.
void MapWnd::OverviewPanEnd(const PointF*) {
  if (GetMap() != nullptr) view_.EndPan();
}

void MapWnd::OnOverviewCursorCorner() {
  if (platform::WindowSystem* system = system_.load())
    system->set_cursor(platform::Cursor::System(platform::CursorKind::kSizeNWSE));
}

void MapWnd::OnOverviewCursorNormal() { SetArrowCursor(); }

// The frame and map cursors come from the window's own `cursor` lookup, while the resize cursors
// are system ones.
void MapWnd::OnOverviewCursorFrame() {
  if (platform::WindowSystem* system = system_.load()) system->set_cursor(cursor(kOverFrameCursor));
}

void MapWnd::OnOverviewCursorMap() {
  if (platform::WindowSystem* system = system_.load()) system->set_cursor(cursor(kOverMapCursor));
}

void MapWnd::OnOverviewCursorHeight() {
  if (platform::WindowSystem* system = system_.load())
    system->set_cursor(platform::Cursor::System(platform::CursorKind::kSizeNS));
}

// WireElement calls this when the element is created, so that its texts suit the map's units from
// the start. Without the element or a map it does nothing.
void MapWnd::UpdateCoordsText() {
  auto* coords = dynamic_cast<CoordsElement*>(FindElement(str_t(u"COORDSELEMENT")));
  MapObject* map = GetMap();
  if (coords == nullptr || map == nullptr) return;
  apply_coords_texts(*coords, map->GetMapUnits());  // the map reads its units under its lock
}

// CreateElements calls this as soon as the scale bar has been appended. The labels are passed on
// as they stand in the table, without translation, and the choice of British units follows from
// the settings.
void MapWnd::UpdateScaleBarUnits() {
  auto* bar = query_type<ScaleBarElement>(FindElement(str_t(u"SCALEBAR")), element_ids::kScaleBarElement);
  if (bar == nullptr) return;
  for (const UnitName& u : ScaleBarUnitNames()) bar->SetUnitName(u.units, str_t(u.name));
  bar->SetBritishUnits(app_settings().british_units);
}

// --- the tool modes ---

void MapWnd::ToggleMeasure() { tools_.ToggleMeasure(current_point_); }
// The info panel's close event leads here and its clear event to ClearMeasure; both go straight on
// to the tools object.
void MapWnd::EndMeasureMode() { tools_.EndMeasureMode(); }
void MapWnd::ClearMeasure() { tools_.ClearMeasure(); }
bool MapWnd::TogglePushpinMode() { return tools_.TogglePushpinMode(); }
void MapWnd::UpdateCursor() { tools_.UpdateCursor(); }

// All four tool buttons are wired to this one handler, and the element's name picks the action. A
// button with another name does nothing, so a new tool button needs a branch here as well as a
// table row.
void MapWnd::OnToolButtonClicked(ToolButtonElement* button) {
  if (button == nullptr) return;
  if (button->name == u"MEASUREBUTTON") {
    ToggleMeasure();
  } else if (button->name == u"BOOKMARKBUTTON") {
    TogglePushpinMode();
  } else if (button->name == u"GOTOXY_BUTTON") {
    GotoXY();
  } else if (button->name == u"LOCATEME_BUTTON") {
    LocateMe();
  }
}

void MapWnd::GotoXY() {
  if (dialogs_ == nullptr) return;
  GotoXYOutcome outcome;
  // Any result but zero ends the command here, with neither a pushpin nor a redraw.
  if (dialogs_->RunGotoXY(*this, outcome) != 0) return;
  // A NaN in either coordinate rules out the pushpin. With x = 5 and y = NaN, for example, the
  // code goes on to the plain refresh below, even if a pushpin was asked for.
  if (outcome.add_pushpin && pushpin_store_ != nullptr && !std::isnan(outcome.x) && !std::isnan(outcome.y)) {
    TryPushpinChange([&] { AddPushpinAt(outcome.x, outcome.y, str_t(u"Go to X,Y bookmark"), str_t(), 0); });
    return;  // drawn again there
  }
  Refresh(nullptr, false);
}

// --- the window buttons ---

void MapWnd::SwapPanelButtons(UpperPanelElement* panel, const char16_t* hide, const char16_t* show) {
  // The panel must not be null: the method does not check it, so the callers do.
  panel->SetButtonVisible(str_t(hide), false);
  panel->SetButtonVisible(str_t(show), true);
  panel->Erase(&element_context_);
}

void MapWnd::BeginFrameDrag(UpperPanelElement*) {
  if (owner_ != nullptr) owner_->BeginDragMove();
}

void MapWnd::OnFrameStateChanged(UpperPanelElement* panel) {
  if (owner_ != nullptr) owner_->ToggleMaximize();
  if (panel == nullptr) return;
  // The state is read after the toggle, so the buttons follow what the owner reports and not a
  // guess. True shows RESTORE_BUTTON and hides MAXIMIZE_BUTTON; without an owner the answer is
  // false, and it is the other way round.
  const bool maximized = owner_ != nullptr && owner_->IsMaximized();
  panel->SetButtonVisible(str_t(u"RESTORE_BUTTON"), maximized);
  panel->SetButtonVisible(str_t(u"MAXIMIZE_BUTTON"), !maximized);
  panel->Erase(&element_context_);
}

void MapWnd::OnElementClick(UpperPanelElement*, const str_t& name) {
  auto* panel = query_type<UpperPanelElement>(FindElement(str_t(u"UPPERPANEL")), element_ids::kUpperPanelElement);
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  // Minimize, maximize, restore and close work without a map; the side panel, print, about and
  // settings need both an open document and a map.
  const bool map_open = document_open_ && GetMap() != nullptr;
  if (name == u"MAXIMIZE_BUTTON") {
    if (panel) SwapPanelButtons(panel, u"MAXIMIZE_BUTTON", u"RESTORE_BUTTON");
    if (owner_) owner_->ToggleMaximize();
  }
  if (name == u"RESTORE_BUTTON") {
    if (panel) SwapPanelButtons(panel, u"RESTORE_BUTTON", u"MAXIMIZE_BUTTON");
    if (owner_) owner_->ToggleMaximize();
  }
  if (name == u"MINIMIZE_BUTTON" && owner_) owner_->Minimize();
  if (name == u"CROSS_BUTTON" && system && w) {
    // The frame (the window's owner, or the window itself when it stands alone) is asked to
    // close once this click is over.
    const platform::WindowId owner = system->owner(w);
    const platform::WindowId target = owner != 0 ? owner : w;
    system->post_close(target);
  }
  const bool hide = name == u"PANEL_HIDE_BUTTON", show = name == u"PANEL_SHOW_BUTTON";
  if ((hide || show) && map_open) {
    if (panel) SwapPanelButtons(panel, hide ? u"PANEL_HIDE_BUTTON" : u"PANEL_SHOW_BUTTON",
                                hide ? u"PANEL_SHOW_BUTTON" : u"PANEL_HIDE_BUTTON");
    if (MapElement* tabbed = FindElement(str_t(u"TABBEDPANEL"))) {
      // The tabbed panel is erased before its visibility changes, while it still has the state it
      // was drawn in.
      if (PrintableElement* p = as_printable_element(tabbed)) p->Erase(&element_context_);
      tabbed->visible = show ? 1 : 0;
    }
    LayoutElements();
    if (system && w) system->invalidate(w, nullptr, false);
    // The left panel follows the same click: PANEL_HIDE_BUTTON passes true and collapses it,
    // PANEL_SHOW_BUTTON passes false.
    if (LeftPanel* left = owner_ != nullptr ? owner_->GetLeftPanel() : nullptr) left->SetCollapsed(hide);
  }
  if (name == u"PRINT_BUTTON" && map_open && dialogs_ != nullptr) dialogs_->RunPrint(*this);
  if (name == u"ABOUT_BUTTON" && map_open && dialogs_ != nullptr) dialogs_->RunAbout(*this);
  if (name == u"PROPS_BUTTON" && map_open) RunSettings();
  // The layout runs after any click, whatever the name. For the panel buttons it is the second
  // run, this time with the left panel already collapsed or opened.
  LayoutElements();
}

}  // namespace Pexlor::UI
