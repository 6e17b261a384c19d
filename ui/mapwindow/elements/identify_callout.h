// `IdentifyCallout` (type id 7007, element "IDCALLOUT"): the balloon the map window shows
// after a click on a feature. A rectangle placed diagonally beside the clicked point and
// joined to it by a pointed tail holds a caption (the feature's title), the feature's card
// and a few buttons. It can be collapsed to its caption strip or expanded (caption, card,
// bottom buttons, resize corner), dragged by its body, resized by its bottom-right corner,
// pinned so that the next identify keeps it, and closed; it follows its anchor when the map
// is panned or zoomed. The callout changes neither the map nor the pushpins: every action is
// one of its events, which the map window answers.
//
// Records of the button panel, at fixed indexes:
//   0 "callout"             the body, drawn by the callout; its fade asks for the ticks of
//                           the 200 ms size animation, which keeps its own clock
//   1 "cross button"        close
//   2 "pin button"          toggle: pinned callouts have z-class 9, unpinned ones 10
//   3 "moar button"         toggle: checked while expanded
//   4 "show me moar button" list every hit at the point in the left panel
//   5 "caption"             the caption in the header font, shortened with U+2026
//   6 "html panel"          the card's area; every move over it reaches the card
//   7 "resize button"       the resize corner (a hit area)
//   8, 9 "edit button", "delete button" on the pushpin layer; 8 "add pushpin button" on others
// Tooltips: base + 0 moar, 1 list, 2 edit, 3 pin, 4 cross, 5 resize, 7 delete (6 is the
// window's flash text).
//
// The anchor is the clicked point snapped onto the feature as drawn (`snap_to_feature`); the
// body sits at an offset from the anchor's device point that drags change. User-interface
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/event.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "ui/mapwindow/elements/button_panel_element.h"
#include "ui/mapwindow/elements/callout_card.h"
#include "ui/mapwindow/elements/snap_to_feature.h"
#include "ui/toolkit/style_sheet.h"

class FeatureLayer;
class MapObject;

namespace Pexlor::UI {

// What the map window hands to a new callout.
struct CalloutInfo {
  uint8_t fades = 1;
  // The buttons' grey pictures (the window keeps them alive).
  const Bitmap* moar_picture = nullptr;
  const Bitmap* moar_checked_picture = nullptr;
  const Bitmap* list_picture = nullptr;
  const Bitmap* pin_picture = nullptr;
  const Bitmap* pin_checked_picture = nullptr;
  const Bitmap* close_picture = nullptr;
  const Bitmap* spare_picture = nullptr;
  MapPoint clicked;  // map units of the view
  sunvex::str_t caption;
  int64_t feature_id = 0;
  // The generation of the layer's rows the id was read in (`Table::RowsGeneration`).
  uint64_t rows_generation = 0;
  MapObject* map = nullptr;
  FeatureLayer* layer = nullptr;
  int32_t maximum_width = 0;
  int32_t maximum_height = 0;
  int32_t tooltip_base = 0;
  sunvex::str_t edit_caption;
  sunvex::str_t delete_caption;
  sunvex::str_t add_pushpin_caption;
  // Where the callout may open, in device pixels: the part of the map that no panel covers.
  // Empty: the whole view of the draw context's transformation.
  RectF view = RectF::EmptyValue();
  // The map's controls in the view (device pixels), which lie above callouts: the callout
  // opens clear of them wherever the view has room for it.
  std::vector<RectF> keep_clear;
};

class IdentifyCallout final : public ButtonPanelElement {
 public:
  // Record indexes.
  static constexpr int32_t kBody = 0;
  static constexpr int32_t kCross = 1;
  static constexpr int32_t kPin = 2;
  static constexpr int32_t kMoar = 3;
  static constexpr int32_t kList = 4;
  static constexpr int32_t kCaption = 5;
  static constexpr int32_t kHtml = 6;
  static constexpr int32_t kResize = 7;
  // Size animation and the anchor's clearance.
  static constexpr uint32_t kToggleMs = 200;
  static constexpr float kAnchorClearance = 30;
  // The bottom buttons' least widths; longer texts make them wider.
  static constexpr float kEditWidth = 70;
  static constexpr float kDeleteWidth = 70;
  static constexpr float kAddWidth = 120;

