// `SkinnedWnd`: the base of every dialog window (about, settings, go-to, print, password,
// licence text, GPS search, pushpin edit and symbol chooser, the left panel, the message
// box). It draws no system controls: its whole face is a list of named elements (panels,
// static texts, text and picture buttons, check boxes, radio buttons, combo boxes, a tab
// strip with tabs and custom areas the subclass draws), painted in skin colours at every
// paint into the back buffer, a canvas over the window's own back store, which the window
// layer shows and keeps between paints: the face is drawn where it is shown, not copied there.
//
// Every element has a state (normal, pressed, hover); a change of state crossfades over
// 600 ms: the new look shows at once under a copy of the old one that fades out, repainted
// by a 25 ms timer while any element is in a transition. All times count from the window's
// base tick (the tick count at construction).
//
// A window with the dialog frame opens centred over its owner's client area, moved inside
// the screen's work area where the owner lies near an edge of the screen (or partly off it),
// so that the whole dialog, its OK and Cancel buttons included, can be reached.
//
// The window is a dialog of the window layer, run modally by `DoModal`; the handler maps
// the layer's events onto the dialog messages: kInitDialog, kSize, kPaint, kEraseBackground
// (swallowed), kCancel (Escape) and kClose (the frame's close) to `OnCancel`, kDefault (an
// Enter no field kept) to the default button (`PressDefaultButton`), mouse moves,
// left presses (double clicks too), left releases and leaving. A subclass fills the window
// in through the virtual operations and answers clicks by element name in `OnClick`.
//
// The standard chrome (`LayoutChrome`): the "win panel" (window background and title strip,
// and the handle by which a window with the dialog frame is dragged), the "window title",
// with the OK/Cancel flag the "ok button" and "cancel button" centred in the bottom strip
// (each as wide as the metrics say, or wider where its text in the current language needs it),
// and with the dialog frame the "cross button" in the top-right corner with its tooltip.
//
// Pictures: PNG 221 (the close cross), PNG 279 (the check-box tick) and the eleven tab
// pieces 265-275, greyscale with alpha, tinted with the skin's colours. A missing one throws
// "Can't load resource" from the constructor (or from the adder that needs it).
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/str.h"
#include "core/timer_object.h"
#include "draw/draw_records.h"
#include "platform/window.h"
#include "ui/toolkit/store_canvas.h"

namespace Pexlor::UI {

// Element kinds.
enum SkinElementKind : int32_t {
  kSkinNone = 0,
  kSkinStaticText = 1,
  kSkinPanel = 2,
  kSkinTextButton = 3,
  kSkinPictureButton = 4,
  kSkinRadioButton = 5,
  kSkinCustomArea = 6,
  kSkinCheckBox = 7,
  kSkinComboBox = 8,
  kSkinTabStrip = 9,
  kSkinTab = 10,
};

// Element states.
inline constexpr int32_t kSkinNormal = 0;
inline constexpr int32_t kSkinPressed = 1;
inline constexpr int32_t kSkinHover = 2;

// How long a change of state crossfades, and the repaint period meanwhile (milliseconds).
inline constexpr uint32_t kSkinFadeMs = 600;
inline constexpr uint32_t kSkinTimerMs = 25;

struct SkinElement {
  uint32_t anim_start = 0;  // ms since the base tick
  uint32_t anim_end = 0;    // equal to anim_start when no transition runs
  int32_t state = kSkinNormal;
  int32_t prev_state = kSkinNormal;
  RectF rect = RectF::EmptyValue();  // hit area
  uint8_t pressed = 0;
  uint8_t pressable = 1;
  uint8_t checked = 0;
  uint8_t toggle = 0;
  uint8_t visible = 1;
  uint8_t enabled = 1;
  sunvex::str_t group;
  std::array<Bitmap, 3> pictures;  // normal, hover, pressed
  const Font* font = nullptr;      // one of the window's fonts; null: no caption
  sunvex::str_t name;
  sunvex::str_t caption;
  sunvex::str_t tooltip;
  RectF text_rect = RectF::EmptyValue();
  RectF box_rect = RectF::EmptyValue();
  RectF frame_rect = RectF::EmptyValue();  // check/radio outline; combo arrow area; tab strip
  float gap_x0 = 0, gap_x1 = 0;  // panel: the stretch of its top border left open for its caption
  int32_t tooltip_index = 0;
  int32_t tab_position = 0;  // 0 first tab, -1 last, else the index
  uint8_t is_static = 0;
  int32_t kind = kSkinNone;

