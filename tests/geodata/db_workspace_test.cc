// test-label: geodata
// The database workspace against a fake engine: server paths, the free-text top N, the
// project entries, stored workspace references, and the fields a table reads from its
// column descriptions.
#include "geodata/db_workspace.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "geodata/db_table.h"
#include "geodata/spatial_reference.h"
#include "tests/geodata/fake_engine.h"

namespace {

using namespace Pexlor::GeoDatabase;
using geo_test::column;
using geo_test::FakeConnection;
using sunvex::str_t;

// Tests DbWorkspace, its tables and its free-text locator with a FakeConnection as the engine,
// which is loaded with columns, locators or rows and records the parameters and statements it
// receives. A connection reaches the code either through the global connection factory, which
// leaves its latest product in g_made, or straight through the DbWorkspace constructor, as in the
// fixture. The two factories, the listed entries and the current map are process-wide, so a test
// that installs a factory or a map puts null back before it ends.
FakeConnection* g_made = nullptr;  // the connection the factory made last

// The reference created by new passes to the caller through out. g_made is a plain pointer beside
// it and holds no reference, so it is good only while the workspace keeps the connection.
void fake_factory(qzd::IConnection** out) {
  g_made = new FakeConnection();
  *out = g_made;
}

TEST(ServerPaths, SplitIntoHostPortAndDatabase) {
  struct case_t {
    const char16_t* path;
    const char16_t *host, *port, *database;
  };
  const case_t cases[] = {
      {u"qzd://maps.example:5555/world", u"maps.example", u"5555", u"world"},
      {u"qzd://h:1/", u"h", u"1", u""},
      {u"qzd://h:1/a/b", u"h", u"1", u"a/b"},
      {u"qzd://maps.example/world", u"", u"", u""},
      {u"qzd://h:5555", u"", u"", u""},
      {u"QZD://h:5555/d", u"", u"", u""},
      {u"/tmp/map.db", u"", u"", u""},
  };
  for (const case_t& c : cases) {
    const ServerPath p = parse_server_path(c.path);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.database, c.database);
  }
}

TEST(ServerPaths, AServerUrlConnectsWithItsParametersAndAPathWithoutPortFails) {
  set_connection_factory(fake_factory);
  DbWorkspace* remote = DbWorkspace::Open(str_t(u"qzd://maps.example:5555/world"), nullptr, 0);
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(g_made, nullptr);
  // Host and port arrive as named parameters, while the database part of the path is what the
  // connect call receives.
  EXPECT_EQ(g_made->params[u"Server"], u"maps.example");
  EXPECT_EQ(g_made->params[u"Port"], u"5555");
  EXPECT_EQ(g_made->params[u"Protocol"], u"tcp");
  EXPECT_EQ(g_made->connected_to, u"world");
  EXPECT_TRUE(remote->Remote());
  // A second open of the same path must return the same object, which shows that open workspaces
  // are found again by path.
  EXPECT_EQ(DbWorkspace::Open(str_t(u"qzd://maps.example:5555/world"), nullptr, 0), remote);
  remote->Close();

  // Cleared so that the check after the next open can tell whether the factory ran. A path without
  // a port must fail before a connection is made.
  g_made = nullptr;
  EXPECT_EQ(DbWorkspace::Open(str_t(u"qzd://maps.example/world"), nullptr, 0), nullptr);
  EXPECT_EQ(g_made, nullptr);
  EXPECT_EQ(DbWorkspace::Open(str_t(u"/no/such/file.db"), nullptr, 0), nullptr);
  // The path exists but is a directory, so a test for mere existence would not be enough to reject
  // it.
  EXPECT_EQ(DbWorkspace::Open(str_t(u"/tmp"), nullptr, 0), nullptr);
  set_connection_factory(nullptr);
}

// Gives each test a fresh workspace over a fresh fake connection, built without the factory or
// DbWorkspace::Open. Tests load the connection through engine and then act through workspace.
class FakeWorkspaceTest : public testing::Test {
 protected:
  void SetUp() override {
    engine = new FakeConnection();
    workspace = std::make_unique<DbWorkspace>(str_t(u"fake.db"), engine);
    // The workspace keeps its own reference, so the one from new is given up here. This must come
    // after the constructor, and engine stays usable for as long as workspace lives.
    engine->release();
  }
  FakeConnection* engine = nullptr;
  std::unique_ptr<DbWorkspace> workspace;
};

