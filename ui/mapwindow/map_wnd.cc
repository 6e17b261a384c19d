#include "ui/mapwindow/map_wnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cards/script_host.h"
#include "core/gis_exception.h"
#include "core/md5.h"
#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "platform/program_path.h"
#include "platform/resources.h"
#include "platform/text_convert.h"
#include "pushpins/bookmark_wnd.h"
#include "pushpins/pushpin_layer.h"
#include "pushpins/pushpin_store.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/gps_controller.h"
#include "ui/mapwindow/elements/html_callout_card.h"
#include "ui/mapwindow/elements/overview_element.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/mapwindow/map_window_styles.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace {

using sunvex::str_t;

constexpr uint8_t kZoomBoxAlpha = 0x7D;
constexpr int32_t kUiUnits = 7;  // millimetres
// A paint within this many pixels of the client size in each direction counts as whole.
constexpr float kWholePaintSlack = 5.0f;

std::unique_ptr<Bitmap> picture(uint32_t id) {
  std::unique_ptr<Bitmap> bitmap = sunvex::load_png_image(id);
  return bitmap ? std::move(bitmap) : std::make_unique<Bitmap>();
}

// A cursor resource: a PNG whose hot spot is its middle.
platform::Cursor load_cursor(uint32_t id) {
  const auto bytes = platform::find_resource("CURSOR", id);
  if (!bytes || bytes->empty()) throw Pexlor::UserMessageException(u"Can't load resource");
  Bitmap bitmap;
  auto pixels = std::make_shared<platform::PixelPicture>();
  if (decode_png(bytes->data(), bytes->size(), &bitmap) && bitmap.format == kBitmap32 && bitmap.width > 0 &&
      bitmap.height > 0) {
    pixels->width = bitmap.width;
    pixels->height = bitmap.height;
    pixels->argb.resize(static_cast<size_t>(bitmap.width) * bitmap.height);
    const size_t stride = bitmap.Stride();
    for (int32_t y = 0; y < bitmap.height; ++y) {
      const uint8_t* row = bitmap.pixels + stride * static_cast<size_t>(bitmap.height - 1 - y);
      for (int32_t x = 0; x < bitmap.width; ++x) {
        const uint8_t* p = row + 4 * x;
        pixels->argb[static_cast<size_t>(y) * bitmap.width + x] =
            static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      }
    }
  }
  return platform::Cursor{platform::CursorKind::kPicture, id, pixels, pixels->width / 2, pixels->height / 2};
}


RectF client_of(int32_t w, int32_t h) { return RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}; }

}  // namespace

MapWnd::MapWnd()
    : alive_(std::make_shared<std::atomic<bool>>(true)),
      ui_transform_(RectF{0, 0, -1, -1}, kUiUnits, 96.0, 1.0) {
  ui_transform_.SetDpi(static_cast<double>(platform::screen_dpi()));
  ui_transform_.UpdateResolution();
  card_factory_ = feature_callout_cards();
  // A card script's `print` shows its text in a message box over this window (the first of
  // a run; later ones go to the log).
  Cards::set_script_print_box([this, alive = alive_](const str_t& text) {
    platform::WindowSystem* system = system_.load();
    if (!alive->load() || system == nullptr) return;
    MessageWnd box(str_t(u"PRINT:"), 0, text);
    box.DoModal(*system, window_.load());
  });
  event_raise(ui_transform_.dpi_changed, &ui_transform_);
  event_raise(ui_transform_.reference_changed, &ui_transform_);

  zoom_in_pen_.colour = with_alpha(0x00829F83u, kZoomBoxAlpha);
  zoom_in_fill_.colour = with_alpha(0x00A3E5AAu, kZoomBoxAlpha);
  zoom_out_pen_.colour = with_alpha(0x0002BEC8u, kZoomBoxAlpha);
  zoom_out_fill_.colour = with_alpha(0x0064E6FDu, kZoomBoxAlpha);

  BuildWindowStyles(window_styles_);
  BuildElementStyles(element_styles_);
  for (uint32_t id : kCalloutPictures) callout_pictures_.push_back(picture(id));
  over_map_cursor_ = load_cursor(kOverMapCursor);
  over_frame_cursor_ = load_cursor(kOverFrameCursor);
  logo_ = picture(kLogoPicture);
  rotation_picture_ = picture(kRotationPicture);
  // Black takes the pressed tool colour, white the normal one.
  sunvex::tint_image(rotation_picture_.get(), parse_skin_color(skin_value(str_t(u"ToolBkgPressedColor"))),
                     parse_skin_color(skin_value(str_t(u"ToolBkgColor"))));
  context_menu_.Insert(0, platform::MenuItem{kAddPushpinCommand,
                                             std::u16string(translate(u"item_add_pushpin_at_location").view()),
                                             nullptr, platform::kMenuGrayed});

  register_map_window_elements(element_registry());
  view_.SubscribeChanged([this](const RectF* rect, bool) { OnViewChanged(rect); });
  view_.SubscribeFinished([this](bool stopped) { OnRenderFinished(stopped); });
}

