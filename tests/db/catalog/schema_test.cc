// test-label: catalog
// The catalogue over databases written by the table-level test writer: tables and
// locators listed and described as built, the column trees found through the storage
// names, raw registry entries kept, sessions and transactions, shared catalogues, refused
// writes that leave the file unchanged, and damaged records.
#include "db/catalog/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/engine_start.h"
#include "db/catalog/request.h"
#include "db/base/engine_text.h"
#include "db/catalog/table_def.h"
#include "db/tree/btree.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/registry_rewrite.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using testsupport::cell_value_t;

testsupport::database_spec_t roads_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"srid=4326;",
                                  {{u"NAME", 7, u""},
                                   {u"CLASS", 1, u""},
                                   {u"LEN", 6, u""},
                                   {u"Shape", 8, u"xmin=0;xmax=100;ymin=-5;ymax=50;"}},
                                  {}};
  const char16_t* names[] = {u"High Street", u"Mill Lane", u"", u"Quay", u"Ring Road"};
  for (int i = 0; i < 5; ++i) {
    std::vector<cell_value_t> row{std::u16string(names[i]), int64_t{i % 3}, 10.5 * i};
    if (i == 2) row[0] = std::monostate{};
    roads.rows.push_back(row);
  }
  testsupport::table_spec_t poi{u"POI", u"", {{u"NAME", 7, u""}, {u"Shape", 8, u"xmin=1;xmax=2;ymin=60;ymax=61;"}}, {}};
  poi.rows.push_back({std::u16string(u"Harbour")});
  testsupport::table_spec_t notes{u"NOTES", u"", {{u"TEXT", 7, u""}}, {}};
  spec.tables = {roads, poi, notes};
  spec.indexes.push_back({u"ROADS$$Shape", 261, 3, u"xmin=0;ymin=-5;xmax=100;ymax=50;ncells=1000;", {8},
                          {{u"ROADS", u"", {u"Shape"}}}});
  spec.indexes.push_back({u"POI$$Shape", 261, 3, u"", {8}, {{u"POI", u"", {u"Shape"}}}});
  spec.indexes.push_back({u"ROADS$$$$short", 260, 1, u"", {1}, {{u"ROADS", u"", {u"CLASS"}}}});
  spec.extra.push_back({u"misc", 300, 0, 0, {1, 2, 3}});
  return spec;
}

class SchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("roads.db");
    storage_test::write_bytes(path, testsupport::build_database(roads_spec()));
    before = storage_test::read_bytes(path);
    wpath = dir.wfile("roads.db");
  }
  void TearDown() override { EXPECT_EQ(storage_test::read_bytes(path), before) << "the file changed"; }

  storage_test::temp_dir_t dir;
  std::string path;
  std::u16string wpath;
  storage_test::bytes_t before;
};

std::u16string s16(const str_t& s) { return std::u16string(s.view()); }

