// `MapWnd`: the window that shows the map. It owns the map view (ui/mapwindow/map_view.h),
// the canvases the window picture is composed on, the two style sheets, the pictures and
// cursors the window and its elements use, the context menu, and the settings it applies
// to a newly opened map and stores again when it is destroyed.
//
// The window is a window of the window layer whose events are translated into the
// messages of the map window's message table (`ProcessWindowMessage`, numbered as the
// system's window messages, points packed as signed 16-bit x and y in lParam). Every
// handled message answers 0, except `kWmMouseMove`, which answers 1.
//
// Composition (`OnPaint`): the map view's image over the paint rectangle into the back
// buffer, the zoom box canvas blended over it, then the element canvas (overlay elements),
// and the rotation arrows when the map is turned and the paint covers the client. The back
// buffer is a canvas over the window's own back store, which the window layer shows and
// keeps between paints: the picture is composed where it is shown, not copied there. Before
// a map is open the back buffer shows the element sheet's "BrushNormal" with the logo
// centred and the title strip: the start-up picture. It stays, as it is, until the map's
// first picture is finished (its tiles and labels): meanwhile nothing is composed into the
// back buffer (paints, the elements' redraws and the progress repaints leave it as it is),
// and the finish paints the whole picture at once. A store made anew meanwhile (a change of
// size) is given the start-up picture again.
//
// Threads: everything runs on the user-interface thread. The map view's events arrive on
// render threads too; the window's handlers only invalidate (which queues, never blocks)
// or post their work to the loop. A paint holds the window's lock.
//
// Destruction saves the view's extent as the map's last extent (with the settings store),
// then frees elements, canvases and the view, whose render threads are stopped and joined
// before anything they use goes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/timer_object.h"
#include "core/property_set.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "draw/draw_records.h"
#include "gps/gps_position.h"
#include "map/map_document.h"
#include "platform/popup_menu.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "ui/mapwindow/elements/callout_card.h"
#include "ui/mapwindow/dialog_host.h"
#include "ui/mapwindow/identify_results.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/mapwindow/map_host.h"
#include "ui/mapwindow/map_view.h"
#include "ui/mapwindow/measure_tools.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/store_canvas.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

// The window messages of the map window's message table.
inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmSize = 0x0005;
inline constexpr uint32_t kWmPaint = 0x000F;
inline constexpr uint32_t kWmEraseBkgnd = 0x0014;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmMouseWheel = 0x020A;
inline constexpr uint32_t kWmMouseLeave = 0x02A3;

// lParam of a point: x in the low 16 bits, y in the high 16 bits, each signed.
inline intptr_t pack_point(int32_t x, int32_t y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                               static_cast<uint16_t>(x));
}

class IdentifyCallout;
class GpsButtonElement;
class GpsController;
class ToolButtonElement;
class UpperPanelElement;

}  // namespace Pexlor::UI

namespace Pexlor::Pushpins {
class BookmarkWnd;
class PushpinStore;
struct PinRef;
}  // namespace Pexlor::Pushpins

namespace Pexlor::UI {

class MapWnd final : public platform::WindowHandler, public MapHost {
 public:
  // Picture and cursor resources.
  static constexpr uint32_t kLogoPicture = 247;
  static constexpr uint32_t kRotationPicture = 254;
  static constexpr std::array<uint32_t, 7> kCalloutPictures{232, 233, 235, 234, 241, 221, 276};
  static constexpr uint32_t kOverMapCursor = 239;
  static constexpr uint32_t kOverFrameCursor = 240;
  // The context menu's one item.
  static constexpr int32_t kAddPushpinCommand = 100;
  // Canvases grow with this margin and never shrink (all but the back buffer, which is the
  // window's store).
  static constexpr int32_t kCanvasMargin = 10;
  // The standard element events the window can subscribe to, all of them: capture, release,
  // invalidate, animation start and stop, tooltip add and remove.
  static constexpr uint32_t kAllElementEvents = 31;

  // Builds the members: style sheets from the skin, pictures, cursors, the context menu.
  // Throws Pexlor::UserMessageException("Can't load resource") when a picture is missing.
  MapWnd();
  ~MapWnd() override;
  MapWnd(const MapWnd&) = delete;
  MapWnd& operator=(const MapWnd&) = delete;

  // The window layer's handler: translates the event into a message of the table.
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;
  // The message table; false for messages it leaves to default processing.
  bool ProcessWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t& result);