MapWnd::~MapWnd() {
  alive_->store(false);
  Cards::set_script_print_box({});
  SaveSettings();
  // The GPS reader writes to the GPS button and marker: it ends before they go.
  StopGps();
  // The view stops and joins its render threads first (it is the last member); then the
  // canvases, pictures and sheets go. The window itself is its owner's to destroy; when it
  // still exists it is destroyed here.
  view_.StopRendering();
  // The elements go before the overview's map copy and the timer they use.
  UnsubscribeElements();
  elements_.clear();
  // So do callouts closed by a handler outside their own release: they follow the view's
  // transformation, which goes with the view.
  closed_callouts_.clear();
  const platform::WindowId w = window_.load();
  platform::WindowSystem* system = system_.load();
  if (system && w && system->is_window(w)) system->destroy_window(w);
}

void MapWnd::SaveSettings() {
  if (!document_open_ || !view_.view_transform()) return;
  DisplayTransform* t = view_.view_transform();
  t->UpdateVisibleExtent();
  app_settings().last_extent = t->visible_extent;
  props_.StoreTo(app_settings());
  save_settings(program_properties_.get());
}

const platform::Cursor& MapWnd::cursor(uint32_t resource) const {
  return resource == kOverFrameCursor ? over_frame_cursor_ : over_map_cursor_;
}

// --- the view's events (any thread) ---

void MapWnd::OnViewChanged(const RectF* rect) {
  platform::WindowSystem* system = system_;
  const platform::WindowId w = window_.load();
  if (!system || !w) return;
  // Until the map's first picture is finished, what the render threads report (a finished
  // tile's rectangle, the end of the tile pass) is not painted on its own: the window keeps
  // the start-up picture (see `OnPaint`), and the finish paints the picture whole.
  if (!first_picture_done_.load(std::memory_order_relaxed) && std::this_thread::get_id() != ui_thread_) return;
  if (rect) {
    // An element's rectangle in device pixels; far beyond any screen (or not a number) it is
    // cut to what a device rectangle can hold.
    const auto device = [](float v) {
      return std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(v, -1e9f, 1e9f));
    };
    const platform::DcRect r{device(rect->x0), device(rect->y0), device(rect->x1), device(rect->y1)};
    system->invalidate(w, &r, false);
  } else {
    system->invalidate(w, nullptr, false);
  }
}

void MapWnd::OnRenderFinished(bool stopped) {
  // The view raises this on the user-interface thread, in order with the input: a notice
  // belongs to the view the window shows now, so the snapshot taken from it is current.
  last_render_stopped_ = stopped;
  if (stopped) return;
  ++render_finished_count_;
  const bool first = !first_picture_done_.load(std::memory_order_relaxed);
  first_picture_done_.store(true, std::memory_order_relaxed);
  if (first) {
    // The start-up picture gives way to the whole first picture, elements and all.
    platform::WindowSystem* system = system_.load();
    const platform::WindowId w = window_.load();
    if (system && w) system->invalidate(w, nullptr, false);
  }
  TellMapFaults();
  snapshot_stale_ = true;
  snapshot_blank_ = false;
  snapshot_owner_ = 0;
  if (after_drawn_.empty()) return;
  // The waiting work runs at the loop's next turn, after the finished view was painted on
  // the window (the notice may come from within a paint).
  platform::WindowSystem* system = system_.load();
  if (system == nullptr) return;
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  auto tasks = std::make_shared<std::vector<std::function<void()>>>(std::move(after_drawn_));
  after_drawn_.clear();
  system->post([this, system, alive, tasks] {
    if (!alive->load()) return;
    const platform::WindowId w = window_.load();
    if (w == 0 || !system->is_window(w)) return;
    system->update(w);
    for (auto& task : *tasks) task();
  });
}

namespace {

// The language key of a fault's kind.
const char16_t* map_fault_key(LayerFault::Kind kind) {
  switch (kind) {
    case LayerFault::Kind::kNotOpened: return u"map_layer_not_opened";
    case LayerFault::Kind::kSearchIndex: return u"map_search_index_damaged";
    case LayerFault::Kind::kFeatureUnreadable: return u"map_feature_unreadable";
    case LayerFault::Kind::kNameUnreadable: return u"map_name_unreadable";
    case LayerFault::Kind::kDamaged: break;
  }
  return u"map_layer_damaged";
}

// The text of one fault in the user's language: the key's text with the layer's name.
str_t map_fault_text(const LayerFault& fault) {
  std::u16string text(translate(map_fault_key(fault.kind)).view());
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, fault.layer.view());
  return str_t(std::u16string_view(text));
}

}  // namespace

