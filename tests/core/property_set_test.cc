// test-label: persist
#include "core/property_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "core/shape.h"
#include "core/stream_archive.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pexlor::GisException;
using qzd::qzd_variant_t;
using qzd::variant_type;
using sunvex::blob_t;
using sunvex::datetime_t;
using sunvex::str_t;

// Fixes the variant's type as well as its number. That matters because HasExtType and
// serialized_equal tell an int32 from an int64 of the same number.
qzd_variant_t int32_value(int32_t v) { return qzd_variant_t().set_int32(v); }
qzd_variant_t text_value(const char16_t* v) { return qzd_variant_t().set_string(str_t(v)); }

// Serializes into a fresh archive and returns spaced upper-case hex, the form golden() produces,
// so a failed comparison shows the differing bytes as readable text.
std::string written(PropertySet& set) {
  MemoryArchive archive;
  set.Write(archive);
  // The chunk's length is patched after the body: the size is still what was written.
  EXPECT_EQ(archive.Tell(), archive.size());
  return test_hex::text(archive.bytes());
}

// Hex text in the form `written` gives (single spaces, upper case).
std::string golden(const char* hex) { return test_hex::text(test_hex::bytes(hex)); }

// Callers pass temporary vectors that are gone before the archive is read, so the blob has to hold
// its own copy of the bytes.
blob_t blob_of(const std::vector<uint8_t>& bytes) { return blob_t(bytes.data(), bytes.size()); }

// Merges the block into the set, keeping what the set already holds. The hex must be exactly one
// chunk: a byte left over after Read fails the check on Remaining.
void read_hex(PropertySet& set, const char* hex) {
  MemoryArchive archive(blob_of(test_hex::bytes(hex)));
  set.Read(archive);
  EXPECT_EQ(archive.Remaining(), 0u);
}

// A property block like the map document's, written by an independent encoder:
// "CreationDate" 2012-03-05 14:07:09 (type 10), "EXTTYPE" "BOOKMARKS" (6), "LOGO" the first
// 33 bytes of a PNG file (8); in that (ordinal) order.
constexpr const char* kDocumentBlock =
    "01 76 00 00 00 03"
    " 0C 43 00 72 00 65 00 61 00 74 00 69 00 6F 00 6E 00 44 00 61 00 74 00 65 00"
    " 0A C8 4E E8 79 47 03 00 00"
    " 07 45 00 58 00 54 00 54 00 59 00 50 00 45 00"
    " 06 09 42 00 4F 00 4F 00 4B 00 4D 00 41 00 52 00 4B 00 53 00"
    " 04 4C 00 4F 00 47 00 4F 00"
    " 08 21 89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 00 00 00 01 00 00 00 01 08 06 00 00 00 1F 15 C4 89";

const uint8_t kPngStart[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00,
                             0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                             0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89};

// The entries are set in the reverse of their stored order. The golden comparison against
// kDocumentBlock therefore also shows that Write sorts by name: C (0x43), then E (0x45), then L
// (0x4C).
PropertySet document_set() {
  PropertySet set;
  set.Set(u"LOGO", qzd_variant_t().set_blob(blob_t(kPngStart, sizeof kPngStart)));
  set.Set(u"EXTTYPE", text_value(u"BOOKMARKS"));
  set.Set(u"CreationDate", qzd_variant_t::from_datetime(datetime_t(2012, 3, 5, 14, 7, 9)));
  return set;
}

// The type id is both the persistence id and the key for QueryType, which answers only the
// object's own id here and gives null for the other class's id.
TEST(PropertySet, AnswersThePersistenceId) {
  PropertySet set;
  EXPECT_EQ(set.TypeId(), 1002);
  // The cast selects the base subobject that QueryType hands out; its address need not equal that
  // of the PropertySet itself.
  EXPECT_EQ(set.QueryType(1002), static_cast<Pexlor::System::StreamSerialize*>(&set));
  EXPECT_EQ(set.QueryType(1011), nullptr);

  PropertyHolder holder;
  EXPECT_EQ(holder.TypeId(), 1011);
  EXPECT_EQ(holder.QueryType(1011), static_cast<TypedObject*>(&holder));
  EXPECT_EQ(holder.QueryType(1002), nullptr);
  holder.properties().Set(u"EXTTYPE", text_value(u"BOOKMARKS"));
  auto* found = query_type<PropertyHolder>(&holder, type_ids::kPropertyHolder);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->properties().HasExtType(text_value(u"BOOKMARKS")));
}

