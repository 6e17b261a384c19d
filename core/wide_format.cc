/*
 * Turns a UTF-16 pattern and its arguments into text in two separate ways, and converts between
 * decimal text and doubles. In `vformat_wide` the pattern is parsed here, helpers render the
 * conversions through an `emitter` that batches units, and a `wide_sink` receives them.
 * `c_format_wide` instead rebuilds narrow specifications for `snprintf` and collects a
 * `std::u16string`. The `str_t` members sit on top: `printf` runs the first formatter twice, to
 * measure and then to write, while `format` and `format_narrow` finish their text before replacing
 * the string. Argument lists are consumed strictly in pattern order, so a helper must fetch
 * exactly the argument its conversion names.
 */
#include "core/wide_format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/str.h"
#include "platform/text_convert.h"

namespace sunvex {
namespace {

// Bits of a conversion specification's flags.
enum : unsigned {
  kSpace = 0x1,       // ' '
  kAlternate = 0x2,   // '#'
  kPlus = 0x4,        // '+'
  kLeft = 0x8,        // '-'
  kZeroPad = 0x10,    // '0'
  kShort = 0x20,      // 'h'
  kLong = 0x40,       // 'l'
  kLongDouble = 0x80, // 'L' (no effect)
  kPointer = 0x100,   // %p: pointer-sized argument
};

// Doubles are told apart by 17 significant decimal digits; more are never converted.
constexpr int kMaxSignificantDigits = 17;

// Returns 0 for a character that is not a flag, which is what ends the flag loop in
// `vformat_wide`. A '0' counts as a flag only while that loop runs: in "%010d" the first 0 sets
// `kZeroPad`, the 1 ends the loop, and `read_count` then reads the width 10.
unsigned flag_bit(char16_t c) {
  switch (c) {
    case u' ': return kSpace;
    case u'#': return kAlternate;
    case u'+': return kPlus;
    case u'-': return kLeft;
    case u'0': return kZeroPad;
    default: return 0;
  }
}

// Size letters accumulate as bits, so "ll" sets the same bit as "l". If both 'h' and 'l' appear,
// `format_integer` tests `kShort` first and the argument is read as a short.
unsigned size_bit(char16_t c) {
  switch (c) {
    case u'h': return kShort;
    case u'l': return kLong;
    case u'L': return kLongDouble;
    default: return 0;
  }
}

// One parsed specification. Width is never negative here, since a negative '*' width becomes
// `kLeft` plus its absolute value. Precision keeps -1 apart from 0 because the two differ: "%.0d"
// of 0 prints no digits, "%d" of 0 prints "0".
struct conversion_spec {
  unsigned flags = 0;
  int width = 0;
  int precision = -1;  // -1: absent
};

// va_list wrapped so helpers can take the argument list by reference portably.
struct arg_list {
  va_list ap;
};

// Decimal digits of a width or precision, saturating at INT_MAX.
int read_count(const char16_t*& p) {
  int64_t value = 0;
  while (*p >= u'0' && *p <= u'9') {
    // `value` is at most INT_MAX before the step, so the product plus a digit fits easily in 64
    // bits and is cut back before the next round. "3000000000" therefore yields 2147483647.
    value = std::min<int64_t>(value * 10 + (*p - u'0'), INT_MAX);
    ++p;
  }
  return static_cast<int>(value);
}

// Batches units for the sink and keeps the call's running count.
class emitter {
 public:
  explicit emitter(wide_sink& sink) : sink_(sink) {}

