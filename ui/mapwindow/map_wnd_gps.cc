// The map window's GPS: the makers of the GPS button and marker, switching GPS on and off,
// "Where am I", the context menu's item that follows the GPS state, and the pushpin at the
// GPS position (command 100).
#include <memory>
#include <utility>

#include "core/picture_helpers.h"
#include "geodata/spatial_reference.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/elements/gps_button_element.h"
#include "ui/mapwindow/gps_controller.h"
#include "ui/mapwindow/elements/gps_element.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace Pexlor::UI {

using sunvex::str_t;

// Each maker answers null when something it needs is absent or its picture can't be loaded. The
// button's maker lends its picture only for the constructor call, while the marker's maker hands
// its picture over for good.
void register_gps_elements(ElementRegistry& registry) {
  registry.Register(str_t(u"GPSBUTTON"), [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (a.styles == nullptr || a.png_ids.empty()) return nullptr;
    const std::unique_ptr<Bitmap> picture = sunvex::load_png_image(a.png_ids[0]);
    if (!picture) return nullptr;
    return std::make_unique<GpsButtonElement>(*picture, *a.styles, a.first_tooltip(), a.post);
  });
  registry.Register(str_t(u"GPSELEMENT"), [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (a.transform == nullptr || a.png_ids.empty()) return nullptr;
    std::unique_ptr<Bitmap> picture = sunvex::load_png_image(a.png_ids[0]);
    if (!picture) return nullptr;
    return std::make_unique<GpsElement>(std::move(picture), a.transform, a.post);
  });
}

// A set show_message hook takes the place of the box. Without the hook and without a window system
// the message is dropped.
void MapWnd::ShowMessage(const str_t& title_key, int32_t kind, const str_t& text) {
  if (show_message) {
    show_message(title_key, kind, text);
    return;
  }
  platform::WindowSystem* system = system_.load();
  if (system == nullptr) return;
  MessageWnd box(title_key, kind, text);
  box.DoModal(*system, window_.load());
}

// The controller's connected() decides the direction, not the button's look. A missing marker is
// tolerated on both paths; a missing button ends the call.
void MapWnd::ToggleGps(GpsButtonElement* button) {
  if (button == nullptr) return;
  auto* marker = query_type<GpsElement>(FindElement(str_t(u"GPSELEMENT")), element_ids::kGpsElement);
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  if (gps_controller_ != nullptr && gps_controller_->connected()) {
    // The reader ends first: no position it posted shows the marker again.
    gps_controller_->Stop();
    if (marker != nullptr) marker->Hide(&element_context_);
    button->SetActive(false);
  } else {
    if (marker != nullptr) marker->Erase(&element_context_);
    const str_t port = props_.GetComPort();
    if (port.empty()) {
      // Without a port nothing would ever be read: GPS stays off, and the user is told.
      button->SwitchOff();
      ShowMessage(str_t(u"props_gps_properties"), 0, translate(u"props_gps_no_com"));
    } else {
      // The older controller stops and joins its reader before the new one starts.
      gps_controller_.reset();
      // A new controller is made at every switch-on, so a port or baud rate changed in the
      // properties counts from the next one.
      gps_controller_ = std::make_unique<GpsController>(port, static_cast<int32_t>(props_.GetBaudRate()));
      gps_controller_->gps().timings = gps_timings;
      gps_controller_->SetButton(button);
      gps_controller_->SetMarker(marker);
      // A state left from an earlier session goes back to 0: LocateMe takes 2 as usable, and an
      // old 2 would pass before the new reader had reported anything.
      if (button->GetGpsState() != 0) {
        button->SetGpsState(0);
        button->RaiseStateChanged(false);
        button->Invalidate();
      }
      button->SetActive(true);
      // Button, marker, timings and this flag are all in place before Connect is called.
      gps_controller_->SetConnected(true);
      gps_controller_->Connect();
    }
  }
  if (system != nullptr && w != 0) system->invalidate(w, nullptr, true);
}

// Unlike switching off in ToggleGps, this destroys the controller and leaves the button and marker
// as they are.
void MapWnd::StopGps() { gps_controller_.reset(); }

// The store is looked at only during this call: one that appears later leaves the item gray until
// the next call.
void MapWnd::SetMenuItemState(GpsButtonElement*, bool on) {
  // A pushpin at the GPS position needs a fix and the map's pushpin table.
  context_menu_.SetState(0, on && pushpin_store_ != nullptr ? 0u : platform::kMenuGrayed);
}

void MapWnd::LocateMe() {
  auto* marker = query_type<GpsElement>(FindElement(str_t(u"GPSELEMENT")), element_ids::kGpsElement);
  auto* button = query_type<GpsButtonElement>(FindElement(str_t(u"GPSBUTTON")), element_ids::kGpsButtonElement);
  DisplayTransform* t = view_.view_transform();
  double x = 0, y = 0;
  // GetMapPosition stands last, so x and y are asked for only once every other condition holds;
  // any failure leads to the message below.
  if (marker != nullptr && marker->visible && gps_controller_ != nullptr && gps_controller_->connected() &&
      button != nullptr && button->GetGpsState() == 2 && t != nullptr && marker->GetMapPosition(&x, &y)) {
    // The marker is erased under the old centre and again under the new one, since the move
    // between changes where a map point falls on screen.
    marker->Erase(&element_context_);
    // Passing the present scale back keeps the zoom; only the centre moves.
    t->SetCentreAndScale(x, y, t->scale);
    marker->Erase(&element_context_);
    Refresh(nullptr, false);
    return;
  }
  ShowMessage(str_t(u"locate_me_header"), 0, translate(u"locate_me_connection_not"));
}

// The outputs are written only on success. With no view or no spatial reference, the marker's map
// coordinates are returned unconverted.
bool MapWnd::GpsPositionDegrees(double* longitude, double* latitude) {
  auto* marker = query_type<GpsElement>(FindElement(str_t(u"GPSELEMENT")), element_ids::kGpsElement);
  double x = 0, y = 0;
  if (marker == nullptr || !marker->GetMapPosition(&x, &y)) return false;
  DisplayTransform* t = view_.view_transform();
  if (t != nullptr && t->spatial_reference != nullptr) {
    // The target system comes first and the source second; x and y are converted in place.
    GeoDatabase::SpatialReference::TransformPoint(GeoDatabase::SpatialReferenceCache::Instance().DefaultGeographic(),
                                                  t->spatial_reference, &x, &y);
  }
  *longitude = x;
  *latitude = y;
  return true;
}

// Without a GPS position nothing is added and no message appears.
void MapWnd::AddGpsPushpin() {
  double lon = 0, lat = 0;
  if (!GpsPositionDegrees(&lon, &lat)) return;
  // A set hook replaces the window's own adding; both take longitude before latitude.
  if (add_pushpin_at_gps)
    add_pushpin_at_gps(lon, lat);
  else
    AddPushpinAtDegrees(lon, lat);
}

}  // namespace Pexlor::UI
