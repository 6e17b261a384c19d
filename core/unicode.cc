#include "core/unicode.h"

#include <cstring>

namespace {

#include "core/unicode_case_tables.inc"

inline char16_t map_unit(const uint8_t (&page)[256], const uint16_t (*delta)[256], char16_t u) {
  return static_cast<char16_t>(u + delta[page[u >> 8]][u & 0xFF]);
}

}  // namespace

std::span<const CasePair> upper_case_pairs() { return kUpperPairs; }
std::span<const CasePair> lower_case_pairs() { return kLowerPairs; }

char16_t char_to_upper(char16_t unit) { return map_unit(kUpperPage, kUpperDelta, unit); }
char16_t char_to_lower(char16_t unit) { return map_unit(kLowerPage, kLowerDelta, unit); }

size_t wcs_to_upper(char16_t* text) {
  size_t n = 0;
  for (; text[n]; ++n) text[n] = char_to_upper(text[n]);
  return n;
}

size_t wcs_to_lower(char16_t* text) {
  size_t n = 0;
  for (; text[n]; ++n) text[n] = char_to_lower(text[n]);
  return n;
}

bool char_is_space(char16_t u) {
  if (u <= 0x20) return u == 0x20 || (u >= 0x09 && u <= 0x0D);
  if (u < 0x85) return false;
  switch (u) {
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return u >= 0x2000 && u <= 0x200A;
  }
}

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// One UTF-8 sequence of 1 to 6 bytes at `p` (before `end`): its value, up to 31 bits, and
// its length. A bad lead byte, a bad continuation byte or the end of the input inside the
// sequence makes it no sequence; `length` then counts the lead byte and the good
// continuation bytes after it (the maximal bad part).
bool read_sequence(const uint8_t* p, const uint8_t* end, uint32_t* value, size_t* length) {
  const uint32_t lead = *p;
  size_t len;
  uint32_t v;
  if (lead < 0x80) { len = 1; v = lead; }
  else if ((lead & 0xE0) == 0xC0) { len = 2; v = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { len = 3; v = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { len = 4; v = lead & 0x07; }
  else if ((lead & 0xFC) == 0xF8) { len = 5; v = lead & 0x03; }
  else if ((lead & 0xFE) == 0xFC) { len = 6; v = lead & 0x01; }
  else {
    *length = 1;
    return false;
  }
  const size_t have = static_cast<size_t>(end - p);
  for (size_t i = 1; i < len; ++i) {
    if (i >= have || (p[i] & 0xC0) != 0x80) {
      *length = i;
      return false;
    }
    v = (v << 6) | (p[i] & 0x3F);
  }
  *value = v;
  *length = len;
  return true;
}

bool is_high_surrogate(uint32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(uint32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The UTF-16 units of the character whose first sequence is at `p`: 1 or 2 units in
// `units`, the bytes they take in `*length`; 0 when the first sequence is bad (`*length`
// then holds its bad part). Texts are stored one UTF-16 unit at a time, so a character
// beyond U+FFFF is stored as a high and a low surrogate, each its own sequence: the two
// come back as the pair. A four-byte sequence (or a longer one) of such a character gives
// the same pair. A value beyond U+10FFFF gives U+FFFD. A surrogate without its other half
// is kept as its unit where `keep_lone_halves` (names and the engine's own texts must come
// back unit for unit: a name cut at a unit count can end in a half, and two such names must
// stay two), else it gives U+FFFD (a text shown or handed on).
int read_character(const uint8_t* p, const uint8_t* end, bool keep_lone_halves, char16_t units[2], size_t* length) {
  uint32_t v;
  if (!read_sequence(p, end, &v, length)) return 0;
  if (v < 0xD800 || (v > 0xDFFF && v < 0x10000)) {
    units[0] = static_cast<char16_t>(v);
    return 1;
  }
  if (is_high_surrogate(v)) {
    uint32_t low;
    size_t low_length;
    if (p + *length < end && read_sequence(p + *length, end, &low, &low_length) && is_low_surrogate(low)) {
      units[0] = static_cast<char16_t>(v);
      units[1] = static_cast<char16_t>(low);
      *length += low_length;
      return 2;
    }
    units[0] = keep_lone_halves ? static_cast<char16_t>(v) : kReplacement;
    return 1;
  }
  if (v >= 0x10000 && v <= 0x10FFFF) {
    v -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return 2;
  }
  // A lone low surrogate, or beyond U+10FFFF.
  units[0] = is_low_surrogate(v) && keep_lone_halves ? static_cast<char16_t>(v) : kReplacement;
  return 1;
}

}  // namespace

int64_t utf8_decode(char16_t* out, const char** in, size_t in_len, size_t out_size) {
  const auto* p = reinterpret_cast<const uint8_t*>(*in);
  const uint8_t* const end = p + in_len;
  const size_t limit = out ? out_size / 2 : SIZE_MAX;
  size_t produced = 0;
  while (produced < limit && p < end) {
    char16_t units[2];
    size_t length;
    const int n = read_character(p, end, true, units, &length);
    if (n == 0) return -1;
    // A pair is stored whole or not at all.
    if (produced + static_cast<size_t>(n) > limit) break;
    p += length;
    if (out) {
      out[produced] = units[0];
      if (n == 2) out[produced + 1] = units[1];
    }
    if (units[0] == 0) break;
    produced += static_cast<size_t>(n);
  }
  *in = reinterpret_cast<const char*>(p);
  return static_cast<int64_t>(produced) * 2;
}

void utf8_decode_text(std::string_view text, std::u16string& out) {
  // A byte never gives more than one unit (a pair takes four or six bytes).
  out.resize(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = p + text.size();
  char16_t* const begin = out.data();
  char16_t* w = begin;
  while (p < end) {
    if (*p < 0x80) {
      *w++ = *p++;
      continue;
    }
    char16_t units[2];
    size_t length;
    const int n = read_character(p, end, false, units, &length);
    p += length;
    if (n == 0) {
      *w++ = kReplacement;
      continue;
    }
    *w++ = units[0];
    if (n == 2) *w++ = units[1];
  }
  out.resize(static_cast<size_t>(w - begin));
}

std::u16string utf8_decode_text(std::string_view text) {
  std::u16string out;
  utf8_decode_text(text, out);
  return out;
}

int64_t utf8_unit_count(const char* text) {
  if (!text) return 0;
  const int64_t bytes = utf8_decode(nullptr, &text, std::strlen(text) + 1, 0);
  return bytes < 0 ? -1 : bytes / 2;
}

size_t utf8_encode(char* out, const char16_t** in, size_t unit_count, size_t out_size) {
  if (!out || out_size == 0) return 0;
  const char16_t* p = *in;
  const char16_t* const end = p + unit_count;
  size_t w = 0;
  for (; p < end && w < out_size; ++p) {
    const uint32_t u = *p;
    if (u < 0x80) {
      out[w++] = static_cast<char>(u);
    } else if (u < 0x800) {
      if (w + 2 >= out_size) break;
      out[w++] = static_cast<char>(0xC0 | (u >> 6));
      out[w++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      if (w + 3 >= out_size) break;
      out[w++] = static_cast<char>(0xE0 | (u >> 12));
      out[w++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  *in = p;
  return w;
}

size_t utf8_byte_count(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  for (; *text; ++text) n += *text < 0x80 ? 1 : *text < 0x800 ? 2 : 3;
  return n;
}