void MapWnd::TellMapFaults() {
  MapList* maps = view_.maps();
  if (maps == nullptr) return;
  std::vector<LayerFault> fresh;
  // Every copy draws other tiles (and the overview its own picture), so each may have met a
  // fault the others have not.
  std::vector<MapObject*> copies;
  for (int32_t i = 0; i < maps->Count(); ++i) copies.push_back(maps->GetMap(i));
  copies.push_back(overview_map_.get());
  std::vector<LayerFault> noted;
  for (MapObject* map : copies) {
    if (map == nullptr) continue;
    for (const LayerFault& fault : map->Faults()) noted.push_back(fault);
  }
  // A row or a name of a layer and the layer's damage are one damage, whichever of them is
  // met first (a search at a view where the layer does not draw reads its names first; the
  // drawing closer in then meets the same page): one damaged page is one box. The layers'
  // faults are looked at first, whichever copy met them.
  const auto is_row = [](const LayerFault& f) {
    return f.kind == LayerFault::Kind::kFeatureUnreadable || f.kind == LayerFault::Kind::kNameUnreadable;
  };
  const auto was_told = [this](LayerFault::Kind kind, const std::u16string& layer) {
    const std::pair<int, std::u16string> key{static_cast<int>(kind), layer};
    return std::find(told_faults_.begin(), told_faults_.end(), key) != told_faults_.end();
  };
  std::stable_partition(noted.begin(), noted.end(), [&](const LayerFault& f) { return !is_row(f); });
  for (const LayerFault& fault : noted) {
    std::pair<int, std::u16string> key{static_cast<int>(fault.kind), std::u16string(fault.layer.view())};
    if (std::find(told_faults_.begin(), told_faults_.end(), key) != told_faults_.end()) continue;
    const bool layer_told = was_told(LayerFault::Kind::kDamaged, key.second);
    const bool rows_told = was_told(LayerFault::Kind::kFeatureUnreadable, key.second) ||
                           was_told(LayerFault::Kind::kNameUnreadable, key.second);
    told_faults_.push_back(std::move(key));
    if ((is_row(fault) && layer_told) || (fault.kind == LayerFault::Kind::kDamaged && rows_told)) {
      std::fprintf(stderr, "trelmoss: %s\n", fault.Text().c_str());
      continue;
    }
    fresh.push_back(fault);
  }
  if (fresh.empty()) return;
  std::u16string text;
  for (const LayerFault& fault : fresh) {
    if (!text.empty()) text += u"\n";
    text += map_fault_text(fault).view();
  }
  const str_t told{std::u16string_view(text)};
  if (show_map_faults) {
    show_map_faults(fresh, told);
    return;
  }
  // The box is in the user's language; the engine's reasons are for whoever looks at the
  // program's standard error.
  for (const LayerFault& fault : fresh) std::fprintf(stderr, "trelmoss: %s\n", fault.Text().c_str());
  std::fflush(stderr);
  platform::WindowSystem* system = system_.load();
  if (system == nullptr) return;
  // After the drawing or the click that met the fault: the box does not hold a paint.
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  system->post([this, system, alive, told] {
    if (!alive->load()) return;
    const platform::WindowId w = window_.load();
    if (w == 0 || !system->is_window(w)) return;
    MessageWnd box(str_t(u"mb_error_header"), 0, told);
    box.DoModal(*system, w);
  });
}

void MapWnd::AfterViewDrawn(std::function<void()> task) {
  if (!task) return;
  const platform::WindowId w = window_.load();
  platform::WindowSystem* system = system_.load();
  if (!document_open_ || w == 0 || system == nullptr || !system->is_window(w)) {
    task();
    return;
  }
  after_drawn_.push_back(std::move(task));
}

// --- messages ---