  void put(char16_t unit) {
    if (used_ == kBufferUnits) flush();
    buffer_[used_++] = unit;
    // Counts the unit when it is accepted, not when it reaches the sink, so %n sees the right
    // number while text is still buffered.
    ++count_;
  }
  // A zero or negative `n` writes nothing. `format_char` and `format_string` rely on this and pass
  // width minus length without clamping it. Large counts are filled in buffer-sized runs, so a
  // huge width costs no extra memory.
  void repeat(char16_t unit, int64_t n) {
    while (n > 0) {
      if (used_ == kBufferUnits) flush();
      const int64_t run = std::min<int64_t>(n, kBufferUnits - used_);
      std::fill_n(buffer_ + used_, run, unit);
      used_ += static_cast<size_t>(run);
      count_ += run;
      n -= run;
    }
  }
  void units(const char16_t* text, size_t n) {
    // Runs of 128 units or more skip the copy into the buffer. The flush has to come first,
    // otherwise the earlier units would arrive after this run.
    if (n >= kBufferUnits / 2) {
      flush();
      sink_.write(text, n);
      count_ += static_cast<int64_t>(n);
      return;
    }
    for (size_t i = 0; i < n; ++i) put(text[i]);
  }
  void ascii(const char* text, size_t n) {
    // The step through `unsigned char` keeps a byte above 0x7F from being sign-extended into a
    // unit such as 0xFFE9.
    for (size_t i = 0; i < n; ++i) put(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
  }
  void flush() {
    if (used_ > 0) sink_.write(buffer_, used_);
    used_ = 0;
  }
  int64_t count() const { return count_; }

 private:
  static constexpr size_t kBufferUnits = 256;
  wide_sink& sink_;
  char16_t buffer_[kBufferUnits];
  size_t used_ = 0;
  int64_t count_ = 0;
};

// Counts are kept in 64 bits because two widths near INT_MAX already exceed an int; the callers'
// int results stop at INT_MAX instead of wrapping.
int saturate_to_int(int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX)); }

void format_char(emitter& out, const conversion_spec& spec, arg_list& args) {
  // A `char16_t` passed through "..." is promoted, so it has to be fetched as int and narrowed
  // afterwards. A zero unit is written like any other character and counts as one.
  const char16_t unit = static_cast<char16_t>(va_arg(args.ap, int));
  const int64_t padding = static_cast<int64_t>(spec.width) - 1;
  if (!(spec.flags & kLeft)) out.repeat(u' ', padding);
  out.put(unit);
  if (spec.flags & kLeft) out.repeat(u' ', padding);
}

// A null pointer prints as an empty string, still padded to the width. Precision caps the number
// of units read, and the limit is tested before the unit is, so text without a terminator is
// acceptable when it holds at least `precision` units.
void format_string(emitter& out, const conversion_spec& spec, arg_list& args) {
  const char16_t* text = va_arg(args.ap, const char16_t*);
  size_t length = 0;
  if (text != nullptr) {
    const size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    while (length < limit && text[length] != 0) ++length;
  }
  const int64_t padding = static_cast<int64_t>(spec.width) - static_cast<int64_t>(length);
  if (!(spec.flags & kLeft)) out.repeat(u' ', padding);
  out.units(text, length);
  if (spec.flags & kLeft) out.repeat(u' ', padding);
}

// Reduces the argument to a sign and an unsigned magnitude, then works out the lengths of all
// parts before writing any, because right-aligned padding comes first. `spec` is taken by value
// since %p changes its flags. For example "%8.5d" of 42 has 2 digits, 3 precision zeros and 3
// spaces: "   00042".
void format_integer(emitter& out, conversion_spec spec, char16_t conversion, arg_list& args) {
  const bool is_signed = conversion == u'd' || conversion == u'i';
  uint64_t magnitude = 0;
  bool negative = false;

  // 1. Fetch the argument by size.
  if (conversion == u'p') {
    spec.flags |= kPointer | kAlternate;
    magnitude = reinterpret_cast<uintptr_t>(va_arg(args.ap, void*));
  } else if (spec.flags & kShort) {
    const int value = va_arg(args.ap, int);
    if (is_signed) {
      // The int is cut to 16 bits before its sign is read: 70000 becomes 4464, and 40000 becomes
      // -25536.
      const int16_t v = static_cast<int16_t>(value);
      negative = v < 0;
      magnitude = negative ? 0u - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    } else {
      magnitude = static_cast<uint16_t>(value);
    }
  } else if (spec.flags & kLong) {
    if (is_signed) {
      // 'l' reads a 64-bit argument here whatever the platform's `long` is, so callers must pass a
      // 64-bit type. `c_format_wide` reads a real `long` for the same letter.
      const int64_t v = va_arg(args.ap, int64_t);
      negative = v < 0;
      // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, where
      // negating the signed value would overflow: the result is 2^63.
      magnitude = negative ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    } else {
      magnitude = va_arg(args.ap, uint64_t);
    }
  } else {
    if (is_signed) {
      const int v = va_arg(args.ap, int);
      negative = v < 0;
      magnitude = negative ? 0u - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    } else {
      magnitude = va_arg(args.ap, unsigned int);
    }
  }

  // 2. Sign text (signed conversions only).
  const char* sign = "";
  if (is_signed) {
    if (negative) sign = "-";
    else if (spec.flags & kPlus) sign = "+";
    else if (spec.flags & kSpace) sign = " ";
  }

  // 3. Alternate-form prefix; a zero value has none.
  unsigned base = 10;
  const char* digit_set = "0123456789abcdef";
  const char* prefix = "";
  switch (conversion) {
    case u'o': base = 8; prefix = "0"; break;
    case u'x': base = 16; prefix = "0x"; break;
    case u'X': base = 16; prefix = "0X"; digit_set = "0123456789ABCDEF"; break;
    case u'p': base = 16; prefix = "0X"; digit_set = "0123456789ABCDEF"; break;
    default: break;
  }
  // This must be tested before the digit loop, which divides `magnitude` down to 0.
  if (magnitude == 0) prefix = "";

  // 4. Digits, least significant first; precision 0 drops a lone 0.
  char digits[24];  // 22 octal digits hold 64 bits
  int digit_count = 0;
  // The loop body runs at least once, so the value 0 gives the single digit "0" instead of an
  // empty text.
  do {
    digits[digit_count++] = digit_set[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (spec.precision == 0 && digit_count == 1 && digits[0] == '0') digit_count = 0;

  // 5. Zeros asked for by the precision.
  const int64_t zeros = std::max<int64_t>(static_cast<int64_t>(spec.precision) - digit_count, 0);

  // 6. The prefix needs '#'; octal also needs a leading digit that is not already 0.
  if (!(spec.flags & kAlternate)) prefix = "";
  // Precision zeros already supply octal's leading 0. "%#o" of 8 prints "010", but "%#.4o" of 8
  // has two precision zeros and prints "0010", not "00010".
  if (base == 8 && (zeros > 0 || (digit_count > 0 && digits[digit_count - 1] == '0'))) prefix = "";

  // 7. Width padding.
  const size_t sign_length = std::strlen(sign);
  const size_t prefix_length = std::strlen(prefix);
  const int64_t total = digit_count + static_cast<int64_t>(prefix_length + sign_length) + zeros;
  const int64_t padding = std::max<int64_t>(static_cast<int64_t>(spec.width) - total, 0);

  // 8. Output.
  auto emit_digits = [&] {
    for (int i = digit_count - 1; i >= 0; --i) out.put(static_cast<char16_t>(digits[i]));
  };
  // Three layouts that differ in where the padding goes. Left alignment is tested first and so
  // overrides '0'. With '0' the padding goes between the prefix and the digits, so "%08d" of -42
  // prints "-0000042". A precision above 0 turns zero padding off and the width is filled with
  // spaces.
  if (spec.flags & kLeft) {
    out.ascii(sign, sign_length);
    out.ascii(prefix, prefix_length);
    out.repeat(u'0', zeros);
    emit_digits();
    out.repeat(u' ', padding);
  } else if ((spec.flags & kZeroPad) && spec.precision <= 0) {
    out.ascii(sign, sign_length);
    out.ascii(prefix, prefix_length);
    out.repeat(u'0', padding);
    out.repeat(u'0', zeros);
    emit_digits();
  } else {
    out.repeat(u' ', padding);
    out.ascii(sign, sign_length);
    out.ascii(prefix, prefix_length);
    out.repeat(u'0', zeros);
    emit_digits();
  }
}

// Floating-point text is built as head + `zeros` zero digits + tail, then padded to the
// width. The head and tail are short and bounded; the zeros and the padding, which the
// width and precision can make arbitrarily long, are streamed and never buffered.
struct float_text {
  char head[48];
  size_t head_length = 0;
  int64_t zeros = 0;
  char tail[8];
  size_t tail_length = 0;

  void add_head(const char* text, size_t n) {
    std::memcpy(head + head_length, text, n);
    head_length += n;
  }
};

// Sums the three parts in 64 bits, since `zeros` can come from a precision near INT_MAX. Padding
// on the right is always spaces: zeros after a number would change its value.
void emit_padded(emitter& out, unsigned flags, int width, const float_text& text) {
  const int64_t length =
      static_cast<int64_t>(text.head_length + text.tail_length) + text.zeros;
  const int64_t padding = std::max<int64_t>(static_cast<int64_t>(width) - length, 0);
  if (!(flags & kLeft)) out.repeat((flags & kZeroPad) ? u'0' : u' ', padding);
  out.ascii(text.head, text.head_length);
  out.repeat(u'0', text.zeros);
  out.ascii(text.tail, text.tail_length);
  if (flags & kLeft) out.repeat(u' ', padding);
}

void add_non_finite(float_text& text, double value) {
  if (std::isnan(value)) text.add_head("nan", 3);
  else text.add_head("inf", 3);
}

// %e and %E: precision + 1 significant digits, exponent with at least two digits.
void format_exponent_form(emitter& out, const conversion_spec& spec, char16_t conversion,
                          double value) {
  const int precision = spec.precision < 0 ? 6 : spec.precision;
  float_text text;
  if (std::signbit(value)) text.add_head("-", 1);
  else if (spec.flags & kPlus) text.add_head("+", 1);

  // Infinities and NaN have to leave here because `scientific_digits` looks for an 'e' that their
  // text does not have.
  if (!std::isfinite(value)) {
    add_non_finite(text, value);
    emit_padded(out, spec.flags, spec.width, text);
    return;
  }

  // Digits beyond the 17th are not computed but printed as zeros. With "%.20e", `significant` is
  // 21, 17 digits are converted and `zeros` is 4. The sum is done in 64 bits because precision may
  // be INT_MAX.
  const int64_t significant = static_cast<int64_t>(precision) + 1;
  const int converted = static_cast<int>(std::min<int64_t>(significant, kMaxSignificantDigits));
  // "d.ddde+XX": correctly rounded digits and the decimal exponent.
  char digits[40];
  int exponent = 0;
  scientific_digits(value, converted, digits, &exponent);

  text.add_head(digits, 1);
  // "%.0e" of 5 prints "5e+00"; with '#' the point is kept and it prints "5.e+00".
  if (precision > 0 || (spec.flags & kAlternate)) text.add_head(".", 1);
  // `digits[1]` is the point written by the conversion, so the remaining digits start at index 2.
  // With one digit there is no point and nothing more to copy.
  if (converted > 1) text.add_head(digits + 2, static_cast<size_t>(converted - 1));
  text.zeros = significant - converted;

  text.tail[text.tail_length++] = conversion == u'E' ? 'E' : 'e';
  text.tail[text.tail_length++] = exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);  // at most 324
  // The hundreds digit appears only when needed, while the tens digit is always written: 5 gives
  // "05" and 120 gives "120". The tail takes at most 5 of its 8 bytes.
  if (magnitude >= 100) text.tail[text.tail_length++] = static_cast<char>('0' + magnitude / 100);
  text.tail[text.tail_length++] = static_cast<char>('0' + magnitude / 10 % 10);
  text.tail[text.tail_length++] = static_cast<char>('0' + magnitude % 10);
  emit_padded(out, spec.flags, spec.width, text);
}

// %f, %g and %G: the shortest of fixed and exponent notation with
// width + max(precision, 1) significant digits, as C's "%.*g" (digits capped at 17).
void format_general_form(emitter& out, const conversion_spec& spec, char16_t conversion,
                         double value) {
  const int precision = spec.precision < 0 ? 6 : spec.precision;
  // The width adds to the digit count as well as setting the padding. "%.2f" of 3.14159 asks for 2
  // digits and prints "3.1", while "%5.2f" asks for 7 and prints "3.14159".
  const int64_t wanted = static_cast<int64_t>(spec.width) + std::max(precision, 1);
  const int converted = static_cast<int>(std::min<int64_t>(wanted, kMaxSignificantDigits));

  float_text text;
  // Only the plus sign is added by hand, because `to_chars` writes the minus of a finite value
  // itself. The non-finite branch below does not call it and adds its own minus.
  if ((spec.flags & kPlus) && !std::signbit(value)) text.add_head("+", 1);
  if (!std::isfinite(value)) {
    if (std::signbit(value)) text.add_head("-", 1);
    add_non_finite(text, value);
    emit_padded(out, spec.flags, spec.width, text);
    return;
  }
  // to_chars never uses a locale's separator: the point is always '.'.
  char* const begin = text.head + text.head_length;
  // One byte of `head` is held back for the point that '#' may insert below. With at most 17
  // digits the text fits well within the rest, so the result's error code is not examined.
  const auto result = std::to_chars(begin, text.head + sizeof text.head - 1, value,
                                    std::chars_format::general, converted);
  text.head_length = static_cast<size_t>(result.ptr - text.head);

  char* const end = text.head + text.head_length;
  // Without an exponent part this equals `end`, so the same insertion code serves both forms:
  // "100" becomes "100." and "1e+20" becomes "1.e+20".
  char* const exponent = std::find_if(begin, end, [](char c) { return c == 'e' || c == 'E'; });
  if ((spec.flags & kAlternate) && std::find(begin, end, '.') == end) {
    std::memmove(exponent + 1, exponent, static_cast<size_t>(end - exponent));
    *exponent = '.';
    ++text.head_length;
  }
  if (conversion == u'G') {
    // The end is computed again because inserting the point moved it. Any 'e' found must be the
    // exponent letter, as "inf" and "nan" have returned earlier.
    char* const e = std::find(begin, text.head + text.head_length, 'e');
    if (e != text.head + text.head_length) *e = 'E';
  }
  emit_padded(out, spec.flags, spec.width, text);
}

// A null target skips the store, but its argument is still consumed, so later conversions stay
// aligned. For 'h' the saturated count is then cut to 16 bits.
void store_count(const conversion_spec& spec, int64_t count, arg_list& args) {
  if (spec.flags & kShort) {
    short* target = va_arg(args.ap, short*);
    if (target != nullptr) *target = static_cast<short>(saturate_to_int(count));
  } else {
    int* target = va_arg(args.ap, int*);
    if (target != nullptr) *target = saturate_to_int(count);
  }
}

}  // namespace

// Walks the pattern once, alternating between literal runs and specifications, and returns the
// number of units produced, saturated at INT_MAX. A null format writes nothing and returns 0; it
// leaves before `va_copy`, so no `va_end` is owed.
int vformat_wide(wide_sink& sink, const char16_t* format, va_list ap) {
  emitter out(sink);
  if (format == nullptr) return 0;
  arg_list args;
  // Working on a copy leaves the caller's list where it was. It also puts the list into
  // `arg_list`, through which the helpers' `va_arg` calls advance this same copy.
  va_copy(args.ap, ap);

  const char16_t* p = format;
  while (*p != 0) {
    if (*p != u'%') {
      const char16_t* run = p;
      while (*p != 0 && *p != u'%') ++p;
      out.units(run, static_cast<size_t>(p - run));
      continue;
    }
    ++p;
    conversion_spec spec;
    while (const unsigned bit = flag_bit(*p)) {
      spec.flags |= bit;
      ++p;
    }
    if (*p == u'*') {
      const int width = va_arg(args.ap, int);
      if (width < 0) {
        spec.flags |= kLeft;
        // -INT_MIN does not fit in an int, so that one value is replaced by INT_MAX.
        spec.width = width == INT_MIN ? INT_MAX : -width;
      } else {
        spec.width = width;
      }
      ++p;
    } else {
      spec.width = read_count(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        const int precision = va_arg(args.ap, int);
        spec.precision = precision < 0 ? -1 : precision;  // a negative precision is absent
        ++p;
      } else {
        spec.precision = read_count(p);
      }
    }
    while (const unsigned bit = size_bit(*p)) {
      spec.flags |= bit;
      ++p;
    }

    const char16_t conversion = *p;
    // A pattern that ends inside a specification prints nothing for it; "ab%5" gives "ab".
    // `c_format_wide` prints such a remainder literally.
    if (conversion == 0) break;
    ++p;
    switch (conversion) {
      case u'c':
        format_char(out, spec, args);
        break;
      case u's':
        format_string(out, spec, args);
        break;
      case u'n':
        store_count(spec, out.count(), args);
        break;
      case u'd': case u'i': case u'u': case u'o': case u'x': case u'X': case u'p':
        format_integer(out, spec, conversion, args);
        break;
      case u'e': case u'E':
        format_exponent_form(out, spec, conversion, va_arg(args.ap, double));
        break;
      case u'f': case u'g': case u'G':
        format_general_form(out, spec, conversion, va_arg(args.ap, double));
        break;
      default:
        // An unknown conversion prints its own character and takes no argument for it. "%%" has no
        // case of its own and prints '%' this way.
        out.put(conversion);
        break;
    }
  }
  // Must run before returning, since the last units are still in the emitter's buffer. The early
  // exit for an unfinished specification also comes through here.
  out.flush();
  va_end(args.ap);
  return saturate_to_int(out.count());
}

int format_wide(wide_sink& sink, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vformat_wide(sink, format, args);
  va_end(args);
  return count;
}

// ---------------------------------------------------------------------------------------
// Number text

long double pow10_scale(long double x, int k) {
  // The zero test matters for large k: the power may overflow to infinity, and 0 times infinity
  // would be NaN instead of 0.
  if (k == 0 || x == 0) return x;
  // Unsigned negation also handles INT_MIN, whose absolute value does not fit in an int.
  unsigned n = k < 0 ? 0u - static_cast<unsigned>(k) : static_cast<unsigned>(k);
  long double power = 1;
  long double square = 10;  // 10, 100, 10^4, 10^8, ...
  for (;;) {
    if (n & 1u) power *= square;
    n >>= 1;
    if (n == 0) break;
    square *= square;
  }
  return k > 0 ? x * power : x / power;
}

namespace {

// Exact in long double. An accumulator takes at most 17 digits, and `low` may stay small
// across many of them when they are zeros.
constexpr long double kPowersOfTen[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,
                                        1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L,
                                        1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L};

// Digits collected into a u32 while it cannot overflow, spilled into a long double carry:
// the value is carry * 10^count + low.
struct digit_accumulator {
  uint32_t low = 0;
  int count = 0;  // digits in `low`, at most 17
  long double carry = 0;

