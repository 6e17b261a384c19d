/*
 * Converts between the engine's text forms: URL escapes, numbers as text, trimmed strings and
 * UTF-8 against UTF-16. Number output is built around format_double, which reads a small
 * printf-like specification and assembles the result from a head, a run of zeros and a tail; the
 * wide and URL variants call it and convert its narrow text. The output routines take a capacity
 * and report text that does not fit through their result instead of cutting it. Decoding of URL
 * text happens in place, and the UTF-8 conversions are mostly thin calls into the core Unicode
 * helpers.
 */
#include "db/base/engine_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "core/unicode.h"
#include "core/wide_format.h"
#include "db/base/engine_heap.h"

namespace qzd {

namespace {

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z', and no other byte lands in that range.
bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

}  // namespace

bool url_safe_char(unsigned char c) {
  if (is_ascii_digit(c) || is_ascii_alpha(c)) return true;
  switch (c) {
    case '!': case '(': case ')': case '*': case '-': case '.': case '_': case '~':
      return true;
    default:
      return false;
  }
}

namespace {

// The value of one character of an escape: hexadecimal digits as usual; the decoder does not
// validate the second character, so any other letter continues the alphabet past 'F' and any
// other character counts by its distance from '0' (the byte keeps the low 8 bits).
int escape_digit_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  // Letters past 'F' go on counting: 'G' gives 16, so "%G1" is 16 * 16 + 1 = 257, stored as byte
  // 1.
  if (is_ascii_alpha(c)) return (c | 0x20) - 'a' + 10;
  return c - '0';
}

}  // namespace

bool url_encode(const char* text, char* out, size_t capacity) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (text == nullptr) text = "";
  size_t written = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const unsigned char c = *p;
    // A '%' that already starts a valid escape is copied, and its two digits follow as safe
    // characters, so "%41" is not escaped twice while "100%" becomes "100%25". The tests run left
    // to right, so `p[2]` is not read when `p[1]` is the terminator.
    const bool copy = url_safe_char(c) || (c == '%' && is_hex_digit(p[1]) && is_hex_digit(p[2]));
    if (copy) {
      if (written >= capacity) return false;
      out[written++] = static_cast<char>(c);
    } else {
      // An escape needs one byte beyond its three: with 5 bytes written, the capacity must be at
      // least 9.
      if (written + 3 >= capacity) return false;
      out[written++] = '%';
      out[written++] = kHex[c >> 4];
      out[written++] = kHex[c & 0x0F];
    }
  }
  // Text that fills the buffer exactly still succeeds but gets no terminator, so a caller must
  // keep a byte of its own, as url_encode_double does.
  if (written < capacity) out[written] = 0;
  return true;
}

