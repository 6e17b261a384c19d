// Number formats: how a field's numeric values are shown as text.
//
// A format is a small persistent object chosen per field. Every format first turns the
// value into a double (a non-numeric value becomes NaN) and then writes it:
//   DecimalFormat      locale decimal text, rounded to decimals or significant digits,
//                      optionally grouped, signed with '+', padded on the left
//   PercentFormat      the decimal text (of the value times 100 when asked) and "%"
//   AngleFormat        the decimal text of an angle, converted between radians and
//                      degrees as asked, with the degree sign when it shows degrees
//   ScaledUnitFormat   the decimal text of the value divided by `divisor`, then `suffix`
//   ScientificFormat   "%.<decimals>e" of the core formatter
//   FractionFormat     the integer part and a fraction ("2 3/4", "1/2", "3")
//   CurrencyFormat     the locale's currency text
// Locale texts come from the platform's locale record, read on every call.
//
// Type ids: `NumberFormat` 1003; `DecimalFormat` 1004 and its heirs `AngleFormat` 1005,
// `PercentFormat` 1008, `ScaledUnitFormat` 1010 (each also answers 1003 and 1004);
// `CurrencyFormat` 1006, `FractionFormat` 1007, `ScientificFormat` 1009 (each also answers
// 1003). None answers anything else.
//
// Stored form (all numbers little-endian; a boolean is one byte, true exactly when it is 1):
//   kind byte (`write_number_format`): 0 none or a format of another family, 1 scientific,
//   2 percent, 3 fraction, 4 currency, 5 angle, 6 scaled unit, 7 decimal; then the
//   format's own chunk (version 1, u32 length counting itself and the body):
//     DecimalFormat     alignment u32, width u32, rounding_mode u32, rounding_digits u32,
//                       show_plus u8, use_grouping u8, keep_trailing_zeros u8
//     PercentFormat     the whole DecimalFormat chunk, multiply_by_100 u8
//     AngleFormat       the whole DecimalFormat chunk, value_in_degrees u8, show_degrees u8
//     ScaledUnitFormat  the whole DecimalFormat chunk, suffix string, divisor double
//     ScientificFormat  decimals u32
//     FractionFormat    fraction_mode u32, fraction_digits u32
//     CurrencyFormat    nothing at all (no chunk)
//
// Stored fields are kept as read; where they are used they are held to sane ranges (see the
// limits below), so no stored value makes a format misbehave.
#pragma once

#include <cstdint>
#include <memory>

#include "core/str.h"
#include "core/typed_object.h"
#include "core/variant.h"
#include "platform/locale.h"

// The interface every number format implements (id 1003).
class NumberFormat : public Pexlor::System::StreamSerialize {
 public:
  void* QueryType(int32_t id) override { return id == type_ids::kNumberFormat ? this : nullptr; }
  int32_t TypeId() const override { return type_ids::kNumberFormat; }

  // The text of an engine value. Only reads the object: may run on several threads at once.
  virtual sunvex::str_t Format(const qzd::qzd_variant_t& value) const = 0;
};

// An engine value as the formats see it: numbers as doubles, anything else NaN.
double number_format_value(const qzd::qzd_variant_t& value);

// Limits applied where stored fields are used.
namespace number_format_limits {
inline constexpr int32_t kMaxWidth = 256;      // padding width
inline constexpr int32_t kMaxDigits = 40;      // rounding digits and scientific decimals
inline constexpr int32_t kMaxFractionDigits = 9;  // fraction mode 0: denominators up to 10^9 - 1
}  // namespace number_format_limits

class DecimalFormat : public NumberFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kDecimalFormat; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  // FormatDouble of the value as a double.
  sunvex::str_t Format(const qzd::qzd_variant_t& value) const override;

  // The text of d (below); the heirs add their own conversion and ending.
  virtual sunvex::str_t FormatDouble(double d) const { return decimal_format_text(d); }

  // NaN: empty. |d| > 1e14: the core formatter's "%e". |d| < 1e-9: "0". Otherwise d rounded
  // as asked, in the locale's number form, trailing fraction zeros dropped unless asked to
  // keep them, "+" in front of positive values when asked, padded on the left to `width`
  // when `alignment` is 1.
  sunvex::str_t decimal_format_text(double d) const;

  int32_t alignment = 1;        // 1: pad with spaces on the left up to `width`
  int32_t width = 12;
  int32_t rounding_mode = 0;    // 0: `rounding_digits` decimals, 1: significant digits
  int32_t rounding_digits = 6;
  bool show_plus = false;
  bool use_grouping = false;
  bool keep_trailing_zeros = false;

 protected:
  void write_decimal_chunk(Archive& archive);
  void read_decimal_chunk(Archive& archive);
};