  void add(unsigned digit) {
    if (low > 429496728u) {  // low * 10 + 9 would pass 2^32 - 1
      carry = carry * kPowersOfTen[count] + low;
      low = 0;
      count = 0;
    }
    low = low * 10 + digit;
    ++count;
  }
  long double value() const { return carry * kPowersOfTen[count] + low; }
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Far beyond any exponent that leaves a double finite and non-zero, and small enough that
// sums with digit counts stay inside int64_t.
constexpr int64_t kExponentLimit = 1'000'000'000'000'000;

// Limits to the symmetric range -INT_MAX to INT_MAX before narrowing, so an enormous exponent
// keeps its sign instead of wrapping.
int clamp_exponent(int64_t k) { return static_cast<int>(std::clamp<int64_t>(k, -INT_MAX, INT_MAX)); }

}  // namespace

// Writes "d.ddde+XX" for the absolute value; the sign is the caller's business. `value` must be
// finite and `significant` at least 1. With `significant` 1 there is no point, so callers may read
// from `digits + 2` only when they asked for more. The text is not NUL-terminated.
void scientific_digits(double value, int significant, char (&digits)[40], int* exponent) {
  const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value),
                                    std::chars_format::scientific, significant - 1);
  const char* e = std::find(digits, result.ptr, 'e');
  int x = 0;
  // `from_chars` accepts a minus but not a plus, so a '+' is stepped over while a '-' is left for
  // it to read.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, x);
  *exponent = value == 0 ? 0 : x;
}

