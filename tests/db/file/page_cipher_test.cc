// test-label: container
#include "db/file/page_cipher.h"

#include <gtest/gtest.h>

#include "tests/support/hex_bytes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qzd::page_cipher_t;
using qzd::rc4_state_t;
using Bytes = std::vector<uint8_t>;

using test_hex::hex;

using test_hex::engine_error_of;

// Checks the RC4 functions first, then the page cipher built on them, using literals and values
// rebuilt from the RC4 calls. RC4 only XORs, so running it over zero bytes leaves the bare
// keystream, which the tests use as a reference. The cipher tests set a key, then apply the cipher
// to a buffer in place under a page number; applying it again under the same number restores the
// buffer.
Bytes keystream(const Bytes& key, size_t n) {
  rc4_state_t state;
  qzd::rc4_init(key.data(), key.size(), state);
  Bytes out(n, 0);
  qzd::rc4_crypt(out.data(), out.size(), state);
  return out;
}

// RFC 6229, keys 0x0102030405 (40 bits) and 0x0102...10 (128 bits).
TEST(Rc4, PublishedKeystreams) {
  struct Case {
    const char* key;
    size_t offset;
    const char* stream;
  };
  const Case cases[] = {
      {"0102030405", 0, "b2 39 63 05 f0 3d c0 27 cc c3 52 4a 0a 11 18 a8"},
      {"0102030405", 16, "69 82 94 4f 18 fc 82 d5 89 c4 03 a4 7a 0d 09 19"},
      {"0102030405", 240, "28 cb 11 32 c9 6c e2 86 42 1d ca ad b8 b6 9e ae"},
      {"0102030405", 256, "1c fc f6 2b 03 ed db 64 1d 77 df cf 7f 8d 8c 93"},
      {"0102030405", 4080, "06 83 26 a2 11 84 16 d2 1f 9d 04 b2 cd 1c a0 50"},
      {"0102030405", 4096, "ff 25 b5 89 95 99 67 07 e5 1f bd f0 8b 34 d8 75"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9a c7 cc 9a 60 9d 1e f7 b2 93 28 99 cd e4 1b 97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "52 48 c4 95 90 14 12 6a 6e 8a 84 f1 1d 1a 9e 1c"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a3 6a 4c 30 1a e8 ac 13 61 0c cb c1 22 56 ca cc"},
  };
  for (const auto& c : cases) {
    // RC4 cannot start midway, so the stream is generated from byte 0. Offset 240 needs 256 bytes,
    // of which the last 16 are compared.
    const Bytes stream = keystream(hex(c.key), c.offset + 16);
    EXPECT_EQ(Bytes(stream.begin() + c.offset, stream.end()), hex(c.stream))
        << c.key << " at " << c.offset;
  }
}

TEST(Rc4, PlaintextUnderKeyAndSplitCalls) {
  const std::string key = "Key";
  const std::string text = "Plaintext";
  rc4_state_t state;
  qzd::rc4_init(reinterpret_cast<const uint8_t*>(key.data()), key.size(), state);
  Bytes bytes(text.begin(), text.end());
  // Two calls continue one keystream.
  qzd::rc4_crypt(bytes.data(), 4, state);
  // The state carries the position: 4 bytes, then the remaining 5. If the second call restarted
  // the stream, the bytes from the fifth on would differ.
  qzd::rc4_crypt(bytes.data() + 4, bytes.size() - 4, state);
  EXPECT_EQ(bytes, hex("bb f3 16 e8 d9 40 af 0a d3"));
}

TEST(Rc4, InitResetsIndexesAndCheckFoldIsPinned) {
  rc4_state_t state;
  const Bytes key = hex("0102030405");
  qzd::rc4_init(key.data(), key.size(), state);
  // Init has to reset both indexes itself, because a state may be reused with another key, as
  // happens below.
  EXPECT_EQ(state.i, 0);
  EXPECT_EQ(state.j, 0);

  // The fold: h = 7, then h = h * 31 + S[k] for every permutation byte, 0 becoming 1.
  uint32_t h = 7;
  // The arithmetic wraps at 32 bits and depends on byte order. The loop leaves out the zero-to-one
  // step, so the comparison holds only while this key's fold is nonzero.
  for (uint8_t b : state.s) h = h * 31u + b;
  EXPECT_EQ(qzd::rc4_state_check(state), h);

  // The identity permutation (empty key) pins the constant literally.
  qzd::rc4_init(nullptr, 0, state);
  EXPECT_EQ(qzd::rc4_state_check(state), 0x76702087u);
}

TEST(PageCipher, KeyScheduleUsesIdThenKeyAndPageKeyFormat) {
  const Bytes app = hex("0102030405");
  page_cipher_t cipher;
  cipher.set_vendor_key(0xA1B2C3D4u, app.data(), static_cast<int32_t>(app.size()));

  rc4_state_t expected;
  // The storage id goes in big-endian ahead of the 5 key bytes, making a 9-byte RC4 key.
  const Bytes schedule = hex("A1B2C3D4 0102030405");
  qzd::rc4_init(schedule.data(), schedule.size(), expected);
  EXPECT_EQ(cipher.check_value(), qzd::rc4_state_check(expected));
  EXPECT_EQ(cipher.check_value(), 0xFCC9849Du);  // pinned: files of this system carry it
  EXPECT_TRUE(cipher.enabled());

  // Page key = page number big-endian, then the first 12 permutation bytes.
  const auto key = cipher.page_key(0x01020304u);
  Bytes want = hex("01020304");
  // Take these bytes before any rc4_crypt on this state, since generating keystream swaps
  // permutation entries. With the 4-byte page number they make a 16-byte key.
  want.insert(want.end(), expected.s, expected.s + 12);
  EXPECT_EQ(Bytes(key.begin(), key.end()), want);
  EXPECT_EQ(Bytes(key.begin(), key.end()), hex("01020304 ad54199df57b5ecd1d4debe0"));

  // A page image is XORed with the keystream of its page key.
  Bytes page(4096, 0x5A);
  Bytes enciphered = page;
  cipher.apply(0x01020304u, enciphered.data(), enciphered.size());
  const Bytes stream = keystream(want, page.size());
  for (size_t n = 0; n < page.size(); ++n) ASSERT_EQ(enciphered[n], page[n] ^ stream[n]) << n;
}

TEST(PageCipher, PagesDifferByNumberAndStorageIdAndRoundTrip) {
  const Bytes app = hex("00112233445566778899aabbccddeeff");
  page_cipher_t a, b;
  a.set_vendor_key(1, app.data(), 16);
  b.set_vendor_key(2, app.data(), 16);
  EXPECT_NE(a.check_value(), b.check_value());

  const Bytes plain(4096, 0);
  // On zero pages the result is the keystream itself, so the comparisons below compare streams
  // directly.
  Bytes a1 = plain, a2 = plain, b1 = plain;
  a.apply(1, a1.data(), a1.size());
  a.apply(2, a2.data(), a2.size());
  b.apply(1, b1.data(), b1.size());
  EXPECT_NE(a1, plain);
  EXPECT_NE(a1, a2);  // another page number
  EXPECT_NE(a1, b1);  // another storage id, same application key

  // Page 2 was enciphered in between, so this passes only if apply starts a fresh stream on each
  // call.
  a.apply(1, a1.data(), a1.size());
  EXPECT_EQ(a1, plain);

  // A stored prefix (header and used payload) deciphers within a whole-page buffer.
  Bytes page(4096, 0);
  // The value wraps at a byte: n = 37 gives 259, stored as 3.
  for (size_t n = 0; n < page.size(); ++n) page[n] = static_cast<uint8_t>(n * 7);
  Bytes stored = page;
  a.apply(9, stored.data(), stored.size());
  Bytes buffer(4096, 0);
  // The zeros after byte 100 turn into keystream when deciphered, so only the first 100 bytes are
  // compared.
  std::memcpy(buffer.data(), stored.data(), 100);
  a.apply(9, buffer.data(), buffer.size());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, page.begin()));
}