  using CalloutEvent = event_t<Pexlor::basic_delegate<IdentifyCallout*>>;
  using PointEvent = event_t<Pexlor::basic_delegate<IdentifyCallout*, double, double>>;
  using EditEvent = event_t<Pexlor::basic_delegate<IdentifyCallout*, int64_t, uint8_t*>>;
  using FeatureEvent = event_t<Pexlor::basic_delegate<IdentifyCallout*, int64_t>>;
  using FlashEvent = event_t<Pexlor::basic_delegate<IdentifyCallout*, int64_t, FeatureLayer*>>;
  using LinkEvent = event_t<Pexlor::basic_delegate<IdentifyCallout*, const sunvex::str_t&>>;

  // `card` shows the feature's card (null: the callout has no card); the callout loads it.
  IdentifyCallout(const CalloutInfo& info, DrawContext* dc, const StyleSheet& styles,
                  std::unique_ptr<CalloutCard> card);
  ~IdentifyCallout() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kIdentifyCallout; }

  // --- element operations ---
  RectF GetRect() override { return rect_; }
  void SetRect(const RectF* rect) override;
  void Layout(DrawContext* dc) override;
  bool OnDoubleClick(const PointF* p, uint32_t buttons) override;
  bool OnMouseWheel(const PointF* p, int32_t delta, uint32_t buttons, bool ctrl, bool shift) override;
  // The element rectangle's size in whole pixels.
  virtual void GetSize(int32_t* width, int32_t* height);