  // x <= right and top <= y <= bottom; callers test x >= left themselves.
  bool HitTest(float x, float y) const { return x <= rect.x1 && y >= rect.y0 && y <= rect.y1; }
  bool InTransition() const { return anim_end != anim_start; }
};

// The window's metrics (set when the window is initialised).
struct SkinMetrics {
  float margin = 5;
  float ok_width = 50;
  float button_height = 28;
  float cancel_width = 70;
  float title_height = 28;
  float bottom_strip = 42;
  float small = 22;  // also the arrow width of combo boxes
  float large = 25;
};

class SkinnedWnd : public platform::WindowHandler {
 public:
  // Tab picture indices (see the tab drawing).
  static constexpr int kTabPictures = 11;
  static constexpr uint32_t kCrossPicture = 221;
  static constexpr uint32_t kTickPicture = 279;
  static constexpr uint32_t kFirstTabPicture = 265;

  SkinnedWnd(bool dialog_frame, bool ok_cancel, const sunvex::str_t& caption_key, bool animation);
  ~SkinnedWnd() override;
  SkinnedWnd(const SkinnedWnd&) = delete;
  SkinnedWnd& operator=(const SkinnedWnd&) = delete;

  // Creates the dialog window over `parent` (0: none) and runs it modally; returns the code
  // `EndDialog` gave (0 accepted, 1 cancelled) or platform::kModalAborted. The window is
  // gone when it returns.
  int32_t DoModal(platform::WindowSystem& system, platform::WindowId parent,
                  const platform::DcRect& rect = {0, 0, 320, 240});
  // Creates the window as a modeless one (the left panel): initialised at once as a modal
  // loop would, and shown. False when the window cannot be made.
  bool Create(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect);
  // The same as a child window of `parent` (`rect` in its client coordinates), not focused.
  bool CreateChild(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect);
  // Ends the modal loop with `code`.
  void EndDialog(int32_t code);

  // --- virtual operations, in slot order ---
  virtual void LayoutContent(bool first) {}
  virtual bool DrawElement(int32_t index, int32_t state, uint8_t alpha) { return false; }
  virtual platform::WindowId GetHwnd() { return window_; }
  virtual void OnOK() {}
  virtual void OnCancel() {}
  virtual void OnInit() {}
  virtual void OnResize(float width, float height) {}
  virtual bool OnMouseDown(float x, float y, uint32_t keys) { return false; }
  virtual void OnPointerMove(float x, float y, uint32_t keys) {}
  virtual bool OnClick(float x, float y, uint32_t keys) { return false; }
  virtual void OnPointerLeave(float x, float y, uint32_t keys) {}
  // The name of the button that Enter presses ("ok button"; empty: none).
  virtual sunvex::str_t DefaultButton() const { return sunvex::str_t(u"ok button"); }

  // Enter (the window layer's default command): the default button, when the window has it
  // shown and enabled, is pressed as a click on it would: `OnClick` at its centre first,
  // then the base's own handling of "ok button" and "cancel button". True when it was.
  bool PressDefaultButton();

  // --- elements ---
  SkinElement* FindElement(const sunvex::str_t& name);
  int32_t FindIndex(const sunvex::str_t& name) const;  // -1 when absent
  // Appends an element as it is (kinds without an adder, such as a subclass's picture).
  int32_t AddElement(SkinElement element);
  SkinElement& ElementAt(int32_t index) { return elements_[static_cast<size_t>(index)]; }
  size_t ElementCount() const { return elements_.size(); }

  // Adders: with `create` the element is appended; without it the element of that name is
  // found (it must exist) and only its geometry and caption change. A max width of -1 means
  // no limit. Each returns the element's index.
  int32_t SetStaticText(const sunvex::str_t& name, const sunvex::str_t& text, bool create, const Font* font, float x,
                        float y, float max_width);
  int32_t SetPanel(const sunvex::str_t& name, const RectF& rect, const sunvex::str_t& caption_name,
                   const sunvex::str_t& caption, bool create);
  int32_t SetTextButton(const RectF& rect, const sunvex::str_t& name, const sunvex::str_t& caption, const Font* font,
                        bool create);
  int32_t AddPictureButton(const sunvex::str_t& name, uint32_t png_id);
  int32_t SetCheckBox(const sunvex::str_t& name, bool create, bool checked, float x, float y, float max_width,
                      const sunvex::str_t& caption);
  int32_t SetRadioButton(const sunvex::str_t& name, bool create, bool checked, float x, float y, float box_width,
                         float box_height, float max_width, const sunvex::str_t& caption);
  int32_t SetComboBox(const sunvex::str_t& name, bool create, float x, float y, float width, float height,
                      const Font* font);
  int32_t SetTab(const sunvex::str_t& name, const sunvex::str_t& caption, const RectF& rect, bool create);
  int32_t LayoutTabs(const sunvex::str_t& strip_name, const RectF& rect, bool create);
  int32_t SetCustomArea(const RectF& rect, const sunvex::str_t& name, bool create);

