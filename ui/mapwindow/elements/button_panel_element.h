// `ButtonPanelElement` (type id 7007): the base of the overlay elements made of several
// clickable parts (the identify callout, the info panel). It keeps a list of `SkinElement`
// records, the same record the skinned dialogs use, of four kinds: labels (1), text buttons
// (3), picture buttons (4) and custom areas (11, whose moves go to `OnRecordMove`), and does
// for all of them together: hit testing (x0 <= x < x1, y0 <= y < y1, from the last record to
// the first), the normal / hover / pressed looks, toggles with exclusive groups, 600 ms
// crossfades between looks and painting at an alpha. Subclasses add their records and
// react through eight hooks.
//
// Looks: normal -> hover (pointer enters, 600 ms fade) -> pressed (press, at once) -> normal
// (release, 600 ms fade); a held record dragged off fades to hover and shows pressed again
// when the pointer comes back. A toggle flips on each press; within a non-empty group a
// checked member ignores presses (but takes them) and checking one fades the others to
// normal. While a fade runs the new look is drawn at full alpha and the old one over it at
// 255 minus the progress; the element asks its host for 25 ms ticks (animation start) while
// any record fades and says when the last has settled (animation stop). With animation off
// looks change at once and no animation event is raised.
//
// Times count in milliseconds from the element's base tick (platform::tick_count at
// construction). Colours, brushes and the pressed-state white picture colour (stored by the
// map window's style sheet under "PictureHoverWhite") are read once from the style sheet.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/canvas.h"
#include "core/str.h"
#include "draw/draw_records.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

// Record kinds an overlay element uses (the others belong to the dialogs).
inline constexpr int32_t kPanelLabel = kSkinStaticText;          // 1
inline constexpr int32_t kPanelTextButton = kSkinTextButton;     // 3
inline constexpr int32_t kPanelPictureButton = kSkinPictureButton;  // 4
inline constexpr int32_t kPanelCustomArea = 11;

// The text shortened one character at a time, its last character replaced with U+2026,
// until its width in `font` is below `max_width`; a text that never fits ends empty.
sunvex::str_t EllipsizeText(DrawContext* dc, const Font* font, const sunvex::str_t& text, float max_width);

