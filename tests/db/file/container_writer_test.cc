// test-label: container
// The test-side container writer is itself checked against the format tables, so that the
// storage tests stand on known bytes.
#include "tests/support/container_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testsupport {
namespace {

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t le64(const Bytes& b, size_t at) { return le32(b, at) | uint64_t(le32(b, at + 4)) << 32; }

TEST(ContainerWriter, Vluint7AndEngineText) {
  const struct { uint64_t v; Bytes want; } cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}}, {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& c : cases) {
    Bytes out;
    put_vluint7(out, c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
  Bytes text;
  put_engine_text(text, u"a\u00E9\U0001F600");
  // 'a', C3 A9, and each surrogate unit on its own in three bytes.
  EXPECT_EQ(text, (Bytes{9, 'a', 0xC3, 0xA9, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
}

TEST(ContainerWriter, Rc4PublishedVectors) {
  // RFC 6229: key 0x0102030405, keystream bytes 0..15.
  const uint8_t key[] = {1, 2, 3, 4, 5};
  Rc4 rc4(key, sizeof key);
  uint8_t stream[16] = {};
  rc4.crypt(stream, sizeof stream);
  const uint8_t want[16] = {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27,
                            0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8};
  EXPECT_EQ(0, std::memcmp(stream, want, 16));
}

TEST(ContainerWriter, HashedFileHashIsBitExact) {
  const struct { Bytes key; uint32_t hash; } cases[] = {
      {{0, 0, 0, 0}, 0x749a60cdu}, {{1, 0, 0, 0}, 0x3660af38u},
      {{'a', 'b', 'c'}, 0x4225adf3u}, {{0xff, 0x80, 7, 0x10, 0x20}, 0x64ffa287u},
  };
  for (const auto& c : cases) EXPECT_EQ(hashed_file_hash(c.key), c.hash);
}

TEST(ContainerWriter, PlainFileLayout) {
  ContainerWriter w(512, 0xA1B2C3D4u);
  const Bytes payload = {1, 2, 3};
  EXPECT_EQ(w.add_page(0x80000000u, payload), 1u);
  w.add_section({u"tbl", 257, 1, 7, {9, 9}});
  w.add_free_page(1);
  w.finish();
  const Bytes file = w.plain_file();
  ASSERT_EQ(file.size(), 512u * w.page_count());

  // Main page.
  EXPECT_EQ(be32(file, 0), 1u);
  EXPECT_EQ(be32(file, 4), 28u);
  EXPECT_EQ(std::string(file.begin() + 16, file.begin() + 20), "STRG");
  EXPECT_EQ(be32(file, 20), 8u);
  EXPECT_EQ(be32(file, 24), w.registry_root());
  EXPECT_EQ(be32(file, 32), 0u);
  EXPECT_EQ(be32(file, 36), 0xA1B2C3D4u);
  EXPECT_EQ(be32(file, 40), 512u);
  // Page 1: header words big-endian, payload from byte 16.
  EXPECT_EQ(be32(file, 512), 0x80000000u);
  EXPECT_EQ(be32(file, 516), 3u);
  EXPECT_EQ(file[512 + 16 + 2], 3);
  // Free list (page 2: no remap pairs): N = 4 pages, bit 1 set.
  EXPECT_EQ(be32(file, 1024), 4u);
  EXPECT_EQ(file[1024 + 16], 4);
  EXPECT_EQ(file[1024 + 17], 0x02);
  // Registry: freelist and remap (kind 0) before the table (kind 257).
  const size_t r = size_t(512) * w.registry_root() + 16;
  const Bytes want = {3, 8, 'f', 'r', 'e', 'e', 'l', 'i', 's', 't', 0, 2, 0, 0,
                      5, 'r', 'e', 'm', 'a', 'p', 0, 0, 0, 0,
                      3, 't', 'b', 'l', 0x81, 0x02, 1, 7, 2, 9, 9};
  EXPECT_EQ(Bytes(file.begin() + r, file.begin() + r + want.size()), want);
}

TEST(ContainerWriter, LongChainsAndRemap) {
  ContainerWriter w(512);
  Bytes big(496 * 2 + 1, 0x5A);
  const uint32_t first = w.add_chain(0, big);
  for (uint32_t k = 0; k < 300; ++k) w.add_remap(k, k + 1000);
  w.finish();
  const Bytes file = w.plain_file();
  // Three pages: two full, one with the last byte; linked both ways.
  EXPECT_EQ(be32(file, 512 * first + 4), 496u);
  EXPECT_EQ(be32(file, 512 * first + 8), first + 1);
  EXPECT_EQ(be32(file, 512 * (first + 2) + 4), 1u);
  EXPECT_EQ(be32(file, 512 * (first + 2) + 8), 0u);
  EXPECT_EQ(be32(file, 512 * (first + 2) + 12), first + 1);
  // The remap chain follows, kind 3, starting with its pair count (300 = AC 02).
  const size_t remap = size_t(512) * (first + 3);
  EXPECT_EQ(be32(file, remap), 3u);
  EXPECT_EQ(file[remap + 16], 0xAC);
  EXPECT_EQ(file[remap + 17], 0x02);
}

TEST(ContainerWriter, CipherLeavesPageZeroPlain) {
  ContainerWriter plain(512, 77), keyed(512, 77), other_id(512, 78);
  const auto fold = [](const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1] | 0x10000u; };
  const Bytes payload(40, 0x11);
  for (auto* w : {&plain, &keyed, &other_id}) w->add_page(0, payload);
  keyed.set_key({'k', 'e', 'y'}, fold);
  other_id.set_key({'k', 'e', 'y'}, fold);
  for (auto* w : {&plain, &keyed, &other_id}) w->finish();
  EXPECT_NE(keyed.key_check(), 0u);
  const Bytes main = keyed.stored_page(0);
  EXPECT_EQ(be32(main, 32), keyed.key_check());
  EXPECT_EQ(Bytes(main.begin() + 16, main.begin() + 20), (Bytes{'S', 'T', 'R', 'G'}));
  EXPECT_NE(keyed.stored_page(1), plain.stored_page(1));
  EXPECT_NE(keyed.stored_page(1), other_id.stored_page(1));  // the storage id enters the key
}

TEST(ContainerWriter, HashedFileLayout) {
  ContainerWriter w(8192);
  w.add_page(0, Bytes(100, 1));
  w.finish();
  const Bytes file = w.hashed_file(16384);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 12), "vse propalo!");
  EXPECT_EQ(le32(file, 16), 0x13579ACEu);
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 24), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(le32(file, 24), 16384u);
  EXPECT_EQ(le64(file, 32), 16384u);
  EXPECT_EQ(le32(file, 40), 16384u);  // 2048 entries
  EXPECT_EQ(le32(file, 44), 11u);
  EXPECT_EQ(le32(file, 52), 678u);
  EXPECT_EQ(le32(file, 64), 1019u);
  EXPECT_EQ(le64(file, 16384), 2u * 16384);  // every entry names the one bucket
  EXPECT_EQ(le64(file, 16384 + 8 * 2047), 2u * 16384);
  // Page 1's element: key 01 00 00 00 at slot hash % 678, data = header + 100 bytes.
  const uint32_t hash = 0x3660af38u;
  const size_t e = 2 * 16384 + 112 + 24 * (hash % 678);
  EXPECT_EQ(le32(file, e), hash);
  EXPECT_EQ(le32(file, e + 4), 1u);
  EXPECT_EQ(le32(file, e + 16), 4u);
  EXPECT_EQ(le32(file, e + 20), 116u);
  EXPECT_EQ(le32(file, 2 * 16384 + 108), w.page_count());
  EXPECT_EQ(file.size() % 16384, 0u);
}

TEST(ContainerWriter, PrefixKeepsSixteenByteAlignment) {
  const Bytes out = with_prefix(Bytes(37, 0xEE), Bytes{1, 2});
  EXPECT_EQ(out.size(), 50u);
  EXPECT_EQ(out[48], 1);
}

}  // namespace
}  // namespace testsupport
