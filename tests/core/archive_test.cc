// test-label: persist
#include "core/archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pexlor::GisException;
using sunvex::blob_t;
using sunvex::datetime_t;
using sunvex::str_t;

// What `write` puts into a new memory archive, as hex text.
std::string written(const std::function<void(Archive&)>& write) {
  // The archive starts empty with `swap_bytes` at 0, so a test that wants reversed numbers has to
  // set the flag inside `write`, before its first item.
  MemoryArchive archive;
  write(archive);
  return test_hex::text(archive.bytes());
}

// Callers pass temporary vectors that are gone before the archive reads, so the tests rely on the
// blob keeping its own bytes.
blob_t blob_of(const std::vector<uint8_t>& bytes) { return blob_t(bytes.data(), bytes.size()); }

// The message of the GisException `f` throws, or "<nothing thrown>".
std::string failure_of(const std::function<void()>& f) {
  // Other exception types pass through and fail the test. The marker returned after a normal run
  // equals no archive message, so a missing throw shows up as a mismatch.
  try {
    f();
  } catch (const GisException& e) {
    return e.message.narrow();
  }
  return "<nothing thrown>";
}

TEST(Archive, BothKindsAnswerTheArchiveId) {
  MemoryArchive archive;
  EXPECT_EQ(archive.TypeId(), 1000);
  // An id the archive answers gives back the same object, and 1002 gives null rather than a throw.
  EXPECT_EQ(archive.QueryType(1000), static_cast<Archive*>(&archive));
  EXPECT_EQ(archive.QueryType(1002), nullptr);
  EXPECT_EQ(archive.swap_bytes, 0);
}

