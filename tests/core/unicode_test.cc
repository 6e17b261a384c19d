// test-label: core
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(CaseTables, PairCountsOfUnicode50) {
  const auto upper = upper_case_pairs();
  const auto lower = lower_case_pairs();
  EXPECT_EQ(upper.size(), 932u);
  EXPECT_EQ(lower.size(), 923u);
  auto above_bmp = [](std::span<const CasePair> t) {
    return std::count_if(t.begin(), t.end(), [](const CasePair& p) { return p.key > 0xFFFF; });
  };
  EXPECT_EQ(above_bmp(upper), 40);  // Deseret: present, never looked up
  EXPECT_EQ(above_bmp(lower), 40);
  EXPECT_EQ(upper[0].key, 0u);
  EXPECT_EQ(upper[0].value, 0u);
  EXPECT_EQ(lower[0].key, 0u);
  EXPECT_EQ(lower[0].value, 0u);
}

TEST(CaseTables, LookupAgreesWithEveryPairAndMapsTheRestToThemselves) {
  for (auto [pairs, map] : {std::pair{upper_case_pairs(), &char_to_upper},
                            std::pair{lower_case_pairs(), &char_to_lower}}) {
    std::vector<uint32_t> expected(0x10000);
    for (uint32_t u = 0; u < 0x10000; ++u) expected[u] = u;
    for (const CasePair& p : pairs) {
      if (p.key <= 0xFFFF) expected[p.key] = p.value;
    }
    for (uint32_t u = 0; u < 0x10000; ++u) {
      ASSERT_EQ(map(static_cast<char16_t>(u)), expected[u]) << std::hex << "U+" << u;
    }
  }
}

struct CaseRow {
  char16_t unit;
  char16_t upper;
  char16_t lower;
};

TEST(CaseTables, TellingRows) {
  const CaseRow rows[] = {
      {0x0000, 0x0000, 0x0000},
      {u'a', u'A', u'a'},
      {u'Z', u'Z', u'z'},
      {0x00E9, 0x00C9, 0x00E9},
      {0x00B5, 0x039C, 0x00B5},  // micro sign
      {0x0131, 0x0049, 0x0131},  // dotless i
      {0x0130, 0x0130, 0x0069},  // dotted capital I
      {0x017F, 0x0053, 0x017F},  // long s
      {0x01C5, 0x01C4, 0x01C6},  // title-case digraph: simple mappings both ways
      {0x1F80, 0x1F88, 0x1F80},  // simple, not title-case or full mapping
      {0x1FBE, 0x0399, 0x1FBE},
      {0x2126, 0x2126, 0x03C9},  // ohm sign
      {0x212A, 0x212A, 0x006B},  // kelvin sign
      {0x212B, 0x212B, 0x00E5},  // angstrom sign
      // No simple mapping, or added after Unicode 5.0:
      {0x00DF, 0x00DF, 0x00DF},
      {0x0370, 0x0370, 0x0370},
      {0x0371, 0x0371, 0x0371},
      {0x0377, 0x0377, 0x0377},
      {0x1E9E, 0x1E9E, 0x1E9E},
      {0x2C6F, 0x2C6F, 0x2C6F},
      {0x10D0, 0x10D0, 0x10D0},  // Georgian: its capitals came later
      {0x13A0, 0x13A0, 0x13A0},  // Cherokee: lower case came later
      {0xD801, 0xD801, 0xD801},  // a surrogate unit of a Deseret letter
  };
  for (const CaseRow& r : rows) {
    EXPECT_EQ(char_to_upper(r.unit), r.upper) << std::hex << "U+" << int(r.unit);
    EXPECT_EQ(char_to_lower(r.unit), r.lower) << std::hex << "U+" << int(r.unit);
  }
}

TEST(CaseTables, WholeTextsInPlace) {
  char16_t text[] = u"Stra\u00DFe \u00C9t\u00E9 \u01C5";
  EXPECT_EQ(wcs_to_upper(text), 12u);
  EXPECT_EQ(std::u16string(text), u"STRA\u00DFE \u00C9T\u00C9 \u01C4");
  EXPECT_EQ(wcs_to_lower(text), 12u);
  EXPECT_EQ(std::u16string(text), u"stra\u00DFe \u00E9t\u00E9 \u01C6");
  char16_t empty[] = u"";
  EXPECT_EQ(wcs_to_upper(empty), 0u);
}

