#include "core/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/value_visitor.h"

using sunvex::str_t;
namespace limits = number_format_limits;

namespace {

// Decimal digits of a double as the C run-time's digit conversions give them: a digit
// string, the position of the decimal point relative to its start, and the sign. Digits
// are rounded to nearest, an exact half away from zero (2.5 to 0 decimals is 3), as the
// locale formatting rounds too. At most 17 significant digits are converted (they tell
// every double apart); digits asked beyond them are zeros.
struct digit_text {
  std::string digits;
  int point = 0;
  bool negative = false;
};

constexpr int kMaxSignificant = 17;

// The first `count` (1 to 17) significant digits of m > 0 (finite), correctly rounded (an
// exact half to even), and their decimal point position.
digit_text scientific_digits(double m, int count) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific, count - 1);
  const char* const e = std::find(buf, r.ptr, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
  digit_text out;
  out.digits.push_back(buf[0]);
  if (count > 1) out.digits.append(buf + 2, static_cast<size_t>(e - (buf + 2)));
  out.point = exponent + 1;
  return out;
}

// The number of binary digits after the point that m > 0 (finite) needs.
int fractional_bits(double m) {
  const uint64_t bits = std::bit_cast<uint64_t>(m);
  const int biased = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) return 1074 - std::countr_zero(fraction);  // subnormal
  const uint64_t significand = fraction | (uint64_t{1} << 52);
  return std::max(0, 1075 - biased - std::countr_zero(significand));
}

// The exact decimal expansion of m > 0 (finite) when it is short: m below 1e20 with at most
// 90 digits after the point (every value the formats round at a half lies there). Leading
// zeros are not part of the digits; trailing zeros of whole numbers are dropped.
// Digits and point of a plain text "I.F" (or "I"): leading zeros dropped, trailing zeros
// kept.
void exact_digits_of_text(std::string_view text, digit_text& out) {
  out.digits.clear();
  out.point = 0;
  bool in_fraction = false;
  for (const char c : text) {
    if (c == '.') {
      in_fraction = true;
    } else if (out.digits.empty() && c == '0') {
      if (in_fraction) --out.point;
    } else {
      out.digits.push_back(c);
      if (!in_fraction) ++out.point;
    }
  }
}

bool exact_digits(double m, digit_text& out) {
  if (m >= 1e20) return false;
  const int f = fractional_bits(m);
  if (f > 90) return false;
  char buf[128];  // 20 integer digits, the point, 90 decimals
  const auto r = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed, f);  // exact
  exact_digits_of_text(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), out);
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  return true;
}

// The first `keep` digits of an exact expansion, rounded half away from zero at the 17th
// significant digit at most and padded with zeros to `keep` (one more when rounding
// carried into a new leading digit and `grow` is set, as the fixed conversion counts digits
// from the point). A `keep` of 0 or below leaves no digits unless rounding makes a 1.
digit_text round_exact(const digit_text& exact, int keep, bool grow) {
  digit_text out;
  out.point = exact.point;
  const int cap = std::min(keep, kMaxSignificant);
  if (cap < 0) return out;
  const int length = static_cast<int>(exact.digits.size());
  out.digits.assign(exact.digits, 0, static_cast<size_t>(std::min(cap, length)));
  if (cap < length && exact.digits[static_cast<size_t>(cap)] >= '5') {
    int i = cap - 1;
    for (; i >= 0 && out.digits[static_cast<size_t>(i)] == '9'; --i) out.digits[static_cast<size_t>(i)] = '0';
    if (i >= 0) {
      ++out.digits[static_cast<size_t>(i)];
    } else {  // all nines (or nothing kept): a new leading 1
      out.digits.insert(out.digits.begin(), '1');
      ++out.point;
      if (grow) ++keep;
      else out.digits.pop_back();
    }
  }
  if (static_cast<int>(out.digits.size()) < keep) out.digits.append(static_cast<size_t>(keep) - out.digits.size(), '0');
  return out;
}

// Whether rounding m > 0 to its first `keep` significant digits can meet an exact half:
// only when m's exact decimal expansion ends right after them with a 5 (m has f binary
// digits after the point, so its expansion has `point` + f significant digits), or, for a
// whole number, when the digits cut off lie inside its integer part. `all` holds m's 17
// significant digits.
bool may_be_half(const digit_text& all, int f, int keep) {
  return f >= 1 ? all.point + f == keep + 1 : keep < all.point;
}

