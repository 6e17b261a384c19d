// test-label: engine
#include "db/base/engine_text.h"

#include "db/base/engine_heap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using qzd::format_double;

// --- URL encoding ------------------------------------------------------------------------

TEST(UrlEncode, CopiesSafeBytesAndValidEscapesAndEncodesTheRest) {
  struct Row {
    const char* text;
    const char* encoded;
  };
  const Row rows[] = {
      {"a b/c%41", "a%20b%2Fc%41"},  // the valid escape %41 is kept as it is
      {"AZaz09!()*-._~", "AZaz09!()*-._~"},
      {"%4", "%254"},                // too short to be an escape
      {"%zz", "%25zz"},
      {"100%", "100%25"},
      {"x=1;y", "x%3D1%3By"},
      {"\xC3\xA9", "%C3%A9"},        // UTF-8 bytes, upper-case digits
      {"", ""},
  };
  // The buffer is filled with 'X' first, so the terminator that EXPECT_STREQ relies on has to come
  // from url_encode and not from memory that happened to be zero.
  for (const Row& row : rows) {
    char out[64];
    std::memset(out, 'X', sizeof out);
    ASSERT_TRUE(qzd::url_encode(row.text, out, sizeof out)) << row.text;
    EXPECT_STREQ(out, row.encoded) << row.text;
  }
}

// An escape is written whole or not at all. For " " the count is 0: with capacity 4 the test 0 < 4
// - 3 holds and "%20" goes out, with capacity 3 it fails and nothing is written. For "a " the
// count is already 1, so capacity 4 is too small and only "a" remains.
TEST(UrlEncode, CapacityRules) {
  struct Row {
    const char* text;
    size_t capacity;
    bool ok;
    // The literal can hold an embedded zero, as in "abc\0", so its length travels separately in
    // written_length.
    const char* written;  // the bytes written, terminator included when there was room
    size_t written_length;
  };
  const Row rows[] = {
      {"abc", 4, true, "abc\0", 4},
      {"abc", 3, true, "abc", 3},     // a copied byte may fill the last position
      {"abc", 2, false, "ab", 2},
      {" ", 4, true, "%20\0", 4},     // an escape needs the count below capacity - 3
      {" ", 3, false, "", 0},
      {"a ", 4, false, "a", 1},
  };
  for (const Row& row : rows) {
    char out[8];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(qzd::url_encode(row.text, out, row.capacity), row.ok) << row.text << row.capacity;
    // A successful call may leave no terminator, as "abc" in 3 bytes does, so the result is
    // compared by length and not as a C string.
    EXPECT_EQ(std::string(out, row.written_length), std::string(row.written, row.written_length));
    EXPECT_EQ(out[row.written_length], 'X') << "wrote past the result";
  }
}

TEST(UrlDecode, DecodesInPlace) {
  struct Row {
    const char* text;
    const char* decoded;
    bool any_escape;
  };
  // In "%%41" the pair "%%" collapses to one '%' and the following "41" is plain text, so the
  // output is "%41" and is not decoded a second time. Such a pair does not count as an escape,
  // which is why any_escape stays false there.
  const Row rows[] = {
      {"a+b%41%%", "a bA%", true},
      {"plain", "plain", false},
      {"%2f%2F", "//", true},
      {"%%41", "%41", false},
      {"100%", "100%", false},
      {"%4", "%4", false},    // the terminator is never read as part of an escape
      {"%.1", "%.1", false},  // an escape starts with a letter or digit
      {"", "", false},
  };
  for (const Row& row : rows) {
    std::string text = row.text;
    // Both outputs start with wrong values, the flag as the opposite of what is expected, so a row
    // passes only if url_decode sets them even when it finds nothing to decode.
    bool any = !row.any_escape;
    size_t length = 999;
    char* result = qzd::url_decode(text.data(), &any, &length);
    EXPECT_EQ(result, text.data());
    EXPECT_STREQ(result, row.decoded) << row.text;
    EXPECT_EQ(any, row.any_escape) << row.text;
    EXPECT_EQ(length, std::strlen(row.decoded)) << row.text;
  }
}

TEST(UrlDecode, EncodedTextDecodesBack) {
  // None of these texts holds a valid escape, because url_encode would copy it unchanged and
  // decoding would then alter it: "%41" would come back as "A". In "50% off" the '%' is followed
  // by " o", so it is encoded as "%25" and survives the round trip.
  const char* texts[] = {"a b/c", "name=\xD0\x96;x", "~!*()", "50% off"};
  for (const char* text : texts) {
    char out[64];
    ASSERT_TRUE(qzd::url_encode(text, out, sizeof out));
    // Both output pointers of url_decode are optional, so callers that want just the text pass
    // null.
    EXPECT_STREQ(qzd::url_decode(out, nullptr, nullptr), text);
  }
}