TEST_F(SchemaTest, TablesAndLocatorsAreListedAsBuilt) {
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_TRUE(db.is_open());
  Connection* c = nullptr;
  new_connection(&c);
  ASSERT_TRUE(c->connect(wpath.c_str()));

  IEnum* tables = nullptr;
  c->list_tables(&tables, u"");
  ASSERT_NE(tables, nullptr);
  std::vector<std::u16string> names;
  IRefCnt* item = nullptr;
  while (tables->next(&item)) names.push_back(s16(static_cast<ITable*>(item)->name()));
  tables->release();
  if (item) item->release();
  item = nullptr;
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ROADS", u"POI", u"NOTES"}));

  ITable* roads = nullptr;
  c->open_table(&roads, u"ROADS");
  ASSERT_NE(roads, nullptr);
  EXPECT_EQ(s16(roads->meta()), u"srid=4326;");
  ASSERT_EQ(roads->column_count(), 4);
  struct col_t {
    const char16_t* name;
    int32_t type;
  } const kColumns[] = {{u"NAME", 7}, {u"CLASS", 1}, {u"LEN", 6}, {u"Shape", 8}};
  for (int32_t i = 0; i < 4; ++i) {
    field_desc_t f;
    ASSERT_TRUE(roads->column_desc(i, f));
    EXPECT_EQ(s16(f.name), kColumns[i].name);
    EXPECT_EQ(f.type, kColumns[i].type);
  }
  double e[4];
  ASSERT_TRUE(roads->extent(e));
  EXPECT_EQ((std::vector<double>(e, e + 4)), (std::vector<double>{0, -5, 100, 50}));
  ASSERT_EQ(roads->index_count(), 2);
  index_desc_t spatial, key;
  ASSERT_TRUE(roads->index_by_name(u"ROADS$$Shape", spatial));
  EXPECT_EQ(spatial.kind, 3);
  EXPECT_EQ(spatial.key_type, 8);
  EXPECT_EQ(s16(spatial.first_column), u"Shape");
  EXPECT_EQ(s16(spatial.params), u"xmin=0;ymin=-5;xmax=100;ymax=50;ncells=1000;");
  ASSERT_TRUE(roads->index_by_name(u"ROADS$$$$short", key));
  EXPECT_EQ(key.kind, 1);
  EXPECT_EQ(key.key_type, 1);
  EXPECT_EQ(s16(key.first_column), u"CLASS");
  roads->release();

  ITable* none = nullptr;
  c->open_table(&none, u"roads");  // names are compared exactly
  EXPECT_EQ(none, nullptr);

  IEnum* locators = nullptr;
  c->list_locators(&locators, u"");
  ASSERT_NE(locators, nullptr);
  names.clear();
  while (locators->next(&item)) names.push_back(s16(static_cast<ILocator*>(item)->name()));
  locators->release();
  if (item) item->release();
  // Registry order: ascending section kind, the older form (260) first.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ROADS$$$$short", u"ROADS$$Shape", u"POI$$Shape"}));

  ILocator* old_form = nullptr;
  c->get_locator(&old_form, u"ROADS$$$$short");
  ASSERT_NE(old_form, nullptr);
  EXPECT_EQ(old_form->kind(), 1);
  EXPECT_EQ(old_form->key_count(), 1);
  ASSERT_EQ(old_form->table_count(), 1);
  EXPECT_EQ(s16(old_form->table_name(0)), u"ROADS");
  EXPECT_EQ(s16(old_form->table_column(0, 0)), u"CLASS");
  old_form->release();
  ILocator* unknown = nullptr;
  c->get_locator(&unknown, u"nope");
  EXPECT_EQ(unknown, nullptr);

  // Writes are refused; nothing reaches the file (TearDown compares it).
  field_desc_t f;
  f.name = str_t(u"A");
  f.type = 2;
  EXPECT_EQ(test_hex::engine_error_of([&] { c->create_table(u"NEW", 1, &f, u""); }), "this file is read only");
  EXPECT_FALSE(c->alter_table_meta(u"MISSING", u"a=1;"));

  c->disconnect();
  c->release();
  EXPECT_TRUE(db.close());
}

TEST_F(SchemaTest, ColumnTreesAreFoundThroughTheirStorageNames) {
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  Schema& schema = *db.schema();
  const TableDef* roads = schema.find_table(u"ROADS");
  ASSERT_NE(roads, nullptr);
  EXPECT_EQ(roads->section_name(), std::u16string(u"TAB$$ROADS"));
  EXPECT_EQ(roads->column(0)->storage_name, u"TAB$$ROADS$$NAME");
  EXPECT_EQ(roads->next_oid_value(), 6);
  EXPECT_EQ(roads->column(1)->index_kind, 1);
  EXPECT_EQ(roads->column(3)->index_kind, 3);

  // NAME has a value for every row but the third.
  root_desc_t* root = roads->column_root(schema.main_storage(), 0);
  ASSERT_NE(root, nullptr);
  const int32_t codes[] = {4, 7};
  ABTreeEntry* tree = open_tree(schema.main_storage(), nullptr, root, 2, codes, 0);
  std::vector<int64_t> ids;
  const row_t* row = nullptr;
  tree_path_t* p = nullptr;
  for (bool more = tree->first(nullptr, &row, &p); more && ids.size() < 10; more = tree->next(nullptr, &row, &p, false)) {
    void* v = nullptr;
    tree->layout().value_ptr(*row, 0, &v);
    ids.push_back(*static_cast<int64_t*>(v));
  }
  tree->release_path(nullptr, &p);
  close_tree(schema.main_storage(), tree);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5}));

  // A registry entry of another kind is no schema object; its body is kept as it was.
  EXPECT_EQ(schema.find_table(u"misc"), nullptr);
  EXPECT_EQ(schema.find_locator(u"misc"), nullptr);
  registry_entry_t* misc = schema.main_storage().find_section(u"misc");
  ASSERT_NE(misc, nullptr);
  EXPECT_EQ(misc->body, (std::vector<uint8_t>{1, 2, 3}));
  db.close();
}

