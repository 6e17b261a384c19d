// test-label: catalog
// Transactions on a writable catalogue (the tests' own route) and the pages the registry
// names. Tables and definitions are no part of a transaction: what a rolled-back or
// abandoned transaction made stays defined, and so do the root pages its sections name.
// After each sequence of a table, unrelated creations, a checkpoint and a read-only
// opening find no two sections on one root page, no section on a free page, and every
// table and definition answering as its tree holds. Request 19 over many long texts keeps
// its scratch memory bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/select_cursor.h"
#include "db/tree/btree.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/storage_pages.h"
#include "tests/support/writable_database.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;
using testsupport::used_pages;

constexpr const char16_t* kShapeMeta = u"xmin=0;xmax=100;ymin=0;ymax=100;";
constexpr int64_t kFullRows = 30;

field_desc_t field(const char16_t* name, int32_t type, const char16_t* meta = u"") {
  field_desc_t f;
  f.name = str_t(name);
  f.type = type;
  f.meta = str_t(meta);
  return f;
}

// FULL {N int, S string} of kFullRows rows, written by the test-side writer.
testsupport::database_spec_t full_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t full{u"FULL", u"", {{u"N", 2, u""}, {u"S", 7, u""}}, {}};
  for (int64_t i = 0; i < kFullRows; ++i) full.rows.push_back({i, u"row " + std::u16string(1, char16_t(u'a' + i % 26))});
  spec.tables = {full};
  return spec;
}

// The rows a select of every column gives, or -1 for an engine error.
int64_t row_count(Schema& schema, const TableDef& table) {
  std::vector<std::u16string> columns{u"$OBJECTID$"};
  for (int32_t i = 0; i < table.column_count(); ++i) columns.push_back(table.column(i)->name);
  try {
    select_cursor_t cursor(schema, 0, table.name(), columns, nullptr);
    inproc_request_t reply;
    int64_t rows = 0;
    for (bool more = cursor.execute(reply); more; more = cursor.fetch(reply)) {
      int32_t flag = 0;
      if (!reply.read_int(flag) || flag <= 0) break;
      ++rows;
    }
    return rows;
  } catch (const char*) {
    return -1;
  }
}

// The committed roots of the storage's sections, by section name (0 for none yet).
std::map<std::u16string, uint32_t> section_roots(const storage& store) {
  std::map<std::u16string, uint32_t> roots;
  for (const registry_entry_t* e : store.sections()) roots[e->name] = e->root.committed_root;
  return roots;
}

// Checks the pages against the sections: no root shared, none free.
void expect_sound_roots(const storage& store) {
  std::map<uint32_t, std::u16string> owner;
  for (const auto& [name, root] : section_roots(store)) {
    if (root == 0) continue;
    EXPECT_FALSE(store.is_page_free(root)) << "section " << testing::PrintToString(name) << " names free page " << root;
    const auto [at, fresh] = owner.emplace(root, name);
    EXPECT_TRUE(fresh) << testing::PrintToString(name) << " and " << testing::PrintToString(at->second)
                       << " share root " << root;
  }
}

// A database of FULL, opened writable, with T3 {A int, B string, S shape} made outside any
// transaction.
struct catalogue_t {
  catalogue_t() {
    storage_test::write_bytes(dir.file("t.db"), testsupport::build_database(full_spec()));
    wpath = dir.wfile("t.db");
    opened = w.open(wpath);
    const field_desc_t t3[] = {field(u"A", 2), field(u"B", 7), field(u"S", 8, kShapeMeta)};
    opened = opened && w.connection->create_table(u"T3", 3, t3, u"");
  }
  bool index(const char16_t* table, const char16_t* column, const char16_t* params = u"") {
    const char16_t* columns[] = {column};
    return w.connection->create_index(table, 1, columns, params);
  }

  storage_test::temp_dir_t dir;
  std::u16string wpath;
  testsupport::writable_database_t w;
  bool opened = false;
};