// --- Numbers -----------------------------------------------------------------------------

TEST(ParseDouble, ReadsAndAdvancesTheCursor) {
  struct Row {
    const char* text;
    double value;
    size_t consumed;
  };
  // The consumed count includes leading white space: "  -12.5e2" is 2 blanks plus 7 characters, 9
  // in all. A value too large for a double becomes infinity with its text still consumed, and
  // empty text gives 0 with the cursor unmoved.
  const Row rows[] = {
      {"  -12.5e2", -1250, 9},
      {"12.", 12, 2},  // a final point is not read
      {"0.1", 0.1, 3},
      {"1.5x", 1.5, 3},
      {"\t\n+7E-1;", 0.7, 7},
      {"12345678901234567890", 12345678901234568e3, 20},  // the 18th digit rounds up
      {".5", 0.5, 2},
      {"0.000123", 0.000123, 8},
      {"1e400", std::numeric_limits<double>::infinity(), 5},
      {"", 0, 0},
  };
  for (const Row& row : rows) {
    const char* cursor = row.text;
    // The comparison is exact, without a tolerance, so an error in the last bit of the parsed
    // value fails the row.
    EXPECT_EQ(qzd::parse_double(&cursor), row.value) << row.text;
    EXPECT_EQ(static_cast<size_t>(cursor - row.text), row.consumed) << row.text;
    EXPECT_EQ(qzd::parse_double_text(row.text), row.value) << row.text;
  }
}

TEST(ParseDouble, WideTextReadsOnlyItsFirst32Units) {
  EXPECT_EQ(qzd::parse_double_wide(u"-2.5"), -2.5);
  const std::u16string digits(40, u'1');
  const std::string first_32(32, '1');
  EXPECT_EQ(qzd::parse_double_wide(digits.c_str()), qzd::parse_double_text(first_32.c_str()));
  // This shows that the cut at 32 units matters: 32 ones are about 1.1e31, while all 40 would be
  // about 1.1e39.
  EXPECT_NE(qzd::parse_double_wide(digits.c_str()),
            qzd::parse_double_text(std::string(40, '1').c_str()));
  EXPECT_EQ(qzd::parse_double_wide(nullptr), 0);
}

// Results must match the nearest double exactly. 1e22 is the largest power of ten that a double
// holds without rounding, and a zero value has to stay zero however large the exponent is.
TEST(ScaleByPow10, Values) {
  EXPECT_EQ(qzd::scale_by_pow10(1.5, 3), 1500);
  EXPECT_EQ(qzd::scale_by_pow10(7, 0), 7);
  EXPECT_EQ(qzd::scale_by_pow10(0, 300), 0);
  EXPECT_EQ(qzd::scale_by_pow10(1, -1), 0.1);
  EXPECT_EQ(qzd::scale_by_pow10(1, 22), 1e22);
}

TEST(FormatDouble, Conversions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* spec;
    double value;
    const char* text;
  };
  // Several rows differ on purpose from the C library's printf, so the formatter can't be swapped
  // for snprintf: zero padding goes before the sign, 'f' switches to exponent form for 1e20, and
  // "%#g" of 3 gives "3." and not "3.00000". Precision 0 with 'g' counts as one digit, and the tie
  // 2.5 goes to the even digit 2. Infinity and NaN still take the sign flag or the width.
  const Row rows[] = {
      {"%e", 0, "0.000000e+00"},
      {"%+e", 1, "+1.000000e+00"},
      {"%.2e", 1500, "1.50e+03"},
      {"%E", 1e-300, "1.000000E-300"},
      {"%.0e", 5, "5e+00"},
      {"%#.0e", 5, "5.e+00"},
      {"%e", -0.0, "-0.000000e+00"},
      {"%.20e", 0.1, "1.00000000000000010000e-01"},  // 17 digits, zeros beyond
      {"%12.3e", -1.5, "  -1.500e+00"},
      {"%012.3e", -1.5, "00-1.500e+00"},  // zeros go in front of everything
      {"%-12.3e", -1.5, "-1.500e+00  "},
      {"%g", 0.1, "0.1"},
      {"%f", 1e20, "1e+20"},  // 'f' gives the general form
      {"%F", 3.14159265, "3.14159"},
      {"%g", 100000, "100000"},
      {"%g", 1000000, "1e+06"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-05"},
      {"%.15g", 0.1, "0.1"},
      {"%.15g", 1.0 / 3, "0.333333333333333"},
      {"%.17g", 0.1, "0.10000000000000001"},
      {"%.25g", 0.1, "0.10000000000000001"},
      {"%.0g", 2.5, "2"},
      {"%G", 1e-10, "1E-10"},
      {"%#g", 3, "3."},
      {"%#g", 1e20, "1.e+20"},
      {"%+g", 3, "+3"},
      {"%+g", -3, "-3"},
      {"%g", -0.0, "-0"},
      {"%-8g", 1.5, "1.5     "},
      {"%08g", -1.5, "0000-1.5"},
      {"%e", inf, "inf"},
      {"%+g", inf, "+inf"},
      {"%g", -inf, "-inf"},
      {"%e", nan, "nan"},
      {"%5g", nan, "  nan"},
  };
  for (const Row& row : rows) {
    char out[64];
    const size_t n = format_double(out, sizeof out, row.spec, row.value);
    EXPECT_STREQ(out, row.text) << row.spec;
    // The returned count leaves out the terminator, so it equals the length of the text.
    EXPECT_EQ(n, std::strlen(row.text)) << row.spec;
  }
}

