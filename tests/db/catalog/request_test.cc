// test-label: catalog
#include "db/catalog/request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/shape.h"
#include "db/catalog/handle_table.h"

namespace {

using qzd::inproc_request_t;

TEST(MessageCells, HeadersAndBoxedIntegers) {
  qzd::arena_t arena;
  struct Row {
    int32_t value;
    bool inline_word;
  };
  for (const Row& row : {Row{0, true}, Row{9999, true}, Row{-9999, true}, Row{10000, false},
                         Row{-10000, false}, Row{std::numeric_limits<int32_t>::min(), false}}) {
    const qzd::cell_word_t word = arena.box_int(row.value);
    EXPECT_EQ(word == row.value, row.inline_word) << row.value;
    if (!row.inline_word) {
      EXPECT_EQ(qzd::cell_header(reinterpret_cast<void*>(word)), 0x23000004u);
    }
    EXPECT_EQ(qzd::cell_int(word), row.value);
  }
  const char16_t* empty = arena.copy_wstr(u"");
  EXPECT_EQ(qzd::cell_header(empty), 0x25000002u);
  const char16_t* text = arena.copy_wstr(u"abc");
  EXPECT_EQ(qzd::cell_header(text), 0x25000008u);
  qzd::cell_word_t* message = qzd::make_int_array_cell(arena, {29, 0, 0, 5, 1024, 1});
  EXPECT_EQ(qzd::cell_type(message), 0x21);
  EXPECT_EQ(qzd::int_array_count(message), 6u);
}

// Every reply value written and read back through one request stream.
TEST(ReplyValues, RoundTrip) {
  inproc_request_t r;
  sunvex::shp_t shape;
  shape.create(1, 1, 0, 0, 0);  // a point
  const uint8_t bytes[] = {1, 2, 3};
  const sunvex::blob_t blob(bytes, 3);
  qzd::raster_record_t raster;
  raster.set_width(256);
  raster.set_height(128);
  raster.pixels_w() = blob;

  r.write_int(-10000);
  r.write_int64(int64_t{1} << 40);
  r.write_double(-2.5);
  r.write_wstr(u"caf\u00E9");
  r.write_wstr(nullptr);
  r.write_null();
  r.write_word(0xDEADBEEF);
  r.write_shape(shape);
  r.write_blob(blob);
  r.write_raster(raster);
  r.write_blob_ref({77, 5000});
  r.rewind();

  int32_t i = 0;
  int64_t l = 0;
  double d = 0;
  qzd::str_t s;
  uint32_t w = 0;
  ASSERT_TRUE(r.read_int(i));
  EXPECT_EQ(i, -10000);
  ASSERT_TRUE(r.read_int64(l));
  EXPECT_EQ(l, int64_t{1} << 40);
  ASSERT_TRUE(r.read_double(d));
  EXPECT_EQ(d, -2.5);
  ASSERT_TRUE(r.read_wstr(s));
  EXPECT_EQ(s, u"caf\u00E9");
  ASSERT_TRUE(r.read_wstr(s));
  EXPECT_EQ(s, u"");
  EXPECT_FALSE(r.read_int(i));  // the null marker
  EXPECT_EQ(i, -10000);         // left as it was
  ASSERT_TRUE(r.read_word(w));
  EXPECT_EQ(w, 0xDEADBEEFu);
  sunvex::shp_t shape_back;
  ASSERT_TRUE(r.read_shape(shape_back));
  EXPECT_EQ(shape_back.num_points(), 1);
  sunvex::blob_t blob_back;
  ASSERT_TRUE(r.read_blob(blob_back));
  EXPECT_EQ(blob_back, blob);
  qzd::raster_record_t raster_back;
  ASSERT_TRUE(r.read_raster(raster_back));
  EXPECT_EQ(raster_back.width(), 256);
  EXPECT_EQ(raster_back.kind(), 1);  // the default kind
  EXPECT_EQ(raster_back.pixels(), blob);
  qzd::blob_io_t stream;
  ASSERT_TRUE(r.read_blob_ref(stream));
  EXPECT_EQ(stream.size(), 5000);
  EXPECT_FALSE(r.read_int(i));  // the end
}

TEST(ReplyValues, TaggedBytes) {
  inproc_request_t r;
  r.write_int(1);
  r.write_wstr(u"A");
  r.write_null();
  r.write_blob_ref({2, 3});
  std::vector<uint8_t> bytes(r.stream().size());
  r.stream().bytes().copy_out(bytes.data(), -1);
  const std::vector<uint8_t> expected = {0x23, 1,    0, 0, 0,                      // int 1
                                         0x25, 0x23, 1, 0, 0, 0, 'A', 0,          // "A"
                                         0x28,                                     // null
                                         0x31, 2,    0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
}

TEST(ReplyValues, ALongStringIsCutAndTheStreamStaysAligned) {
  inproc_request_t r;
  const std::u16string long_text(100, u'x');
  r.write_wstr(long_text.c_str());
  r.write_int(5);
  r.rewind();
  char16_t buffer[64];
  std::memset(buffer, 0xFF, sizeof buffer);
  ASSERT_TRUE(r.read_wstr_bounded(buffer, 64));
  EXPECT_EQ(std::u16string(buffer), std::u16string(63, u'x'));
  int32_t next = 0;
  ASSERT_TRUE(r.read_int(next));
  EXPECT_EQ(next, 5);
}

TEST(ReplyValues, DamagedRepliesAreRefused) {
  // A string that states more units than the stream holds.
  inproc_request_t r;
  r.write_raw("\x25\x23\xFF\xFF\xFF\x7F" "ab", 8);
  r.rewind();
  qzd::str_t s;
  EXPECT_FALSE(r.read_wstr(s));

  // Values naming a carried value that does not exist, or one of another kind.
  inproc_request_t v;
  v.write_shape(sunvex::shp_t());
  v.write_raw("\x30\x09\x00\x00\x00", 5);  // blob index 9
  v.write_raw("\x36\x00\x00\x00\x00", 5);  // index 0 is a shape: fine
  v.write_raw("\x30\x00\x00\x00\x00", 5);  // index 0 is not a blob
  v.rewind();
  sunvex::shp_t shape;
  sunvex::blob_t blob;
  EXPECT_TRUE(v.read_shape(shape));
  EXPECT_FALSE(v.read_blob(blob));
  EXPECT_TRUE(v.read_shape(shape));
  EXPECT_FALSE(v.read_blob(blob));
  // A value read at the wrong tag is refused.
  inproc_request_t t;
  t.write_int(1);
  t.rewind();
  EXPECT_FALSE(t.read_shape(shape));
}

// Fixed-size fields are read whole wherever the stream's 4,088-byte chunks end (an int is 5
// bytes with its tag, an int64 and a double 9): those that straddle a chunk's end read as
// written, and a field the stream holds only part of is refused.
TEST(ReplyValues, FixedFieldsAcrossChunkEndsAndCutShort) {
  inproc_request_t r;
  constexpr int32_t kRows = 2000;
  for (int32_t i = 0; i < kRows; ++i) {
    r.write_int(i * 7 - 3);
    r.write_int64((int64_t{i} << 40) | i);
    r.write_double(i + 0.25);
  }
  ASSERT_GT(r.stream().size(), 5 * size_t{4088});
  r.rewind();
  for (int32_t i = 0; i < kRows; ++i) {
    int32_t a = 0;
    int64_t b = 0;
    double c = 0;
    ASSERT_TRUE(r.read_int(a) && r.read_int64(b) && r.read_double(c)) << "row " << i;
    ASSERT_EQ(a, i * 7 - 3) << "row " << i;
    ASSERT_EQ(b, (int64_t{i} << 40) | i) << "row " << i;
    ASSERT_EQ(c, i + 0.25) << "row " << i;
  }
  int32_t past = 0;
  EXPECT_FALSE(r.read_int(past));

  // An int64 cut after its tag and 5 of its 8 bytes, in the first chunk and across a
  // chunk's end.
  for (const size_t lead : {size_t{0}, size_t{4088 - 3}}) {
    SCOPED_TRACE(lead);
    inproc_request_t whole;
    whole.write_int64(0x0102030405060708);
    uint8_t bytes[9] = {};
    ASSERT_EQ(whole.stream().bytes().copy_out(bytes, 9), 9u);
    inproc_request_t cut;
    const std::vector<uint8_t> filler(lead, 0);
    if (lead > 0) cut.write_raw(filler.data(), lead);
    cut.write_raw(bytes, 6);
    cut.rewind();
    std::vector<uint8_t> skipped(lead);
    if (lead > 0) ASSERT_EQ(cut.stream().read_raw(skipped.data(), lead), lead);
    int64_t value = 0;
    EXPECT_FALSE(cut.read_int64(value));
  }
}

// Texts wherever the stream's chunks end: the ASCII writer gives the same bytes as the wide
// writer (or refuses, writing nothing), and a text reads back whole, up to its first NUL,
// whether it lies in one chunk, across two or more, or at an odd address.
TEST(ReplyValues, TextsAcrossChunkEnds) {
  struct Case {
    std::string text;
    bool ascii;  // the ASCII writer takes it
  };
  const Case cases[] = {{"", true},
                        {"a", true},
                        {"Station Road 1", true},
                        {"exactly8", true},
                        {"seventeen letters", true},
                        {std::string(600, 'q'), true},   // more than one 512-unit piece
                        {std::string(2044, 'r'), true},  // a whole chunk's room
                        {std::string(3000, 's'), true},  // wider than a chunk
                        {std::string("ab\0cd", 5), false},
                        {"caf\xC3\xA9", false},
                        {"seven\x80", false},
                        // refused in the last eight bytes, which overlap the eight before
                        {std::string("Station Road\0 1", 15), false},
                        {"Station Road \xC3\xA9", false}};
  for (const size_t lead : {size_t{0}, size_t{1}, size_t{4088 - 7}, size_t{4088 - 3}, size_t{4088 - 600}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " length " << c.text.size());
      const std::vector<uint8_t> filler(lead, 0);
      const std::u16string wide(c.text.begin(), c.text.end());
      inproc_request_t reference;
      if (lead > 0) reference.write_raw(filler.data(), lead);
      reference.write_wstr_units(wide.data(), wide.size());
      reference.write_int(5);
      inproc_request_t ascii;
      if (lead > 0) ascii.write_raw(filler.data(), lead);
      ASSERT_EQ(qzd::stream_write_ascii_wstr(ascii.stream(), c.text), c.ascii);
      if (!c.ascii) {
        EXPECT_EQ(ascii.stream().size(), lead);
        continue;
      }
      ascii.write_int(5);
      std::vector<uint8_t> want(reference.stream().size()), got(ascii.stream().size());
      reference.stream().bytes().copy_out(want.data(), -1);
      ascii.stream().bytes().copy_out(got.data(), -1);
      EXPECT_EQ(got, want);
    }
  }
  for (const size_t lead : {size_t{0}, size_t{1}, size_t{4088 - 7}, size_t{4088 - 3}, size_t{4088 - 600}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " length " << c.text.size());
      const std::u16string wide = c.text == "caf\xC3\xA9" ? u"caf\u00E9" : std::u16string(c.text.begin(), c.text.end());
      inproc_request_t r;
      const std::vector<uint8_t> filler(lead, 0);
      if (lead > 0) r.write_raw(filler.data(), lead);
      r.write_wstr_units(wide.data(), wide.size());
      r.write_int(5);
      r.rewind();
      std::vector<uint8_t> skipped(lead);
      if (lead > 0) ASSERT_EQ(r.stream().read_raw(skipped.data(), lead), lead);
      qzd::str_t s(u"a longer text that was there before");
      ASSERT_TRUE(r.read_wstr(s));
      EXPECT_EQ(std::u16string(s.view()), wide.substr(0, wide.find(u'\0')));
      int32_t next = 0;
      ASSERT_TRUE(r.read_int(next));
      EXPECT_EQ(next, 5);
    }
  }
}