bool MapWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  using platform::MouseButton;
  if (system_.load() != &system) system_ = &system;
  event_ = &e;
  intptr_t result = 0;
  const intptr_t at = pack_point(e.point.x, e.point.y);
  bool handled = false;
  switch (e.kind) {
    case EventKind::kCreate:
      window_ = window;
      view_.SetPoster([&system](std::function<void()> task) { system.post(std::move(task)); });
      handled = ProcessWindowMessage(kWmCreate, 0, 0, result);
      break;
    case EventKind::kSize:
      handled = ProcessWindowMessage(kWmSize, 0, pack_point(e.width, e.height) & 0xFFFFFFFF, result);
      break;
    case EventKind::kPaint: handled = ProcessWindowMessage(kWmPaint, 0, 0, result); break;
    case EventKind::kEraseBackground: handled = ProcessWindowMessage(kWmEraseBkgnd, 0, 0, result); break;
    case EventKind::kMouseMove: handled = ProcessWindowMessage(kWmMouseMove, e.keys, at, result); break;
    case EventKind::kButtonDown:
      // A press on the map takes the keyboard focus from a text field beside it: the keys
      // are the map's again.
      if (system.focus() != window) system.set_focus(window);
      if (e.button == MouseButton::kLeft) handled = ProcessWindowMessage(kWmLButtonDown, e.keys, at, result);
      if (e.button == MouseButton::kRight) handled = ProcessWindowMessage(kWmRButtonDown, e.keys, at, result);
      break;
    case EventKind::kDoubleClick:
      if (e.button == MouseButton::kLeft) handled = ProcessWindowMessage(kWmLButtonDblClk, e.keys, at, result);
      break;
    case EventKind::kButtonUp:
      if (e.button == MouseButton::kLeft) handled = ProcessWindowMessage(kWmLButtonUp, e.keys, at, result);
      if (e.button == MouseButton::kRight) handled = ProcessWindowMessage(kWmRButtonUp, e.keys, at, result);
      break;
    case EventKind::kWheel: {
      const platform::DcPoint s = system.to_screen(window, e.point);
      const uintptr_t wparam = (static_cast<uintptr_t>(static_cast<uint16_t>(e.wheel_delta)) << 16) | e.keys;
      handled = ProcessWindowMessage(kWmMouseWheel, wparam, pack_point(s.x, s.y), result);
      break;
    }
    case EventKind::kMouseLeave: handled = ProcessWindowMessage(kWmMouseLeave, 0, 0, result); break;
    case EventKind::kKeyDown: handled = ProcessWindowMessage(kWmKeyDown, static_cast<uintptr_t>(e.key), 0, result); break;
    case EventKind::kKeyUp: handled = ProcessWindowMessage(kWmKeyUp, static_cast<uintptr_t>(e.key), 0, result); break;
    case EventKind::kDestroy:
      view_.StopRendering();
      window_ = 0;
      // The window's store goes with it.
      BackBuffer();
      break;
    default: break;
  }
  event_ = nullptr;
  return handled;
}

bool MapWnd::ProcessWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t& result) {
  const PointF p{static_cast<float>(static_cast<int16_t>(lparam & 0xFFFF)),
                 static_cast<float>(static_cast<int16_t>((lparam >> 16) & 0xFFFF))};
  result = 0;
  switch (message) {
    case kWmCreate: OnCreate(); return true;
    case kWmSize: OnSize(lparam); return true;
    case kWmPaint: OnPaint(); return true;
    case kWmEraseBkgnd: return true;
    case kWmRButtonDown:
      if (!panning_) OnRButtonDown(p);
      return true;
    case kWmRButtonUp: OnRButtonUp(p); return true;
    case kWmMouseMove:
      OnMouseMove(p, static_cast<uint32_t>(wparam));
      result = 1;
      return true;
    case kWmLButtonDown:
      press_taken_by_element_ = false;
      left_pressed_ = true;
      if (!boxing_) OnLButtonDown(p);
      return true;
    case kWmLButtonUp:
      // A release whose press another window had is not this window's click (a pan or an
      // element's drag under way ends whatever the moves reported).
      if (left_pressed_ || panning_ || capturing_element_) OnLButtonUp(p);
      left_pressed_ = false;
      return true;
    case kWmMouseLeave: OnMouseLeave(); return true;
    case kWmLButtonDblClk:
      left_pressed_ = true;
      OnLButtonDblClk(p);
      return true;
    case kWmMouseWheel:
      if (!panning_) OnMouseWheel(wparam);
      return true;
    case kWmKeyDown:
    case kWmKeyUp: result = OnKey(static_cast<int32_t>(wparam), message); return true;
    case kWmCommand: result = OnCommand(wparam); return true;
    default:
      return false;
  }
}

void MapWnd::OnCreate() {
  ui_thread_ = std::this_thread::get_id();
  platform::WindowSystem* system = system_.load();
  const platform::DcRect c = system->client_rect(window_.load());
  ui_transform_.SetDeviceRect(client_of(c.right, c.bottom), 1);
  system->set_tooltip_max_width(window_.load(), 300);
  system->activate_tooltips(window_.load(), true);
  if (auto path = platform::program_path()) program_path_ = str_t(platform::utf8_to_utf16(*path));
  const str_t& document = document_path_.empty() ? program_path_ : document_path_;
  if (!document.empty()) program_properties_ = read_overlay_properties(document);
  InitView();
  CreateElements();
}

void MapWnd::OnSize(intptr_t lparam) {
  const int32_t w = static_cast<int32_t>(lparam & 0xFFFF);
  const int32_t h = static_cast<int32_t>((lparam >> 16) & 0xFFFF);
  // The window layer made the store anew for the size: the back buffer follows it.
  BackBuffer();
  ui_transform_.SetDeviceRect(client_of(w, h), 1);
  if (w != 0 && lparam > 0xFFFF) Relayout(w, h);
}