TEST(FormatDouble, UnsupportedSpecsWriteNothing) {
  // The refused specs cover an unknown letter, a missing '%', text after the letter, two flags at
  // once, a missing letter and a length modifier such as 'l'.
  const char* specs[] = {"%d", "e", "%e ", "%+#e", "%-+e", "%", "%.3", "%le", "", "%%"};
  for (const char* spec : specs) {
    // The return value 0 means refusal, and the known content shows that a refused spec leaves the
    // caller's buffer as it was.
    char out[16] = "untouched";
    EXPECT_EQ(format_double(out, sizeof out, spec, 1.0), 0u) << spec;
    EXPECT_STREQ(out, "untouched") << spec;
  }
  EXPECT_EQ(format_double(nullptr, 0, "%e", 1.0), 0u);
}

TEST(FormatDouble, OutputMustHoldTextAndTerminator) {
  char out[16];
  // "1.000000e+00" has 12 characters, so 13 bytes are the smallest output that works and 12 are
  // refused outright, with no shortened text.
  EXPECT_EQ(format_double(out, 13, "%e", 1.0), 12u);
  EXPECT_EQ(format_double(out, 12, "%e", 1.0), 0u);
  EXPECT_EQ(format_double(out, sizeof out, "%.100e", 1.0), 0u);
  // The width 99999999999 does not fit in 32 bits. It has to end in a refusal and must not wrap
  // round to a small width that would fit.
  EXPECT_EQ(format_double(out, sizeof out, "%99999999999g", 1.0), 0u);
  std::vector<char> big(2000);
  // The length is 1 digit, the point, 1000 decimals and the 4 characters of "e+00", 1006 together.
  // The exponent therefore starts at offset 1002, which the last check uses.
  EXPECT_EQ(format_double(big.data(), big.size(), "%.1000e", 1.0), 1006u);
  EXPECT_EQ(std::string(big.data(), 4), "1.00");
  EXPECT_EQ(std::string(big.data() + 1002), "e+00");
}

TEST(FormatDouble, WideForm) {
  char16_t out[32];
  EXPECT_EQ(qzd::format_double_w(out, 32, u"%.3e", 1.5), 9u);
  EXPECT_EQ(std::u16string(out), u"1.500e+00");
  EXPECT_EQ(qzd::format_double_w(out, 9, u"%.3e", 1.5), 0u);  // no room for the terminator
  // Only the first 32 units of the format are read: the conversion letter is cut off.
  std::u16string long_spec = u"%" + std::u16string(35, u'0') + u"e";
  // The spec has 37 units. Its first 32 are '%' and 31 zeros, which leaves no conversion letter
  // and makes the spec unsupported.
  EXPECT_EQ(qzd::format_double_w(out, 32, long_spec.c_str(), 1.5), 0u);
}

TEST(UrlEncodeDouble, GeneralFormPercentEncoded) {
  EXPECT_EQ(qzd::url_encode_double(0.5), u"0.5");
  EXPECT_EQ(qzd::url_encode_double(-1250), u"-1250");
  // The '+' of the exponent has to be escaped, because url_decode turns a bare '+' into a space
  // and "1e+20" would not survive decoding.
  EXPECT_EQ(qzd::url_encode_double(1e20), u"1e%2B20");
  EXPECT_EQ(qzd::url_encode_double(1.0 / 3), u"0.333333");
}

// --- Trimming ------------------------------------------------------------------------------