  // True when (x, y) belongs to tab `index` (overlaps go to the checked tab, else the later).
  bool HitTestTab(int32_t index, float x, float y);

  // --- states ---
  void SetElementState(int32_t index, int32_t from, int32_t to);
  void EndElementAnimation(int32_t index);
  void ResetElementStates();
  void StopAnimationIfSettled();
  bool AnyInTransition() const;
  // The opacity of the element's new look over its transition, 0 at the start to 255 at the
  // end (255 when none runs): the old look is drawn over it with 255 minus this.
  uint8_t TransitionAlpha(int32_t index) const;
  // Milliseconds since the base tick.
  uint32_t Now() const;

  // --- painting and chrome ---
  void PaintElements();
  void LayoutChrome();
  void Invalidate();
  void RequestRelayout() { relayout_ = true; }
  bool relayout_requested() const { return relayout_; }
  void AddTooltip(int32_t index, const RectF& rect, platform::WindowId window);
  // Appends a tooltip key (after the "empty" key 0) and returns its index.
  int32_t RegisterTooltipKey(const sunvex::str_t& key);

  // --- message handling (public for the dialogs that forward to them) ---
  void OnInitDialog();
  void OnSize(int32_t width, int32_t height);
  void OnPaint(platform::MemorySurface& surface, const platform::DcRect& dirty);
  void OnLButtonDown(platform::DcPoint point, uint32_t keys);
  void OnMouseMove(platform::DcPoint point, uint32_t keys);
  void OnLButtonUp(platform::DcPoint point, uint32_t keys);
  void OnMouseLeave(platform::DcPoint point, uint32_t keys);

  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  // --- what subclasses and tests read ---
  const SkinMetrics& metrics() const { return metrics_; }
  const RectF& client_rect() const { return client_; }
  // The canvas the elements are drawn on: over the window's store once the window is
  // initialised (made again when the window layer made a new store, at a change of size;
  // the part of a new store the old one did not cover is cleared to white, and the first
  // paint at a size clears it all to white before drawing), else (no window,
  // or a store of no area) one pixel that texts are measured with; null before the window
  // is initialised.
  Canvas* back_buffer() { return initialised_ || back_buffer_ != nullptr ? BackBuffer() : nullptr; }
  DrawContext& draw_context() { return draw_context_; }
  platform::WindowSystem* system() { return system_; }
  // Gives the window the size width x height about its present centre (dialogs call it from
  // `OnInit`, made at their template's size), kept on the screen (`KeepOnScreen`).
  void ResizeAboutCentre(int32_t width, int32_t height);
  // Moves a top-level window, when part of it lies off the screen, inside the work area of
  // the screen that shows its centre; one larger than the work area keeps its top-left
  // corner (and so its title strip) in it. Children stay where their parent put them.
  void KeepOnScreen();
  bool timer_running() const { return timer_.running(); }
  // While an element crossfades, paint each frame from a kept picture of every element in
  // its new look, drawing over it only the old looks fading out (a frame looks exactly as a
  // full repaint: the kept picture is made again whenever an element's look, place or caption
  // changes, and not used when a fading element lies under a later one). For windows whose
  // `DrawElement` draws only inside the element's rectangle and from what never changes
  // while the window is open, and that draw nothing else onto their store (the frame after
  // the first mends only the fading elements' pixels there); off by default.
  void set_keep_picture_while_fading(bool on) {
    keep_picture_ = on;
    if (!on) kept_.reset();
    kept_in_buffer_ = false;
  }
  bool keeps_picture() const { return kept_ != nullptr; }
  bool animation() const { return animation_; }
  const std::vector<sunvex::str_t>& tooltip_keys() const { return tooltip_keys_; }
  const Bitmap& tab_picture(int list, int index) const { return tab_pictures_[list][index]; }
  PointF press_point() const { return press_point_; }

  Font button_font;
  Font title_font;
  Font tab_font;
  Font control_font;

