// test-label: catalog
// The catalogue's write side. On a map file (a database opened read-only) tables and index
// definitions end with "this file is read only" once their own checks pass, and nothing
// reaches the file or the catalogue; meta changes (requests 20 and 21) hold in the
// catalogue until the database closes. Index definitions are made from descriptions
// (names, kinds, key types, sub-table definitions). Over files the tests made and opened
// writable (through the tests' own route) tables, definitions and bare key layouts are
// made, written by a checkpoint and loaded back; an index build over rows fails, since no
// tree stores an entry, and leaves no definition behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/base/engine_heap.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/table_def.h"
#include "db/tree/page_cache.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/described_table.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/storage_pages.h"
#include "tests/support/writable_database.h"

namespace {

using namespace qzd;
using testsupport::used_pages;
using test_hex::engine_error_of;
using testsupport::cell_value_t;
using testsupport::described_t;
using testsupport::describe;

constexpr const char16_t* kShapeMeta = u"xmin=0;xmax=100;ymin=-5;ymax=50;";

// ROADS {NAME string, CLASS int, LEN double, SHAPE shape} with three rows, and LAKES {NAME}.
testsupport::database_spec_t roads_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"srid=4326;",
                                  {{u"NAME", 7, u""}, {u"CLASS", 2, u""}, {u"LEN", 6, u""}, {u"SHAPE", 8, kShapeMeta}},
                                  {}};
  for (int i = 0; i < 3; ++i)
    roads.rows.push_back({std::u16string(u"road ") + char16_t(u'A' + i), int64_t{i}, 1.5 * i,
                          testsupport::polyline_shape({10.0 * i, 0, 10.0 * i + 5, 20})});
  testsupport::table_spec_t lakes{u"LAKES", u"", {{u"NAME", 7, u""}}, {}};
  spec.tables = {roads, lakes};
  spec.indexes.push_back({u"ROADS$$SHAPE", 261, 3, u"xmin=0;ymin=-5;xmax=100;ymax=50;ncells=1000;", {8},
                          {{u"ROADS", u"", {u"SHAPE"}}}});
  return spec;
}

std::vector<std::u16string> table_names(const Schema& schema) {
  std::vector<std::u16string> names;
  for (const TableDef* t : schema.tables()) names.push_back(t->name());
  return names;
}

std::vector<std::u16string> locator_names(const Schema& schema) {
  std::vector<std::u16string> names;
  for (const MultiIndexDef* i : schema.locators()) names.push_back(i->name());
  return names;
}

std::vector<std::u16string> section_names(Schema& schema) {
  std::vector<std::u16string> names;
  for (const registry_entry_t* e : schema.main_storage().sections()) names.push_back(e->name);
  return names;
}

std::vector<std::u16string> sorted(std::vector<std::u16string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::u16string owned_text(char16_t* text) {
  std::u16string out = text != nullptr ? text : u"";
  engine_free(text);
  return out;
}

field_desc_t field(const char16_t* name, int32_t type, const char16_t* meta = u"") {
  field_desc_t f;
  f.name = str_t(name);
  f.type = type;
  f.meta = str_t(meta);
  return f;
}

class MapFileWriteTest : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("roads.db");
    storage_test::write_bytes(path, testsupport::build_database(roads_spec()));
    before = storage_test::read_bytes(path);
    wpath = dir.wfile("roads.db");
    open();
  }
  void TearDown() override {
    close();
    EXPECT_EQ(storage_test::read_bytes(path), before) << "the map file changed";
  }
  void open() {
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    new_connection(&c);
    ASSERT_TRUE(c->connect(wpath.c_str()));
  }
  void close() {
    if (c) {
      c->disconnect();
      c->release();
      c = nullptr;
    }
    db.close_if_open();
  }

  storage_test::temp_dir_t dir;
  std::string path;
  std::u16string wpath;
  storage_test::bytes_t before;
  db_handle_t db;
  Connection* c = nullptr;
};

