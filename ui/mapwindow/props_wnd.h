// `PropsWnd`: the values of the settings window that the map window keeps while a map is
// shown (the window itself comes with the GPS settings): the GPS mode, the GPS receiver's
// port and speed, British units and go-to in degrees. The map window takes them from the
// settings when a map opens (only when the settings read well) and gives them back before
// the settings are written at the end of the run.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "ui/toolkit/app_settings.h"

namespace Pexlor::UI {

class PropsWnd {
 public:
  // Starts with the built-in defaults of the settings.
  PropsWnd() = default;

  void SetComPort(const sunvex::str_t& port) { com_port_ = port; }
  const sunvex::str_t& GetComPort() const { return com_port_; }
  void SetBaudRate(uint32_t rate) { baud_rate_ = rate; }
  uint32_t GetBaudRate() const { return baud_rate_; }

  // Takes the values of `settings` when they are valid; otherwise keeps its own.
  void LoadFrom(const AppSettings& settings) {
    if (!settings.valid) return;
    gps_mode = settings.gps_mode;
    british_units = settings.british_units;
    goto_degrees = settings.goto_degrees;
    com_port_ = settings.gps_port_name;
    baud_rate_ = settings.gps_baud_rate;
  }
  // Copies its values into `settings`.
  void StoreTo(AppSettings& settings) const {
    settings.gps_mode = gps_mode;
    settings.british_units = british_units;
    settings.goto_degrees = goto_degrees;
    settings.gps_port_name = com_port_;
    settings.gps_baud_rate = baud_rate_;
  }

  uint32_t gps_mode = AppSettings{}.gps_mode;
  bool british_units = AppSettings{}.british_units;
  bool goto_degrees = AppSettings{}.goto_degrees;

 private:
  sunvex::str_t com_port_;
  uint32_t baud_rate_ = AppSettings{}.gps_baud_rate;
};

}  // namespace Pexlor::UI