// --- the document ---

bool MapWnd::OpenDocument(const str_t& password) {
  if (auto path = platform::program_path()) program_path_ = str_t(platform::utf8_to_utf16(*path));
  const str_t& document = document_path_.empty() ? program_path_ : document_path_;
  uint8_t digest[sunvex::kMd5DigestSize] = {};
  const bool keyed = sunvex::md5_of_text(password, digest);
  view_.StopRendering();
  view_.Resize(1, 1);
  if (keyed) opened_with_password_ = true;
  const bool opened = view_.OpenDocument(document, keyed ? digest : nullptr, keyed ? 16 : 0, &last_outcome_,
                                         &last_failure_reason_);
  sunvex::wipe_secret(digest, sizeof digest);
  if (!opened) {
    // A map shown before stays shown: the view gets the client size back and draws it again.
    if (document_open_ && system_.load()) {
      const platform::DcRect c = system_.load()->client_rect(window_.load());
      if (c.right > 0 && c.bottom > 0) Relayout(c.right, c.bottom);
    }
    return false;
  }
  document_open_ = true;
  told_faults_.clear();
  identify_results_.Forget();
  if (!document.empty()) program_properties_ = read_overlay_properties(document);
  load_settings(program_properties_.get());
  props_.LoadFrom(app_settings());
  OpenPushpinStore();
  // The view was made on the 1 x 1 surface of the loading step: it is fitted to the map on
  // the client area before the stored extent is applied, so that neither is widened to the
  // square of that surface (which would zoom out a little at every start).
  platform::WindowSystem* system = system_.load();
  const platform::DcRect c = system ? system->client_rect(window_.load()) : platform::DcRect{};
  DisplayTransform* t = view_.view_transform();
  if (t && c.right > 0 && c.bottom > 0) {
    t->SetDeviceRect(client_of(c.right, c.bottom), 1);
    if (MapObject* map = view_.GetMap()) {
      const sunvex::bbox_t full = map->GetFullExtent();
      if (usable_last_extent(full)) t->FitExtent(full);
    }
  }
  InitView();
  CreateElements();
  // The overview's copy of the map was made with the pushpin layer in it: it shows the same table.
  if (pushpin_layer_ != nullptr && overview_map_ != nullptr) {
    if (FeatureLayer* pins = Pushpins::find_pushpin_layer(overview_map_->GetLayers()))
      pins->SetFeatureClass(pushpin_layer_->GetFeatureClass());
  }
  if (t && c.right > 0 && c.bottom > 0) t->SetDeviceRect(client_of(c.right, c.bottom), 1);
  if (auto* panel = query_type<UpperPanelElement>(FindElement(str_t(u"UPPERPANEL")), element_ids::kUpperPanelElement)) {
    panel->SetDisplayTransform(t);
    if (MapObject* map = view_.GetMap()) panel->SetTitle(map->GetName());  // read under the map's lock
  }
  const int32_t w = t ? static_cast<int32_t>(t->device_rect.x1 - t->device_rect.x0) : c.right;
  const int32_t h = t ? static_cast<int32_t>(t->device_rect.y1 - t->device_rect.y0) : c.bottom;
  Relayout(w, h);
  return true;
}

// --- view and canvases ---

void MapWnd::InitView() {
  platform::WindowSystem* system = system_.load();
  const platform::DcRect c = system ? system->client_rect(window_.load()) : platform::DcRect{};
  // A back buffer made just now was cleared whole as it was made.
  const bool had_back_buffer = back_buffer_ != nullptr;
  // The start-up picture stays until the first picture of the map replaces it whole.
  if (Canvas* back = BackBuffer(); back != nullptr && had_back_buffer && !HoldingStartupFace()) {
    back->Clear(kTransparentWhite, nullptr);
    startup_face_kept_ = false;
  }
  DisplayTransform* current = view_.view_transform();
  const AppSettings& s = app_settings();
  // The stored extent is outside input: it is shown only when it meets the map and its scale
  // lies within the zoom limits; otherwise the view keeps the full extent. An unusable stored
  // extent was read as the empty one; other settings do not decide about it.
  if (current && usable_last_extent(s.last_extent)) {
    MapObject* map = view_.GetMap();
    const RectF& d = current->device_rect;
    if (map != nullptr && restorable_extent(s.last_extent, map->GetFullExtent(), static_cast<double>(d.x1) - d.x0,
                                            static_cast<double>(d.y1) - d.y0, FullMapScale(), current->units))
      current->FitExtent(s.last_extent);
  }
  if (!has_element_context_) {
    element_context_.transformation = &ui_transform_;
    has_element_context_ = true;
  } else if (current) {
    element_context_.transformation = current;
  }
  ResizeCanvases(c.right, c.bottom);
}