  // Opens the map document appended to the program file (or the one `SetDocumentPath`
  // named) with the password (empty: none). False when it did not open; `last_outcome`
  // tells why.
  bool OpenDocument(const sunvex::str_t& password);
  // The document file to open instead of the program's own file (tests, tools).
  void SetDocumentPath(const sunvex::str_t& path) { document_path_ = path; }
  MapLoadOutcome last_outcome() const { return last_outcome_; }
  // The engine's text that came with the last failed open (see `load_map_project`).
  const std::string& last_failure_reason() const { return last_failure_reason_; }

  void InitView();
  void Relayout(int32_t width, int32_t height);
  // Grows the window's canvases to the client size (with the margin). The zoom box, snapshot
  // and preview canvases only grow: they are made by `MakeInteractionCanvases`. (The back
  // buffer is the window's store, always the client's size.)
  void ResizeCanvases(int32_t width, int32_t height);
  // Makes the zoom box, snapshot and preview canvases that do not exist yet, at the size the
  // others have: the first resize, box, wheel, held zoom or turn that needs them, never the
  // first frame.
  void MakeInteractionCanvases();

  // --- overlay elements ---
  // The element list, topmost first: input is offered from the front, painting runs from
  // the back. Lower z-classes lie on top.
  const std::vector<std::unique_ptr<MapElement>>& elements() const { return elements_; }
  // The first element in list order named `name`, or null.
  MapElement* FindElement(const sunvex::str_t& name) const override;
  // Appends `element` and subscribes the window to its capture, release and invalidate
  // events (the element's other events are wired by whoever creates it). Returns it.
  MapElement* AddElement(std::unique_ptr<MapElement> element);
  // Repaints the elements that need it (all when `forced`), and those overlapping them, on
  // the element canvas, then copies the element canvas onto `target` over `rect` joined
  // with the painted rectangles; when `invalidate`, the window is invalidated over `rect`.
  void RedrawElements(Canvas* target, bool forced, const RectF& rect, bool invalidate);
  MapElement* capturing_element() const { return capturing_element_; }

  // --- element hosting ---
  // Creates every element of the creation table that does not exist yet and whose maker is
  // registered (`element_registry()`); before a map is open only the "UPPERPANEL". Each new
  // element gets its name, z-class and tooltip keys, and the window's handlers on its
  // events; the list is then sorted stably by z-class. May run any number of times.
  void CreateElements();
  // Places the printable elements for the client size, then repaints them all.
  void LayoutElements();
  // Makes the tool button `name` from the PNG picture with the placement (0, 0, 12, 12),
  // `flags` (toggle, on, fades, visible, fit to picture) and the tooltip index; appends it
  // with z-class 1 and wires its seven standard events (its click is the caller's). Null
  // when no maker is registered for the name.
  PrintableElement* CreateToolButton(uint32_t png_id, const sunvex::str_t& name,
                                     const std::array<uint8_t, 5>& flags, int32_t tooltip_index);
  // Adds one window button to the upper panel: the PNG picture, the name, the tooltip
  // index, its group (right aligned or left), whether it shows at first, and the gap after
  // it (right: the skin's "UpperPanelButtonMargin"; left: 7 + `extra_spacing`), in the
  // skin's six Button* colours. `second_flag` belongs to the button's look and changes
  // nothing the panel does.
  void LoadButtonSkin(UpperPanelElement* panel, uint32_t png_id, const sunvex::str_t& name, int32_t tooltip_index,
                      bool right_aligned, bool second_flag, bool shown, int32_t extra_spacing);
  // Gives the SCALEBAR its unit names by units code (`ScaleBarUnitNames`) and the
  // British-units flag.
  void UpdateScaleBarUnits();
  struct UnitName {
    int32_t units;
    const char16_t* name;
  };
  // 3 "ft", 5 "ml", 9 "m", 10 "km".
  static const std::array<UnitName, 4>& ScaleBarUnitNames();
  // Takes `element` out of the list (a callout being closed) and gives it back; its
  // animation mark goes with it. Null when it is not in the list.
  std::unique_ptr<MapElement> TakeElement(MapElement* element);
  // The frame that holds the window (the program's main window; tests give a fake).
  void SetFrameHost(FrameHost* owner) { owner_ = owner; }
  // The program that runs the window's dialogs (null: the dialog buttons do nothing).
  void SetDialogHost(DialogHost* dialogs) { dialogs_ = dialogs; }
  // The tooltip keys of the elements: index 0 holds "empty"; each element's keys are
  // appended when it is created.
  const std::vector<sunvex::str_t>& tooltip_texts() const { return tooltip_texts_; }
  // The 25 ms animation timer runs exactly while some element in the list is animating.
  bool animation_running() const { return animation_timer_.running(); }
  TimerObject& animation_timer() { return animation_timer_; }
  bool IsAnimating(const MapElement* element) const;
  bool panel_dragging() const { return panel_dragging_; }
  MapObject* overview_map() const { return overview_map_.get(); }

