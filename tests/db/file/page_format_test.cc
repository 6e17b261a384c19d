// test-label: container
#include "db/file/page_format.h"

#include <gtest/gtest.h>

#include "tests/support/hex_bytes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/base/bit_string.h"
#include "db/base/memory_stream.h"

namespace {

using namespace qzd;
using Bytes = std::vector<uint8_t>;

using test_hex::hex;

using test_hex::engine_error_of;

Bytes contents(const memses_t& s) {
  Bytes out(s.size());
  s.copy_out(out.data(), -1);
  return out;
}

TEST(PageHeader, BigEndianWordsOnDiskHostOrderInMemory) {
  uint8_t image[16];
  write_disk_header(image, {0x80000002u, 0x1FF0, 7, 0x01020304});
  EXPECT_EQ(Bytes(image, image + 16), hex("80000002 00001FF0 00000007 01020304"));

  const page_header_t h = read_disk_header(image);
  EXPECT_EQ(h.kind(), 2);
  EXPECT_TRUE(h.flag());
  EXPECT_EQ(h.used, 0x1FF0u);
  EXPECT_EQ(h.next, 7u);
  EXPECT_EQ(h.previous, 0x01020304u);

  header_to_host(image);
  const page_header_t host = read_host_header(image);
  EXPECT_EQ(host.kind_word, 0x80000002u);
  EXPECT_EQ(host.previous, 0x01020304u);
  header_to_disk(image);
  EXPECT_EQ(Bytes(image, image + 16), hex("80000002 00001FF0 00000007 01020304"));
}

TEST(MainPage, OffsetsAndZeroTail) {
  main_page_t page;
  page.registry_root = 3;
  page.second_root = 0x11223344;
  page.check_value = 0xCAFEBABE;
  page.storage_id = 0x0A0B0C0D;
  page.page_size = 4096;
  Bytes image(4096, 0xEE);
  encode_main_page(page, image.data(), image.size());
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 44),
            hex("00000001 0000001C 00000000 00000000"
                "53545247 00000008 00000003 11223344 CAFEBABE 0A0B0C0D 00001000"));
  for (size_t n = 44; n < image.size(); ++n) ASSERT_EQ(image[n], 0) << n;

  main_page_t back;
  ASSERT_EQ(decode_main_page(image.data(), image.size(), &back), main_page_status::ok);
  EXPECT_EQ(back.registry_root, 3u);
  EXPECT_EQ(back.second_root, 0x11223344u);
  EXPECT_EQ(back.check_value, 0xCAFEBABEu);
  EXPECT_EQ(back.storage_id, 0x0A0B0C0Du);
  EXPECT_EQ(back.page_size, 4096u);

  // A hashed record of a main page holds only the header and 28 bytes.
  EXPECT_EQ(decode_main_page(image.data(), 44, &back), main_page_status::ok);
  EXPECT_EQ(decode_main_page(image.data(), 43, &back), main_page_status::short_image);
  image[19] = 'H';
  EXPECT_EQ(decode_main_page(image.data(), 44, &back), main_page_status::bad_signature);
  image[19] = 'G';
  image[23] = 7;
  EXPECT_EQ(decode_main_page(image.data(), 44, &back), main_page_status::bad_version);
}

