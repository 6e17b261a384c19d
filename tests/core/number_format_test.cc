// test-label: persist
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/variant.h"
#include "platform/locale.h"

namespace {

using sunvex::str_t;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

std::string narrow(const str_t& s) { return s.narrow(); }

// Every test runs in English (United States), whatever the process holds.
class NumberFormatTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so this is constructed before the body runs and
  // destroyed after it. ScopedLocale objects inside a body nest within this one.
  platform::ScopedLocale locale_{platform::LocaleInfo{}};
};

// The text is produced by a callable rather than stored, so formatting happens when check runs the
// case, under the locale in force at that moment.
struct TextCase {
  const char* name;
  std::function<str_t()> format;
  std::u16string expected;
};

// Compares whole texts, leading spaces included, so padding is part of each expectation. The
// half-open range lets tables of different lengths share this one function.
void check(const TextCase* begin, const TextCase* end) {
  for (const TextCase* c = begin; c != end; ++c) {
    const str_t text = c->format();
    EXPECT_EQ(text.view(), c->expected) << c->name << ": got \"" << narrow(text) << "\"";
  }
}

// Format cannot be deduced from the arguments and has to be named at the call. Because setup has
// the fixed type std::function<void(Format&)>, callers can pass lambdas taking auto&.
template <class Format>
std::function<str_t()> with(double d, std::function<void(Format&)> setup = {}) {
  return [d, setup] {
    // A fresh object for each call, so a case starts from the defaults and differs only in the
    // fields its setup touches.
    Format f;
    // The default setup is an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (setup) setup(f);
    return f.FormatDouble(d);
  };
}