Canvas* MapWnd::BackBuffer() {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  platform::MemorySurface* store = system != nullptr && w != 0 ? system->back_store(w) : nullptr;
  if (store == nullptr || store->layout().bits_per_pixel != 32 || store->width() <= 0 || store->height() <= 0) {
    // Nothing to draw into: no window (or no longer one), or a store of no area, which
    // keeps no picture for the next one.
    back_buffer_.reset();
    back_source_.Forget();
    return nullptr;
  }
  if (back_buffer_ && back_source_.Matches(*store)) return back_buffer_.get();
  back_buffer_ = back_source_.Make(*store, kTransparentWhite);
  startup_face_kept_ = false;
  return back_buffer_.get();
}

void MapWnd::ResizeCanvases(int32_t w, int32_t h) {
  const auto too_small = [w, h](const std::unique_ptr<Canvas>& canvas) {
    if (!canvas) return true;
    const Bitmap* b = canvas->GetBitmap();
    return !b || b->width < w || b->height < h;
  };
  const float nw = static_cast<float>(w + kCanvasMargin), nh = static_cast<float>(h + kCanvasMargin);
  canvas_width_ = std::max(canvas_width_, w);
  canvas_height_ = std::max(canvas_height_, h);
  for (std::unique_ptr<Canvas>* c : {&snapshot_canvas_, &preview_canvas_}) {
    if (!*c || !too_small(*c)) continue;
    c->reset();
    c->reset(create_canvas(false, nw, nh, false));
  }
  bool element_replaced = false;
  for (std::unique_ptr<Canvas>* c : {&element_canvas_, &box_canvas_}) {
    if (!too_small(*c) || (c == &box_canvas_ && !*c)) continue;
    // A canvas made here is filled once, by the clear below.
    std::unique_ptr<Canvas> fresh((*c) ? (*c)->CreateCompatible(nw, nh) : create_canvas(false, nw, nh, false, false));
    if (c == &element_canvas_) element_replaced = true;
    // Both are mostly clear and blended over the map: blends visit only what they hold.
    track_written_area(fresh.get());
    fresh->Clear(kTransparentWhite, nullptr);
    *c = std::move(fresh);
  }
  element_context_.canvas = element_canvas_.get();
  element_canvas_->BeginDraw();
  if (element_replaced)
    for (const auto& element : elements_) element->Erase(&element_context_);
}

void MapWnd::MakeInteractionCanvases() {
  const float nw = static_cast<float>(canvas_width_ + kCanvasMargin);
  const float nh = static_cast<float>(canvas_height_ + kCanvasMargin);
  for (std::unique_ptr<Canvas>* c : {&snapshot_canvas_, &preview_canvas_})
    if (!*c) c->reset(create_canvas(false, nw, nh, false));
  if (!box_canvas_) {
    box_canvas_.reset(create_canvas(false, nw, nh, false));
    track_written_area(box_canvas_.get());
    box_canvas_->Clear(kTransparentWhite, nullptr);
  }
}

void MapWnd::StretchSnapshot(int32_t w, int32_t h) {
  const float sw = snapshot_rect_.x1 - snapshot_rect_.x0, sh = snapshot_rect_.y1 - snapshot_rect_.y0;
  // An empty snapshot (the placeholder view's) leaves the back buffer as it is.
  Canvas* back = BackBuffer();
  if (!(sw > 0 && sh > 0) || snapshot_blank_ || !snapshot_canvas_ || !back) return;
  RectF target;
  if (sw > sh) {
    const int32_t e = static_cast<int32_t>(sw / sh * static_cast<float>(h));
    const int32_t f = (w - e) / 2;
    target = RectF{static_cast<float>(f), 0, static_cast<float>(f + e), static_cast<float>(h)};
  } else {
    const int32_t k = static_cast<int32_t>(sh / sw * static_cast<float>(w));
    const int32_t l = (h - k) / 2;
    target = RectF{0, static_cast<float>(l), static_cast<float>(w), static_cast<float>(l + k)};
  }
  // The snapshot's canvas is larger than the picture in it: the whole canvas is scaled so
  // that its (0, 0, sw, sh) part lands on the target, clipped to the target.
  const Bitmap* bits = snapshot_canvas_->GetBitmap();
  if (!bits || !bits->pixels) return;
  const float sx = (target.x1 - target.x0) / sw, sy = (target.y1 - target.y0) / sh;
  const RectF whole{target.x0, target.y0, target.x0 + static_cast<float>(bits->width) * sx,
                    target.y0 + static_cast<float>(bits->height) * sy};
  back->SetClipRect(target);
  back->DrawBitmap(bits, whole, false, 255);
  back->ResetClip();
}

