// The engine's own text routines. None of them depends on the process locale.
//
// - URL percent-encoding of narrow (UTF-8) text, used by parameter lists and URL values.
// - Number text: parsing with '.' as the only decimal separator and at most 17 significant
//   digits; formatting of one printf-style conversion ("%e", "%g", ...) with the digits of
//   the engine (correctly rounded, at most 17 significant digits, zeros beyond).
// - Trimming of wide strings by a set of characters.
// - The UTF-8/UTF-16 converters for every text that enters or leaves an engine stream or a
//   row. They work one UTF-16 unit at a time, the way the engine stores texts: a surrogate
//   unit is encoded by itself in three bytes. Decoding gives every unit back (a stored high
//   and low surrogate are the pair again, a lone half stays itself, so names round-trip
//   unit for unit) and makes a four-byte sequence (outside text) the pair of its character.
//   A string value read for showing or handing on goes through `stored_text_to_utf16`,
//   where a surrogate without its other half gives U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/str.h"

namespace qzd {

using sunvex::str_t;

// --- URL encoding ------------------------------------------------------------------------

// Percent-encodes the zero-terminated `text` into `out` (`capacity` bytes). Letters, digits
// and ! ( ) * - . _ ~ are copied, and so is a '%' that starts a valid escape "%XX"; every
// other byte becomes "%" and two upper-case hexadecimal digits. A copied byte needs the
// written count below `capacity`, an escape needs it below `capacity - 3`; when that fails
// the result is false and `out` holds a partial result. A terminating zero is written when
// there is room left for it.
bool url_encode(const char* text, char* out, size_t capacity);

// The bytes url_encode copies as they are: letters, digits and ! ( ) * - . _ ~.
bool url_safe_char(unsigned char c);

// Decodes the zero-terminated `text` in place and returns it: "%%" becomes '%', '%' followed
// by a letter or digit and one more character becomes the byte those two give as
// hexadecimal digits, '+' becomes a space, everything else is copied. `*decoded` (when not
// null) tells whether at least one escape was decoded, `*length` (when not null) receives
// the decoded byte count.
char* url_decode(char* text, bool* decoded, size_t* length);

// The value formatted with "%g" (format_double) and percent-encoded; at most 63 bytes.
str_t url_encode_double(double value);

// --- Numbers -----------------------------------------------------------------------------

// Reads a number at `*cursor` (blanks, sign, digits, '.', fraction, exponent; at most 17
// significant digits, the 18th rounds) and advances `*cursor` past what it read. A '.' that
// ends the text is not read. Text without digits gives 0.
double parse_double(const char** cursor);
double parse_double_text(const char* text);
// The low bytes of at most the first 32 units of `text`, parsed as above.
double parse_double_wide(const char16_t* text);

// x * 10^n, with 10^|n| built by binary powering in extended precision.
double scale_by_pow10(double x, int n);

// Formats `value` by `spec`, one conversion: '%', the flags '#', '+', '-', '0' (each at
// most once, in this order), an optional width, an optional '.' and precision (default 6),
// and the conversion letter as the format's last character.
// - 'e', 'E': exponent form with precision digits after the point ("1.500000e+03").
// - 'f', 'F', 'g', 'G': the shortest of fixed and exponent form with max(precision, 1)
//   significant digits, as C's "%.*g" ('f' and 'F' give this general form too).
// Digits are correctly rounded; beyond 17 significant digits they are zeros. Infinities and
// NaNs are "inf" and "nan" with their sign. The text is padded to the width on the left
// (with '0' in front of everything for the '0' flag) or, with '-', on the right.
// Returns the length written (the text is zero-terminated), or 0 when the format is not
// supported or the text and its terminator do not fit in `capacity` bytes.
size_t format_double(char* out, size_t capacity, const char* spec, double value);

// The same for wide text: the format's first 32 units are narrowed (low bytes), the text is
// formatted into a 1024-byte buffer and widened into `out` (`capacity` units).
size_t format_double_w(char16_t* out, size_t capacity, const char16_t* spec, double value);

// --- Trimming ------------------------------------------------------------------------------

// Remove the leading (trailing) characters of `s` that occur in `set`; a string made only
// of such characters becomes empty. Nothing happens for an empty string or a null set.
void trim_left_chars(str_t& s, const char16_t* set);
void trim_right_chars(str_t& s, const char16_t* set);

// A copy of the zero-terminated text on the engine heap (engine_free releases it); null for
// null text or when out of memory.
char16_t* wcs_dup(const char16_t* text);

// --- UTF-8 / UTF-16 ----------------------------------------------------------------------

// Decodes at most `source_bytes` bytes at `*source` into `out` (`capacity_bytes` bytes; with
// a null `out` nothing is stored and there is no limit). Stops when the input ends, the
// output is full, or after storing a decoded 0 (not counted). Returns 2 x units written
// and advances `*source`, or returns -1 on an invalid or cut-off sequence. A surrogate pair
// is written whole or not at all.
int64_t utf8_to_utf16(char16_t* out, const char** source, size_t source_bytes,
                      size_t capacity_bytes);

// A stored text (the bytes of a string value) as UTF-16, whatever it holds: bytes that do
// not decode, and a surrogate without its other half, become U+FFFD (core/unicode.h,
// utf8_decode_text). `out`'s content is replaced.
void stored_text_to_utf16(std::string_view stored, std::u16string& out);
std::u16string stored_text_to_utf16(std::string_view stored);

// The number of units `count` bytes decode to, stopping at a decoded 0; -1 when invalid.
int64_t utf8_count_chars(const char* bytes, size_t count);
// The same for a zero-terminated text (0 for null).
int64_t utf8_count_chars_z(const char* text);

// Encodes at most `unit_count` units at `*source` into `out` (`capacity` bytes): 1 byte up
// to 0x7F, 2 up to 0x7FF, else 3 (surrogates one unit at a time). A one-byte sequence may
// fill the last byte; a longer one stops the conversion unless it ends before the last
// byte. Advances `*source` past the units converted; returns the bytes written (no
// terminator).
size_t utf16_to_utf8(char* out, const char16_t** source, size_t unit_count, size_t capacity);

// UTF-8 byte count of a zero-terminated text (0 for null), and of at most its first `n`
// units.
size_t utf8_size_of_wstr(const char16_t* text);
size_t utf8_size_of_wstr_n(const char16_t* text, size_t n);

}  // namespace qzd
