// Overlay elements: the controls and read-outs drawn over the map (upper panel, slide bar,
// scale bar, north arrow, overview, coordinates, identify callout, info panel, measure line,
// tool buttons, GPS button and marker).
//
// An element paints itself on the map window's transparent overlay canvas, answers the
// mouse input the window routes to it and tells its host what it needs through seven
// events; it never calls the window. The host creates an element, sets its name and
// z-class, subscribes its handlers (always invalidate; the others where the element uses
// them) and keeps it in a list ordered by z-class: it paints the list back to front and
// offers presses, releases and double clicks front to back until an element returns true.
// The printed page sizes and places printable elements through the same operations.
//
// `MapElement` (type id 7001) holds the events, the name, the visible flag and the z-class
// and gives every operation a do-nothing default; `PrintableElement` (7002) adds the two
// sizing operations and is the base of every element class. Events are raised at once, each
// delegate in subscription order; destroying an element deletes the delegates still
// subscribed (the event lists go from the last declared to the first).
//
// Conventions: points and rectangles are float device pixels of the overlay; the empty
// rectangle is (0, 0, -1, -1); buttons is a bit set (1 left, 2 right, 4 middle); the wheel
// delta is signed, 120 a notch. User-interface thread only; the base holds no lock.
#pragma once

#include <cstdint>

#include "core/canvas.h"
#include "core/delegate.h"
#include "core/event.h"
#include "core/point_rect.h"
#include "core/str.h"
#include "core/typed_object.h"

namespace Pexlor::UI {

// Type ids of the overlay element classes. 7005 and 7011 belong to no class; the
// coordinates element reports the base id 7002; the identify callout shares 7007 with its
// base, and the info panel answers 7014 but not 7007.
namespace element_ids {
inline constexpr int32_t kMapElement = 7001;
inline constexpr int32_t kPrintableElement = 7002;
inline constexpr int32_t kCoordsElement = 7002;
inline constexpr int32_t kScaleBarElement = 7003;
inline constexpr int32_t kToolButtonElement = 7004;
inline constexpr int32_t kSlideBarElement = 7006;
inline constexpr int32_t kButtonPanelElement = 7007;
inline constexpr int32_t kIdentifyCallout = 7007;
inline constexpr int32_t kUpperPanelElement = 7008;
inline constexpr int32_t kOverviewElement = 7009;
inline constexpr int32_t kNorthArrowElement = 7010;
inline constexpr int32_t kGpsElement = 7012;
inline constexpr int32_t kGpsButtonElement = 7013;
inline constexpr int32_t kInfoPanelElement = 7014;
inline constexpr int32_t kMeasureElement = 7015;
}  // namespace element_ids

// One row of the element class table: the class, its type id and the names the map window
// gives its instances (several for the tool buttons; none for the button panel base).
struct ElementClassInfo {
  const char* class_name;
  int32_t type_id;
  const char16_t* const* config_names;  // null-terminated list
};
// The thirteen element classes in type-id order.
const ElementClassInfo* element_class_table(int32_t* count);
// The type id of the class whose instances carry `config_name`; 0 for an unknown name.
int32_t element_type_for_name(const sunvex::str_t& config_name);

// Animation period every element asks for (milliseconds).
inline constexpr uint32_t kElementTickMs = 25;

class MapElement : public TypedObject {
 public:
  using ElementEvent = event_t<Pexlor::delegate1_t<MapElement*>>;
  using InvalidateEvent = event_t<Pexlor::delegate3_t<MapElement*, const RectF*, bool>>;
  using AnimationStartEvent = event_t<Pexlor::delegate2_t<MapElement*, uint32_t>>;
  using TooltipAddEvent = event_t<Pexlor::delegate3_t<MapElement*, RectF, uint32_t>>;
  using TooltipRemoveEvent = event_t<Pexlor::delegate2_t<MapElement*, uint32_t>>;