// A source that hands out 10,000 bytes and records how much each read delivered.
class CountingSource final : public qzd::sess_t {
 public:
  void reset() override {}
  size_t write(const void*, size_t) override { return 0; }
  size_t read(void* buffer, size_t count) override {
    const size_t n = std::min(count, left_);
    std::memset(buffer, 'z', n);
    left_ -= n;
    reads.push_back(n);
    return n;
  }
  std::vector<size_t> reads;

 private:
  size_t left_ = 10000;
};

TEST(InprocRequest, AppendStreamCopiesInPiecesOf4088Bytes) {
  inproc_request_t r;
  CountingSource source;
  EXPECT_EQ(r.append_stream(source), 10000);
  EXPECT_EQ(source.reads, (std::vector<size_t>{4088, 4088, 1824, 0}));
  EXPECT_EQ(r.stream().size(), 10000u);
}

TEST(InprocRequest, ErrorReplyKindAndStreamOnlyObjects) {
  struct Row {
    int32_t code;
    std::u16string line;
  };
  for (const Row& row : {Row{101, u"Not Found Document not found Invalid request x"},
                         Row{100, u"Bad Request Document not found Invalid request x"},
                         Row{7, u" Document not found Invalid request x"}}) {
    inproc_request_t r;
    r.error_reply(row.code, u"Invalid request", u"Document not found", u"x");
    qzd::str_t line;
    ASSERT_TRUE(r.read_wstr(line));
    EXPECT_EQ(std::u16string(line.c_str()), row.line);
  }
  inproc_request_t r;
  const uint32_t kind = r.kind();
  EXPECT_EQ(std::memcmp(&kind, "INPR", 4), 0);
  EXPECT_EQ(r.transaction(), 0u);
  EXPECT_EQ(r.message(), nullptr);
  EXPECT_EQ(r.perform(), -1);  // no server
  EXPECT_EQ(r.pump(), -1);

  // The transaction of a request is word 2 of its message, unboxed.
  qzd::arena_t arena;
  qzd::cell_word_t* message = qzd::make_int_array_cell(arena, {4, 1, arena.box_int(123456)});
  qzd::cli_request_t* request = qzd::new_inproc_request(message, nullptr, nullptr, nullptr);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->transaction(), 123456u);
  qzd::release_inproc_request(&request);
  EXPECT_EQ(request, nullptr);
  qzd::release_inproc_request(&request);

  char16_t small[6];
  EXPECT_EQ(qzd::format_wide_bounded(small, 6, u"%ls-%d", u"abcdef", 1), 5u);
  EXPECT_EQ(std::u16string(small), u"abcde");
}

