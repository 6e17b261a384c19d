// test-label: cards
// Numbers on cards as stored: the shortest text that reads back as the same value.
#include "cards/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using Pexlor::Cards::number_text;

std::string narrow(const sunvex::str_t& s) { return sunvex::to_utf8_std_string(s); }

// The switch to exponent form is pinned from both sides: 1e-6 stays "0.000001" while 1e-7 stays
// "1e-7", and 1e20 is written out in full while 1e21 becomes "1e+21". Negative zero loses its sign
// in the text, yet its read-back check passes because 0.0 == -0.0.
TEST(NumberText, StoredDoublesAndTheirTexts) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.18, "0.18"},
      {2.13, "2.13"},
      {1e-7, "1e-7"},
      {123456789.125, "123456789.125"},
      {-0.0, "0"},
      {0.0, "0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},  // a different double from 0.3, so more digits
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1234567.0, "1234567"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.25e22, "-1.25e+22"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) {
    const std::string text = narrow(number_text(c.value));
    EXPECT_EQ(text, c.text) << c.text;
    // Every finite text reads back as the same value.
    if (std::isfinite(c.value)) EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << c.text;
  }
}

// The float overload has to choose digits for float precision. Widened to double first, 0.1f would
// need "0.10000000149011612" to read back. For the same reason the read-back uses strtof, not
// strtod.
TEST(NumberText, FloatsAsTheFloatItself) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{0.1f, "0.1"}, {7.5f, "7.5"}, {0.18f, "0.18"}, {16777216.0f, "16777216"}, {-1e-7f, "-1e-7"}};
  for (const Case& c : cases) {
    const std::string text = narrow(number_text(c.value));
    // Comparing a std::string with a const char* compares contents, not pointers.
    EXPECT_EQ(text, c.text) << c.text;
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value) << c.text;
  }
}

}  // namespace