void MapWnd::Relayout(int32_t w, int32_t h) {
  ResizeCanvases(w, h);
  if (document_open_ && view_.view_transform()) {
    DisplayTransform* t = view_.view_transform();
    // The view is still the one-pixel placeholder of the loading step.
    const bool placeholder = view_.width() <= 1 || view_.height() <= 1;
    // A view without an image (the document has just opened) has drawn nothing: the back
    // buffer holds no picture of the map to show while the tiles come, and the view starts
    // from white. A view that kept its image (an opening that failed) shows the last frame.
    const bool preview = view_.back_image() != nullptr && first_picture_done_.load(std::memory_order_relaxed);
    if (snapshot_stale_) {
      snapshot_stale_ = false;
      snapshot_owner_ = 1;
      t->UpdateVisibleExtent();
      snapshot_extent_ = t->visible_extent;
      snapshot_rect_ = t->device_rect;
      if (placeholder) {
        // The view is still the placeholder of the loading step (the document has just
        // opened): its picture is one pixel at most, and the first frame needs no snapshot.
        // The canvas is made, empty, by the first interaction that uses it.
        snapshot_blank_ = true;
        if (snapshot_canvas_) snapshot_canvas_->Clear(kTransparentWhite, nullptr);
      } else {
        snapshot_blank_ = false;
        MakeInteractionCanvases();
        view_.Paint(snapshot_canvas_.get());
      }
    } else if (snapshot_owner_ != 1) {
      t->UpdateVisibleExtent();
      snapshot_extent_ = t->visible_extent;
      snapshot_rect_ = t->device_rect;
    }
    StretchSnapshot(w, h);
    // While the left panel's splitter is dragged the overview stays as it is: held before
    // the view's size changes, since it hears of that change at once.
    if (auto* overview = query_type<OverviewElement>(FindElement(str_t(u"OVERVIEW")), element_ids::kOverviewElement))
      overview->SetSuspended(panel_dragging_);
    if (w != 0) view_.Resize(w, h);
    if (!panel_dragging_) Refresh(preview ? BackBuffer() : nullptr, false);
  }
  LayoutElements();
}

// --- painting ---

void MapWnd::OnPaint() {
  platform::CriticalSectionLock hold(lock_);
  rotation_drawn_ = false;
  Canvas* back = BackBuffer();
  if (!painting_enabled_ || !event_ || !event_->surface || !back) return;
  // Until the map's first picture is finished the store keeps the start-up picture: what
  // would be composed now is a white or half-drawn map.
  if (HoldingStartupFace()) return;
  const platform::DcRect& d = event_->dirty;
  const RectF r{static_cast<float>(d.left), static_cast<float>(d.top), static_cast<float>(d.right),
                static_cast<float>(d.bottom)};
  // The start-up picture is painted anew on a store made while the first picture is drawn.
  const bool startup_face = !document_open_ || !first_picture_done_.load(std::memory_order_relaxed);
  if (!panel_dragging_ && !startup_face) {
    const PointF at{r.x0, r.y0};
    view_.Paint(back, &at, &r);
    // The zoom box canvas is transparent except while a box is drawn: blended only then.
    if (boxing_) back->DrawCanvas(box_canvas_.get(), at, r, true);
  }
  if (startup_face) {
    // Only the paint rectangle is drawn again: an element's fade repaints a small part at
    // every tick.
    back->SetClipRect(r);
    const Pen none(true);
    back->DrawRect(&none, &element_styles_.GetBrush(str_t(u"BrushNormal")), ui_transform_.device_rect);
    if (logo_->pixels) {
      const RectF& c = ui_transform_.device_rect;
      const float x = std::floor((c.x0 + c.x1 - static_cast<float>(logo_->width)) / 2);
      const float y = std::floor((c.y0 + c.y1 - static_cast<float>(logo_->height)) / 2);
      back->DrawBitmap(logo_.get(),
                       RectF{x, y, x + static_cast<float>(logo_->width), y + static_cast<float>(logo_->height)}, false,
                       255);
    }
    back->ResetClip();
  }
  if (startup_face && document_open_) {
    // Only the title strip belongs to the start-up picture; the map's elements wait for its
    // first picture.
    MapElement* strip = FindElement(str_t(u"UPPERPANEL"));
    if (strip != nullptr && strip->visible && element_canvas_) {
      strip->Erase(&element_context_);
      strip->Paint(&element_context_, 0);
      const RectF sr = strip->GetRect();
      back->DrawCanvas(element_canvas_.get(), PointF{sr.x0, sr.y0}, sr, true);
    }
    elements_held_ = true;
    startup_face_kept_ = true;
    return;
  }
  RedrawElements(back, elements_held_, elements_held_ ? ElementArea() : r, false);
  elements_held_ = false;
  startup_face_kept_ = !document_open_;
  const platform::DcRect client = system_.load()->client_rect(window_.load());
  const float cw = static_cast<float>(client.right), ch = static_cast<float>(client.bottom);
  if (rotation_shown_ && std::fabs((r.x1 - r.x0) - cw) < kWholePaintSlack &&
      std::fabs((r.y1 - r.y0) - ch) < kWholePaintSlack && rotation_picture_->pixels) {
    const float x = std::floor((cw - static_cast<float>(rotation_picture_->width)) / 2);
    const float y = std::floor((ch - static_cast<float>(rotation_picture_->height)) / 2);
    back->DrawBitmap(rotation_picture_.get(),
                     RectF{x, y, x + static_cast<float>(rotation_picture_->width),
                           y + static_cast<float>(rotation_picture_->height)},
                     false, 255);
    rotation_drawn_ = true;
  }
}