TEST_F(SchemaTest, TwoHandlesOnOnePathShareOneCatalogue) {
  db_handle_t a, b;
  a.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  b.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(a.schema(), b.schema());
  EXPECT_EQ(test_hex::engine_error_of([&] { a.open(wpath.c_str(), nullptr, 0, 0, 0, 0); }),
            "QZD Database is already open");
  a.close();
  // The catalogue outlives the first close.
  ASSERT_NE(b.schema()->find_table(u"POI"), nullptr);
  b.close();
  db_handle_t again;
  again.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  EXPECT_NE(again.schema()->find_table(u"POI"), nullptr);
}

TEST_F(SchemaTest, SessionsAndTransactions) {
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  Schema& schema = *db.schema();
  const uint32_t session = schema.new_session();
  ASSERT_NE(session, 0u);
  EXPECT_TRUE(schema.is_session(session));
  uint32_t t1 = schema.begin_transaction(session);
  uint32_t t2 = schema.begin_transaction(session);
  ASSERT_NE(t1, 0u);
  EXPECT_EQ(schema.transaction(t1)->session, session);
  // A transaction id is no session and the reverse.
  EXPECT_FALSE(schema.is_session(t1));
  EXPECT_EQ(schema.transaction(session), nullptr);

  uint32_t committed = t1;
  EXPECT_TRUE(schema.commit(&t1));
  EXPECT_EQ(t1, 0u);
  EXPECT_FALSE(schema.rollback(&committed));  // already ended

  // Closing the session rolls back the transaction it left open: no client could end it
  // any more.
  uint32_t s = session;
  EXPECT_TRUE(schema.close_session(&s));
  EXPECT_EQ(s, 0u);
  uint32_t again = session;
  EXPECT_FALSE(schema.close_session(&again));
  EXPECT_EQ(schema.transaction(t2), nullptr);
  EXPECT_FALSE(schema.rollback(&t2));
  EXPECT_EQ(schema.begin_transaction(session), 0u);  // no session any more
  db.close();
}

// A transaction is linked into one session's list once: a second link, into the same list
// or another session's, raises "Busy trx in register"; once taken out it may be linked again.
TEST(SessionRecords, ATransactionIsLinkedOnce) {
  server_session_t first, second;
  catalog_trx_t trx(1);
  first.add_trx(trx, 7);
  EXPECT_TRUE(first.has_trx(7));
  EXPECT_EQ(test_hex::engine_error_of([&] { first.add_trx(trx, 7); }), "Busy trx in register");
  EXPECT_EQ(test_hex::engine_error_of([&] { second.add_trx(trx, 7); }), "Busy trx in register");
  EXPECT_EQ(first.transactions, (std::vector<uint32_t>{7}));
  EXPECT_TRUE(first.remove_trx(trx, 7));
  EXPECT_FALSE(first.remove_trx(trx, 7));
  second.add_trx(trx, 7);
  EXPECT_TRUE(second.has_trx(7));
  EXPECT_FALSE(first.has_trx(7));
}

