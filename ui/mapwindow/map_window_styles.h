// The map window's two style sheets, filled once from the skin when the window is built:
//
// - the window style sheet, which the identify callouts take their looks from (header and
//   button fonts, scroll-bar width, border, control background, button, text-button and
//   picture colours);
// - the element style sheet, which the other overlay elements and the window's own
//   background ("BrushNormal") take theirs from.
//
// Colours are skin colours (six hexadecimal digits red, green, blue) with alpha 255, or 220
// for the translucent backgrounds: "ControlBkg", "WindowBkg", "ListSelectionBkg", the three
// tool backgrounds and the three GPS colours. Sizes are the skin's decimal texts; a key the
// skin lacks reads as black or as 0. Pens are solid, width 1, round caps and joins; solid
// brushes carry back colour 0xFF000000, gradient brushes run vertically from the first
// colour to the second. Both builders write through the sheet's get-or-insert accessors, so
// a key written twice keeps the later value; the skin is read only here and later skin
// changes do not reach the sheets.
#pragma once

#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

// Fills the window style sheet (identify callouts).
void BuildWindowStyles(StyleSheet& sheet);
// Fills the element style sheet (overlay elements and the window background).
void BuildElementStyles(StyleSheet& sheet);

}  // namespace Pexlor::UI
