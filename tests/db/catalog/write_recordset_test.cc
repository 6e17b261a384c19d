// test-label: query
// Insert, update and delete record sets through the public objects, against the test-only
// writable back end: consecutive row ids, the one "$OBJECTID$" result column, rows that
// arrive with their values and read back through the real trees once the database is
// rebuilt from them, the errors of the write cursors, and the read-only refusal of a
// database without a writer (whose file stays unchanged).
#include "db/catalog/write_recordset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/request.h"
#include "db/catalog/table_query.h"
#include "db/catalog/table_writer.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/memory_table_writer.h"
#include "tests/support/open_database.h"

namespace {

using namespace qzd;
using testsupport::cell_value_t;

testsupport::database_spec_t spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 1, u""}, {u"LEN", 6, u""}}, {}};
  roads.rows.push_back({std::u16string(u"High Street"), int64_t{1}, 10.5});
  roads.rows.push_back({std::u16string(u"Mill Lane"), int64_t{2}, 21.0});
  roads.rows.push_back({std::u16string(u"Quay"), int64_t{3}, 31.5});
  spec.tables = {roads};
  return spec;
}

std::string narrow(const str_t& s) {
  std::string out;
  for (char16_t c : s.view()) out += static_cast<char>(c);
  return out;
}

std::string error_of(const std::function<void()>& f) { return test_hex::engine_error_of(f); }
class WriteRecordSetTest : public testing::Test {
 protected:
  void open(const testsupport::database_spec_t& s) {
    ASSERT_TRUE(database.open(s, "roads.db"));
    connection = database.connection;
    connection->open_table(roads.out(), u"ROADS");
    ASSERT_TRUE(roads);
    connection->begin(trx.out());
    ASSERT_TRUE(trx);
  }
  void close() {
    trx.reset();
    roads.reset();
    connection = nullptr;
    EXPECT_TRUE(database.close()) << "the file changed";
  }
  void TearDown() override { close(); }

  recordset_ref_t make(void (ITable::*factory)(IQuery**)) {
    query_ref_t q;
    (roads.get()->*factory)(q.out());
    EXPECT_TRUE(q);
    return recordset_ref_t(q->execute(trx.get()));
  }

  // Request 15 on a write cursor stating `stated` values and writing none.
  void execute_stating(uint32_t cursor, int32_t stated) {
    std::shared_ptr<conn_impl_t> impl = connection->implementation();
    arena_t arena;
    cell_word_t* message = make_int_array_cell(
        arena, {kind_word(request_kind::execute_cursor), arena.box_int(static_cast<int32_t>(connection->session_id())),
                arena.box_int(static_cast<int32_t>(trx->handle())), arena.box_int(static_cast<int32_t>(cursor)),
                arena.box_int(stated), 0});
    cli_request_t* raw = nullptr;
    ASSERT_TRUE(impl->new_request(message, &raw));
    request_holder_t request(impl, raw);
    impl->perform(raw);
  }

  testsupport::open_database_t database;
  Connection* connection = nullptr;
  table_ref_t roads;
  trx_ref_t trx;
};

