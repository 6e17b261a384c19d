// test-label: catalog
#include "db/catalog/value_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/request.h"

namespace {

using qzd::qzd_variant_t;
using qzd::variant_type;

// Exercises the cell functions that carry column values through a request stream. Values are
// written in order, the stream is rewound, and each read takes the next value, so reads must
// follow the writing order. The column type passed to a call, not the stream, selects how a value
// is handled. Refused types are reported by throwing a C string, which the tests catch and
// compare. The last tests cover arrays of parameter cells and the conversion of UTF-8 text into a
// fixed buffer.
struct Case {
  const char* name;
  int32_t column_type;
  qzd_variant_t cell;
  variant_type row_type;    // what a result row reads
  // Differs from row_type only for column type 1, where a short is widened to kInt32.
  variant_type value_type;  // what the server reads into a cell
};

std::vector<Case> cases() {
  const uint8_t bytes[] = {9, 8, 7};
  qzd::raster_record_t raster;
  raster.set_bands(3);
  sunvex::shp_t shape;
  shape.create(1, 1, 0, 0, 0);
  return {
      {"short", 1, qzd_variant_t().set_int16(-300), variant_type::kInt16, variant_type::kInt32},
      {"int", 2, qzd_variant_t().set_int32(123456), variant_type::kInt32, variant_type::kInt32},
      {"int64 3", 3, qzd_variant_t().set_int64(int64_t{1} << 50), variant_type::kInt64, variant_type::kInt64},
      {"int64 4", 4, qzd_variant_t().set_int64(-5), variant_type::kInt64, variant_type::kInt64},
      {"float", 5, qzd_variant_t().set_float(1.25f), variant_type::kFloat, variant_type::kFloat},
      {"double", 6, qzd_variant_t().set_double(0.1), variant_type::kDouble, variant_type::kDouble},
      {"string", 7, qzd_variant_t().set_string(u"na\u00EFve"), variant_type::kString, variant_type::kString},
      {"shape", 8, qzd_variant_t().set_shape(shape), variant_type::kShape, variant_type::kShape},
      {"blob", 9, qzd_variant_t().set_blob(sunvex::blob_t(bytes, 3)), variant_type::kBytes, variant_type::kBytes},
      {"serialized", 12, qzd_variant_t().set_blob(sunvex::blob_t(bytes, 3)), variant_type::kBytes, variant_type::kBytes},
      {"raster", 10, qzd_variant_t().set_raster(raster), variant_type::kRaster, variant_type::kRaster},
  };
}

// Parameters written by the client come back to the server and to a result row unchanged.
TEST(ValueCells, EveryColumnTypeRoundTrips) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    qzd::inproc_request_t r;
    qzd::write_param_cell(r, c.column_type, c.cell);
    // The second copy is for read_value_cell, since read_row_cell consumes the first.
    qzd::write_param_cell(r, c.column_type, c.cell);
    qzd::write_param_cell(r, c.column_type, qzd_variant_t());  // empty: null
    r.rewind();
    qzd_variant_t row, value;
    qzd::read_row_cell(r, c.column_type, row);
    EXPECT_EQ(row.type(), c.row_type);
    EXPECT_TRUE(qzd::read_value_cell(r, c.column_type, value));
    EXPECT_EQ(value.type(), c.value_type);
    // A short's value cell is a kInt32 while the original is a kInt16, so equality with c.cell is
    // not asserted. Rasters are checked by type alone.
    if (c.column_type != 1 && c.column_type != 10) {
      EXPECT_EQ(row, c.cell);
      EXPECT_EQ(value, c.cell);
    }
    // Starts filled, so the check below shows that reading a null clears what the cell held.
    qzd_variant_t last = c.cell;
    qzd::read_row_cell(r, c.column_type, last);
    EXPECT_TRUE(last.empty());
  }
}

TEST(ValueCells, ShortsFloatsAndRectangles) {
  qzd::inproc_request_t r;
  r.write_int(0x12345);   // a short column's value arrives in 32 bits
  r.write_double(0.1);    // narrowed for a float column
  r.write_int(99);        // never read: column type 11 reads nothing
  r.rewind();
  qzd_variant_t cell;
  qzd::read_row_cell(r, 1, cell);
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  EXPECT_EQ(cell.Get<int16_t>(), 0x2345);
  qzd::read_row_cell(r, 5, cell);
  EXPECT_EQ(cell.Get<float>(), 0.1f);
  // The cell still holds the float here, so an empty result means it was cleared.
  qzd::read_row_cell(r, 11, cell);
  EXPECT_TRUE(cell.empty());
  qzd::read_row_cell(r, 99, cell);
  EXPECT_TRUE(cell.empty());
  int32_t next = 0;
  // Getting 99 now proves that types 11 and 99 consumed nothing from the stream.
  ASSERT_TRUE(r.read_int(next));
  EXPECT_EQ(next, 99);
}

