/*
 * Passes the events of one `GPSMain` on to the listener lists and turns them into button states
 * and marker moves. Each handler tells its listeners first and touches the button or marker
 * afterwards. The button is written only when its state differs, so a run of equal fixes does not
 * repaint it.
 */
#include "ui/mapwindow/gps_controller.h"

#include <utility>

namespace Pexlor::UI {

GpsController::GpsController(const sunvex::str_t& port_name, int32_t baud_rate) {
  gps_.config.source_type = GPS::GPSConfig::kSerialPort;
  gps_.config.port_name = port_name;
  if (baud_rate > 0) gps_.config.baud_rate = baud_rate;
  Subscribe(true);
}

GpsController::~GpsController() {
  // The source goes first: it joins its reader, after which no handler runs.
  gps_.Stop();
  Subscribe(false);
}

// One list of events serves both directions, so whatever is subscribed is also removed. The
// delegates are built afresh for removal and must therefore match by object and method.
void GpsController::Subscribe(bool on) {
  const auto sub = [on](auto& event, auto delegate) {
    if (on)
      event_subscribe(event, std::move(delegate));
    else
      event_unsubscribe(event, std::move(delegate));
  };
  sub(gps_.used_satellites, make_member_delegate(this, &GpsController::OnUsedSatellites));
  sub(gps_.satellites_in_view, make_member_delegate(this, &GpsController::OnSatellitesInView));
  sub(gps_.satellites_used_count, make_member_delegate(this, &GpsController::OnSatellitesUsedCount));
  sub(gps_.position, make_member_delegate(this, &GpsController::OnPosition));
  sub(gps_.cannot_open, make_member_delegate(this, &GpsController::OnCannotOpen));
  sub(gps_.connection_lost, make_member_delegate(this, &GpsController::OnConnectionLost));
}

void GpsController::Connect() { GPS::gps_connect(&gps_); }

void GpsController::Stop() {
  connected_.store(false);
  // The reader ends first, so that no late event writes the button after it went to 0.
  gps_.Stop();
  // Without the test for 0, stopping after a source failure would report the lost connection a
  // second time.
  if (button_ != nullptr && button_->GetGpsState() != 0) {
    button_->SetGpsState(0);
    button_->RaiseStateChanged(false);
    button_->Invalidate();
  }
}

// A single satellite event reaches two lists, its own and then `position_listeners`. The null
// sender does no harm, as `OnPosition` does not use it.
void GpsController::OnUsedSatellites(GPS::GPSMain*, const GPS::GPSPosition& p) {
  event_raise(used_satellites_listeners, this, p);
  OnPosition(nullptr, p);  // the position listeners hear it too
}

void GpsController::OnSatellitesInView(GPS::GPSMain*, const GPS::GPSPosition& p) {
  event_raise(satellites_in_view_listeners, this, p);
  OnPosition(nullptr, p);  // the position listeners hear it too
}

void GpsController::OnSatellitesUsedCount(GPS::GPSMain*, const GPS::GPSPosition& p) {
  event_raise(satellites_used_count_listeners, this, p);
  OnPosition(nullptr, p);  // the position listeners hear it too
}

void GpsController::OnPosition(GPS::GPSMain*, const GPS::GPSPosition& p) {
  event_raise(position_listeners, this, p);
  if (p.valid) {
    if (button_ != nullptr && button_->GetGpsState() != 2) {
      button_->SetGpsState(2);
      button_->RaiseStateChanged(true);
      button_->Invalidate();
    }
    // Outside the state test on purpose: the marker follows every valid position, also while the
    // button already shows 2.
    if (marker_ != nullptr) marker_->SetPosition(p.longitude, p.latitude);
  } else if (button_ != nullptr && button_->GetGpsState() != 1) {
    // Losing the fix repaints the button but raises no state change, since the connection still
    // stands.
    button_->SetGpsState(1);
    button_->Invalidate();
  }
}

void GpsController::OnCannotOpen(GPS::GPSMain*) {
  event_raise(cannot_open_listeners, this);
  OnSourceFailure();
}

void GpsController::OnConnectionLost(GPS::GPSMain*) {
  event_raise(connection_lost_listeners, this);
  OnSourceFailure();
}

void GpsController::OnSourceFailure() {
  // Cannot-open and connection-lost both end here; whichever comes second finds state 0 and
  // reports nothing.
  if (button_ == nullptr || button_->GetGpsState() == 0) return;
  button_->SetGpsState(0);
  button_->RaiseStateChanged(false);
  button_->Invalidate();
}

}  // namespace Pexlor::UI
