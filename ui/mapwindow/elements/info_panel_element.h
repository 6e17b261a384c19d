// `InfoPanelElement` (type id 7014, element "INFOPANEL"): the small bar at the top centre of
// the map, just below the upper panel, shown while measuring. It holds one line of text (the
// measured lengths), a "Clear" text button on its left and a close picture button on its
// right; releasing the close button raises `CloseClicked`, the clear button `ClearClicked`
// (the release point decides, not the pressed button). The map window writes the text and
// the caption, shows and hides the panel and answers the two events.
//
// Records of the button panel, in drawing order:
//   0 "bkg panel"     drawn by the panel (border and "ControlBkg"), neither pressable nor fading
//   1 "cross button"  the close picture, 7.5 pixels in from the right and top edges
//   2 "clear button"  the caption in "TextFont", margin 5 from the left, centred vertically
//   3 "text label"    the text, shortened with U+2026 to the room between the buttons
// Tooltips: base + 0 belongs to the clear button, base + 1 to the close button.
//
// The panel is 300 x 30 as the window makes it, wider where its text and caption need more
// (up to the view's width; it never narrows again while it lives), and stays centred in the
// device rectangle of the view's display transformation: a change moves it and invalidates
// the old and new places. Changes of text, caption or place are laid out at the next paint.
//
// A hidden panel (the window shows it only while measuring) draws nothing and takes no
// input: a click where it sits reaches the map. `QueryType` answers 7014, 7001 and 7002,
// not the button panel's 7007. User-interface thread only.
#pragma once

#include <cstdint>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "ui/mapwindow/elements/button_panel_element.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

class ElementRegistry;

class InfoPanelElement : public ButtonPanelElement {
 public:
  using PanelEvent = event_t<Pexlor::delegate_t>;

  // The window passes its element style sheet and overlay draw context, the grey close
  // picture (PNG 221), the index of the panel's first tooltip text, y = the upper panel's
  // height + 1, width 300 and height 30.
  InfoPanelElement(const StyleSheet& styles, DrawContext* dc, const Bitmap& close_picture, uint32_t tooltip_base,
                   double y, double width, double height);
  ~InfoPanelElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kInfoPanelElement; }

  // --- element operations ---
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  void SetRect(const RectF* rect) override;
  void Layout(DrawContext* dc) override;
  bool OnMouseDown(const PointF* p, uint32_t buttons) override;
  bool OnMouseUp(const PointF* p, uint32_t buttons) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override { return OnMouseDown(p, buttons); }
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;

  // --- hooks ---
  bool DrawRecord(int32_t index, int32_t state, uint8_t alpha) override;
  bool OnRecordReleased(const PointF* p, uint32_t buttons) override;

  // Lays the four records out for the panel rectangle (adds the clear button and the label
  // on the first call).
  void Relayout(DrawContext* dc);

  // --- what the map window writes ---
  void SetText(const sunvex::str_t& text) { text_ = text; }
  void SetClearCaption(const sunvex::str_t& caption) { clear_caption_ = caption; }
  void SetShown(bool shown) { shown_ = shown ? 1 : 0; }
  // Marks the panel for layout at the next paint.
  void ApplyLayout() { needs_relayout_ = 1; }
  // Marks it for repaint and invalidates its rectangle (the animation is stopped first when
  // nothing fades).
  void Refresh();

  PanelEvent CloseClicked;
  PanelEvent ClearClicked;

  // --- what the window and tests read ---
  bool shown() const { return shown_ != 0; }
  const sunvex::str_t& text() const { return text_; }
  const sunvex::str_t& clear_caption() const { return clear_caption_; }
  RectF panel_rect() const { return panel_rect_; }
  RectF clear_cache() const { return clear_cache_; }
  RectF close_cache() const { return close_cache_; }
  uint32_t tooltip_base() const { return tooltip_base_; }
  bool needs_relayout() const { return needs_relayout_ != 0; }
  const Font& text_font() const { return text_font_; }

 private:
  static constexpr int32_t kBackground = 0;
  static constexpr int32_t kCross = 1;

  void LayoutClearButton(bool first);
  void LayoutTextLabel(DrawContext* dc, bool first);
  void OnDeviceRectChanged(DisplayTransform* transform);
  bool AnyHeld() const;

  DisplayTransform* transform_ = nullptr;
  Font text_font_;
  uint8_t shown_ = 0;
  sunvex::str_t text_;
  RectF panel_rect_ = RectF::EmptyValue();
  RectF clear_cache_ = RectF::EmptyValue();
  RectF close_cache_ = RectF::EmptyValue();
  sunvex::str_t clear_caption_ = u"Clear";
  uint32_t tooltip_base_;
  uint8_t needs_relayout_ = 0;
};

// Registers the maker of "INFOPANEL" (needs the display transformation, the close picture,
// the tooltip base and the upper panel's height in the make arguments).
void register_info_panel_maker(ElementRegistry& registry);

}  // namespace Pexlor::UI
