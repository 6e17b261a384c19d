// `MeasureTools`: the map window's two tool modes and what they do to its elements, apart
// from the window so that they can be driven without one. Measure mode (the
// "MEASUREBUTTON" is on) adds a point to the "MEASUREELEMENT" line with each click on the
// map and shows the lengths in the "INFOPANEL"; pushpin mode (the "BOOKMARKBUTTON" is on)
// places pushpins. At most one of the two is on: switching one on switches the other off,
// with its button.
//
// The window keeps one `MeasureTools`, gives it a `MeasureToolsHost` (element lookup by
// name, the overlay draw context, the display transformation, the British-units setting,
// translations, window invalidation) and calls it from its handlers: the tool buttons'
// clicks, the info panel's two buttons, a click on the map that no element took, a pointer
// move in measure mode, a double click, Backspace and Delete. Elements that do not exist
// (before a map is open) are skipped. User-interface thread only.
#pragma once

#include <cstdint>

#include "core/canvas.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "ui/mapwindow/elements/map_element.h"

namespace Pexlor::UI {

class InfoPanelElement;
class ToolButtonElement;

class MeasureToolsHost {
 public:
  virtual ~MeasureToolsHost() = default;
  // The element of that name, or null.
  virtual MapElement* FindElement(const sunvex::str_t& name) = 0;
  // The overlay draw context elements erase themselves on.
  virtual DrawContext* ElementContext() = 0;
  // The view's display transformation; null before a map is open.
  virtual DisplayTransform* GetDisplayTransform() = 0;
  // The British-units setting of the settings window.
  virtual bool BritishUnits() = 0;
  // The translation of a language key.
  virtual sunvex::str_t Translate(const char16_t* key) = 0;
  // Invalidates the whole window.
  virtual void InvalidateWindow(bool erase) = 0;
};

class MeasureTools {
 public:
  explicit MeasureTools(MeasureToolsHost& host) : host_(host) {}

  bool measure_mode() const { return measure_mode_; }
  bool pushpin_mode() const { return pushpin_mode_; }

  // The measure button's click: leaves pushpin mode (its button off), then switches measure
  // mode. On: the read-out is written and the pointer (device point) becomes the line's
  // moving point when the line has points. Off: the info panel is erased and the moving
  // point dropped. The info panel is shown exactly in measure mode.
  void ToggleMeasure(const PointF& pointer);
  // Leaves measure mode: the info panel's close button, a double click, pushpin mode on.
  void EndMeasureMode();
  // The info panel's clear button: the line emptied, the read-out written.
  void ClearMeasure();
  // The pushpin button's click: leaves measure mode, then switches pushpin mode; the new state.
  bool TogglePushpinMode();
  // Writes the info panel's clear caption and the two lengths.
  void UpdateCursor();

  // A click on the map that no element took, in measure mode: the point is added to the
  // line and the read-out written. False (nothing done) outside measure mode or without a map.
  bool OnMapClick(const PointF& point);
  // A key message (virtual key, 0x0100 down or 0x0101 up): in measure mode Backspace and
  // Delete drop the last point on the key-down. True when a point was dropped.
  bool OnKey(uint32_t virtual_key, uint32_t message);
  // A double click that `taker` took (null: none). In measure mode, unless the info panel
  // took it, the line is cleared and measuring ends; true then: the window swallows the
  // next release.
  bool OnDoubleClick(MapElement* taker);

 private:
  InfoPanelElement* InfoPanel();
  MeasureElement* Measure();
  ToolButtonElement* Button(const char16_t* name);
  void ShowInfoPanel(bool shown);

  MeasureToolsHost& host_;
  bool measure_mode_ = false;
  bool pushpin_mode_ = false;
};

}  // namespace Pexlor::UI