// Each sequence runs in a transaction that is rolled back, or left open while its session
// closes or the catalogue is torn down.
TEST(TransactionPages, WhatATransactionDefinedKeepsItsPagesAfterItEnds) {
  enum class end_t { rollback, session_closed, teardown };
  struct case_t {
    const char* what;
    std::function<void(catalogue_t&, Schema&, uint32_t trx)> steps;
    end_t end;
    std::vector<std::u16string> made;  // tables and definitions that stay defined
  };
  const field_desc_t t5[] = {field(u"X", 2), field(u"P", 8, kShapeMeta)};
  const case_t cases[] = {
      {"request 19 on an empty table", [](catalogue_t& t, Schema&, uint32_t) { EXPECT_TRUE(t.index(u"T3", u"A")); },
       end_t::rollback, {u"T3$$$$int"}},
      {"a table, then request 19 on it",
       [&](catalogue_t& t, Schema&, uint32_t) {
         EXPECT_TRUE(t.w.connection->create_table(u"T5", 2, t5, u""));
         EXPECT_TRUE(t.index(u"T5", u"X"));
       },
       end_t::rollback, {u"T5", u"T5$$$$int"}},
      {"a definition of each kind",
       [](catalogue_t& t, Schema& schema, uint32_t trx) {
         schema.create_index(trx, u"T3", {u"B"}, u"");
         schema.create_multi_index(trx, {u"", u"type=freetext;", {{u"T3", u"", {u"B"}}}});
         EXPECT_TRUE(t.index(u"T3", u"S"));
         schema.create_multi_index(trx, {u"", u"type=routing;", {{u"T3", u"", {u"S"}}}});
       },
       end_t::rollback, {u"T3$$$$string", u"T3$$$$string_", u"T3$$$$shape", u"T3$$$$shape_"}},
      {"request 19 on a filled table (refused), then on an empty one",
       [](catalogue_t& t, Schema&, uint32_t) {
         EXPECT_EQ(engine_error_of([&] { t.index(u"FULL", u"N"); }), "index entries could not be stored");
         EXPECT_TRUE(t.index(u"T3", u"A"));
       },
       end_t::rollback, {u"T3$$$$int"}},
      {"a meta change and a select",
       [](catalogue_t& t, Schema& schema, uint32_t) {
         EXPECT_TRUE(t.w.connection->alter_table_meta(u"T3", u"srid=4326;"));
         EXPECT_EQ(row_count(schema, *schema.find_table(u"T3")), 0);
       },
       end_t::rollback, {}},
      {"request 19, the session closed", [](catalogue_t& t, Schema&, uint32_t) { EXPECT_TRUE(t.index(u"T3", u"A")); },
       end_t::session_closed, {u"T3$$$$int"}},
      {"request 19, the catalogue torn down",
       [](catalogue_t& t, Schema&, uint32_t) { EXPECT_TRUE(t.index(u"T3", u"A")); }, end_t::teardown,
       {u"T3$$$$int"}},
  };
  for (const case_t& k : cases) {
    SCOPED_TRACE(k.what);
    catalogue_t c;
    ASSERT_TRUE(c.opened);
    testsupport::writable_database_t& w = c.w;
    const std::u16string& wpath = c.wpath;
    auto index = [&](const char16_t* table, const char16_t* column) { return c.index(table, column); };
    Schema* schema = w.schema();
    const std::vector<uint32_t> before = used_pages(schema->main_storage());

    Trx* trx = nullptr;
    w.connection->begin(&trx);
    ASSERT_NE(trx, nullptr);
    k.steps(c, *schema, w.connection->current_transaction());
    switch (k.end) {
      case end_t::rollback: {
        EXPECT_TRUE(w.connection->rollback(trx));
        // Every page used before is used still; every page used now was used before or is
        // a root a section names.
        const storage& store = schema->main_storage();
        const std::vector<uint32_t> after = used_pages(store);
        for (uint32_t page : before) EXPECT_FALSE(store.is_page_free(page)) << page;
        std::set<uint32_t> allowed(before.begin(), before.end());
        for (const auto& [name, root] : section_roots(store)) allowed.insert(root);
        for (uint32_t page : after) EXPECT_TRUE(allowed.count(page)) << "page " << page << " in use, named by none";
        expect_sound_roots(store);
        break;
      }
      case end_t::session_closed:
        // The session goes; its transaction stays registered until the catalogue ends,
        // and keeps the trees first opened in it to itself until then. A new connection
        // goes on.
        w.connection->disconnect();
        trx->release();
        trx = nullptr;
        w.connection->release();
        new_connection(&w.connection);
        ASSERT_TRUE(w.connection->connect(wpath.c_str()));
        expect_sound_roots(schema->main_storage());
        break;
      case end_t::teardown:
        // The catalogue closes with the transaction still open (its session first), then
        // opens again.
        w.close();
        trx->release();
        trx = nullptr;
        ASSERT_TRUE(w.open(wpath));
        schema = w.schema();
        expect_sound_roots(schema->main_storage());
        break;
    }
    if (trx != nullptr) trx->release();
    for (const std::u16string& name : k.made) EXPECT_TRUE(schema->name_taken(name)) << testing::PrintToString(name);

    // Unrelated creations after the transaction.
    const field_desc_t t4[] = {field(u"X", 2), field(u"Y", 7)};
    ASSERT_TRUE(w.connection->create_table(u"T4", 2, t4, u""));
    EXPECT_TRUE(index(u"T4", u"X"));
    EXPECT_TRUE(index(u"T4", u"Y"));
    EXPECT_EQ(row_count(*schema, *schema->find_table(u"T4")), 0);
    if (k.end != end_t::session_closed) {
      EXPECT_EQ(row_count(*schema, *schema->find_table(u"T3")), 0);
    }
    expect_sound_roots(schema->main_storage());
    EXPECT_TRUE(schema->checkpoint());
    w.close();

    // A read-only opening: the roots are sound, every table gives its rows and every
    // definition's tree opens empty.
    db_handle_t db;
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    Schema& read = *db.schema();
    const storage& store = read.main_storage();
    expect_sound_roots(store);
    for (const std::u16string& name : k.made) EXPECT_TRUE(read.name_taken(name)) << testing::PrintToString(name);
    for (const TableDef* table : read.tables()) {
      SCOPED_TRACE(testing::PrintToString(table->name()));
      EXPECT_EQ(row_count(read, *table), table->name() == u"FULL" ? kFullRows : 0);
    }
    for (const MultiIndexDef* locator : read.locators()) {
      SCOPED_TRACE(testing::PrintToString(locator->name()));
      // A definition made without request 19 gets its tree on first use.
      if (section_roots(store)[locator->name()] == 0) continue;
      const std::vector<int32_t>& types = locator->key_types();
      EXPECT_EQ(engine_error_of([&] {
                  ABTreeEntry* tree = open_section_tree(read.main_storage(), nullptr, locator->name().c_str(),
                                                        static_cast<int32_t>(types.size()), types.data(), 0);
                  const row_t* entry = nullptr;
                  tree_path_t* path = nullptr;
                  const bool any = tree->first(nullptr, &entry, &path) && entry != nullptr;
                  tree->release_path(nullptr, &path);
                  EXPECT_FALSE(any) << "an entry in an index no build filled";
                }),
                "");
    }
    db.close();
  }
}