  // --- hooks ---
  bool BeforePress(const PointF* p, uint32_t buttons) override;
  bool OnRecordReleased(const PointF* p, uint32_t buttons) override;
  bool OnRecordMove(int32_t index, const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;
  void OnViewChanged() override;
  bool DrawRecord(int32_t index, int32_t state, uint8_t alpha) override;
  bool OnRecordFadeTick(int32_t index, uint32_t elapsed) override;
  // The fades' tick, then the next frame of a size change that is running.
  void OnTick() override;
  void OnButtonClick(int32_t index) override;

  // New captions of the edit and delete buttons (a language change); the add-pushpin
  // button keeps its text.
  void SetButtonCaptions(const sunvex::str_t& edit_caption, const sunvex::str_t& delete_caption);
  // A new caption (the feature's label changed), shortened as at construction; a collapsed
  // callout takes the new caption strip's width, an expanded one widens where the caption
  // strip needs more than it has (and so does one that is changing between the two), and
  // the least width of a resize follows the caption. The caption never lies over the
  // header's buttons.
  void SetCaption(const sunvex::str_t& caption);
  // Builds the card again from the feature as it is now (its row changed, or the language)
  // and repaints; a size animation in progress goes on.
  void ReloadCard();

  // Collapses an expanded callout or expands a collapsed one, over 200 ms when `animate`.
  void ToggleExpanded(bool animate);
  // Moves the body by a drag of (dx, dy) pixels against the pointer (the press point minus
  // the pointer), the old and new places repainted.
  void MoveBy(int32_t dx, int32_t dy);
  // Gives the body the inner size (w, h), its top-left corner kept.
  void ResizeTo(int32_t w, int32_t h);
  // Places the body at its offsets from the anchor's device point, less a drag (dx, dy).
  void PlaceAtAnchor(int32_t dx, int32_t dy);

  // --- state, for the window and tests ---
  const RectF& callout_rect() const { return callout_rect_; }
  const RectF& panel_rect() const { return panel_rect_; }
  const std::vector<PointF>& outline() const { return outline_; }
  MapPoint anchor() const { return anchor_; }
  PointF anchor_device() const { return anchor_device_; }
  PointF offset() const { return {offset_x_, offset_y_}; }
  bool expanded() const { return expanded_ != 0; }
  bool pinned() const { return RecordAt(kPin).checked != 0; }
  bool pushpin_layer() const { return pushpin_layer_ != 0; }
  const sunvex::str_t& caption() const { return caption_; }
  int64_t feature_id() const { return feature_id_; }
  uint64_t rows_generation() const { return rows_generation_; }
  int32_t tooltip_base() const { return tooltip_base_; }
  FeatureLayer* layer() const { return layer_; }
  float content_width() const { return content_w_; }
  float content_height() const { return content_h_; }
  float minimum_width() const { return min_w_; }
  float minimum_height() const { return min_h_; }
  PointF remembered_size() const { return {remembered_w_, remembered_h_}; }
  CalloutCard* card() const { return card_.get(); }
  const SkinElement& RecordAt(int32_t index) const { return records_[static_cast<size_t>(index)]; }
  using ButtonPanelElement::RecordAt;

  // --- events ---
  CalloutEvent CloseRequested;
  PointEvent ShowListRequested;
  EditEvent EditPushpinRequested;
  FeatureEvent DeletePushpinRequested;
  FlashEvent FlashRequested;
  PointEvent AddPushpinRequested;
  LinkEvent LinkClicked;
  CalloutEvent ResizeCursorWanted;
  CalloutEvent ArrowCursorWanted;
  CalloutEvent HandCursorWanted;

 private:
  void SnapAnchor();
  // The caption (a space for an empty one) shortened to the room beside the button cells,
  // and its measured size.
  void FitCaption(const sunvex::str_t& caption);
  // Collapsed, the body is as wide as its caption strip (never wider than the maximum).
  float CollapsedWidth() const;
  // The bottom buttons as wide as their texts need, never below their least widths.
  void SizeBottomButtons();
  // The inner width the bottom row needs.
  float LeastBottomWidth() const;
  void Build();
  // Places the callout, at the size it now has, in the corner of its anchor that shows most
  // of it in the view, then shifts it wholly into the view, and then, where that place lies
  // under one of the map's controls, moves it the least way to a place in the view clear of
  // them all and of its anchor, when there is one.
  void PlaceInView();
  void LayoutParts(bool first);
  void BuildOutline();
  void UpdateElementRect();
  void UpdateTooltip(uint32_t k, const RectF& rect, bool shown);
  void OnExtentChanged(DisplayTransform* transform);
  PointF AnchorToDevice() const;
  PointF PanelPoint(const PointF& p) const { return {p.x - panel_rect_.x0, p.y - panel_rect_.y0}; }
  void Repaint();
  // One frame of the size change at `elapsed` (ms since the base tick): the size on its way
  // from the start to the target, the target itself from its end on, when busy ends.
  void StepSizeChange(uint32_t elapsed);

  // The pictures of the buttons, used while building.
  struct Pictures {
    const Bitmap* moar = nullptr;
    const Bitmap* moar_checked = nullptr;
    const Bitmap* list = nullptr;
    const Bitmap* pin = nullptr;
    const Bitmap* pin_checked = nullptr;
    const Bitmap* close = nullptr;
  };
  Pictures pictures_;
  RectF callout_rect_ = RectF::EmptyValue();
  RectF view_ = RectF::EmptyValue();  // where it opens (`CalloutInfo::view`)
  std::vector<RectF> keep_clear_;     // `CalloutInfo::keep_clear`
  RectF panel_rect_ = RectF::EmptyValue();
  MapPoint anchor_;
  MapPoint clicked_;
  DisplayTransform* transform_ = nullptr;
  float offset_x_ = 35;
  float offset_y_ = 35;
  std::vector<PointF> outline_;
  PointF anchor_device_{};
  int32_t drag_dx_ = 0;
  int32_t drag_dy_ = 0;
  float cell_w_ = 10, cell_h_ = 10, edit_w_ = 70, bottom_h_ = 20, delete_w_ = 70, add_w_ = 120;
  float start_w_ = 0, start_h_ = 0, target_w_ = 0, target_h_ = 0, start_ox_ = 0, start_oy_ = 0;
  float remembered_w_ = 0, remembered_h_ = 0;
  // The running size change's start and end, in ms since the base tick.
  uint32_t change_start_ = 0, change_end_ = 0;
  float min_w_ = 0, min_h_ = 0;
  std::unique_ptr<CalloutCard> card_;
  sunvex::str_t caption_;
  int64_t feature_id_ = 0;
  uint64_t rows_generation_ = 0;
  FeatureLayer* layer_ = nullptr;
  MapObject* map_ = nullptr;
  int32_t max_w_ = 0;
  int32_t max_h_ = 0;
  uint8_t pushpin_layer_ = 0;
  Font header_font_;
  Font button_font_;
  uint8_t expanded_ = 0;
  uint8_t panel_pressed_ = 0;
  float caption_w_ = 0, caption_h_ = 0;
  float content_w_ = 0, content_h_ = 0;
  int32_t tooltip_base_ = 0;
  sunvex::str_t edit_caption_, delete_caption_, add_caption_;
  uint8_t link_hover_ = 0;
};

}  // namespace Pexlor::UI