class PercentFormat : public DecimalFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kPercentFormat; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  sunvex::str_t FormatDouble(double d) const override;

  bool multiply_by_100 = false;
};

class AngleFormat : public DecimalFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kAngleFormat; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  sunvex::str_t FormatDouble(double d) const override;

  bool value_in_degrees = true;  // the value is in degrees (else radians)
  bool show_degrees = true;      // show degrees with the degree sign (else radians)
};

class ScaledUnitFormat : public DecimalFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kScaledUnitFormat; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  sunvex::str_t FormatDouble(double d) const override;

  sunvex::str_t suffix;
  double divisor = 1000.0;
};

class ScientificFormat : public NumberFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kScientificFormat; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  sunvex::str_t Format(const qzd::qzd_variant_t& value) const override;
  sunvex::str_t FormatDouble(double d) const;

  int32_t decimals = 6;
};

class FractionFormat : public NumberFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kFractionFormat; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  sunvex::str_t Format(const qzd::qzd_variant_t& value) const override;
  // NaN: empty. Otherwise the integer part and the fraction of |d| ("2 3/4", "1/2", "3"),
  // with "-" in front of a negative value that does not show as "0". A fraction that
  // rounds up to a whole adds 1 to the integer part. Magnitudes of 2^63 and more (and
  // infinities) print as the core formatter's "%e".
  sunvex::str_t FormatDouble(double d) const;

  // 0: the nearest fraction whose denominator is at most 10^fraction_digits - 1
  //    (`fraction_digits` held to 1..9);
  // 1: `fraction_digits` is the denominator (none at all when it is not positive).
  int32_t fraction_mode = 0;
  int32_t fraction_digits = 2;
};

class CurrencyFormat : public NumberFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kCurrencyFormat; }
  // Nothing is stored.
  void Write(Archive& archive) override {}
  void Read(Archive& archive) override {}
  sunvex::str_t Format(const qzd::qzd_variant_t& value) const override;
  // The locale's currency text of d, from d's 17 significant digits; empty for NaN and
  // infinities.
  sunvex::str_t FormatDouble(double d) const;
};

// The locale's layouts as the formats use them: the decimal separator, the monetary group
// separator (for numbers too), the grouping (32 for exactly "3;2;0", otherwise the first
// digit of the grouping text, repeated), the leading-zero setting, negative order 1 and
// 2 digits for numbers; the monetary separators and grouping, the leading-zero setting and
// the currency's orders, digits and symbol for currency.
platform::NumberLayout locale_number_format(const platform::LocaleInfo& locale);
platform::CurrencyLayout locale_currency_format(const platform::LocaleInfo& locale);

// The fraction nearest to f in (0, 1) with a denominator of at most `bound`, from the
// continued fraction of f's binary value (f = n / 2^52, in exact integer arithmetic): the
// convergents while their denominators stay below the bound, then the nearer of the last
// convergent and the last semiconvergent within the bound. 0.5 gives 1/2, 0.75 gives 3/4,
// 0.1 gives 1/10, and a fraction below 1/bound gives 1/bound (0.001 with bound 99 gives
// 1/99), so a value with a fraction never loses it entirely. The result may be 1/1 (0.999
// with bound 99). A bound below 1 counts as 1; f of 0 or below, or NaN, gives 0/1, f of 1
// or more gives 1/1, and an f below 2^-52 (nothing left in 52 bits) gives 0/1.
struct fraction_t {
  int64_t numerator;
  int64_t denominator;
};
fraction_t best_fraction(double f, int64_t bound);

// Kind bytes of the stored form.
enum class NumberFormatKind : uint8_t {
  kNone = 0,  // no format, or a format of another family
  kScientific = 1,
  kPercent = 2,
  kFraction = 3,
  kCurrency = 4,
  kAngle = 5,
  kScaledUnit = 6,
  kDecimal = 7,
};

// The kind of a format: the first of the ids 1009, 1008, 1007, 1006, 1005, 1010, 1004 that
// it answers (the percent, angle and scaled-unit formats also answer 1004); kNone for null
// and for formats that answer none of them.
NumberFormatKind number_format_kind(NumberFormat* format);

// Writes the kind byte, then (for any format that is not null, also of kind kNone) the
// format's own `Write`.
void write_number_format(NumberFormat* format, Archive& archive);

// Reads the kind byte and, for kinds 1 to 7, a new format of that class with its defaults
// that then reads itself. Any other kind gives null and reads nothing more (the owner's
// chunk end skips a kNone format's body). Damaged bytes raise the archive's
// `Pexlor::GisException`; a failed read of a format leaves nothing behind.
std::unique_ptr<NumberFormat> read_number_format(Archive& archive);
