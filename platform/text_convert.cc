/*
 * Converts text between UTF-8 and UTF-16, replacing ill-formed input instead of failing. Both
 * directions go through whole code points: `decode_utf8` checks each sequence while reading it and
 * writes one or two units, and `utf16_to_utf8` joins surrogate pairs before `append_utf8` spells
 * them as bytes. `decode_utf8` also reports whether it replaced anything, which
 * `utf8_or_latin1_to_utf16` uses to choose the encoding.
 */
#include "platform/text_convert.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate; it checks neither, as its caller has
// already replaced lone surrogates.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

namespace {

// The decoding of `utf8_to_utf16` into `out` (its old content replaced); `bad` is set when
// any part of the input was ill-formed. A byte never makes more than one UTF-16 unit (a
// 4-byte sequence makes two), so the output is written into room for as many units as the
// input has bytes and cut to what was written.
void decode_utf8(std::string_view in, std::u16string& out, bool* bad) {
  const size_t n = in.size();
  out.resize(n);
  char16_t* const begin = out.data();
  char16_t* p = begin;
  size_t i = 0;
  while (i < n) {
    // ASCII runs go eight bytes at a time.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, in.data() + i, sizeof word);
      // A set top bit in any of the eight bytes sends the loop to the single-character path below;
      // the fast path is tried again after each character.
      if ((word & 0x8080808080808080ull) == 0) {
        for (size_t k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(in[i + k]);
        p += 8;
        i += 8;
        continue;
      }
    }
    const uint8_t b0 = static_cast<uint8_t>(in[i]);
    if (b0 < 0x80) {
      *p++ = b0;
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (Unicode table 3-7).
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 could start only overlong forms, so they fall to the last branch with stray
    // continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
    else if (b0 == 0xE0) { len = 3; cp = 0; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) { len = 3; cp = b0 & 0x0F; }
    else if (b0 == 0xED) { len = 3; cp = 0x0D; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
    else if (b0 == 0xF0) { len = 4; cp = 0; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) { len = 4; cp = b0 & 0x07; }
    else if (b0 == 0xF4) { len = 4; cp = 4; hi = 0x8F; }
    else { *p++ = static_cast<char16_t>(kReplacement); *bad = true; ++i; continue; }

    size_t j = 1;
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) { ok = false; break; }
      const uint8_t b = static_cast<uint8_t>(in[i + j]);
      const uint8_t low = j == 1 ? lo : 0x80, high = j == 1 ? hi : 0xBF;
      if (b < low || b > high) { ok = false; break; }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      *p++ = static_cast<char16_t>(kReplacement);
      *bad = true;
      // Skips the bytes accepted so far but not the offending one, which may start a character: E2
      // 82 41 gives one U+FFFD, then "A".
      i += j;  // the maximal bad subsequence
      continue;
    }
    if (cp < 0x10000) {
      *p++ = static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600, whose upper bits (0x3D) and low ten bits (0x200) make the pair D83D
      // DE00.
      cp -= 0x10000;
      *p++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *p++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  out.resize(static_cast<size_t>(p - begin));
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view in) {
  std::u16string out;
  bool bad = false;
  decode_utf8(in, out, &bad);
  return out;
}

void utf8_to_utf16(std::string_view in, std::u16string& out) {
  bool bad = false;
  decode_utf8(in, out, &bad);
}

std::u16string utf8_or_latin1_to_utf16(std::string_view in) {
  bool bad = false;
  std::u16string out;
  decode_utf8(in, out, &bad);
  // One bad sequence rejects the whole decoding, so encodings are never mixed: the bytes 63 61 66
  // E9 end in a cut-off sequence and are read again as "café".
  if (!bad) return out;
  out.clear();
  for (const char c : in) out.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  return out;
}

std::string utf16_to_utf8(std::u16string_view in) {
  std::string out;
  // Only an estimate: a unit can need three bytes, and the string then grows.
  out.reserve(in.size() * 3 / 2);
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The next unit is consumed only if it completes the pair; otherwise the loop examines it on
      // its own.
      if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Checks the whole text before converting, so the conversion has nothing to replace; a U+FFFD
// already in the text passes.
std::optional<std::string> utf16_to_utf8_exact(std::u16string_view in) {
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return utf16_to_utf8(in);
}

}  // namespace platform