double text_to_double(const char* text) { return text_to_double(text, nullptr); }

// Collects up to 17 significant digits, integer and fraction part apart, and applies the powers of
// ten once at the end. "12.5e1" gives 12 * 10^1 + 5 * 10^0 = 125. Text without digits yields zero;
// a null text yields 0 and a null `end`.
double text_to_double(const char* text, const char** end) {
  if (text == nullptr) {
    if (end) *end = nullptr;
    return 0;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }

  digit_accumulator whole;
  digit_accumulator fraction;
  digit_accumulator* last = nullptr;  // the accumulator that took the last significant digit
  unsigned last_digit = 0;
  int significant = 0;         // significant digits seen, counting stops at 18
  int64_t extra_powers = 0;    // integer digits beyond the 17th
  int64_t fraction_scale = 0;  // fraction digit positions held by `fraction`
  bool any_digit = false;

  // The 18th significant digit rounds the collected value once; later digits are skipped.
  auto round_at_18th = [&](unsigned digit) {
    if (significant != kMaxSignificantDigits) return;
    if (digit > 5 || (digit == 5 && (last_digit & 1u))) last->low += 1;
    ++significant;
  };

  for (; is_digit(*p); ++p) {
    any_digit = true;
    const unsigned digit = *p - '0';
    if (significant < kMaxSignificantDigits) {
      // Leading zeros must not use up the 17 digits, yet they have already set `any_digit`, so
      // "0e5" still has its exponent read.
      if (significant == 0 && digit == 0) continue;  // leading zero
      whole.add(digit);
      ++significant;
      last = &whole;
      last_digit = digit;
    } else {
      round_at_18th(digit);
      // The digit is dropped but its place is not: a 20-digit integer keeps 17 digits and is
      // scaled by 10^3.
      ++extra_powers;
    }
  }

  // A '.' that ends the text is not a decimal point.
  if (*p == '.' && p[1] != 0) {
    ++p;
    if (significant >= kMaxSignificantDigits) {
      while (is_digit(*p)) ++p;
    } else {
      for (; is_digit(*p); ++p) {
        any_digit = true;
        const unsigned digit = *p - '0';
        if (significant < kMaxSignificantDigits) {
          // Counted before the leading-zero test, because zeros after the point shift the value.
          // "0.00125" stores 125 with a scale of 5, giving 125 / 10^5. Digits past the 17th are
          // not stored and so must not be counted.
          ++fraction_scale;
          if (significant == 0 && digit == 0) continue;  // leading zero: scale only
          fraction.add(digit);
          ++significant;
          last = &fraction;
          last_digit = digit;
        } else {
          round_at_18th(digit);
        }
      }
    }
  }

  int64_t exponent = 0;
  if (any_digit && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (*p == '+' || *p == '-') {
      exponent_negative = *p == '-';
      ++p;
    }
    // Clamping at each digit keeps a long exponent from overflowing, while all its digits are
    // still consumed so that `end` lands after them.
    for (; is_digit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), kExponentLimit);
    if (exponent_negative) exponent = -exponent;
  }

  if (end) *end = reinterpret_cast<const char*>(p);
  // `extra_powers` restores the integer digits that were dropped and `fraction_scale` moves the
  // fraction below the point. Both terms are non-negative and the sign is applied to the sum, so
  // "-0" gives negative zero.
  long double result = pow10_scale(whole.value(), clamp_exponent(exponent + extra_powers)) +
                       pow10_scale(fraction.value(), clamp_exponent(exponent - fraction_scale));
  if (negative) result = -result;
  return static_cast<double>(result);
}