// Request 19 in a transaction over more rows than the index maker's batch (one row a batch:
// 30 rows make two run files), then the transaction committed or rolled back. The runs are
// the maker's own: the transaction's lists hold what they hold without runs, its end
// reaches no freed run (AddressSanitizer watches), and the catalogue reads on.
TEST(TransactionPages, AnIndexBuildOverSeveralRunsLeavesTheTransactionAlone) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    int32_t pages_without_runs = -1, roots_without_runs = -1;
    for (int32_t batch : {4000000, 1}) {
      SCOPED_TRACE(batch);
      catalogue_t c;
      ASSERT_TRUE(c.opened);
      Schema* schema = c.w.schema();
      schema->set_index_batch_limit(batch);
      const std::vector<uint32_t> before = used_pages(schema->main_storage());
      Trx* trx = nullptr;
      c.w.connection->begin(&trx);
      ASSERT_NE(trx, nullptr);
      catalog_trx_t* t = schema->transaction(c.w.connection->current_transaction());
      ASSERT_NE(t, nullptr);
      for (const char16_t* column : {u"N", u"S"})
        EXPECT_EQ(engine_error_of([&] { c.index(u"FULL", column); }), "index entries could not be stored");
      if (pages_without_runs < 0) {
        pages_without_runs = t->trx.touched_pages();
        roots_without_runs = t->trx.touched_roots();
      }
      EXPECT_EQ(t->trx.touched_pages(), pages_without_runs);
      EXPECT_EQ(t->trx.touched_roots(), roots_without_runs);
      EXPECT_TRUE(commit ? c.w.connection->commit(trx) : c.w.connection->rollback(trx));
      trx->release();
      EXPECT_FALSE(schema->name_taken(u"FULL$$$$int"));
      EXPECT_EQ(row_count(*schema, *schema->find_table(u"FULL")), kFullRows);
      EXPECT_EQ(used_pages(schema->main_storage()), before);
      expect_sound_roots(schema->main_storage());
    }
  }
}