TEST(PropertySet, NewSetIsEmpty) {
  PropertySet set;
  EXPECT_FALSE(set.Has(u"EXTTYPE"));
  // A missing EXTTYPE is not the same as an empty one: asking for an empty value on a new set
  // still gives false.
  EXPECT_FALSE(set.HasExtType(qzd_variant_t()));
  EXPECT_FALSE(set.HasExtType(text_value(u"BOOKMARKS")));
  EXPECT_THROW(set.Get(u"EXTTYPE"), Pexlor::GisNotExistsException);
  try {
    set.Get(str_t(u"never set"));
    FAIL();
  } catch (const GisException& e) {
    EXPECT_EQ(e.message.view(), u"Not exists");
  }
  // The smallest chunk is a version byte, a four-byte little-endian length and a count. The length
  // covers itself and all that follows, but not the version: 4 + 1 = 5.
  EXPECT_EQ(written(set), "01 05 00 00 00 00");
}

TEST(PropertySet, SetReplacesValueAndType) {
  PropertySet set;
  set.Set(u"n", int32_value(5));
  // This reference is held across the later Set calls on purpose. Set must assign into the
  // existing entry, because replacing the entry would leave the reference dangling.
  qzd_variant_t& stored = set.Get(u"n");
  EXPECT_EQ(stored.Get<int32_t>(), 5);
  set.Set(u"n", int32_value(6));
  // The literal and str_t overloads must reach the same entry, so the size stays 1 while the type
  // changes from int32 to string.
  set.Set(str_t(u"n"), text_value(u"five"));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(&set.Get(u"n"), &stored);  // the entry is kept
  EXPECT_EQ(stored.type(), variant_type::kString);
  EXPECT_EQ(stored.Get<str_t>().view(), u"five");
  // The set holds a copy: changing the given value later leaves it.
  qzd_variant_t given = int32_value(1);
  set.Set(u"m", given);
  given.set_int32(2);
  EXPECT_EQ(set.Get(u"m").Get<int32_t>(), 1);
}