// Copies at most the first 32 units into a narrow buffer and parses that; leading spaces count
// towards the limit, and whatever follows has no effect on the result.
double wcs_to_double(const char16_t* text) {
  if (text == nullptr) return 0;
  constexpr size_t kMaxUnits = 32;
  char narrow[kMaxUnits + 1];
  size_t n = 0;
  for (; n < kMaxUnits && text[n] != 0; ++n) narrow[n] = static_cast<char>(text[n] & 0xFF);
  narrow[n] = 0;
  return text_to_double(narrow);
}

}  // namespace sunvex

// ---------------------------------------------------------------------------------------
// String output streams and the formatting members of str_t

namespace sunvex {
namespace {

// Hands the formatter's runs to an out_str_stream as NUL-terminated pieces, unit by unit
// only where a run holds a NUL unit (from %c of 0). A null stream only counts.
class stream_sink final : public wide_sink {
 public:
  explicit stream_sink(out_str_stream* stream) : stream_(stream) {}

  // The stream's `write` takes no length, so the units are copied into `piece_` and terminated
  // there. A run of 600 units goes out as 256, 256 and 88. A piece with a zero unit inside would
  // be cut short at that unit, hence the unit-by-unit path.
  void write(const char16_t* units, size_t n) override {
    if (stream_ == nullptr) return;
    while (n > 0) {
      const size_t run = std::min(n, kPieceUnits);
      std::copy_n(units, run, piece_);
      piece_[run] = 0;
      if (std::find(piece_, piece_ + run, u'\0') == piece_ + run) {
        stream_->write(piece_);
      } else {
        for (size_t i = 0; i < run; ++i) stream_->put(piece_[i]);
      }
      units += run;
      n -= run;
    }
  }

