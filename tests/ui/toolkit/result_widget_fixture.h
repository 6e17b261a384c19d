// Shared set-up of the result list and result table tests: a skin and a style sheet with
// distinct colours (so that each fill shows in the recording canvas's log), and hosts whose
// back buffers are recording canvases (text 6 pixels per unit, 12 high).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_canvas.h"
#include "ui/toolkit/skin.h"
#include "ui/toolkit/style_sheet.h"

namespace result_test {

using Pexlor::UI::StyleSheet;

// The skin values the result widgets read; "GenericBorderSize" left out (a border of 1).
inline void set_result_skin() {
  Pexlor::UI::skin().clear();
  Pexlor::UI::skin()[sunvex::str_t(u"OddFont")] = sunvex::str_t(u"203040");
  Pexlor::UI::skin()[sunvex::str_t(u"ScrollBarWidth")] = sunvex::str_t(u"6");
}

// Base size `step`; widget background 0xff0000aa, bands 0xff0000bb, data boxes 0xff0000cc
// framed in 0xff0000dd, the selection 0xff0000ee framed in 0xff0000ef, the grey 0xff808080.
inline void fill_result_sheet(StyleSheet& sheet, int32_t step) {
  sheet.SizeAt(u"BaseSize") = step;
  sheet.BrushAt(u"WidgetBkg").colour = 0xff0000aa;
  sheet.BrushAt(u"ResultWidgetBkg").colour = 0xff0000bb;
  sheet.BrushAt(u"ResultWidgetDataBkg").colour = 0xff0000cc;
  sheet.PenAt(u"ResultWidgetDataBorder").colour = 0xff0000dd;
  sheet.BrushAt(u"ListSelectionBkg").colour = 0xff0000ee;
  sheet.PenAt(u"ListSelectionBorder").colour = 0xff0000ef;
  sheet.BrushAt(u"ResultWhidgetGrayText").colour = 0xff808080;
  sheet.BrushAt(u"BrushNav").colour = 0xff333333;
}

inline RecordingCanvas* new_recording_canvas(float w, float h) { return new RecordingCanvas(w, h); }

inline std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace result_test