  // --- MapHost (GetMap, GetDisplayTransform and FindElement are above) ---
  void Refresh(Canvas* image, bool flag) override;
  void UpdateOverview() override;
  void ShowCallout(double x, double y, const sunvex::str_t& label, int64_t feature_id, FeatureLayer* layer,
                   uint64_t rows_generation) override;
  void OnPanelResized() override;
  void OnPanelResizing() override;
  void SetArrowCursor() override;
  void SetSizeWECursor() override;
  void SetHandCursor() override;
  platform::WindowId GetWindow() override { return window_.load(); }
  ModuleHandle GetModule() override { return kProgramModule; }
  FrameHost* GetFrameHost() override { return owner_; }
  int32_t CountCallouts() override;
  MapElement* GetCallout(int32_t n) override;
  PropertyHolder* GetDocumentProperties() override;
  Workspace* GetDocumentWorkspace() override;
  Workspace* GetPushpinStoreWorkspace() override;
  bool IsPasswordProtected() override { return opened_with_password_; }
  Canvas* GetElementCanvas() override { return element_canvas_.get(); }
  PropertySet* GetProgramProperties() override { return program_properties_.get(); }
  void AfterViewDrawn(std::function<void()> task) override;
  // --- end of element hosting ---

  // --- what the window shows and holds (for the program, tools and tests) ---
  platform::WindowId window() const { return window_.load(); }
  MapView& view() { return view_; }
  MapObject* GetMap() const override { return view_.GetMap(); }
  DisplayTransform* GetDisplayTransform() const override { return view_.view_transform(); }
  const StyleSheet& window_styles() const { return window_styles_; }
  const StyleSheet& element_styles() const { return element_styles_; }
  const PropertySet* program_properties() const { return program_properties_.get(); }
  bool opened_with_password() const { return opened_with_password_; }
  // The canvas over the window's back store (null without a window, or for a window of no
  // area).
  Canvas* back_buffer() { return BackBuffer(); }
  Canvas* element_canvas() const { return element_canvas_.get(); }
  Canvas* box_canvas() const { return box_canvas_.get(); }
  Canvas* snapshot_canvas() const { return snapshot_canvas_.get(); }
  Canvas* preview_canvas() const { return preview_canvas_.get(); }
  const platform::Cursor& cursor(uint32_t resource) const;
  platform::PopupMenu& context_menu() { return context_menu_; }
  const Bitmap& logo() const { return *logo_; }
  const Bitmap& rotation_picture() const { return *rotation_picture_; }
  void set_rotation_shown(bool shown) { rotation_shown_ = shown; }
  bool rotation_drawn_last_paint() const { return rotation_drawn_; }
  // `RenderFinished` as the window saw it: how many times with stopped false, and the last
  // value.
  uint32_t render_finished_count() const { return render_finished_count_; }
  // How many times the window had the map drawn again from scratch (`Refresh`).
  uint32_t refresh_count() const { return refresh_count_; }
  bool last_render_stopped() const { return last_render_stopped_; }