// Requests straight to the SERVER implementation of the database, as a connection sends
// them.
class SelectTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_GT(server_itf_fill(wpath.c_str(), &instance), 0);
    server = static_cast<server_stub_t*>(instance.server);
    ASSERT_TRUE(server->open_session(&session));
  }
  void TearDown() override {
    db.close();
    SchemaTest::TearDown();
  }

  cell_word_t text(const char16_t* t) { return reinterpret_cast<cell_word_t>(arena.copy_wstr(t)); }
  cell_word_t array(const std::vector<cell_word_t>& words) {
    auto* cell = static_cast<cell_word_t*>(arena.alloc_cell(static_cast<uint32_t>(words.size() * sizeof(cell_word_t)), kCellIntArray));
    std::copy(words.begin(), words.end(), cell);
    return reinterpret_cast<cell_word_t>(cell);
  }
  // Performs a message; the request keeps the reply.
  std::unique_ptr<inproc_request_t> send(std::vector<cell_word_t> words, bool* result = nullptr) {
    auto* message = reinterpret_cast<cell_word_t*>(array(words));
    auto request = std::make_unique<inproc_request_t>(message, nullptr, nullptr, nullptr);
    const bool r = server->perform(*request);
    if (result) *result = r;
    return request;
  }
  uint32_t open_select(const char16_t* table, std::vector<const char16_t*> columns, uint32_t trx = 0,
                       std::vector<int64_t> ids = {}) {
    std::vector<cell_word_t> names;
    for (const char16_t* c : columns) names.push_back(text(c));
    std::vector<cell_word_t> pairs;
    for (int64_t id : ids)
      pairs.push_back(reinterpret_cast<cell_word_t>(arena.make_int_pair(static_cast<int32_t>(id), static_cast<int32_t>(id >> 32))));
    const int32_t kind = ids.empty() ? 12 : 14;
    auto r = send({kind, session, trx, text(table), static_cast<cell_word_t>(columns.size()), array(names), 0, 0,
                   static_cast<cell_word_t>(ids.size()), ids.empty() ? 0 : array(pairs)});
    uint32_t cursor = 0;
    EXPECT_TRUE(r->read_word(cursor));
    return cursor;
  }
  // Every row of a cursor as text: values joined by '|', null as NULL.
  std::vector<std::string> rows(uint32_t cursor, const std::vector<int32_t>& types) {
    std::vector<std::string> out;
    bool ok = false;
    auto r = send({15, session, 0, static_cast<cell_word_t>(cursor), 0, 0}, &ok);
    for (int guard = 0; ok && guard < 100; ++guard) {
      int32_t flag = 0;
      if (!r->read_int(flag) || flag <= 0) break;
      std::string row;
      for (int32_t type : types) {
        if (!row.empty()) row += '|';
        // The readers answer false at the null marker.
        if (type == 4) {
          int64_t v = 0;
          row += r->read_int64(v) ? std::to_string(v) : "NULL";
        } else if (type == 1 || type == 2) {
          int32_t v = 0;
          row += r->read_int(v) ? std::to_string(v) : "NULL";
        } else if (type == 6) {
          double v = 0;
          row += r->read_double(v) ? std::to_string(v) : "NULL";
        } else {
          str_t v;
          if (!r->read_wstr(v)) {
            row += "NULL";
            continue;
          }
          for (char16_t ch : v.view()) row += static_cast<char>(ch);
        }
      }
      out.push_back(row);
      r = send({16, session, 0, static_cast<cell_word_t>(cursor), 0, 0}, &ok);
    }
    return out;
  }

  db_handle_t db;
  server_instance_t instance{};
  server_stub_t* server = nullptr;
  uint32_t session = 0;
  arena_t arena;
};