// fcvt: |d| rounded to `decimals` (0 to kMaxDigits) digits after the point; leading zeros are not part of the
// digits, so a value that rounds to zero gives no digits and the point at -decimals.
digit_text fixed_digits(double d, int decimals) {
  const double m = std::fabs(d);
  digit_text out;
  out.point = -decimals;
  if (m != 0) {
    const digit_text all = scientific_digits(m, kMaxSignificant);
    const int f = fractional_bits(m);
    const int keep = all.point + decimals;
    digit_text exact;
    if (may_be_half(all, f, std::min(keep, kMaxSignificant)) && exact_digits(m, exact)) {
      out = round_exact(exact, keep, true);
      if (out.digits.empty()) out.point = -decimals;
    } else if (keep > kMaxSignificant) {
      out = all;
      out.digits.append(static_cast<size_t>(keep - kMaxSignificant), '0');
    } else {
      // Correctly rounded fixed text "I.F" (no half to meet): at most 18 integer digits
      // and `decimals` (at most kMaxDigits) fraction digits, all of them digits of the
      // result once the leading zeros are gone.
      char buf[kMaxSignificant + 2 + limits::kMaxDigits];
      const auto r = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed, decimals);
      exact_digits_of_text(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), out);
      if (out.digits.empty()) out.point = -decimals;
    }
  }
  out.negative = std::signbit(d);
  return out;
}

// ecvt: |d| rounded to `count` (at least 1) significant digits.
digit_text significant_digits(double d, int count) {
  const double m = std::fabs(d);
  digit_text out;
  if (m == 0) {
    out.digits.assign(static_cast<size_t>(count), '0');
    out.point = 1;
  } else {
    const int converted = std::min(count, kMaxSignificant);
    digit_text exact;
    if (may_be_half(scientific_digits(m, kMaxSignificant), fractional_bits(m), converted) &&
        exact_digits(m, exact)) {
      out = round_exact(exact, count, false);
    } else {
      out = scientific_digits(m, converted);
      out.digits.append(static_cast<size_t>(count - converted), '0');
    }
  }
  out.negative = std::signbit(d);
  return out;
}

// The plain number text of converted digits: "-" when negative, the integer digits (padded
// with zeros up to the point, "0" when there are none), ".", zeros up to a point behind the
// start, and the remaining digits.
std::u16string plain_text(const digit_text& c) {
  std::u16string out;
  if (c.negative) out += u'-';
  int p = c.point;
  const int n = static_cast<int>(c.digits.size());
  if (p >= 1) {
    for (int i = 0; i < p; ++i) out += i < n ? static_cast<char16_t>(c.digits[static_cast<size_t>(i)]) : u'0';
  } else {
    out += u'0';
  }
  out += u'.';
  if (p < 0) {
    out.append(static_cast<size_t>(-p), u'0');
    p = 0;
  }
  for (int i = p; i < n; ++i) out += static_cast<char16_t>(c.digits[static_cast<size_t>(i)]);
  return out;
}

// What the program's fixed-size text buffers held: a formatted text of 128 units or more
// did not fit and counted as a failed call.
constexpr size_t kLocaleBufferUnits = 128;

// A grouping text as the formats read it: 32 for exactly "3;2;0", else its first digit.
uint32_t format_grouping(const std::u16string& text) {
  if (text == u"3;2;0") return 32;
  if (text.empty() || text[0] < u'0' || text[0] > u'9') return 0;
  return static_cast<uint32_t>(text[0] - u'0');
}

uint32_t non_negative(int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

str_t to_str(const std::u16string& text) { return str_t(std::u16string_view(text)); }

}  // namespace

platform::NumberLayout locale_number_format(const platform::LocaleInfo& locale) {
  platform::NumberLayout layout;
  layout.decimal_separator = locale.decimal_separator;
  layout.thousands_separator = locale.currency_thousands_separator;
  layout.grouping = format_grouping(locale.grouping);
  layout.leading_zero = non_negative(locale.leading_zero);
  layout.negative_order = 1;
  layout.num_digits = 2;
  return layout;
}