 private:
  static constexpr size_t kPieceUnits = 256;
  out_str_stream* stream_;
  char16_t piece_[kPieceUnits + 1];
};

// ---- C library conventions (str_t::format) ----
//
// Wide format, C printf conventions with the wide-format meanings of the string
// conversions: %s, %ls, %ws and %lS take const char16_t*; %hs and %S take narrow UTF-8
// const char*; %c and %lc a UTF-16 unit, %hc and %C a narrow character. Numbers are the C
// library's own text (snprintf, in the "C" locale the process always runs in).

enum class c_size { none, hh, h, l, ll, j, z, t, L };

// Consumes the size prefix, if there is one, and leaves `p` on the conversion character. Looking
// ahead after 'I' cannot pass the terminator, since `p[2]` is read only when `p[1]` has matched.
// "I32" maps to `none` because such a value is read as a plain int.
c_size read_c_size(const char16_t*& p) {
  switch (*p) {
    case u'h':
      ++p;
      if (*p == u'h') { ++p; return c_size::hh; }
      return c_size::h;
    case u'l':
      ++p;
      if (*p == u'l') { ++p; return c_size::ll; }
      return c_size::l;
    case u'w': ++p; return c_size::l;
    case u'q': ++p; return c_size::ll;
    case u'L': ++p; return c_size::L;
    case u'j': ++p; return c_size::j;
    case u'z': ++p; return c_size::z;
    case u't': ++p; return c_size::t;
    case u'I':  // I64, I32, I (pointer-sized)
      if (p[1] == u'6' && p[2] == u'4') { p += 3; return c_size::ll; }
      if (p[1] == u'3' && p[2] == u'2') { p += 3; return c_size::none; }
      ++p;
      return c_size::z;
    default: return c_size::none;
  }
}

void append_ascii(std::u16string& out, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
}

// One conversion through the C library.
template <typename T>
void append_c_number(std::u16string& out, const std::string& spec, T value) {
  char local[128];
  const int n = std::snprintf(local, sizeof local, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof local) {
    append_ascii(out, local, static_cast<size_t>(n));
    return;
  }
  std::string large(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(large.data(), large.size(), spec.c_str(), value);
  append_ascii(out, large.data(), static_cast<size_t>(n));
}

void append_padded(std::u16string& out, std::u16string_view text, int width, bool left) {
  // The comparison comes first because the subtraction is unsigned and would wrap for text longer
  // than the width. `width` must not be negative.
  const size_t padding = static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
  if (!left) out.append(padding, u' ');
  out.append(text);
  if (left) out.append(padding, u' ');
}

char16_t narrow_char_unit(int c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x80 ? byte : u'\uFFFD';  // a lone byte above 0x7F is not UTF-8
}

// Parses the wide specification itself, because argument sizes and string types follow its own
// rules, then hands numbers to the C library with a rebuilt narrow specification. Literal text,
// characters and strings are appended directly and padded by `append_padded`. A null format gives
// an empty string.
std::u16string c_format_wide(const char16_t* format, va_list ap) {
  std::u16string out;
  if (format == nullptr) return out;
  arg_list args;
  va_copy(args.ap, ap);

  const char16_t* p = format;
  while (*p != 0) {
    if (*p != u'%') {
      const char16_t* run = p;
      while (*p != 0 && *p != u'%') ++p;
      out.append(run, static_cast<size_t>(p - run));
      continue;
    }
    const char16_t* const spec_start = p++;
    if (*p == u'%') {
      out += u'%';
      ++p;
      continue;
    }
    std::string flags;
    for (; *p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0' || *p == u'\''; ++p)
      flags += static_cast<char>(*p);
    int width = 0;
    if (*p == u'*') {
      const int w = va_arg(args.ap, int);
      if (w < 0) flags += '-';
      // The sign of a '*' width has already become a '-' flag, so only its size is kept; INT_MIN
      // has no positive counterpart in int.
      width = w == INT_MIN ? INT_MAX : std::abs(w);
      ++p;
    } else {
      width = read_count(p);
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        const int v = va_arg(args.ap, int);
        precision = v < 0 ? -1 : v;
        ++p;
      } else {
        precision = read_count(p);
      }
    }
    const c_size size = read_c_size(p);
    const char16_t conversion = *p;
    if (conversion == 0) {
      out.append(spec_start, static_cast<size_t>(p - spec_start));
      break;
    }
    ++p;

    const bool left = flags.find('-') != std::string::npos;
    // Rebuilt with the '*' values filled in as numbers and without the size prefix. A '*' must not
    // remain, since its argument has already been taken from the list. The conversion letter and
    // any size are added where the argument type is known.
    std::string spec = "%";
    spec += flags;
    if (width > 0) spec += std::to_string(width);
    if (precision >= 0) {
      spec += '.';
      spec += std::to_string(precision);
    }

    switch (conversion) {
      case u'd':
      case u'i': {
        long long v = 0;
        // The size decides how the argument is fetched and narrowed; after that the value is
        // always printed as `long long`. "%hd" of 70000 becomes 4464 here and is then formatted
        // with "%lld". Types smaller than int arrive promoted and must be fetched as int.
        switch (size) {
          case c_size::hh: v = static_cast<signed char>(va_arg(args.ap, int)); break;
          case c_size::h: v = static_cast<short>(va_arg(args.ap, int)); break;
          case c_size::none: v = va_arg(args.ap, int); break;
          case c_size::l: v = va_arg(args.ap, long); break;
          case c_size::ll: case c_size::L: v = va_arg(args.ap, long long); break;
          case c_size::j: v = va_arg(args.ap, intmax_t); break;
          case c_size::z: case c_size::t: v = va_arg(args.ap, ptrdiff_t); break;
        }
        append_c_number(out, spec + "ll" + static_cast<char>(conversion), v);
        break;
      }
      case u'u': case u'o': case u'x': case u'X': {
        unsigned long long v = 0;
        switch (size) {
          case c_size::hh: v = static_cast<unsigned char>(va_arg(args.ap, int)); break;
          case c_size::h: v = static_cast<unsigned short>(va_arg(args.ap, int)); break;
          case c_size::none: v = va_arg(args.ap, unsigned int); break;
          case c_size::l: v = va_arg(args.ap, unsigned long); break;
          case c_size::ll: case c_size::L: v = va_arg(args.ap, unsigned long long); break;
          case c_size::j: v = va_arg(args.ap, uintmax_t); break;
          case c_size::z: case c_size::t: v = va_arg(args.ap, size_t); break;
        }
        append_c_number(out, spec + "ll" + static_cast<char>(conversion), v);
        break;
      }
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        if (size == c_size::L) {
          append_c_number(out, spec + "L" + static_cast<char>(conversion), va_arg(args.ap, long double));
        } else {
          append_c_number(out, spec + static_cast<char>(conversion), va_arg(args.ap, double));
        }
        break;
      case u'p': {
        // Starts a new specification because flags and width are carried over for a pointer but
        // the precision is dropped.
        std::string pointer_spec = "%";
        pointer_spec += flags;
        if (width > 0) pointer_spec += std::to_string(width);
        append_c_number(out, pointer_spec + "p", va_arg(args.ap, void*));
        break;
      }
      case u'c':
      case u'C': {
        // 'c' is wide unless marked 'h', and 'C' is narrow unless marked 'l'. The same rule
        // selects the string type for 's' and 'S' below, where a wrong choice would read the
        // pointer as the wrong type.
        const bool narrow = conversion == u'c' ? size == c_size::h : size != c_size::l;
        const int c = va_arg(args.ap, int);
        const char16_t unit = narrow ? narrow_char_unit(c) : static_cast<char16_t>(c);
        append_padded(out, std::u16string_view(&unit, 1), width, left);
        break;
      }
      case u's':
      case u'S': {
        const bool narrow = conversion == u's' ? size == c_size::h : size != c_size::l;
        // For narrow text the precision counts UTF-8 bytes, for wide text UTF-16 units. It bounds
        // the reading too, so the text needs no terminator within that limit. It also shortens the
        // null text: "%.3s" of a null pointer prints "(nu".
        const size_t limit = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
        if (narrow) {
          const char* text = va_arg(args.ap, const char*);
          std::u16string wide = u"(null)";
          if (text != nullptr) {
            size_t bytes = 0;
            while (bytes < limit && text[bytes] != 0) ++bytes;
            wide = platform::utf8_to_utf16(std::string_view(text, bytes));
          }
          append_padded(out, std::u16string_view(wide).substr(0, limit), width, left);
        } else {
          const char16_t* text = va_arg(args.ap, const char16_t*);
          if (text == nullptr) text = u"(null)";
          size_t units = 0;
          while (units < limit && text[units] != 0) ++units;
          append_padded(out, std::u16string_view(text, units), width, left);
        }
        break;
      }
      case u'n': {
        // The count covers the units appended so far, and the size prefix must match the pointer's
        // type, since it determines how many bytes are stored.
        const size_t n = out.size();
        switch (size) {
          case c_size::hh: *va_arg(args.ap, signed char*) = static_cast<signed char>(n); break;
          case c_size::h: *va_arg(args.ap, short*) = static_cast<short>(n); break;
          case c_size::none: *va_arg(args.ap, int*) = static_cast<int>(n); break;
          case c_size::l: *va_arg(args.ap, long*) = static_cast<long>(n); break;
          case c_size::ll: case c_size::L: *va_arg(args.ap, long long*) = static_cast<long long>(n); break;
          case c_size::j: *va_arg(args.ap, intmax_t*) = static_cast<intmax_t>(n); break;
          case c_size::z: case c_size::t: *va_arg(args.ap, ptrdiff_t*) = static_cast<ptrdiff_t>(n); break;
        }
        break;
      }
      default:  // not a conversion: the specification is printed as it stands
        out.append(spec_start, static_cast<size_t>(p - spec_start));
        break;
    }
  }
  va_end(args.ap);
  return out;
}

}  // namespace

// Adapts a stream to the sink interface. The sink lives only for this call, which is enough
// because the formatter flushes before it returns.
int vformat_wide(out_str_stream* stream, const char16_t* format, va_list args) {
  stream_sink sink(stream);
  return vformat_wide(sink, format, args);
}

int format_wide(out_str_stream* stream, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vformat_wide(stream, format, args);
  va_end(args);
  return count;
}

str_t& str_t::printf(const char16_t* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The pattern is formatted twice, and the second pass needs a list that starts at the first
  // argument again.
  va_copy(again, args);

  // First pass: the length.
  out_str_stream_count counter;
  vformat_wide(&counter, pattern, args);
  va_end(args);
  // Clamping keeps a huge width from requesting more than a record can hold, and makes the
  // conversion to `uint32_t` and the later `n + 1` well defined.
  const uint32_t n = static_cast<uint32_t>(std::clamp<int64_t>(counter.count, 0, str_data_t::kMaxCapacity));

  // Second pass into a record of exactly n units and the terminator. The record is new, so
  // an argument that points into this string's current text stays valid and unchanged
  // while it is read.
  str_t result(alloc_);
  result.reserve(static_cast<int>(n));
  char16_t* chars = result.buffer();  // the record stays not shareable
  chars[n] = 0;
  out_str_stream_buf writer(chars, static_cast<int32_t>(n) + 1);
  vformat_wide(&writer, pattern, again);
  va_end(again);

  // Only now does this string give up its old record; it leaves with `result` when the function
  // returns, after both passes have read their arguments.
  swap(result);
  return *this;
}

str_t& str_t::format(const char16_t* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // The text is complete before `assign_units` touches the string, so arguments may point into the
  // string's own current text.
  const std::u16string text = c_format_wide(pattern, args);
  va_end(args);
  assign_units(text.data(), text.size());
  return *this;
}

str_t& str_t::format_narrow(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The measuring call leaves `args` indeterminate, so the writing call needs its own copy, taken
  // beforehand.
  va_copy(again, args);
  std::string text;
  // With no buffer and size 0, `vsnprintf` only reports the length. A null pattern, an empty
  // result and a formatting error (negative `n`) all leave `text` empty, and the string then
  // becomes empty.
  const int n = pattern != nullptr ? std::vsnprintf(nullptr, 0, pattern, args) : 0;
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    // The extra 1 is for the terminator, which lands on the string's own closing NUL; without it
    // the last character would be cut off.
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  }
  va_end(again);
  va_end(args);
  const std::u16string wide = platform::utf8_to_utf16(text);
  assign_units(wide.data(), wide.size());
  return *this;
}

}  // namespace sunvex
