// Locale-free printf-style formatting into UTF-16 text, and locale-free number parsing.
//
// format_wide is the core library's own formatter. Its output does not depend on the
// process locale or on the C library's wide-character conventions: '.' is always the
// decimal separator and every unit written is a UTF-16 code unit.
//
// Conversion specification:  % flags* width? (. precision?)? size* conversion
//   flags       ' ' space before positive integers   '#' alternate form
//               '+' plus sign                        '-' left justify
//               '0' pad with zeros
//   width       decimal digits, or '*' taking an int argument (negative: '-' and its magnitude)
//   precision   decimal digits, or '*' taking an int argument; '.' alone is 0; absent is -1
//   size        'h' 16-bit integer (the int argument's low 16 bits; %hn stores a short)
//               'l' 64-bit integer argument (pass int64_t or uint64_t)
//               'L' accepted, no effect (floating-point arguments are always double)
//   conversion  c   int, one UTF-16 unit (its low 16 bits)
//               s   const char16_t*, at most `precision` units when given (null prints nothing)
//               n   int* (short* with 'h'): receives the number of units emitted so far
//               d i signed decimal      u unsigned decimal
//               o   octal ("0" prefix with '#')
//               x X hexadecimal ("0x" / "0X" prefix with '#')
//               p   pointer, upper-case hexadecimal with the "0X" prefix always on
//               e E double in exponent form, precision (default 6) digits after the point
//               f g G  double in the shortest of fixed and exponent form with
//                   width + max(precision, 1) significant digits (default precision 6),
//                   so "%f" of 3.14159 is "3.14159" and "%.2f" of it is "3.1"
//   Any other conversion character, '%' included, is emitted as itself; NUL ends the format.
//
// Floating-point digits are the correctly rounded decimal digits of the double, at most 17
// significant ones (17 always tell doubles apart); digits asked beyond those are zeros.
// %f/%g/%G text is that of C's "%.*g" with the digit count capped at 17 ("1e+20", "3",
// "0.10000000000000001"). Infinities and NaNs print as "inf", "-inf", "nan", "-nan".
// Padding of floating-point text goes in front of everything, the sign included:
// "%015e" of -1.5 is "00-1.500000e+00".
#pragma once

#include <cstdarg>
#include <cstddef>

namespace sunvex {

class out_str_stream;  // core/str.h

// Receives the formatter's output in runs of UTF-16 units. The formatter batches its
// output, so a sink sees few, larger runs.
class wide_sink {
 public:
  virtual void write(const char16_t* units, size_t count) = 0;

 protected:
  ~wide_sink() = default;
};

// Formats into the sink and returns the number of units emitted (saturating at INT_MAX).
// The running count belongs to the call; the formatter keeps no state between calls.
int format_wide(wide_sink& sink, const char16_t* format, ...);
int vformat_wide(wide_sink& sink, const char16_t* format, va_list args);

// The same into a string output stream (out_str_stream_count to measure, out_str_stream_buf
// to write); a null stream only counts.
int format_wide(out_str_stream* stream, const char16_t* format, ...);
int vformat_wide(out_str_stream* stream, const char16_t* format, va_list args);

// |value| rounded to `significant` decimal digits (1 to 17) in scientific form as
// std::to_chars writes it ("d.ddde+XX", locale-free, correctly rounded), and the decimal
// exponent of its first digit (0 for zero).
void scientific_digits(double value, int significant, char (&digits)[40], int* exponent);

// Reads a decimal number from the start of narrow text without regard to the locale:
// leading blanks (tab, LF, FF, CR, space), an optional sign, digits with an optional '.'
// and fraction, an optional exponent. At most 17 significant digits are used, the 18th
// rounds. Reading stops at the first character that does not belong to the number; text
// without digits gives 0. A null text gives 0.
double text_to_double(const char* text);
// The same; `*end` (when `end` is not null) receives the position where reading stopped.
double text_to_double(const char* text, const char** end);

// text_to_double of the low bytes of at most the first 32 units of wide text.
double wcs_to_double(const char16_t* text);

// x * 10^k, with 10^|k| built by binary powering in long double.
long double pow10_scale(long double x, int k);

}  // namespace sunvex