TEST_F(WriteRecordSetTest, InsertsGetConsecutiveIdsAndTheirRowsReadBackThroughTheTrees) {
  testsupport::database_spec_t s = spec();
  testsupport::memory_table_writer_t store(&s);
  open(s);
  recordset_ref_t insert = make(&ITable::new_insert);
  ASSERT_TRUE(insert);
  EXPECT_NE(static_cast<ExtWriteRecordSet*>(insert.get())->cursor_handle(), 0u);

  // One result column, the row id of type 3; the parameters are the table's columns.
  EXPECT_EQ(insert->column_count(), 1);
  field_desc_t d;
  ASSERT_TRUE(insert->column_desc(0, d));
  EXPECT_EQ(narrow(d.name), "$OBJECTID$");
  EXPECT_EQ(d.type, 3);
  EXPECT_FALSE(insert->column_desc(1, d));
  EXPECT_TRUE(insert->column_by_name(u"$OBJECTID$", d));
  EXPECT_FALSE(insert->column_by_name(u"NAME", d));
  ASSERT_EQ(insert->param_count(), 3);
  EXPECT_EQ(insert->param_type(0), 7);
  EXPECT_EQ(insert->param_type(1), 1);
  EXPECT_EQ(insert->param_type(2), 6);
  EXPECT_FALSE(insert->next());
  EXPECT_EQ(insert->value_cell(0), nullptr);

  const char16_t* names[] = {u"Ring Road", u"Ferry Way"};
  std::vector<int64_t> ids;
  for (int i = 0; i < 2; ++i) {
    insert->param_cell(0)->set_string(str_t(names[i]));
    insert->param_cell(1)->set_int16(static_cast<int16_t>(7 + i));
    if (i == 0) insert->param_cell(2)->set_double(42.25);
    else insert->param_cell(2)->clear();  // null
    EXPECT_TRUE(insert->execute(false));
    // get gives the id as a 64-bit integer whatever the caller's variant held.
    qzd_variant_t id;
    id.set_string(str_t(u"x"));
    EXPECT_FALSE(insert->get(0, id));
    ASSERT_EQ(id.type(), variant_type::kInt64);
    ids.push_back(id.Get<int64_t>());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(error_of([&] {
              qzd_variant_t v;
              insert->get(1, v);
            }),
            "incorrect resultset column");
  ASSERT_EQ(store.log.size(), 2u);
  EXPECT_EQ(store.log[0].transaction, trx->handle());

  // The written rows, built into a new file, come back through a select.
  insert.reset();
  close();
  store.apply(s);
  open(s);
  query_ref_t all;
  roads->new_select(all.out());
  recordset_ref_t rows(all->execute(trx.get()));
  std::vector<std::string> seen;
  for (bool more = rows->execute(false); more; more = rows->next()) {
    const qzd_variant_t& len = *rows->value_cell(3);
    seen.push_back(narrow(rows->value_cell(1)->Get<str_t>()) + "|" + std::to_string(rows->value_cell(2)->Get<int16_t>()) +
                   "|" + (len.empty() ? std::string("-") : std::to_string(len.Get<double>())));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"High Street|1|10.500000", "Mill Lane|2|21.000000", "Quay|3|31.500000",
                                            "Ring Road|7|42.250000", "Ferry Way|8|-"}));
}

TEST_F(WriteRecordSetTest, UpdatesAndDeletesNameTheirRowById) {
  testsupport::database_spec_t s = spec();
  testsupport::memory_table_writer_t store(&s);
  open(s);

  // Delete: one parameter of type 4 whatever the table's columns.
  recordset_ref_t del = make(&ITable::new_delete);
  ASSERT_EQ(del->param_count(), 1);
  EXPECT_EQ(del->param_type(0), 4);
  del->param_cell(0)->set_int64(2);
  EXPECT_TRUE(del->execute(false));
  qzd_variant_t id;
  del->get(0, id);
  EXPECT_EQ(id.Get<int64_t>(), 2);
  // Gone from the whole row, not one column: a second delete finds nothing.
  EXPECT_TRUE(del->execute(false));
  del->get(0, id);
  EXPECT_EQ(id.Get<int64_t>(), 0);
  EXPECT_EQ(store.tables[u"ROADS"].size(), 2u);
  del->param_cell(0)->clear();
  EXPECT_EQ(error_of([&] { del->execute(false); }), "qzd_variant_t::Get() Invalid variant type");

  // Update: the table's columns, then the id of the row to change; the row keeps its id.
  recordset_ref_t upd = make(&ITable::new_update);
  ASSERT_EQ(upd->param_count(), 4);
  EXPECT_EQ(upd->param_type(1), 1);
  EXPECT_EQ(upd->param_type(3), 4);
  upd->param_cell(0)->set_string(str_t(u"Quay Street"));
  upd->param_cell(1)->set_int16(9);
  upd->param_cell(3)->set_int64(3);
  EXPECT_TRUE(upd->execute(false));
  upd->get(0, id);
  EXPECT_EQ(id.Get<int64_t>(), 3);
  testsupport::memory_table_writer_t::row_t* row = store.find(u"ROADS", 3);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(narrow(row->values[0].Get<str_t>()), "Quay Street");
  EXPECT_EQ(row->values[1].Get<int16_t>(), 9);
  EXPECT_TRUE(row->values[2].empty());
  // An id the table does not hold changes nothing and answers 0.
  upd->param_cell(3)->set_int64(2);
  EXPECT_TRUE(upd->execute(false));
  upd->get(0, id);
  EXPECT_EQ(id.Get<int64_t>(), 0);
  EXPECT_EQ(store.log.size(), 2u);
}