TEST(ValueCells, ParameterErrors) {
  struct Row {
    int32_t column_type;
    qzd_variant_t cell;
    const char* error;
  };
  // Writing does not convert between numeric types: a double is refused for a float column, and an
  // int32 for a short one, even when the value would fit.
  const Row rows[] = {
      {5, qzd_variant_t().set_double(1.0), "Parameter type of incompatible type"},
      {1, qzd_variant_t().set_int32(1), "Parameter type of incompatible type"},
      {9, qzd_variant_t().set_blob_stream(qzd::blob_io_t()), "Parameter type of incompatible type"},
      {11, qzd_variant_t().set_int32(1), "unsupported type"},
      {0, qzd_variant_t().set_int32(1), "unsupported type"},
  };
  for (const Row& row : rows) {
    qzd::inproc_request_t r;
    try {
      qzd::write_param_cell(r, row.column_type, row.cell);
      ADD_FAILURE() << "column type " << row.column_type << " accepted";
    } catch (const char* message) {
      EXPECT_STREQ(message, row.error);
    }
    EXPECT_EQ(r.stream().size(), 0u);  // nothing of the value was written
  }
  // An empty cell is null for every column type, even those without values.
  qzd::inproc_request_t r;
  // Type 11 threw above when given a value, so emptiness must be tested before the column type.
  qzd::write_param_cell(r, 11, qzd_variant_t());
  EXPECT_EQ(r.stream().size(), 1u);
}

TEST(ValueCells, ParameterSlots) {
  qzd::inproc_request_t r;
  r.write_int(7);
  r.write_wstr(u"abc");
  r.write_null();
  r.write_double(2.5);
  r.rewind();
  // One slot serves every read, so each call must replace what the previous one left.
  qzd::param_slot_t slot;
  EXPECT_TRUE(qzd::read_param_slot(r, 1, slot));
  EXPECT_EQ(slot.i32, 7);
  EXPECT_TRUE(qzd::read_param_slot(r, 7, slot));
  ASSERT_NE(slot.text, nullptr);
  EXPECT_EQ(*slot.text, u"abc");
  // A null is accepted under whichever column type is asked for, here a shape.
  EXPECT_TRUE(qzd::read_param_slot(r, 8, slot));
  EXPECT_TRUE(slot.is_null);
  EXPECT_EQ(slot.shape, nullptr);
  EXPECT_TRUE(qzd::read_param_slot(r, 5, slot));
  EXPECT_EQ(slot.d, 2.5);
  try {
    qzd::read_param_slot(r, 11, slot);
    ADD_FAILURE() << "rect parameter accepted";
  } catch (const char* message) {
    EXPECT_STREQ(message, "unsupported type");
  }
}

TEST(ValueCells, ArraysStartEmpty) {
  for (int32_t n : {0, 1, 17}) {
    qzd_variant_t* cells = qzd::param_cells_new(n);
    ASSERT_NE(cells, nullptr);
    // A count of zero still gives a real array to delete, unlike the negative count below, which
    // gives nullptr.
    EXPECT_EQ(qzd::param_cells_count(cells), n);
    for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(cells[i].empty());
    if (n > 0) cells[n - 1].set_string(u"owned");  // freed with the array
    qzd::param_cells_delete(cells);
  }
  EXPECT_EQ(qzd::param_cells_new(-1), nullptr);
  qzd::param_cells_delete(nullptr);
}

TEST(ValueCells, StoredUtf8ToWide) {
  char16_t buffer[8];
  // The length counts bytes: three for "caf" and two for the accented letter, giving four
  // characters.
  qzd::cell_utf8_to_wide("caf\xC3\xA9", 5, buffer, 8);
  EXPECT_EQ(std::u16string(buffer), u"caf\u00E9");
  // Eight units hold seven characters and the terminator, so the text is cut after "g".
  qzd::cell_utf8_to_wide("abcdefghijk", 11, buffer, 8);
  EXPECT_EQ(std::u16string(buffer), u"abcdefg");
  // The buffer still holds "abcdefg", so the empty result shows that a terminator is written even
  // when no character is produced.
  qzd::cell_utf8_to_wide("\xC3", 1, buffer, 8);  // cut sequence
  EXPECT_EQ(std::u16string(buffer), u"");
}

}  // namespace