// Rows {table index, object id, score}.
geo_test::fake_rows_t hits(std::initializer_list<std::array<int32_t, 3>> rows) {
  geo_test::fake_rows_t out;
  for (const auto& r : rows) {
    std::vector<qzd::qzd_variant_t> row(3);
    // The three cells are int32, the type the search expects; a test below changes one cell to
    // double to provoke the type error.
    for (int i = 0; i < 3; ++i) row[static_cast<size_t>(i)].set_int32(r[static_cast<size_t>(i)]);
    out.push_back(row);
  }
  return out;
}

// Writes the hits as "score@table:id" in the order the set iterates, so one string comparison
// checks content and ranking together. The rows {0, 2, 70} and {1, 3, 60} become "70@0:2 60@1:3".
std::string scores(const FreeTextResults& results) {
  std::string out;
  for (const FreeTextHit& h : results)
    out += (out.empty() ? "" : " ") + std::to_string(h.Score) + "@" + std::to_string(h.TableIndex) + ":" +
           std::to_string(h.ObjectId);
  return out;
}

TEST_F(FakeWorkspaceTest, FreeTextSearchKeepsTheBestHitsUpToMaxResults) {
  // The unsuitable locator is put first, so a lookup that simply took the first entry would search
  // ROUTES and fail the statement check below.
  engine->locators.push_back({u"ROUTES", 1, {{u"Other", {u"X"}}}});  // not full text
  engine->locators.push_back({u"NAMES", 4, {{u"Roads", {u"NAME"}}, {u"Towns", {u"NAME", u"ALT"}}}});
  FreeTextLocator* locator = query_type<FreeTextLocator>(workspace.get(), geo_type_ids::kFreeTextLocator);
  ASSERT_NE(locator, nullptr);
  EXPECT_EQ(locator->MaxResults, 100);
  EXPECT_EQ(locator->MinScore, 100);
  // A limit of two makes the third row of a case compete for a place. The defaults are checked
  // before they are replaced.
  locator->MaxResults = 2;
  locator->MinScore = 0;
  struct case_t {
    geo_test::fake_rows_t rows;
    const char* kept;
  };
  // With room for two hits, the 50 of the first case gives way when the 60 arrives. In the second
  // case another 60 does not displace the equal one already held, and 55 is too low. In the third,
  // 65 pushes out 60. In the last, index 5 lies beyond the two tables, so the 60 after it is not
  // read although a place is free.
  const case_t cases[] = {
      {hits({{0, 1, 50}, {0, 2, 70}, {1, 3, 60}}), "70@0:2 60@1:3"},
      {hits({{0, 1, 50}, {0, 2, 70}, {1, 3, 60}, {1, 4, 60}, {0, 5, 55}}), "70@0:2 60@1:3"},
      {hits({{0, 1, 50}, {0, 2, 70}, {1, 3, 60}, {1, 4, 65}}), "70@0:2 65@1:4"},
      {hits({{0, 1, 50}, {5, 2, 70}, {1, 3, 60}}), "50@0:1"},  // a table index beyond the list ends it
  };
  for (const case_t& c : cases) {
    engine->result_rows = c.rows;
    FreeTextResults results;
    // A leftover hit from an earlier search. The last case fills just one of two places, so this
    // hit would show up there if Search did not empty the set first.
    results.insert({9, 9, 9});
    locator->Search(str_t(u"harbour"), str_t(u""), results, nullptr);
    EXPECT_EQ(scores(results), c.kept);
  }
  // The search text is bound as a parameter and does not appear in the statement. The two spaces
  // before "where" belong to the expected text.
  EXPECT_EQ(std::string(str_t(engine->prepared.back()).narrow()), "select \"NAMES\"  where ft_contains([char:par1]);");
  // Two tables, both from NAMES: the "Other" table of the skipped locator must not be listed,
  // since row table indexes count within this list.
  ASSERT_EQ(workspace->LocatorTables().size(), 2u);
  EXPECT_EQ(std::string(workspace->LocatorTables()[1].Columns[1].narrow()), "ALT");
  const auto& fields = workspace->LocatorFields();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(std::string(fields[2].Name.narrow()) + "/" + fields[2].Alias.narrow(), "TABID/Table ID");
  EXPECT_EQ(fields[3].Length, 4);

  // An empty text touches nothing; a wrongly typed score is the engine's error.
  const size_t prepared = engine->prepared.size();
  FreeTextResults results;
  // The statement count is compared before and after, because an empty result alone could also
  // come from a search that ran.
  locator->Search(str_t(), str_t(), results, nullptr);
  EXPECT_EQ(engine->prepared.size(), prepared);
  engine->result_rows = hits({{0, 1, 50}});
  // The value stays 50 and just the cell's type changes, so the type is the sole reason for the
  // failure.
  engine->result_rows[0][2].set_double(50);
  // The engine throws a plain C string, which a handler for std::exception would not catch.
  EXPECT_THROW(locator->Search(str_t(u"x"), str_t(), results, nullptr), const char*);
}