TEST(Trim, CharsOfASet) {
  struct Row {
    const char16_t* text;
    const char16_t* set;
    const char16_t* left;
    const char16_t* right;
  };
  // The set is unordered and trimming stops at the first character outside it. With ";x", the left
  // trim of "x;y;;" drops "x;" and stops at 'y', and the right trim drops the final ";;" but keeps
  // the inner ';'. An empty or null set trims nothing.
  const Row rows[] = {
      {u"ab  ", u" ", u"ab  ", u"ab"},
      {u"   ", u" ", u"", u""},
      {u"  ab", u" ", u"ab", u"  ab"},
      {u"x;y;;", u";x", u"y;;", u"x;y"},
      {u"ab", u"", u"ab", u"ab"},
      {u"ab", nullptr, u"ab", u"ab"},
      {u"", u" ", u"", u""},
  };
  for (const Row& row : rows) {
    // The trims change the string in place, so each direction starts from its own copy of the
    // text.
    qzd::str_t left(row.text);
    qzd::trim_left_chars(left, row.set);
    EXPECT_EQ(left, row.left);
    qzd::str_t right(row.text);
    qzd::trim_right_chars(right, row.set);
    EXPECT_EQ(right, row.right);
  }
}

TEST(WcsDup, CopiesOnTheEngineHeap) {
  const char16_t text[] = u"caf\u00E9";
  char16_t* copy = qzd::wcs_dup(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_EQ(std::u16string(copy), text);
  // The copy belongs to the caller and comes from the engine heap, so it goes back through
  // engine_free and not through free or delete.
  qzd::engine_free(copy);
  EXPECT_EQ(qzd::wcs_dup(nullptr), nullptr);
}

// --- UTF-8 / UTF-16 ----------------------------------------------------------------------

TEST(Utf8ToUtf16, Sequences) {
  struct Row {
    std::string bytes;
    // A result of zero or more is the number of bytes written, two for each unit, without the
    // stored zero; -1 reports malformed input. "a\0b" gives 2 for the 'a' although 2 input bytes
    // were consumed, since the zero is read too.
    int64_t result;
    std::u16string units;
    size_t consumed;
  };
  const Row rows[] = {
      {"\xC3\xA9", 2, u"\u00E9", 2},
      {"\xC3\x41", -1, u"", 0},
      {"\xE2\x82\xAC", 2, u"\u20AC", 3},
      {"\xF0\x9F\x98\x80", 4, u"\U0001F600", 4},              // outside text: the pair
      {"\xED\xA0\xBD\xED\xB8\x80", 4, u"\U0001F600", 6},      // stored: the pair again
      {"\xED\xA0\xBD!", 4, u"\xD83D!", 4},                      // a lone half: kept
      {"\xC3", -1, u"", 0},                   // cut off by the end of the input
      {"\x80", -1, u"", 0},
      {"\xFE", -1, u"", 0},
      {std::string("a\0b", 3), 2, u"a", 2},   // a decoded 0 is stored and ends the text
      {"\xC0\x80x", 0, u"", 2},               // so is an overlong 0
  };
  for (const Row& row : rows) {
    char16_t out[8] = {0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
    const char* cursor = row.bytes.data();
    EXPECT_EQ(qzd::utf8_to_utf16(out, &cursor, row.bytes.size(), sizeof out), row.result);
    if (row.result < 0) {
      // On failure the cursor stays at the start, so a caller can't use it to find the offending
      // byte.
      EXPECT_EQ(cursor, row.bytes.data());
      continue;
    }
    EXPECT_EQ(std::u16string(out, row.units.size()), row.units);
    EXPECT_EQ(static_cast<size_t>(cursor - row.bytes.data()), row.consumed);
  }
}

TEST(Utf8ToUtf16, StopsWhenTheOutputIsFullAndCountsWithoutOutput) {
  const char* text = "abc";
  char16_t out[2];
  const char* cursor = text;
  // The output capacity is in bytes: 4 bytes hold two units, so the call stops after "ab" without
  // an error and the cursor shows where to go on.
  EXPECT_EQ(qzd::utf8_to_utf16(out, &cursor, 3, 4), 4);
  EXPECT_EQ(cursor, text + 2);
  cursor = text;
  // With a null output the call measures the text: three characters need 6 bytes, whatever the
  // capacity says.
  EXPECT_EQ(qzd::utf8_to_utf16(nullptr, &cursor, 3, 0), 6);
}

// Stored text comes back whatever its bytes hold: every character as written, a lone half
// of a pair and bytes that do not decode as U+FFFD.
TEST(StoredTextToUtf16, EveryCharacterAndEveryByte) {
  const struct {
    std::u16string text;
  } written[] = {{u"\U00020000\u5C71"}, {u"Smile \U0001F600"}, {u"Caf\u00E9 \u65E5\u672C"}, {u""}};
  for (const auto& w : written) {
    // The extra byte is needed because utf16_to_utf8 wants a multi-byte sequence to end below the
    // capacity. The third text takes 12 bytes and ends in a three-byte character, which a 12-byte
    // buffer would lose.
    std::string stored(qzd::utf8_size_of_wstr(w.text.c_str()) + 1, '\0');
    const char16_t* source = w.text.c_str();
    stored.resize(qzd::utf16_to_utf8(stored.data(), &source, w.text.size(), stored.size()));
    EXPECT_EQ(qzd::stored_text_to_utf16(stored), w.text);
  }
  // The first three bytes are a lone low half, U+DC00, and become a single U+FFFD. utf8_to_utf16
  // differs here: it keeps a lone half and fails on bytes that do not decode.
  EXPECT_EQ(qzd::stored_text_to_utf16("\xED\xB0\x80\xE5\xB1\xB1"), u"\uFFFD\u5C71");
  EXPECT_EQ(qzd::stored_text_to_utf16("\xF0\xA0\x80\x80\xE5\xB1\xB1"), u"\U00020000\u5C71");
  EXPECT_EQ(qzd::stored_text_to_utf16("a\xC3"), u"a\uFFFD");
}

TEST(Utf8CountChars, CountsUnitsUpToTheFirstZero) {
  // The count is in UTF-16 units, so the 6 bytes here give 5. Malformed input gives -1, which
  // keeps it apart from empty or null text with 0.
  EXPECT_EQ(qzd::utf8_count_chars("h\xC3\xA9llo", 6), 5);
  EXPECT_EQ(qzd::utf8_count_chars("ab\0cd", 5), 2);
  EXPECT_EQ(qzd::utf8_count_chars("a\xC3", 2), -1);
  EXPECT_EQ(qzd::utf8_count_chars("\xF0\x9F\x98\x80", 4), 2);  // a character beyond U+FFFF is two units
  EXPECT_EQ(qzd::utf8_count_chars_z("h\xC3\xA9llo"), 5);
  EXPECT_EQ(qzd::utf8_count_chars_z("\xFF"), -1);
  EXPECT_EQ(qzd::utf8_count_chars_z(nullptr), 0);
}

TEST(Utf16ToUtf8, EncodesUnitByUnit) {
  struct Row {
    std::u16string units;
    size_t capacity;
    std::string bytes;
    size_t consumed;
  };
  // In the last row 'a' leaves the count at 1 and the two bytes of the next character would bring
  // it to 3, equal to the capacity, so that character is left unread. A caller can resume from the
  // cursor with a fresh buffer.
  const Row rows[] = {
      {u"\u00E9", 8, "\xC3\xA9", 1},
      {u"\U0001F600", 8, "\xED\xA0\xBD\xED\xB8\x80", 2},  // a surrogate pair: six bytes
      {u"ab\u20AC", 4, "ab", 2},                         // 3 more bytes would reach the capacity
      {u"ab\u20AC", 6, "ab\xE2\x82\xAC", 3},
      {u"abc", 3, "abc", 3},                             // a single byte may fill the last byte
      {u"a\u00E9", 3, "a", 1},
  };
  for (const Row& row : rows) {
    char out[16];
    const char16_t* cursor = row.units.data();
    const size_t n = qzd::utf16_to_utf8(out, &cursor, row.units.size(), row.capacity);
    EXPECT_EQ(std::string(out, n), row.bytes);
    EXPECT_EQ(static_cast<size_t>(cursor - row.units.data()), row.consumed);
  }
}

TEST(Utf8SizeOfWstr, Sizes) {
  EXPECT_EQ(qzd::utf8_size_of_wstr(u"a\u00E9\u20AC"), 6u);
  EXPECT_EQ(qzd::utf8_size_of_wstr(u""), 0u);
  EXPECT_EQ(qzd::utf8_size_of_wstr(nullptr), 0u);
  // The limit counts units, not bytes: the first two units take 1 + 2 bytes. A zero before the
  // limit ends the text sooner, so "ab" with a limit of 10 gives 2.
  EXPECT_EQ(qzd::utf8_size_of_wstr_n(u"a\u00E9\u20AC", 2), 3u);
  EXPECT_EQ(qzd::utf8_size_of_wstr_n(u"ab", 10), 2u);
  EXPECT_EQ(qzd::utf8_size_of_wstr_n(nullptr, 3), 0u);
}

}  // namespace
