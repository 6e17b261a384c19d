// Case mapping and the engine's UTF-8 codec, both independent of the user's locale.
//
// Case tables: the simple upper- and lower-case mappings of Unicode 5.0 (generated into
// core/unicode_case_tables.inc by tools/gen_case_tables.py), looked up one UTF-16 unit at a
// time; a unit without a mapping maps to itself.
//
// UTF-8 codec: works on single UTF-16 units, the way the engine stores texts.
// - Each unit is encoded by itself in 1 to 3 bytes: a surrogate unit becomes its own
//   three-byte sequence, so a character outside the Basic Multilingual Plane takes six bytes.
// - Decoding gives the units back: a high and a low surrogate, each its own sequence, come
//   back as the pair, and so does a four-byte sequence (from outside text) of a character
//   beyond U+FFFF. A surrogate without its other half comes back as its unit (every unit
//   round-trips: names cut at a unit count stay what they were), and a value beyond
//   U+10FFFF gives U+FFFD. Lead bytes of 2 to 6 byte sequences are accepted and overlong forms are taken
//   as they come. A decoded unit 0 ends decoding. A bad lead byte, a bad continuation byte
//   or a sequence cut off by the end of the input makes the result -1.
// At operating-system and library boundaries use platform/text_convert.h instead, which is
// strict UTF-8 with surrogate pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct CasePair {
  uint32_t key;
  uint32_t value;
};

// All pairs of the upper-case (932) and lower-case (923) tables, sorted by key, including
// 0 -> 0 and the keys above U+FFFF that lookups never reach.
std::span<const CasePair> upper_case_pairs();
std::span<const CasePair> lower_case_pairs();

char16_t char_to_upper(char16_t unit);
char16_t char_to_lower(char16_t unit);

// Convert a NUL-terminated text in place; return the number of units (its length).
size_t wcs_to_upper(char16_t* text);
size_t wcs_to_lower(char16_t* text);

// White space: the Unicode White_Space characters of the Basic Multilingual Plane
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool char_is_space(char16_t unit);

// Decodes at most `in_len` bytes from `*in` into `out` (which holds `out_size` bytes; with a
// null `out` nothing is stored and there is no output limit). Stops when the input ends, the
// output is full (a surrogate pair is stored whole or not at all), or after storing a unit 0
// (not counted). Returns the number of bytes of
// UTF-16 produced (2 per unit) and advances `*in` past the bytes consumed, or returns -1 and
// leaves `*in` unchanged.
int64_t utf8_decode(char16_t* out, const char** in, size_t in_len, size_t out_size);

// A whole stored text (its bytes as stored, NULs included) by the same rules, where what
// does not decode (a bad lead or continuation byte, a sequence cut off by the end) becomes
// one U+FFFD per bad part instead of failing, and so does a surrogate without its other
// half: this is the text a reader shows or hands on. `out`'s content is replaced.
void utf8_decode_text(std::string_view text, std::u16string& out);
std::u16string utf8_decode_text(std::string_view text);

// The number of units a NUL-terminated UTF-8 text decodes to (without the terminator), or
// -1 when it does not decode. 0 for null.
int64_t utf8_unit_count(const char* text);

// Encodes up to `unit_count` units from `*in` into `out` (`out_size` bytes). A one-byte
// sequence may fill the last byte; a longer one is written only when it ends before the last
// byte. Returns the bytes written and advances `*in` past the units consumed. A null `out` or
// a size of 0 writes nothing and returns 0. No terminator is written.
size_t utf8_encode(char* out, const char16_t** in, size_t unit_count, size_t out_size);

// The number of bytes a NUL-terminated text encodes to (without a terminator); 0 for null.
size_t utf8_byte_count(const char16_t* text);