  // --- input ---
  // Pointer, wheel and key handlers of the message table (client coordinates). While
  // panning, right presses and the wheel are ignored; while boxing, left presses are.
  void OnLButtonDown(PointF p);
  void OnLButtonUp(PointF p);
  void OnLButtonDblClk(PointF p);
  void OnMouseMove(PointF p, uint32_t key_flags);
  void OnMouseLeave();
  void OnRButtonDown(PointF p);
  void OnRButtonUp(PointF p);
  void OnMouseWheel(uintptr_t wparam);
  intptr_t OnKey(int32_t key, uint32_t message);
  intptr_t OnCommand(uintptr_t command);
  // The box from corner a to corner b (normalised) widened or heightened about its centre
  // to the aspect ratio of `view`; the scaled form also gives the zoom-out factor
  // k = max(|view width / box width|, |view height / box height|).
  static RectF FitBoxToView(PointF a, PointF b, const RectF& view);
  static RectF FitBoxToViewScaled(PointF a, PointF b, const RectF& view, double* k);
  // Zoom the view to the box (in) or shrink the view into the box (out), within the
  // limits 1:100 (known units) and 7 x the full-map scale; the device box used.
  RectF ZoomInToBox(PointF a, PointF b);
  RectF ZoomOutFromBox(PointF a, PointF b);
  // The scale at which the whole map fits the view (0 without a map).
  double FullMapScale() const;
  // Shows the snapshot's part `source` stretched into `dest` with the elements over it,
  // at once, and lets the view render the new view from that picture.
  void PreviewZoom(const RectF& dest, const RectF& source);
  // Continuous zoom while a slide-bar zoom button is held (25 ms ticks).
  void BeginHoldZoom();
  void OnHoldZoomTimer(TimerObject* timer);
  void EndHoldZoom();
  // The north arrow's drag: the snapshot is shown turned until the release renders.
  void ShowRotationPicture();
  void OnNorthArrowPress();
  void OnNorthArrowRotate(double angle);
  void OnNorthArrowRelease(double angle);
  // Pointer state, for the tools and tests.
  bool panning() const { return panning_; }
  bool boxing() const { return boxing_; }
  bool zoom_in() const { return zoom_in_; }
  PointF press_point() const { return press_point_; }
  PointF current_point() const { return current_point_; }
  bool press_taken_by_element() const { return press_taken_by_element_; }
  bool swallow_next_release() const { return swallow_next_release_; }
  // The tool modes live in `tools()`, their one place.
  bool measure_mode() const { return tools_.measure_mode(); }
  bool pushpin_mode() const { return tools_.pushpin_mode(); }
  MeasureTools& tools() { return tools_; }
  bool painting_enabled() const { return painting_enabled_; }
  bool snapshot_stale() const { return snapshot_stale_; }
  int32_t snapshot_owner() const { return snapshot_owner_; }
  bool hold_zooming() const { return hold_zoom_timer_.running(); }
  const RectF& hold_zoom_dest() const { return hold_dest_; }
  const RectF& hold_zoom_source() const { return hold_source_; }
  // Clicks that reached the map (no element took them, a map is open).
  uint32_t map_clicks() const { return map_clicks_; }

  // --- the elements' actions ---
  // The slide bar's world button: the whole map in the view, drawn again.
  void ZoomFullExtent();
  // The overview asks for the main map to be drawn again.
  void RefreshMap();
  // The overview's frame dragged: the main view pans with it.
  void OverviewPanBegin(const PointF* p);
  void OverviewPanMove(const PointF* p);
  void OverviewPanEnd(const PointF* p);
  // The coordinates element's texts for the map's units (after creation and a language change).
  void UpdateCoordsText();
  // The measure and pushpin buttons, the info panel's buttons (through `tools()`).
  void ToggleMeasure();
  void EndMeasureMode();
  void ClearMeasure();
  bool TogglePushpinMode();
  // Writes the info panel's read-out.
  void UpdateCursor();
  // The window buttons' actions (the upper panel's events): a press on the bar starts the
  // frame's drag, a double click on it maximises or restores, a button click does what its
  // name says and lays the elements out again.
  void BeginFrameDrag(UpperPanelElement* panel);
  void OnFrameStateChanged(UpperPanelElement* panel);
  void OnElementClick(UpperPanelElement* panel, const sunvex::str_t& name);
  // The go-to button: the program runs the go-to window (which moves the view); once it
  // was accepted, a pushpin at the point when its box was ticked and the pushpin table is
  // open ("Go to X,Y bookmark", no description, symbol 0), then the map is drawn again.
  void GotoXY();