char* url_decode(char* text, bool* decoded, size_t* length) {
  if (decoded) *decoded = false;
  if (length) *length = 0;
  if (text == nullptr) return nullptr;
  bool any = false;
  auto* in = reinterpret_cast<unsigned char*>(text);
  auto* out = in;
  // Each branch consumes at least as many bytes as it writes, so `out` never overtakes `in` and
  // one buffer is enough.
  while (*in) {
    if (in[0] == '%' && in[1] == '%') {
      *out++ = '%';
      in += 2;
    } else if (in[0] == '%' && (is_ascii_digit(in[1]) || is_ascii_alpha(in[1])) && in[2] != 0) {
      // The terminator is never taken as the escape's second character.
      *out++ = static_cast<unsigned char>(escape_digit_value(in[1]) * 16 +
                                          escape_digit_value(in[2]));
      in += 3;
      // Only a '%' escape with a value sets the flag; "%%" and '+' change the text without it.
      any = true;
    } else if (in[0] == '+') {
      *out++ = ' ';
      ++in;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  if (decoded) *decoded = any;
  if (length) *length = static_cast<size_t>(out - reinterpret_cast<unsigned char*>(text));
  return text;
}

double parse_double(const char** cursor) { return sunvex::text_to_double(*cursor, cursor); }

double parse_double_text(const char* text) { return sunvex::text_to_double(text); }

double parse_double_wide(const char16_t* text) { return sunvex::wcs_to_double(text); }

double scale_by_pow10(double x, int n) {
  return static_cast<double>(sunvex::pow10_scale(x, n));
}

namespace {

// Doubles are told apart by 17 significant digits; digits asked beyond them are zeros.
constexpr int kMaxSignificantDigits = 17;

// Width and precision digits, saturating far beyond any text that could fit an output.
int read_spec_number(const char*& p) {
  int n = 0;
  // The cap of 16777216 also keeps the next `n * 10 + 9` within int.
  for (; is_ascii_digit(static_cast<unsigned char>(*p)); ++p) n = std::min(n * 10 + (*p - '0'), 1 << 24);
  return n;
}

// A bounded writer into the caller's buffer; `ok` turns false once anything does not fit
// (one byte is always kept for the terminator).
struct narrow_out {
  char* out;
  size_t capacity;
  size_t length = 0;
  bool ok = true;

  void put(char c) {
    // One byte stays free for the terminator: a capacity of 8 takes 7 characters.
    if (length + 1 < capacity) out[length++] = c;
    else ok = false;
  }
  void put(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) put(text[i]);
  }
  void repeat(char c, size_t n) {
    // A run is written whole or not at all, so a huge width or precision fails at once without
    // looping.
    if (length + n >= capacity) ok = false;
    else for (size_t i = 0; i < n; ++i) out[length++] = c;
  }
};

}  // namespace

// Returns the length without the terminator, or 0 for a bad specification or text that does not
// fit; in the latter case `out` may hold an unterminated part. Flags are accepted only in the
// order '#', '+', '-', '0', so "%+#g" is refused.
size_t format_double(char* out, size_t capacity, const char* spec, double value) {
  if (spec == nullptr || spec[0] != '%' || out == nullptr || capacity == 0) return 0;
  const char* p = spec + 1;
  const bool alternate = *p == '#' && (++p, true);
  const bool plus = *p == '+' && (++p, true);
  const bool left = *p == '-' && (++p, true);
  const bool zero_pad = *p == '0' && (++p, true);
  const int width = read_spec_number(p);
  int precision = 6;
  if (*p == '.') {
    ++p;
    precision = read_spec_number(p);
  }
  const char conversion = *p;
  // The conversion letter must end the specification; text after it is refused.
  if (conversion == 0 || p[1] != 0) return 0;
  const bool exponent_form = conversion == 'e' || conversion == 'E';
  // 'f' and 'F' share the general path, so their precision counts significant digits, not
  // decimals: "%.2f" of 1234.5 gives "1.2e+03".
  const bool general_form =
      conversion == 'f' || conversion == 'F' || conversion == 'g' || conversion == 'G';
  if (!exponent_form && !general_form) return 0;

  // The text without padding: at most a sign, 17 digits, a point, an exponent, then zeros
  // that the precision asks beyond 17 digits (exponent form only, kept as a count).
  char head[48];
  size_t head_length = 0;
  size_t zeros = 0;
  char tail[8];
  size_t tail_length = 0;

  if (!std::isfinite(value)) {
    if (std::signbit(value)) head[head_length++] = '-';
    else if (plus) head[head_length++] = '+';
    std::memcpy(head + head_length, std::isnan(value) ? "nan" : "inf", 3);
    head_length += 3;
  } else if (exponent_form) {
    if (std::signbit(value)) head[head_length++] = '-';
    else if (plus) head[head_length++] = '+';
    // The digit before the point counts too: "%.20e" asks for 21 digits, of which 17 are converted
    // and 4 become zeros.
    const int64_t significant = static_cast<int64_t>(precision) + 1;
    const int converted = static_cast<int>(std::min<int64_t>(significant, kMaxSignificantDigits));
    char digits[40];
    int exponent = 0;
    sunvex::scientific_digits(value, converted, digits, &exponent);
    head[head_length++] = digits[0];
    if (precision > 0 || alternate) head[head_length++] = '.';
    if (converted > 1) {
      // `digits[1]` is skipped because the point, when wanted, was already written above.
      std::memcpy(head + head_length, digits + 2, static_cast<size_t>(converted - 1));
      head_length += static_cast<size_t>(converted - 1);
    }
    zeros = static_cast<size_t>(significant - converted);
    tail[tail_length++] = conversion;
    tail[tail_length++] = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);  // at most 324
    // The exponent has at least two digits and a third only when needed: 5 gives "+05", -324 gives
    // "-324".
    if (magnitude >= 100) tail[tail_length++] = static_cast<char>('0' + magnitude / 100);
    tail[tail_length++] = static_cast<char>('0' + magnitude / 10 % 10);
    tail[tail_length++] = static_cast<char>('0' + magnitude % 10);
  } else {
    // std::to_chars writes a minus sign itself but never a plus, so only the plus is added here.
    if (plus && !std::signbit(value)) head[head_length++] = '+';
    // A precision of 0 is raised to 1, since at least one significant digit is shown.
    const int converted = std::min(std::max(precision, 1), kMaxSignificantDigits);
    char* const begin = head + head_length;
    // The last byte of `head` is held back for the point that the alternate form may insert.
    const auto result = std::to_chars(begin, head + sizeof head - 1, value,
                                      std::chars_format::general, converted);
    head_length = static_cast<size_t>(result.ptr - head);
    char* const end = head + head_length;
    char* const e = std::find(begin, end, 'e');
    // The point goes before the exponent, or at the end when there is none, as `e` then equals
    // `end`: "1e+20" becomes "1.e+20" and "5" becomes "5.".
    if (alternate && std::find(begin, end, '.') == end) {
      std::memmove(e + 1, e, static_cast<size_t>(end - e));
      *e = '.';
      ++head_length;
    }
    if (conversion == 'G') std::replace(begin, head + head_length, 'e', 'E');
  }

  narrow_out text{out, capacity};
  const size_t length = head_length + zeros + tail_length;
  // The comparison comes first because the subtraction is unsigned and would wrap for text longer
  // than the width.
  const size_t padding = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
  if (!left) text.repeat(zero_pad ? '0' : ' ', padding);
  text.put(head, head_length);
  text.repeat('0', zeros);
  text.put(tail, tail_length);
  if (left) text.repeat(' ', padding);
  if (!text.ok) return 0;
  out[text.length] = 0;
  return text.length;
}

