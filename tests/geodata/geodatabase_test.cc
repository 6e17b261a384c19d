// test-label: geodata
#include "geodata/geodatabase.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "geodata/domain.h"
#include "geodata/query_filter.h"
#include "geodata/spatial_reference.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/hex_bytes.h"

namespace {

using namespace Pexlor::GeoDatabase;
using geo_test::MemoryCursor;
using geo_test::MemoryTable;
using geo_test::MemoryWorkspace;
using qzd::qzd_variant_t;
using sunvex::bbox_t;
using sunvex::str_t;

// Lists the names in the iteration order of the set, not in the order they were inserted; the
// expected lists below are written in that order.
std::vector<std::string> names_of(const QueryFilter& filter) {
  std::vector<std::string> out;
  for (const str_t& s : filter.SubFields) out.push_back(s.narrow());
  return out;
}

sunvex::blob_t bytes_of(const MemoryArchive& a) { return sunvex::blob_t(a.bytes().data(), a.bytes().size()); }

// Checks both directions of QueryType(): the listed ids must give an object and the others in the
// range must give null, so an id answered by mistake fails as well.
TEST(GeodatabaseTypes, EachClassAnswersItsIds) {
  MemoryWorkspace ws(true);
  MemoryTable table(&ws, str_t(u"t"), {u"A"});
  QueryFilter query;
  SpatialFilter spatial(str_t(u"SHAPE"), bbox_t{}, nullptr, str_t(), 0, 0);
  CodedValueDomain coded;
  struct Case {
    TypedObject* object;
    int32_t type_id;
    std::vector<int32_t> answers;
  };
  const Case cases[] = {
      {&table, 3002, {3000, 3001, 3002, 3007}},
      {&query, 3003, {3003}},
      {&spatial, 3004, {3003, 3004}},
      {&ws, 3009, {3009, 3011}},
      {&ws.domains, 3011, {3011}},
      {static_cast<Domain*>(&coded), 3012, {1002, 1003, 3010, 3012}},
  };
  for (const Case& c : cases) {
    // Adds the type id of the case to failure messages, since the same expectations run for every
    // object.
    SCOPED_TRACE(c.type_id);
    EXPECT_EQ(c.object->TypeId(), c.type_id);
    // The range starts below the lowest listed answer, 1002, and ends just above the highest,
    // 3012. A new id outside it would go untested unless the bounds are widened.
    for (int32_t id = 999; id <= 3013; ++id) {
      const bool expected = std::find(c.answers.begin(), c.answers.end(), id) != c.answers.end();
      EXPECT_EQ(c.object->QueryType(id) != nullptr, expected) << id;
    }
  }
  // The spatial part is a sub-object of its own.
  auto* geo = query_type<GeoDataset>(&table, geo_type_ids::kGeoDataset);
  ASSERT_NE(geo, nullptr);
  // Compares addresses: the query must hand out the part that lives inside the table, not a copy.
  // That part reports its own id, 3007, while the table reports 3002.
  EXPECT_EQ(geo, &table.Geo());
  EXPECT_EQ(geo->TypeId(), 3007);
  EXPECT_EQ(table.ShapeKinds, 1);
}

TEST(GeodatabaseTypes, FieldTypeNamesAndFieldDefaults) {
  const char* names[] = {"HZ",     "Short", "Integer", "Float", "Double",     "String", "Date",
                         "OID",    "Geometry", "BLOB", "GUID",  "Annotation", "Raster", "HZ"};
  // Codes 1 to 12 have names of their own. 0, 13 and -1 share one fallback text, which pins the
  // behaviour at both ends; a new type code needs another entry in names and a higher bound.
  for (int32_t code = 0; code <= 13; ++code) EXPECT_EQ(str_t(field_type_name(code)).narrow(), std::string(names[code]));
  EXPECT_EQ(str_t(field_type_name(-1)).narrow(), std::string("HZ"));
  const FieldDef def;
  EXPECT_EQ(def.Computed, 1);
  EXPECT_EQ(def.Nullable, 1);
  EXPECT_EQ(def.System, 0);
  EXPECT_EQ(def.Domain, nullptr);
}

TEST(Table, FieldsAreFoundWithoutCaseAndAddedOnce) {
  MemoryWorkspace ws(false);
  MemoryTable table(&ws, str_t(u"t"), {u"NAME", u"Pop"});
  EXPECT_EQ(table.FieldCount(), 2);
  // The pointers are compared, so a lookup in another case must return the very field stored at
  // that position, not an equal one.
  EXPECT_EQ(table.FieldByName(str_t(u"name")), table.Field(0));
  EXPECT_EQ(table.FieldByName(str_t(u"POP")), table.Field(1));
  EXPECT_EQ(table.FieldByName(str_t(u"none")), nullptr);
  EXPECT_EQ(table.Field(-1), nullptr);
  EXPECT_EQ(table.Field(2), nullptr);

  auto again = std::make_unique<FieldDef>();
  // Differs from the existing "Pop" in case alone, which is enough to count as a duplicate.
  again->Name = u"pop";
  // The unique_ptr is passed by name, without std::move, so a refused field can stay with the
  // caller, as the next check shows.
  EXPECT_FALSE(table.AddField(again));
  EXPECT_NE(again, nullptr);  // the caller keeps it
  EXPECT_EQ(table.FieldCount(), 2);
}

// Opening a cursor rewrites SubFields in the caller's filter. Names take the table's spelling,
// unknown ones drop out, and the subtype field is added when the table has one: asking for "name"
// with subtypes on gives KIND and NAME, while asking for "kind" gives KIND once.
TEST(Cursor, NormalisesTheFilterFieldsToTheTableSpelling) {
  MemoryWorkspace ws(false);
  MemoryTable table(&ws, str_t(u"t"), {u"NAME", u"Pop", u"KIND"});
  struct Case {
    std::vector<const char16_t*> asked;
    bool subtypes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{u"name", u"missing", u"POP"}, false, {"NAME", "Pop"}},
      {{u"nothing", u"else"}, false, {}},
      {{}, false, {}},
      {{u"name"}, true, {"KIND", "NAME"}},
      {{}, true, {"KIND"}},
      {{u"kind"}, true, {"KIND"}},
  };
  for (const Case& c : cases) {
    // One table serves all cases, so the subtype field is set or emptied each time; otherwise it
    // would carry over from the case before.
    table.SetSubtypeFieldName(c.subtypes ? str_t(u"KIND") : str_t());
    QueryFilter filter;
    for (const char16_t* n : c.asked) filter.SubFields.insert(str_t(n));
    // Declared after the filter, so the cursor is released first. The order matters because the
    // cursor refers to the caller's filter itself, as the Filter() check shows.
    CursorRef cursor(&table, table.OpenCursor(&filter));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(names_of(filter), c.expected);
    EXPECT_EQ(cursor->Filter(), &filter);
  }
}