TEST_F(SelectTest, SelectsWholeByColumnsAndByIds) {
  const uint32_t all = open_select(u"ROADS", {u"$OBJECTID$", u"NAME", u"CLASS", u"LEN"});
  ASSERT_NE(all, 0u);
  EXPECT_EQ(rows(all, {4, 7, 1, 6}), (std::vector<std::string>{"1|High Street|0|0.000000", "2|Mill Lane|1|10.500000",
                                                               "3|NULL|2|21.000000", "4|Quay|0|31.500000",
                                                               "5|Ring Road|1|42.000000"}));
  // Executing again starts over.
  EXPECT_EQ(rows(all, {4, 7, 1, 6}).size(), 5u);
  send({17, session, 0, static_cast<cell_word_t>(all)});
  bool ok = true;
  send({15, session, 0, static_cast<cell_word_t>(all), 0, 0}, &ok);
  EXPECT_FALSE(ok) << "a closed cursor is gone";

  // Ids in the order asked; an id the table lacks is skipped.
  const uint32_t by_ids = open_select(u"ROADS", {u"NAME", u"$OBJECTID$"}, 0, {5, 3, 99, 1});
  EXPECT_EQ(rows(by_ids, {7, 4}), (std::vector<std::string>{"Ring Road|5", "NULL|3", "High Street|1"}));

  // The pseudo column alone enumerates the rows through the first column.
  EXPECT_EQ(rows(open_select(u"ROADS", {u"$OBJECTID$"}), {4}), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // An empty table ends at once.
  EXPECT_TRUE(rows(open_select(u"NOTES", {u"TEXT"}), {7}).empty());
}

TEST_F(SelectTest, ErrorsAndCursorOwnership) {
  EXPECT_EQ(test_hex::engine_error_of([&] { open_select(u"NOPE", {u"NAME"}); }), "select from unknown table");
  EXPECT_EQ(test_hex::engine_error_of([&] { open_select(u"ROADS", {u"name"}); }), "incorrect field name in select");
  EXPECT_EQ(test_hex::engine_error_of([&] {
              send({13, session, 0, text(u"NOTES"), 1, array({text(u"TEXT")}), 0, 0, 0, 0});
            }),
            "select by extent without a spatial index");
  // Writes are refused.
  EXPECT_EQ(test_hex::engine_error_of([&] { send({9, session, 0, text(u"ROADS")}); }), "this file is read only");

  Schema& schema = *db.schema();
  uint32_t trx = 0;
  send({3, session, 0})->read_word(trx);
  ASSERT_NE(schema.transaction(trx), nullptr);
  const uint32_t owned = open_select(u"ROADS", {u"NAME"}, trx);
  const uint32_t free_cursor = open_select(u"ROADS", {u"NAME"});
  EXPECT_EQ(schema.cursor(owned)->transaction, trx);
  EXPECT_EQ(schema.cursor(free_cursor)->transaction, 0u);
  // Ending the transaction closes the cursors it owns, and only those.
  send({4, session, static_cast<cell_word_t>(trx)});
  EXPECT_EQ(schema.transaction(trx), nullptr);
  EXPECT_EQ(schema.cursor(owned), nullptr);
  EXPECT_NE(schema.cursor(free_cursor), nullptr);
  // Unknown kinds answer false.
  bool ok = true;
  send({18, session, 0}, &ok);
  EXPECT_FALSE(ok);
}

// Damaged records: a clear error, the handle stays closed and the engine stops cleanly.
TEST(SchemaDamage, DamagedRecordsAreRefused) {
  storage_test::temp_dir_t dir;
  struct case_t {
    const char* name;
    testsupport::Bytes body;
    uint32_t kind;
    const char* error;
  };
  testsupport::Bytes huge_count;
  testsupport::put_engine_text(huge_count, u"T");
  testsupport::put_engine_text(huge_count, u"TAB$$T");
  testsupport::put_vluint7(huge_count, 1);
  testsupport::put_vluint7(huge_count, 0);
  testsupport::put_vluint7(huge_count, 0xFFFFFFF);  // columns the body cannot hold
  testsupport::Bytes cut = testsupport::table_record({u"T", u"", {{u"A", 2, u""}}, {}});
  cut.resize(cut.size() - 2);
  testsupport::Bytes index_count;
  testsupport::put_engine_text(index_count, u"I");
  testsupport::put_vluint7(index_count, 0);
  testsupport::put_vluint7(index_count, 1);
  testsupport::put_vluint7(index_count, 0x7FFFFFFF);
  const case_t cases[] = {
      {"huge column count", huge_count, 257, "Can't load table record"},
      {"cut table record", cut, 257, "Can't load table record"},
      {"huge key count", index_count, 261, "Can't load index record"},
      {"index over a missing table",
       testsupport::index_record({u"X", 261, 1, u"", {2}, {{u"NOPE", u"", {u"A"}}}}), 261,
       "Attempt to create an index for unknown table"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::database_spec_t spec;
    spec.extra.push_back({u"bad", c.kind, 0, 0, c.body});
    const std::string path = dir.file("bad.db");
    storage_test::write_bytes(path, testsupport::build_database(spec));
    const std::u16string wpath = dir.wfile("bad.db");
    db_handle_t db;
    EXPECT_EQ(test_hex::engine_error_of([&] { db.open(wpath.c_str(), nullptr, 0, 0, 0, 0); }), c.error);
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(engine_start_count(), 0);
  }
}

// A grid index and the shape column it indexes are read together: an extent the two tell
// differently (the writers put one text in both; one digit changed is another extent), a
// grid whose cells cannot cover its extent, or a column tree whose root is another column's
// (of the same type or another) make the registry unreadable. The same extent written
// otherwise or rounded as the catalogue's index build writes it, an index without an extent
// (its opening tells it) and a column without one still open, as do tables whose empty
// trees have no root page.
TEST(SchemaDamage, ContradictingRecordsAreRefused) {
  storage_test::temp_dir_t dir;
  const std::u16string column_box = u"xmin=0;xmax=100;ymin=-5;ymax=50;";
  const std::u16string index_box = u"xmin=0;ymin=-5;xmax=100;ymax=50;";
  struct case_t {
    const char* name;
    std::u16string column_meta;
    std::u16string params;
    const char16_t* root_of = nullptr;  // the column B's root made this column's
    const char* error = "storage::Can't load registry";
  };
  const case_t cases[] = {
      {"one extent", column_box, index_box + u"ncells=1000;", nullptr, ""},
      {"one extent, written otherwise", column_box, u"ymin=-5.0;xmin=0e3;xmax=1e2;ymax=50;ncells=1000.0;", nullptr,
       ""},
      {"an index without an extent", column_box, u"ncells=1000;", nullptr, ""},
      {"a column without an extent", u"srid=4326;", index_box + u"ncells=1000;", nullptr, ""},
      // The catalogue's own index build writes the column's extent in "%g" form.
      {"the column's extent in six digits", u"xmin=0.123456789;xmax=100;ymin=-5;ymax=1234567.89;",
       u"xmin=0.123457;ymin=-5;xmax=100;ymax=1.23457e+06;ncells=1000000;", nullptr, ""},
      // Every writer states the cell count; without it the rows' cells are not known.
      {"an index without ncells", column_box, index_box},
      {"an index without ncells or an extent (no grid)", column_box, u"srid=4326;", nullptr, ""},
      {"six digits, the last one off", u"xmin=0.123456789;xmax=100;ymin=-5;ymax=50;",
       u"xmin=0.123458;ymin=-5;xmax=100;ymax=50;"},
      {"one digit of ymax", column_box, u"xmin=0;ymin=-5;xmax=100;ymax=59;ncells=1000;"},
      {"xmax a little off", column_box, u"xmin=0;ymin=-5;xmax=100.00000000001;ymax=50;"},
      {"the column's xmin", u"xmin=1;xmax=100;ymin=-5;ymax=50;", index_box},
      {"0 cells", column_box, index_box + u"ncells=0;"},
      {"-4 cells", column_box, index_box + u"ncells=-4;"},
      {"more cells than a count holds", column_box, index_box + u"ncells=1e20;"},
      {"one cell, as wide as the extent", column_box, index_box + u"ncells=1;"},
      {"a cell count that is no number", column_box, index_box + u"ncells=nan;"},
      {"an extent wider than a double in both", u"xmin=-1.7e308;xmax=1.7e308;ymin=-5;ymax=50;",
       u"xmin=-1.7e308;ymin=-5;xmax=1.7e308;ymax=50;"},
      {"xmax below xmin in both", u"xmin=100;xmax=0;ymin=-5;ymax=50;", u"xmin=100;ymin=-5;xmax=0;ymax=50;"},
      {"B's root is A's (int and string)", column_box, index_box, u"A"},
      {"B's root is C's (two strings)", column_box, index_box, u"C"},
      {"B's root is the grid index's", column_box, index_box, u"$$grid"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::database_spec_t spec;
    testsupport::table_spec_t t{u"T", u"", {{u"A", 2, u""}, {u"B", 7, u""}, {u"C", 7, u""}, {u"Shape", 8, c.column_meta}}, {}};
    // Rows without a shape: the index's tree is empty whatever its grid.
    for (int i = 0; i < 3; ++i) t.rows.push_back({int64_t{i}, std::u16string(u"b"), std::u16string(u"c")});
    spec.tables = {t, {u"EMPTY", u"", {{u"X", 2, u""}, {u"Y", 7, u""}}, {}}};
    spec.damage[u"EMPTY"].root_zero = {u"X", u"Y"};
    spec.indexes.push_back({u"T$$Shape", 261, 3, c.params, {8}, {{u"T", u"", {u"Shape"}}}});
    testsupport::Bytes file = testsupport::build_database(spec);
    if (c.root_of != nullptr) {
      testsupport::registry_image_t image = testsupport::read_registry_image(file, 0, spec.page_size);
      const std::u16string other = c.root_of == std::u16string(u"$$grid") ? u"T$$Shape" : u"TAB$$T$$" + std::u16string(c.root_of);
      ASSERT_NE(image.entry(u"TAB$$T$$B"), nullptr);
      ASSERT_NE(image.entry(other), nullptr);
      ASSERT_NE(image.entry(other)->root, 0u);
      image.entry(u"TAB$$T$$B")->root = image.entry(other)->root;
      ASSERT_TRUE(testsupport::write_registry_image(file, 0, spec.page_size, image));
    }
    const std::string path = dir.file("contradicting.db");
    storage_test::write_bytes(path, file);
    const std::u16string wpath = dir.wfile("contradicting.db");
    db_handle_t db;
    EXPECT_EQ(test_hex::engine_error_of([&] { db.open(wpath.c_str(), nullptr, 0, 0, 0, 0); }), c.error);
    EXPECT_EQ(db.is_open(), *c.error == 0);
    if (db.is_open()) {
      // A sound file reads whole: the tables, their rows.
      TableDef* table = db.schema()->find_table(u"T");
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->ids_given_out(), 3);
      EXPECT_EQ(test_hex::engine_error_of([&] { table->open_column_tree(db.schema()->main_storage(), nullptr, 1); }), "");
      db.close();
    }
    EXPECT_EQ(engine_start_count(), 0);
  }
}

// A table record against its twins: each column's name against its storage section's
// name, the table's name against its section's, the section's against its registry
// entry's. Names cut to 32 units open as either writer cuts them (the map builder cuts
// units; the catalogue leaves out a surrogate pair the cut would split).
// A name as the registry stores it: each UTF-16 unit by itself, a half of a pair too.
std::string stored_text(const std::u16string& name) {
  std::string out(name.size() * 3, '\0');
  const char16_t* from = name.c_str();
  out.resize(qzd::utf16_to_utf8(out.data(), &from, name.size(), out.size() + 1));
  return out;
}

TEST(SchemaDamage, NamesAgainstTheirSectionsAreChecked) {
  storage_test::temp_dir_t dir;
  // 31 units, then a character beyond U+FFFF that the 32-unit cut splits.
  const std::u16string long_name = std::u16string(31, u'a') + u"\U0001F600b";
  const std::u16string units_cut = u"TAB$$T$$" + long_name.substr(0, 32);
  const std::u16string pair_cut = u"TAB$$T$$" + long_name.substr(0, 31);
  struct case_t {
    const char* name;
    const char16_t* entry;  // the record changed
    std::u16string from, to;
    bool rename_entry;  // the registry entry of `from` renamed `to` too
    const char* error = "storage::Can't load registry";
  };
  const case_t cases[] = {
      {"as written", u"TAB$$T", u"", u"", false, ""},
      {"the catalogue's cut", u"TAB$$T", units_cut, pair_cut, true, ""},
      {"a column named otherwise than its section", u"TAB$$T", u"B", u"D", false},
      {"a column's section named otherwise", u"TAB$$T", u"TAB$$T$$B", u"TAB$$T$$D", true},
      {"a long column cut otherwise", u"TAB$$T", units_cut, u"TAB$$T$$" + std::u16string(32, u'a'), true},
      {"a table named otherwise than its section", u"TAB$$EMPTY", u"EMPTY", u"EMPTZ", false},
      {"a section named otherwise than its entry", u"TAB$$EMPTY", u"TAB$$EMPTY", u"TAB$$EMPTZ", false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::database_spec_t spec;
    testsupport::table_spec_t t{u"T", u"", {{u"A", 2, u""}, {u"B", 7, u""}, {long_name, 7, u""}}, {}};
    for (int i = 0; i < 3; ++i) t.rows.push_back({int64_t{i}, std::u16string(u"b"), std::u16string(u"c")});
    spec.tables = {t, {u"EMPTY", u"", {{u"X", 2, u""}}, {{int64_t{1}}}}};
    testsupport::Bytes file = testsupport::build_database(spec);
    if (!c.from.empty()) {
      testsupport::registry_image_t image = testsupport::read_registry_image(file, 0, spec.page_size);
      qzd::registry_record_t* record = image.entry(c.entry);
      ASSERT_NE(record, nullptr);
      ASSERT_TRUE(testsupport::replace_text(record->body, stored_text(c.from), stored_text(c.to)));
      if (c.rename_entry) {
        ASSERT_NE(image.entry(c.from), nullptr);
        image.entry(c.from)->name = c.to;
      }
      ASSERT_TRUE(testsupport::write_registry_image(file, 0, spec.page_size, image));
    }
    const std::string path = dir.file("names.db");
    storage_test::write_bytes(path, file);
    db_handle_t db;
    EXPECT_EQ(test_hex::engine_error_of([&] { db.open(dir.wfile("names.db").c_str(), nullptr, 0, 0, 0, 0); }), c.error);
    if (db.is_open()) {
      // Every column of the sound file reads.
      TableDef* table = db.schema()->find_table(u"T");
      ASSERT_NE(table, nullptr);
      for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(test_hex::engine_error_of([&] { table->open_column_tree(db.schema()->main_storage(), nullptr, i); }), "");
      db.close();
    }
  }
}

// A grid index's tree against its cell count: the rows were indexed on a grid of 100 cells
// over the shapes' extent, in a tree of several leaves (4 entries a page), read at its two
// ends. Any other count in the registry is refused: one that stored cells lie beyond, and
// one under which the rows that reach furthest are stored otherwise than their shapes give.
TEST(SchemaDamage, GridCellCountAgainstItsTree) {
  storage_test::temp_dir_t dir;
  const std::u16string box = u"xmin=0;ymin=0;xmax=100;ymax=50;";
  const struct {
    const char* name;
    std::string ncells;
    const char* error;
  } cases[] = {
      {"as indexed", "100", ""},
      {"as indexed, written otherwise", "1e2", ""},
      {"a digit more", "1000", "storage::Can't load registry"},
      {"one more", "101", "storage::Can't load registry"},
      {"one less", "99", "storage::Can't load registry"},
      {"twice", "200", "storage::Can't load registry"},
      {"a tenth", "10", "storage::Can't load registry"},
  };
  testsupport::database_spec_t spec;
  spec.max_entries = 4;
  testsupport::table_spec_t t{u"T", u"", {{u"A", 2, u""}, {u"Shape", 8, u"xmin=0;xmax=100;ymin=0;ymax=50;"}}, {}};
  // Small polylines along the diagonal, the last reaching the extent's corner.
  for (int i = 0; i < 20; ++i) {
    const double x = 5.0 * i, y = 2.5 * i;
    t.rows.push_back({int64_t{i}, testsupport::polyline_shape({x, y, x + 5.0, y + 2.5})});
  }
  spec.tables = {t};
  spec.indexes.push_back({u"T$$Shape", 261, 3, box + u"ncells=100;", {8}, {{u"T", u"", {u"Shape"}}}});
  const testsupport::Bytes indexed = testsupport::build_database(spec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count changed after the rows were indexed on 100 cells.
    testsupport::Bytes file = indexed;
    testsupport::registry_image_t image = testsupport::read_registry_image(file, 0, spec.page_size);
    std::vector<uint8_t>& body = image.entry(u"T$$Shape")->body;
    const std::string pattern = std::string("\x06ncells\x03") + "100";
    const auto at = std::search(body.begin(), body.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, body.end());
    std::vector<uint8_t> count{static_cast<uint8_t>(c.ncells.size())};
    count.insert(count.end(), c.ncells.begin(), c.ncells.end());
    const auto from = body.erase(at + 7, at + 11);
    body.insert(from, count.begin(), count.end());
    ASSERT_TRUE(testsupport::write_registry_image(file, 0, spec.page_size, image));
    const std::string path = dir.file("grid.db");
    storage_test::write_bytes(path, file);
    db_handle_t db;
    EXPECT_EQ(test_hex::engine_error_of([&] { db.open(dir.wfile("grid.db").c_str(), nullptr, 0, 0, 0, 0); }), c.error);
    if (db.is_open()) db.close();
  }
}

// The temporary storage: made once, in a private folder made exclusively under $TMPDIR with
// an unpredictable name; a file of the old fixed name is left alone, and only what the
// catalogue made is deleted.
TEST_F(SchemaTest, TemporaryStorageIsCreatedExclusivelyAndRemovedWithTheCatalogue) {
  storage_test::temp_dir_t tmp;
  const char* saved = std::getenv("TMPDIR");
  const std::string restore = saved ? saved : "";
  setenv("TMPDIR", tmp.file("").c_str(), 1);
  // A stranger's file under the name a fixed scheme would pick.
  const std::string stale = tmp.file("roads.$$$");
  storage_test::write_bytes(stale, {1, 2, 3});
  std::u16string made;
  {
    db_handle_t db;
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    Schema& schema = *db.schema();
    EXPECT_TRUE(schema.temp_path().empty());
    storage& first = schema.temp_storage();
    EXPECT_EQ(&schema.temp_storage(), &first);  // made once
    made = schema.temp_path();
    std::string narrow_made;
    for (char16_t c : made) narrow_made += static_cast<char>(c);
    const std::filesystem::path file(narrow_made);
    EXPECT_EQ(file.filename(), "roads.$$$");
    const std::filesystem::path folder = file.parent_path();
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(tmp.file("")).parent_path());
    EXPECT_EQ(folder.filename().string().rfind("trelmoss-", 0), 0u) << folder;
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    db.close();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  EXPECT_EQ(storage_test::read_bytes(stale), (storage_test::bytes_t{1, 2, 3}));
  // Two catalogues never share a name.
  db_handle_t a;
  a.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  EXPECT_NE(a.schema()->temp_storage().page_size(), 0);
  EXPECT_NE(a.schema()->temp_path(), made);
  a.close();
  if (saved) setenv("TMPDIR", restore.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(SchemaNames, StorageNamesAreCutAt32OnEachSide) {
  EXPECT_EQ(column_storage_name(u"TAB$$ROADS", u"NAME"), u"TAB$$ROADS$$NAME");
  const std::u16string long_section = u"TAB$$" + std::u16string(40, u'T');
  const std::u16string long_column(40, u'C');
  EXPECT_EQ(column_storage_name(long_section, long_column),
            long_section.substr(0, 32) + u"$$" + long_column.substr(0, 32));
  double e[4];
  parse_column_extent(u"xmax=5;ymin=1;", e);
  EXPECT_EQ((std::vector<double>(e, e + 4)), (std::vector<double>{0, 0, 0, 0}));
  parse_column_extent(u"xmin=-1.5;ymax=2;", e);
  EXPECT_EQ((std::vector<double>(e, e + 4)), (std::vector<double>{-1.5, 0, 0, 2}));
}

}  // namespace
