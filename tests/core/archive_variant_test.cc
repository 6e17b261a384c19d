// test-label: persist
#include "core/archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "core/shape.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pexlor::GisException;
using qzd::qzd_variant_t;
using qzd::variant_type;
using sunvex::blob_t;
using sunvex::datetime_t;
using sunvex::str_t;

sunvex::guid_t counting_guid() {
  // Sixteen different byte values make any reordering inside the guid visible.
  sunvex::guid_t g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i);
  return g;
}

// There is no terminating NUL, so users of this array pass the length 3 or take it from the array
// type.
const uint8_t kAbc[] = {'a', 'b', 'c'};

// One value of every type, with its stored bytes and what reading them gives back.
struct VariantCase {
  const char* name;
  qzd_variant_t value;
  const char* hex;
  variant_type read_type;  // 11 and 12 have no payload in the archive and read back empty
};

// The order matters: ReadValuesKeepTheirPayloads picks values by index, so a new entry in the
// middle shifts the numbers used there. The first stored byte is the type, then comes the payload.
// For the point shape, 14 is the block's byte count: 4 for the shape type and 16 for two doubles
// make 20.
std::vector<VariantCase> every_type() {
  return {
      {"empty", qzd_variant_t(), "00", variant_type::kEmpty},
      {"i16", qzd_variant_t().set_int16(-2), "01 FE FF", variant_type::kInt16},
      {"i32", qzd_variant_t().set_int32(5), "02 05 00 00 00", variant_type::kInt32},
      {"i64", qzd_variant_t().set_int64(int64_t{1} << 40), "03 00 00 00 00 00 01 00 00", variant_type::kInt64},
      {"float", qzd_variant_t().set_float(1.5f), "04 00 00 C0 3F", variant_type::kFloat},
      {"double", qzd_variant_t().set_double(0.1), "05 9A 99 99 99 99 99 B9 3F", variant_type::kDouble},
      {"string", qzd_variant_t().set_string(str_t(u"ab")), "06 02 61 00 62 00", variant_type::kString},
      {"point shape", qzd_variant_t::from_shape(sunvex::make_point_shape(1.5, -2.0)),
       "07 14 01 00 00 00 00 00 00 00 00 00 F8 3F 00 00 00 00 00 00 00 C0", variant_type::kShape},
      {"null shape", qzd_variant_t::from_shape(sunvex::shp_t()), "07 00", variant_type::kShape},
      {"bytes", qzd_variant_t().set_blob(blob_t(kAbc, 3)), "08 03 61 62 63", variant_type::kBytes},
      {"empty bytes", qzd_variant_t().set_blob(blob_t()), "08 00", variant_type::kBytes},
      // In memory order: Data1 (u32 0x03020100), Data2, Data3, Data4.
      {"guid", qzd_variant_t().set_guid(counting_guid()), "09 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
       variant_type::kGuid},
      {"date-time", qzd_variant_t::from_datetime(datetime_t(2012, 3, 5, 14, 7, 9)), "0A C8 4E E8 79 47 03 00 00",
       variant_type::kDateTime},
      {"raster", qzd_variant_t().set_raster(qzd::raster_record_t{{1, 2, 3, 4, 5, 6, 7, 8}, blob_t(kAbc, 3), {}}),
       "0B", variant_type::kEmpty},
      {"blob stream", qzd_variant_t().set_blob_stream(qzd::blob_io_t::from_bytes(kAbc)), "0C", variant_type::kEmpty},
  };
}

blob_t blob_of(const std::vector<uint8_t>& bytes) { return blob_t(bytes.data(), bytes.size()); }

TEST(ArchiveVariant, GoldenBytesOfEveryType) {
  for (const VariantCase& c : every_type()) {
    SCOPED_TRACE(c.name);
    MemoryArchive archive;
    archive_write_variant(archive, c.value);
    EXPECT_EQ(test_hex::text(archive.bytes()), c.hex);

    // The reader starts from the expected hex and not from the archive just written, so a mistake
    // shared by writer and reader cannot cancel itself out.
    MemoryArchive reader(blob_of(test_hex::bytes(c.hex)));
    const qzd_variant_t read = archive_read_variant(reader);
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(read.type(), c.read_type);
    // Raster and blob stream come back empty, so their values cannot be compared with what was
    // written.
    if (c.read_type == c.value.type()) {
      EXPECT_TRUE(read == c.value);
    }
  }
}

