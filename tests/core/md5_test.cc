// test-label: runtime
#include "core/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using sunvex::kMd5DigestSize;

std::string hex(const uint8_t* digest) {
  std::string s;
  // Two hex digits and the terminating NUL that snprintf writes.
  char buf[3];
  for (size_t i = 0; i < kMd5DigestSize; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    s += buf;
  }
  return s;
}

std::string md5_hex(const std::string& bytes) {
  uint8_t out[kMd5DigestSize];
  sunvex::md5_digest(bytes.data(), bytes.size(), out);
  return hex(out);
}

struct Vector {
  const char* input;
  const char* digest;
};

TEST(Md5, Rfc1321TestSuite) {
  const Vector suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& v : suite) EXPECT_EQ(md5_hex(v.input), v.digest) << '"' << v.input << '"';
  EXPECT_EQ(md5_hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// Feeding the same bytes in pieces of every size, from unaligned addresses, gives the
// one-shot digest; the padding boundaries 55/56/63/64 bytes are among the lengths.
TEST(Md5, PiecewiseAndUnalignedInputAgreeWithOneShot) {
  // One spare byte in front, then 1280 bytes, which is exactly 20 MD5 blocks of 64. The cast below
  // wraps at 256, so the values 0 to 255 repeat five times.
  std::vector<uint8_t> data(1 + 256 * 5);
  for (size_t i = 0; i < 256 * 5; ++i) data[1 + i] = static_cast<uint8_t>(i);
  const uint8_t* bytes = data.data() + 1;  // odd address
  uint8_t whole[kMd5DigestSize];
  sunvex::md5_digest(bytes, 256 * 5, whole);
  EXPECT_EQ(hex(whole), "82829f1f3f2bb0f18b25f278e5bba8bd");

  for (size_t piece : {1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 127u, 1000u}) {
    sunvex::Md5 md5;
    // The last piece is clipped to what remains: with pieces of 1000, the updates take 1000 and
    // then 280 bytes.
    for (size_t at = 0; at < 256 * 5; at += piece) md5.update(bytes + at, std::min(piece, 256 * 5 - at));
    uint8_t out[kMd5DigestSize];
    md5.finish(out);
    EXPECT_EQ(hex(out), hex(whole)) << "piece " << piece;
  }
  // Padding adds one byte and an 8-byte length. With 55 bytes that makes exactly 64, one block,
  // while 56 bytes spill into a second. 119 and 120 are the same boundary one block later.
  for (size_t n : {55u, 56u, 63u, 64u, 119u, 120u}) {
    sunvex::Md5 md5;
    md5.update(bytes, n);
    uint8_t out[kMd5DigestSize], expected[kMd5DigestSize];
    md5.finish(out);
    sunvex::md5_digest(bytes, n, expected);
    EXPECT_EQ(hex(out), hex(expected));
  }
}

TEST(Md5, FinishStartsAFreshDigest) {
  sunvex::Md5 md5;
  uint8_t out[kMd5DigestSize];
  md5.update("garbage", 7);
  md5.finish(out);
  // No reset comes between the two digests, so the expected value for "abc" alone holds only if
  // finish drops the earlier bytes.
  md5.update("abc", 3);
  md5.finish(out);
  EXPECT_EQ(hex(out), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, TextHashesUtf16LittleEndianUnits) {
  struct TextCase {
    std::u16string text;
    std::string digest;
  };
  // Expected bytes built from literals pass an explicit length, because the embedded zero bytes
  // would otherwise end the string: "a" becomes the two bytes 61 00.
  const TextCase cases[] = {
      // One character outside ASCII: its UTF-16 unit E9 00, not a code-page byte.
      {u"\u00e9", "ed71e8ffd3d8c47c1a2e22c53cd384aa"},
      {u"a", md5_hex(std::string("a\0", 2))},
      {u"abc", md5_hex(std::string("a\0b\0c\0", 6))},
      // A character outside the BMP contributes both surrogate units.
      {u"pa\u00dfw\u00f6rd\U0001F600", "f75ac919c807733b5668b5298dfab530"},
  };
  for (const TextCase& c : cases) {
    uint8_t out[kMd5DigestSize];
    ASSERT_TRUE(sunvex::md5_of_units(c.text, out));
    EXPECT_EQ(hex(out), c.digest);
  }

  // Longer than the internal chunk: still the digest of the little-endian bytes.
  std::u16string long_text;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) {
    // Runs from 0x30 to 0x30 + 999 * 7 = 7041, so each unit fits 16 bits and stays below the
    // surrogates. From i = 30 (258) on, the high byte is no longer zero, which makes a swapped
    // byte order visible.
    const char16_t unit = static_cast<char16_t>(0x30 + i * 7);
    long_text += unit;
    // Low byte first, independent of the byte order of the machine running the test.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  uint8_t out[kMd5DigestSize];
  ASSERT_TRUE(sunvex::md5_of_units(long_text, out));
  EXPECT_EQ(hex(out), md5_hex(bytes));
}

TEST(Md5, WideStringHashesLikeItsUnits) {
  uint8_t out[kMd5DigestSize];
  ASSERT_TRUE(sunvex::md5_of_text(sunvex::str_t(u"\u00e9"), out));
  EXPECT_EQ(hex(out), "ed71e8ffd3d8c47c1a2e22c53cd384aa");
}

TEST(Md5, EmptyTextHasNoDigest) {
  uint8_t out[kMd5DigestSize];
  // The buffer starts as nonzero bytes, so the zeros checked below must have been written by the
  // failing call itself. It is refilled before the second call for the same reason.
  std::fill(out, out + kMd5DigestSize, 0xAA);
  EXPECT_FALSE(sunvex::md5_of_units(u"", out));
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  std::fill(out, out + kMd5DigestSize, 0xAA);
  EXPECT_FALSE(sunvex::md5_of_text(sunvex::str_t(), out));
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

}  // namespace