TEST(HandleTable, IdsNameObjectsOfOneKind) {
  qzd::handle_table_t table;
  int session, cursor;
  const uint32_t s = table.add(qzd::handle_kind::session, &session);
  const uint32_t c = table.add(qzd::handle_kind::cursor, &cursor);
  EXPECT_NE(s, 0u);
  EXPECT_EQ(c, s + 1);
  EXPECT_EQ(table.add(qzd::handle_kind::cursor, nullptr), 0u);
  EXPECT_EQ(table.find(s, qzd::handle_kind::session), &session);
  EXPECT_EQ(table.find(s, qzd::handle_kind::cursor), nullptr);  // another kind
  EXPECT_EQ(table.find(0, qzd::handle_kind::session), nullptr);
  EXPECT_EQ(table.find(999, qzd::handle_kind::session), nullptr);
  EXPECT_FALSE(table.remove(c, qzd::handle_kind::session));
  EXPECT_TRUE(table.remove(c, qzd::handle_kind::cursor));
  EXPECT_EQ(table.find(c, qzd::handle_kind::cursor), nullptr);  // a stale id finds nothing
  EXPECT_NE(table.add(qzd::handle_kind::cursor, &cursor), c);    // and is not given again
  EXPECT_EQ(table.size(), 2u);
}

// Ids are the process's: a table made after another (a catalogue opened after one closed)
// never gives an id the first gave, so a kept id names nothing there.
TEST(HandleTable, IdsAreNotGivenAgainByALaterTable) {
  int object;
  uint32_t first_ids[3];
  {
    qzd::handle_table_t first;
    for (uint32_t& id : first_ids) id = first.add(qzd::handle_kind::transaction, &object);
  }
  qzd::handle_table_t second;
  for (int i = 0; i < 3; ++i) {
    const uint32_t id = second.add(qzd::handle_kind::transaction, &object);
    for (uint32_t old : first_ids) EXPECT_NE(id, old);
  }
  for (uint32_t old : first_ids) EXPECT_EQ(second.find(old, qzd::handle_kind::transaction), nullptr);
}

}  // namespace