// On a map file (opened read-only, as the program opens one) a transaction's request 19
// is refused, and neither its rollback nor the catalogue's end with another transaction
// left open writes a byte.
TEST(TransactionPages, AMapFileIsNeverWrittenByATransaction) {
  storage_test::temp_dir_t dir;
  const std::string path = dir.file("map.db");
  storage_test::write_bytes(path, testsupport::build_database(full_spec()));
  const storage_test::bytes_t before = storage_test::read_bytes(path);
  const std::u16string wpath = dir.wfile("map.db");
  {
    db_handle_t db;
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    Connection* c = nullptr;
    new_connection(&c);
    ASSERT_TRUE(c->connect(wpath.c_str()));
    const char16_t* column[] = {u"N"};
    for (bool roll_back : {true, false}) {
      Trx* trx = nullptr;
      c->begin(&trx);
      ASSERT_NE(trx, nullptr);
      EXPECT_EQ(engine_error_of([&] { c->create_index(u"FULL", 1, column, u""); }), "this file is read only");
      EXPECT_EQ(row_count(*db.schema(), *db.schema()->find_table(u"FULL")), kFullRows);
      if (roll_back) {
        EXPECT_TRUE(c->rollback(trx));
      } else {
        c->disconnect();
      }
      trx->release();
    }
    c->release();
    db.close();
  }
  EXPECT_EQ(storage_test::read_bytes(path), before);
}

// Request 19 over rows whose texts together pass the scratch limit many times: the walk
// converts every text into its scratch arena, which is cleared whenever it passes the
// limit, so the most it holds stays within the limit and one row's texts. The build then
// fails (no tree stores an entry) and its definition goes.
TEST(IndexBuildScratch, StaysBoundedOverManyLongTexts) {
  storage_test::temp_dir_t dir;
  testsupport::database_spec_t spec;
  testsupport::table_spec_t long_texts{u"LONG", u"", {{u"T", 7, u""}}, {}};
  constexpr size_t kTextBytes = 3000;
  constexpr int kRows = 1200;  // 3.6 MB of text
  for (int i = 0; i < kRows; ++i) long_texts.rows.push_back({std::u16string(kTextBytes, char16_t(u'a' + i % 26))});
  spec.tables = {long_texts};
  spec.max_entries = 2;
  storage_test::write_bytes(dir.file("long.db"), testsupport::build_database(spec));
  testsupport::writable_database_t w;
  ASSERT_TRUE(w.open(dir.wfile("long.db")));
  Schema& schema = *w.schema();
  const std::vector<uint32_t> before = used_pages(schema.main_storage());
  const char16_t* column[] = {u"T"};
  EXPECT_EQ(engine_error_of([&] { w.connection->create_index(u"LONG", 1, column, u""); }),
            "index entries could not be stored");
  const size_t limit = 1000000;
  EXPECT_GT(schema.last_build_scratch_peak(), limit) << "the clearing was never reached";
  EXPECT_LE(schema.last_build_scratch_peak(), limit + 2 * kTextBytes + 4096);
  EXPECT_LT(schema.last_build_scratch_peak(), kRows * kTextBytes / 2);
  EXPECT_FALSE(schema.name_taken(u"LONG$$$$string"));
  EXPECT_EQ(used_pages(schema.main_storage()), before);
}

}  // namespace
