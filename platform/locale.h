// The user's locale for number and currency text, and the formatting of number texts by it.
//
// The locale is a plain record that the process holds once (`user_locale`); it starts as
// English (United States) and is replaced as a whole (`set_user_locale`, or `ScopedLocale`
// in tests). Nothing here reads or changes the C library's locale.
//
// `format_number` and `format_currency` turn a plain number text into the text a user of the
// locale expects, under an explicit layout (`NumberLayout`, `CurrencyLayout`). They follow
// the documented contract of the operating-system calls the program was written against:
//
// Input: a text of digits with at most one '.', and a '-' only as its first character; at
// least one digit. Anything else (spaces, exponents, a '+', "nan") makes the call fail.
//
// Output, for the value's magnitude:
// - the fraction is rounded half away from zero to `num_digits` digits, or padded with
//   zeros up to it; the decimal separator stands before the fraction only when
//   `num_digits` is above 0;
// - leading zeros of the integer part are dropped; an integer part of 0 shows as "0" when
//   `leading_zero` is set or there is no fraction, and as nothing before the separator
//   otherwise (".5");
// - the integer part is grouped from the right by `grouping`: its decimal digits, most
//   significant first, give the size of each group starting at the separator; when the last
//   digit is not 0 that size repeats, when it is 0 the remaining digits stay together
//   (0 no grouping, 3 "123,456,789", 32 "12,34,56,789", 30 "123456,789");
// - a negative value is written by the negative order; a value that rounds to zero is
//   written without a sign.
//
// Number negative orders: 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -".
// Currency positive orders ("$" the symbol): 0 "$1.1", 1 "1.1$", 2 "$ 1.1", 3 "1.1 $".
// Currency negative orders:
//   0 "($1.1)"  1 "-$1.1"  2 "$-1.1"  3 "$1.1-"  4 "(1.1$)"  5 "-1.1$"  6 "1.1-$"  7 "1.1$-"
//   8 "-1.1 $"  9 "-$ 1.1" 10 "1.1 $-" 11 "$ 1.1-" 12 "$ -1.1" 13 "1.1- $" 14 "($ 1.1)"
//  15 "(1.1 $)"
// An order outside these tables makes the call fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The locale items the program reads, with the English (United States) values. Grouping
// texts are the locale's own notation: group sizes from the decimal separator leftwards,
// separated by ';', where a final ";0" means the last size repeats ("3;0" groups in threes,
// "3;2;0" is the Indian 12,34,56,789, "3" makes one group only).
struct LocaleInfo {
  std::u16string decimal_separator = u".";          // decimal separator of numbers
  std::u16string thousands_separator = u",";        // group separator of numbers
  std::u16string grouping = u"3;0";                 // grouping of numbers
  int32_t fraction_digits = 2;                      // digits after the separator
  int32_t leading_zero = 1;                         // 1: "0.5", 0: ".5"
  int32_t negative_number_order = 1;                // "-1.1"
  std::u16string currency_symbol = u"$";
  std::u16string currency_decimal_separator = u".";
  std::u16string currency_thousands_separator = u",";
  std::u16string currency_grouping = u"3;0";
  int32_t currency_digits = 2;                      // digits after the separator
  int32_t positive_currency_order = 0;              // "$1.1"
  int32_t negative_currency_order = 0;              // "($1.1)"
};

// The process's locale record as it stands now. The record is never changed in place, so
// the snapshot stays valid (and unchanged) while the caller holds it, on any thread.
std::shared_ptr<const LocaleInfo> user_locale();
// Replaces the process's locale record.
void set_user_locale(const LocaleInfo& locale);

// Sets a locale for the lifetime of the object and puts the previous one back afterwards.
class ScopedLocale {
 public:
  explicit ScopedLocale(const LocaleInfo& locale);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::shared_ptr<const LocaleInfo> previous_;
};

// How a number text is laid out.
struct NumberLayout {
  uint32_t num_digits = 0;
  uint32_t leading_zero = 1;     // any value other than 0 counts as set
  uint32_t grouping = 0;
  std::u16string decimal_separator = u".";
  std::u16string thousands_separator = u",";
  uint32_t negative_order = 1;
};

// How a currency text is laid out.
struct CurrencyLayout {
  uint32_t num_digits = 0;
  uint32_t leading_zero = 1;
  uint32_t grouping = 0;
  std::u16string decimal_separator = u".";
  std::u16string thousands_separator = u",";
  uint32_t negative_order = 0;
  uint32_t positive_order = 0;
  std::u16string currency_symbol = u"$";
};

// The layouts that the locale itself prescribes (what the formatting calls use when they
// are given no layout). A grouping text becomes the number form described above.
NumberLayout number_layout(const LocaleInfo& locale);
CurrencyLayout currency_layout(const LocaleInfo& locale);

// The number form of a grouping text: "3;0" gives 3, "3;2;0" gives 32, "3" gives 30,
// "0" and "" give 0.
uint32_t grouping_from_text(std::u16string_view text);

// The formatted text, or nothing when the input text or an order is not valid.
std::optional<std::u16string> format_number(std::u16string_view value, const NumberLayout& layout);
std::optional<std::u16string> format_currency(std::u16string_view value, const CurrencyLayout& layout);

}  // namespace platform
