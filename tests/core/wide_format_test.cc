// test-label: core
#include "core/wide_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/text_convert.h"

namespace {

using sunvex::format_wide;
using sunvex::pow10_scale;
using sunvex::text_to_double;
using sunvex::wcs_to_double;

// Gathers the UTF-16 units the formatter emits. The formatter may deliver one result in several
// pieces, so each write is appended in order and the text is complete once the format call
// returns.
class string_sink final : public sunvex::wide_sink {
 public:
  std::u16string text;
  // Counts calls rather than units, so a test can tell batched output from unit-by-unit output.
  int writes = 0;
  void write(const char16_t* units, size_t count) override {
    text.append(units, count);
    ++writes;
  }
};

// Formats and checks that the returned count matches the units emitted.
std::u16string format16(const char16_t* format, ...) {
  // A fresh sink for each call makes its size the total of this call alone, which is what the
  // returned count is compared with.
  string_sink sink;
  va_list args;
  va_start(args, format);
  const int count = sunvex::vformat_wide(sink, format, args);
  // va_end has to run in the function that called va_start and before any return, so the count is
  // kept and checked afterwards.
  va_end(args);
  EXPECT_EQ(static_cast<size_t>(count), sink.text.size());
  return sink.text;
}

// Passes the arguments on through a C variadic call, so their types are not converted to suit the
// format. A row for %ld must supply a 64-bit value and a row for %f a double. The UTF-8 result
// lets expectations be plain literals and keeps failure messages readable.
template <typename... Args>
std::string format8(const char16_t* format, Args... args) {
  return platform::utf16_to_utf8(format16(format, args...));
}

std::string narrow(const char16_t* text) { return platform::utf16_to_utf8(text); }

// ---------------------------------------------------------------------------------------
// Integer conversions

struct IntCase {
  const char16_t* format;
  // Unsigned conversions get an int too and reinterpret its bits, so -1 prints as 4294967295 under
  // %u.
  int value;
  const char* expected;
};

// The checks do not stop at the first failure, so one run reports every wrong row, each labelled
// with its format.
TEST(FormatWide, IntegerConversions) {
  // Width counts the whole text and precision counts digits alone. For %05d and -42 the text has 3
  // units, so two zeros go in after the sign: -0042. With %#.3o the value 8 gives the digits 10,
  // the precision pads them to 010, and that zero already serves as the octal prefix. For %hu,
  // 70000 - 65536 leaves 4464. The lowest int is written as a subtraction because 2147483648 does
  // not fit an int.
  const IntCase cases[] = {
      // Examples of the formatter's contract.
      {u"%5d", -42, "  -42"},
      {u"%-5d|", -42, "-42  |"},
      {u"%05d", -42, "-0042"},
      {u"%+d", 7, "+7"},
      {u"% d", 7, " 7"},
      {u"%#x", 255, "0xff"},
      {u"%#X", 255, "0XFF"},
      {u"%#x", 0, "0"},
      {u"%#o", 8, "010"},
      {u"%.0d", 0, ""},
      {u"%.3d", 5, "005"},
      // Signs: '+' wins over ' '; unsigned conversions have none.
      {u"% +d", 7, "+7"},
      {u"%+d", -7, "-7"},
      {u"%+u", 7, "7"},
      {u"% x", 10, "a"},
      {u"%i", -2147483647 - 1, "-2147483648"},
      {u"%u", -1, "4294967295"},
      {u"%x", -1, "ffffffff"},
      {u"%o", 8, "10"},
      // Zero padding applies only without a precision above 0.
      {u"%05.2d", 5, "   05"},
      {u"%05.0d", 5, "00005"},
      {u"%#06x", 255, "0x00ff"},
      {u"%-05d|", 5, "5    |"},
      {u"%-+5d|", 3, "+3   |"},
      {u"%#5x", 255, " 0xff"},
      // Octal drops its prefix when zeros are added or the value is 0.
      {u"%#.3o", 8, "010"},
      {u"%#.4o", 8, "0010"},
      {u"%#o", 0, "0"},
      {u"%#.0o", 0, ""},
      {u"%.0x", 0, ""},
      {u"%5.0d|", 0, "     |"},
      // 'h': the low 16 bits, sign-extended for d and i.
      {u"%hd", 65535, "-1"},
      {u"%hu", 70000, "4464"},
      {u"%hx", 0x12345, "2345"},
      {u"%hi", 32768, "-32768"},
      // 'L' has no effect on integers.
      {u"%Ld", 12, "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(format8(c.format, c.value), c.expected) << narrow(c.format);
}

struct Int64Case {
  const char16_t* format;
  // The fixed 64-bit type matters even for small values such as -5: it makes the variadic argument
  // as wide as the l and ll conversions read.
  int64_t value;
  const char* expected;
};

TEST(FormatWide, SixtyFourBitIntegers) {
  // -1 in octal is 64 one-bits: a leading 1 for the top bit, then 21 sevens for the other 63, with
  // the prefix zero in front. In %+.12ld the sign is not part of the precision, so 42 becomes 12
  // digits plus the sign, 13 units.
  const Int64Case cases[] = {
      {u"%ld", int64_t{1} << 40, "1099511627776"},
      {u"%ld", INT64_MIN, "-9223372036854775808"},
      {u"%lld", -5, "-5"},
      {u"%lu", -1, "18446744073709551615"},
      {u"%lx", INT64_C(0x123456789abcdef0), "123456789abcdef0"},
      {u"%#lo", -1, "01777777777777777777777"},
      {u"%+.12ld", 42, "+000000000042"},
  };
  for (const auto& c : cases) EXPECT_EQ(format8(c.format, c.value), c.expected) << narrow(c.format);
}

TEST(FormatWide, Pointers) {
  // 4660 is 0x1234. The prefix and digits are upper case without any flag being given.
  EXPECT_EQ(format8(u"%p", reinterpret_cast<void*>(uintptr_t{4660})), "0X1234");
  // A null pointer prints like a zero under %#X: one digit and no prefix.
  EXPECT_EQ(format8(u"%p", static_cast<void*>(nullptr)), "0");
  // The full 64-bit pointer value is taken.
  EXPECT_EQ(format8(u"%p", reinterpret_cast<void*>(uintptr_t{0x7fff12345678})), "0X7FFF12345678");
  // The prefix counts toward the width: 0XFF takes 4 of the 10 units, which leaves 6 blanks.
  EXPECT_EQ(format8(u"%10p|", reinterpret_cast<void*>(uintptr_t{255})), "      0XFF|");
}

// ---------------------------------------------------------------------------------------
// Characters, strings, counts, stars

TEST(FormatWide, Characters) {
  EXPECT_EQ(format8(u"%c", 'A'), "A");
  EXPECT_EQ(format8(u"%3c", 'A'), "  A");
  EXPECT_EQ(format8(u"%-3c|", 'A'), "A  |");
  // Compared as UTF-16 so that the exact unit is checked, with no conversion in between.
  EXPECT_EQ(format16(u"%c", 0x20AC), u"\u20AC");
  EXPECT_EQ(format16(u"%c", 0x1F600), u"\uF600");  // the low 16 bits only
  // A zero character is output like any other, because the sink receives a length and does not
  // look for a terminator.
  const std::u16string nul = format16(u"a%cb", 0);
  // The explicit length 3 keeps the embedded zero; built from the pointer alone, the expected
  // string would end after the a.
  EXPECT_EQ(nul, std::u16string(u"a\0b", 3));
}

struct StringCase {
  const char16_t* format;
  // May be null, which prints as an empty string.
  const char16_t* value;
  const char* expected;
};

TEST(FormatWide, Strings) {
  // Precision cuts the string first and width then pads what is left: %5.1s reduces abc to a and
  // puts 4 blanks before it. A precision longer than the string changes nothing.
  const StringCase cases[] = {
      {u"%s", u"abc", "abc"},
      {u"%.2s", u"abc", "ab"},
      {u"%.0s|", u"abc", "|"},
      {u"%.9s", u"abc", "abc"},
      {u"%5s", u"abc", "  abc"},
      {u"%-5s|", u"abc", "abc  |"},
      {u"%5.1s", u"abc", "    a"},
      {u"%s", u"", ""},
      {u"[%s]", nullptr, "[]"},
      {u"%s", u"caf\u00e9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(format8(c.format, c.value), c.expected) << narrow(c.format);
}

TEST(FormatWide, StarWidthAndPrecision) {
  // Stars take their int arguments from the list before the value itself, width ahead of
  // precision.
  EXPECT_EQ(format8(u"%*d|", 5, 42), "   42|");
  EXPECT_EQ(format8(u"%*d|", -5, 42), "42   |");  // negative width: left-justified
  EXPECT_EQ(format8(u"%.*d", 3, 7), "007");
  EXPECT_EQ(format8(u"%.*d", -1, 7), "7");  // negative precision: absent
  // 6 is the width and 2 the precision, so abcdef is cut to ab and then padded with 4 blanks.
  EXPECT_EQ(format8(u"%*.*s|", 6, 2, u"abcdef"), "    ab|");
  EXPECT_EQ(format8(u"%.d", 0), "");  // '.' alone is precision 0
}

TEST(FormatWide, CountStoredByPercentN) {
  // Both counters start at -1, a value no count can have, so a conversion that stored nothing
  // would show.
  int n = -1;
  short h = -1;
  // %n emits nothing and stores the number of units produced so far. After ab that is 2; after cd
  // and a 5-wide number it is 4 + 5 = 9, so padding is included. The h form stores through a
  // pointer to short.
  EXPECT_EQ(format8(u"ab%ncd%5d%hn!", &n, 7, &h), "abcd    7!");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(h, 9);
}

TEST(FormatWide, UnknownConversionsAndEnd) {
  EXPECT_EQ(format8(u"100%%"), "100%");
  // An unknown conversion prints its own letter and needs no argument.
  EXPECT_EQ(format8(u"%q"), "q");
  // The width is dropped along with the rest of the specification, so no blanks appear before the
  // q.
  EXPECT_EQ(format8(u"%5q|"), "q|");
  EXPECT_EQ(format8(u"%-08.3lhq"), "q");
  EXPECT_EQ(format8(u"abc%"), "abc");  // NUL after '%' ends the format
  EXPECT_EQ(format8(u"x%-5"), "x");
  EXPECT_EQ(format16(u"\u00e9\U0001F600"), u"\u00e9\U0001F600");  // units pass through
  string_sink sink;
  // A null format counts as empty: the result is 0 and the sink stays untouched.
  EXPECT_EQ(format_wide(sink, nullptr), 0);
  EXPECT_TRUE(sink.text.empty());
}

// ---------------------------------------------------------------------------------------
// Floating-point conversions

struct DoubleCase {
  const char16_t* format;
  double value;
  const char* expected;
};

TEST(FormatWide, FloatingPointConversions) {
  // In the shortest form, width and precision together set the number of significant digits. %.2f
  // has 0 + 2 digits, so 3.14159 becomes 3.1. %20f asks for 20 + 6, is capped at 17, and therefore
  // exposes the binary value 3.1415899999999999, 18 units behind 2 blanks. Unlike integers,
  // doubles take their zero padding before the sign: -1.500000e+00 has 13 units, so %015e puts two
  // zeros in front. Exact ties go to the even digit, as 2.5 with one digit gives 2.
  const DoubleCase cases[] = {
      // Examples of the formatter's contract.
      {u"%.2e", 1500.0, "1.50e+03"},
      {u"%e", 0.0, "0.000000e+00"},
      {u"%f", 3.14159, "3.14159"},
      {u"%.2f", 3.14159, "3.1"},
      {u"%015e", -1.5, "00-1.500000e+00"},
      // Exponent form.
      {u"%E", 1500.0, "1.500000E+03"},
      {u"%.0e", 1500.0, "2e+03"},
      {u"%#.0e", 1500.0, "2.e+03"},
      {u"%.2e", 9.999, "1.00e+01"},
      {u"%e", 1e100, "1.000000e+100"},
      {u"%e", 1e-300, "1.000000e-300"},
      {u"%.3e", 5e-324, "4.941e-324"},
      {u"%e", -0.0, "-0.000000e+00"},
      {u"%+e", 2.0, "+2.000000e+00"},
      {u"% e", 2.0, "2.000000e+00"},  // ' ' has no effect on doubles
      {u"%-14e|", 2.0, "2.000000e+00  |"},
      {u"%14e", 2.0, "  2.000000e+00"},
      // At most 17 significant digits are converted; the rest are zeros.
      {u"%.20e", 0.1, "1.00000000000000010000e-01"},
      {u"%.16e", 0.1, "1.0000000000000001e-01"},
      // Shortest form, C "%.*g" text with width + max(precision, 1) digits.
      {u"%f", 3.0, "3"},
      {u"%#f", 3.0, "3."},
      {u"%f", 0.5, "0.5"},
      {u"%f", 100000.0, "100000"},
      {u"%f", 1e6, "1e+06"},
      {u"%f", 0.0001, "0.0001"},
      {u"%f", 1e-5, "1e-05"},
      {u"%g", 1e20, "1e+20"},
      {u"%G", 1e20, "1E+20"},
      {u"%#g", 1e20, "1.e+20"},
      {u"%#G", 1e20, "1.E+20"},
      {u"%.0f", 2.5, "2"},
      {u"%.1f", 0.25, "0.2"},
      {u"%f", -0.0, "-0"},
      {u"%+f", 2.5, "+2.5"},
      {u"%+f", -2.5, "-2.5"},
      {u"% f", 2.5, "2.5"},
      {u"%lf", 2.5, "2.5"},
      {u"%Lf", 2.5, "2.5"},
      {u"%8f", 1.5, "     1.5"},
      {u"%-8f|", 1.5, "1.5     |"},
      {u"%08f", -1.5, "0000-1.5"},
      {u"%+08f", 1.5, "0000+1.5"},
      // The width adds significant digits, capped at 17.
      {u"%20.20lf", 0.1, " 0.10000000000000001"},
      {u"%20.20lf", 1234.5, "              1234.5"},
      {u"%10f", 3.14159, "   3.14159"},
      {u"%20f", 3.14159, "  3.1415899999999999"},
      {u"%g", 1.7976931348623157e308, "1.79769e+308"},
      {u"%.17g", 1.7976931348623157e308, "1.7976931348623157e+308"},
      // Infinities and NaNs.
      {u"%f", std::numeric_limits<double>::infinity(), "inf"},
      {u"%e", -std::numeric_limits<double>::infinity(), "-inf"},
      {u"%+E", std::numeric_limits<double>::infinity(), "+inf"},
      {u"%#f", std::numeric_limits<double>::infinity(), "inf"},
      {u"%5g", std::numeric_limits<double>::quiet_NaN(), "  nan"},
      {u"%e", -std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(format8(c.format, c.value), c.expected) << narrow(c.format);
}

TEST(FormatWide, MixedArguments) {
  // Integers and doubles alternate here to check that each conversion takes its own argument and
  // leaves the next one in place.
  EXPECT_EQ(format8(u"%05d|%#x|%.2e|%f|%015e", -42, 255, 1500.0, 3.14159, -1.5),
            "-0042|0xff|1.50e+03|3.14159|00-1.500000e+00");
  // A pointer, a 64-bit integer, an int and a double follow each other; the closing %% consumes no
  // argument.
  EXPECT_EQ(format8(u"%s=%ld (%c) %G%%", u"n", int64_t{-3}, 'x', 0.5), "n=-3 (x) 0.5%");
}

// Width and precision are not limited by any text buffer.
TEST(FormatWide, LargeWidthsAndPrecisions) {
  // 300 digits are requested, but the cap of 17 significant digits ends the text, and the shortest
  // form adds no zeros.
  EXPECT_EQ(format8(u"%.300f", 1.0 / 3), "0.33333333333333331");
  // The exponent form, in contrast, fills up the requested precision with zeros.
  EXPECT_EQ(format8(u"%.300e", 1.0), "1." + std::string(300, '0') + "e+00");
  EXPECT_EQ(format8(u"%1000f", 2.5), std::string(997, ' ') + "2.5");
  // 2.500000e+00 has 12 units, so 988 blanks complete the 1000.
  EXPECT_EQ(format8(u"%-1000e|", 2.5), "2.500000e+00" + std::string(988, ' ') + "|");
  // The number has 307 units: 3 for the sign, digit and point, 300 decimals and 4 for the
  // exponent. The remaining 693 are zeros ahead of the sign.
  EXPECT_EQ(format8(u"%01000.300e", -2.5),
            std::string(1000 - 307, '0') + "-2." + "5" + std::string(299, '0') + "e+00");
  EXPECT_EQ(format8(u"%1000d", 7), std::string(999, ' ') + "7");
  EXPECT_EQ(format8(u"%.1000d", 7), std::string(999, '0') + "7");
  EXPECT_EQ(format8(u"%1000.300s", u"ab"), std::string(998, ' ') + "ab");
  // Digit strings beyond int range saturate instead of overflowing.
  EXPECT_EQ(format8(u"%99999999999999999999q"), "q");
  // A saturated precision is still an upper limit, so the two units come out whole. Neither of
  // these huge numbers leads to padding, which keeps the output small.
  EXPECT_EQ(format8(u"%.99999999999999999999s", u"ab"), "ab");
}

// Output reaches the sink in batches, and long runs bypass the batch buffer.
TEST(FormatWide, LongOutputReachesSinkWhole) {
  const std::u16string long_text(5000, u'x');
  // The literal run, the string and the padding of the number are each long, so each way of
  // producing output is exercised in one call.
  std::u16string literal(700, u'y');
  literal += u"%s|%300d";
  string_sink sink;
  const int count = format_wide(sink, literal.c_str(), long_text.c_str(), 5);
  const std::u16string expected =
      std::u16string(700, u'y') + long_text + u"|" + std::u16string(299, u' ') + u"5";
  EXPECT_EQ(sink.text, expected);
  EXPECT_EQ(count, static_cast<int>(expected.size()));
  // The result has 700 + 5000 + 1 + 300 = 6001 units; fewer than 10 writes is possible when runs
  // are handed over in large pieces.
  EXPECT_LT(sink.writes, 10);
}

// ---------------------------------------------------------------------------------------
// Number text

struct ParseCase {
  const char* text;
  double expected;
};

TEST(TextToDouble, Examples) {
  // 17 significant digits are kept and the next one decides the rounding. In 12345678901234567890
  // the 18th digit is 8, so the kept part becomes 12345678901234568 and is scaled by 1000. In
  // 123456789012345664999 the 18th digit is 4, so the value is not raised whatever follows.
  // Leading zeros do not use up the 17 digits. When a point ends the digits, a following exponent
  // still applies.
  const ParseCase cases[] = {
      {"  -1.5e3", -1500.0},
      {"5.", 5.0},
      {"0.000123", 0.000123},
      {"12345678901234567890", 12345678901234568e3},
      {"abc", 0.0},
      // Blanks and signs.
      {"\t\n\f\r 42", 42.0},
      {"\v42", 0.0},  // the vertical tab is not a blank here
      {"+7", 7.0},
      {"--1", 0.0},
      {"+-1", 0.0},
      {"", 0.0},
      // Points and fractions.
      {".5", 0.5},
      {"-.25", -0.25},
      {".", 0.0},
      {"5.e3", 5000.0},
      {"1.2.3", 1.2},
      {"1,5", 1.0},
      {"3.14159", 3.14159},
      {"1.05", 1.05},
      {"000000000000000000000001.5", 1.5},
      {"0.000000000000000000000000000001", 1e-30},
      // Exponents.
      {"1E-2", 0.01},
      {"2.5e+2", 250.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"e5", 0.0},
      {".e5", 0.0},
      {"0e5", 0.0},
      {"12abc", 12.0},
      {"0x10", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      // The 18th significant digit rounds (up when above 5, or 5 after an odd digit).
      {"1.00000000000000005", 1.0},
      {"1.00000000000000015", 1.0000000000000002},
      {"123456789012345675", 123456789012345680.0},
      {"123456789012345665", 123456789012345660.0},
      {"123456789012345664999", 123456789012345660e3},
      // A point after 17 significant digits ends the digits.
      {"12345678901234567.8", 12345678901234567.0},
      {"12345678901234567.8e2", 12345678901234567e2},
  };
  // The comparison is exact, with no tolerance, so a result one bit off fails.
  for (const auto& c : cases) EXPECT_EQ(text_to_double(c.text), c.expected) << '"' << c.text << '"';
  // -0 compares equal to 0, so the sign has to be checked by itself.
  EXPECT_TRUE(std::signbit(text_to_double("-0")));
  EXPECT_EQ(text_to_double(nullptr), 0.0);
}

// The dropped digits and the written exponent have to be combined before scaling. For 1 followed
// by 100000 zeros, 17 digits are kept and 99984 dropped; with e-100000 that leaves a scale of -16,
// which turns 10^16 back into 1. Scaling in two steps would pass through infinity.
TEST(TextToDouble, UnboundedExponentsAndDigitRuns) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text_to_double("1e999999999999"), inf);
  EXPECT_EQ(text_to_double("-1e999999999999"), -inf);
  EXPECT_EQ(text_to_double("1e-999999999999"), 0.0);
  EXPECT_EQ(text_to_double("0e999999999999"), 0.0);
  EXPECT_EQ(text_to_double("1e400"), inf);
  EXPECT_EQ(text_to_double("1e-400"), 0.0);
  // An exponent of 10000 digits fits no integer type, so it must saturate while being read for the
  // result to be infinity.
  EXPECT_EQ(text_to_double(("1e" + std::string(10000, '9')).c_str()), inf);
  EXPECT_EQ(text_to_double(("1e-" + std::string(10000, '9')).c_str()), 0.0);
  // Digits beyond the 17th before the point scale the value; the exponent brings it back.
  EXPECT_EQ(text_to_double(("1" + std::string(100000, '0') + "e-100000").c_str()), 1.0);
  EXPECT_EQ(text_to_double(("1" + std::string(400, '0')).c_str()), inf);
  // Leading fraction zeros count toward the scale.
  EXPECT_EQ(text_to_double(("0." + std::string(400, '0') + "1e400").c_str()), 0.1);
  EXPECT_EQ(text_to_double(("0." + std::string(100000, '0') + "1").c_str()), 0.0);
}

TEST(WcsToDouble, ReadsTheLowBytesOfTheFirst32Units) {
  EXPECT_EQ(wcs_to_double(u"-2.25"), -2.25);
  EXPECT_EQ(wcs_to_double(u"\u01312.5"), 12.5);  // U+0131 narrows to '1'
  // 40 units: only the first 32 are read.
  const std::u16string forty = u"1" + std::u16string(31, u'0') + u"e-31" + u"0000";
  // The case depends on the text being longer than 32 units, so the length is confirmed first.
  ASSERT_EQ(forty.size(), 40u);
  // The 1 and its 31 zeros fill the window. The exponent lies outside it, so the result is 1e31
  // and not 1.
  EXPECT_EQ(wcs_to_double(forty.c_str()), 1e31);
  const std::u16string spaces = std::u16string(32, u' ') + u"12345678";
  // The blanks use up the whole window, so the digits behind them are not reached.
  EXPECT_EQ(wcs_to_double(spaces.c_str()), 0.0);
  EXPECT_EQ(wcs_to_double(nullptr), 0.0);
}

TEST(Pow10Scale, BinaryPowering) {
  EXPECT_EQ(pow10_scale(1.5L, 0), 1.5L);
  // Zero has to stay zero: multiplied by a power of ten that had overflowed to infinity, it would
  // become NaN.
  EXPECT_EQ(pow10_scale(0.0L, 5000), 0.0L);
  EXPECT_EQ(pow10_scale(3.0L, 2), 300.0L);
  // 3 divided by an exact 100 is rounded once and equals the literal; multiplying by an already
  // rounded 0.01 could differ in the last bit.
  EXPECT_EQ(pow10_scale(3.0L, -2), 0.03L);
  EXPECT_EQ(pow10_scale(1.0L, 27), 1e27L);  // 10^27 is exact in long double
  EXPECT_EQ(pow10_scale(-2.0L, 13), -2e13L);
  EXPECT_TRUE(std::isinf(pow10_scale(1.0L, 5000)));
  EXPECT_EQ(pow10_scale(1.0L, -5000), 0.0L);
  // INT_MIN has no positive counterpart in int, so its magnitude cannot be formed by plain
  // negation.
  EXPECT_EQ(pow10_scale(1.0L, INT_MIN), 0.0L);
  EXPECT_TRUE(std::isinf(pow10_scale(2.0L, INT_MAX)));
}

}  // namespace