TEST_F(FakeWorkspaceTest, FreeTextSearchesPrepareTheirStatementOnceAndRunItAgain) {
  engine->locators.push_back({u"NAMES", 4, {{u"Roads", {u"NAME"}}}});
  FreeTextLocator* locator = query_type<FreeTextLocator>(workspace.get(), geo_type_ids::kFreeTextLocator);
  ASSERT_NE(locator, nullptr);
  locator->MinScore = 0;
  FreeTextResults results;
  struct case_t {
    const char16_t* text;
    const char16_t* clause;
    geo_test::fake_rows_t rows;
    const char* kept;
    size_t prepared;  // statements prepared so far
  };
  // The clause is part of the statement and the text is not, so "harbor" after "harbour" reuses
  // the first one. A new clause raises the count to 2. Returning to the empty clause raises it to
  // 3, because the second statement has replaced the first.
  const case_t cases[] = {
      {u"harbour", u"", hits({{0, 1, 50}}), "50@0:1", 1},
      {u"harbor", u"", hits({{0, 2, 70}}), "70@0:2", 1},            // the same statement, run again
      {u"harbor", u"[\"Roads\"]", hits({{0, 3, 60}}), "60@0:3", 2},  // another clause: its own
      {u"harbor", u"[\"Roads\"]", hits({{0, 4, 65}}), "65@0:4", 2},
      {u"harbour", u"", hits({{0, 5, 55}}), "55@0:5", 3},            // only the last one is kept
  };
  for (const case_t& c : cases) {
    engine->result_rows = c.rows;
    locator->Search(str_t(c.text), str_t(c.clause), results, nullptr);
    EXPECT_EQ(scores(results), c.kept) << str_t(c.text).narrow();
    EXPECT_EQ(engine->prepared.size(), c.prepared) << str_t(c.text).narrow();
  }
  // A search that fails lets its statement go; the next one prepares a new statement.
  engine->result_rows = hits({{0, 1, 50}});
  // This search has the same empty clause as the last case, so it runs the kept third statement
  // and fails while reading the row.
  engine->result_rows[0][2].set_double(50);
  EXPECT_THROW(locator->Search(str_t(u"x"), str_t(), results, nullptr), const char*);
  engine->result_rows = hits({{0, 6, 80}});
  locator->Search(str_t(u"harbour"), str_t(u""), results, nullptr);
  EXPECT_EQ(scores(results), "80@0:6");
  // Four and not three: the failed search gave up statement three, so the same clause had to be
  // prepared again.
  EXPECT_EQ(engine->prepared.size(), 4u);
}

// Entries as a list of {name, body}.
struct ListedEntries final : ProjectEntrySource {
  // Static because the factory creates the source itself; a test has no instance to fill and sets
  // the rows here beforehand.
  static inline std::vector<std::pair<std::u16string, std::vector<uint8_t>>> rows;
  size_t next = 0;
  void First() override { next = 0; }
  // Fills entry and moves on; at the end it returns false and leaves entry as it was.
  bool Next(named_entry& entry) override {
    if (next >= rows.size()) return false;
    entry.Name = str_t(rows[next].first);
    entry.Body = qzd::blob_io_t::from_bytes(rows[next].second);
    ++next;
    return true;
  }
  void Close() override {}
};