// Name and text are both compared case-sensitively, and the variant's type must match too. Each
// case fills a new set, so no EXTTYPE carries over from the case before.
TEST(PropertySet, HasExtTypeNeedsTheSameTypeAndValue) {
  const struct {
    const char* name;
    std::function<void(PropertySet&)> fill;
    bool bookmarks;
  } cases[] = {
      {"absent", [](PropertySet&) {}, false},
      {"same text", [](PropertySet& s) { s.Set(u"EXTTYPE", text_value(u"BOOKMARKS")); }, true},
      {"other case", [](PropertySet& s) { s.Set(u"EXTTYPE", text_value(u"bookmarks")); }, false},
      {"number", [](PropertySet& s) { s.Set(u"EXTTYPE", int32_value(0)); }, false},
      {"name in other case", [](PropertySet& s) { s.Set(u"ExtType", text_value(u"BOOKMARKS")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PropertySet set;
    c.fill(set);
    EXPECT_EQ(set.HasExtType(text_value(u"BOOKMARKS")), c.bookmarks);
  }
  PropertySet numbered;
  numbered.Set(u"EXTTYPE", int32_value(7));
  EXPECT_TRUE(numbered.HasExtType(int32_value(7)));
  // The number is 7 on both sides, but int64 against the stored int32 is no match: nothing is
  // converted before comparing.
  EXPECT_FALSE(numbered.HasExtType(qzd_variant_t().set_int64(7)));
}

TEST(PropertySet, NamesAreOrderedByCodeUnits) {
  PropertySet set;
  set.Set(u"a", int32_value(1));
  set.Set(u"B", int32_value(2));
  // Each entry is a name length in UTF-16 units, the units, a type byte and the payload: 1 + 2 + 1
  // + 4 = 8 bytes here. The length is 4 + 1 + 2 * 8 = 21, or 0x15. "B" (0x42) comes before "a"
  // (0x61), although it was set later.
  EXPECT_EQ(written(set), golden("01 15 00 00 00 02  01 42 00 02 02 00 00 00  01 61 00 02 01 00 00 00"));
  set.Set(u"A", qzd_variant_t());
  set.Set(u"\u00e9", qzd_variant_t());
  set.Set(u"ab", qzd_variant_t());
  std::vector<std::u16string> names;
  for (const auto& entry : set.entries()) names.emplace_back(entry.first.view());
  // The order is by numeric code unit, not by alphabet or locale: capitals first, a prefix before
  // the longer name ("a" before "ab"), and U+00E9 after the ASCII letters.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"a", u"ab", u"\u00e9"}));
}

// Checks both directions against the fixed bytes, since a round trip alone would miss a mistake
// that Write and Read share.
TEST(PropertySet, DocumentBlockGoldenBytesAndRoundTrip) {
  PropertySet set = document_set();
  EXPECT_EQ(written(set), golden(kDocumentBlock));

  PropertySet read;
  read_hex(read, kDocumentBlock);
  EXPECT_TRUE(serialized_equal(read, set));
  EXPECT_TRUE(read.HasExtType(text_value(u"BOOKMARKS")));
  const blob_t& logo = read.Get(u"LOGO").Get<blob_t>();
  ASSERT_EQ(logo.size(), sizeof kPngStart);
  EXPECT_EQ(std::memcmp(logo.data(), kPngStart, sizeof kPngStart), 0);
  EXPECT_EQ(read.Get(u"CreationDate").Get<datetime_t>(), datetime_t(2012, 3, 5, 14, 7, 9));
}

// One value of every type, written by an independent encoder: "bytes" abc (8), "date"
// (10), "e" empty (0), "f32" 1.5 (4), "f64" 0.1 (5), "guid" 00 01 .. 0F (9), "i16" -7 (1),
// "i32" 5 (2), "i64" 2^40 (3), "raster" (11, no payload), "shape" the point (1.5, -2) (7),
// "str" "text" (6), "stream" (12, no payload).
constexpr const char* kEveryTypeBlock =
    "01 D5 00 00 00 0D 05 62 00 79 00 74 00 65 00 73 00 08 03 61 62 63 04 64 00 61 00 74 00 65"
    " 00 0A C8 4E E8 79 47 03 00 00 01 65 00 00 03 66 00 33 00 32 00 04 00 00 C0 3F 03 66 00 36"
    " 00 34 00 05 9A 99 99 99 99 99 B9 3F 04 67 00 75 00 69 00 64 00 09 00 01 02 03 04 05 06 07"
    " 08 09 0A 0B 0C 0D 0E 0F 03 69 00 31 00 36 00 01 F9 FF 03 69 00 33 00 32 00 02 05 00 00 00"
    " 03 69 00 36 00 34 00 03 00 00 00 00 00 01 00 00 06 72 00 61 00 73 00 74 00 65 00 72 00 0B"
    " 05 73 00 68 00 61 00 70 00 65 00 07 14 01 00 00 00 00 00 00 00 00 00 F8 3F 00 00 00 00 00"
    " 00 00 C0 03 73 00 74 00 72 00 06 04 74 00 65 00 78 00 74 00 06 73 00 74 00 72 00 65 00 61"
    " 00 6D 00 0C";

TEST(PropertySet, EveryTypeReadsAndWritesBack) {
  PropertySet set;
  read_hex(set, kEveryTypeBlock);
  // Stops here if the count is off, since the Get calls below throw on a missing name.
  ASSERT_EQ(set.size(), 13u);
  EXPECT_EQ(set.Get(u"i16").Get<int16_t>(), -7);
  EXPECT_EQ(set.Get(u"i32").Get<int32_t>(), 5);
  EXPECT_EQ(set.Get(u"i64").Get<int64_t>(), int64_t{1} << 40);
  EXPECT_EQ(set.Get(u"f32").Get<float>(), 1.5f);
  EXPECT_EQ(set.Get(u"f64").Get<double>(), 0.1);
  EXPECT_EQ(set.Get(u"str").Get<str_t>().view(), u"text");
  EXPECT_EQ(set.Get(u"shape").Get<sunvex::shp_t>().point(0).y, -2.0);
  EXPECT_EQ(set.Get(u"bytes").Get<blob_t>().size(), 3u);
  // The first four bytes, 00 01 02 03, are read as a little-endian number, which gives 0x03020100.
  EXPECT_EQ(set.Get(u"guid").Get<sunvex::guid_t>().data1(), 0x03020100u);
  EXPECT_EQ(set.Get(u"date").Get<datetime_t>(), datetime_t(2012, 3, 5, 14, 7, 9));
  EXPECT_TRUE(set.Get(u"e").empty());
  // The type byte alone is stored for these two, so there is nothing to rebuild and they come back
  // as empty values rather than as a raster or a stream.
  EXPECT_TRUE(set.Get(u"raster").empty());
  EXPECT_TRUE(set.Get(u"stream").empty());
  // Written back, the same bytes except that the raster and stream values are now empty.
  std::string expected = golden(kEveryTypeBlock);
  for (const char* type_byte : {"72 00 0B", "6D 00 0C"}) {
    const size_t at = expected.find(type_byte);
    ASSERT_NE(at, std::string::npos);
    // Each byte takes three characters in the text, so the type byte starts 2 * 3 = 6 characters
    // after the match. Only its two digits change, from 0B or 0C to 00, and the chunk length stays
    // the same.
    expected.replace(at + 6, 2, "00");
  }
  EXPECT_EQ(written(set), expected);
}

// The memory archive and the stream archive must give Read the same view of the bytes, including
// the end position, so one parser serves both.
TEST(PropertySet, ReadsTheSameThroughAStreamArchive) {
  for (const char* hex : {kDocumentBlock, kEveryTypeBlock}) {
    PropertySet from_memory;
    read_hex(from_memory, hex);
    qzd::blob_io_t stream = qzd::blob_io_t::from_bytes(test_hex::bytes(hex));
    StreamArchive archive(stream);
    PropertySet from_stream;
    from_stream.Read(archive);
    EXPECT_EQ(archive.Remaining(), 0u);
    EXPECT_TRUE(serialized_equal(from_memory, from_stream));
  }
}

TEST(PropertySet, SerializedEqualIgnoresInsertionOrder) {
  PropertySet forward;
  PropertySet backward;
  const char16_t* names[] = {u"z", u"A", u"m", u"LOGO", u"a"};
  for (int i = 0; i < 5; ++i) forward.Set(names[i], int32_value(i));
  // The same name and value pairs go in from last to first; only the insertion order differs.
  for (int i = 4; i >= 0; --i) backward.Set(names[i], int32_value(i));
  EXPECT_TRUE(serialized_equal(forward, backward));
  // "m" already holds 2 as an int32. Storing 2 as an int64 changes only the type, and that is
  // enough to make the sets unequal.
  backward.Set(u"m", qzd_variant_t().set_int64(2));
  EXPECT_FALSE(serialized_equal(forward, backward));
}

TEST(PropertySet, ReadMergesIntoTheCurrentContent) {
  PropertySet set;
  set.Set(u"EXTTYPE", int32_value(1));
  set.Set(u"Keep", text_value(u"kept"));
  read_hex(set, kDocumentBlock);
  // Three names come from the block and "Keep" was there before. EXTTYPE is in both and counts
  // once, so the total is 4 and not 5.
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.Get(u"Keep").Get<str_t>().view(), u"kept");
  EXPECT_TRUE(set.HasExtType(text_value(u"BOOKMARKS")));  // replaced, type and all
}

TEST(PropertySet, ReadSkipsTheRestOfTheChunkAndIgnoresTheVersion) {
  PropertySet set;
  // Version 7, one entry "x" = i32 5, then three bytes a newer writer appended, then a byte
  // after the chunk.
  MemoryArchive archive(blob_of(test_hex::bytes("07 10 00 00 00 01 01 78 00 02 05 00 00 00 AA BB CC  EE")));
  set.Read(archive);
  EXPECT_EQ(set.Get(u"x").Get<int32_t>(), 5);
  // The length 0x10 is counted from offset 1, so the chunk ends at 1 + 16 = 17. Read moves there
  // past AA BB CC and leaves EE for whatever is read next.
  EXPECT_EQ(archive.Tell(), 17u);
}

TEST(PropertySet, ValuesWithoutAnEncodingReadBackEmpty) {
  PropertySet set;
  set.Set(u"r", qzd_variant_t().set_raster(qzd::raster_record_t{}));
  set.Set(u"s", qzd_variant_t().set_blob_stream(qzd::blob_io_t()));
  // The type byte is written without a payload, so the next entry starts right after it. Each
  // entry takes 1 + 2 + 1 = 4 bytes, and the length is 4 + 1 + 2 * 4 = 13, or 0x0D.
  EXPECT_EQ(written(set), golden("01 0D 00 00 00 02  01 72 00 0B  01 73 00 0C"));
  PropertySet read;
  read_hex(read, "01 0D 00 00 00 02  01 72 00 0B  01 73 00 0C");
  EXPECT_EQ(read.Get(u"r").type(), variant_type::kEmpty);
  EXPECT_EQ(read.Get(u"s").type(), variant_type::kEmpty);
}

// Read must be all or nothing: entries may reach the set only once the whole chunk has been read.
// Merging them one at a time would leave a half-updated set after a failure.
TEST(PropertySet, EveryTruncationFailsAndLeavesTheSetAsItWas) {
  const std::vector<uint8_t> full = test_hex::bytes(kDocumentBlock);
  // Cuts of 0 to 4 bytes break the version or the length field. From 5 bytes on the length is
  // readable but points past the end of the archive.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    PropertySet set;
    set.Set(u"EXTTYPE", int32_value(1));
    MemoryArchive archive(blob_of(std::vector<uint8_t>(full.begin(), full.begin() + cut)));
    EXPECT_THROW(set.Read(archive), GisException);
    EXPECT_EQ(set.size(), 1u);
    // The block holds its own EXTTYPE, a text, so finding the int32 1 here shows that the old
    // value was not overwritten.
    EXPECT_TRUE(set.HasExtType(int32_value(1)));
  }
}

TEST(PropertySet, CorruptCountsFailCleanly) {
  const struct {
    const char* name;
    const char* hex;
  } cases[] = {
      {"more entries than stored", "01 0D 00 00 00 02 01 78 00 02 05 00 00 00"},
      {"entry cut short after the chunk", "01 05 00 00 00 01 01 78 00 02 05 00 00"},
      {"huge count", "01 09 00 00 00 FF FF FF FF 0F"},
      {"huge name", "01 0A 00 00 00 01 FF FF FF FF 0F"},
      {"six-byte count", "01 0A 00 00 00 80 80 80 80 80 00"},
  };
  // The cases fail at different steps. Two entries pass the two-byte minimum, but the second is
  // not there. A length of 5 leaves no room for one entry, though bytes follow the chunk. FF FF FF
  // FF 0F encodes 4294967295, once as a count and once as a name length. The last count would
  // decode to 0 but runs to a sixth byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PropertySet set;
    MemoryArchive archive(blob_of(test_hex::bytes(c.hex)));
    EXPECT_THROW(set.Read(archive), GisException);
    // In the first case entry "x" is complete and valid, yet it must not appear in the set.
    EXPECT_EQ(set.size(), 0u);
  }
}

// A count the chunk cannot hold (every entry takes two bytes at least) is refused at the
// count, before a single entry is staged; a count that fits is read entry by entry.
TEST(PropertySet, CountsAreBoundedByTheChunkBytes) {
  const struct {
    const char* name;
    const char* hex;
    const char* error;
  } cases[] = {
      {"three entries in four bytes", "01 09 00 00 00 03 00 00 00 00",
       "archive: property count passes the chunk at offset 5"},
      {"two empty entries", "01 09 00 00 00 02 00 00 00 00", ""},
      {"count beyond the archive", "01 FF 00 00 00 7F 00 00 00 00", "archive: chunk passes the end at offset 1"},
  };
  // With length 9, four bytes follow the count: three entries need at least 6 and are refused, two
  // need 4 and just fit. Those two share the empty name, which is accepted. In the last case the
  // chunk length is checked first, so the error names offset 1 and not the count at offset 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PropertySet set;
    MemoryArchive archive(blob_of(test_hex::bytes(c.hex)));
    // Stays empty when Read succeeds, which is how the valid case is told from the failing ones.
    std::string error;
    try {
      set.Read(archive);
    } catch (const GisException& e) {
      error = sunvex::to_utf8_std_string(e.message);
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