platform::CurrencyLayout locale_currency_format(const platform::LocaleInfo& locale) {
  platform::CurrencyLayout layout;
  layout.decimal_separator = locale.currency_decimal_separator;
  layout.thousands_separator = locale.currency_thousands_separator;
  layout.grouping = format_grouping(locale.currency_grouping);
  layout.leading_zero = non_negative(locale.leading_zero);
  layout.negative_order = non_negative(locale.negative_currency_order);
  layout.num_digits = non_negative(locale.currency_digits);
  layout.positive_order = non_negative(locale.positive_currency_order);
  layout.currency_symbol = locale.currency_symbol;
  return layout;
}

// ---------------------------------------------------------------------------------------
// best_fraction

namespace {

// Whichever of a and b lies nearer to n / D (a on a tie); all values exact in 128 bits.
fraction_t nearer_to(uint64_t n, uint64_t D, fraction_t a, fraction_t b) {
  using wide = __int128;
  auto distance_times = [&](fraction_t f) {  // |n/D - f| * D * f.denominator
    const wide d = static_cast<wide>(n) * f.denominator - static_cast<wide>(f.numerator) * static_cast<wide>(D);
    return d < 0 ? -d : d;
  };
  // Compare distance(a) = distance_times(a) / (D * a.den) with distance(b) likewise.
  const wide lhs = distance_times(b) * a.denominator;
  const wide rhs = distance_times(a) * b.denominator;
  return lhs < rhs ? b : a;
}

}  // namespace

fraction_t best_fraction(double f, int64_t bound) {
  if (!(f > 0)) return {0, 1};
  if (f >= 1) return {1, 1};
  const int64_t L = std::max<int64_t>(bound, 1);

  // f = n / D with D = 2^52.
  const uint64_t bits = std::bit_cast<uint64_t>(f);
  const int exponent = static_cast<int>(bits >> 52);  // the sign bit is clear
  if (exponent == 0) return {0, 1};                    // subnormal: far below 2^-52
  const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int shift = 1023 - exponent;                   // at least 1 since f < 1
  uint64_t n = shift >= 64 ? 0 : significand >> shift;
  uint64_t D = uint64_t{1} << 52;
  if (n == D) return {1, 1};
  const uint64_t n0 = n;
  const uint64_t D0 = D;

  int64_t h1 = 0, h2 = 1;  // numerators: latest, the one before
  int64_t k1 = 1, k2 = 0;  // denominators
  while (n != 0) {
    const uint64_t a = D / n;
    const uint64_t r = D - a * n;
    // k = a * k1 + k2 reaches the bound exactly when a >= ceil((L - k2) / k1); deciding it
    // this way keeps the products below the bound.
    const uint64_t need = static_cast<uint64_t>((L - k2 + k1 - 1) / k1);
    if (a >= need) {
      const int64_t t = (L - k2) / k1;
      const fraction_t semiconvergent{t * h1 + h2, t * k1 + k2};
      // Below 1/L the smallest fraction 1/L stands for the value; otherwise the nearer of
      // the last convergent and the semiconvergent (the convergent on a tie).
      if (h1 == 0) return semiconvergent;
      const fraction_t convergent{h1, k1};
      return nearer_to(n0, D0, convergent, semiconvergent);
    }
    const int64_t h = static_cast<int64_t>(a) * h1 + h2;
    const int64_t k = static_cast<int64_t>(a) * k1 + k2;
    h2 = h1;
    k2 = k1;
    h1 = h;
    k1 = k;
    D = n;
    n = r;
  }
  return {h1, k1};
}

double number_format_value(const qzd::qzd_variant_t& value) {
  Pexlor::DoubleVisitor visitor;
  value.accept(visitor);
  return visitor.result;
}

// ---------------------------------------------------------------------------------------
// DecimalFormat and its heirs

str_t DecimalFormat::Format(const qzd::qzd_variant_t& value) const { return FormatDouble(number_format_value(value)); }

void* DecimalFormat::QueryType(int32_t id) {
  return id == type_ids::kDecimalFormat || id == type_ids::kNumberFormat ? this : nullptr;
}