std::unique_ptr<ProjectEntrySource> listed(qzd::IConnection*) { return std::make_unique<ListedEntries>(); }

// Copies the bytes out, so they outlive the archive they were written to.
std::vector<uint8_t> bytes_of(MemoryArchive& a) { return {a.bytes().begin(), a.bytes().end()}; }

std::vector<uint8_t> meta_body(const char16_t* publisher) {
  PropertySet set;
  set.Set(u"Publisher", qzd::qzd_variant_t().set_string(str_t(publisher)));
  MemoryArchive a;
  set.Write(a);
  return bytes_of(a);
}

// Builds the stored form of a set with one domain: the count 1, a kind byte 1 for a coded-value
// domain, then the domain itself.
std::vector<uint8_t> domains_body(const char16_t* name) {
  MemoryArchive a;
  archive_write_vluint7(a, 1);
  archive_write_u8(a, 1);
  CodedValueDomain d;
  d.Name = name;
  d.Write(a);
  return bytes_of(a);
}

TEST_F(FakeWorkspaceTest, MetaInfoAndDomainsComeFromTheEntriesBeforeTheFirstMetaInfo) {
  set_project_entry_source_factory(listed);
  struct case_t {
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> rows;
    const char* publisher;
    size_t domains;
  };
  // The first case shows that "metainfo" is found whatever its case, with the domains before it
  // loaded. In the second, the domains come after MetaInfo and are left unread. The third has
  // neither a MetaInfo entry nor the exact spelling of the domains entry, and yields nothing.
  const case_t cases[] = {
      {{{u"WorkspaceDomains", domains_body(u"Classes")}, {u"metainfo", meta_body(u"A")}}, "A", 1},
      {{{u"MetaInfo", meta_body(u"B")}, {u"WorkspaceDomains", domains_body(u"Classes")}}, "B", 0},
      {{{u"workspacedomains", domains_body(u"Classes")}, {u"Project", {}}}, "", 0},
  };
  for (const case_t& c : cases) {
    ListedEntries::rows = c.rows;
    FakeConnection* connection = new FakeConnection();
    // A new workspace for each case, so domains and properties of one case cannot leak into the
    // next.
    DbWorkspace ws(str_t(u"entries.db"), connection);
    connection->release();
    ws.LoadEntries();
    // Asked first so that a missing property compares as an empty string and Get is not called for
    // it.
    const bool has = ws.MetaInfo().Has(u"Publisher");
    EXPECT_EQ(has ? std::string(ws.MetaInfo().Get(u"Publisher").Get<str_t>().narrow()) : "", c.publisher);
    EXPECT_EQ(ws.Domains().size(), c.domains);
    EXPECT_NE(query_type<PropertyHolder>(&ws, type_ids::kPropertyHolder), nullptr);
  }
  set_project_entry_source_factory(nullptr);
}

// A damaged entry makes the workspace fail to open: null, nothing cached, no exception.
TEST(DbWorkspaceOpen, ADamagedMetaInfoGivesNull) {
  // Both factories are needed: Open first obtains a connection, then reads the project entries
  // through the source made for it.
  set_connection_factory(fake_factory);
  set_project_entry_source_factory(listed);
  const std::vector<uint8_t> truncated = [] {
    std::vector<uint8_t> body = meta_body(u"Publisher");
    body.resize(body.size() / 2);
    return body;
  }();
  for (const std::vector<uint8_t>& body : {std::vector<uint8_t>{0x01, 0xff, 0xff, 0xff, 0x7f}, truncated}) {
    ListedEntries::rows = {{u"MetaInfo", body}};
    EXPECT_EQ(DbWorkspace::Open(str_t(u"qzd://maps.example:5555/damaged"), nullptr, 0), nullptr);
  }
  // The same path as the failed opens, now with a sound entry. Had a failed workspace been cached
  // under that path, this open would not succeed.
  ListedEntries::rows = {{u"MetaInfo", meta_body(u"A")}};
  DbWorkspace* sound = DbWorkspace::Open(str_t(u"qzd://maps.example:5555/damaged"), nullptr, 0);
  ASSERT_NE(sound, nullptr);
  sound->Close();
  ListedEntries::rows.clear();
  set_project_entry_source_factory(nullptr);
  set_connection_factory(nullptr);
}

