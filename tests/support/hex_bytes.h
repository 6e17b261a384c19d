// Golden bytes written as hex text in tests: "01 05 00 00 00 07" (spaces optional), and the
// text of the engine error a call raises.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_hex {

inline std::vector<uint8_t> bytes(std::string_view hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (const char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ') {
      continue;
    } else {
      throw std::invalid_argument("not a hex digit");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// "01 05 00 ..." for failure messages.
inline std::string text(std::span<const uint8_t> data) {
  std::string out;
  char two[4];
  for (const uint8_t b : data) {
    std::snprintf(two, sizeof two, "%02X", b);
    if (!out.empty()) out += ' ';
    out += two;
  }
  return out;
}

inline std::vector<uint8_t> hex(std::string_view text) { return bytes(text); }

// The engine error (a thrown `const char*`) that `f` raises, or "" when it raises none.
template <class F>
std::string engine_error_of(F f) {
  try {
    f();
  } catch (const char* message) {
    return message;
  }
  return "";
}

}  // namespace test_hex
