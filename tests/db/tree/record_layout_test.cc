// test-label: codecs
#include "db/tree/record_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/shape.h"
#include "db/base/arena.h"
#include "db/tree/grid_rect.h"
#include "db/tree/value_handle.h"

namespace {

using qzd::aggr_t;
using qzd::arena_t;
using qzd::bytes_value_t;
using qzd::row_t;

// Runs f and returns the message of a thrown C string, or an empty string if nothing was thrown,
// so a missing refusal fails the comparison. An exception of another type passes through and fails
// the test.
std::string raised(auto&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

std::string text_of(const bytes_value_t& v) {
  // The length decides how much is read, so a value without a terminator works too. Null data gets
  // a text of its own, to keep it apart from an empty value.
  return v.data ? std::string(reinterpret_cast<const char*>(v.data), static_cast<size_t>(v.length)) : "<null>";
}

// --- layouts -----------------------------------------------------------------------------

TEST(RecordLayout, NormalisesCodesAndPlacesSlotsBackToBack) {
  struct Case {
    std::vector<int32_t> given;
    std::vector<int32_t> stored;
    std::vector<uint32_t> offsets;
    int32_t row_size;
  };
  // The handle sizes depend on the platform's pointers and padding, so the expected offsets are
  // built from sizeof and not written as numbers.
  const uint32_t S = sizeof(qzd::shape_handle_t), B = sizeof(qzd::blob_handle_t), R = sizeof(qzd::raster_handle_t);
  // Codes 1 to 4 are stored as 3 and take 8 bytes, 5 becomes 6 and takes 24, 7 takes 16 and 11
  // takes 40. So {2, 5, 7} gives offsets 0, 8 and 8 + 24 = 32, and a row of 32 + 16 = 48 bytes.
  // Code 12 takes the room of a blob handle, like 9.
  const Case cases[] = {
      {{2, 5, 7}, {3, 6, 7}, {0, 8, 32}, 48},
      {{1, 2, 3, 4}, {3, 3, 3, 3}, {0, 8, 16, 24}, 32},
      {{5, 6, 11}, {6, 6, 11}, {0, 24, 48}, 88},
      {{8, 9, 10, 12}, {8, 9, 10, 12}, {0, S, S + B, S + B + R}, static_cast<int32_t>(S + 2 * B + R)},
      // Codes outside 1..12 stay as they are and take no room.
      {{0, 3, 13, -1, 6}, {0, 3, 13, -1, 6}, {0, 0, 8, 8, 8}, 32},
      {{}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    aggr_t layout(static_cast<int32_t>(c.given.size()), c.given.data());
    ASSERT_EQ(layout.column_count(), static_cast<int32_t>(c.given.size()));
    for (size_t i = 0; i < c.given.size(); ++i) {
      EXPECT_EQ(layout.column_type(static_cast<int32_t>(i)), c.stored[i]) << i;
      EXPECT_EQ(layout.slot_offset(static_cast<int32_t>(i)), c.offsets[i]) << i;
    }
    // An index just past the end or below zero gives 0 instead of reading outside the array of
    // codes.
    EXPECT_EQ(layout.column_type(static_cast<int32_t>(c.given.size())), 0);
    EXPECT_EQ(layout.column_type(-1), 0);
    EXPECT_EQ(layout.row_size(), c.row_size);
    EXPECT_EQ(layout.storage_mode(), 2);
  }
}

TEST(RecordLayout, RefusesMoreColumnsThanARowHolds) {
  std::vector<int32_t> codes(256, 3);
  // The layout itself refuses 256 columns, so no row can be built on it. The same codes cut to 255
  // are accepted, which makes 255 the inclusive limit.
  EXPECT_EQ(raised([&] { aggr_t layout(256, codes.data()); }), "too many columns");
  aggr_t ok(255, codes.data());
  row_t row(ok, nullptr);
  EXPECT_EQ(row.count, 255);
  ok.clear_row(row);
}

TEST(RecordLayout, UnknownColumnsAreInertInRows) {
  // Code 99 takes no room, so the string column starts at 8, right after the integer, and has the
  // same offset as the unknown column. Comparing, copying and clearing must pass over the middle
  // column, or they would treat the string's bytes as its value.
  const int32_t codes[] = {3, 99, 7};
  aggr_t layout(3, codes);
  row_t a(layout, nullptr), b(layout, nullptr);
  layout.set_int(a, 0, 1);
  layout.set_int(b, 0, 1);
  EXPECT_TRUE(layout.rows_equal(a, b));
  layout.copy_row(b, a, nullptr, true);
  layout.clear_row(a);
  layout.clear_row(b);
}

// --- values ------------------------------------------------------------------------------

TEST(RecordLayout, SettersRefuseColumnsBeyondTheFilledCount) {
  const int32_t codes[] = {3, 3, 3};
  aggr_t layout(3, codes);
  row_t row(layout, nullptr);
  // The layout has three columns but only two count as filled, so column 2 has a slot and is still
  // out of reach for setters and value_ptr.
  row.set_count(2);
  EXPECT_TRUE(layout.set_int(row, 1, 7));
  EXPECT_FALSE(layout.set_int(row, 2, 9));
  // Column 2 lies at 2 * 8 = 16. Its slot still holds the zero of a new row, so the refused setter
  // wrote nothing.
  EXPECT_EQ(*row.slot<int64_t>(16), 0);
  void* p = nullptr;
  EXPECT_FALSE(layout.value_ptr(row, 2, &p));
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(layout.value_ptr(row, 1, &p));
  // The pointer leads into the row's own buffer and not to a copy, so writing through it changes
  // the row.
  EXPECT_EQ(p, row.buffer + 8);
  EXPECT_EQ(*static_cast<int64_t*>(p), 7);
  // A setter of another value type leaves the slot alone.
  EXPECT_FALSE(layout.set_double(row, 0, 1.5));
  layout.clear_row(row);
}

TEST(RecordLayout, DoubleSlotsKeepTheirWorkFields) {
  const int32_t codes[] = {5};
  aggr_t layout(1, codes);
  row_t a(layout, nullptr), b(layout, nullptr);
  ASSERT_TRUE(layout.set_double(a, 0, -2.5));
  qzd::double_value_t* v = nullptr;
  ASSERT_TRUE(layout.value_ptr_double(a, 0, &v));
  EXPECT_EQ(v->value, -2.5);
  // A new value starts with its grid fields at 0. The code sets them through the pointer, since
  // set_double takes only the number.
  EXPECT_EQ(v->grid_index, 0);
  v->grid_index = 11;
  v->grid_correction = -3;
  // The whole 24-byte slot has to be copied. Copying the number alone would lose the two grid
  // fields checked below.
  layout.copy_row(b, a, nullptr, false);
  qzd::double_value_t* w = nullptr;
  ASSERT_TRUE(layout.value_ptr_double(b, 0, &w));
  EXPECT_EQ(w->value, -2.5);
  EXPECT_EQ(w->grid_index, 11);
  EXPECT_EQ(w->grid_correction, -3);
}

TEST(RecordLayout, StringSlotsShareCopyOrOwnAsAsked) {
  const int32_t codes[] = {7};
  aggr_t layout(1, codes);
  arena_t arena;
  char text[] = "abc";

  row_t shared(layout, nullptr);
  bytes_value_t v{reinterpret_cast<const uint8_t*>(text), 3, 0};
  ASSERT_TRUE(layout.set_bytes(shared, 0, v));
  bytes_value_t* s = nullptr;
  ASSERT_TRUE(layout.value_ptr_string(shared, 0, &s));
  // set_bytes keeps the caller's pointer, so the buffer must outlive the row, and owned 0 keeps
  // clear_row from freeing it.
  EXPECT_EQ(s->data, v.data);
  EXPECT_EQ(s->owned, 0);

  // set_text copies into the arena: the row does not depend on the caller's buffer.
  row_t in_arena(layout, &arena);
  ASSERT_TRUE(layout.set_text(in_arena, 0, text, &arena));
  ASSERT_TRUE(layout.value_ptr_string(in_arena, 0, &s));
  EXPECT_NE(s->data, v.data);
  EXPECT_EQ(s->owned, 0);
  // A terminator follows the three bytes without being counted in the length.
  EXPECT_EQ(s->data[3], 0);
  // Changing the caller's buffer shows that the arena copy is separate. The shared row still
  // points at this buffer.
  std::memcpy(text, "xyz", 3);
  EXPECT_EQ(text_of(*s), "abc");
  // Null text is accepted and stored as null data with length 0. The pointer s still leads to the
  // same slot, so it shows the new state without another lookup.
  ASSERT_TRUE(layout.set_text(in_arena, 0, nullptr, &arena));
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(s->length, 0);

  // set_wstr stores an owned UTF-8 copy, freed by clear_row.
  row_t owned(layout, nullptr);
  ASSERT_TRUE(layout.set_wstr(owned, 0, u"\u00e9t\u00e9"));
  ASSERT_TRUE(layout.value_ptr_string(owned, 0, &s));
  EXPECT_EQ(s->owned, 1);
  // Each accented letter takes two bytes in UTF-8 and the t one, so the length is 5 and the
  // terminator sits at index 5.
  EXPECT_EQ(text_of(*s), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(s->data[5], 0);

  // Copies: with the flag an owned copy; with an arena and no flag a copy in the arena;
  // without either the data is shared.
  row_t a(layout, nullptr), b(layout, &arena), c(layout, nullptr);
  layout.copy_row(a, owned, nullptr, true);
  layout.copy_row(b, owned, &arena, false);
  layout.copy_row(c, owned, nullptr, false);
  bytes_value_t *sa = nullptr, *sb = nullptr, *sc = nullptr, *so = nullptr;
  layout.value_ptr_string(a, 0, &sa);
  layout.value_ptr_string(b, 0, &sb);
  layout.value_ptr_string(c, 0, &sc);
  layout.value_ptr_string(owned, 0, &so);
  // The three copies differ in who frees the bytes: a frees its own, those of b go with the arena,
  // and c depends on the row it was copied from.
  EXPECT_TRUE(sa->owned && sa->data != so->data);
  EXPECT_TRUE(!sb->owned && sb->data != so->data);
  EXPECT_TRUE(!sc->owned && sc->data == so->data);
  EXPECT_EQ(text_of(*sa), text_of(*so));
  EXPECT_EQ(text_of(*sb), text_of(*so));
  // Clearing c must not free the bytes it shares, or clearing owned would free them a second time.
  // It also comes first because the pointer in c is stale once owned is cleared.
  layout.clear_row(c);
  layout.clear_row(owned);
  // The owned copy in a outlives its source, which the line above has just cleared.
  EXPECT_EQ(text_of(*sa), "\xc3\xa9t\xc3\xa9");
  layout.clear_row(a);
  EXPECT_EQ(a.count, 0);
}

TEST(RecordLayout, HandleSlotsStartEmpty) {
  const int32_t codes[] = {8, 9, 10, 12};
  aggr_t layout(4, codes);
  row_t row(layout, nullptr);
  qzd::raster_handle_t* r = nullptr;
  ASSERT_TRUE(layout.value_ptr_raster(row, 2, &r));
  // A mask size of -1 means that there is no mask, so a new handle differs from one whose mask has
  // length 0.
  EXPECT_EQ(r->mask_size, -1);
  EXPECT_EQ(r->data, nullptr);
  qzd::blob_handle_t* b = nullptr;
  // Column 3 has code 12 and is reached through the blob accessor, which fits the room the layout
  // gives it.
  ASSERT_TRUE(layout.value_ptr_blob(row, 3, &b));
  EXPECT_EQ(b->size, 0);
  layout.clear_row(row);
}

// --- comparison --------------------------------------------------------------------------

TEST(RecordLayout, RowsOrderColumnByColumnWithPrefixesFirst) {
  const int32_t codes[] = {3, 3, 3};
  aggr_t layout(3, codes);
  auto make = [&](std::vector<int64_t> values) {
    auto row = std::make_unique<row_t>(layout, nullptr);
    // The count comes first, because set_int refuses columns at or beyond it. It also gives the
    // test rows of different lengths under one layout.
    row->set_count(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) layout.set_int(*row, static_cast<int32_t>(i), values[i]);
    return row;
  };
  struct Case {
    std::vector<int64_t> a, b;
    int sign;  // of compare_rows
    bool less, less_equal, greater_equal, greater, equal;
  };
  // compare_rows looks only at the columns both rows have, so {1, 2} against {1, 2, 0} gives 0.
  // The other operators then use the length: the shorter row is less, and the two are not equal.
  // The INT64_MIN row rules out comparing by subtraction, which would overflow.
  const Case cases[] = {
      {{1, 2}, {1, 2, 0}, 0, true, true, false, false, false},
      {{1, 3}, {1, 2, 0}, 1, false, false, true, true, false},
      {{1, 2, 0}, {1, 2}, 0, false, false, true, true, false},
      {{1, 2}, {1, 2}, 0, false, true, true, false, true},
      {{-5}, {4}, -1, true, true, false, false, false},
      {{INT64_MIN}, {INT64_MAX}, -1, true, true, false, false, false},
      {{}, {}, 0, false, true, true, false, true},
      {{}, {0}, 0, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    auto a = make(c.a), b = make(c.b);
    const int r = layout.compare_rows(*a, *b);
    // Only the sign is checked, as the size of the result is not part of what callers may rely on.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(layout.row_less(*a, *b), c.less);
    EXPECT_EQ(layout.row_less_equal(*a, *b), c.less_equal);
    EXPECT_EQ(layout.row_greater_equal(*a, *b), c.greater_equal);
    EXPECT_EQ(layout.row_greater(*a, *b), c.greater);
    EXPECT_EQ(layout.rows_equal(*a, *b), c.equal);
    EXPECT_EQ(layout.rows_differ(*a, *b), !c.equal);
  }
}

TEST(RecordLayout, StringsCompareAsUnsignedBytesUpToTheTerminator) {
  // Shared values without terminators: the compare never reads past a value's length.
  auto heap = [](const char* s) {
    const size_t n = std::strlen(s);
    // The buffer has exactly n bytes, so a memory checker can catch a read beyond them. For an
    // empty string, new with size 0 still gives a non-null pointer, so the value counts as empty
    // and not as null.
    auto* p = new uint8_t[n];
    std::memcpy(p, s, n);
    return p;
  };
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The result is the difference of the first unequal bytes, and a value that has ended counts as
  // 0 there: "ab" against "abc" gives 0 - 99 = -99. The byte 0xff must give 255 - 97 = 158, where
  // signed characters would give a negative number.
  const Case cases[] = {
      {"abc", "abd", 'c' - 'd'}, {"abd", "abc", 'd' - 'c'}, {"ab", "abc", -'c'},  {"abc", "ab", 'c'},
      {"abc", "abc", 0},         {"", "a", -'a'},           {"\xff", "a", 0xff - 'a'},
  };
  for (const Case& c : cases) {
    uint8_t* pa = heap(c.a);
    uint8_t* pb = heap(c.b);
    const bytes_value_t a{pa, static_cast<int32_t>(std::strlen(c.a)), 0};
    const bytes_value_t b{pb, static_cast<int32_t>(std::strlen(c.b)), 0};
    EXPECT_EQ(qzd::compare_bytes(a, b), c.expected) << c.a << " " << c.b;
    delete[] pa;
    delete[] pb;
  }
  const uint8_t x[] = "x";
  // The value same has the data pointer of value but length 0. They still compare as equal,
  // because identical pointers end the comparison before the lengths count.
  const bytes_value_t null_value{}, value{x, 1, 0}, same{x, 0, 0};
  // A null value sorts before one with data, and two null values are equal.
  EXPECT_EQ(qzd::compare_bytes(null_value, value), -1);
  EXPECT_EQ(qzd::compare_bytes(value, null_value), 1);
  EXPECT_EQ(qzd::compare_bytes(null_value, null_value), 0);
  EXPECT_EQ(qzd::compare_bytes(value, same), 0);  // the same data
}

TEST(RecordLayout, RectColumnsCompareByKeyAndDoublesBySign) {
  const int32_t codes[] = {11, 6};
  aggr_t layout(2, codes);
  row_t a(layout, nullptr), b(layout, nullptr);
  qzd::grid_rect_t ra, rb;
  // The arguments are x0, x1, y0, y1. The first rectangle has the smaller x0 but the larger x1, so
  // the order below shows that x0 decides.
  ra.set(1, 5, 0, 0);
  rb.set(2, 3, 0, 0);
  ASSERT_TRUE(layout.set_rect(a, 0, ra));
  ASSERT_TRUE(layout.set_rect(b, 0, rb));
  EXPECT_EQ(layout.compare_rows(a, b), qzd::compare_grid_keys(ra, rb));
  EXPECT_LT(qzd::compare_grid_keys(ra, rb), 0);  // x0 is the most significant dimension
  // Equal rectangles leave the decision to the double in the second column.
  ASSERT_TRUE(layout.set_rect(b, 0, ra));
  // The two zeros differ in their sign bit but are equal as numbers, so the comparison must work
  // on values and not on bytes.
  layout.set_double(a, 1, -0.0);
  layout.set_double(b, 1, 0.0);
  EXPECT_EQ(layout.compare_rows(a, b), 0);
  // The difference is only 1e-300 and would become 0 if turned into an int, so the result has to
  // come from its sign.
  layout.set_double(b, 1, -1e-300);
  EXPECT_GT(layout.compare_rows(a, b), 0);
}

// --- grid rectangles ---------------------------------------------------------------------

// Interleaves the bits one at a time, straight from the key's definition.
void reference_key(const qzd::grid_rect_t& r, uint32_t key[4]) {
  key[0] = key[1] = key[2] = key[3] = 0;
  // The upper edges go in inverted, so with equal lower edges the rectangle reaching further gets
  // the smaller key and sorts first.
  const uint32_t dims[4] = {r.x0, ~r.x1, r.y0, ~r.y1};
  for (int i = 0; i < 32; ++i) {
    for (int d = 0; d < 4; ++d) {
      // Each index bit i fills one group of four key bits, with x0 on top. Bit 31 of x0 lands at 4
      // * 31 + 3 = 127, the highest bit of key[3], which makes that the most significant word.
      const int bit = 4 * i + 3 - d;
      if (dims[d] >> i & 1) key[bit / 32] |= 1u << (bit % 32);
    }
  }
}

TEST(GridRect, KeyInterleavesTheFourIndexes) {
  const uint32_t values[][4] = {{0, 0, 0, 0},
                                {1, 2, 3, 4},
                                {0xFFFFFFFF, 0, 0xFFFFFFFF, 0},
                                {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0xF0F0F0F0},
                                {7, 100000, 65536, 4294967295u}};
  for (const auto& v : values) {
    qzd::grid_rect_t r;
    r.set(v[0], v[1], v[2], v[3]);
    uint32_t expected[4];
    reference_key(r, expected);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(r.key[w], expected[w]) << w;
    // The subtraction is unsigned and wraps before the cast: for x0 = 0xFFFFFFFF and x1 = 0 the
    // width is 1. A span over INT32_MAX comes out negative, as the last case shows with 4294967295
    // - 65536, stored as -65537.
    EXPECT_EQ(r.width, static_cast<int32_t>(v[1] - v[0]));
    EXPECT_EQ(r.height, static_cast<int32_t>(v[3] - v[2]));
  }
  // All four indexes 0: ~x1 and ~y1 fill their bits.
  qzd::grid_rect_t zero;
  zero.set(0, 0, 0, 0);
  // The inverted zeros set bits 2 and 0 of each group of four, which is binary 0101, or 5, in
  // every hex digit.
  for (uint32_t w : zero.key) EXPECT_EQ(w, 0x55555555u);
}

// --- value handles -----------------------------------------------------------------------

TEST(ValueHandles, BlobCopiesGoToTheArenaOnlyWhenSmall) {
  arena_t arena;
  std::vector<uint8_t> big(200, 7), small(100, 9);
  struct Case {
    std::vector<uint8_t>* bytes;
    bool owned;
  };
  // Both copies get the same arena and the same flag, so the size alone decides: 200 bytes become
  // an owned block and 100 bytes go to the arena.
  for (const Case c : {Case{&big, true}, Case{&small, false}}) {
    qzd::blob_handle_t source, copy;
    source.assign_bytes(c.bytes->data(), static_cast<int32_t>(c.bytes->size()), nullptr, false);
    copy.copy_from(source, &arena, true);
    EXPECT_EQ(copy.owned, c.owned ? 1 : 0);
    EXPECT_NE(copy.data, source.data);
    EXPECT_EQ(copy.size, source.size);
    EXPECT_EQ(std::memcmp(copy.data, c.bytes->data(), c.bytes->size()), 0);
    // Called for both kinds of copy, so release has to go by the owned flag and leave arena memory
    // to the arena.
    copy.release();
  }
  qzd::blob_handle_t paged, copy;
  paged.in_pages = 1;
  paged.size = 5000;
  // This handle says its bytes are in pages but holds no data, so a full copy is refused.
  // copy_into_arena accepts it and carries the size over with null data.
  EXPECT_EQ(raised([&] { copy.copy_from(paged, nullptr, true); }), "can not copy blob handle");
  copy.copy_into_arena(paged, &arena);
  EXPECT_EQ(copy.size, 5000);
  EXPECT_EQ(copy.data, nullptr);
}

TEST(ValueHandles, BlobCopyOfABorrowedViewOfItself) {
  // The source borrows this handle's own bytes: the copy is taken before they are freed.
  qzd::blob_handle_t owner, view;
  const uint8_t bytes[] = {1, 2, 3, 4};
  owner.assign_bytes(bytes, 4, nullptr, true);
  // Without an arena and with the flag off, view takes over the pointer and not the bytes, so it
  // is valid only as long as owner keeps its block.
  view.copy_from(owner, nullptr, false);
  // Here source and target share one block. If owner freed its bytes before copying, view would
  // point to freed memory and the four bytes would be lost.
  owner.copy_from(view, nullptr, true);
  EXPECT_EQ(std::memcmp(owner.data, bytes, 4), 0);
  owner.release();
}

TEST(ValueHandles, ShapeCopiesLoadThroughTheCoderWhenPaged) {
  // The load hook below captures nothing, and a static local can be used in a lambda without a
  // capture.
  static int loads;
  loads = 0;  // a repeated run starts counting afresh
  qzd::shape_value_hooks_t hooks;
  hooks.load = [](const qzd::shape_handle_t&, sunvex::shp_t& shape, arena_t*) {
    ++loads;
    return shape.create(1, 1, 0, 0);  // a point shape
  };
  // The handle has no bytes of its own, only the coder that can produce the shape. copy_from has
  // to call load and turn the result into a record.
  qzd::shape_handle_t paged;
  paged.coder = &hooks;
  paged.in_pages = 1;
  paged.point_count = 1;
  paged.shape_type = 1;
  qzd::shape_handle_t copy;
  copy.copy_from(paged, nullptr, true);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(copy.owned, 1);
  // The copy stands by itself: it holds its own bytes, is no longer in pages and has dropped the
  // coder, so it does not depend on hooks living on.
  EXPECT_EQ(copy.coder, nullptr);
  EXPECT_EQ(copy.in_pages, 0);
  EXPECT_GT(copy.size, 4);
  EXPECT_EQ(copy.point_count, 1);
  sunvex::shp_t back;
  EXPECT_TRUE(copy.load_shape(back, nullptr));
  EXPECT_EQ(back.type(), 1);
  copy.release();

  // Without a coder there is no way to load a shape that lies in pages, so copying it is refused.
  qzd::shape_handle_t none;
  none.in_pages = 1;
  EXPECT_EQ(raised([&] { copy.copy_from(none, nullptr, true); }), "can not copy shape handle");
  const uint8_t three[3] = {1, 0, 0};
  qzd::shape_handle_t short_record;
  short_record.data = const_cast<uint8_t*>(three);
  short_record.size = 3;
  // Three bytes are too few for a shape record. Loading reports this by returning false, while the
  // copy above throws.
  EXPECT_FALSE(short_record.load_shape(back, nullptr));
}

TEST(ValueHandles, RasterCopiesKeepTheMaskBehindTheSamples) {
  uint8_t samples[] = {1, 2, 3};
  uint8_t mask[] = {9, 8};
  qzd::raster_handle_t source;
  source.data = samples;
  source.mask = mask;
  source.sample_size = 3;
  // The size covers both parts, 3 sample bytes and 2 mask bytes, although they lie in separate
  // arrays here.
  source.size = 5;
  source.mask_size = 2;
  source.words[0] = 256;
  qzd::raster_handle_t copy;
  copy.copy_from(source, nullptr, true);
  ASSERT_EQ(copy.owned, 1);
  // The copy is one block with the mask right after the samples, so its mask pointer must be set
  // anew to data + 3. Keeping the source's pointer would tie the copy to the caller's array.
  EXPECT_EQ(copy.mask, copy.data + 3);
  const uint8_t expected[] = {1, 2, 3, 9, 8};
  EXPECT_EQ(std::memcmp(copy.data, expected, 5), 0);
  EXPECT_EQ(copy.words[0], 256);
  EXPECT_EQ(copy.mask_size, 2);
  // reset frees the owned block and brings back the empty state, including the mask size of -1, so
  // the handle can be used again as it is below.
  copy.reset();
  EXPECT_EQ(copy.mask_size, -1);
  EXPECT_EQ(copy.data, nullptr);
  qzd::raster_handle_t empty;
  EXPECT_EQ(raised([&] { copy.copy_from(empty, nullptr, true); }), "can not copy raster handle");
}

}  // namespace