str_t DecimalFormat::decimal_format_text(double d) const {
  if (std::isnan(d)) return str_t();
  if (std::fabs(d) > 1e14) return str_t().printf(u"%e", d);
  if (std::fabs(d) < 1e-9) return str_t(u"0");

  const std::shared_ptr<const platform::LocaleInfo> locale = platform::user_locale();
  platform::NumberLayout layout = locale_number_format(*locale);

  digit_text digits;
  if (rounding_mode == 0) {
    const int decimals = std::clamp(rounding_digits, 0, limits::kMaxDigits);
    digits = fixed_digits(d, decimals);
    layout.num_digits = static_cast<uint32_t>(decimals);
  } else if (rounding_mode == 1) {
    const int count = std::clamp(rounding_digits, 1, limits::kMaxDigits);
    digits = significant_digits(d, count);
    // Keep the decimals that the significant digits reach.
    layout.num_digits = static_cast<uint32_t>(std::max(0, count - digits.point));
  }
  if (!use_grouping) layout.grouping = 0;

  std::u16string text;
  if (auto formatted = platform::format_number(plain_text(digits), layout);
      formatted && formatted->size() < kLocaleBufferUnits) {
    text = std::move(*formatted);
  }

  const std::u16string& separator = locale->decimal_separator;
  if (!separator.empty()) {
    const size_t at = text.rfind(separator);
    if (!keep_trailing_zeros && at != std::u16string::npos) {
      while (text.size() > at + separator.size() && text.back() == u'0') text.pop_back();
    }
    if (text.size() >= separator.size() &&
        text.compare(text.size() - separator.size(), separator.size(), separator) == 0) {
      text.resize(text.size() - separator.size());
    }
  }
  if (show_plus && d > 0) text.insert(text.begin(), u'+');
  if (alignment == 1) {
    const size_t w = static_cast<size_t>(std::clamp(width, 0, limits::kMaxWidth));
    if (text.size() < w) text.insert(0, w - text.size(), u' ');
  }
  return to_str(text);
}

void* PercentFormat::QueryType(int32_t id) {
  return id == type_ids::kPercentFormat ? this : DecimalFormat::QueryType(id);
}

str_t PercentFormat::FormatDouble(double d) const {
  str_t text = decimal_format_text(multiply_by_100 ? d * 100 : d);
  text.append(u'%');
  return text;
}

void* AngleFormat::QueryType(int32_t id) {
  return id == type_ids::kAngleFormat ? this : DecimalFormat::QueryType(id);
}

str_t AngleFormat::FormatDouble(double d) const {
  double a = d;
  if (value_in_degrees && !show_degrees) a = d * 0.017453292519943295;
  else if (!value_in_degrees && show_degrees) a = d * 57.29577951308232;
  str_t text = decimal_format_text(a);
  if (show_degrees) text.append(u'\u00B0');
  return text;
}

void* ScaledUnitFormat::QueryType(int32_t id) {
  return id == type_ids::kScaledUnitFormat ? this : DecimalFormat::QueryType(id);
}

str_t ScaledUnitFormat::FormatDouble(double d) const {
  str_t text = decimal_format_text(d / divisor);
  text.append(suffix);
  return text;
}

// ---------------------------------------------------------------------------------------
// ScientificFormat, FractionFormat, CurrencyFormat

void* ScientificFormat::QueryType(int32_t id) {
  return id == type_ids::kScientificFormat || id == type_ids::kNumberFormat ? this : nullptr;
}

str_t ScientificFormat::Format(const qzd::qzd_variant_t& value) const { return FormatDouble(number_format_value(value)); }

str_t ScientificFormat::FormatDouble(double d) const {
  str_t format;
  format.printf(u"%%.%de", std::clamp(decimals, 0, limits::kMaxDigits));
  return str_t().printf(format.c_str(), d);
}

void* FractionFormat::QueryType(int32_t id) {
  return id == type_ids::kFractionFormat || id == type_ids::kNumberFormat ? this : nullptr;
}

str_t FractionFormat::Format(const qzd::qzd_variant_t& value) const { return FormatDouble(number_format_value(value)); }

