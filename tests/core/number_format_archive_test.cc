// test-label: persist
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/number_format.h"
#include "tests/support/hex_bytes.h"

namespace {

using sunvex::blob_t;
using sunvex::str_t;

blob_t blob_of(const std::vector<uint8_t>& bytes) { return blob_t(bytes.data(), bytes.size()); }

std::string written(NumberFormat* format) {
  MemoryArchive archive;
  write_number_format(format, archive);
  return test_hex::text(archive.bytes());
}

// The stored body of a DecimalFormat with its defaults: alignment 1, width 12, rounding
// mode 0, 6 digits, three false flags.
constexpr const char* kDefaultDecimalChunk =
    "01 17 00 00 00  01 00 00 00  0C 00 00 00  00 00 00 00  06 00 00 00  00 00 00";

struct GoldenCase {
  const char* name;
  std::function<std::unique_ptr<NumberFormat>()> make;
  std::string hex;
};

std::vector<GoldenCase> golden_cases() {
  const std::string d = kDefaultDecimalChunk;
  return {
      {"null", [] { return std::unique_ptr<NumberFormat>(); }, "00"},
      {"scientific", [] { return std::make_unique<ScientificFormat>(); }, "01  01 08 00 00 00  06 00 00 00"},
      {"percent", [] { return std::make_unique<PercentFormat>(); }, "02  01 1D 00 00 00  " + d + "  00"},
      {"fraction", [] { return std::make_unique<FractionFormat>(); },
       "03  01 0C 00 00 00  00 00 00 00  02 00 00 00"},
      {"currency", [] { return std::make_unique<CurrencyFormat>(); }, "04"},
      {"angle", [] { return std::make_unique<AngleFormat>(); }, "05  01 1E 00 00 00  " + d + "  01 01"},
      {"scaled unit", [] { return std::make_unique<ScaledUnitFormat>(); },
       "06  01 25 00 00 00  " + d + "  00  00 00 00 00 00 40 8F 40"},
      {"decimal", [] { return std::make_unique<DecimalFormat>(); }, "07  " + d},
      {"decimal, every field set",
       [] {
         auto f = std::make_unique<DecimalFormat>();
         f->alignment = 0;
         f->width = 20;
         f->rounding_mode = 1;
         f->rounding_digits = 3;
         f->show_plus = f->use_grouping = f->keep_trailing_zeros = true;
         return f;
       },
       "07  01 17 00 00 00  00 00 00 00  14 00 00 00  01 00 00 00  03 00 00 00  01 01 01"},
      {"scaled unit km",
       [] {
         auto f = std::make_unique<ScaledUnitFormat>();
         f->suffix = u" km";
         f->divisor = 0.5;
         return f;
       },
       "06  01 2B 00 00 00  " + d + "  03 20 00 6B 00 6D 00  00 00 00 00 00 00 E0 3F"},
      {"percent times 100",
       [] {
         auto f = std::make_unique<PercentFormat>();
         f->multiply_by_100 = true;
         return f;
       },
       "02  01 1D 00 00 00  " + d + "  01"},
      {"fraction eighths",
       [] {
         auto f = std::make_unique<FractionFormat>();
         f->fraction_mode = 1;
         f->fraction_digits = 8;
         return f;
       },
       "03  01 0C 00 00 00  01 00 00 00  08 00 00 00"},
      {"angle in radians without degrees",
       [] {
         auto f = std::make_unique<AngleFormat>();
         f->value_in_degrees = false;
         f->show_degrees = false;
         return f;
       },
       "05  01 1E 00 00 00  " + d + "  00 00"},
      {"scientific, negative decimals kept as stored",
       [] {
         auto f = std::make_unique<ScientificFormat>();
         f->decimals = -1;
         return f;
       },
       "01  01 08 00 00 00  FF FF FF FF"},
  };
}

// Each format writes its kind byte and chunk exactly; reading the bytes back gives the same
// class, which writes the same bytes again and consumes all of them.
TEST(NumberFormatArchive, GoldenBytesRoundTrip) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    const std::string expected = test_hex::text(test_hex::bytes(c.hex));
    std::unique_ptr<NumberFormat> original = c.make();
    EXPECT_EQ(written(original.get()), expected);

