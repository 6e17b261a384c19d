// Numbers in cards as they are stored: the shortest text that reads back as the same value,
// written as scripts write numbers (plain digits from 1e-6 up to below 1e21, exponent form
// outside that range: "0.18", "2.13", "123456789.125", "1e-7", "1e+21"). Zero of either sign
// is "0"; "NaN", "Infinity" and "-Infinity" name the values that are no numbers.
#pragma once

#include "core/str.h"

namespace Pexlor::Cards {

sunvex::str_t number_text(double value);
// The shortest text of the float itself (0.1f is "0.1").
sunvex::str_t number_text(float value);

}  // namespace Pexlor::Cards