  MapElement() = default;
  ~MapElement() override = default;
  MapElement(const MapElement&) = delete;
  MapElement& operator=(const MapElement&) = delete;

  void* QueryType(int32_t id) override { return id == element_ids::kMapElement ? this : nullptr; }
  int32_t TypeId() const override { return element_ids::kMapElement; }

  // --- virtual operations, in slot order ---
  // The element's rectangle in overlay pixels.
  virtual RectF GetRect() { return RectF::EmptyValue(); }
  // One animation step; the host calls it every 25 ms between animation start and stop.
  virtual void OnTick() {}
  // True when the element asked to be drawn again.
  virtual bool NeedsRepaint() { return false; }
  // Clears the element's area to transparent white and marks it for repaint.
  virtual void Erase(DrawContext* dc) {}
  // Recomputes the element's parts for its rectangle and state.
  virtual void Layout(DrawContext* dc) {}
  // Draws the element on the context's canvas and clears the repaint mark.
  virtual void Paint(DrawContext* dc, uint32_t flags) {}
  // Mouse input; true means the element consumed it.
  virtual bool OnMouseDown(const PointF* p, uint32_t buttons) { return false; }
  virtual bool OnMouseUp(const PointF* p, uint32_t buttons) { return false; }
  virtual bool OnDoubleClick(const PointF* p, uint32_t buttons) { return false; }
  virtual bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) { return false; }
  virtual bool OnMouseWheel(const PointF* p, int32_t delta, uint32_t buttons, bool ctrl, bool shift) { return false; }
  virtual bool OnMouseLeave() { return false; }

  // --- events (the host subscribes) ---
  ElementEvent capture;              // wants all mouse input
  ElementEvent release;              // gives the mouse back
  InvalidateEvent invalidate;        // area (null: the whole window), erase
  AnimationStartEvent animation_start;  // interval (elements pass 25)
  ElementEvent animation_stop;
  TooltipAddEvent tooltip_add;       // region, tooltip index
  TooltipRemoveEvent tooltip_remove;  // tooltip index

  // --- what the host sets ---
  sunvex::str_t name;
  uint8_t visible = 1;
  uint32_t z_class = 0;

 protected:
  // The raising helpers every element uses.
  void RaiseInvalidate(bool erase = false);  // the element's own rectangle
  void RaiseInvalidate(const RectF* area, bool erase) { event_raise(invalidate, this, area, erase); }
  void RaiseAnimationStart() { event_raise(animation_start, this, kElementTickMs); }
  void RaiseAnimationStop() { event_raise(animation_stop, this); }
  void RaiseCapture() { event_raise(capture, this); }
  void RaiseRelease() { event_raise(release, this); }
  void RaiseTooltipAdd(const RectF& region, uint32_t index) { event_raise(tooltip_add, this, region, index); }
  void RaiseTooltipRemove(uint32_t index) { event_raise(tooltip_remove, this, index); }
};

class PrintableElement : public MapElement {
 public:
  void* QueryType(int32_t id) override {
    return id == element_ids::kMapElement || id == element_ids::kPrintableElement ? this : nullptr;
  }
  int32_t TypeId() const override { return element_ids::kPrintableElement; }

  // The size in device pixels the element needs on this context (the screen, or a printer
  // page with its own resolution); the outputs are left as they are by default.
  virtual void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) {}
  // Stores the rectangle and marks the element for layout and repaint.
  virtual void SetRect(const RectF* rect) {}
};

// `element` as a printable element (every element class is one); null for null.
inline PrintableElement* as_printable_element(MapElement* element) {
  return query_type<PrintableElement>(element, element_ids::kPrintableElement);
}

class MeasureElement;
// `element` as the measure element, or null (also for a null element).
inline MeasureElement* as_measure_element(MapElement* element) {
  return query_type<MeasureElement>(element, element_ids::kMeasureElement);
}

}  // namespace Pexlor::UI