  // --- identify ---
  // A click on the map with no tool on: the features at (x, y) (map units), the best one
  // blinked and shown in a callout. A click at the same place reuses the last hits.
  void IdentifyAt(double x, double y);
  // Every hit at (x, y) listed in the left panel, which is shown when it was folded away.
  void IdentifyToList(double x, double y);
  IdentifyResults& identify_results() { return identify_results_; }
  // What makes the cards of new callouts: by default the feature cards of the layers'
  // templates (null: callouts without a card).
  void SetCalloutCardFactory(CalloutCardFactory factory) { card_factory_ = std::move(factory); }
  // The callout's handlers.
  void CloseCallout(IdentifyCallout* callout);
  void FlashCalloutFeature(IdentifyCallout* callout, int64_t feature_id, FeatureLayer* layer);
  void EditCalloutPushpin(IdentifyCallout* callout, int64_t row, uint8_t* changed);
  void DeleteCalloutPushpin(IdentifyCallout* callout, int64_t row);
  void AddCalloutPushpin(IdentifyCallout* callout, double x, double y);
  void ListCalloutHits(IdentifyCallout* callout, double x, double y);
  void OpenLinkedFile(IdentifyCallout* callout, const sunvex::str_t& link);
  void OnCalloutResizeCursor(IdentifyCallout* callout);
  void OnCalloutArrowCursor(IdentifyCallout* callout);
  void OnCalloutHandCursor(IdentifyCallout* callout);
  // A language change: the callouts' edit and delete captions, and their cards built again.
  void RetranslateCallouts();
  // --- GPS (ui/mapwindow/map_wnd_gps.cc) ---
  // The GPS button: switches GPS off when a controller runs (the marker hidden, the button
  // inactive), else makes a new controller for the settings' port and speed and connects
  // it. Without a port GPS stays off and "props_gps_no_com" is shown.
  void ToggleGps(GpsButtonElement* button);
  // "Where am I": centres the view on the GPS marker at the same scale while GPS runs with a
  // valid fix; otherwise tells "locate_me_connection_not".
  void LocateMe();
  // The GPS state reported by the button: the context menu's item enabled on a valid fix,
  // greyed when the connection is gone.
  void SetMenuItemState(GpsButtonElement* button, bool on);
  GpsController* gps_controller() const { return gps_controller_.get(); }
  // The GPS marker's position in WGS84 degrees; false before the first valid fix.
  bool GpsPositionDegrees(double* longitude, double* latitude);
  // Command 100: a pushpin at the GPS position, through `add_pushpin_at_gps`.
  void AddGpsPushpin();
  // The settings window and its values (port, speed, units, go-to format).
  PropsWnd& props() { return props_; }
  // The settings button (ui/mapwindow/map_wnd_props.cc): runs the settings window; then the
  // go-to format and the units take effect (the scale bar is told), and after a change of
  // language the pushpin layer, the coordinates texts, the legend, the elements, the
  // callouts' captions and the context menu's item are translated again.
  void RunSettings();
  // How the settings window is run (tests replace it): by default modally over the window.
  std::function<int32_t(PropsWnd&)> run_props_dialog;
  // After a change of language: the pushpin layer's captions, the legend (set to the map
  // again), the identify callouts' button captions; the pushpin layer and the callouts are
  // the window's own unless these are set (tests), the legend the program's.
  std::function<void()> translate_pushpin_layer;
  std::function<void()> retranslate_legend;
  std::function<void()> retranslate_callouts;
  // Adds a pushpin at a position in WGS84 degrees (asks the user for its name and symbol
  // first). Empty: the window's own `AddPushpinAtDegrees`.
  std::function<void(double longitude, double latitude)> add_pushpin_at_gps;
  // How a message box is shown (tests replace it): by default modally over the window.
  std::function<void(const sunvex::str_t& title_key, int32_t kind, const sunvex::str_t& text)> show_message;
  // The time constants of the GPS sources the window makes (tests shorten them).
  GPS::GPSTimings gps_timings;
  // --- pushpins (ui/mapwindow/map_wnd_pushpins.cc) ---
  // Opens the map's pushpin table (none without a usable "MapGUID") and adds the pushpin
  // layer to every map copy and the overview's; the context menu's item is enabled with the
  // red pin then. Called once the document has opened.
  void OpenPushpinStore();
  Pushpins::PushpinStore* pushpin_store() const { return pushpin_store_.get(); }
  FeatureLayer* pushpin_layer() const { return pushpin_layer_; }
  // The edit window (made on first use; it holds the ten pushpin symbols).
  Pushpins::BookmarkWnd& bookmark_wnd();
  // Inserts a pushpin row at (x, y), WGS84 degrees; throws Pexlor::UserMessageException.
  void AddPushpinAt(double x, double y, const sunvex::str_t& name, const sunvex::str_t& description, int32_t symbol);
  // The edit window runs for a new pushpin; once confirmed, the pushpin is added at the map
  // point (x, y) taken to WGS84 degrees. True when one was added.
  bool AddPushpinAtMapPoint(double x, double y);
  // The edit window runs for the pushpin; OK stores its values, "delete button" deletes
  // it. True when the table changed. A pushpin the reference no longer names (deleted, or
  // the table's rows made anew by a replacing import) is told as gone, before the window
  // opens or after it closes, and nothing is written.
  bool EditPushpin(const Pushpins::PinRef& pin);
  // Deletes the pushpin; one the reference no longer names is told as gone. True when it
  // was deleted.
  bool DeletePushpin(const Pushpins::PinRef& pin);
  // The same for pushpin `row` of the table's rows as they are now.
  bool EditPushpin(int32_t row);
  bool DeletePushpin(int32_t row);
  // The pushpin layer and, in the other map copies, its columns get their captions in the
  // current language.
  void TranslatePushpinLayer();
  // How the edit window is run (tests replace it): by default modally over the window.
  std::function<int32_t(Pushpins::BookmarkWnd&)> run_pushpin_dialog;
  // How a pushpin change that failed twice is told (tests replace it): by default an error
  // box over the window.
  std::function<void(const sunvex::str_t& text)> show_pushpin_error;
  // How the faults of the map's layers are told (a tool replaces it): the faults not told
  // before for this map (each kind and layer once per opened document), with their text in
  // the user's language, one line per fault. By default an error box over the window.
  std::function<void(const std::vector<LayerFault>& faults, const sunvex::str_t& text)> show_map_faults;
  // Tells the faults of the map copies' layers not told yet (a layer left out when the
  // project was read, a layer whose table could not be read whole): after each finished
  // drawing and each identify.
  void TellMapFaults() override;
  // Flashes the feature; a shape that cannot be read (a damaged page) is kept as the map's
  // fault, told by the next `TellMapFaults`.
  void FlashFeatureTold(platform::WindowSystem& system, FeatureLayer* layer, DisplayTransform* view, int64_t feature_id);
  // The data folder in which the map's pushpin folder lies; empty: the user's own
  // (`Pushpins::pushpin_data_home`). A tool that must not touch the user's pins sets its own.
  std::string pushpin_data_home;
  // `pushpin_data_home` holds a private copy of the user's tables (nothing there is found
  // again: no finding is logged).
  bool pushpin_data_home_is_copy = false;