TEST(Cursor, ReferenceOfTheFeatureClassIsKept) {
  MemoryWorkspace ws(false);
  MemoryTable table(&ws, str_t(u"t"), {});
  SpatialReference* reference = SpatialReferenceCache::Instance().DefaultGeographic();
  // Set before the cursor is opened; the expectation is that the cursor reports this same pointer
  // even when no filter is given.
  table.Geo().spatial_reference = reference;
  CursorRef cursor(&table, table.OpenCursor(nullptr));
  EXPECT_EQ(cursor->SpatialReference(), reference);
}

// Callback target for ForEach: collects the integer in column 0 of each row and asks to stop once
// stop_after rows have been seen.
class CountRows {
 public:
  explicit CountRows(int stop_after) : stop_after_(stop_after) {}
  void OnRow(Cursor* cursor, bool* keep) {
    qzd_variant_t v;
    cursor->GetValue(0, v);
    seen.push_back(v.Get<int32_t>());
    // The row is already recorded when the stop is asked for, so a limit of 3 leaves three values
    // in seen. A limit of 0 never matches, because the size is at least 1 here, and thus means no
    // limit.
    if (static_cast<int>(seen.size()) == stop_after_) *keep = false;
  }
  std::vector<int32_t> seen;

 private:
  int stop_after_;
};