TEST_F(WriteRecordSetTest, WriteCursorsRaiseTheirErrors) {
  testsupport::database_spec_t s = spec();
  testsupport::memory_table_writer_t store(&s);
  open(s);

  // Opening a write cursor on a table the server does not know.
  struct open_case_t {
    request_kind kind;
    const char* error;
  };
  const open_case_t opens[] = {{request_kind::open_insert, "insert into unknown table"},
                               {request_kind::open_update, "update of unknown table"},
                               {request_kind::open_delete, "delete from unknown table"}};
  for (const open_case_t& c : opens) {
    SCOPED_TRACE(c.error);
    arena_t arena;
    EXPECT_EQ(error_of([&] {
                request_holder_t r = connection->send(arena, c.kind, trx->handle(),
                                                      {reinterpret_cast<cell_word_t>(arena.copy_wstr(u"NOPE"))});
              }),
              c.error);
  }

  // A value count other than the cursor's.
  struct count_case_t {
    void (ITable::*factory)(IQuery**);
    int32_t stated;
    const char* error;
  };
  const count_case_t counts[] = {{&ITable::new_insert, 2, "incorrect parameters number in insert"},
                                 {&ITable::new_insert, 4, "incorrect parameters number in insert"},
                                 {&ITable::new_update, 3, "incorrect parameters number in update"},
                                 {&ITable::new_delete, 0, "incorrect parameters number in delete"}};
  for (const count_case_t& c : counts) {
    SCOPED_TRACE(c.error);
    recordset_ref_t set = make(c.factory);
    const uint32_t cursor = static_cast<ExtWriteRecordSet*>(set.get())->cursor_handle();
    EXPECT_EQ(error_of([&] { execute_stating(cursor, c.stated); }), c.error);
  }
  EXPECT_TRUE(store.log.empty());

  // A cell of another type than its column's is refused before anything is sent.
  recordset_ref_t insert = make(&ITable::new_insert);
  insert->param_cell(1)->set_string(str_t(u"seven"));
  EXPECT_EQ(error_of([&] { insert->execute(false); }), "Parameter type of incompatible type");
  EXPECT_TRUE(store.log.empty());

  // A storage that refuses the row: its error passes on and no id is reported.
  insert->param_cell(1)->clear();
  store.fail_with = "storage full";
  EXPECT_EQ(error_of([&] { insert->execute(false); }), "storage full");
  qzd_variant_t id;
  insert->get(0, id);
  EXPECT_EQ(id.Get<int64_t>(), 0);

  // Without a transaction the query refuses to make a record set.
  query_ref_t q;
  roads->new_insert(q.out());
  EXPECT_EQ(error_of([&] { recordset_ref_t none(q->execute(nullptr)); }), "Illegal (null) transaction handle");
}

TEST_F(WriteRecordSetTest, WithoutAWriterTheDatabaseIsReadOnly) {
  ASSERT_EQ(installed_table_writer(), nullptr);
  open(spec());
  for (auto factory : {&ITable::new_insert, &ITable::new_update, &ITable::new_delete}) {
    query_ref_t q;
    (roads.get()->*factory)(q.out());
    EXPECT_EQ(error_of([&] { recordset_ref_t set(q->execute(trx.get())); }), "this file is read only");
  }
}

}  // namespace