// --- overlay elements ---

MapElement* MapWnd::FindElement(const str_t& name) const {
  for (const auto& element : elements_)
    if (element->name == name) return element.get();
  return nullptr;
}

MapElement* MapWnd::AddElement(std::unique_ptr<MapElement> element) {
  MapElement* e = element.get();
  if (!e) return nullptr;
  event_subscribe(e->capture, make_member_delegate(this, &MapWnd::OnElementCapture));
  event_subscribe(e->release, make_member_delegate(this, &MapWnd::OnElementRelease));
  event_subscribe(e->invalidate, make_member_delegate(this, &MapWnd::OnElementInvalidate));
  elements_.push_back(std::move(element));
  return e;
}

void MapWnd::RedrawElements(Canvas* target, bool forced, const RectF& rect, bool invalidate) {
  // While the start-up picture is kept the elements are drawn on their canvas (their
  // pictures are made meanwhile) but not onto the window: all of them are copied there with
  // the first picture.
  const bool held = HoldingStartupFace();
  if (held) elements_held_ = true;
  DrawContext* dc = &element_context_;
  std::vector<uint8_t> marked(elements_.size(), 0);
  for (size_t i = 0; i < elements_.size(); ++i) {
    MapElement* e = elements_[i].get();
    if (forced || e->NeedsRepaint()) {
      e->Erase(dc);
      marked[i] = 1;
    }
  }
  // Elements overlapping a repainted one are repainted too, until a pass adds none: the
  // erase cleared their pixels on the shared canvas.
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (marked[i]) continue;
      const RectF a = elements_[i]->GetRect();
      for (size_t j = 0; j < elements_.size(); ++j) {
        if (!marked[j]) continue;
        const RectF b = elements_[j]->GetRect();
        if (std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0)) {
          elements_[i]->Erase(dc);
          marked[i] = 1;
          grew = true;
          break;
        }
      }
    }
  }
  if (!elements_.empty() && target && element_canvas_) {
    RectF joined = rect;
    for (size_t i = elements_.size(); i-- > 0;) {
      MapElement* e = elements_[i].get();
      if (!e->visible || !(marked[i] || e->NeedsRepaint())) continue;
      e->Paint(dc, 0);
      RectF::Union(joined, e->GetRect());
    }
    if (!held) target->DrawCanvas(element_canvas_.get(), PointF{joined.x0, joined.y0}, joined, true);
  }
  if (invalidate && !held) {
    platform::WindowSystem* system = system_.load();
    const platform::WindowId w = window_.load();
    if (system && w) {
      const platform::DcRect r{static_cast<int32_t>(rect.x0), static_cast<int32_t>(rect.y0),
                               static_cast<int32_t>(rect.x1), static_cast<int32_t>(rect.y1)};
      system->invalidate(w, &r, false);
    }
  }
}

void MapWnd::OnElementCapture(MapElement* element) {
  capturing_element_ = element;
  if (platform::WindowSystem* system = system_.load()) capture_before_element_ = system->capture(window_.load());
}

void MapWnd::OnElementRelease(MapElement*) {
  if (platform::WindowSystem* system = system_.load()) system->release_capture();
  capturing_element_ = nullptr;
}

void MapWnd::OnElementInvalidate(MapElement*, const RectF* rect, bool erase) {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  if (!system || !w || !system->is_window(w)) return;
  if (rect) {
    // An element's rectangle in device pixels; far beyond any screen (or not a number) it is
    // cut to what a device rectangle can hold.
    const auto device = [](float v) {
      return std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(v, -1e9f, 1e9f));
    };
    const platform::DcRect r{device(rect->x0), device(rect->y0), device(rect->x1), device(rect->y1)};
    system->invalidate(w, &r, erase);
  } else {
    system->invalidate(w, nullptr, erase);
  }
}

}  // namespace Pexlor::UI