TEST(WhiteSpace, UnicodeWhiteSpaceSet) {
  const char16_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                             0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char16_t u : spaces) EXPECT_TRUE(char_is_space(u)) << std::hex << int(u);
  const char16_t others[] = {0x00, 0x08, 0x0E, 0x1F, u'a', 0x84, 0x86, 0x200B, 0xFEFF, 0x180E};
  for (char16_t u : others) EXPECT_FALSE(char_is_space(u)) << std::hex << int(u);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  int64_t result;            // bytes of UTF-16 produced, or -1
  std::u16string units;      // decoded units (when the result is not -1)
  size_t consumed;           // bytes the input pointer moves (when the result is not -1)
};

TEST(Utf8Decode, Cases) {
  const DecodeCase cases[] = {
      {"ascii", "abc", 6, u"abc", 3},
      {"two bytes", "\xC3\xA9", 2, u"\u00E9", 2},
      {"three bytes", "\xE2\x82\xAC", 2, u"\u20AC", 3},
      {"four bytes make the pair", "\xF0\x9F\x98\x80", 4, u"\U0001F600", 4},
      {"four bytes of the last character", "\xF4\x8F\xBF\xBF", 4, u"\U0010FFFF", 4},
      {"four bytes beyond U+10FFFF", "\xF4\x90\x80\x80", 2, u"\uFFFD", 4},
      {"five-byte overlong pair", "\xF8\x80\x9F\x98\x80", 4, u"\U0001F600", 5},
      {"four-byte overlong BMP unit", "\xF0\x82\x82\xAC", 2, u"\u20AC", 4},
      {"overlong slash accepted", "\xC0\xAF", 2, u"/", 2},
      {"six-byte overlong A", "\xFC\x80\x80\x80\x81\x81", 2, u"A", 6},
      {"stored pair joined", "\xED\xA0\xBD\xED\xB8\x80", 4, u"\U0001F600", 6},
      {"stored pair then text", "\xED\xA1\x80\xED\xB0\x80\xE5\xB1\xB1", 6, u"\U00020000\u5C71", 9},
      {"lone high half kept", "\xED\xA0\xBD" "a", 4, u"\xD83D" u"a", 4},
      {"high half at the end", "a\xED\xA0\xBD", 4, u"a\xD83D", 4},
      {"two high halves", "\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", 6, u"\xD83D\U0001F600", 9},
      {"lone low half kept", "\xED\xB8\x80" "a", 4, u"\xDE00" u"a", 4},
      {"low before high", "\xED\xB8\x80\xED\xA0\xBD", 4, u"\xDE00\xD83D", 6},
      {"high half before a four-byte pair", "\xED\xA0\xBD\xF0\x9F\x98\x80", 6, u"\xD83D\U0001F600", 7},
      {"high half before a bad sequence", "\xED\xA0\xBD\xC3", -1, u"", 0},
      {"zero ends decoding", std::string("a\0b", 3), 2, std::u16string(u"a\0", 2), 2},
      {"empty", "", 0, u"", 0},
      {"lone continuation", "\x80", -1, u"", 0},
      {"bad continuation", "\xC3\x41", -1, u"", 0},
      {"byte FE", "\xFE", -1, u"", 0},
      {"byte FF", "a\xFF", -1, u"", 0},
      {"cut off at the end", "ab\xE2\x82", -1, u"", 0},
  };
  for (const DecodeCase& c : cases) {
    char16_t out[16] = {};
    const char* in = c.bytes.data();
    const int64_t r = utf8_decode(out, &in, c.bytes.size(), sizeof out);
    EXPECT_EQ(r, c.result) << c.name;
    if (c.result < 0) {
      EXPECT_EQ(in, c.bytes.data()) << c.name << ": the input pointer stays on failure";
      continue;
    }
    EXPECT_EQ(std::u16string(out, c.units.size()), c.units) << c.name;
    EXPECT_EQ(static_cast<size_t>(in - c.bytes.data()), c.consumed) << c.name;
    // Counting without an output buffer gives the same result.
    const char* again = c.bytes.data();
    EXPECT_EQ(utf8_decode(nullptr, &again, c.bytes.size(), 0), c.result) << c.name;
  }
}