// Requests 8 and 19 on a map file: the checks of each request answer first; whatever would
// change the file is refused, and neither the file nor the catalogue changes.
TEST_F(MapFileWriteTest, TablesAndIndexesAreRefusedAndNothingChanges) {
  Schema& schema = *db.schema();
  const auto tables = table_names(schema);
  const auto locators = locator_names(schema);
  const auto sections = section_names(schema);
  const field_desc_t fields[] = {field(u"A", 2), field(u"S", 8, kShapeMeta)};
  const field_desc_t unnamed[] = {field(u"A", 2), field(u"", 7)};
  const field_desc_t twice[] = {field(u"A", 2), field(u"A", 7)};
  auto index = [&](const char16_t* table, std::vector<const char16_t*> columns) {
    return c->create_index(table, static_cast<int32_t>(columns.size()), columns.data(), u"");
  };
  const struct {
    const char* what;
    std::function<bool()> request;
    const char* error;  // empty: no error, the request answers false
  } cases[] = {
      {"a table of a taken name", [&] { return c->create_table(u"ROADS", 2, fields, u""); }, "Such a table already exists"},
      {"a table of a new name", [&] { return c->create_table(u"NEW", 2, fields, u"a=1;"); }, "this file is read only"},
      {"a column without a name", [&] { return c->create_table(u"NEW", 2, unnamed, u""); }, "empty column name"},
      {"a name two columns carry", [&] { return c->create_table(u"NEW", 2, twice, u""); }, "column A named twice"},
      {"a section a stored column takes", [&] { return c->create_table(u"ROADS$$NAME", 2, fields, u""); },
       "storage section TAB$$ROADS$$NAME is already in use"},
      {"an index of an unknown table", [&] { return index(u"NOPE", {u"NAME"}); },
       "Attempt to create an index for unknown table"},
      {"an index of an unknown column", [&] { return index(u"ROADS", {u"NAME", u"NOPE"}); },
       "inexistent column in multiindex create"},
      {"an index of known columns", [&] { return index(u"ROADS", {u"CLASS"}); }, "this file is read only"},
      {"a grid index", [&] { return index(u"ROADS", {u"SHAPE"}); }, "this file is read only"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    bool answer = true;
    EXPECT_EQ(engine_error_of([&] { answer = k.request(); }), k.error);
    if (*k.error == '\0') {
      EXPECT_FALSE(answer);
    }
    EXPECT_EQ(table_names(schema), tables);
    EXPECT_EQ(locator_names(schema), locators);
    EXPECT_EQ(section_names(schema), sections);
    EXPECT_EQ(schema.find_table(u"ROADS")->index_count(), 1);
    EXPECT_FALSE(schema.main_storage().is_writable());
    EXPECT_EQ(storage_test::read_bytes(path), before);
  }
  // The definitions made for the refused indexes are gone: a later name is not shifted.
  EXPECT_FALSE(schema.name_taken(u"ROADS$$$$int"));
  EXPECT_FALSE(schema.checkpoint());
}

// Requests 20 and 21 change the catalogue's copy only: the new meta shows in the table's
// description until the database closes, and the file never changes.
TEST_F(MapFileWriteTest, MetaChangesHoldUntilTheDatabaseCloses) {
  const described_t original{u"srid=4326;", {0, -5, 100, 50}};
  ASSERT_EQ(describe(*c, u"ROADS"), original);

  EXPECT_TRUE(c->alter_table_meta(u"ROADS", u"srid=3857;"));
  field_desc_t shape = field(u"SHAPE", 8, u"xmin=1;xmax=2;ymin=3;ymax=4;");
  EXPECT_TRUE(c->alter_field_meta(u"ROADS", 3, shape));
  const described_t changed{u"srid=3857;", {1, 3, 2, 4}};
  EXPECT_EQ(describe(*c, u"ROADS"), changed);
  TableDef& roads = *db.schema()->find_table(u"ROADS");
  EXPECT_EQ(roads.column(3)->meta, u"xmin=1;xmax=2;ymin=3;ymax=4;");

  // The column function answers false even when it changed the column.
  EXPECT_FALSE(roads.alterFieldMeta(3, u"xmin=-10;xmax=10;ymin=-20;ymax=20;"));
  column_rect_t rect;
  ASSERT_TRUE(roads.column_extent(3, rect));
  EXPECT_EQ(rect.kind, 2);
  EXPECT_EQ((std::vector<double>{rect.xmin, rect.ymin, rect.xmax, rect.ymax}), (std::vector<double>{-10, -20, 10, 20}));
  EXPECT_FALSE(roads.column_extent(0, rect));  // not a shape column
  // Meta without "xmin": an all-zero extent, still a rectangle.
  EXPECT_FALSE(roads.alterFieldMeta(3, u"ymax=5;"));
  ASSERT_TRUE(roads.column_extent(3, rect));
  EXPECT_EQ((std::vector<double>{rect.xmin, rect.ymin, rect.xmax, rect.ymax}), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_TRUE(c->alter_field_meta(u"ROADS", 3, shape));
  // A string column's meta changes no extent.
  EXPECT_FALSE(roads.alterFieldMeta(0, u"alias=Name;"));
  EXPECT_EQ(roads.column(0)->meta, u"alias=Name;");

  // Bad positions and names raise; an unknown table changes nothing.
  const struct {
    const char* what;
    std::function<void()> call;
    const char* error;
  } errors[] = {
      {"request 20 past the columns", [&] { c->alter_field_meta(u"ROADS", 4, shape); }, "Incorrect col in alterFieldMeta"},
      {"request 20 before the columns", [&] { c->alter_field_meta(u"ROADS", -1, shape); }, "Incorrect col in alterFieldMeta"},
      {"an extent past the columns", [&] { roads.column_extent(4, rect); }, "Incorrect col in setroot"},
      {"a root of an unknown column", [&] { roads.root_by_name(u"name"); }, "Incorrect col in getroot"},
      {"a position of an unknown column", [&] { roads.getidx(u"nope"); }, "Incorrect col in getidx"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(engine_error_of(e.call), e.error);
  }
  EXPECT_EQ(roads.getidx(u"LEN"), 2);
  EXPECT_NE(roads.root_by_name(u"NAME"), nullptr);
  EXPECT_FALSE(c->alter_table_meta(u"NOPE", u"x=1;"));
  EXPECT_FALSE(c->alter_field_meta(u"NOPE", 0, shape));
  EXPECT_EQ(describe(*c, u"ROADS"), changed);
  EXPECT_FALSE(db.schema()->main_storage().is_writable());

  // A new opening reads the file again: the old meta is back.
  close();
  EXPECT_EQ(storage_test::read_bytes(path), before);
  open();
  EXPECT_EQ(describe(*c, u"ROADS"), original);
}

// Index definitions made from descriptions over a catalogue that only answers: names, kinds,
// key types and the sub-table definitions of full-text and routing indexes.
class answering_catalog_t final : public index_catalog_t {
 public:
  answering_catalog_t() {
    const field_desc_t roads[] = {field(u"STREET", 7), field(u"CLASS", 2), field(u"SHAPE", 8, kShapeMeta)};
    const field_desc_t lakes[] = {field(u"NAME", 7)};
    tables_.push_back(TableDef::from_descriptions(u"ROADS", 3, roads, u""));
    tables_.push_back(TableDef::from_descriptions(u"LAKES", 1, lakes, u""));
  }
  const TableDef* find_table(std::u16string_view name) const override {
    for (const auto& t : tables_)
      if (t->name() == name) return t.get();
    return nullptr;
  }
  bool name_taken(std::u16string_view name) const override { return taken.count(std::u16string(name)) != 0; }
  bool create_lonely_index(const std::u16string& name, int32_t count, const int32_t*) override {
    sub_tables.push_back(name + u"/" + char16_t(u'0' + count));
    return true;
  }

  std::set<std::u16string> taken;
  std::vector<std::u16string> sub_tables;  // name "/" key count

 private:
  std::vector<std::unique_ptr<TableDef>> tables_;
};

TEST(IndexDefinitions, AreMadeFromDescriptions) {
  using table_t = MultiIndexDef::table_t;
  const table_t street{u"ROADS", u"", {u"STREET"}};
  const table_t shape{u"ROADS", u"", {u"SHAPE"}};
  const struct {
    const char* what;
    MultiIndexDef::description_t description;
    std::set<std::u16string> taken;
    const char16_t* name;
    int32_t kind;
    std::vector<int32_t> key_types;
    std::vector<std::u16string> sub_tables;
  } cases[] = {
      {"a string key", {u"", u"", {street}}, {}, u"ROADS$$$$string", 1, {7, 4, 2}, {}},
      {"a taken name", {u"", u"", {street}}, {u"ROADS$$$$string", u"ROADS$$$$string_"}, u"ROADS$$$$string__", 1,
       {7, 4, 2}, {}},
      {"a shape key", {u"", u"", {shape}}, {}, u"ROADS$$$$shape", 3, {8, 4, 2}, {}},
      {"two keys over two tables", {u"", u"", {{u"ROADS", u"", {u"STREET", u"CLASS"}}, {u"LAKES", u"", {u"NAME"}}}}, {},
       u"ROADS$$LAKES$$$$string$$int", 2, {7, 2, 4, 2}, {}},
      {"a full-text index", {u"WORDS", u"type=freetext;", {street}}, {}, u"WORDS", 4, {7, 4, 2},
       {u"WORDS_DATA/5", u"WORDS_DICT/2", u"WORDS_STAT/3", u"WORDS_TRIPLES/2"}},
      {"a routing index", {u"", u"type=routing;", {shape}}, {}, u"ROADS$$$$shape", 5, {8, 4, 2},
       {u"ROADS$$$$shape_CONJ/8", u"ROADS$$$$shape_APEX/6", u"ROADS$$$$shape_CORD/3", u"ROADS$$$$shape_FRWD/2",
        u"ROADS$$$$shape_BACK/2"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    answering_catalog_t catalog;
    catalog.taken = k.taken;
    std::unique_ptr<MultiIndexDef> index = MultiIndexDef::create(catalog, k.description);
    EXPECT_EQ(index->name(), k.name);
    EXPECT_EQ(index->index_kind(), k.kind);
    EXPECT_EQ(index->key_types(), k.key_types);
    EXPECT_EQ(index->param_text(), k.description.params);
    EXPECT_EQ(catalog.sub_tables, k.sub_tables);
    EXPECT_EQ(index->entry(), nullptr);  // not attached
  }

  const struct {
    const char* what;
    MultiIndexDef::description_t description;
    const char* error;
  } errors[] = {
      {"no table", {u"", u"", {}}, "inexistent table in multiindex create"},
      {"a missing table", {u"", u"", {{u"NOPE", u"", {u"A"}}}}, "inexistent table in multiindex create"},
      {"a missing second table", {u"", u"", {street, {u"NOPE", u"", {u"A"}}}}, "inexistent table in multiindex create"},
      {"a missing column", {u"", u"", {{u"ROADS", u"", {u"STREET", u"street"}}}}, "inexistent column in multiindex create"},
      {"a missing column of the second table", {u"", u"", {street, {u"LAKES", u"", {u"AREA"}}}},
       "inexistent column in multiindex create"},
      {"a taken name given", {u"ROADS$$$$string", u"", {street}}, "Such an index already exists"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.what);
    answering_catalog_t catalog;
    catalog.taken = {u"ROADS$$$$string"};
    EXPECT_EQ(engine_error_of([&] { MultiIndexDef::create(catalog, e.description); }), e.error);
    EXPECT_TRUE(catalog.sub_tables.empty());
  }

  // Parameters change under the definition's lock; the text is made again from the list.
  answering_catalog_t catalog;
  std::unique_ptr<MultiIndexDef> index = MultiIndexDef::create(catalog, {u"", u"ncells=10;", {shape}});
  EXPECT_EQ(index->get_param(u"ncells"), u"10");
  EXPECT_TRUE(index->set_param(u"ncells", u"20"));
  EXPECT_EQ(index->get_param(u"ncells"), u"20");
  EXPECT_EQ(index->param_text(), u"ncells=20;");
  bool found = true;
  EXPECT_EQ(index->get_param(u"xmin", &found), u"");
  EXPECT_FALSE(found);

  // A locator of three keys: its keys are named by position.
  std::unique_ptr<MultiIndexDef> three =
      MultiIndexDef::create(catalog, {u"", u"", {{u"ROADS", u"", {u"STREET", u"CLASS", u"SHAPE"}}}});
  inproc_request_t reply;
  three->describe(reply);
  reply.rewind();
  LocatorDef* locator = new LocatorDef(nullptr);
  ASSERT_TRUE(locator->read(reply));
  field_desc_t key;
  ASSERT_TRUE(locator->key_desc(2, key));
  EXPECT_EQ(std::u16string(key.name.view()), u"COL_N2");
  EXPECT_EQ(key.type, 8);
  ASSERT_TRUE(locator->key_desc(0, key));
  EXPECT_EQ(std::u16string(key.name.view()), u"COL_N0");
  EXPECT_FALSE(locator->key_desc(3, key));
  locator->release();
}

// A catalogue over a new database made by the storage's create path, opened writable through
// the tests' route: a table (request 8), key, full-text and grid definitions (request 19 on
// the empty table) and a bare key layout are made, a checkpoint writes them, and a read-only
// opening loads them back.
TEST(WritableCatalogue, MakesTablesAndDefinitionsThatLoadBack) {
  storage_test::temp_dir_t dir;
  const std::u16string wpath = dir.wfile("new.db");
  testsupport::writable_route_t::create_empty(wpath);
  const std::u16string long_table(40, u'T'), long_column(40, u'C');
  {
    testsupport::writable_database_t w;
    ASSERT_TRUE(w.open(wpath));
    Schema& schema = *w.schema();
    const field_desc_t roads[] = {field(u"NAME", 7), field(u"SHAPE", 8, u"xmin=0.5;xmax=100;ymin=-5;ymax=1000000;")};
    EXPECT_TRUE(w.connection->create_table(u"ROADS", 2, roads, u"srid=4326;"));
    const field_desc_t long_fields[] = {field(long_column.c_str(), 2)};
    EXPECT_TRUE(w.connection->create_table(long_table.c_str(), 1, long_fields, u""));
    EXPECT_EQ(engine_error_of([&] { w.connection->create_table(u"ROADS", 2, roads, u""); }),
              "Such a table already exists");

    MultiIndexDef* key = schema.create_index(0, u"ROADS", {u"NAME"}, u"");
    EXPECT_EQ(key->name(), u"ROADS$$$$string");
    EXPECT_EQ(key->index_kind(), 1);
    MultiIndexDef* words = schema.create_multi_index(0, {u"", u"type=freetext;", {{u"ROADS", u"", {u"NAME"}}}});
    EXPECT_EQ(words->name(), u"ROADS$$$$string_");  // the first took the plain name
    EXPECT_EQ(words->index_kind(), 4);
    for (const char16_t* suffix : {u"_DATA", u"_DICT", u"_STAT", u"_TRIPLES"}) {
      const registry_entry_t* sub = schema.main_storage().find_section((words->name() + suffix).c_str());
      ASSERT_NE(sub, nullptr);
      EXPECT_EQ(sub->kind, 262);
      EXPECT_EQ(schema.find_locator(sub->name), nullptr);  // a bare layout is no locator
    }
    const int32_t lone_types[] = {7, 2};
    EXPECT_TRUE(schema.create_lonely_index(u"LONE", 2, lone_types));
    EXPECT_FALSE(schema.create_lonely_index(u"LONE", 2, lone_types));
    EXPECT_EQ(engine_error_of([&] { schema.create_index(0, u"NOPE", {u"NAME"}, u""); }),
              "Attempt to create an index for unknown table");

    // Request 19 on the empty table: the grid's parameters are the shape column's extent.
    // Given parameters of another extent, or of cells that cannot cover it, are refused
    // (reading would call such a grid damaged) and leave no definition.
    const char16_t* shape_column[] = {u"SHAPE"};
    for (const char16_t* params : {u"xmin=0;ymin=-5;xmax=100;ymax=50;", u"xmin=0.5;ymin=-5;xmax=100;ymax=1e6;ncells=0;"}) {
      EXPECT_EQ(engine_error_of([&] { w.connection->create_index(u"ROADS", 1, shape_column, params); }),
                "the index's grid does not agree with its shape column");
      EXPECT_EQ(schema.find_table(u"ROADS")->index_count(), 2);
    }
    EXPECT_TRUE(w.connection->create_index(u"ROADS", 1, shape_column, u""));
    const TableDef& made = *schema.find_table(u"ROADS");
    ASSERT_EQ(made.index_count(), 3);
    const MultiIndexDef* grid = made.indexes()[2];
    EXPECT_EQ(grid->index_kind(), 3);
    // Numbers in "%g" form, URL-encoded: "1e+06" would read back as 1. The cell count the
    // rows are indexed on is stated: a reader refuses a grid without one.
    EXPECT_EQ(grid->param_text(), u"xmin=0.5;ymin=-5;xmax=100;ymax=1e%2B06;ncells=1000000;");
    EXPECT_EQ(made.column(1)->index_kind, 3);

    EXPECT_TRUE(schema.checkpoint());
  }

  // A read-only opening loads the tables and the definitions back; the bare layout's
  // record stays raw.
  const std::string file = dir.file("new.db");
  const storage_test::bytes_t written = storage_test::read_bytes(file);
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  Schema& schema = *db.schema();
  // Sections of one kind come back in no particular order.
  EXPECT_EQ(sorted(table_names(schema)), sorted({u"ROADS", long_table}));
  const TableDef& roads = *schema.find_table(u"ROADS");
  EXPECT_EQ(roads.section_name(), std::u16string(u"TAB$$ROADS"));
  EXPECT_EQ(roads.column(0)->storage_name, u"TAB$$ROADS$$NAME");
  EXPECT_EQ(roads.column(0)->type, 7);
  // The column's meta pairs (stored as a list) give the same extent.
  EXPECT_EQ((std::vector<double>(roads.column(1)->extent, roads.column(1)->extent + 4)),
            (std::vector<double>{0.5, 100, -5, 1000000}));
  EXPECT_EQ(owned_text(roads.meta_text()), u"srid=4326;");
  const TableDef& long_one = *schema.find_table(long_table);
  EXPECT_EQ(long_one.section_name(), u"TAB$$" + long_table);
  EXPECT_EQ(long_one.column(0)->storage_name, (u"TAB$$" + long_table).substr(0, 32) + u"$$" + long_column.substr(0, 32));
  EXPECT_EQ(sorted(locator_names(schema)), sorted({u"ROADS$$$$string", u"ROADS$$$$string_", u"ROADS$$$$shape"}));
  const MultiIndexDef& key = *schema.find_locator(u"ROADS$$$$string");
  EXPECT_EQ(key.index_kind(), 1);
  EXPECT_EQ(key.key_types(), (std::vector<int32_t>{7, 4, 2}));
  EXPECT_EQ(key.tables().front().columns, (std::vector<std::u16string>{u"NAME"}));
  EXPECT_EQ(schema.find_locator(u"ROADS$$$$string_")->index_kind(), 4);
  EXPECT_EQ(roads.index_count(), 3);
  const registry_entry_t* lone = schema.main_storage().find_section(u"LONE");
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(lone->kind, 262);
  EXPECT_EQ(lone->section, nullptr);
  EXPECT_EQ(lone->body, (std::vector<uint8_t>{4, 'L', 'O', 'N', 'E', 2, 7, 2}));
  EXPECT_EQ(schema.find_locator(u"LONE"), nullptr);
  EXPECT_FALSE(schema.checkpoint());
  db.close();
  EXPECT_EQ(storage_test::read_bytes(file), written);
}

// Request 8 refuses, before anything is made, a table that reading would call damaged or
// whose storage sections would meet another's; the catalogue, the storage's sections and
// pages stay as they were, also after a checkpoint and a new opening. Names with "$$" whose
// sections meet none are still made.
TEST(WritableCatalogue, TablesThatReadingWouldCallDamagedAreRefused) {
  storage_test::temp_dir_t dir;
  const std::u16string wpath = dir.wfile("new.db");
  testsupport::writable_route_t::create_empty(wpath);
  const std::u16string a32(32, u'A');
  const std::u16string a26(26, u'A');
  const struct {
    const char* what;
    std::u16string table;
    std::vector<field_desc_t> columns;
    std::string error;
  } cases[] = {
      {"an empty column name", u"E", {field(u"A", 2), field(u"", 7)}, "empty column name"},
      {"a name two columns carry", u"D", {field(u"N", 2), field(u"S", 7), field(u"N", 7)}, "column N named twice"},
      {"a column section of another table's column", u"X$$Y", {field(u"Z", 2)},
       "storage section TAB$$X$$Y$$Z is already in use"},
      {"a table section that is another table's column section", u"K$$M", {field(u"A", 2)},
       "storage section TAB$$K$$M is already in use"},
      {"a column section that is another table's section", u"P$$Q", {field(u"R", 2)},
       "storage section TAB$$P$$Q$$R is already in use"},
      {"two columns cut to one section name", u"L", {field((a32 + u"1").c_str(), 2), field((a32 + u"2").c_str(), 2)},
       "storage section TAB$$L$$" + std::string(32, 'A') + " is already in use"},
      {"a table without columns", u"NONE", {}, "a table needs at least one column"},
      {"a column of type 0", u"T0", {field(u"A", 2), field(u"B", 0)}, "column B has the unknown type 0"},
      {"a column of type 99", u"T99", {field(u"A", 99)}, "column A has the unknown type 99"},
      {"a column of type -1", u"TM", {field(u"A", -1)}, "column A has the unknown type -1"},
      // A select names the row ids "$OBJECTID$": a column of that name would be read as them.
      {"a column named as the row ids", u"OID", {field(u"N", 2), field(u"$OBJECTID$", 3)},
       "column $OBJECTID$ takes the name of the row ids"},
      {"the row ids' name alone", u"OID1", {field(u"$OBJECTID$", 4)}, "column $OBJECTID$ takes the name of the row ids"},
      // Names are compared as they are stored (UTF-8): a lone surrogate has no stored form
      // of its own (\uD800T, \uD801T and \uFFFDT would all be stored alike).
      {"a lone high surrogate in the table name", u"\xD800T", {field(u"A", 2)},
       "the table name has a lone surrogate: it cannot be stored as given"},
      {"a lone low surrogate in the table name", std::u16string(u"T") + char16_t(0xDC01), {field(u"A", 2)},
       "the table name has a lone surrogate: it cannot be stored as given"},
      {"a lone surrogate in a column name", u"LS", {field(u"A", 2), field(u"\xDC02", 7)},
       "a column name has a lone surrogate: it cannot be stored as given"},
      {"a pair reversed in a column name", u"LR", {field(u"\xDE00\xD83D", 2)},
       "a column name has a lone surrogate: it cannot be stored as given"},
      // The 32-character cut keeps a surrogate pair whole: the section name of a table of 26
      // letters and one pair is cut before the pair, so another pair there meets it.
      {"a pair that the section cut would split", a26 + u"\U0001F900", {field(u"C", 2)},
       "storage section TAB$$" + std::string(26, 'A') + "$$C is already in use"},
  };
  std::vector<std::u16string> tables, sections;
  {
    testsupport::writable_database_t w;
    ASSERT_TRUE(w.open(wpath));
    Schema& schema = *w.schema();
    const field_desc_t x[] = {field(u"Y$$Z", 2)};
    ASSERT_TRUE(w.connection->create_table(u"X", 1, x, u""));
    const field_desc_t p[] = {field(u"Q", 7)};
    ASSERT_TRUE(w.connection->create_table(u"P$$Q$$R", 1, p, u""));
    const field_desc_t k[] = {field(u"M", 2)};
    ASSERT_TRUE(w.connection->create_table(u"K", 1, k, u""));
    const field_desc_t c[] = {field(u"C", 2)};
    ASSERT_TRUE(w.connection->create_table((a26 + u"\U0001F600").c_str(), 1, c, u""));
    EXPECT_EQ(schema.find_table(a26 + u"\U0001F600")->column(0)->storage_name, u"TAB$$" + a26 + u"$$C");
    tables = table_names(schema);
    sections = section_names(schema);
    const std::vector<uint32_t> used = used_pages(schema.main_storage());
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      EXPECT_EQ(engine_error_of([&] {
                  w.connection->create_table(k.table.c_str(), static_cast<int32_t>(k.columns.size()),
                                             k.columns.data(), u"");
                }),
                k.error);
      EXPECT_EQ(table_names(schema), tables);
      EXPECT_EQ(section_names(schema), sections);
      EXPECT_EQ(used_pages(schema.main_storage()), used);
    }
    // "$$" alone is no reason to refuse: these sections meet none. Names only like the row
    // ids' are no reason either: names are compared as they are stored.
    const field_desc_t z[] = {field(u"Z", 2), field(u"$$", 7), field(u"$objectid$", 2), field(u"$OBJECTID", 2)};
    EXPECT_TRUE(w.connection->create_table(u"X$$W", 4, z, u""));
    tables = table_names(schema);
    sections = section_names(schema);
    EXPECT_TRUE(schema.checkpoint());
  }
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(sorted(table_names(*db.schema())), sorted(tables));
  EXPECT_EQ(sorted(section_names(*db.schema())), sorted(sections));
  EXPECT_EQ(db.schema()->find_table(u"X$$W")->column(1)->storage_name, u"TAB$$X$$W$$$$");
  db.close();
}

// A table made and checkpointed before any select opened it reads back, over a read-only
// opening, as the empty table it is, through a client's select; the file is not written.
TEST(WritableCatalogue, ATableCheckpointedBeforeItsFirstUseReadsEmpty) {
  storage_test::temp_dir_t dir;
  const std::string file = dir.file("new.db");
  const std::u16string wpath = dir.wfile("new.db");
  testsupport::writable_route_t::create_empty(wpath);
  {
    testsupport::writable_database_t w;
    ASSERT_TRUE(w.open(wpath));
    const field_desc_t t3[] = {field(u"A", 2), field(u"B", 7), field(u"S", 8, kShapeMeta)};
    ASSERT_TRUE(w.connection->create_table(u"T3", 3, t3, u""));
    EXPECT_TRUE(w.schema()->checkpoint());
  }
  const storage_test::bytes_t written = storage_test::read_bytes(file);
  {
    db_handle_t db;
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    Connection* c = nullptr;
    new_connection(&c);
    ASSERT_TRUE(c->connect(wpath.c_str()));
    table_ref_t t3;
    c->open_table(t3.out(), u"T3");
    ASSERT_TRUE(t3);
    for (bool in_transaction : {false, true}) {
      SCOPED_TRACE(in_transaction ? "in a transaction" : "without one");
      trx_ref_t trx;
      if (in_transaction) c->begin(trx.out());
      query_ref_t all;
      t3->new_select(all.out());
      ASSERT_TRUE(all);
      bool any = true;
      EXPECT_EQ(engine_error_of([&] {
                  recordset_ref_t rows(all->execute(trx.get()));
                  any = rows->execute(false);
                }),
                "");
      EXPECT_FALSE(any);
      if (in_transaction) EXPECT_TRUE(c->rollback(trx.get()));
    }
    t3.reset();
    c->disconnect();
    c->release();
    db.close();
  }
  EXPECT_EQ(storage_test::read_bytes(file), written);
}

// Request 19 over a table with rows: the trees store no entry, so the build fails with the
// error of unstored entries (or of a shape after the first key) and removes the definition
// it made, with its section and its tree's pages; also after a new opening none is there.
TEST(WritableCatalogue, AnIndexBuildOverRowsFailsAndLeavesNoDefinition) {
  storage_test::temp_dir_t dir;
  const std::string file = dir.file("roads.db");
  storage_test::write_bytes(file, testsupport::build_database(roads_spec()));
  const std::u16string wpath = dir.wfile("roads.db");
  const struct {
    const char* what;
    std::vector<const char16_t*> columns;
    const char16_t* params;
    const char* error;
  } cases[] = {
      {"a key index", {u"CLASS"}, u"", "index entries could not be stored"},
      {"a key index of two columns", {u"NAME", u"LEN"}, u"", "index entries could not be stored"},
      {"a grid index", {u"SHAPE"}, u"", "index entries could not be stored"},
      {"a grid index of given parameters", {u"SHAPE"}, u"xmin=0;ymin=-5;xmax=100;ymax=50;ncells=10;",
       "index entries could not be stored"},
      {"a shape after the first key", {u"CLASS", u"SHAPE"}, u"", "Shapes may not be subindexed"},
      {"a full-text index", {u"NAME"}, u"type=freetext;", "a freetext index cannot be built over a table that holds rows"},
      {"a routing index", {u"SHAPE"}, u"type=routing;", "a routing index cannot be built over a table that holds rows"},
      {"a routing index of two columns", {u"NAME", u"CLASS"}, u"type=routing;unit=m;",
       "a routing index cannot be built over a table that holds rows"},
      {"no column", {}, u"", "an index needs at least one column"},
  };
  std::vector<std::u16string> locators;
  {
    testsupport::writable_database_t w;
    ASSERT_TRUE(w.open(wpath));
    Schema& schema = *w.schema();
    locators = locator_names(schema);
    const auto sections = section_names(schema);
    const auto used = used_pages(schema.main_storage());
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      EXPECT_EQ(engine_error_of([&] {
                  w.connection->create_index(u"ROADS", static_cast<int32_t>(k.columns.size()), k.columns.data(), k.params);
                }),
                k.error);
      EXPECT_EQ(locator_names(schema), locators);
      EXPECT_EQ(section_names(schema), sections);
      EXPECT_EQ(schema.find_table(u"ROADS")->index_count(), 1);
      EXPECT_EQ(schema.find_table(u"ROADS")->column(1)->index_kind, 0);
      EXPECT_EQ(used_pages(schema.main_storage()), used);
    }
    // Unknown tables, and the empty name, are refused in words.
    const char16_t* name[] = {u"NAME"};
    for (const char16_t* table : {u"NOPE", u""})
      EXPECT_EQ(engine_error_of([&] { w.connection->create_index(table, 1, name, u""); }),
                "Attempt to create an index for unknown table");
    EXPECT_EQ(locator_names(schema), locators);
  }
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(locator_names(*db.schema()), locators);
  EXPECT_EQ(db.schema()->find_table(u"ROADS")->index_count(), 1);
  db.close();
}

}  // namespace