str_t url_encode_double(double value) {
  char text[64];
  char encoded[64];
  // 1e20 gives "1e+20", and the plus is then escaped to "1e%2B20"; left bare, url_decode would
  // turn it into a space.
  if (format_double(text, sizeof text, "%g", value) == 0) return str_t();
  if (!url_encode(text, encoded, sizeof encoded - 1)) return str_t();
  encoded[sizeof encoded - 1] = 0;
  return str_t(encoded);
}

namespace {

bool in_set(char16_t unit, const char16_t* set) {
  for (; *set; ++set) {
    if (*set == unit) return true;
  }
  return false;
}

}  // namespace

void trim_left_chars(str_t& s, const char16_t* set) {
  if (set == nullptr || s.empty()) return;
  const std::u16string_view text = s.view();
  size_t lead = 0;
  while (lead < text.size() && in_set(text[lead], set)) ++lead;
  // `text` views the units of `s`, so it must not be used after this assignment.
  if (lead > 0) s = s.mid(static_cast<int>(lead));
}

void trim_right_chars(str_t& s, const char16_t* set) {
  if (set == nullptr || s.empty()) return;
  const std::u16string_view text = s.view();
  size_t end = text.size();
  while (end > 0 && in_set(text[end - 1], set)) --end;
  if (end < text.size()) s = s.left(static_cast<int>(end));
}

size_t format_double_w(char16_t* out, size_t capacity, const char16_t* spec, double value) {
  if (spec == nullptr || out == nullptr) return 0;
  char narrow_spec[33];
  size_t n = 0;
  // At most 32 units are read, and each keeps only its low byte.
  for (; n < 32 && spec[n] != 0; ++n) narrow_spec[n] = static_cast<char>(spec[n] & 0xFF);
  narrow_spec[n] = 0;
  char buffer[1024];
  const size_t length = format_double(buffer, sizeof buffer, narrow_spec, value);
  // The length must be below the capacity because the loop also copies the terminator. Text over
  // 1023 characters fails whatever the capacity, since it must fit `buffer` first.
  if (length == 0 || length >= capacity) return 0;
  for (size_t i = 0; i <= length; ++i) out[i] = static_cast<unsigned char>(buffer[i]);
  return length;
}

// The copy comes from engine_alloc, so it must be released through the engine's heap; null means a
// null text or a failed allocation.
char16_t* wcs_dup(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const size_t units = std::char_traits<char16_t>::length(text) + 1;
  auto* copy = static_cast<char16_t*>(engine_alloc(units * sizeof(char16_t)));
  if (copy) std::memcpy(copy, text, units * sizeof(char16_t));
  return copy;
}

int64_t utf8_to_utf16(char16_t* out, const char** source, size_t source_bytes,
                      size_t capacity_bytes) {
  return utf8_decode(out, source, source_bytes, capacity_bytes);
}

void stored_text_to_utf16(std::string_view stored, std::u16string& out) { utf8_decode_text(stored, out); }

std::u16string stored_text_to_utf16(std::string_view stored) { return utf8_decode_text(stored); }

int64_t utf8_count_chars(const char* bytes, size_t count) {
  if (bytes == nullptr) return 0;
  // With no output buffer the decoder only measures. Its result is in bytes, hence the halving,
  // and the count is of UTF-16 units. Only the local `bytes` pointer is handed over, so the
  // caller's is untouched.
  const int64_t produced = utf8_decode(nullptr, &bytes, count, 0);
  return produced < 0 ? -1 : produced / 2;
}

int64_t utf8_count_chars_z(const char* text) { return utf8_unit_count(text); }

size_t utf16_to_utf8(char* out, const char16_t** source, size_t unit_count, size_t capacity) {
  return utf8_encode(out, source, unit_count, capacity);
}

size_t utf8_size_of_wstr(const char16_t* text) { return utf8_byte_count(text); }

size_t utf8_size_of_wstr_n(const char16_t* text, size_t n) {
  if (text == nullptr) return 0;
  size_t bytes = 0;
  for (size_t i = 0; i < n && text[i] != 0; ++i) {
    // Each unit is sized alone, so 'A', U+00E9 and U+20AC give 1 + 2 + 3 = 6, and a surrogate pair
    // counts as 3 + 3.
    bytes += text[i] < 0x80 ? 1 : text[i] < 0x800 ? 2 : 3;
  }
  return bytes;
}

}  // namespace qzd
