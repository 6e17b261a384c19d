/*
 * Runs the map window's measure and pushpin modes, which exclude each other: switching one on
 * first switches the other off. While measuring, a click is converted from device to map
 * coordinates and handed to the measure element, whose lengths then go through measure_info_text
 * into the info panel. The elements are looked up by name at each use, and a step whose element is
 * not found is skipped. Code that changes the line's points has to call UpdateCursor afterwards,
 * since the panel's text is set only there.
 */
#include "ui/mapwindow/measure_tools.h"

#include "ui/mapwindow/elements/info_panel_element.h"
#include "ui/mapwindow/elements/measure_element.h"
#include "ui/mapwindow/measure_text.h"
#include "ui/mapwindow/elements/tool_button_element.h"

namespace Pexlor::UI {

using sunvex::str_t;

InfoPanelElement* MeasureTools::InfoPanel() {
  return query_type<InfoPanelElement>(host_.FindElement(u"INFOPANEL"), element_ids::kInfoPanelElement);
}

MeasureElement* MeasureTools::Measure() { return as_measure_element(host_.FindElement(u"MEASUREELEMENT")); }

ToolButtonElement* MeasureTools::Button(const char16_t* name) {
  return query_type<ToolButtonElement>(host_.FindElement(name), element_ids::kToolButtonElement);
}

void MeasureTools::ShowInfoPanel(bool shown) {
  InfoPanelElement* panel = InfoPanel();
  if (panel == nullptr) return;
  if (!shown) panel->Erase(host_.ElementContext());
  panel->SetShown(shown);
  panel->ApplyLayout();
  panel->Refresh();
}

// Leaving the mode this way takes off the moving point but does not call Clear, so the clicked
// points are not discarded here.
void MeasureTools::ToggleMeasure(const PointF& pointer) {
  if (pushpin_mode_) {
    if (ToolButtonElement* b = Button(u"BOOKMARKBUTTON")) b->SetOff();
    pushpin_mode_ = false;
  }
  measure_mode_ = !measure_mode_;
  MeasureElement* line = Measure();
  DisplayTransform* t = host_.GetDisplayTransform();
  if (measure_mode_) {
    UpdateCursor();
    if (line != nullptr && t != nullptr) {
      double xy[2];
      t->DeviceToMap(1, xy, &pointer);
      line->AppendPoint(xy[0], xy[1]);
    }
  } else if (line != nullptr) {
    line->RemoveMovingPoint();
  }
  ShowInfoPanel(measure_mode_);
}

// Unlike switching off through ToggleMeasure, this also resets the measure button and repaints the
// window, as the callers here end the mode by other means than that button.
void MeasureTools::EndMeasureMode() {
  measure_mode_ = false;
  ShowInfoPanel(false);
  if (MeasureElement* line = Measure()) line->RemoveMovingPoint();
  if (ToolButtonElement* b = Button(u"MEASUREBUTTON")) b->SetOff();
  host_.InvalidateWindow(true);
}

// The mode itself stays as it was, so measuring can go on with a new line.
void MeasureTools::ClearMeasure() {
  if (MeasureElement* line = Measure()) line->Clear();
  UpdateCursor();
  host_.InvalidateWindow(true);
}

bool MeasureTools::TogglePushpinMode() {
  // This has to come before the flip, or both modes could be on together.
  if (measure_mode_) EndMeasureMode();
  pushpin_mode_ = !pushpin_mode_;
  return pushpin_mode_;
}

void MeasureTools::UpdateCursor() {
  InfoPanelElement* panel = InfoPanel();
  if (panel == nullptr) return;
  panel->SetClearCaption(host_.Translate(u"infopanel_clear_cap"));
  MeasureElement* line = Measure();
  const double total = line != nullptr ? line->total_length() : 0;
  const double last = line != nullptr ? line->last_length() : 0;
  DisplayTransform* t = host_.GetDisplayTransform();
  // This matches the way the lengths were measured: only a map without reference and with units 0
  // yields plain map units, which must not get a unit word.
  const bool in_metres = t != nullptr && (t->spatial_reference != nullptr || t->units != 0);
  MeasureUnitWords words;
  words.km = host_.Translate(u"km");
  words.m = host_.Translate(u"m");
  words.ml = host_.Translate(u"ml");
  words.ft = host_.Translate(u"ft");
  panel->SetText(measure_info_text(total, last, in_metres, host_.BritishUnits(), words));
  panel->ApplyLayout();
  panel->Refresh();
}

bool MeasureTools::OnMapClick(const PointF& point) {
  if (!measure_mode_) return false;
  DisplayTransform* t = host_.GetDisplayTransform();
  MeasureElement* line = Measure();
  // Both are checked before anything changes, so a false result means that the click added no
  // point.
  if (t == nullptr || line == nullptr) return false;
  double xy[2];
  t->DeviceToMap(1, xy, &point);
  line->AddPoint(xy[0], xy[1]);
  UpdateCursor();
  return true;
}

bool MeasureTools::OnKey(uint32_t virtual_key, uint32_t message) {
  // Outside measure mode the key is reported as not handled, even if it is Backspace or Delete.
  if (!measure_mode_ || !drops_measure_point(virtual_key, message)) return false;
  MeasureElement* line = Measure();
  if (line == nullptr) return false;
  line->RemoveLastPoint();
  UpdateCursor();
  return true;
}

bool MeasureTools::OnDoubleClick(MapElement* taker) {
  if (!measure_mode_) return false;
  // A double click on the info panel neither clears the line nor ends the mode.
  if (taker != nullptr && taker->QueryType(element_ids::kInfoPanelElement) != nullptr) return false;
  if (MeasureElement* line = Measure()) line->Clear();
  // The text is renewed after Clear so that the panel does not keep the old lengths for its next
  // showing. EndMeasureMode then calls RemoveMovingPoint on the line just cleared, so that call
  // has to cope with a line without points.
  UpdateCursor();
  EndMeasureMode();
  return true;
}

}  // namespace Pexlor::UI
