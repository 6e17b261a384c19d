// test-label: persist
#include "platform/locale.h"
#include "platform/text_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using platform::CurrencyLayout;
using platform::LocaleInfo;
using platform::NumberLayout;

// Checks the process-wide locale record and the number and currency formatting built on it. A
// LocaleInfo becomes a layout through number_layout or currency_layout; a test then changes single
// fields and passes the layout with UTF-16 text to format_number or format_currency. Both return
// an optional that is empty when the text or the layout is refused. The helper here starts from a
// default LocaleInfo rather than the current user locale, so the formatting cases don't depend on
// which record is in force.
NumberLayout en_us_number(uint32_t digits, uint32_t grouping = 3) {
  NumberLayout layout = platform::number_layout(LocaleInfo{});
  layout.num_digits = digits;
  layout.grouping = grouping;
  return layout;
}

TEST(Locale, DefaultIsEnglishUnitedStates) {
  const auto l = platform::user_locale();
  EXPECT_EQ(l->decimal_separator, u".");
  EXPECT_EQ(l->thousands_separator, u",");
  EXPECT_EQ(l->grouping, u"3;0");
  EXPECT_EQ(l->leading_zero, 1);
  EXPECT_EQ(l->currency_symbol, u"$");
  EXPECT_EQ(l->currency_decimal_separator, u".");
  EXPECT_EQ(l->currency_thousands_separator, u",");
  EXPECT_EQ(l->currency_grouping, u"3;0");
  EXPECT_EQ(l->currency_digits, 2);
  EXPECT_EQ(l->positive_currency_order, 0);
  EXPECT_EQ(l->negative_currency_order, 0);
}

// The inner block matters: its end destroys the scope, and only after that can the restored
// separator be read.
TEST(Locale, ScopedLocaleRestoresThePreviousRecord) {
  LocaleInfo german;
  german.decimal_separator = u",";
  german.thousands_separator = u".";
  {
    platform::ScopedLocale scope(german);
    EXPECT_EQ(platform::user_locale()->decimal_separator, u",");
    // Other threads see the same record.
    std::u16string seen;
    // Joining at once completes the write to seen before the check reads it.
    std::thread([&] { seen = platform::user_locale()->decimal_separator; }).join();
    EXPECT_EQ(seen, u",");
  }
  EXPECT_EQ(platform::user_locale()->decimal_separator, u".");
}