    MemoryArchive reader(blob_of(test_hex::bytes(c.hex)));
    std::unique_ptr<NumberFormat> back = read_number_format(reader);
    EXPECT_EQ(reader.Tell(), reader.size());
    if (!original) {
      EXPECT_EQ(back, nullptr);
      continue;
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->TypeId(), original->TypeId());
    EXPECT_EQ(written(back.get()), expected);
    EXPECT_TRUE(serialized_equal(*back, *original));
  }
}

TEST(NumberFormatArchive, FieldsReadBack) {
  MemoryArchive reader(blob_of(test_hex::bytes(
      "06  01 2B 00 00 00  01 17 00 00 00  00 00 00 00  14 00 00 00  01 00 00 00  03 00 00 00  01 00 01"
      "  03 20 00 6B 00 6D 00  00 00 00 00 00 00 E0 3F")));
  std::unique_ptr<NumberFormat> read = read_number_format(reader);
  auto* f = query_type<ScaledUnitFormat>(read.get(), type_ids::kScaledUnitFormat);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->alignment, 0);
  EXPECT_EQ(f->width, 20);
  EXPECT_EQ(f->rounding_mode, 1);
  EXPECT_EQ(f->rounding_digits, 3);
  EXPECT_TRUE(f->show_plus);
  EXPECT_FALSE(f->use_grouping);
  EXPECT_TRUE(f->keep_trailing_zeros);
  EXPECT_EQ(f->suffix.view(), u" km");
  EXPECT_EQ(f->divisor, 0.5);
}

// The kind comes from the first id the format answers in the order 1009, 1008, 1007, 1006,
// 1005, 1010, 1004: heirs of the decimal format answer 1004 too.
TEST(NumberFormatArchive, KindProbeOrder) {
  // A format of another family that answers the ids it is asked for.
  class Probe final : public NumberFormat {
   public:
    explicit Probe(std::vector<int32_t> ids) : ids_(std::move(ids)) {}
    void* QueryType(int32_t id) override {
      for (int32_t i : ids_)
        if (i == id) return this;
      return nullptr;
    }
    void Write(Archive& archive) override { archive_write_u8(archive, 0xEE); }
    void Read(Archive&) override {}
    str_t Format(const qzd::qzd_variant_t&) const override { return str_t(); }

   private:
    std::vector<int32_t> ids_;
  };
  const struct {
    std::vector<int32_t> ids;
    const char* hex;
  } cases[] = {
      {{1004, 1010, 1005, 1006, 1007, 1008, 1009}, "01 EE"},
      {{1004, 1010, 1005, 1006, 1007, 1008}, "02 EE"},
      {{1004, 1010, 1005, 1006, 1007}, "03 EE"},
      {{1004, 1010, 1005, 1006}, "04 EE"},
      {{1004, 1010, 1005}, "05 EE"},
      {{1004, 1010}, "06 EE"},
      {{1004, 1003}, "07 EE"},
      {{1003}, "00 EE"},  // another family: kind 0, then its own body
      {{}, "00 EE"},
  };
  for (const auto& c : cases) {
    Probe probe(c.ids);
    EXPECT_EQ(written(&probe), c.hex);
  }
}

TEST(NumberFormatArchive, UnknownKindsReadNothingMore) {
  for (const char* hex : {"00 07", "08 07", "09 07", "FF 07"}) {
    SCOPED_TRACE(hex);
    MemoryArchive reader(blob_of(test_hex::bytes(hex)));
    EXPECT_EQ(read_number_format(reader), nullptr);
    EXPECT_EQ(reader.Tell(), 1u);
  }
}