TEST_F(FakeWorkspaceTest, StoredReferencesFindTheCurrentMapWithoutItsKey) {
  // Makes the workspace the one a stored reference to its path can resolve to.
  DbWorkspace::SetCurrentMap(workspace.get());
  MemoryArchive a;
  workspace->Write(a);
  // chunk: version 1, length, byte 1, path "fake.db", an empty key
  const std::vector<uint8_t> stored = bytes_of(a);
  ASSERT_GE(stored.size(), 6u);
  // Byte 0 is the version and bytes 1 to 4 the length, which puts the byte that precedes the path
  // at index 5.
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(stored[5], 1);
  EXPECT_EQ(stored.back(), 0);  // the key's count
  // Writing left the position at the end, so the archive is rewound before reading.
  a.Seek(0, 0);
  // Compares pointers: the reference must give the very workspace already open, not a second one
  // on the same file.
  EXPECT_EQ(read_db_workspace(a), workspace.get());
  DbWorkspace::SetCurrentMap(nullptr);

  // A stored server URL is not followed.
  set_connection_factory(fake_factory);
  g_made = nullptr;
  MemoryArchive remote;
  // Builds by hand the same chunk layout with a leading byte of 0, a server URL as the path and an
  // empty key.
  const ChunkMarker chunk = begin_chunk_write(1, remote);
  archive_write_u8(remote, 0);
  archive_write_string(remote, str_t(u"qzd://elsewhere:5555/db"));
  archive_write_bytes(remote, nullptr, 0);
  end_chunk_write(chunk);
  remote.Seek(0, 0);
  EXPECT_EQ(read_db_workspace(remote), nullptr);
  // A null result could also come from a failed connection; this shows that none was attempted.
  EXPECT_EQ(g_made, nullptr);
  set_connection_factory(nullptr);
  // A workspace cannot be read in place. Stored references go through read_db_workspace, which
  // returns an existing object.
  EXPECT_THROW(workspace->Read(a), Pexlor::GisNotImplementedException);
}

