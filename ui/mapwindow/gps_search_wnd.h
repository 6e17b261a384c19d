// `GpsSearchWnd`: the small modal window "Search for GPS device" shown while the settings
// window's worker runs the device search. It is the search's `GpsProbeListener`: the worker
// reports the range, the position and the port being checked, and asks whether the user
// cancelled. A progress bar over the port list, the text "Checking port " and the port's
// name under it (shortened with an ellipsis), and Cancel.
//
// Threads: the window lives on the user-interface thread; the listener operations run on
// the worker. `on_checking_port` waits (without a limit) until the window has been shown
// (`OnInit` sets the shown event), writes the text under the window's text lock and asks
// for a repaint (the window layer's invalidate queues from any thread). Cancel only sets the
// flag: the window stays until the worker, whose probe of the current port finishes first,
// has its modal loop ended on the user-interface thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/str.h"
#include "draw/draw_records.h"
#include "gps/gps_data_source.h"
#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::UI {

class GpsSearchWnd : public SkinnedWnd, public GPS::GpsProbeListener {
 public:
  static constexpr int32_t kWidth = 450;
  static constexpr float kBarHeight = 35;
  static constexpr float kBarFrame = 1;
  static constexpr float kTextLine = 28;

  GpsSearchWnd();
  ~GpsSearchWnd() override;

  // Before each search: range, position and the cancel flag back to 0, the shown event reset.
  void Reset();

  // --- SkinnedWnd ---
  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnCancel() override;
  void OnInit() override;

  // --- GpsProbeListener (the worker) ---
  void set_range(int32_t min, int32_t max) override;
  void set_position(int32_t index) override;
  void on_checking_port(const sunvex::str_t& port_name) override;
  bool is_cancelled() override { return cancelled_.load(); }

  // --- what the settings window and tests read ---
  float range_min() const { return range_min_.load(); }
  float range_max() const { return range_max_.load(); }
  float position() const { return position_.load(); }
  sunvex::str_t description();
  // How many times a listener operation asked for a repaint.
  uint32_t repaints_asked() const { return repaints_.load(); }
  // The filled part of the bar for the bar rectangle `bar` (empty for an empty range).
  RectF FilledRect(const RectF& bar) const;
  RectF bar_rect() const { return bar_rect_; }
  // Sets the shown event (`OnInit` does; tests without a window too).
  void MarkShown();
  // The window system and window of the showing window, for the worker (null and 0 before
  // `OnInit` and after `Reset`).
  platform::WindowSystem* shown_system() const { return shown_system_.load(); }
  platform::WindowId shown_window() const { return shown_window_.load(); }

 private:
  void DrawProgressBar();

  Font description_font_;
  Brush bar_brush_;
  std::mutex text_mutex_;
  sunvex::str_t description_;  // guarded by the text lock
  std::atomic<float> range_min_{0}, range_max_{0}, position_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<uint32_t> repaints_{0};
  std::atomic<platform::WindowSystem*> shown_system_{nullptr};
  std::atomic<platform::WindowId> shown_window_{0};
  std::mutex shown_mutex_;
  std::condition_variable shown_changed_;
  bool shown_ = false;
  RectF bar_rect_ = RectF::EmptyValue();
  float description_max_ = 0;
};

}  // namespace Pexlor::UI
