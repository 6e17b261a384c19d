/*
 * Keeps one process-wide locale record and formats decimal texts as numbers and currency amounts.
 * The record is immutable and shared: readers take a reference under a lock, and a change swaps in
 * a new record, leaving earlier readers with the one they hold. Formatting does not touch that
 * state; it works from a layout, which can be derived from a locale. A value is split into sign
 * and digits, rounded, grouped, and then set into a pattern chosen by its sign. It stays text
 * throughout, so no precision is lost to floating point.
 */
#include "platform/locale.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

// Made on first use, so that it is ready even for a caller that runs during static initialisation.
std::mutex& locale_lock() {
  static std::mutex m;
  return m;
}

// Returns the shared slot itself, so callers must hold `locale_lock` while they read or swap it.
std::shared_ptr<const LocaleInfo>& locale_record() {
  static std::shared_ptr<const LocaleInfo> record = std::make_shared<const LocaleInfo>();
  return record;
}

void replace_record(std::shared_ptr<const LocaleInfo> record) {
  std::lock_guard<std::mutex> g(locale_lock());
  locale_record().swap(record);
  // The old record is released outside the lock.
}

// A number text split into its parts: sign, integer digits without leading zeros, and the
// fraction digits as given.
struct plain_number {
  bool negative = false;
  std::u16string integer;
  std::u16string fraction;
};

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Accepts an optional '-', digits and at most one point, with at least one digit: ".5" and "5."
// pass, while "-", "." and "+5" do not. "007" leaves the integer part "7", and "0" leaves it
// empty, which the later steps read as zero.
std::optional<plain_number> parse_plain(std::u16string_view text) {
  plain_number n;
  size_t i = 0;
  if (i < text.size() && text[i] == u'-') {
    n.negative = true;
    ++i;
  }
  bool point = false;
  bool digit = false;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'.') {
      if (point) return std::nullopt;
      point = true;
    } else if (is_digit(c)) {
      digit = true;
      if (point) n.fraction += c;
      else if (!n.integer.empty() || c != u'0') n.integer += c;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return n;
}

// Rounds the fraction half away from zero to `digits` digits (carrying into the integer
// part) or pads it with zeros.
void round_fraction(plain_number& n, uint32_t digits) {
  if (n.fraction.size() <= digits) {
    n.fraction.append(digits - n.fraction.size(), u'0');
    return;
  }
  // The first dropped digit alone decides. The sign is kept apart, so rounding the magnitude up
  // means away from zero.
  const bool up = n.fraction[digits] >= u'5';
  n.fraction.resize(digits);
  if (!up) return;
  // The carry runs leftwards through the nines. For 9.996 at two digits, "99" becomes "00", the
  // integer "9" becomes "0", and the insert at the end makes it "10", giving 10.00. An empty
  // integer part goes straight to the insert, so 0.5 at no digits gives 1.
  for (size_t i = n.fraction.size(); i-- > 0;) {
    if (n.fraction[i] != u'9') {
      ++n.fraction[i];
      return;
    }
    n.fraction[i] = u'0';
  }
  for (size_t i = n.integer.size(); i-- > 0;) {
    if (n.integer[i] != u'9') {
      ++n.integer[i];
      return;
    }
    n.integer[i] = u'0';
  }
  n.integer.insert(n.integer.begin(), u'1');
}

bool is_zero(const plain_number& n) {
  if (!n.integer.empty()) return false;  // leading zeros are already gone
  for (char16_t c : n.fraction)
    if (c != u'0') return false;
  return true;
}