TEST(Dataset, ForEachStopsWhenAskedAndReleasesItsCursor) {
  MemoryWorkspace ws(false);
  MemoryTable table(&ws, str_t(u"t"), {u"ID"});
  for (int32_t i = 1; i <= 4; ++i) {
    table.rows.push_back({});
    table.rows.back().resize(1);
    // Gives the rows 10, 20, 30 and 40, so the values seen show both how many rows were visited
    // and in which order.
    table.rows.back()[0].set_int32(i * 10);
  }
  struct Case {
    int stop_after;
    std::vector<int32_t> seen;
  };
  for (const Case& c : {Case{1, {10}}, Case{3, {10, 20, 30}}, Case{0, {10, 20, 30, 40}}}) {
    CountRows counter(c.stop_after);
    auto callback = make_member_delegate(&counter, &CountRows::OnRow);
    table.ForEach(nullptr, *callback);
    EXPECT_EQ(counter.seen, c.seen);
    // Holds after an early stop as well as after a full pass: ForEach has to release the cursor on
    // both paths.
    EXPECT_EQ(MemoryCursor::live, 0);
    // The count stays at 1 over all three rounds because each round takes the block freed by the
    // one before. Without reuse it would grow to 2 and 3.
    EXPECT_EQ(table.FreeCursorBlockCount(), 1u);
  }
}