TEST(ArchiveVariant, ReadValuesKeepTheirPayloads) {
  MemoryArchive archive;
  // The values follow one another without separators, so a read that took a byte too many or too
  // few would spoil the type byte of the next one.
  for (const VariantCase& c : every_type()) archive_write_variant(archive, c.value);
  archive.Seek(0, 0);
  std::vector<qzd_variant_t> read;
  while (archive.Remaining() > 0) read.push_back(archive_read_variant(archive));
  // The indexes below are valid only if nothing was lost, so the test stops here on a wrong count.
  ASSERT_EQ(read.size(), every_type().size());
  EXPECT_EQ(read[1].Get<int16_t>(), -2);
  EXPECT_EQ(read[3].Get<int64_t>(), int64_t{1} << 40);
  EXPECT_EQ(read[5].Get<double>(), 0.1);
  EXPECT_EQ(read[6].Get<str_t>().view(), u"ab");
  sunvex::shp_t& point = read[7].Get<sunvex::shp_t>();
  EXPECT_EQ(point.type(), 1);
  EXPECT_EQ(point.point(0).x, 1.5);
  EXPECT_EQ(point.point(0).y, -2.0);
  // A null shape keeps its type and comes back as a shape without bytes, not as an empty variant.
  EXPECT_EQ(read[8].Get<sunvex::shp_t>().size(), 0u);
  EXPECT_EQ(read[9].Get<blob_t>().size(), 3u);
  EXPECT_TRUE(read[10].Get<blob_t>().empty());
  // The first four bytes, 00 01 02 03, form a number with the low byte first.
  EXPECT_EQ(read[11].Get<sunvex::guid_t>().data1(), 0x03020100u);
  EXPECT_EQ(read[12].Get<datetime_t>(), datetime_t(2012, 3, 5, 14, 7, 9));
}

TEST(ArchiveVariant, SwappedArchivesReverseNumbersButNotGuids) {
  const struct {
    const char* name;
    qzd_variant_t value;
    const char* hex;
  } cases[] = {
      {"i32", qzd_variant_t().set_int32(5), "02 00 00 00 05"},
      {"date-time", qzd_variant_t::from_datetime(datetime_t::from_value(1)), "0A 00 00 00 00 00 00 00 01"},
      {"guid", qzd_variant_t().set_guid(counting_guid()), "09 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"string", qzd_variant_t().set_string(str_t(u"a")), "06 01 61 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArchive archive;
    // The flag stays set for the read further down, which has to undo the same reversal.
    archive.swap_bytes = 1;
    archive_write_variant(archive, c.value);
    EXPECT_EQ(test_hex::text(archive.bytes()), c.hex);
    archive.Seek(0, 0);
    EXPECT_TRUE(archive_read_variant(archive) == c.value);
  }
}

TEST(ArchiveVariant, UnknownTypesReadAsEmptyAndReadNothingMore) {
  // The 77 after each type byte is bait: a reader that looked for a payload would move past offset
  // 1.
  for (const char* hex : {"0B 77", "0C 77", "0D 77", "FF 77", "00 77"}) {
    SCOPED_TRACE(hex);
    MemoryArchive reader(blob_of(test_hex::bytes(hex)));
    EXPECT_TRUE(archive_read_variant(reader).empty());
    EXPECT_EQ(reader.Tell(), 1u);
  }
}

TEST(ArchiveVariant, EveryTruncationFails) {
  for (const VariantCase& c : every_type()) {
    const std::vector<uint8_t> full = test_hex::bytes(c.hex);
    // Cut 0 removes even the type byte, which is the one cut possible for values stored as a
    // single byte.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << c.name << " cut at " << cut);
      MemoryArchive reader(blob_of(std::vector<uint8_t>(full.begin(), full.begin() + cut)));
      // Only the exception type is checked, as the message depends on which part of the value the
      // cut hits.
      EXPECT_THROW(archive_read_variant(reader), GisException);
    }
  }
}

// A polyline (basic code 3) with 1 part and 1 point, whose part starts at `start`.
std::string polyline_hex(const char* start) {
  // The count 40 is 64 bytes: 4 for the type, 32 for the box, 4 each for the number of parts, the
  // number of points and the part start, and 16 for the point. The first literal is made a
  // `std::string` because two plain literals cannot be added.
  return std::string("07 40 03 00 00 00") + " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" +
         " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" + " 01 00 00 00 01 00 00 00 " + start +
         " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
}

// Shape bytes from outside must be a valid shape buffer before anything reads them.
TEST(ArchiveVariant, DamagedShapeBytesFail) {
  {
    // A part start of 0 is valid with one point, which shows that the later failure comes from the
    // start value and not from the layout.
    MemoryArchive reader(blob_of(test_hex::bytes(polyline_hex("00 00 00 00"))));
    EXPECT_EQ(archive_read_variant(reader).Get<sunvex::shp_t>().num_parts(), 1);
    EXPECT_EQ(reader.Remaining(), 0u);
  }
  const struct {
    const char* name;
    // This owns its text, since `polyline_hex` returns a temporary that a plain pointer would
    // outlive.
    std::string hex;
  } cases[] = {
      {"cut header", "07 03 01 00 00"},
      {"point cut short", "07 0C 01 00 00 00 00 00 00 00 00 00 F8 3F"},
      {"part start past the points", polyline_hex("09 00 00 00")},
  };
  // Three bytes cannot hold the four-byte type, twelve leave room for one double of the point's
  // two, and a part start of 9 lies beyond the single point at index 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArchive reader(blob_of(test_hex::bytes(c.hex)));
    try {
      archive_read_variant(reader);
      // Without this line a read that accepted the damaged bytes would pass unnoticed.
      ADD_FAILURE() << "nothing thrown";
    } catch (const GisException& e) {
      EXPECT_EQ(std::string(e.message.narrow()), "archive: shape bytes that are not a valid shape at offset 1");
    }
  }
}

}  // namespace