// A pair is stored whole or not at all: with room for one unit more, decoding stops before
// it, and the next call starts at its first byte.
TEST(Utf8Decode, APairIsNeverSplitByAFullOutput) {
  for (const std::string& bytes : {std::string("a\xED\xA0\xBD\xED\xB8\x80"), std::string("a\xF0\x9F\x98\x80")}) {
    char16_t out[3] = {u'x', u'x', u'x'};
    const char* in = bytes.data();
    EXPECT_EQ(utf8_decode(out, &in, bytes.size(), 4), 2);
    EXPECT_EQ(in, bytes.data() + 1);
    EXPECT_EQ(out[1], u'x');
    EXPECT_EQ(utf8_decode(out, &in, bytes.size() - 1, 6), 4);
    EXPECT_EQ(std::u16string(out, 2), u"\U0001F600");
    EXPECT_EQ(in, bytes.data() + bytes.size());
  }
}

TEST(Utf8Decode, StopsWhenTheOutputIsFull) {
  const std::string bytes = "\xC3\xA9" "bcd";
  char16_t out[3] = {u'x', u'x', u'x'};
  const char* in = bytes.data();
  EXPECT_EQ(utf8_decode(out, &in, bytes.size(), 5), 4);  // room for two units only
  EXPECT_EQ(out[0], 0x00E9);
  EXPECT_EQ(out[1], u'b');
  EXPECT_EQ(out[2], u'x');
  EXPECT_EQ(in, bytes.data() + 3);
  EXPECT_EQ(utf8_decode(out, &in, bytes.size() - 3, 0), 0);
}

TEST(Utf8Decode, UnitCount) {
  EXPECT_EQ(utf8_unit_count("a\xC3\xA9\xE2\x82\xAC"), 3);
  EXPECT_EQ(utf8_unit_count("\xF0\x9F\x98\x80"), 2);
  EXPECT_EQ(utf8_unit_count("\xED\xA0\xBD\xED\xB8\x80\xED\xA0\xBD"), 3);
  EXPECT_EQ(utf8_unit_count(""), 0);
  EXPECT_EQ(utf8_unit_count(nullptr), 0);
  EXPECT_EQ(utf8_unit_count("ab\xC3"), -1);  // the terminator is no continuation byte
  EXPECT_EQ(utf8_unit_count("\x80"), -1);
}

struct EncodeCase {
  const char* name;
  std::u16string units;
  size_t out_size;
  std::string bytes;
  size_t consumed;
};