 private:
  void OnCreate();
  void OnSize(intptr_t lparam);
  void OnPaint();
  void OnViewChanged(const RectF* rect);
  void OnRenderFinished(bool stopped);
  void SaveSettings();
  void StretchSnapshot(int32_t width, int32_t height);
  // The elements' standard events.
  void OnElementCapture(MapElement* element);
  void OnElementRelease(MapElement* element);
  void OnElementInvalidate(MapElement* element, const RectF* rect, bool erase);

  // --- input ---
  // A click no element took, on the map: measure point, identify or pushpin.
  void ClickOnMap(PointF p);
  // The pushpin tools: a pushpin-mode click, the context menu's command (at the GPS
  // position).
  void PlacePushpinAt(double x, double y) { AddPushpinAtMapPoint(x, y); }
  void AddPushpinFromMenu() { AddGpsPushpin(); }
  // Runs a pushpin change, once more when it fails; a second failure is told. True when it
  // succeeded. The map is drawn again either way.
  bool TryPushpinChange(const std::function<void()>& change);
  // Tells the user about a pushpin that could not be changed (`show_pushpin_error`, else an
  // error box over the window).
  void TellPushpinError(const sunvex::str_t& text);
  // After every kept change of the pushpin table: the callouts of pushpins that are gone
  // close, every other callout of a pushpin takes its pushpin's name as caption and builds
  // its card again, and the left panel hears of it.
  void OnPushpinsChanged();
  // The edit window runs for a new pushpin at (longitude, latitude), WGS84 degrees; true
  // when one was added.
  bool AddPushpinAtDegrees(double longitude, double latitude);
  // After a captured element's release: a callout whose close was asked for during it is
  // destroyed now that its own handling has returned.
  void FinishCapturedRelease(MapElement* element);
  // The first of eight tooltip texts for a new callout: a block a closed callout left, or
  // eight new ones.
  int32_t TakeCalloutTooltipBlock();
  // Where a new callout may open: the view below the upper panel.
  RectF CalloutView();
  // The map's controls a new callout keeps clear of (the button columns at the sides and
  // the overview), each grown by a few pixels; hidden ones left out.
  std::vector<RectF> CalloutKeepClear();
  // Brings an element that took a press and lies above z-class 1 to the front of its class.
  void BringForward(MapElement* element);
  // The slide bar's hold-zoom rate (0 without one).
  double CurrentHoldZoomRate() const;
  // Copies `rect` of the preview canvas to the window at once.
  void PresentPreview(const RectF& rect);
  // The rectangle elements are repainted over: the view's, or the client's without a map.
  RectF ElementArea() const;
  // The back buffer: a canvas over the window's back store, made again when the window layer
  // has made a new store (at a change of size). The part of a new store that the old one did
  // not cover is cleared to transparent white, as a new canvas is. Null without a window or
  // for a store of no area.
  Canvas* BackBuffer();