// The examples given for English (United States): padded means spaces in front up to 12.
TEST_F(NumberFormatTest, EnglishUnitedStatesExamples) {
  // Padding applies to the number before a suffix is added: "25" is filled to 12 characters and
  // "%" follows as the 13th. Zero, and values as tiny as 1e-10, give a bare "0" without padding,
  // unlike values that merely round to zero at the chosen decimals.
  const TextCase cases[] = {
      {"decimal 1234.5", with<DecimalFormat>(1234.5), u"      1234.5"},
      {"decimal grouped 1234.5", with<DecimalFormat>(1234.5, [](auto& f) { f.use_grouping = true; }),
       u"     1,234.5"},
      {"decimal 0", with<DecimalFormat>(0), u"0"},
      {"decimal 1e-10", with<DecimalFormat>(1e-10), u"0"},
      {"decimal 2e15", with<DecimalFormat>(2e15), u"2.000000e+15"},
      {"decimal NaN", with<DecimalFormat>(kNaN), u""},
      {"decimal grouped 0 digits 1000", with<DecimalFormat>(1000, [](auto& f) {
         f.use_grouping = true;
         // Group separators count towards the width: "1,000" is 5 characters, so 7 spaces go in
         // front.
         f.rounding_digits = 0;
       }),
       u"       1,000"},
      {"decimal 3 significant 12345", with<DecimalFormat>(12345, [](auto& f) {
         f.rounding_mode = 1;
         // In rounding mode 1 the digits are significant digits, not decimals: 12345 at 3 becomes
         // 12300, with zeros holding the lost places.
         f.rounding_digits = 3;
       }),
       u"       12300"},
      {"decimal keep zeros 1.5", with<DecimalFormat>(1.5, [](auto& f) { f.keep_trailing_zeros = true; }),
       u"    1.500000"},
      {"decimal plus 2", with<DecimalFormat>(2, [](auto& f) { f.show_plus = true; }), u"          +2"},
      {"decimal plus -2", with<DecimalFormat>(-2, [](auto& f) { f.show_plus = true; }), u"          -2"},
      {"percent x100 0.25", with<PercentFormat>(0.25, [](auto& f) { f.multiply_by_100 = true; }),
       u"          25%"},
      {"angle radians pi", with<AngleFormat>(kPi, [](auto& f) { f.value_in_degrees = false; }),
       u"         180\u00B0"},
      {"scaled km 2500", with<ScaledUnitFormat>(2500, [](auto& f) { f.suffix = u" km"; }),
       u"         2.5 km"},
      {"fraction 2.75", with<FractionFormat>(2.75), u"2 3/4"},
      {"fraction 0.5", with<FractionFormat>(0.5), u"1/2"},
      {"fraction 3", with<FractionFormat>(3), u"3"},
      {"fraction 0.001", with<FractionFormat>(0.001), u"1/99"},
      {"fraction eighths 0.3", with<FractionFormat>(0.3, [](auto& f) {
         f.fraction_mode = 1;
         // In fraction mode 1 this is the denominator itself, not a digit count. 0.3 * 8 = 2.4
         // rounds to 2, and the result stays 2/8 instead of being reduced to 1/4.
         f.fraction_digits = 8;
       }),
       u"2/8"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(NumberFormatTest, DecimalRoundingAndLayout) {
  // Halves round away from zero, but only when the double is exactly a half: 2.5 gives 3 and
  // -0.125 gives -0.13, while 0.285 is stored slightly below its decimal value and gives 0.28. A
  // result that rounds to zero loses its sign.
  const TextCase cases[] = {
      {"six decimals round", with<DecimalFormat>(0.1234567), u"    0.123457"},
      {"negative", with<DecimalFormat>(-1234.5, [](auto& f) { f.use_grouping = true; }), u"    -1,234.5"},
      {"rounds to whole", with<DecimalFormat>(2.9999999), u"           3"},
      {"1e14 stays decimal", with<DecimalFormat>(1e14, [](auto& f) { f.use_grouping = true; }),
       u"100,000,000,000,000"},
      {"just above 1e14", with<DecimalFormat>(-1.5e14), u"-1.500000e+14"},
      {"2 decimals 0.004 rounds to 0", with<DecimalFormat>(0.004, [](auto& f) { f.rounding_digits = 2; }),
       u"           0"},
      {"2 decimals -0.004 has no sign", with<DecimalFormat>(-0.004, [](auto& f) { f.rounding_digits = 2; }),
       u"           0"},
      {"no alignment", with<DecimalFormat>(1234.5, [](auto& f) { f.alignment = 0; }), u"1234.5"},
      {"wider than width", with<DecimalFormat>(123456789.125, [](auto& f) { f.width = 4; }), u"123456789.125"},
      {"other rounding mode", with<DecimalFormat>(1234.5, [](auto& f) { f.rounding_mode = 2; }),
       u"           0"},
      {"plus on zero text", with<DecimalFormat>(1e-12, [](auto& f) { f.show_plus = true; }), u"0"},
      {"keep zeros with 0 decimals", with<DecimalFormat>(7, [](auto& f) {
         f.keep_trailing_zeros = true;
         // With no decimals there are no zeros to keep, so no separator is printed either.
         f.rounding_digits = 0;
       }),
       u"           7"},
      {"exact half away from zero", with<DecimalFormat>(2.5, [](auto& f) { f.rounding_digits = 0; }),
       u"           3"},
      {"exact half negative", with<DecimalFormat>(-0.125, [](auto& f) { f.rounding_digits = 2; }),
       u"       -0.13"},
      {"half to 0 decimals", with<DecimalFormat>(0.5, [](auto& f) { f.rounding_digits = 0; }),
       u"           1"},
      {"binary below the half", with<DecimalFormat>(0.285, [](auto& f) { f.rounding_digits = 2; }),
       u"        0.28"},
      {"exact half at 2 significant", with<DecimalFormat>(125, [](auto& f) {
         f.rounding_mode = 1;
         f.rounding_digits = 2;
       }),
       u"         130"},
      {"percent as is", with<PercentFormat>(12.5), u"        12.5%"},
      {"percent NaN", with<PercentFormat>(kNaN), u"%"},
      {"angle degrees to radians", with<AngleFormat>(180, [](auto& f) { f.show_degrees = false; }),
       u"    3.141593"},
      {"angle degrees", with<AngleFormat>(45.5), u"        45.5\u00B0"},
      {"angle radians as radians", with<AngleFormat>(1.5, [](auto& f) {
         f.value_in_degrees = false;
         // value_in_degrees describes the input and show_degrees the output. With both false
         // nothing is converted and no degree sign is added.
         f.show_degrees = false;
       }),
       u"         1.5"},
      {"angle NaN", with<AngleFormat>(kNaN), u"\u00B0"},
      {"scaled NaN", with<ScaledUnitFormat>(kNaN, [](auto& f) { f.suffix = u" km"; }), u" km"},
  };
  check(std::begin(cases), std::end(cases));
}

// Significant-digit rounding keeps the decimals it asks for.
TEST_F(NumberFormatTest, SignificantDigitsKeepTheirDecimals) {
  auto sig = [](int digits, bool keep = false) {
    // Leading zeros are not significant, so 0.012345 at 3 needs four decimals: 0.0123. Rounding
    // may carry into a new digit, as 99.96 at 3 does to give 100. With keep set, 1.5 at 3 is
    // filled out to 1.50.
    return [digits, keep](DecimalFormat& f) {
      f.rounding_mode = 1;
      f.rounding_digits = digits;
      f.keep_trailing_zeros = keep;
    };
  };
  const TextCase cases[] = {
      {"1.2345 at 3", with<DecimalFormat>(1.2345, sig(3)), u"        1.23"},
      {"0.012345 at 3", with<DecimalFormat>(0.012345, sig(3)), u"      0.0123"},
      {"-0.00098765 at 2", with<DecimalFormat>(-0.00098765, sig(2)), u"    -0.00099"},
      {"99.96 at 3 carries", with<DecimalFormat>(99.96, sig(3)), u"         100"},
      {"1.5 at 3 keeping zeros", with<DecimalFormat>(1.5, sig(3, true)), u"        1.50"},
      {"123456 at 2", with<DecimalFormat>(123456, sig(2)), u"      120000"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(NumberFormatTest, LocaleComesFromThePlatformRecord) {
  platform::LocaleInfo german;
  german.decimal_separator = u",";
  german.thousands_separator = u"'";               // not used by the formats
  german.currency_thousands_separator = u".";      // the group separator they use
  german.currency_decimal_separator = u",";
  german.currency_symbol = u"\u20AC";
  // Order 3 puts the symbol after the number with a space between. Order 8 below does the same for
  // negative amounts, with the minus sign in front.
  german.positive_currency_order = 3;
  german.negative_currency_order = 8;
  platform::ScopedLocale scope(german);

  DecimalFormat d;
  d.use_grouping = true;
  // Exactly 12 characters long, so no padding appears even though alignment is on.
  EXPECT_EQ(d.FormatDouble(1234567.25).view(), u"1.234.567,25");
  d.keep_trailing_zeros = true;
  d.rounding_digits = 2;
  EXPECT_EQ(d.FormatDouble(3).view(), u"        3,00");
  d.keep_trailing_zeros = false;
  EXPECT_EQ(d.FormatDouble(3).view(), u"           3");

  CurrencyFormat c;
  EXPECT_EQ(c.FormatDouble(1234.5).view(), u"1.234,50 \u20AC");
  EXPECT_EQ(c.FormatDouble(-2).view(), u"-2,00 \u20AC");

  platform::LocaleInfo indian;
  // Three digits in the first group from the right, then groups of two repeated: 123456789 becomes
  // 12,34,56,789.
  indian.grouping = u"3;2;0";
  indian.currency_grouping = u"3;2;0";
  platform::ScopedLocale scope2(indian);
  // d and c were created under the German record but now follow this one, so the locale is read at
  // each format call and must not be cached in the object.
  EXPECT_EQ(d.FormatDouble(123456789).view(), u"12,34,56,789");
  EXPECT_EQ(c.FormatDouble(123456789).view(), u"$12,34,56,789.00");

  platform::LocaleInfo no_leading_zero;
  // Only this field changes; the separators and grouping are those of a default LocaleInfo, not of
  // the German or Indian records above.
  no_leading_zero.leading_zero = 0;
  platform::ScopedLocale scope3(no_leading_zero);
  EXPECT_EQ(d.FormatDouble(0.5).view(), u"          .5");
}

TEST(NumberFormatLayout, GroupingAsTheFormatsReadIt) {
  platform::LocaleInfo l;
  const struct {
    const char16_t* text;
    uint32_t grouping;
  } cases[] = {{u"3;0", 3}, {u"3;2;0", 32}, {u"3", 3}, {u"0;0", 0}, {u"", 0}, {u"x", 0}};
  // The numbers are joined into one decimal value and a closing 0 is dropped: "3;2;0" becomes 32,
  // and "3" gives the same result as "3;0". Text that is not a number yields 0.
  for (const auto& c : cases) {
    l.grouping = c.text;
    l.currency_grouping = c.text;
    EXPECT_EQ(locale_number_format(l).grouping, c.grouping);
    EXPECT_EQ(locale_currency_format(l).grouping, c.grouping);
  }
  const platform::NumberLayout n = locale_number_format(platform::LocaleInfo{});
  EXPECT_EQ(n.negative_order, 1u);
  EXPECT_EQ(n.num_digits, 2u);
  const platform::CurrencyLayout c = locale_currency_format(platform::LocaleInfo{});
  EXPECT_EQ(c.num_digits, 2u);
  EXPECT_EQ(c.currency_symbol, u"$");
}

TEST_F(NumberFormatTest, CurrencyGivesTheCurrencyText) {
  // Currency text is not padded. A negative amount that rounds to zero loses its parentheses, and
  // NaN and infinity give no text. 0.125 is an exact half and rounds up to 0.13, while 2.675 is
  // stored just below its half and gives 2.67.
  const TextCase cases[] = {
      {"1234.5", with<CurrencyFormat>(1234.5), u"$1,234.50"},
      {"negative", with<CurrencyFormat>(-1234.5), u"($1,234.50)"},
      {"0.1", with<CurrencyFormat>(0.1), u"$0.10"},
      {"half cent", with<CurrencyFormat>(0.125), u"$0.13"},
      {"2.675 (binary below)", with<CurrencyFormat>(2.675), u"$2.67"},
      {"zero", with<CurrencyFormat>(0), u"$0.00"},
      {"tiny", with<CurrencyFormat>(1e-5), u"$0.00"},
      {"tiny negative", with<CurrencyFormat>(-1e-5), u"$0.00"},
      {"huge", with<CurrencyFormat>(1e20), u"$100,000,000,000,000,000,000.00"},
      {"NaN", with<CurrencyFormat>(kNaN), u""},
      {"infinity", with<CurrencyFormat>(-kInf), u""},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(NumberFormatTest, Scientific) {
  // n is captured by value because the returned lambda outlives this call and runs later, inside
  // check.
  auto decimals = [](int n) { return [n](ScientificFormat& f) { f.decimals = n; }; };
  const TextCase cases[] = {
      {"default", with<ScientificFormat>(1234.5), u"1.234500e+03"},
      {"2 decimals", with<ScientificFormat>(-1234.5, decimals(2)), u"-1.23e+03"},
      {"0 decimals", with<ScientificFormat>(1234.5, decimals(0)), u"1e+03"},
      {"negative decimals count as 0", with<ScientificFormat>(1234.5, decimals(-7)), u"1e+03"},
      {"NaN", with<ScientificFormat>(kNaN), u"nan"},
  };
  check(std::begin(cases), std::end(cases));

  ScientificFormat f;
  f.decimals = 2000000000;  // held to 40 decimals
  // 40 decimals in all: the 5 and 39 zeros.
  EXPECT_EQ(f.FormatDouble(1.5).view(), u"1.5" + std::u16string(39, u'0') + u"e+00");
}

TEST_F(NumberFormatTest, FractionCornerCases) {
  // The second argument changes meaning with the mode. In mode 0 it is the number of denominator
  // digits, so 3 allows denominators up to 999; in mode 1 it is the denominator.
  auto mode = [](int m, int digits) {
    return [m, digits](FractionFormat& f) {
      f.fraction_mode = m;
      f.fraction_digits = digits;
    };
  };
  // A fraction that rounds up to a whole carries into the integer part: 2.999 in halves is 2 and
  // 1.998/2, which rounds to 2/2 and gives 3. A denominator of zero or below, or another mode,
  // leaves only the whole part. 1e19 is beyond the signed 64-bit range and is shown in scientific
  // form.
  const TextCase cases[] = {
      {"negative below 1", with<FractionFormat>(-0.25), u"-1/4"},
      {"negative mixed", with<FractionFormat>(-2.75), u"-2 3/4"},
      {"negative quarters", with<FractionFormat>(-2.75, mode(1, 4)), u"-2 3/4"},
      {"negative rounds to 0", with<FractionFormat>(-0.01, mode(1, 4)), u"0"},
      {"carry in mode 1", with<FractionFormat>(2.999, mode(1, 2)), u"3"},
      {"carry to 1", with<FractionFormat>(0.9, mode(1, 4)), u"1"},
      {"half in mode 1", with<FractionFormat>(2.5, mode(1, 2)), u"2 1/2"},
      {"2.999 with 2 digits carries", with<FractionFormat>(2.999), u"3"},
      {"third", with<FractionFormat>(1.0 / 3), u"1/3"},
      {"tenth", with<FractionFormat>(2.1), u"2 1/10"},
      {"fifth", with<FractionFormat>(7.2), u"7 1/5"},
      {"pi with 3 digits", with<FractionFormat>(kPi, mode(0, 3)), u"3 16/113"},
      {"0 digits count as 1", with<FractionFormat>(2.75, mode(0, 0)), u"2 3/4"},
      {"huge digits count as 9", with<FractionFormat>(0.1, mode(0, 1000)), u"1/10"},
      {"denominator 0", with<FractionFormat>(2.75, mode(1, 0)), u"2"},
      {"negative denominator", with<FractionFormat>(2.75, mode(1, -4)), u"2"},
      {"other mode", with<FractionFormat>(2.75, mode(2, 2)), u"2"},
      {"beyond 32 bits", with<FractionFormat>(5000000000.5), u"5000000000 1/2"},
      {"beyond 63 bits", with<FractionFormat>(1e19), u"1.000000e+19"},
      {"infinity", with<FractionFormat>(kInf), u"inf"},
      {"NaN", with<FractionFormat>(kNaN), u""},
      {"negative zero", with<FractionFormat>(-0.0), u"0"},
  };
  check(std::begin(cases), std::end(cases));
}

// Every numeric type formats alike; anything else is NaN.
TEST_F(NumberFormatTest, FormatTakesEngineValues) {
  qzd::qzd_variant_t i16, i32, i64, f32, f64, text, empty;
  i16.set_int16(-3);
  i32.set_int32(1234);
  i64.set_int64(int64_t{5000000000});
  f32.set_float(0.25f);
  f64.set_double(2.75);
  // Text is not parsed, even when it spells a number: it counts as NaN, just like the empty
  // variant.
  text.set_string(str_t(u"12"));

  DecimalFormat decimal;
  // Without alignment the expected texts need no leading spaces.
  decimal.alignment = 0;
  decimal.use_grouping = true;
  const struct {
    const qzd::qzd_variant_t* value;
    const char16_t* expected;
  } cases[] = {
      {&i16, u"-3"}, {&i32, u"1,234"}, {&i64, u"5,000,000,000"}, {&f32, u"0.25"},
      {&f64, u"2.75"}, {&text, u""},   {&empty, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal.Format(*c.value).view(), c.expected);

  // Through the interface, each class answers with its own text.
  PercentFormat percent;
  percent.alignment = 0;
  percent.multiply_by_100 = true;
  FractionFormat fraction;
  ScientificFormat scientific;
  CurrencyFormat currency;
  // Calls go through base pointers, so each one dispatches to the class's own text. The two arrays
  // below follow this order and must be kept in step with it.
  const NumberFormat* formats[] = {&percent, &fraction, &scientific, &currency};
  const char16_t* of_f64[] = {u"275%", u"2 3/4", u"2.750000e+00", u"$2.75"};
  // What each class shows for NaN: percent still adds its sign, scientific writes nan, and the
  // other two give nothing.
  const char16_t* of_text[] = {u"%", u"", u"nan", u""};
  for (size_t i = 0; i < std::size(formats); ++i) {
    EXPECT_EQ(formats[i]->Format(f64).view(), of_f64[i]) << i;
    EXPECT_EQ(formats[i]->Format(text).view(), of_text[i]) << i;
  }
}

TEST(BestFraction, ContinuedFractions) {
  // The bound limits the denominator. For pi - 3 with bound 99, the convergent 1/7 is followed by
  // one whose denominator is over 99, so the step between is taken as far as it fits: 14 * 7 + 1 =
  // 99 gives 14/99. A small positive value is not rounded to zero just because 0/1 lies nearer:
  // 0.001 gives 1/99. Negative input and NaN give 0/1, and values from 1 up give 1/1.
  const struct {
    double f;
    int64_t bound;
    int64_t numerator, denominator;
  } cases[] = {
      {0.5, 99, 1, 2},
      {0.75, 99, 3, 4},
      {0.001, 99, 1, 99},
      {1.0 / 3, 99, 1, 3},
      {0.1, 999999999, 1, 10},
      {0.1, 99, 1, 10},             // the semiconvergent 9/91 lies farther
      {0.2, 99, 1, 5},
      {kPi - 3, 999, 16, 113},      // the convergent beats the semiconvergent 127/897
      {kPi - 3, 99, 14, 99},        // the semiconvergent beats the convergent 1/7
      {0.999, 99, 1, 1},
      {0x1p-52, 99, 1, 99},
      {0x1p-53, 99, 0, 1},          // nothing left in 52 bits
      {1e-300, 99, 0, 1},
      {5e-324, 99, 0, 1},           // subnormal
      {0.0, 99, 0, 1},
      {-0.5, 99, 0, 1},
      {kNaN, 99, 0, 1},
      {1.0, 99, 1, 1},
      {kInf, 99, 1, 1},
      {0.3, 0, 1, 1},               // a bound below 1 counts as 1
      {0.3, -5, 1, 1},
      {0.999999, 9, 1, 1},
      {0.85, 9, 6, 7},
      {1 - 0x1p-53, 999999999, 1, 1},
  };
  for (const auto& c : cases) {
    const fraction_t r = best_fraction(c.f, c.bound);
    // Numerator and denominator are compared separately, so the result must be in lowest terms:
    // 2/4 would not pass for 1/2.
    EXPECT_EQ(r.numerator, c.numerator) << c.f << " bound " << c.bound;
    EXPECT_EQ(r.denominator, c.denominator) << c.f << " bound " << c.bound;
  }
}

// Stored fields are held to sane ranges where they are used.
TEST_F(NumberFormatTest, OutOfRangeFieldsAreHeld) {
  DecimalFormat f;
  f.width = 2000000000;
  EXPECT_EQ(f.FormatDouble(1).length(), number_format_limits::kMaxWidth);
  // A negative width means no padding, not an error.
  f.width = -5;
  EXPECT_EQ(f.FormatDouble(1).view(), u"1");

  DecimalFormat digits;
  digits.alignment = 0;
  digits.keep_trailing_zeros = true;
  digits.rounding_digits = 2000000000;
  // The digit count is held to 40 decimals, which are the 5 and 39 kept zeros.
  EXPECT_EQ(digits.FormatDouble(0.5).view(), u"0.5" + std::u16string(39, u'0'));
  digits.rounding_digits = -3;
  // In mode 0 a negative count acts as 0 decimals, so 2.5 is a half and rounds away from zero to
  // 3.
  EXPECT_EQ(digits.FormatDouble(2.5).view(), u"3");
  digits.rounding_mode = 1;
  digits.rounding_digits = 0;  // at least one significant digit
  EXPECT_EQ(digits.FormatDouble(26).view(), u"30");
  digits.rounding_digits = 2000000000;
  // The digits stop at 17 significant ones, 0.10000000000000001, which exposes the binary value of
  // 0.1. Zeros fill the rest: 1 + 15 + 1 + 23 = 40 decimals.
  EXPECT_EQ(digits.FormatDouble(0.1).view(), u"0.1" + std::u16string(15, u'0') + u"1" + std::u16string(23, u'0'));

  // The results are discarded: these calls only have to return. Multiplying 1e308 by 100 overflows
  // a double to infinity, and 5e-324 is the smallest subnormal.
  for (double v : {kInf, -kInf, kNaN, 1e308, -1e-308, 5e-324}) {
    DecimalFormat a;
    PercentFormat p;
    p.multiply_by_100 = true;
    AngleFormat g;
    ScaledUnitFormat s;
    s.divisor = 0;
    (void)a.FormatDouble(v);
    (void)p.FormatDouble(v);
    (void)g.FormatDouble(v);
    (void)s.FormatDouble(v);
  }
  ScaledUnitFormat s;
  s.divisor = 0;
  // Dividing 1 by a zero divisor gives IEEE infinity, which is shown as a word without padding.
  EXPECT_EQ(s.FormatDouble(1).view(), u"inf");
  EXPECT_EQ(s.FormatDouble(0).view(), u"");  // 0/0 is NaN
}

TEST(NumberFormatTypes, QueryTypeAnswersItsIdsOnly) {
  DecimalFormat decimal;
  PercentFormat percent;
  AngleFormat angle;
  ScaledUnitFormat scaled;
  ScientificFormat scientific;
  FractionFormat fraction;
  CurrencyFormat currency;
  // also lists the further ids an object answers, those of its bases: percent, angle and scaled
  // unit formats are decimal formats too, so they answer 1004 as well as 1003.
  const struct {
    TypedObject* object;
    int32_t own;
    std::vector<int32_t> also;
  } cases[] = {
      {&decimal, 1004, {1003}},        {&percent, 1008, {1003, 1004}}, {&angle, 1005, {1003, 1004}},
      {&scaled, 1010, {1003, 1004}},   {&scientific, 1009, {1003}},    {&fraction, 1007, {1003}},
      {&currency, 1006, {1003}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.object->TypeId(), c.own);
    // The range reaches past the known ids on both sides, so an object that answers a foreign id
    // fails as surely as one that misses its own.
    for (int32_t id = 1000; id <= 1011; ++id) {
      const bool answers = id == c.own || std::find(c.also.begin(), c.also.end(), id) != c.also.end();
      EXPECT_EQ(c.object->QueryType(id) != nullptr, answers) << c.own << " asked " << id;
    }
  }
  // The answer is the object itself, usable as the class the id names.
  EXPECT_EQ(query_type<DecimalFormat>(&percent, type_ids::kDecimalFormat), &percent);
  // QueryType returns void*, so the address handed back has to be valid for the class the id
  // names. Here a scaled unit format is reached as the NumberFormat base.
  EXPECT_EQ(query_type<NumberFormat>(&scaled, type_ids::kNumberFormat), &scaled);
}

TEST(NumberFormatTypes, Defaults) {
  // The archive tests store these same values in kDefaultDecimalChunk, so changing a default here
  // also changes the golden bytes expected there.
  DecimalFormat d;
  EXPECT_EQ(d.alignment, 1);
  EXPECT_EQ(d.width, 12);
  EXPECT_EQ(d.rounding_mode, 0);
  EXPECT_EQ(d.rounding_digits, 6);
  EXPECT_FALSE(d.show_plus);
  EXPECT_FALSE(d.use_grouping);
  EXPECT_FALSE(d.keep_trailing_zeros);
  EXPECT_FALSE(PercentFormat().multiply_by_100);
  EXPECT_TRUE(AngleFormat().value_in_degrees);
  EXPECT_TRUE(AngleFormat().show_degrees);
  EXPECT_TRUE(ScaledUnitFormat().suffix.empty());
  // The km example sets only the suffix and relies on this divisor to turn 2500 into 2.5.
  EXPECT_EQ(ScaledUnitFormat().divisor, 1000.0);
  EXPECT_EQ(ScientificFormat().decimals, 6);
  EXPECT_EQ(FractionFormat().fraction_mode, 0);
  // Two digits in mode 0 allow denominators up to 99, which is why 0.001 is shown as 1/99.
  EXPECT_EQ(FractionFormat().fraction_digits, 2);
}

}  // namespace