str_t FractionFormat::FormatDouble(double d) const {
  if (std::isnan(d)) return str_t();
  const double m = std::fabs(d);
  if (!(m < 0x1p63)) return str_t().printf(u"%e", d);

  int64_t whole = static_cast<int64_t>(m);
  const double part = m - static_cast<double>(whole);
  int64_t numerator = 0;
  int64_t denominator = 1;
  if (fraction_mode == 0) {
    if (part != 0) {
      const int digits = std::clamp(fraction_digits, 1, limits::kMaxFractionDigits);
      int64_t bound = 1;
      for (int i = 0; i < digits; ++i) bound *= 10;
      const fraction_t f = best_fraction(part, bound - 1);
      numerator = f.numerator;
      denominator = f.denominator;
    }
  } else if (fraction_mode == 1 && fraction_digits > 0) {
    denominator = fraction_digits;
    numerator = static_cast<int64_t>(part * static_cast<double>(denominator) + 0.5);
  }
  if (numerator != 0 && numerator == denominator) {  // rounded up to a whole
    ++whole;
    numerator = 0;
  }

  str_t text;
  if (numerator == 0) text.printf(u"%ld", whole);
  else if (whole == 0) text.printf(u"%ld/%ld", numerator, denominator);
  else text.printf(u"%ld %ld/%ld", whole, numerator, denominator);
  if (d < 0 && !(whole == 0 && numerator == 0)) text = u"-" + text;
  return text;
}

void* CurrencyFormat::QueryType(int32_t id) {
  return id == type_ids::kCurrencyFormat || id == type_ids::kNumberFormat ? this : nullptr;
}

str_t CurrencyFormat::Format(const qzd::qzd_variant_t& value) const { return FormatDouble(number_format_value(value)); }

str_t CurrencyFormat::FormatDouble(double d) const {
  if (!std::isfinite(d)) return str_t();
  // The number text: d's 17 significant digits in positional notation, trailing fraction
  // zeros dropped (the core formatter's "%30lf" text without its padding, never in exponent
  // form), which the currency formatting accepts.
  digit_text digits = significant_digits(d, kMaxSignificant);
  while (!digits.digits.empty() && digits.digits.back() == '0') digits.digits.pop_back();
  const auto formatted =
      platform::format_currency(plain_text(digits), locale_currency_format(*platform::user_locale()));
  if (!formatted || formatted->size() >= kLocaleBufferUnits) return str_t();
  return to_str(*formatted);
}

// ---------------------------------------------------------------------------------------
// Persistence

namespace {

void write_flag(Archive& archive, bool value) { archive_write_u8(archive, value ? 1 : 0); }
// A stored boolean is true exactly when its byte is 1.
bool read_flag(Archive& archive) { return archive_read_u8(archive) == 1; }

// Reads a format into a copy and takes it over only when the whole chunk was read, so a
// failed read leaves the object as it was.
template <class Format, class ReadFields>
void read_whole(Format& format, Archive& archive, ReadFields read_fields) {
  Format next(format);
  read_fields(next, archive);
  format = std::move(next);
}

}  // namespace

void DecimalFormat::write_decimal_chunk(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_u32(archive, static_cast<uint32_t>(alignment));
  archive_write_u32(archive, static_cast<uint32_t>(width));
  archive_write_u32(archive, static_cast<uint32_t>(rounding_mode));
  archive_write_u32(archive, static_cast<uint32_t>(rounding_digits));
  write_flag(archive, show_plus);
  write_flag(archive, use_grouping);
  write_flag(archive, keep_trailing_zeros);
  end_chunk_write(chunk);
}

void DecimalFormat::read_decimal_chunk(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  alignment = static_cast<int32_t>(archive_read_u32(archive));
  width = static_cast<int32_t>(archive_read_u32(archive));
  rounding_mode = static_cast<int32_t>(archive_read_u32(archive));
  rounding_digits = static_cast<int32_t>(archive_read_u32(archive));
  show_plus = read_flag(archive);
  use_grouping = read_flag(archive);
  keep_trailing_zeros = read_flag(archive);
  end_chunk_read(chunk);
}

void DecimalFormat::Write(Archive& archive) { write_decimal_chunk(archive); }
void DecimalFormat::Read(Archive& archive) {
  read_whole(*this, archive, [](DecimalFormat& f, Archive& a) { f.read_decimal_chunk(a); });
}

void PercentFormat::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  write_decimal_chunk(archive);
  write_flag(archive, multiply_by_100);
  end_chunk_write(chunk);
}

void PercentFormat::Read(Archive& archive) {
  read_whole(*this, archive, [](PercentFormat& f, Archive& a) {
    const ChunkMarker chunk = begin_chunk_read(a);
    f.read_decimal_chunk(a);
    f.multiply_by_100 = read_flag(a);
    end_chunk_read(chunk);
  });
}