// Booleans are true exactly when their byte is 1.
TEST(NumberFormatArchive, FlagsAreTrueOnlyForOne) {
  MemoryArchive reader(blob_of(test_hex::bytes(
      "05  01 1E 00 00 00  01 17 00 00 00  01 00 00 00  0C 00 00 00  00 00 00 00  06 00 00 00  02 FF 01"
      "  01 80")));
  std::unique_ptr<NumberFormat> read = read_number_format(reader);
  auto* f = query_type<AngleFormat>(read.get(), type_ids::kAngleFormat);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->show_plus);
  EXPECT_FALSE(f->use_grouping);
  EXPECT_TRUE(f->keep_trailing_zeros);
  EXPECT_TRUE(f->value_in_degrees);
  EXPECT_FALSE(f->show_degrees);
}

// A chunk longer than the fields the reader knows is skipped to its end; the version byte is
// not examined.
TEST(NumberFormatArchive, LongerChunksAreSkipped) {
  MemoryArchive reader(blob_of(test_hex::bytes(
      "01  02 0A 00 00 00  03 00 00 00  AA BB  07")));
  std::unique_ptr<NumberFormat> read = read_number_format(reader);
  auto* f = query_type<ScientificFormat>(read.get(), type_ids::kScientificFormat);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->decimals, 3);
  EXPECT_EQ(reader.Tell(), 12u);
  EXPECT_EQ(archive_read_u8(reader), 0x07);
}

// Damaged bytes end in a clean framework error, and a failed read leaves the object as it
// was.
TEST(NumberFormatArchive, DamagedBytesFailCleanly) {
  const std::string damaged[] = {
      "07",                                              // no chunk
      "07  01 17 00",                                    // cut inside the length
      "07  01 17 00 00 00  01 00 00 00",                 // cut inside the body
      "07  01 FF FF FF 7F  01 00 00 00",                 // length past the end
      "07  01 02 00 00 00  01 00 00 00",                 // length shorter than itself
      "06  01 21 00 00 00  " + std::string(kDefaultDecimalChunk) + "  FF FF FF FF 0F",  // string count past the end
      "02  01 1D 00 00 00  01 17 00 00",                 // inner chunk cut
      "03  01 0C 00 00 00  00 00",                       // fraction cut
  };
  for (const std::string& hex : damaged) {
    SCOPED_TRACE(hex);
    MemoryArchive reader(blob_of(test_hex::bytes(hex)));
    EXPECT_THROW(read_number_format(reader), Pexlor::GisException);
  }

  ScaledUnitFormat kept;
  kept.suffix = u" m";
  kept.width = 7;
  MemoryArchive reader(blob_of(test_hex::bytes(
      "01 1F 00 00 00  01 17 00 00 00  00 00 00 00  14 00 00 00  01 00 00 00  03 00 00 00  01 00 01"
      "  03 20 00")));
  EXPECT_THROW(kept.Read(reader), Pexlor::GisException);
  EXPECT_EQ(kept.width, 7);
  EXPECT_EQ(kept.suffix.view(), u" m");
}

// Stored values out of any sane range are kept as stored and held to range where used.
TEST(NumberFormatArchive, OutOfRangeStoredFieldsFormatSafely) {
  MemoryArchive reader(blob_of(test_hex::bytes(
      "07  01 17 00 00 00  01 00 00 00  FF FF FF 7F  01 00 00 00  00 00 00 80  01 01 01")));
  std::unique_ptr<NumberFormat> read = read_number_format(reader);
  auto* f = query_type<DecimalFormat>(read.get(), type_ids::kDecimalFormat);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 0x7FFFFFFF);
  EXPECT_EQ(f->rounding_digits, INT32_MIN);
  const str_t text = f->FormatDouble(1234.5);
  EXPECT_EQ(text.length(), number_format_limits::kMaxWidth);
  EXPECT_EQ(text.view().substr(text.view().find_first_not_of(u' ')), u"+1,000");  // one significant digit
}

}  // namespace
