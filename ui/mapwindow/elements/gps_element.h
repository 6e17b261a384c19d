// `GpsElement` (type id 7012, "GPSELEMENT"): the marker drawn at the current GPS position.
//
// The position is kept in map coordinates (the view's spatial reference), so the marker
// stays on its place while the map is panned, zoomed or turned. The marker is hidden until
// the first valid position; the picture is placed with its left edge at x - width / 2 and
// its top at y - height / 2 (integer halves: an odd width w puts it at x - (w - 1) / 2).
// After a new position, until the next paint, the marker's rectangle is the union of the
// old and the new one, so the paint clears every place it was drawn and draws it once.
//
// Threads: `SetPosition` comes from the GPS reader thread (inside the source's lock). It
// only stores longitude and latitude under the marker's lock and posts the rest to the
// user-interface thread (through the post function the marker was made with; without one
// it runs at once), which reprojects the point, moves the rectangle, shows the marker and
// invalidates. The view's transformation is touched on the user-interface thread only.
// The lock order is the source's lock, then the marker's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "draw/display_transform.h"
#include "platform/sync.h"
#include "ui/mapwindow/gps_sinks.h"
#include "ui/mapwindow/elements/map_element.h"

namespace Pexlor::UI {

class ElementRegistry;
// Registers the makers of "GPSBUTTON" (the button, from its picture and the element sheet)
// and "GPSELEMENT" (the marker, once a map is open).
void register_gps_elements(ElementRegistry& registry);

class GpsElement : public PrintableElement, public GpsMarkerSink {
 public:
  using PostFunction = std::function<void(std::function<void()>)>;

  // Takes the picture; listens to the transformation's changes (may be null: then the
  // marker is never placed).
  GpsElement(std::unique_ptr<Bitmap> picture, DisplayTransform* transform, PostFunction post = {});
  ~GpsElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kGpsElement; }

  // --- element operations (user-interface thread) ---
  RectF GetRect() override;
  bool NeedsRepaint() override;
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;

  // GPS switched off: erases the marker, hides it and drops a position still on its way to
  // the user-interface thread. The position is kept; the next one shows the marker again.
  void Hide(DrawContext* dc);

  // --- GpsMarkerSink (any thread) ---
  void SetPosition(double longitude, double latitude) override;

  // The last position in map coordinates; false before the first one.
  bool GetMapPosition(double* x, double* y);
  bool has_position();
  // The rectangle the picture takes at the current position (empty without one).
  RectF MarkerRectAtPosition();
  const Bitmap& picture() const { return *picture_; }

 private:
  // On the user-interface thread: takes the position `SetPosition` stored.
  void ApplyPosition();
  void OnViewChanged(DisplayTransform* transform);
  RectF RectAt(double x, double y) const;

  std::unique_ptr<Bitmap> picture_;
  DisplayTransform* transform_;
  PostFunction post_;
  platform::CriticalSection lock_;
  // Guarded by the lock:
  RectF marker_rect_ = RectF::EmptyValue();
  bool needs_repaint_ = false;
  bool erase_pending_ = false;
  bool has_position_ = false;
  double x_ = 0, y_ = 0;  // map coordinates
  bool has_new_ = false;  // a position arrived and waits for the user-interface thread
  double new_longitude_ = 0, new_latitude_ = 0;
  // Cleared by the destructor; posted tasks look at it on the user-interface thread.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pexlor::UI
