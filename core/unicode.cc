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

int64_t utf8_decode(char16_t* out, const char** in, size_t in_len, size_t out_size) {
  const auto* p = reinterpret_cast<const uint8_t*>(*in);
  const uint8_t* const end = p + in_len;
  const size_t limit = out ? out_size / 2 : SIZE_MAX;
  size_t produced = 0;
  while (produced < limit && p < end) {
    const uint32_t lead = *p;
    uint32_t unit;
    if (lead < 0x80) {
      unit = lead;
      ++p;
    } else {
      size_t len;
      if ((lead & 0xE0) == 0xC0) { len = 2; unit = lead & 0x1F; }
      else if ((lead & 0xF0) == 0xE0) { len = 3; unit = lead & 0x0F; }
      else if ((lead & 0xF8) == 0xF0) { len = 4; unit = lead & 0x07; }
      else if ((lead & 0xFC) == 0xF8) { len = 5; unit = lead & 0x03; }
      else if ((lead & 0xFE) == 0xFC) { len = 6; unit = lead & 0x01; }
      else return -1;
      if (static_cast<size_t>(end - p) < len) return -1;
      for (size_t i = 1; i < len; ++i) {
        const uint32_t c = p[i];
        if ((c & 0xC0) != 0x80) return -1;
        unit = ((unit << 6) | (c & 0x3F)) & 0xFFFF;
      }
      p += len;
    }
    if (out) out[produced] = static_cast<char16_t>(unit);
    if (unit == 0) break;
    ++produced;
  }
  *in = reinterpret_cast<const char*>(p);
  return static_cast<int64_t>(produced) * 2;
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
