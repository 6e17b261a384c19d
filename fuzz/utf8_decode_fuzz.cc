// The engine's UTF-8 decoder on arbitrary bytes: it must stay inside its input and output,
// agree with its own counting mode and with the string's decoding, decode its encoder's
// output back to the same units (a lone half of a surrogate pair kept as its unit). The
// whole-text decoder of stored text gives at most a unit a byte, no lone half, and the same
// units but U+FFFD for each lone half wherever the engine's decoder reads the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/str.h"
#include "core/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the output size in units; the rest is the input.
  const size_t out_units = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  // The string's decoding of the NUL-terminated text agrees with the unit count.
  {
    sunvex::str_t s(u"previous");
    const int64_t units = utf8_unit_count(input.c_str());
    const int64_t produced = s.assign_utf8(input.c_str());
    if (units < 0 ? (produced != -1 || !s.empty()) : (produced != units * 2 || s.length() != units)) std::abort();
  }

  const char* counted = input.data();
  const int64_t total = utf8_decode(nullptr, &counted, input.size(), 0);

  const auto pairs_whole = [](const char16_t* units, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF, low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
      if (high && !(i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)) return false;
      if (low && !(i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF)) return false;
      if (high) ++i;
    }
    return true;
  };
  const std::u16string text = utf8_decode_text(input);
  if (text.size() > input.size() || !pairs_whole(text.data(), text.size())) std::abort();

  // An exactly sized heap buffer, so that any write past it is caught.
  std::vector<char16_t> out(out_units);
  const char* in = input.data();
  const int64_t got = utf8_decode(out.empty() ? nullptr : out.data(), &in, input.size(), out.size() * 2);
  if (got < 0) {
    if (in != input.data()) std::abort();
  } else {
    if (got % 2 != 0 || in < input.data() || in > input.data() + input.size()) std::abort();
    if (!out.empty() && static_cast<size_t>(got / 2) > out.size()) std::abort();
  }

  if (total < 0) return 0;
  if (out.empty() && got != total) std::abort();

  // Full decode, then encode and decode again: the units survive.
  const size_t units = static_cast<size_t>(total / 2);
  std::vector<char16_t> all(units + 1);
  const char* p = input.data();
  if (utf8_decode(all.data(), &p, input.size(), all.size() * 2) != total) std::abort();
  if (counted != p) std::abort();
  // The engine's decoder keeps a lone half as its unit; the whole-text decoder gives U+FFFD
  // for it and is otherwise the same wherever the engine's decoder reads the whole input.
  std::u16string shown(all.data(), units);
  for (size_t i = 0; i < shown.size(); ++i) {
    const bool high = shown[i] >= 0xD800 && shown[i] <= 0xDBFF;
    const bool low = shown[i] >= 0xDC00 && shown[i] <= 0xDFFF;
    if (high && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      shown[i] = 0xFFFD;
    }
  }
  if (p == input.data() + input.size() && text.find(u'\0') == std::u16string::npos && text != shown) std::abort();
  std::string bytes(units * 3 + 1, '\0');
  const char16_t* u = all.data();
  const size_t n = utf8_encode(bytes.data(), &u, units, bytes.size());
  if (u != all.data() + units) std::abort();
  std::vector<char16_t> again(units + 1);
  const char* q = bytes.data();
  if (utf8_decode(again.data(), &q, n, again.size() * 2) != total) std::abort();
  if (std::memcmp(again.data(), all.data(), units * sizeof(char16_t)) != 0) std::abort();
  return 0;
}