 protected:
  // Colours of the look (u32, red in the low byte, alpha 255).
  struct Look {
    Colour button_black[3];  // normal, hover, pressed (indexed by the look's state order)
    Colour button_white[3];
    Colour picture_black[3];
    Colour picture_white[3];
    Colour font;
  };
  Look look_{};

  // A text's width in `font`, whole pixels up, measured on the window's canvas (0 before
  // the window has one).
  float TextWidth(const Font* font, const sunvex::str_t& text);
  // A text button's width for `text` in the button font: `least`, or the text with two
  // margins either side where it needs more.
  float TextButtonWidth(const sunvex::str_t& text, float least);

 private:
  // Create and CreateChild: a window of `kind` (pop-up or child), initialised and shown.
  bool CreateWith(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect,
                  uint32_t kind);
  enum LookState { kLookNormal = 0, kLookHover = 1, kLookPressed = 2 };
  static int LookOf(int32_t state) { return state == kSkinNormal ? kLookNormal : state == kSkinHover ? kLookHover : kLookPressed; }

  int32_t Existing(const sunvex::str_t& name);
  // The adders' "create or update" step: with `create`, a new element named `name`, set up by
  // `init`, is added; otherwise the existing element of that name is found (it throws when
  // there is none). Returns its index.
  template <class Init>
  int32_t CreateOrFind(bool create, const sunvex::str_t& name, Init&& init) {
    if (!create) return Existing(name);
    SkinElement e;
    e.name = name;
    init(e);
    return AddElement(std::move(e));
  }
  void MeasureText(const Font* font, const sunvex::str_t& text, float* width, float* height);
  sunvex::str_t Fit(const Font* font, const sunvex::str_t& text, float max_width);
  void DrawOne(int32_t index, int32_t state, uint8_t alpha);
  // Everything the first pass of each element draws from (see `set_keep_picture_while_fading`).
  struct ElementLook {
    int32_t state, prev_state, kind;
    bool fading;
    uint8_t visible, checked, enabled;
    RectF rect, text_rect, frame_rect, box_rect;
    float gap_x0, gap_x1;
    const Font* font;
    const void* pictures[3];
    sunvex::str_t caption;
    friend bool operator==(const ElementLook&, const ElementLook&) = default;
  };
  bool Fading(const SkinElement& e) const { return animation_ && e.state != e.prev_state && e.InTransition(); }
  // The area element `index` may draw on.
  RectF ElementExtent(int32_t index) const;
  // A frame of a crossfade from the kept picture; false when it cannot be (then nothing is drawn).
  bool PaintFromKeptPicture();
  void DrawTab(int32_t index, int32_t state);
  void DrawCaption(const SkinElement& e);
  bool TabPixelHit(int32_t index, float x, float y);
  bool PointInElement(int32_t index, float x, float y);
  void OnTimer(TimerObject* timer);
  Canvas* BackBuffer();

  bool dialog_frame_;
  bool ok_cancel_;
  bool animation_;
  sunvex::str_t caption_key_;

  std::vector<SkinElement> elements_;
  std::array<std::array<Bitmap, kTabPictures>, 3> tab_pictures_;  // normal, hover, pressed lists
  std::unique_ptr<Bitmap> tick_;

  Pen border_pen_;
  Pen control_pen_;
  Pen no_line_{true};
  Brush text_button_brush_[3];  // normal, hover, pressed
  Brush window_brush_;
  Brush panel_brush_;
  Brush title_brush_;
  Brush white_brush_;
  Brush hollow_brush_;

  SkinMetrics metrics_;
  RectF client_ = RectF::EmptyValue();
  std::unique_ptr<Canvas> back_buffer_;
  // The store the back buffer draws into (none while it is the one-pixel canvas).
  StoreCanvasSource back_source_;
  bool keep_picture_ = false;
  std::unique_ptr<Canvas> kept_;  // the back buffer with every element's first pass drawn
  std::vector<ElementLook> kept_looks_;
  RectF kept_client_ = RectF::EmptyValue();
  bool kept_in_buffer_ = false;  // the buffer holds the last frame painted from `kept_`
  bool clear_pending_ = false;   // the next paint clears the buffer to white first (a new size)
  DrawContext draw_context_;
  std::vector<sunvex::str_t> tooltip_keys_;
  uint32_t base_tick_ = 0;
  TimerObject timer_;
  PointF press_point_{0, 0};
  platform::WindowId previous_capture_ = 0;
  bool relayout_ = false;
  bool initialised_ = false;

  platform::WindowSystem* system_ = nullptr;
  platform::WindowId window_ = 0;
  platform::WindowId parent_ = 0;
};

}  // namespace Pexlor::UI