// A count is stored in groups of seven bits, lowest first, with the high bit set on each byte that
// has a successor. For 300 the low group is 0x2C, stored as AC, and 300 >> 7 leaves 02. The values
// sit in pairs on both sides of a length change, such as 127 and 128.
TEST(Archive, Vluint7GoldenBytesAndRoundTrip) {
  const struct {
    uint32_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {16383, "FF 7F"},
      {16384, "80 80 01"},
      {0x0FFFFFFF, "FF FF FF 7F"},
      {0x10000000, "80 80 80 80 01"},
      {0xFFFFFFFF, "FF FF FF FF 0F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(written([&](Archive& a) { archive_write_vluint7(a, c.value); }), c.hex);
    MemoryArchive reader(blob_of(test_hex::bytes(c.hex)));
    EXPECT_EQ(archive_read_vluint7(reader), c.value);
    // Reading has to stop at the first byte without the high bit, having used up the whole input.
    EXPECT_EQ(reader.Tell(), reader.size());
  }
}

// A missing byte is reported at the offset where it should have been, but a count that is too long
// is reported where the count began. Five FF bytes give the second message although the input ends
// there too: the fifth byte's high bit already settles it, before a sixth byte is asked for.
TEST(Archive, Vluint7RejectsSixBytesAndTruncation) {
  const struct {
    const char* hex;
    const char* failure;
  } cases[] = {
      {"", "archive: read beyond the end at offset 0"},
      {"80", "archive: read beyond the end at offset 1"},
      {"FF FF FF FF", "archive: read beyond the end at offset 4"},
      {"80 80 80 80 80 00", "archive: count longer than 5 bytes at offset 0"},
      {"FF FF FF FF FF", "archive: count longer than 5 bytes at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    MemoryArchive reader(blob_of(test_hex::bytes(c.hex)));
    EXPECT_EQ(failure_of([&] { archive_read_vluint7(reader); }), c.failure);
  }
  // A fifth byte's bits beyond the 32 of a count are dropped, as the writer never sets them.
  MemoryArchive reader(blob_of(test_hex::bytes("FF FF FF FF 7F")));
  // Four FF bytes give the low 28 bits, 0x0FFFFFFF. The fifth, 7F shifted left by 28, keeps just
  // its low four bits within 32 and adds 0xF0000000.
  EXPECT_EQ(archive_read_vluint7(reader), 0xFFFFFFFFu);
}

// Each writer runs twice, once per byte order. The reversal works on the whole stored number, so
// 1.5f, which is 0x3FC00000, turns from 00 00 C0 3F into 3F C0 00 00, while a single byte looks
// the same both ways.
TEST(Archive, FixedWidthNumbersAreLittleEndianOrReversedWhenSwapped) {
  const struct {
    const char* name;
    std::function<void(Archive&)> write;
    const char* little;
    const char* big;
  } cases[] = {
      {"u8", [](Archive& a) { archive_write_u8(a, 0xAB); }, "AB", "AB"},
      {"u16", [](Archive& a) { archive_write_u16(a, 0x1234); }, "34 12", "12 34"},
      {"i16", [](Archive& a) { archive_write_i16(a, -2); }, "FE FF", "FF FE"},
      {"u32", [](Archive& a) { archive_write_u32(a, 0x12345678); }, "78 56 34 12", "12 34 56 78"},
      {"i32", [](Archive& a) { archive_write_i32(a, -2); }, "FE FF FF FF", "FF FF FF FE"},
      {"u64", [](Archive& a) { archive_write_u64(a, 0x0102030405060708ull); }, "08 07 06 05 04 03 02 01",
       "01 02 03 04 05 06 07 08"},
      {"i64", [](Archive& a) { archive_write_i64(a, -1); }, "FF FF FF FF FF FF FF FF", "FF FF FF FF FF FF FF FF"},
      {"float", [](Archive& a) { archive_write_float(a, 1.5f); }, "00 00 C0 3F", "3F C0 00 00"},
      {"double", [](Archive& a) { archive_write_double(a, 1.0); }, "00 00 00 00 00 00 F0 3F",
       "3F F0 00 00 00 00 00 00"},
      // 2012-03-05 14:07:09.250 on the 372-day calendar: 3605522829250 ms.
      {"datetime", [](Archive& a) { archive_write_datetime(a, datetime_t(2012, 3, 5, 14, 7, 9, 250)); },
       "C2 4F E8 79 47 03 00 00", "00 00 03 47 79 E8 4F C2"},
      // Counts and strings ignore swap_bytes.
      {"vluint7", [](Archive& a) { archive_write_vluint7(a, 300); }, "AC 02", "AC 02"},
      {"string", [](Archive& a) { archive_write_string(a, str_t(u"ab")); }, "02 61 00 62 00", "02 61 00 62 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.write), c.little);
    // `written` creates the archive itself, so the flag can be set only in the callback, ahead of
    // the case's own write.
    EXPECT_EQ(written([&](Archive& a) {
                a.swap_bytes = 1;
                c.write(a);
              }),
              c.big);
  }
  // With twelve months of 31 days, the day number is (2012 - 1900) * 372 + 2 * 31 + 4 = 41730.
  // That times 86400000, plus 50829250 ms for 14:07:09.250, gives this value.
  EXPECT_EQ(datetime_t(2012, 3, 5, 14, 7, 9, 250).value, 3605522829250);
}

TEST(Archive, FixedWidthNumbersReadBack) {
  for (const uint8_t swap : {0, 1}) {
    SCOPED_TRACE(swap);
    MemoryArchive archive;
    // The flag must be the same for writing and reading, because the bytes do not record their
    // order: 0xBEEF written swapped and read unswapped would come back as 0xEFBE.
    archive.swap_bytes = swap;
    archive_write_u8(archive, 200);
    archive_write_u16(archive, 0xBEEF);
    archive_write_i16(archive, -12345);
    archive_write_u32(archive, 0xDEADBEEF);
    archive_write_i32(archive, std::numeric_limits<int32_t>::min());
    archive_write_u64(archive, 0xFEDCBA9876543210ull);
    archive_write_i64(archive, std::numeric_limits<int64_t>::min() + 7);
    archive_write_float(archive, -0.25f);
    archive_write_double(archive, 3.141592653589793);
    archive_write_datetime(archive, datetime_t::from_value(-5));
    // The sum is 49 bytes, just the widths of the items. There are no type tags or padding, so the
    // reads below must ask for the same types in the same order.
    EXPECT_EQ(archive.size(), 1u + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8 + 8);
    archive.Seek(0, 0);
    EXPECT_EQ(archive_read_u8(archive), 200);
    EXPECT_EQ(archive_read_u16(archive), 0xBEEF);
    EXPECT_EQ(archive_read_i16(archive), -12345);
    EXPECT_EQ(archive_read_u32(archive), 0xDEADBEEFu);
    EXPECT_EQ(archive_read_i32(archive), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(archive_read_u64(archive), 0xFEDCBA9876543210ull);
    EXPECT_EQ(archive_read_i64(archive), std::numeric_limits<int64_t>::min() + 7);
    EXPECT_EQ(archive_read_float(archive), -0.25f);
    EXPECT_EQ(archive_read_double(archive), 3.141592653589793);
    EXPECT_EQ(archive_read_datetime(archive).value, -5);
    EXPECT_EQ(archive.Remaining(), 0u);
  }
}

// A string is stored as a vluint7 count of UTF-16 units, not bytes, followed by the units low byte
// first and no terminator. U+1F600 becomes the units D83D and DE00, which with U+00E9 makes a
// count of 3.
TEST(Archive, StringsGoldenBytesAndRoundTrip) {
  EXPECT_EQ(written([](Archive& a) { archive_write_string(a, str_t()); }), "00");
  EXPECT_EQ(written([](Archive& a) { archive_write_string(a, str_t(u"ab")); }), "02 61 00 62 00");
  // Surrogate pairs are two units; nothing is converted.
  EXPECT_EQ(written([](Archive& a) { archive_write_string(a, str_t(u"\u00e9\U0001F600")); }),
            "03 E9 00 3D D8 00 DE");

  std::u16string long_text;
  // The letters change from unit to unit, so a lost or shifted unit would show, as it would not in
  // a run of one letter.
  for (int i = 0; i < 300; ++i) long_text += static_cast<char16_t>(u'A' + i % 26);
  // 127 units still fit a one-byte count, while 128 and 300 need two bytes.
  for (const std::u16string& text : {std::u16string(), std::u16string(u"ab"), std::u16string(u"\u00e9\U0001F600"),
                                     std::u16string(127, u'x'), std::u16string(128, u'y'), long_text}) {
    MemoryArchive archive;
    archive_write_string(archive, str_t(text));
    archive.Seek(0, 0);
    EXPECT_EQ(archive_read_string(archive).view(), text);
    EXPECT_EQ(archive.Remaining(), 0u);
  }
}

TEST(Archive, StoredStringIsCutAtTheFirstNulUnit) {
  // The first string claims three units, 'a', NUL and 'b', which fill offsets 1 to 6, so the
  // second string's count is at offset 7.
  MemoryArchive reader(blob_of(test_hex::bytes("03 61 00 00 00 62 00  01 63 00")));
  EXPECT_EQ(archive_read_string(reader).view(), u"a");
  // The whole stored count is consumed, so the next item reads from the right place.
  EXPECT_EQ(reader.Tell(), 7u);
  EXPECT_EQ(archive_read_string(reader).view(), u"c");
}

TEST(Archive, BytesGoldenAndRoundTrip) {
  const uint8_t raw[] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
  // The zero in the middle is plain data, since the count alone decides where the block ends.
  EXPECT_EQ(written([&](Archive& a) { archive_write_bytes(a, raw, sizeof raw); }), "05 DE AD 00 BE EF");
  // A null pointer is accepted when the length is 0, and the block is then just its count.
  EXPECT_EQ(written([&](Archive& a) { archive_write_bytes(a, nullptr, 0); }), "00");

  MemoryArchive reader(blob_of(test_hex::bytes("05 DE AD 00 BE EF 00")));
  const blob_t blob = archive_read_blob(reader);
  // The test has to stop here on a wrong size, or the comparison of five bytes could run past a
  // shorter blob.
  ASSERT_EQ(blob.size(), 5u);
  EXPECT_EQ(std::memcmp(blob.data(), raw, 5), 0);
  EXPECT_TRUE(archive_read_blob(reader).empty());
  EXPECT_EQ(reader.Remaining(), 0u);

  // A blob read from an archive is independent of it and may be shared.
  const blob_t copy = blob;
  // Both handles point to the same record, so copying a blob does not duplicate its bytes.
  EXPECT_EQ(copy.record(), blob.record());
}

// Counts that the bytes left cannot hold fail before anything is allocated (a count of
// 0xFFFFFFFF would otherwise ask for 8 GiB).
TEST(Archive, CountsBeyondTheBytesLeftFail) {
  const struct {
    const char* hex;
    std::function<void(Archive&)> read;
    const char* failure;
  } cases[] = {
      {"FF FF FF FF 0F", [](Archive& a) { archive_read_string(a); },
       "archive: string longer than the bytes left at offset 5"},
      {"02 61 00 62", [](Archive& a) { archive_read_string(a); },
       "archive: string longer than the bytes left at offset 1"},
      {"FF FF FF FF 0F", [](Archive& a) { archive_read_blob(a); },
       "archive: byte block longer than the bytes left at offset 5"},
      {"03 01 02", [](Archive& a) { archive_read_blob(a); },
       "archive: byte block longer than the bytes left at offset 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    MemoryArchive reader(blob_of(test_hex::bytes(c.hex)));
    // The offset in these messages is where the count ends, 5 after a five-byte count and 1 after
    // a one-byte one. For strings the check is in bytes: "02 61 00 62" claims two units, which is
    // four bytes, and three are left.
    EXPECT_EQ(failure_of([&] { c.read(reader); }), c.failure);
  }
}

// A record holding one of each item: every cut of it fails cleanly at the field it cuts.
TEST(Archive, EveryTruncationOfARecordFails) {
  // This list and the one in `read_record` must keep the same items in the same order, since the
  // stored bytes carry no field names or types.
  const auto write_record = [](Archive& a) {
    archive_write_u8(a, 1);
    archive_write_u16(a, 2);
    archive_write_i32(a, 3);
    archive_write_i64(a, 4);
    archive_write_float(a, 5);
    archive_write_double(a, 6);
    archive_write_datetime(a, datetime_t::from_value(7));
    // 200 is stored as C8 01, so one of the cuts falls inside the count itself.
    archive_write_vluint7(a, 200);
    archive_write_string(a, str_t(u"name"));
    const uint8_t raw[] = {9, 9, 9};
    archive_write_bytes(a, raw, sizeof raw);
  };
  const auto read_record = [](Archive& a) {
    archive_read_u8(a);
    archive_read_u16(a);
    archive_read_i32(a);
    archive_read_i64(a);
    archive_read_float(a);
    archive_read_double(a);
    archive_read_datetime(a);
    archive_read_vluint7(a);
    archive_read_string(a);
    archive_read_blob(a);
  };
  MemoryArchive full;
  write_record(full);
  const std::vector<uint8_t> bytes(full.bytes().begin(), full.bytes().end());
  {
    // The uncut record has to read back first, otherwise a reader that failed on everything would
    // pass the loop below.
    MemoryArchive reader(blob_of(bytes));
    EXPECT_EQ(failure_of([&] { read_record(reader); }), "<nothing thrown>");
    EXPECT_EQ(reader.Remaining(), 0u);
  }
  // The record is 50 bytes long, so the cuts run from 0, an empty archive, to 49. Cut 36, for
  // example, keeps the C8 of the count and drops its 01.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    MemoryArchive reader(blob_of(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)));
    const std::string failure = failure_of([&] { read_record(reader); });
    // `rfind` with position 0 can match only at the start, so this is a prefix test. The text
    // "<nothing thrown>" fails it too.
    EXPECT_EQ(failure.rfind("archive: ", 0), 0u) << failure;
    EXPECT_LE(reader.Tell(), cut);
  }
}

TEST(Archive, ReversedWritesAndReads) {
  const uint8_t raw[] = {1, 2, 3, 4, 5};
  MemoryArchive archive;
  archive.Write(raw, 2);
  archive.WriteReversed(raw, 5);
  EXPECT_EQ(test_hex::text(archive.bytes()), "01 02 05 04 03 02 01");
  archive.Seek(1, 0);
  uint8_t out[3];
  // The bytes at offsets 1 to 3 are 02 05 04 and land in `out` last one first, while the position
  // still moves forward by three.
  archive.ReadReversed(out, 3);
  EXPECT_EQ(test_hex::text(out), "04 05 02");
  EXPECT_EQ(archive.Tell(), 4u);
  EXPECT_EQ(failure_of([&] { archive.ReadReversed(out, 4); }), "archive: read beyond the end at offset 4");
}

// A chunk is a version byte, a 32-bit length and the body. The length counts its own four bytes
// plus the body but not the version, so one body byte gives 5.
TEST(Archive, ChunkGoldenBytes) {
  EXPECT_EQ(written([](Archive& a) {
              const ChunkMarker chunk = begin_chunk_write(1, a);
              archive_write_u8(a, 7);
              end_chunk_write(chunk);
            }),
            "01 05 00 00 00 07");
  // A derived class writes its base's whole chunk inside its own.
  EXPECT_EQ(written([](Archive& a) {
              // Chunks must be closed in reverse order, because the outer length covers the
              // finished inner chunk. The inner length is 4 + 2 = 6, making 7 bytes with its
              // version, and the outer one is 4 + 7 + 1 = 12, or 0C.
              const ChunkMarker outer = begin_chunk_write(2, a);
              const ChunkMarker inner = begin_chunk_write(1, a);
              archive_write_u16(a, 0x0102);
              end_chunk_write(inner);
              archive_write_u8(a, 9);
              end_chunk_write(outer);
            }),
            "02 0C 00 00 00 01 06 00 00 00 02 01 09");
}

TEST(Archive, PatchingTheChunkLengthKeepsTheSizeAndPosition) {
  MemoryArchive archive;
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  EXPECT_EQ(chunk.length_position, 1u);
  archive_write_string(archive, str_t(u"abc"));
  // The length is known only now: 4 + 1 + 6 = 11, written over the four bytes at offset 1. The
  // position must then return to the end, or the next write would land at offset 5 and overwrite
  // the string's count.
  end_chunk_write(chunk);
  EXPECT_EQ(archive.size(), 12u);
  EXPECT_EQ(archive.Tell(), 12u);
  archive_write_u8(archive, 0xEE);  // writing goes on after the chunk
  EXPECT_EQ(test_hex::text(archive.bytes()), "01 0B 00 00 00 03 61 00 62 00 63 00 EE");
}

TEST(Archive, ChunkReadSkipsWhatWasNotReadAndMovesBackFromPastTheEnd) {
  // version 3, length 7 (4 + three body bytes), then a trailing byte.
  const std::vector<uint8_t> bytes = test_hex::bytes("03 07 00 00 00 0A 0B 0C 0D");
  {
    MemoryArchive reader(blob_of(bytes));
    const ChunkMarker chunk = begin_chunk_read(reader);
    EXPECT_EQ(chunk.version, 3);
    EXPECT_EQ(chunk.length, 7u);
    EXPECT_EQ(chunk.length_position, 1u);
    EXPECT_EQ(archive_read_u8(reader), 0x0A);
    // The chunk ends at length_position + length = 1 + 7 = 8. One body byte was read, so the
    // position moves from 6 to 8, past 0B and 0C. This lets a reader ignore trailing fields it
    // does not know.
    end_chunk_read(chunk);
    EXPECT_EQ(archive_read_u8(reader), 0x0D);
  }
  {
    MemoryArchive reader(blob_of(bytes));
    const ChunkMarker chunk = begin_chunk_read(reader);
    // This read covers offsets 5 to 8 and leaves the position at 9. It does not throw, as the
    // trailing byte is there to be read, and closing the chunk brings the position back to 8.
    archive_read_u32(reader);  // one byte past the chunk
    end_chunk_read(chunk);
    EXPECT_EQ(reader.Tell(), 8u);
  }
}

// A length counts its own four bytes, so values below 4 are impossible. A length of 6 from offset
// 1 would end at 7, but there are 6 bytes. With FF FF FF FF the sum 1 + length would wrap to 0 in
// 32 bits, so the end check must not be fooled by that.
TEST(Archive, CorruptChunkHeadersFail) {
  const struct {
    const char* hex;
    const char* failure;
  } cases[] = {
      {"", "archive: read beyond the end at offset 0"},
      {"01 05 00 00", "archive: read beyond the end at offset 1"},
      {"01 03 00 00 00", "archive: chunk length below 4 at offset 1"},
      {"01 00 00 00 00", "archive: chunk length below 4 at offset 1"},
      {"01 06 00 00 00 07", "archive: chunk passes the end at offset 1"},
      {"01 FF FF FF FF 07", "archive: chunk passes the end at offset 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    MemoryArchive reader(blob_of(test_hex::bytes(c.hex)));
    EXPECT_EQ(failure_of([&] { begin_chunk_read(reader); }), c.failure);
  }
  // The smallest chunk: a length of 4 and no body.
  MemoryArchive reader(blob_of(test_hex::bytes("01 04 00 00 00")));
  end_chunk_read(begin_chunk_read(reader));
  EXPECT_EQ(reader.Tell(), 5u);
}

// Each step is capacity + capacity / 5 + 1 in whole numbers: below 5 the fifth is 0 and the buffer
// grows by one, then 5 becomes 5 + 1 + 1 = 7 and 14 becomes 14 + 2 + 1 = 17.
TEST(Archive, MemoryArchiveGrowsByAFifthPlusOne) {
  MemoryArchive archive;
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 21; ++i) {
    archive_write_u8(archive, static_cast<uint8_t>(i));
    // Only changes are recorded, and the test for an empty list comes first because `back()` needs
    // an element.
    if (capacities.empty() || capacities.back() != archive.capacity()) capacities.push_back(archive.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 3, 4, 5, 7, 9, 11, 14, 17, 21}));
  EXPECT_EQ(archive.size(), 21u);
  // One large write grows in the same steps until it fits: 21 -> 26 -> 32 -> 39.
  const uint8_t block[15] = {};
  // 21 + 15 = 36 bytes are needed, so 32 is still too small and the capacity ends at 39.
  archive.Write(block, sizeof block);
  EXPECT_EQ(archive.capacity(), 39u);
  EXPECT_EQ(archive.size(), 36u);
}

TEST(Archive, MemoryArchiveSeekOrigins) {
  MemoryArchive archive;
  const uint8_t raw[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  archive.Write(raw, sizeof raw);
  // Origin 0 counts from the start, 1 from the current position and 2 from the end; with 9 or -1
  // the offset is ignored and the position becomes 0. The rows share one archive and depend on
  // their order: {2, 1} gives 5 because the row before left the position at 3.
  const struct {
    int32_t offset, origin;
    uint32_t position;
  } cases[] = {
      {3, 0, 3}, {2, 1, 5}, {-1, 1, 4}, {-2, 2, 8}, {0, 2, 10}, {7, 9, 0}, {7, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "," << c.origin);
    archive.Seek(c.offset, c.origin);
    EXPECT_EQ(archive.Tell(), c.position);
  }
  EXPECT_EQ(failure_of([&] { archive.Seek(-1, 0); }), "archive: seek before the start at offset 0");
  // From the end this aims at 10 - 11 = -1. The message names the position before the seek, which
  // the last row left at 0.
  EXPECT_EQ(failure_of([&] { archive.Seek(-11, 2); }), "archive: seek before the start at offset 0");
  EXPECT_EQ(archive.size(), 10u);
}

TEST(Archive, WritingArchiveGrowsOnSeekPastTheEnd) {
  MemoryArchive archive;
  archive.Seek(10, 0);
  EXPECT_EQ(archive.size(), 10u);
  EXPECT_EQ(archive.Tell(), 10u);
  // Just a lower bound is checked, because growth in steps need not land on 10 exactly.
  EXPECT_GE(archive.capacity(), 10u);
  archive_write_u8(archive, 0x55);
  EXPECT_EQ(archive.size(), 11u);
  archive.Seek(2, 0);
  archive_write_u16(archive, 0xFFFF);  // inside the valid bytes: the size stays
  EXPECT_EQ(archive.size(), 11u);
  EXPECT_EQ(archive.Tell(), 4u);
}

TEST(Archive, StoredBytesArchiveNeverGrowsOnSeek) {
  const std::vector<uint8_t> bytes = test_hex::bytes("01 02 03 04");
  MemoryArchive reader(blob_of(bytes));
  EXPECT_EQ(reader.size(), 4u);
  reader.Seek(4, 0);  // the end itself is a valid place
  // The three seeks all aim at offset 5, one from each origin. The second gets there as 4 + 1, so
  // it also needs the failed seek before it to have left the position at 4.
  EXPECT_EQ(failure_of([&] { reader.Seek(5, 0); }), "archive: seek beyond the end at offset 4");
  EXPECT_EQ(failure_of([&] { reader.Seek(1, 1); }), "archive: seek beyond the end at offset 4");
  EXPECT_EQ(failure_of([&] { reader.Seek(1, 2); }), "archive: seek beyond the end at offset 4");
  EXPECT_EQ(reader.size(), 4u);
  EXPECT_EQ(reader.capacity(), 4u);
  EXPECT_EQ(reader.Tell(), 4u);
}

TEST(Archive, WritingIntoAStoredBytesArchiveLeavesTheStoredBlob) {
  const blob_t stored = blob_of(test_hex::bytes("01 02 03 04"));
  MemoryArchive archive(stored);
  EXPECT_EQ(archive.bytes().data(), stored.data());  // shared, not copied
  archive.Seek(1, 0);
  // The first write has to move the archive onto a buffer of its own, since until now it shares
  // the bytes of `stored`.
  archive_write_u8(archive, 0xAA);
  archive.Seek(0, 2);
  // Appending is allowed even though seeking past the end of such an archive is not, and the size
  // goes from 4 to 5.
  archive_write_u8(archive, 0xBB);
  EXPECT_EQ(test_hex::text(archive.bytes()), "01 AA 03 04 BB");
  EXPECT_EQ(test_hex::text(stored.view()), "01 02 03 04");
}

TEST(Archive, ReadsBeyondTheEndFailWithoutMoving) {
  MemoryArchive archive;
  archive_write_u16(archive, 7);
  archive.Seek(1, 0);
  // One byte is left and two are needed. The failed read must not use up that byte, which the next
  // read still returns as the high byte of 7.
  EXPECT_EQ(failure_of([&] { archive_read_u16(archive); }), "archive: read beyond the end at offset 1");
  EXPECT_EQ(archive.Tell(), 1u);
  EXPECT_EQ(archive_read_u8(archive), 0);
  uint8_t nothing;
  archive.Read(&nothing, 0);  // reading nothing at the end is fine
  EXPECT_EQ(archive.Tell(), 2u);
}

// An object of a test class whose bytes are whatever it was given.
class RawObject final : public Pexlor::System::StreamSerialize {
 public:
  explicit RawObject(std::string bytes) : bytes_(std::move(bytes)) {}
  void Write(Archive& archive) override {
    ++writes;
    // The chunk header puts the length ahead of the bytes, so "ab" and "abc" already differ there,
    // 6 against 7.
    const ChunkMarker chunk = begin_chunk_write(1, archive);
    archive.Write(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    end_chunk_write(chunk);
  }
  // The comparison is meant to work from written bytes alone, so a call to this would surface as
  // an exception.
  void Read(Archive&) override { throw Pexlor::GisNotImplementedException(); }
  int writes = 0;

 private:
  std::string bytes_;
};

TEST(Archive, SerializedEqualComparesTheWrittenBytes) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    RawObject a(c.a);
    RawObject b(c.b);
    EXPECT_EQ(serialized_equal(a, b), c.equal);
    // Each side is written exactly once, whether or not the results match.
    EXPECT_EQ(a.writes, 1);
    EXPECT_EQ(b.writes, 1);
  }
  RawObject same("xyz");
  // One object may stand on both sides; how often it is written is not checked here.
  EXPECT_TRUE(serialized_equal(same, same));
}

}  // namespace