TEST(Dataset, CursorBlocksAreRecycled) {
  MemoryWorkspace ws(false);
  MemoryTable table(&ws, str_t(u"t"), {u"ID"});
  Cursor* first = table.OpenCursor(nullptr);
  Cursor* second = table.OpenCursor(nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(MemoryCursor::live, 2);
  // Ends the cursor but keeps its memory: live drops from 2 to 1 while the free list grows from 0
  // to 1.
  table.ReleaseCursor(first);
  EXPECT_EQ(MemoryCursor::live, 1);
  EXPECT_EQ(table.FreeCursorBlockCount(), 1u);
  {
    CursorRef third(&table, table.OpenCursor(nullptr));
    EXPECT_EQ(third.get(), first);  // the freed block is used again
    EXPECT_EQ(table.FreeCursorBlockCount(), 0u);
  }
  table.ReleaseCursor(second);
  EXPECT_EQ(MemoryCursor::live, 0);
  EXPECT_EQ(table.FreeCursorBlockCount(), 2u);

  // A constructor that throws hands its block back.
  MemoryCursor::fail = true;
  // Two blocks are free before the call. Opening takes one and the throw must return it, so the
  // count is 2 again; a lost block would leave 1.
  EXPECT_THROW(table.OpenCursor(nullptr), std::runtime_error);
  EXPECT_EQ(table.FreeCursorBlockCount(), 2u);
}

// A dataset is stored as a reference, not as its contents. Reading it back asks the workspace to
// open that name and kind, so the result is the object registered in ws.datasets.
TEST(Dataset, ReferenceIsKindAndNameAndOpensThroughTheWorkspace) {
  MemoryWorkspace ws(false);
  MemoryTable table(&ws, str_t(u"pins"), {});
  ws.datasets[str_t(u"pins")] = &table;
  MemoryArchive out;
  table.Write(out);
  EXPECT_EQ(test_hex::text(out.bytes()), "01 0E 00 00 00 02 04 70 00 69 00 6E 00 73 00");
  out.Write("\x55", 1);  // what follows the chunk

  MemoryArchive in(bytes_of(out));
  EXPECT_EQ(read_dataset_ref(in, &ws), &table);
  ASSERT_EQ(ws.opened.size(), 1u);
  EXPECT_EQ(ws.opened[0].first, str_t(u"pins"));
  EXPECT_EQ(ws.opened[0].second, 2);
  // Reading the extra byte next proves that the reference reader stopped exactly at the end of its
  // chunk.
  EXPECT_EQ(archive_read_u8(in), 0x55);

  // A fresh archive, since the first has been read to its end. Read() on a table must throw: a
  // stored reference is resolved through read_dataset_ref() instead.
  MemoryArchive again(bytes_of(out));
  EXPECT_THROW(table.Read(again), Pexlor::GisNotImplementedException);
}

TEST(Table, SubtypesSurviveAByteReversedArchive) {
  MemoryWorkspace ws(true);
  auto paved = std::make_unique<CodedValueDomain>();
  paved->Name = u"Surface";
  // Taken before the move below, which leaves paved empty. The domain set then holds the object,
  // and this pointer serves for the comparison after reading.
  CodedValueDomain* surface = paved.get();
  ws.domains.Add(std::move(paved));

  MemoryTable table(&ws, str_t(u"roads"), {u"KIND", u"SURF"});
  table.SetSubtypeFieldName(str_t(u"KIND"));
  // The key pairs a subtype code with a field name, so one field can have a different domain in
  // each subtype.
  table.SubtypeDomains[{1, str_t(u"SURF")}] = surface;
  table.SubtypeNames[1] = u"Highway";
  table.SubtypeNames[2] = u"Track";
  table.DefaultSubtypeCode = 2;
  table.SubtypeDefaults[{2, str_t(u"SURF")}].set_int32(7);

  MemoryArchive out;
  out.swap_bytes = 1;
  table.WriteSubtypes(out);
  // After the chunk header and the field name "KIND": the domain count as a big-endian u32.
  EXPECT_EQ(test_hex::text(out.bytes().subspan(14, 8)), "00 00 00 01 00 00 00 01");

  MemoryTable back(&ws, str_t(u"roads"), {u"KIND", u"SURF"});
  MemoryArchive in(bytes_of(out));
  // The reader has to be given the same setting as the writer, or the counts and codes would be
  // read with their bytes in the wrong order.
  in.swap_bytes = 1;
  back.ReadSubtypes(in);
  // The whole archive must be consumed; a section skipped or read short would leave the position
  // before the end.
  EXPECT_EQ(in.Tell(), out.size());
  EXPECT_EQ(back.SubtypeFieldName(), str_t(u"KIND"));
  // The same pointer as before writing, so the domain was found again in the workspace rather than
  // rebuilt. The field name is given in lower case to show that case does not matter.
  EXPECT_EQ(back.SubtypeFieldDomain(1, str_t(u"surf")), surface);
  EXPECT_EQ(back.SubtypeName(2), str_t(u"Track"));
  EXPECT_EQ(back.SubtypeName(1), str_t(u"Highway"));
  EXPECT_EQ(back.DefaultSubtypeCode, 2);
  ASSERT_EQ(back.SubtypeDefaults.size(), 1u);
  EXPECT_EQ(back.SubtypeDefaults.begin()->second.Get<int32_t>(), 7);

  // Without a domain set the domain entries are dropped; the rest is read.
  MemoryWorkspace bare(false);
  MemoryTable lonely(&bare, str_t(u"roads"), {});
  MemoryArchive in2(bytes_of(out));
  in2.swap_bytes = 1;
  lonely.ReadSubtypes(in2);
  // Dropping the domains must not disturb what follows them in the archive: both subtype names
  // still arrive, though this table has no fields at all.
  EXPECT_TRUE(lonely.SubtypeDomains.empty());
  EXPECT_EQ(lonely.SubtypeNames.size(), 2u);

  // A table without subtypes writes only the empty name.
  MemoryTable plain(&ws, str_t(u"plain"), {});
  MemoryArchive none;
  plain.WriteSubtypes(none);
  EXPECT_EQ(test_hex::text(none.bytes()), "01 05 00 00 00 00");
}

// A count read from the data must not be believed without the entries to back it: the read has to
// end in a GisException, not in a huge allocation or a long loop. The count has the same value in
// either byte order, so no swap setting is needed.
TEST(Table, SubtypeCountsBeyondTheDataFailCleanly) {
  MemoryWorkspace ws(true);
  MemoryTable table(&ws, str_t(u"t"), {});
  // Field name "K", then a domain count of 0xFFFFFFFF with nothing after it.
  const auto bytes = test_hex::bytes("01 0B 00 00 00 01 4B 00 FF FF FF FF");
  MemoryArchive in(sunvex::blob_t(bytes.data(), bytes.size()));
  EXPECT_THROW(table.ReadSubtypes(in), Pexlor::GisException);
}

// Hits sort by score, then table index, then object id, all descending. Among those scoring 80,
// table 2 precedes table 0, and in table 0 id 9 precedes id 5. The repeated hit is stored once, so
// five inserts leave four entries.
TEST(FreeText, HitsAreOrderedBestFirstAndKeptOnce) {
  FreeTextResults results;
  const FreeTextHit hits[] = {{0, 5, 80}, {1, 2, 100}, {0, 9, 80}, {2, 1, 80}, {1, 2, 100}};
  for (const FreeTextHit& h : hits) results.insert(h);
  std::vector<std::tuple<int32_t, int32_t, int64_t>> order;
  for (const FreeTextHit& h : results) order.emplace_back(h.Score, h.TableIndex, h.ObjectId);
  EXPECT_EQ(order, (std::vector<std::tuple<int32_t, int32_t, int64_t>>{
                       {100, 1, 2}, {80, 2, 1}, {80, 0, 9}, {80, 0, 5}}));
}

TEST(Filters, DefaultsAndClipping) {
  QueryFilter plain(str_t(u"POP > 5"));
  EXPECT_EQ(plain.WhereClause, str_t(u"POP > 5"));
  EXPECT_TRUE(plain.SubFields.empty());
  EXPECT_TRUE(plain.ObjectIds.empty());
  EXPECT_EQ(plain.Extent.kind, sunvex::kBoxEmpty);
  EXPECT_EQ(plain.ClipPrecision, 0);
  EXPECT_EQ(plain.ClipShapes, 0);
  EXPECT_EQ(plain.SpatialReference, nullptr);
  EXPECT_EQ(plain.QueryType(geo_type_ids::kSpatialFilter), nullptr);
  plain.SetWhereClause(str_t(u"A = 1"));
  EXPECT_EQ(plain.WhereClause, str_t(u"A = 1"));

  plain.SubFields.insert(str_t(u"Name"));
  plain.SubFields.insert(str_t(u"NAME"));
  // The two spellings differ in case alone and count as one field.
  EXPECT_EQ(plain.SubFields.size(), 1u);

  const bbox_t box{sunvex::kBoxFinite, 0, 10, 0, 5};
  SpatialFilter spatial(str_t(u"SHAPE"), box, nullptr, str_t(), 0.5, 7);
  // The last constructor argument was 7, so any difference from 0 is expected to be stored as 1,
  // not as the number given.
  EXPECT_EQ(spatial.ClipShapes, 1);
  EXPECT_EQ(spatial.ClipPrecision, 0.5);
  EXPECT_EQ(spatial.Extent.xmax, 10);
  EXPECT_TRUE(spatial.ClipApplies());
  spatial.SetShape(bbox_t{sunvex::kBoxFinite, 100, 200, 100, 200});
  // SetShape() replaces Rectangle, while Extent stays as the constructor set it, so the search
  // area can move without moving the clip area.
  EXPECT_EQ(spatial.Rectangle.xmin, 100);
  EXPECT_EQ(spatial.Extent.xmin, 0);  // clipping keeps the first rectangle
  spatial.SetGeometryField(str_t(u"GEOM"));
  EXPECT_EQ(spatial.GeometryField, str_t(u"GEOM"));

  SpatialFilter empty(str_t(u"SHAPE"), bbox_t{}, nullptr, str_t(), 0.5, 1);
  EXPECT_EQ(empty.ClipShapes, 1);
  // The clip flag alone is not enough: with a default box there is nothing to clip against, so
  // callers should ask ClipApplies() rather than read ClipShapes.
  EXPECT_FALSE(empty.ClipApplies());
  // Ids are 64-bit: an id above 2^31 is kept as it is.
  empty.ObjectIds.insert(int64_t{1} << 40);
  // The low 32 bits of this id are all zero, so a cut to 32 bits would turn it into 0 and fail
  // here.
  EXPECT_EQ(*empty.ObjectIds.begin(), int64_t{1} << 40);
}

}  // namespace