TEST(PageCipher, PageZeroAndNoKeyAreNeverEnciphered) {
  const Bytes app = hex("01");
  page_cipher_t keyed;
  keyed.set_vendor_key(7, app.data(), 1);
  page_cipher_t plain;
  plain.set_vendor_key(7, nullptr, 0);
  // Zero is free to mean "no key" because the fold turns 0 into 1.
  EXPECT_EQ(plain.check_value(), 0u);
  EXPECT_FALSE(plain.enabled());

  Bytes page(512, 0x33);
  const Bytes original = page;
  keyed.apply(0, page.data(), page.size());
  EXPECT_EQ(page, original);
  plain.apply(5, page.data(), page.size());
  EXPECT_EQ(page, original);
}

TEST(PageCipher, KeyLengthsAndSecondKey) {
  const Bytes key48(48, 0xAB);
  const Bytes key49(49, 0xAB);
  {
    page_cipher_t c;
    EXPECT_EQ(engine_error_of([&] { c.set_vendor_key(1, key48.data(), 48); }), "");
    EXPECT_TRUE(c.enabled());
    // Even an identical key is refused the second time: a cipher object accepts one key.
    EXPECT_EQ(engine_error_of([&] { c.set_vendor_key(1, key48.data(), 48); }),
              "storage::vendor key has been already set");
  }
  {
    page_cipher_t c;
    EXPECT_EQ(engine_error_of([&] { c.set_vendor_key(1, key49.data(), 49); }),
              "storage::vendor key too long (max 48 bytes)");
    EXPECT_FALSE(c.enabled());
  }
  {
    // A negative length counts as no key.
    page_cipher_t c;
    // The pointer is valid here, so the length alone decides. It must be tested while signed, as
    // -3 converted to unsigned would be huge.
    c.set_vendor_key(1, key48.data(), -3);
    EXPECT_FALSE(c.enabled());
  }
}

}  // namespace