// The integer digits with group separators.
std::u16string grouped(const std::u16string& digits, uint32_t grouping, std::u16string_view separator) {
  std::vector<uint32_t> sizes;
  // Each decimal digit of `grouping` is a group size, the leftmost being the group next to the
  // decimal separator. The last size repeats unless a 0 follows it: 3 gives 1,234,567, 32 gives
  // 1,23,45,678, and 30 gives 1234,567.
  for (uint32_t g = grouping; g != 0; g /= 10) sizes.insert(sizes.begin(), g % 10);
  bool repeat = true;
  if (!sizes.empty() && sizes.back() == 0) {
    sizes.pop_back();
    repeat = false;
  }
  if (sizes.empty()) return digits;

  // Cut points counted from the right end.
  std::vector<size_t> cuts;
  size_t from_right = 0;
  for (size_t k = 0;; ++k) {
    uint32_t size;
    if (k < sizes.size()) size = sizes[k];
    else if (repeat) size = sizes.back();
    else break;
    if (size == 0) break;
    from_right += size;
    // Stopping at equality too keeps a separator from leading the text: "123" with groups of 3
    // gets none.
    if (from_right >= digits.size()) break;
    cuts.push_back(from_right);
  }
  // Walk from the left: the next cut to meet is the farthest from the right end.
  std::u16string out;
  out.reserve(digits.size() + cuts.size() * separator.size());
  auto next = cuts.rbegin();
  for (size_t i = 0; i < digits.size(); ++i) {
    if (next != cuts.rend() && *next == digits.size() - i) {
      out.append(separator);
      ++next;
    }
    out += digits[i];
  }
  return out;
}

// The magnitude as text: grouped integer part, separator and fraction. Rounds `n` in place.
std::u16string magnitude_text(plain_number& n, uint32_t num_digits, uint32_t leading_zero, uint32_t grouping,
                              std::u16string_view decimal_separator, std::u16string_view thousands_separator) {
  round_fraction(n, num_digits);
  std::u16string out;
  if (!n.integer.empty()) out = grouped(n.integer, grouping, thousands_separator);
  else if (leading_zero != 0 || num_digits == 0) out.push_back(u'0');
  if (num_digits > 0) {
    out.append(decimal_separator);
    out.append(n.fraction);
  }
  return out;
}

// One pass over the pattern, so a '#' or '$' inside the inserted number or symbol is copied as it
// is and not replaced again.
std::u16string replace_placeholders(std::u16string_view pattern, std::u16string_view number,
                                    std::u16string_view symbol) {
  std::u16string out;
  for (char16_t c : pattern) {
    if (c == u'#') out.append(number);
    else if (c == u'$') out.append(symbol);
    else out += c;
  }
  return out;
}

// The position in each table is the order value a layout carries, so entries must not be moved.
// '#' stands for the magnitude, '$' for the symbol.
constexpr std::u16string_view kNegativeNumber[] = {u"(#)", u"-#", u"- #", u"#-", u"# -"};
constexpr std::u16string_view kPositiveCurrency[] = {u"$#", u"#$", u"$ #", u"# $"};
constexpr std::u16string_view kNegativeCurrency[] = {
    u"($#)", u"-$#",  u"$-#",  u"$#-",  u"(#$)",  u"-#$",  u"#-$",  u"#$-",
    u"-# $", u"-$ #", u"# $-", u"$ #-", u"$ -#", u"#- $", u"($ #)", u"(# $)"};

}  // namespace

// The caller shares ownership, so its record stays valid and unchanged after a later
// `set_user_locale`.
std::shared_ptr<const LocaleInfo> user_locale() {
  std::lock_guard<std::mutex> g(locale_lock());
  return locale_record();
}

void set_user_locale(const LocaleInfo& locale) { replace_record(std::make_shared<const LocaleInfo>(locale)); }

// The current record is saved before the new one goes in, and the destructor puts that same record
// back. Nested scopes must therefore end in reverse order.
ScopedLocale::ScopedLocale(const LocaleInfo& locale) : previous_(user_locale()) { set_user_locale(locale); }
ScopedLocale::~ScopedLocale() { replace_record(std::move(previous_)); }