TEST(PageSize, AcceptedRange) {
  struct Case {
    int64_t size;
    bool valid;
  };
  // A page header and 48 payload bytes (64 bytes) up to 16 MiB, any size between.
  const Case cases[] = {{0, false},       {44, false},         {63, false},        {64, true},
                        {65, true},       {1000, true},        {8192, true},       {65552, true},
                        {1 << 24, true},
                        {(1 << 24) + 1, false}, {int64_t{1} << 32, false}, {-8192, false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_page_size(c.size), c.valid) << c.size;
}

TEST(Chain, PageCountRule) {
  EXPECT_EQ(chain_page_count(0, 8176), 0u);
  EXPECT_EQ(chain_page_count(1, 8176), 1u);
  EXPECT_EQ(chain_page_count(8176, 8176), 1u);
  EXPECT_EQ(chain_page_count(8177, 8176), 2u);
  EXPECT_EQ(chain_page_count(3 * 4080, 4080), 3u);
}

TEST(Registry, BytesAndRoundTrip) {
  memses_t out;
  write_registry_count(out, 2);
  write_registry_entry(out, u"freelist", 0, 2, 0, {});
  const Bytes body = hex("0102");
  write_registry_entry(out, u"TAB$$r\u00e9", 257, 300, -1, body);
  EXPECT_EQ(contents(out), hex("02"
                               "08 667265656C697374 00 02 00 00"
                               "08 5441422424 72 C3A9 8102 AC02 FFFFFFFF0F 02 0102"));

  const Bytes bytes = contents(out);
  const auto records = decode_registry(bytes);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, u"freelist");
  EXPECT_EQ(records[0].root, 2u);
  EXPECT_TRUE(records[0].body.empty());
  EXPECT_EQ(records[1].name, u"TAB$$r\u00e9");
  EXPECT_EQ(records[1].kind, 257);
  EXPECT_EQ(records[1].root, 300u);
  EXPECT_EQ(records[1].third, -1);
  EXPECT_EQ(records[1].body, body);
}

TEST(Registry, CorruptBodiesRaiseTheLoadMessage) {
  const char* bodies[] = {
      "",                                  // no count
      "05 0100000000",                     // count beyond what the bytes can hold
      "01 05 6162",                        // name longer than the bytes
      "01 01 61 00 00 00 05 0102",         // body longer than the bytes
      "01 01 61 00 00 00",                 // entry cut short
      "01 01 61 80808080 10 00 00 00",     // section kind wider than 32 bits
      "01 01 FF 00 00 00 00",              // name that is not UTF-8
      "01 FFFFFFFF0F 00 00 00 00",         // null name
      // Entries end where the registry does: a zeroed or smaller count, or bytes after the
      // last entry, are damage, never a shorter registry.
      "00 01 61 00 00 00 00",              // count zeroed, an entry after it
      "01 01 61 00 00 00 00 01 62 00 00 00 00",  // count one less than the entries
      "01 01 61 00 00 00 00 00",           // a byte after the last entry
  };
  for (const char* text : bodies) {
    const Bytes bytes = hex(text);
    EXPECT_EQ(engine_error_of([&] { decode_registry(bytes); }), "storage::Can't load registry")
        << text;
  }
}

TEST(FreeList, LeastSignificantBitFirst) {
  BitString* bits = nullptr;
  BitString::resize(bits, 11);
  for (int i : {1, 2, 8, 10}) BitString::set(bits, i);
  memses_t out;
  encode_free_list(bits, out);
  // 11 bits; byte 0 = bits 1, 2; byte 1 = bits 8 and 10.
  EXPECT_EQ(contents(out), hex("0B 06 05"));
  BitString::free(bits);

  const Bytes bytes = hex("0B 06 05");
  BitString* back = decode_free_list(bytes);
  EXPECT_EQ(BitString::count(back), 11u);
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(BitString::get(back, i), i == 1 || i == 2 || i == 8 || i == 10) << i;
  BitString::free(back);

  // Too few bytes for the bit count, and (the bits end where the list does) too many.
  for (const char* text : {"", "09 FF", "FFFFFFFF0F 00", "00 06", "0B 06 05 00", "08 06 05"}) {
    const Bytes bad = hex(text);
    EXPECT_EQ(engine_error_of([&] { decode_free_list(bad); }), "storage::Can't load freelist")
        << text;
  }
}

TEST(Remap, PairsInOrder) {
  const std::vector<std::pair<uint32_t, uint32_t>> pairs = {{5, 200}, {1, 3}};
  memses_t out;
  encode_remap(pairs, out);
  EXPECT_EQ(contents(out), hex("02 05 C801 01 03"));
  const Bytes bytes = contents(out);
  EXPECT_EQ(decode_remap(bytes), pairs);

  // Too few pairs for the count, and (the pairs end where the table does) too many.
  for (const char* text : {"", "03 01 02", "01 05", "00 05 C801", "01 05 C801 01 03", "02 05 C801 01 03 00"}) {
    const Bytes bad = hex(text);
    EXPECT_EQ(engine_error_of([&] { decode_remap(bad); }), "storage::Can't load remap") << text;
  }
}

}  // namespace