class ButtonPanelElement : public PrintableElement {
 public:
  ButtonPanelElement(const StyleSheet& styles, DrawContext* dc, bool animate);
  ~ButtonPanelElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kButtonPanelElement; }

  // --- element operations ---
  void OnTick() override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override { return true; }
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  bool OnMouseWheel(const PointF* p, int32_t delta, uint32_t buttons, bool ctrl, bool shift) override {
    return false;
  }
  bool OnMouseLeave() override;

  // --- hooks, in slot order ---
  // Called first on every press; true ends the press handling with true.
  virtual bool BeforePress(const PointF* p, uint32_t buttons) { return false; }
  // A held pressable record was released.
  virtual bool OnRecordReleased(const PointF* p, uint32_t buttons) { return false; }
  // A move over a held record or a custom area; true: the subclass handled it.
  virtual bool OnRecordMove(int32_t index, const PointF* p, uint32_t buttons, bool ctrl, bool shift) { return false; }
  // Called at the end of `OnMouseLeave`.
  virtual bool AfterMouseLeave() { return false; }
  // Called at the start of every paint, before the records are drawn.
  virtual void OnViewChanged() {}
  // Called before a record is drawn; true: the subclass drew it.
  virtual bool DrawRecord(int32_t index, int32_t state, uint8_t alpha) { return false; }
  // Each fading record at each tick, with the milliseconds since the base tick.
  virtual bool OnRecordFadeTick(int32_t index, uint32_t elapsed) { return false; }
  // A pressable record was pressed, or the pointer moved over an enabled record while none
  // is held.
  virtual void OnButtonClick(int32_t index) {}

  // --- records ---
  SkinElement* FindButton(const sunvex::str_t& name);
  int32_t FindIndex(const sunvex::str_t& name) const;  // -1 when absent
  // Adds (create) or updates the text button `name`: the caption is shortened to the width
  // less two margins and centred; the rectangle is rounded to whole pixels. Returns the
  // record's index, -1 when an update finds no such record.
  int32_t SetTextButton(const RectF& rect, const sunvex::str_t& name, bool create, const sunvex::str_t& caption,
                        const Font* font, const sunvex::str_t& group);
  // Adds a picture button from a grey picture, tinted three ways; its rectangle is set by the
  // subclass. Returns its index.
  int32_t AddPictureButton(const sunvex::str_t& name, const Bitmap& picture);
  // Adds (create) or updates the label `name` at (x, y), shortened to `max_width` unless it
  // is -1. Returns the index, -1 when an update finds no such record.
  int32_t SetLabel(const sunvex::str_t& text, const sunvex::str_t& name, bool create, const Font* font, float x,
                   float y, float max_width);
  // Appends a record as it is (custom areas). Returns its index.
  int32_t AddRecord(SkinElement record);
  SkinElement& RecordAt(int32_t index) { return records_[static_cast<size_t>(index)]; }
  int32_t RecordCount() const { return static_cast<int32_t>(records_.size()); }

  // --- looks ---
  // Starts the change of record `index` from look `previous` to `next` over `duration` ms
  // (at once when 0 or when animation is off); a label keeps its look unless busy.
  void SetButtonState(int32_t index, int32_t previous, int32_t next, uint32_t duration);
  // Ends the record's fade at once.
  void SettleButton(int32_t index);
  // Raises invalidate with the element's rectangle.
  void Invalidate() { RaiseInvalidate(false); }
  // Whether a record fades, or the element is busy (a change of its own runs on the ticks).
  bool AnyFading() const;
  // Milliseconds since the base tick.
  uint32_t Now() const;

  RectF GetRect() override { return rect_; }

  bool animate() const { return animate_ != 0; }
  bool busy() const { return busy_ != 0; }
  void set_busy(bool busy) { busy_ = busy ? 1 : 0; }
  PointF last_press_point() const { return last_press_; }
  float margin() const { return margin_; }

 protected:
  void StartAnimationIfRunning();
  void StopAnimationIfSettled();
  void DrawButton(int32_t index, int32_t state, uint8_t alpha);
  void DrawTextButton(int32_t index, int32_t state, uint8_t alpha);
  void DrawPictureButton(int32_t state, int32_t index, uint8_t alpha);
  void MeasureText(const Font* font, const sunvex::str_t& text, float* width, float* height);
  void SetRepaint() { needs_repaint_ = 1; }

  DrawContext* dc_;
  RectF rect_ = RectF::EmptyValue();
  uint8_t animate_;
  std::vector<SkinElement> records_;
  uint32_t base_tick_;
  uint8_t busy_ = 0;
  uint8_t needs_repaint_ = 1;
  uint8_t erase_pending_ = 0;
  float margin_ = 5.0f;
  PointF last_press_{};
  Brush text_brush_normal_;
  Brush text_brush_hover_;
  Brush text_brush_pressed_;
  Pen button_pen_;
  Brush scratch_brush_;
  Pen border_pen_;
  Brush background_brush_;
  Colour button_black_ = 0xff000000;
  Colour button_white_ = 0xff000000;
  Colour button_hover_black_ = 0xff000000;
  Colour button_hover_white_ = 0xff000000;
  Colour button_pressed_black_ = 0xff000000;
  Colour button_pressed_white_ = 0xff000000;
  Colour picture_black_ = 0xff000000;
  Colour picture_white_ = 0xff000000;
  Colour picture_hover_black_ = 0xff000000;
  Colour picture_hover_white_ = 0xff000000;
  Colour picture_pressed_black_ = 0xff000000;
  Colour picture_pressed_white_ = 0xff000000;

 private:
  // Set while the new look of a record whose old look is drawn over it is painted: the
  // caption then comes with the old look's drawing only, so that it is drawn once.
  bool caption_deferred_ = false;
};

}  // namespace Pexlor::UI