// Turns a text such as "3;2;0" into the digit form `grouped` reads. The meaning of a final 0 is
// reversed: in the text it says that the last size repeats, in the number that it does not. So
// "3;0" gives 3, "3" gives 30 and "3;2;0" gives 32.
uint32_t grouping_from_text(std::u16string_view text) {
  std::vector<uint32_t> sizes;
  uint32_t item = 0;
  bool any = false;
  for (char16_t c : text) {
    if (is_digit(c)) {
      item = item * 10 + static_cast<uint32_t>(c - u'0');
      // Each size must fit one decimal digit of the result; capping at every step also keeps a
      // long run of digits from overflowing.
      if (item > 9) item = 9;
      any = true;
    } else if (c == u';') {
      sizes.push_back(item);
      item = 0;
    } else {
      break;
    }
  }
  if (any) sizes.push_back(item);
  if (sizes.empty()) return 0;
  if (sizes.back() == 0) sizes.pop_back();  // the last size repeats
  else sizes.push_back(0);                  // one pass over the sizes, then no more groups
  uint32_t value = 0;
  // Nine digits at most, which always fit in 32 bits.
  for (size_t i = 0; i < sizes.size() && i < 9; ++i) value = value * 10 + sizes[i];
  return value;
}

NumberLayout number_layout(const LocaleInfo& locale) {
  NumberLayout layout;
  layout.num_digits = static_cast<uint32_t>(locale.fraction_digits);
  layout.leading_zero = static_cast<uint32_t>(locale.leading_zero);
  layout.grouping = grouping_from_text(locale.grouping);
  layout.decimal_separator = locale.decimal_separator;
  layout.thousands_separator = locale.thousands_separator;
  // A negative order turns into a huge unsigned value here, which `format_number` then refuses.
  layout.negative_order = static_cast<uint32_t>(locale.negative_number_order);
  return layout;
}

// Only the leading zero setting is shared with plain numbers; the rest comes from the currency
// fields.
CurrencyLayout currency_layout(const LocaleInfo& locale) {
  CurrencyLayout layout;
  layout.num_digits = static_cast<uint32_t>(locale.currency_digits);
  layout.leading_zero = static_cast<uint32_t>(locale.leading_zero);
  layout.grouping = grouping_from_text(locale.currency_grouping);
  layout.decimal_separator = locale.currency_decimal_separator;
  layout.thousands_separator = locale.currency_thousands_separator;
  layout.negative_order = static_cast<uint32_t>(locale.negative_currency_order);
  layout.positive_order = static_cast<uint32_t>(locale.positive_currency_order);
  layout.currency_symbol = locale.currency_symbol;
  return layout;
}

std::optional<std::u16string> format_number(std::u16string_view value, const NumberLayout& layout) {
  // The order is checked before the value is looked at, so a bad one is refused for positive
  // values too.
  if (layout.negative_order >= std::size(kNegativeNumber)) return std::nullopt;
  auto n = parse_plain(value);
  if (!n) return std::nullopt;
  std::u16string text = magnitude_text(*n, layout.num_digits, layout.leading_zero, layout.grouping,
                                       layout.decimal_separator, layout.thousands_separator);
  // `magnitude_text` has rounded `n` in place by now, so -0.004 at two digits counts as zero and
  // comes out as 0.00 without a sign.
  if (!n->negative || is_zero(*n)) return text;
  return replace_placeholders(kNegativeNumber[layout.negative_order], text, {});
}

std::optional<std::u16string> format_currency(std::u16string_view value, const CurrencyLayout& layout) {
  if (layout.negative_order >= std::size(kNegativeCurrency)) return std::nullopt;
  if (layout.positive_order >= std::size(kPositiveCurrency)) return std::nullopt;
  auto n = parse_plain(value);
  if (!n) return std::nullopt;
  const std::u16string text = magnitude_text(*n, layout.num_digits, layout.leading_zero, layout.grouping,
                                             layout.decimal_separator, layout.thousands_separator);
  // Decided after rounding, as in `format_number`: an amount that rounds to zero takes the
  // positive pattern.
  const bool negative = n->negative && !is_zero(*n);
  const std::u16string_view pattern =
      negative ? kNegativeCurrency[layout.negative_order] : kPositiveCurrency[layout.positive_order];
  return replace_placeholders(pattern, text, layout.currency_symbol);
}

}  // namespace platform
