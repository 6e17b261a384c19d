// `GpsButtonElement` (type id 7013, "GPSBUTTON"): the button that switches GPS input on and
// off and shows the connection by its colour while GPS is on: red without a connection,
// yellow connected without a valid fix, green while fixes are valid.
//
// The one picture (grey with alpha) is tinted five ways at construction; black takes
// "PenButtonNormal" in all five, white takes "BrushButtonNormal" (normal), "ToolBkgHover"
// (hover) and the three GPS colours. The status pictures change grey pixels only (blue,
// green and red pairwise within 20), so a coloured detail keeps its colour.
//
// The button is a toggle: each press switches it and reports `GpsButtonClicked` at once
// (the release reports nothing). Looks: 0 normal, 1 active, 2 hover; while GPS is active,
// or in look 1, the status picture of the GPS state shows. Look changes crossfade over
// 1200 ms on the host's 25 ms ticks.
//
// Threads: the GPS controller writes the GPS state and calls `Invalidate` and
// `RaiseStateChanged` on the GPS reader thread. The state and the repaint flag are atomics;
// both calls hand their events to the user-interface thread through the post function the
// button was made with (without one they are raised at once, for single-threaded use), and
// a task that arrives after the button is gone does nothing. Everything else runs on the
// user-interface thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "ui/mapwindow/gps_sinks.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

class GpsButtonElement : public PrintableElement, public GpsButtonSink {
 public:
  using ClickEvent = event_t<Pexlor::delegate1_t<GpsButtonElement*>>;
  using StateEvent = event_t<Pexlor::delegate2_t<GpsButtonElement*, bool>>;
  using PostFunction = std::function<void(std::function<void()>)>;

  static constexpr uint32_t kFadeMs = 1200;
  // The pictures: normal, hover, red, yellow, green.
  enum Picture { kNormal = 0, kHover = 1, kRed = 2, kYellow = 3, kGreen = 4 };

  // `picture` is copied. `post` runs a task on the user-interface thread (may be empty).
  GpsButtonElement(const Bitmap& picture, const StyleSheet& styles, uint32_t tooltip_index, PostFunction post = {});
  ~GpsButtonElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kGpsButtonElement; }

  // --- element operations ---
  RectF GetRect() override { return rect_; }
  void SetRect(const RectF* rect) override;
  void Layout(DrawContext* dc) override;
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  bool NeedsRepaint() override { return needs_repaint_.load() != 0; }
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;
  void OnTick() override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override { return OnMouseDown(p, buttons); }
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  bool OnMouseLeave() override;

  // GPS switched on or off by the window: fades to the active or the normal look.
  // Nothing when the flag already has that value.
  void SetActive(bool active);
  // Switches the toggle off without a report: the window calls it from the click's handler
  // when GPS could not be switched on, so the press ends in the normal look.
  void SwitchOff() { on_ = 0; }

  // --- GpsButtonSink (any thread) ---
  int32_t GetGpsState() const override { return gps_state_.load(); }
  void SetGpsState(int32_t state) override { gps_state_.store(state); }
  void RaiseStateChanged(bool valid_fix) override;
  void Invalidate() override;

  ClickEvent GpsButtonClicked;
  StateEvent GpsButtonStateChanged;  // true: the state became 2; false: it became 0

  // --- what the window and tests read ---
  bool active() const { return active_ != 0; }
  bool is_on() const { return on_ != 0; }
  int32_t state() const { return state_; }
  int32_t previous_state() const { return prev_state_; }
  bool Animating() const { return anim_end_ != anim_start_; }
  RectF part_rect() const { return part_rect_; }
  const Bitmap& picture(Picture which) const { return pictures_[static_cast<size_t>(which)]; }
  // The picture a look shows now.
  Picture PictureFor(int32_t look) const;

 private:
  int32_t Now() const;
  bool Hit(const PointF* p) const;
  void ChangeState(int32_t from, int32_t to);
  void Settle();
  void LayoutPart();
  // Runs `task` on the user-interface thread (at once without a post function); a task
  // that arrives after the button is gone does nothing.
  void Post(std::function<void()> task);

  std::array<Bitmap, 5> pictures_;
  RectF rect_ = RectF::EmptyValue();
  float picture_width_ = 0;
  float picture_height_ = 0;
  uint32_t base_tick_;
  bool part_made_ = false;
  RectF part_rect_ = RectF::EmptyValue();
  int32_t anim_start_ = 0;
  int32_t anim_end_ = 0;
  int32_t state_ = 0;
  int32_t prev_state_ = 0;
  uint8_t on_ = 0;
  uint8_t fades_ = 1;
  uint8_t active_ = 0;
  std::atomic<uint8_t> needs_repaint_{1};
  std::atomic<int32_t> gps_state_{0};
  uint32_t tooltip_index_;
  PostFunction post_;
  // Cleared by the destructor; posted tasks look at it on the user-interface thread.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Tints `picture` (32-bit) as the GPS button does: each of blue, green and red of a pixel
// becomes a + (b - a) x v / 255 (the quotient truncated toward zero), a the colour for black
// and b for white; with
// `grey_only`, pixels whose three bytes differ pairwise by 20 or more keep their colour.
void tint_gps_picture(Bitmap& picture, Colour black, Colour white, bool grey_only);

}  // namespace Pexlor::UI