// Text and number mark repetition in opposite ways. A final ;0 in the text means the last size
// repeats, and it is dropped; text without it gains a trailing 0 digit, meaning no repeat. So
// 3;2;0 gives 32 and 3;2 gives 320.
TEST(Locale, GroupingText) {
  const struct {
    const char16_t* text;
    uint32_t expected;
  } cases[] = {
      {u"3;0", 3}, {u"3;2;0", 32}, {u"3", 30}, {u"3;2", 320}, {u"0", 0}, {u"", 0}, {u"4;0", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::grouping_from_text(c.text), c.expected) << platform::utf16_to_utf8(c.text);
}

TEST(Locale, FormatNumber) {
  // Grouping digits apply from the decimal point leftwards: 32 splits 123456789 into 789, then 56,
  // 34 and 12, while 30 splits off 789 once. The sign and the groups follow the rounded value, so
  // 999.95 at one digit gains a separator and -0.001 at two digits loses its minus.
  const struct {
    const char16_t* input;
    uint32_t digits;
    uint32_t grouping;
    const char16_t* expected;
  } cases[] = {
      {u"1234.5", 2, 3, u"1,234.50"},
      {u"1234.5", 0, 3, u"1,235"},          // half away from zero
      {u"1234.4", 0, 3, u"1,234"},
      {u"-1234.5", 0, 3, u"-1,235"},
      {u"1234567.891", 2, 0, u"1234567.89"},
      {u"123456789", 0, 32, u"12,34,56,789"},
      {u"123456789", 0, 30, u"123456,789"},
      {u"1000.", 0, 3, u"1,000"},           // a trailing point is accepted
      {u"12300.", 0, 3, u"12,300"},
      {u"0.000000", 6, 0, u"0.000000"},
      {u".5", 1, 3, u"0.5"},
      {u"007.25", 2, 3, u"7.25"},           // leading zeros dropped
      {u"9.996", 2, 3, u"10.00"},           // carry into the integer part
      {u"999.95", 1, 3, u"1,000.0"},
      {u"-0.001", 2, 3, u"0.00"},           // rounds to zero: no sign
      {u"-0.005", 2, 3, u"-0.01"},
      {u"0", 3, 3, u"0.000"},
      {u"123", 0, 3, u"123"},
      {u"1234", 0, 3, u"1,234"},
  };
  for (const auto& c : cases) {
    const auto out = platform::format_number(c.input, en_us_number(c.digits, c.grouping));
    // Ends the test on a refused input, because the next check dereferences the optional.
    ASSERT_TRUE(out.has_value()) << platform::utf16_to_utf8(c.input);
    EXPECT_EQ(*out, c.expected) << platform::utf16_to_utf8(c.input);
  }
}

TEST(Locale, FormatNumberRejectsWhatIsNotAPlainNumber) {
  const char16_t* bad[] = {u"", u"-", u".", u" 1", u"1 ", u"+1", u"1e5", u"1.2.3", u"1-", u"nan", u"1,000", u"--1"};
  for (const char16_t* text : bad)
    EXPECT_FALSE(platform::format_number(text, en_us_number(2)).has_value()) << platform::utf16_to_utf8(text);
  NumberLayout layout = en_us_number(2);
  // Valid orders are 0 to 4; 5 is refused even for a positive input that would not use it.
  layout.negative_order = 5;
  EXPECT_FALSE(platform::format_number(u"1", layout).has_value());
}

TEST(Locale, NegativeNumberOrdersLeadingZeroAndSeparators) {
  // The position in the table is the negative_order value, so the entries must keep their order.
  const char16_t* expected[] = {u"(1.10)", u"-1.10", u"- 1.10", u"1.10-", u"1.10 -"};
  for (uint32_t order = 0; order < 5; ++order) {
    NumberLayout layout = en_us_number(2);
    layout.negative_order = order;
    EXPECT_EQ(platform::format_number(u"-1.1", layout).value(), expected[order]) << order;
  }
  NumberLayout layout = en_us_number(2);
  layout.leading_zero = 0;
  EXPECT_EQ(platform::format_number(u"0.25", layout).value(), u".25");
  EXPECT_EQ(platform::format_number(u"-0.25", layout).value(), u"-.25");
  // With no decimals and no leading zero nothing would be left of 0.25, so a single 0 is still
  // written.
  layout.num_digits = 0;
  EXPECT_EQ(platform::format_number(u"0.25", layout).value(), u"0");

  layout = en_us_number(3);
  layout.decimal_separator = u",";
  layout.thousands_separator = u"\u00A0";  // multi-unit separators work too
  layout.grouping = 3;
  EXPECT_EQ(platform::format_number(u"-1234567.5", layout).value(), u"-1\u00A0234\u00A0567,500");
}

TEST(Locale, FormatCurrency) {
  const CurrencyLayout us = platform::currency_layout(LocaleInfo{});
  EXPECT_EQ(platform::format_currency(u"1234.5", us).value(), u"$1,234.50");
  EXPECT_EQ(platform::format_currency(u"-1234.5", us).value(), u"($1,234.50)");
  EXPECT_EQ(platform::format_currency(u"0.005", us).value(), u"$0.01");
  EXPECT_EQ(platform::format_currency(u"-0.001", us).value(), u"$0.00");
  EXPECT_FALSE(platform::format_currency(u"   1234.5", us).has_value());
  EXPECT_FALSE(platform::format_currency(u"nan", us).has_value());

  // Indexed by negative_order, 0 to 15. Orders 0, 4, 14 and 15 use parentheses; the others put the
  // minus before, between or after symbol and amount.
  const char16_t* negative[] = {u"($1.10)", u"-$1.10",  u"$-1.10",  u"$1.10-",  u"(1.10$)", u"-1.10$",
                                u"1.10-$",  u"1.10$-",  u"-1.10 $", u"-$ 1.10", u"1.10 $-", u"$ 1.10-",
                                u"$ -1.10", u"1.10- $", u"($ 1.10)", u"(1.10 $)"};
  for (uint32_t order = 0; order < 16; ++order) {
    CurrencyLayout layout = us;
    layout.negative_order = order;
    EXPECT_EQ(platform::format_currency(u"-1.1", layout).value(), negative[order]) << order;
  }
  const char16_t* positive[] = {u"$1.10", u"1.10$", u"$ 1.10", u"1.10 $"};
  for (uint32_t order = 0; order < 4; ++order) {
    CurrencyLayout layout = us;
    layout.positive_order = order;
    EXPECT_EQ(platform::format_currency(u"1.1", layout).value(), positive[order]) << order;
  }
  CurrencyLayout euro = us;
  euro.currency_symbol = u"\u20AC";
  // Order 3 puts the symbol after the amount with a space between.
  euro.positive_order = 3;
  euro.decimal_separator = u",";
  euro.thousands_separator = u".";
  EXPECT_EQ(platform::format_currency(u"1234567.891", euro).value(), u"1.234.567,89 \u20AC");

  CurrencyLayout bad = us;
  bad.negative_order = 16;
  EXPECT_FALSE(platform::format_currency(u"1", bad).has_value());
  // Starting again from us drops the bad negative order, so this refusal can come only from
  // positive_order.
  bad = us;
  bad.positive_order = 4;
  EXPECT_FALSE(platform::format_currency(u"1", bad).has_value());
}

}  // namespace