TEST_F(FakeWorkspaceTest, TablesReadTheirFieldsFromTheColumnDescriptions) {
  CodedValueDomain* classes = new CodedValueDomain();
  classes->Name = u"Classes";
  // The set takes ownership; the raw pointer is kept just to compare it with the field's Domain
  // later.
  workspace->Domains().Add(std::unique_ptr<CodedValueDomain>(classes));
  geo_test::FakeTableSpec spec;
  spec.columns = {
      column(u"$OBJECTID$", 4, u"", 0),
      column(u"KIND", 1, u"DomainName=Classes;"),
      column(u"CODE", 2, u"DomainName=Missing;"),
      column(u"BIG", 3),
      column(u"F", 5),
      column(u"D", 6),
      column(u"NAME", 7, u"", 0),
      column(u"Shape", 8, u"projection_string_proj4=+proj=longlat +datum=WGS84 +no_defs;xminvis=1;xmaxvis=2;"),
      column(u"B", 9),
      column(u"R", 10),
      column(u"BOX", 11),
      column(u"OBJ", 12),
      column(u"Outline", 8, u"xminvis=-1;xmaxvis=3;yminvis=-2;ymaxvis=4.5;"),
  };
  // Values that differ from the bounds in the column descriptions, so the extent checks below
  // reveal which source was used.
  spec.extent[0] = 10;
  spec.extent[3] = 40;
  engine->tables[u"Mixed"] = spec;
  engine->tables[u"Plain"].columns = {column(u"$OBJECTID$", 4), column(u"N", 2)};

  auto* mixed = static_cast<DbTable*>(workspace->OpenDataset(str_t(u"Mixed"), 1));
  ASSERT_NE(mixed, nullptr);
  // Kinds 1 and 2 both lead to this table and give the same object, whereas kind 3 is refused for
  // a table that exists.
  EXPECT_EQ(workspace->OpenDataset(str_t(u"Mixed"), 2), mixed);
  EXPECT_EQ(workspace->OpenDataset(str_t(u"Nope"), 2), nullptr);
  EXPECT_EQ(workspace->OpenDataset(str_t(u"Plain"), 3), nullptr);
  std::string types;
  for (int32_t i = 0; i < mixed->FieldCount(); ++i) types += std::to_string(mixed->Field(i)->Type) + " ";
  // One number per column in order. The object id column of engine type 4 becomes 7, types 5, 6
  // and 7 become 3, 4 and 5, and types 3 and 11 both come out as 0.
  EXPECT_EQ(types, "7 1 2 0 3 4 5 8 9 12 0 11 8 ");
  const FieldDef* oid = mixed->Field(0);
  // Packs two flags into one number: Nullable 0 times 10 plus System 1 gives 1.
  EXPECT_EQ(oid->Nullable * 10 + oid->System, 1);
  EXPECT_EQ(std::string(mixed->OIDFieldName().narrow()), "$OBJECTID$");
  EXPECT_EQ(mixed->Field(1)->Domain, classes);
  // A domain name that the workspace does not know leaves the field without a domain, and the
  // table still opens.
  EXPECT_EQ(mixed->Field(2)->Domain, nullptr);
  EXPECT_EQ(mixed->Field(6)->Nullable, 0);
  EXPECT_EQ(mixed->Field(7)->System, 1);
  EXPECT_EQ(mixed->TypeId(), geo_type_ids::kFeatureClass);
  EXPECT_EQ(mixed->ShapeKinds, 15);
  // The first geometry column names the shape field; the last sets the extent.
  EXPECT_EQ(std::string(mixed->ShapeFieldName().narrow()), "Shape");
  // Both values come from Outline, which gives all four bounds; they replace the engine's 10 and
  // 40.
  EXPECT_EQ(mixed->Extent().xmin, -1);
  EXPECT_EQ(mixed->Extent().ymax, 4.5);
  // The projection string stands in Shape's description alone, so the later Outline column must
  // not clear the reference.
  ASSERT_NE(mixed->Geo().spatial_reference, nullptr);

  auto* plain = static_cast<DbTable*>(workspace->OpenDataset(str_t(u"Plain"), 2));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->TypeId(), geo_type_ids::kTable);
  // Without a geometry column the table refuses the feature class interface but still answers as a
  // dataset.
  EXPECT_EQ(plain->QueryType(geo_type_ids::kFeatureClass), nullptr);
  EXPECT_NE(plain->QueryType(geo_type_ids::kGeoDataset), nullptr);
  EXPECT_EQ(plain->ShapeKinds, 1);
}

TEST_F(FakeWorkspaceTest, AGeometryColumnWithoutAllFourVisibleBoundsTakesTheEnginesExtent) {
  geo_test::FakeTableSpec spec;
  // Two of four bounds. The extent is taken whole from one source, so the 1 and 2 given here must
  // not be mixed with the engine's y values.
  spec.columns = {column(u"$OBJECTID$", 4), column(u"Shape", 8, u"xminvis=1;xmaxvis=2;")};
  spec.extent[0] = 10;
  spec.extent[1] = 20;
  spec.extent[2] = 30;
  spec.extent[3] = 40;
  engine->tables[u"T"] = spec;
  auto* t = static_cast<DbTable*>(workspace->OpenDataset(str_t(u"T"), 2));
  ASSERT_NE(t, nullptr);
  const sunvex::bbox_t& e = t->Extent();
  EXPECT_EQ(e.kind, sunvex::kBoxFinite);
  EXPECT_EQ(std::to_string(e.xmin) + " " + std::to_string(e.ymin) + " " + std::to_string(e.xmax) + " " +
                std::to_string(e.ymax),
            "10.000000 20.000000 30.000000 40.000000");
}

}  // namespace