TEST(Utf8Encode, Cases) {
  const EncodeCase cases[] = {
      {"two bytes", u"\u00E9", 8, "\xC3\xA9", 1},
      {"three bytes", u"\u20AC", 8, "\xE2\x82\xAC", 1},
      {"surrogates one by one", u"\xD83D\xDE00", 8, "\xED\xA0\xBD\xED\xB8\x80", 2},
      {"euro does not fit 4 bytes", u"ab\u20AC", 4, "ab", 2},
      {"ascii may fill the last byte", u"abcd", 4, "abcd", 4},
      {"two-byte sequence must end before the last byte", u"ab\u00E9", 4, "ab", 2},
      {"two-byte sequence fits with one to spare", u"ab\u00E9", 5, "ab\xC3\xA9", 3},
      {"stops at the output size", u"abcdef", 3, "abc", 3},
      {"zero unit is a byte", std::u16string(u"a\0b", 3), 8, std::string("a\0b", 3), 3},
      {"boundaries", u"\u007F\u0080\u07FF\u0800\uFFFF", 16,
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", 5},
  };
  for (const EncodeCase& c : cases) {
    char out[16];
    const char16_t* in = c.units.data();
    const size_t n = utf8_encode(out, &in, c.units.size(), c.out_size);
    EXPECT_EQ(std::string(out, n), c.bytes) << c.name;
    EXPECT_EQ(static_cast<size_t>(in - c.units.data()), c.consumed) << c.name;
  }
  const char16_t* in = u"abc";
  EXPECT_EQ(utf8_encode(nullptr, &in, 3, 8), 0u);
  char one;
  EXPECT_EQ(utf8_encode(&one, &in, 3, 0), 0u);
  EXPECT_EQ(std::u16string(in), u"abc");
}

TEST(Utf8Encode, ByteCount) {
  EXPECT_EQ(utf8_byte_count(u"a\u00E9\u20AC"), 6u);
  EXPECT_EQ(utf8_byte_count(u"\xD83D\xDE00"), 6u);
  EXPECT_EQ(utf8_byte_count(u""), 0u);
  EXPECT_EQ(utf8_byte_count(nullptr), 0u);
}

// Every character, encoded the stored way (a character beyond U+FFFF as its two surrogate
// units, each by itself), decodes to what it was: the units of the Basic Multilingual Plane
// one by one, every other character as its pair.
TEST(Utf8Codec, EveryCharacterRoundTrips) {
  std::u16string all;
  for (uint32_t u = 1; u < 0x10000; ++u) {
    if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<char16_t>(u));
  }
  for (uint32_t c = 0x10000; c <= 0x10FFFF; ++c) {
    all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  }
  std::string bytes(utf8_byte_count(all.c_str()) + 1, '\0');
  const char16_t* in = all.data();
  const size_t n = utf8_encode(bytes.data(), &in, all.size(), bytes.size());
  ASSERT_EQ(n, bytes.size() - 1);
  ASSERT_EQ(in, all.data() + all.size());
  std::u16string back(all.size(), u'\0');
  const char* p = bytes.data();
  ASSERT_EQ(utf8_decode(back.data(), &p, n, back.size() * 2), static_cast<int64_t>(all.size() * 2));
  EXPECT_TRUE(back == all);
  EXPECT_TRUE(utf8_decode_text(std::string_view(bytes.data(), n)) == all);
}

// The engine's codec gives every unit back, a surrogate without its other half too: each
// unit alone, and every unit after a lone high half (a name cut at a unit count ends in one).
TEST(Utf8Codec, EveryUnitRoundTrips) {
  for (const char16_t before : {u'a', u'\xD800', u'\xDBFF'}) {
    std::u16string all;
    for (uint32_t u = 1; u < 0x10000; ++u) {
      all.push_back(before);
      all.push_back(static_cast<char16_t>(u));
    }
    std::string bytes(utf8_byte_count(all.c_str()) + 1, '\0');
    const char16_t* in = all.data();
    const size_t n = utf8_encode(bytes.data(), &in, all.size(), bytes.size());
    ASSERT_EQ(n, bytes.size() - 1);
    std::u16string back(all.size(), u'\0');
    const char* p = bytes.data();
    ASSERT_EQ(utf8_decode(back.data(), &p, n, back.size() * 2), static_cast<int64_t>(all.size() * 2));
    EXPECT_TRUE(back == all) << "after unit " << static_cast<int>(before);
  }
}

// A whole stored text decodes by the same rules; what does not decode becomes U+FFFD, one
// for each bad part, and decoding goes on after it. NULs are units like any other.
TEST(Utf8DecodeText, Cases) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "Main Street", u"Main Street"},
      {"stored pairs", "\xED\xA1\x80\xED\xB0\x80\xE5\xB1\xB1", u"\U00020000\u5C71"},
      {"four-byte sequence", "Smile \xF0\x9F\x98\x80", u"Smile \U0001F600"},
      {"lone halves", "\xED\xA0\x80 \xED\xB0\x80", u"\uFFFD \uFFFD"},
      {"NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"bad lead byte", "a\xFF" "b", u"a\uFFFD" u"b"},
      {"lone continuation", "\x80\x80", u"\uFFFD\uFFFD"},
      {"cut sequence is one bad part", "\xE2\x82" "a", u"\uFFFD" u"a"},
      {"cut at the end", "a\xF0\x9F\x98", u"a\uFFFD"},
      {"high half before a cut sequence", "\xED\xA0\xBD\xED\xB8", u"\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF7\xBF\xBF\xBF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"old content";
    utf8_decode_text(c.bytes, out);
    EXPECT_EQ(out, c.units) << c.name;
  }
}

}  // namespace