  std::shared_ptr<std::atomic<bool>> alive_;
  std::atomic<platform::WindowSystem*> system_{nullptr};  // read by render threads
  std::atomic<platform::WindowId> window_{0};
  platform::WindowEvent* event_ = nullptr;  // the event being translated (its paint surface)

  // In the order of construction; destroyed in reverse.
  std::unique_ptr<Canvas> back_buffer_;
  // The store the back buffer draws into.
  StoreCanvasSource back_source_;
  std::unique_ptr<Canvas> element_canvas_;
  DisplayTransform ui_transform_;
  bool panning_ = false;
  bool boxing_ = false;
  std::unique_ptr<Canvas> box_canvas_;
  StyleSheet window_styles_;
  StyleSheet element_styles_;
  Pen zoom_in_pen_, zoom_out_pen_;
  Brush zoom_in_fill_, zoom_out_fill_;
  DrawContext element_context_;
  bool has_element_context_ = false;
  std::unique_ptr<Canvas> snapshot_canvas_;
  std::unique_ptr<Canvas> preview_canvas_;
  int32_t canvas_width_ = 0, canvas_height_ = 0;  // the size ResizeCanvases last grew to
  // The snapshot is of the loading step's placeholder view: empty, and shown by nothing.
  bool snapshot_blank_ = false;
  bool painting_enabled_ = true;
  platform::CriticalSection lock_;
  bool snapshot_stale_ = true;
  int32_t snapshot_owner_ = 0;
  sunvex::bbox_t snapshot_extent_;
  RectF snapshot_rect_ = RectF::EmptyValue();
  bool panel_dragging_ = false;
  std::vector<std::unique_ptr<Bitmap>> callout_pictures_;
  IdentifyResults identify_results_;
  CalloutCardFactory card_factory_;
  // Callouts closed during their own event handling, destroyed once it has returned.
  std::vector<std::unique_ptr<MapElement>> closed_callouts_;
  // Tooltip blocks of closed callouts, for the next callouts.
  std::vector<int32_t> free_callout_tooltips_;
  sunvex::str_t program_path_;
  sunvex::str_t document_path_;
  platform::Cursor over_map_cursor_;
  platform::Cursor over_frame_cursor_;
  std::unique_ptr<Bitmap> logo_;
  bool opened_with_password_ = false;
  std::unique_ptr<Bitmap> rotation_picture_;
  bool rotation_shown_ = false;
  bool rotation_drawn_ = false;
  std::unique_ptr<PropertySet> program_properties_;
  platform::PopupMenu context_menu_;
  MapLoadOutcome last_outcome_ = MapLoadOutcome::NoDatabase;
  std::string last_failure_reason_;
  uint32_t render_finished_count_ = 0;
  // Set at the first finished picture; read by the view's events on the render threads.
  std::atomic<bool> first_picture_done_{false};
  // The back store shows the start-up picture painted on it (no map composed yet); cleared
  // when the back buffer is made over a new store.
  bool startup_face_kept_ = false;
  // Element redraws were held back with the start-up picture: the first picture redraws
  // every element.
  bool elements_held_ = false;
  // The start-up picture is kept: a map is open, its first picture not finished.
  bool HoldingStartupFace() const {
    return document_open_ && startup_face_kept_ && !first_picture_done_.load(std::memory_order_relaxed);
  }
  // The thread the window runs on (set when it is created).
  std::thread::id ui_thread_;
  // Work waiting for the next "finished" notice (`AfterViewDrawn`).
  std::vector<std::function<void()>> after_drawn_;
  bool last_render_stopped_ = false;
  bool document_open_ = false;
  // The faults already told for the open document: (kind, layer name).
  std::vector<std::pair<int, std::u16string>> told_faults_;
  std::vector<std::unique_ptr<MapElement>> elements_;
  MapElement* capturing_element_ = nullptr;
  platform::WindowId capture_before_element_ = 0;  // who held the capture before the element