void AngleFormat::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  write_decimal_chunk(archive);
  write_flag(archive, value_in_degrees);
  write_flag(archive, show_degrees);
  end_chunk_write(chunk);
}

void AngleFormat::Read(Archive& archive) {
  read_whole(*this, archive, [](AngleFormat& f, Archive& a) {
    const ChunkMarker chunk = begin_chunk_read(a);
    f.read_decimal_chunk(a);
    f.value_in_degrees = read_flag(a);
    f.show_degrees = read_flag(a);
    end_chunk_read(chunk);
  });
}

void ScaledUnitFormat::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  write_decimal_chunk(archive);
  archive_write_string(archive, suffix);
  archive_write_double(archive, divisor);
  end_chunk_write(chunk);
}

void ScaledUnitFormat::Read(Archive& archive) {
  read_whole(*this, archive, [](ScaledUnitFormat& f, Archive& a) {
    const ChunkMarker chunk = begin_chunk_read(a);
    f.read_decimal_chunk(a);
    f.suffix = archive_read_string(a);
    f.divisor = archive_read_double(a);
    end_chunk_read(chunk);
  });
}

void ScientificFormat::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_u32(archive, static_cast<uint32_t>(decimals));
  end_chunk_write(chunk);
}

void ScientificFormat::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const int32_t stored = static_cast<int32_t>(archive_read_u32(archive));
  end_chunk_read(chunk);
  decimals = stored;
}

void FractionFormat::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_u32(archive, static_cast<uint32_t>(fraction_mode));
  archive_write_u32(archive, static_cast<uint32_t>(fraction_digits));
  end_chunk_write(chunk);
}

void FractionFormat::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const int32_t mode = static_cast<int32_t>(archive_read_u32(archive));
  const int32_t digits = static_cast<int32_t>(archive_read_u32(archive));
  end_chunk_read(chunk);
  fraction_mode = mode;
  fraction_digits = digits;
}

// ---------------------------------------------------------------------------------------
// Kinds

namespace {

// The order matters: the percent, angle and scaled-unit formats also answer 1004.
constexpr struct {
  int32_t id;
  NumberFormatKind kind;
} kKindProbes[] = {
    {type_ids::kScientificFormat, NumberFormatKind::kScientific},
    {type_ids::kPercentFormat, NumberFormatKind::kPercent},
    {type_ids::kFractionFormat, NumberFormatKind::kFraction},
    {type_ids::kCurrencyFormat, NumberFormatKind::kCurrency},
    {type_ids::kAngleFormat, NumberFormatKind::kAngle},
    {type_ids::kScaledUnitFormat, NumberFormatKind::kScaledUnit},
    {type_ids::kDecimalFormat, NumberFormatKind::kDecimal},
};

}  // namespace

NumberFormatKind number_format_kind(NumberFormat* format) {
  if (format != nullptr) {
    for (const auto& probe : kKindProbes)
      if (format->QueryType(probe.id) != nullptr) return probe.kind;
  }
  return NumberFormatKind::kNone;
}

void write_number_format(NumberFormat* format, Archive& archive) {
  archive_write_u8(archive, static_cast<uint8_t>(number_format_kind(format)));
  if (format != nullptr) format->Write(archive);
}

std::unique_ptr<NumberFormat> read_number_format(Archive& archive) {
  std::unique_ptr<NumberFormat> format;
  switch (static_cast<NumberFormatKind>(archive_read_u8(archive))) {
    case NumberFormatKind::kScientific: format = std::make_unique<ScientificFormat>(); break;
    case NumberFormatKind::kPercent: format = std::make_unique<PercentFormat>(); break;
    case NumberFormatKind::kFraction: format = std::make_unique<FractionFormat>(); break;
    case NumberFormatKind::kCurrency: format = std::make_unique<CurrencyFormat>(); break;
    case NumberFormatKind::kAngle: format = std::make_unique<AngleFormat>(); break;
    case NumberFormatKind::kScaledUnit: format = std::make_unique<ScaledUnitFormat>(); break;
    case NumberFormatKind::kDecimal: format = std::make_unique<DecimalFormat>(); break;
    default: return nullptr;
  }
  format->Read(archive);
  return format;
}