  // --- input ---
  PointF press_point_{0, 0};
  PointF current_point_{0, 0};
  bool zoom_in_ = true;
  platform::WindowId saved_capture_ = 0;
  bool press_taken_by_element_ = false;
  // The left button went down on this window and has not come up: only then does a move
  // with it held pan, drag or measure, and its release click.
  bool left_pressed_ = false;
  bool swallow_next_release_ = false;
  // What the tool modes reach of the window.
  class ToolsHost final : public MeasureToolsHost {
   public:
    explicit ToolsHost(MapWnd& wnd) : wnd_(wnd) {}
    MapElement* FindElement(const sunvex::str_t& name) override { return wnd_.FindElement(name); }
    DrawContext* ElementContext() override { return &wnd_.element_context_; }
    DisplayTransform* GetDisplayTransform() override { return wnd_.GetDisplayTransform(); }
    bool BritishUnits() override;
    sunvex::str_t Translate(const char16_t* key) override;
    void InvalidateWindow(bool erase) override;

   private:
    MapWnd& wnd_;
  };
  ToolsHost tools_host_{*this};
  MeasureTools tools_{tools_host_};
  uint32_t map_clicks_ = 0;
  // The wheel's snapshot: the view's device rectangle, centre and scale when it was taken.
  RectF wheel_rect_ = RectF::EmptyValue();
  double wheel_centre_[2] = {0, 0};
  double wheel_scale_ = 0;
  // Hold zoom: the virtual size of the start image after the factors so far, the start
  // scale, and the last preview's rectangles.
  TimerObject hold_zoom_timer_;
  double hold_width_ = 0;
  double hold_height_ = 0;
  double hold_scale_ = 0;
  RectF hold_dest_ = RectF::EmptyValue();
  RectF hold_source_ = RectF::EmptyValue();
  // North-arrow drag: the rotation at the press and the canvas open for the drag.
  double press_rotation_ = 0;
  Canvas* rotation_canvas_ = nullptr;

  // --- element hosting ---
  MapElement* AppendElement(std::unique_ptr<MapElement> element, uint32_t z_class);
  // Subscribes the window to the standard events `events` names (a set of bits: 1 capture,
  // 2 release, 4 invalidate, 8 animation start and stop, 16 tooltip add and remove).
  void WireStandardEvents(MapElement* element, uint32_t events);
  // The class-specific events of the element of that name.
  void WireElement(const sunvex::str_t& name, MapElement* element);
  // Moves a button made at the origin to the middle under `above`, 10 pixels below it.
  void PlaceUnder(const sunvex::str_t& name, const sunvex::str_t& above);
  void AddUpperPanelButtons(UpperPanelElement* panel);
  // Moves the window's left edge to the left panel's width; false without a window, frame
  // or panel. `panel_edge_` gets the new rectangle in the parent's client coordinates.
  bool MovePanelEdge();
  void OnElementAnimationStart(MapElement* element, uint32_t interval);
  void OnElementAnimationStop(MapElement* element);
  void OnAnimationTimer(TimerObject* timer);
  void OnElementTooltip(MapElement* element, RectF rect, uint32_t index);
  void OnElementTooltipRemove(MapElement* element, uint32_t index);
  void UnsubscribeElements();
  // The overview's cursor events.
  void OnOverviewCursorCorner();
  void OnOverviewCursorNormal();
  void OnOverviewCursorFrame();
  void OnOverviewCursorMap();
  void OnOverviewCursorHeight();
  void OnToolButtonClicked(ToolButtonElement* button);
  // Hides button `hide` and shows `show` on the panel, then erases the panel.
  void SwapPanelButtons(UpperPanelElement* panel, const char16_t* hide, const char16_t* show);

  std::vector<sunvex::str_t> tooltip_texts_;
  TimerObject animation_timer_;
  std::map<const MapElement*, bool> animating_;
  std::unique_ptr<MapObject> overview_map_;  // the destructor deletes the elements before it
  FrameHost* owner_ = nullptr;
  DialogHost* dialogs_ = nullptr;
  uint32_t refresh_count_ = 0;
  platform::DcRect panel_edge_;
  // --- end of element hosting ---
  // --- GPS ---
  void ShowMessage(const sunvex::str_t& title_key, int32_t kind, const sunvex::str_t& text);
  void Retranslate();
  // Stops and destroys the controller (its reader joined): before the elements it writes to go.
  void StopGps();
  std::unique_ptr<GpsController> gps_controller_;
  PropsWnd props_;
  // --- pushpins ---
  std::unique_ptr<Pushpins::PushpinStore> pushpin_store_;
  FeatureLayer* pushpin_layer_ = nullptr;
  std::unique_ptr<Pushpins::BookmarkWnd> bookmark_wnd_;
  // Last: the view's render threads are stopped and joined before any member above goes.
  MapView view_;
};

}  // namespace Pexlor::UI
