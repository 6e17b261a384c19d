// test-label: catalog
// Table queries and select record sets through the public objects: a database written by
// the table-level test writer, opened through the engine handle and a connection, its
// tables listed, rows selected whole, by columns and by ids, and the errors the query and
// record-set objects raise.
#include "db/catalog/select_recordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/schema.h"
#include "db/catalog/table_query.h"
#include "db/index/grid_index.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using testsupport::cell_value_t;

// Body bytes of a road: a pattern that shows a misplaced piece.
testsupport::blob_value_t body(size_t size, int seed) {
  testsupport::blob_value_t b;
  for (size_t i = 0; i < size; ++i) b.bytes.push_back(static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed)) % 251));
  return b;
}

// ROADS: 5 rows, road i (from 0) a polyline from (10i, 0) to (10i + 5, 5); the first body
// is paged (5000 bytes, beyond the inline limit of 8192-byte pages), the second inline.
// POI: points. Both have grid indexes; EMPTY has no rows.
testsupport::database_spec_t spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS",
                                  u"",
                                  {{u"NAME", 7, u""},
                                   {u"CLASS", 1, u""},
                                   {u"LEN", 6, u""},
                                   {u"Shape", 8, u"xmin=0;xmax=100;ymin=-5;ymax=50;"},
                                   {u"Body", 9, u""}},
                                  {}};
  const char16_t* names[] = {u"High Street", u"Mill Lane", u"", u"Quay", u"Ring Road"};
  for (int i = 0; i < 5; ++i) {
    std::vector<cell_value_t> row{std::u16string(names[i]), int64_t{i % 3}, 10.5 * i,
                                  testsupport::polyline_shape({10.0 * i, 0, 10.0 * i + 5, 5})};
    if (i == 2) row[0] = std::monostate{};
    if (i == 0) row.push_back(body(5000, 1));
    if (i == 1) row.push_back(body(100, 2));
    roads.rows.push_back(row);
  }
  testsupport::table_spec_t poi{u"POI", u"", {{u"NAME", 7, u""}, {u"Shape", 8, u""}}, {}};
  poi.rows.push_back({std::u16string(u"Harbour"), sunvex::make_point_shape(1, 1)});
  poi.rows.push_back({std::u16string(u"Mill"), sunvex::make_point_shape(40, 40)});
  testsupport::table_spec_t empty{u"EMPTY", u"", {{u"A", 2, u""}, {u"B", 3, u""}}, {}};
  spec.tables = {roads, poi, empty};
  spec.indexes.push_back({u"ROADS$$Shape", 261, 3, u"xmin=0;ymin=-5;xmax=100;ymax=50;ncells=1000;", {8},
                          {{u"ROADS", u"", {u"Shape"}}}});
  spec.indexes.push_back({u"POI$$Shape", 261, 3, u"xmin=0;ymin=0;xmax=50;ymax=50;ncells=100;", {8},
                          {{u"POI", u"", {u"Shape"}}}});
  return spec;
}

std::string narrow(const str_t& s) {
  std::string out;
  for (char16_t c : s.view()) out += static_cast<char>(c);
  return out;
}

// A cell as text: "-" for an empty cell.
std::string cell_text(const qzd_variant_t& v) {
  switch (v.type()) {
    case variant_type::kEmpty: return "-";
    case variant_type::kInt16: return std::to_string(v.Get<int16_t>());
    case variant_type::kInt32: return std::to_string(v.Get<int32_t>());
    case variant_type::kInt64: return std::to_string(v.Get<int64_t>());
    case variant_type::kDouble: return std::to_string(v.Get<double>()).substr(0, 4);
    case variant_type::kString: return narrow(v.Get<sunvex::str_t>());
    case variant_type::kShape: return "shp" + std::to_string(v.Get<sunvex::shp_t>().num_points());
    case variant_type::kBytes: return "b" + std::to_string(v.Get<sunvex::blob_t>().size());
    case variant_type::kBlobStream: return "s" + std::to_string(v.Get<blob_io_t>().size());
    default: return "?";
  }
}

// Every row of the record set as its cells joined by '|'.
std::vector<std::string> rows_of(IRecordSet& set) {
  std::vector<std::string> out;
  for (bool more = set.execute(false); more && out.size() < 100; more = set.next()) {
    std::string row;
    for (int32_t i = 0; i < set.column_count(); ++i) row += (i ? "|" : "") + cell_text(*set.value_cell(i));
    out.push_back(row);
  }
  return out;
}

// A database written from `spec` into a folder of its own and opened, with a connection
// and the table `name` opened on it; closed in that order's reverse.
struct spec_file_t {
  storage_test::temp_dir_t dir;
  std::u16string path;
  db_handle_t db;
  Connection* connection = nullptr;
  table_ref_t table;
  spec_file_t(const testsupport::database_spec_t& spec, const char16_t* name) {
    storage_test::write_bytes(dir.file("t.db"), testsupport::build_database(spec));
    path = dir.wfile("t.db");
    db.open(path.c_str(), nullptr, 0, 0, 0, 0);
    new_connection(&connection);
    connection->connect(path.c_str());
    connection->open_table(table.out(), name);
  }
  ~spec_file_t() {
    table.reset();
    connection->disconnect();
    connection->release();
    db.close();
  }
};

class SelectRecordSetTest : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("roads.db");
    storage_test::write_bytes(path, testsupport::build_database(spec()));
    wpath = dir.wfile("roads.db");
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db.is_open());
    new_connection(&connection);
    ASSERT_TRUE(connection->connect(wpath.c_str()));
    connection->open_table(roads.out(), u"ROADS");
    ASSERT_TRUE(roads);
  }
  void TearDown() override {
    roads.reset();
    connection->disconnect();
    connection->release();
    db.close();
  }

  // A query's record set, executed in `trx`.
  recordset_ref_t run(IQuery& query, Trx* trx = nullptr) { return recordset_ref_t(query.execute(trx)); }

  storage_test::temp_dir_t dir;
  std::string path;
  std::u16string wpath;
  db_handle_t db;
  Connection* connection = nullptr;
  table_ref_t roads;
};

TEST_F(SelectRecordSetTest, TablesAreListedAndSelectedWholeByColumnsAndByIds) {
  IEnum* tables = nullptr;
  connection->list_tables(&tables, u"");
  ASSERT_NE(tables, nullptr);
  std::vector<std::string> names;
  IRefCnt* item = nullptr;
  while (tables->next(&item)) names.push_back(narrow(static_cast<ITable*>(item)->name()));
  if (item) item->release();
  tables->release();
  EXPECT_EQ(names, (std::vector<std::string>{"ROADS", "POI", "EMPTY"}));

  trx_ref_t trx;
  connection->begin(trx.out());
  ASSERT_TRUE(trx);

  // Whole rows: "$OBJECTID$" first, then the table's columns; a short arrives as i16, a
  // paged blob as a server stream, an inline one as bytes.
  query_ref_t all;
  roads->new_select(all.out());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->kind(), IQuery::kSelect);
  recordset_ref_t whole = run(*all.get(), trx.get());
  ASSERT_EQ(whole->column_count(), 6);
  field_desc_t d;
  ASSERT_TRUE(whole->column_desc(0, d));
  EXPECT_EQ(narrow(d.name), "$OBJECTID$");
  EXPECT_EQ(d.type, 4);
  ASSERT_TRUE(whole->column_desc(2, d));
  EXPECT_EQ(narrow(d.name), "CLASS");
  EXPECT_FALSE(whole->column_desc(6, d));
  EXPECT_EQ(rows_of(*whole.get()),
            (std::vector<std::string>{"1|High Street|0|0.00|shp2|s5000", "2|Mill Lane|1|10.5|shp2|b100",
                                      "3|-|2|21.0|shp2|-", "4|Quay|0|31.5|shp2|-", "5|Ring Road|1|42.0|shp2|-"}));
  EXPECT_EQ(whole->value_cell(2)->type(), variant_type::kInt16);
  // Executing again restarts the scan.
  EXPECT_EQ(rows_of(*whole.get()).size(), 5u);

  // By columns, in the listed order.
  query_ref_t some;
  roads->new_select(some.out());
  const char16_t* listed[] = {u"LEN", u"$OBJECTID$"};
  EXPECT_TRUE(some->set_columns(2, listed));
  recordset_ref_t by_columns = run(*some.get(), trx.get());
  ASSERT_EQ(by_columns->column_count(), 2);
  EXPECT_EQ(rows_of(*by_columns.get()),
            (std::vector<std::string>{"0.00|1", "10.5|2", "21.0|3", "31.5|4", "42.0|5"}));

  // By ids, in the order given; an id the table lacks is skipped. No transaction needed.
  const int64_t ids[] = {5, 3, 99, 1};
  query_ref_t by_ids;
  roads->new_select_by_ids(by_ids.out(), ids, 4);
  const char16_t* name_only[] = {u"$OBJECTID$", u"NAME"};
  by_ids->set_columns(2, name_only);
  recordset_ref_t picked = run(*by_ids.get());
  EXPECT_EQ(rows_of(*picked.get()), (std::vector<std::string>{"5|Ring Road", "3|-", "1|High Street"}));

  // The same query given new ids selects those; a record set made before keeps its own,
  // and no ids select nothing.
  auto* settable = dynamic_cast<ids_settable_t*>(by_ids.get());
  ASSERT_NE(settable, nullptr);
  const int64_t others[] = {2, 4};
  settable->set_ids(others, 2);
  recordset_ref_t again = run(*by_ids.get());
  EXPECT_EQ(rows_of(*again.get()), (std::vector<std::string>{"2|Mill Lane", "4|Quay"}));
  EXPECT_EQ(rows_of(*picked.get()), (std::vector<std::string>{"5|Ring Road", "3|-", "1|High Street"}));
  settable->set_ids(nullptr, 0);
  recordset_ref_t none = run(*by_ids.get());
  EXPECT_TRUE(rows_of(*none.get()).empty());
  settable->set_ids(ids, 4);

  // get copies a cell whatever the caller's variant held, and answers false.
  ASSERT_TRUE(picked->execute(false));
  qzd_variant_t copy;
  copy.set_double(1.5);
  EXPECT_FALSE(picked->get(1, copy));
  EXPECT_EQ(cell_text(copy), "Ring Road");
  EXPECT_TRUE(connection->commit(trx.get()));
}

TEST_F(SelectRecordSetTest, QueryColumnsAndParameters) {
  query_ref_t q;
  roads->new_select(q.out());
  // 5 columns give 6 result columns; the parameters are the table's columns.
  EXPECT_EQ(q->column_count(), 6);
  EXPECT_EQ(q->param_count(), 5);
  EXPECT_EQ(q->param_type(1), 1);
  EXPECT_EQ(narrow(q->param_name(0)), "");
  field_desc_t d;
  ASSERT_TRUE(q->column_by_name(u"$OBJECTID$", d));
  EXPECT_EQ(d.type, 4);
  ASSERT_TRUE(q->column_desc(3, d));
  EXPECT_EQ(narrow(d.name), "LEN");

  const char16_t* listed[] = {u"CLASS", u"$OBJECTID$"};
  q->set_columns(2, listed);
  EXPECT_EQ(q->column_count(), 2);
  ASSERT_TRUE(q->column_by_name(u"$OBJECTID$", d));
  EXPECT_EQ(narrow(d.name), "$OBJECTID$");
  EXPECT_FALSE(q->column_by_name(u"NAME", d));  // not in the list
  EXPECT_FALSE(q->column_by_name(u"class", d));  // names compare exactly

  struct error_case_t {
    const char* what;
    std::function<void()> call;
    const char* error;
  };
  const error_case_t cases[] = {
      {"parameter out of range", [&] { q->check_param(5, 2); }, "Unknown parameter"},
      {"negative parameter", [&] { q->param_type(-1); }, "Unknown parameter"},
      {"parameter name out of range", [&] { q->param_name(7); }, "Unknown parameter"},
      {"wrong parameter type", [&] { q->check_param(0, 2); }, "Illegal parameter type"},
  };
  for (const error_case_t& c : cases) EXPECT_EQ(test_hex::engine_error_of(c.call), c.error) << c.what;
  EXPECT_EQ(test_hex::engine_error_of([&] { q->check_param(0, 7); }), "");

  // A listed column the table lacks: no description, and execute refuses it.
  const char16_t* wrong[] = {u"NAME", u"NOPE"};
  q->set_columns(2, wrong);
  EXPECT_FALSE(q->column_desc(1, d));
  EXPECT_EQ(test_hex::engine_error_of([&] { run(*q.get()); }), "incorrect field name in select");
  // Listed again, the columns are looked up again: each record set takes the list as it
  // is now, the row-id pseudo column among them.
  const char16_t* again[] = {u"LEN", u"$OBJECTID$", u"CLASS"};
  q->set_columns(3, again);
  recordset_ref_t rs = run(*q.get());
  ASSERT_TRUE(rs);
  for (int32_t i = 0; i < 3; ++i) {
    field_desc_t got, want;
    ASSERT_TRUE(rs->column_desc(i, got));
    if (i == 1) want = object_id_desc();
    else ASSERT_TRUE(roads->column_by_name(again[i], want));
    EXPECT_EQ(narrow(got.name), narrow(want.name)) << i;
    EXPECT_EQ(got.type, want.type) << i;
  }
  EXPECT_FALSE(rs->column_desc(3, d));
}

TEST_F(SelectRecordSetTest, WriteQueriesNeedATransactionAndAreRefused) {
  query_ref_t insert;
  roads->new_insert(insert.out());
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->kind(), IQuery::kInsert);
  EXPECT_EQ(insert->column_count(), 5);
  EXPECT_EQ(test_hex::engine_error_of([&] { insert->execute(nullptr); }), "Illegal (null) transaction handle");
  trx_ref_t trx;
  connection->begin(trx.out());
  EXPECT_EQ(test_hex::engine_error_of([&] { insert->execute(trx.get()); }), "this file is read only");
  connection->rollback(trx.get());
  // A finished transaction has handle 0.
  EXPECT_EQ(test_hex::engine_error_of([&] { insert->execute(trx.get()); }), "Illegal (null) transaction handle");
  query_ref_t update, remove;
  roads->new_update(update.out());
  roads->new_delete(remove.out());
  EXPECT_EQ(update->kind(), IQuery::kUpdate);
  EXPECT_EQ(remove->kind(), IQuery::kDelete);
}

TEST_F(SelectRecordSetTest, CursorsCloseWithTheirRecordSetsAndEdgeCases) {
  Schema& schema = *db.schema();
  const size_t before = schema.cursor_count();
  query_ref_t q;
  roads->new_select(q.out());
  {
    recordset_ref_t set = run(*q.get());
    EXPECT_EQ(schema.cursor_count(), before + 1);
    ASSERT_TRUE(set->execute(false));  // one row read, then released early
    EXPECT_EQ(test_hex::engine_error_of([&] { set->value_cell(6); }), "incorrect resultset column");
    qzd_variant_t v;
    EXPECT_EQ(test_hex::engine_error_of([&] { set->get(-1, v); }), "incorrect resultset column");
    EXPECT_EQ(set->param_count(), 0);
    EXPECT_EQ(set->param_cell(0), nullptr);
  }
  EXPECT_EQ(schema.cursor_count(), before);

  // An empty table: the first execute answers false.
  table_ref_t empty;
  connection->open_table(empty.out(), u"EMPTY");
  ASSERT_TRUE(empty);
  query_ref_t eq;
  empty->new_select(eq.out());
  recordset_ref_t none = run(*eq.get());
  EXPECT_FALSE(none->execute(false));
  EXPECT_FALSE(none->next());
  none.reset();

  // Without a spatial index an extent select is refused by the server.
  query_ref_t spatial;
  const double box[4] = {0, 0, 10, 10};
  empty->new_select_spatial(spatial.out(), box);
  EXPECT_EQ(test_hex::engine_error_of([&] { run(*spatial.get()); }), "select by extent without a spatial index");
  EXPECT_EQ(schema.cursor_count(), before);

  // A disconnected connection makes no requests: the cursor cannot be opened, and the
  // record set says so instead of reading as empty.
  connection->disconnect();
  recordset_ref_t orphan = run(*q.get());
  EXPECT_EQ(test_hex::engine_error_of([&] { orphan->execute(false); }), kRecordSetConnectionClosed);
}

TEST_F(SelectRecordSetTest, ARecordSetByIdsTakesOtherIdsThroughItsOpenCursor) {
  Schema& schema = *db.schema();
  const size_t before = schema.cursor_count();
  const int64_t first[] = {5, 3};
  query_ref_t q;
  roads->new_select_by_ids(q.out(), first, 2);
  const char16_t* name_only[] = {u"$OBJECTID$", u"NAME"};
  q->set_columns(2, name_only);
  recordset_ref_t set = run(*q.get());
  EXPECT_EQ(rows_of(*set.get()), (std::vector<std::string>{"5|Ring Road", "3|-"}));
  auto* reselect = dynamic_cast<ids_reselectable_t*>(set.get());
  ASSERT_NE(reselect, nullptr);
  const uint32_t cursor = static_cast<ExtSelectRecordSet*>(set.get())->cursor_handle();

  // Many ids: the first reply brings 64 rows, request 16 the rest.
  std::vector<int64_t> many;
  std::vector<std::string> many_rows;
  const char* names[] = {"High Street", "Mill Lane", "-", "Quay", "Ring Road"};
  for (int i = 0; i < 70; ++i) {
    many.push_back(5 - i % 5);
    many_rows.push_back(std::to_string(5 - i % 5) + "|" + names[4 - i % 5]);
  }
  struct case_t {
    const char* what;
    std::vector<int64_t> ids;
    std::vector<std::string> rows;
  };
  const case_t cases[] = {
      {"other ids, in their order; a missing one skipped", {4, 99, 2}, {"4|Quay", "2|Mill Lane"}},
      {"no ids", {}, {}},
      {"only missing ids", {0, -1, 99}, {}},
      {"more ids than one reply holds", many, many_rows},
      {"back to the first", {5, 3}, {"5|Ring Road", "3|-"}},
  };
  for (const case_t& c : cases) {
    ASSERT_TRUE(reselect->reselect(c.ids.data(), static_cast<int32_t>(c.ids.size()))) << c.what;
    EXPECT_EQ(rows_of(*set.get()), c.rows) << c.what;
    // Executed again, the same ids run again through the same cursor.
    EXPECT_EQ(rows_of(*set.get()), c.rows) << c.what;
    EXPECT_EQ(static_cast<ExtSelectRecordSet*>(set.get())->cursor_handle(), cursor) << c.what;
    EXPECT_EQ(schema.cursor_count(), before + 1) << c.what;
  }
  // Given ids, then left before its first row: the next ids start afresh.
  const int64_t two[] = {2, 1};
  ASSERT_TRUE(reselect->reselect(two, 2));
  ASSERT_TRUE(reselect->reselect(first, 2));
  EXPECT_EQ(rows_of(*set.get()), (std::vector<std::string>{"5|Ring Road", "3|-"}));

  // Record sets that cannot take other ids say so, and keep what they had: one opened in a
  // transaction, one of a blob column (not read ahead), and one whose connection was
  // opened again since.
  trx_ref_t trx;
  connection->begin(trx.out());
  recordset_ref_t in_trx = run(*q.get(), trx.get());
  EXPECT_FALSE(dynamic_cast<ids_reselectable_t*>(in_trx.get())->reselect(two, 2));
  EXPECT_EQ(rows_of(*in_trx.get()), (std::vector<std::string>{"5|Ring Road", "3|-"}));
  in_trx.reset();
  EXPECT_TRUE(connection->commit(trx.get()));
  query_ref_t bodies;
  roads->new_select_by_ids(bodies.out(), first, 2);
  const char16_t* body_only[] = {u"$OBJECTID$", u"Body"};
  bodies->set_columns(2, body_only);
  recordset_ref_t blobs = run(*bodies.get());
  EXPECT_FALSE(dynamic_cast<ids_reselectable_t*>(blobs.get())->reselect(two, 2));
  blobs.reset();
  connection->disconnect();
  ASSERT_TRUE(connection->connect(wpath.c_str()));
  EXPECT_FALSE(reselect->reselect(two, 2));
  set.reset();
  EXPECT_EQ(schema.cursor_count(), before);
}

TEST_F(SelectRecordSetTest, ExtentSelectsFindTheRowsWhoseGridCellsMeetTheExtent) {
  const char16_t* columns[] = {u"$OBJECTID$", u"NAME"};
  struct extent_case_t {
    const char* what;
    double box[4];
    std::vector<std::string> rows;
  };
  const extent_case_t cases[] = {
      {"two roads", {0, 0, 12, 3}, {"1|High Street", "2|Mill Lane"}},
      {"a gap between roads", {6, 0, 9, 5}, {}},
      {"the last road", {44, 4, 60, 20}, {"5|Ring Road"}},
      {"everything", {-1, -1, 99, 49}, {"1|High Street", "2|Mill Lane", "3|-", "4|Quay", "5|Ring Road"}},
  };
  for (const extent_case_t& c : cases) {
    query_ref_t q;
    roads->new_select_spatial(q.out(), c.box);
    q->set_columns(2, columns);
    recordset_ref_t set = run(*q.get());
    EXPECT_EQ(rows_of(*set.get()), c.rows) << c.what;
  }

  // The pseudo column alone, on another table.
  table_ref_t poi;
  connection->open_table(poi.out(), u"POI");
  const double near_mill[4] = {35, 35, 45, 45};
  query_ref_t q;
  poi->new_select_spatial(q.out(), near_mill);
  const char16_t* id_only[] = {u"$OBJECTID$"};
  q->set_columns(1, id_only);
  recordset_ref_t set = run(*q.get());
  EXPECT_EQ(rows_of(*set.get()), (std::vector<std::string>{"2"}));

  // An extent with max below min is refused by the grid search.
  const double inverted[4] = {10, 0, 0, 10};
  query_ref_t bad;
  roads->new_select_spatial(bad.out(), inverted);
  recordset_ref_t refused = run(*bad.get());
  EXPECT_NE(test_hex::engine_error_of([&] { refused->execute(false); }), "");
}

TEST_F(SelectRecordSetTest, PagedBlobsAreReadFromTheServerInPieces) {
  Schema& schema = *db.schema();
  const int64_t ids[] = {1, 2};
  query_ref_t q;
  roads->new_select_by_ids(q.out(), ids, 2);
  const char16_t* columns[] = {u"Body"};
  q->set_columns(1, columns);
  blob_io_t kept;
  {
    recordset_ref_t set = run(*q.get());
    ASSERT_TRUE(set->execute(false));
    qzd_variant_t cell;
    set->get(0, cell);
    ASSERT_EQ(cell.type(), variant_type::kBlobStream);
    blob_io_t stream = cell.Get<blob_io_t>();
    ASSERT_EQ(stream.size(), 5000);
    EXPECT_EQ(schema.blob_count(), 1u);
    std::vector<uint8_t> bytes(6000);
    // Odd read sizes cross the 1024-byte pieces.
    size_t got = 0;
    while (got < bytes.size()) {
      const size_t n = stream.read(bytes.data() + got, std::min<size_t>(700, bytes.size() - got));
      if (n == 0) break;
      got += n;
    }
    bytes.resize(got);
    EXPECT_EQ(bytes, body(5000, 1).bytes);
    // Reading again from the start restarts the server stream.
    stream.rewind();
    uint8_t head[3] = {};
    ASSERT_EQ(stream.read(head, 3), 3u);
    EXPECT_EQ(std::vector<uint8_t>(head, head + 3), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3));
    kept = stream;
    kept.rewind();

    ASSERT_TRUE(set->next());
    ASSERT_EQ(set->value_cell(0)->type(), variant_type::kBytes);
    EXPECT_EQ(set->value_cell(0)->Get<sunvex::blob_t>().size(), 100u);
  }
  // The server stream went with its select: beyond the piece the client kept, nothing
  // more is read.
  EXPECT_EQ(schema.blob_count(), 0u);
  uint8_t byte = 0;
  EXPECT_EQ(kept.source()->read_at(3000, &byte, 1), 0u);
}

TEST_F(SelectRecordSetTest, ColumnIndexesOpenByPositionAndKind) {
  Schema& schema = *db.schema();
  const TableDef* table = schema.find_table(u"ROADS");
  ASSERT_NE(table, nullptr);
  storage& store = schema.main_storage();
  // The index's own kind: the grid over the extent of its parameters.
  column_index_t grid = table->open_column_index(store, nullptr, 0, 0);
  ASSERT_TRUE(grid.grid);
  EXPECT_EQ(grid.kind, 3);
  EXPECT_EQ(grid.grid->full_extent().xmax, 100);
  EXPECT_EQ(grid.grid->full_extent().ymin, -5);
  EXPECT_EQ(grid.grid->grid().cells, 1000);
  spatial_search_t search(grid.grid.get(), grid_extent_t{0, 0, 12, 3}, 0, nullptr);
  std::vector<int64_t> ids;
  for (bool more = grid.grid->first(search); more && ids.size() < 10; more = grid.grid->next(search))
    ids.push_back(search.result);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2}));
  // Positions out of range and kinds without a reader here open nothing.
  EXPECT_FALSE(table->open_column_index(store, nullptr, 1, 0));
  EXPECT_FALSE(table->open_column_index(store, nullptr, -1, 0));
  EXPECT_FALSE(table->open_column_index(store, nullptr, 0, 4));
  EXPECT_EQ(table->first_index_of_kind(3), 0);
  EXPECT_EQ(table->first_index_of_kind(1), -1);
}

// More candidates than one batch holds: every row comes once, ascending within each batch.
TEST(SelectByExtentBatches, EveryCandidateOnceAscendingWithinEachBatch) {
  constexpr int kRows = 33000;
  testsupport::database_spec_t big;
  testsupport::table_spec_t points{u"PTS", u"", {{u"Shape", 8, u""}}, {}};
  for (int i = 0; i < kRows; ++i)
    points.rows.push_back({sunvex::make_point_shape(i % 200 + 0.5, i / 200 + 0.5)});
  big.tables = {points};
  big.max_entries = 512;
  big.indexes.push_back({u"PTS$$Shape", 261, 3, u"xmin=0;ymin=0;xmax=200;ymax=200;ncells=1000;", {8},
                         {{u"PTS", u"", {u"Shape"}}}});
  storage_test::temp_dir_t dir;
  storage_test::write_bytes(dir.file("big.db"), testsupport::build_database(big));
  const std::u16string path = dir.wfile("big.db");
  db_handle_t db;
  db.open(path.c_str(), nullptr, 0, 0, 0, 0);
  Connection* connection = nullptr;
  new_connection(&connection);
  ASSERT_TRUE(connection->connect(path.c_str()));
  {
    table_ref_t table;
    connection->open_table(table.out(), u"PTS");
    ASSERT_TRUE(table);
    const double all[4] = {0, 0, 200, 200};
    query_ref_t q;
    table->new_select_spatial(q.out(), all);
    const char16_t* id_only[] = {u"$OBJECTID$"};
    q->set_columns(1, id_only);
    recordset_ref_t set(q->execute(nullptr));
    std::vector<int64_t> ids;
    for (bool more = set->execute(false); more && ids.size() <= kRows; more = set->next())
      ids.push_back(set->value_cell(0)->Get<int64_t>());
    ASSERT_EQ(ids.size(), static_cast<size_t>(kRows));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.begin() + 32768));
    EXPECT_TRUE(std::is_sorted(ids.begin() + 32768, ids.end()));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), kRows);
  }
  connection->disconnect();
  connection->release();
  db.close();
}

// A table t {A int, B string, C int}: row i (from 0) has id i + 1, A 10 i, B "row " and a
// letter, C i; from row `twice` on (when below `rows`) the ids are one lower, so that row
// `twice` repeats the id of the row before it.
testsupport::database_spec_t lettered_table(int rows, int twice) {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t t{u"t", u"", {{u"A", 2, u""}, {u"B", 7, u""}, {u"C", 2, u""}}, {}};
  for (int i = 0; i < rows; ++i)
    t.rows.push_back({int64_t{i * 10}, std::u16string(u"row ") + static_cast<char16_t>(u'a' + i % 26), int64_t{i}});
  spec.tables = {t};
  if (twice < rows) {
    std::vector<int64_t>& ids = spec.damage[u"t"].ids;
    for (int i = 0; i < rows; ++i) ids.push_back(i < twice ? i + 1 : i);
  }
  return spec;
}

std::string lettered_row(int i) {
  return std::to_string(i + 1) + "|" + std::to_string(i * 10) + "|row " + static_cast<char>('a' + i % 26) + "|" +
         std::to_string(i);
}

// Rows come from the server many to a reply: the record set hands out exactly the rows,
// values and errors that one row a request gives, and stops taking rows of a reply once its
// connection or transaction has ended.
TEST(SelectReadAhead, RowsErrorsAndEndsAreThoseOfOneRowARequest) {
  constexpr int kRows = 200;  // more than three replies of read-ahead
  struct file_t : spec_file_t {
    explicit file_t(int twice) : spec_file_t(lettered_table(kRows, twice), u"t") {}
  };
  const char16_t* all[] = {u"$OBJECTID$", u"A", u"B", u"C"};
  const auto rows_of = [](IRecordSet& set, size_t limit) {
    std::vector<std::string> out;
    for (bool more = set.execute(false); more && out.size() < limit; more = set.next()) {
      std::string row;
      for (int32_t i = 0; i < set.column_count(); ++i) row += (i ? "|" : "") + cell_text(*set.value_cell(i));
      out.push_back(row);
    }
    return out;
  };
  {
    file_t f(kRows);
    ASSERT_TRUE(f.table);
    query_ref_t q;
    f.table->new_select(q.out());
    q->set_columns(4, all);
    recordset_ref_t set(q->execute(nullptr));
    const std::vector<std::string> rows = rows_of(*set.get(), kRows + 10);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
    for (int i = 0; i < kRows; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)], lettered_row(i));
    // A second run gives the same rows.
    EXPECT_EQ(rows_of(*set.get(), kRows + 10), rows);

    // By ids: in the order given, repeats kept, a missing id skipped.
    const std::vector<int64_t> ids = {150, 3, 999, 3, 200, 1};
    query_ref_t by_ids;
    f.table->new_select_by_ids(by_ids.out(), ids.data(), static_cast<int32_t>(ids.size()));
    by_ids->set_columns(4, all);
    recordset_ref_t picked(by_ids->execute(nullptr));
    EXPECT_EQ(rows_of(*picked.get(), 100),
              (std::vector<std::string>{lettered_row(149), lettered_row(2), lettered_row(2), lettered_row(199),
                                        lettered_row(0)}));

    // A commit closes the transaction's cursors: the rows read ahead are not handed out,
    // and the record set says why it has no more.
    Trx* raw = nullptr;
    f.connection->begin(&raw);
    ASSERT_NE(raw, nullptr);
    trx_ref_t trx(raw);
    recordset_ref_t in_trx(q->execute(trx.get()));
    ASSERT_TRUE(in_trx->execute(false));
    ASSERT_TRUE(in_trx->next());
    EXPECT_EQ(cell_text(*in_trx->value_cell(0)), "2");
    EXPECT_TRUE(f.connection->commit(trx.get()));
    EXPECT_EQ(test_hex::engine_error_of([&] { in_trx->next(); }), kRecordSetTransactionEnded);

    // Nor after a disconnect.
    recordset_ref_t cut(q->execute(nullptr));
    ASSERT_TRUE(cut->execute(false));
    ASSERT_TRUE(cut->next());
    f.connection->disconnect();
    EXPECT_EQ(test_hex::engine_error_of([&] { cut->next(); }), kRecordSetConnectionClosed);
  }
  // Row 70 repeats an id, inside the third reply: the 70 rows before it come whole, then
  // the error, at the row where one row a request meets it.
  {
    file_t f(70);
    ASSERT_TRUE(f.table);
    query_ref_t q;
    f.table->new_select(q.out());
    q->set_columns(4, all);
    recordset_ref_t set(q->execute(nullptr));
    std::vector<std::string> rows;
    const std::string error = test_hex::engine_error_of([&] {
      for (bool more = set->execute(false); more && rows.size() < kRows; more = set->next()) {
        std::string row;
        for (int32_t i = 0; i < set->column_count(); ++i) row += (i ? "|" : "") + cell_text(*set->value_cell(i));
        rows.push_back(row);
      }
    });
    EXPECT_EQ(error, "table t is damaged (object id twice)");
    ASSERT_EQ(rows.size(), 70u);
    EXPECT_EQ(rows.back(), lettered_row(69));
    // A new run starts over: the error read ahead of it is forgotten.
    ASSERT_TRUE(set->execute(false));
    EXPECT_EQ(cell_text(*set->value_cell(3)), "0");
  }
}

// Selects by many ids through deep column trees (pages of 8 entries, so that the trees have
// four levels): rows come in the order asked, repeats kept, ids the table lacks skipped,
// with ids one apart and 37 apart, asked in replies of many rows and one at a time.
// Texts come back as written whatever they hold and wherever they fall in a reply: ASCII
// and other text, characters beyond U+FFFF (stored as their two surrogate units, each by
// itself), the empty text and null, texts wider than a chunk of the reply's stream, over
// several replies of rows read ahead. Only a lone half of a pair comes back as U+FFFD.
TEST(SelectReadAhead, TextsComeBackAsStored) {
  struct text_t {
    std::u16string written, read;
  };
  const text_t texts[] = {{u"", u""},
                          {u"Station Road 7", u"Station Road 7"},
                          {u"Caf\u00E9 \u65E5\u672C", u"Caf\u00E9 \u65E5\u672C"},
                          {std::u16string(3000, u'w'), std::u16string(3000, u'w')},
                          {std::u16string(600, u'x') + u"\u00FC", std::u16string(600, u'x') + u"\u00FC"},
                          {u"eight ch", u"eight ch"},
                          {u"\U00020000\u5C71", u"\U00020000\u5C71"},
                          {u"Smile \U0001F600", u"Smile \U0001F600"},
                          {std::u16string(700, u'y') + u"\U0001F600", std::u16string(700, u'y') + u"\U0001F600"},
                          {u"\xD83D lone", u"\uFFFD lone"},
                          {u"lone \xDE00", u"lone \uFFFD"},
                          {u"-", u"-"}};  // stored as null
  constexpr int kRows = 150;
  testsupport::database_spec_t spec;
  testsupport::table_spec_t t{u"t", u"", {{u"A", 2, u""}, {u"B", 7, u""}}, {}};
  for (int i = 0; i < kRows; ++i) {
    const std::u16string& text = texts[static_cast<size_t>(i) % std::size(texts)].written;
    t.rows.push_back({int64_t{i}, text == u"-" ? cell_value_t{std::monostate{}} : cell_value_t{text}});
  }
  spec.tables = {t};
  spec_file_t file(spec, u"t");
  {
    table_ref_t& table = file.table;
    ASSERT_TRUE(table);
    query_ref_t q;
    table->new_select(q.out());
    recordset_ref_t set(q->execute(nullptr));
    int rows = 0;
    for (bool more = set->execute(false); more && rows < kRows + 1; more = set->next(), ++rows) {
      SCOPED_TRACE(rows);
      ASSERT_EQ(set->value_cell(1)->Get<int32_t>(), rows);
      const std::u16string& text = texts[static_cast<size_t>(rows) % std::size(texts)].read;
      const qzd_variant_t& b = *set->value_cell(2);
      if (text == u"-") {
        EXPECT_EQ(b.type(), variant_type::kEmpty);
      } else {
        ASSERT_EQ(b.type(), variant_type::kString);
        EXPECT_EQ(std::u16string(b.Get<sunvex::str_t>().view()), text);
      }
    }
    EXPECT_EQ(rows, kRows);
  }
}

TEST(SelectByIds, ManyIdsThroughDeepTrees) {
  constexpr int kRows = 1200;
  const char16_t* all[] = {u"$OBJECTID$", u"A", u"B", u"C"};
  for (const int64_t step : {1, 37}) {
    {
      SCOPED_TRACE(testing::Message() << "step " << step);
      testsupport::database_spec_t spec = lettered_table(kRows, kRows);
      spec.max_entries = 8;
      auto& damage = spec.damage[u"t"];
      for (int i = 0; i < kRows; ++i) damage.ids.push_back(1 + i * step);
      damage.next_id = static_cast<uint64_t>(1 + kRows * step);
      spec_file_t file(spec, u"t");
      Connection* const connection = file.connection;
      {
        table_ref_t& table = file.table;
        ASSERT_TRUE(table);
        std::mt19937_64 rng(5);
        std::vector<int64_t> ids;
        std::vector<std::string> expected;
        for (int n = 0; n < 300; ++n) {
          int64_t id = 0;
          switch (rng() % 8) {
            case 0: id = static_cast<int64_t>(rng() % static_cast<uint64_t>(kRows * step + 50)) - 20; break;
            case 1: id = ids.empty() ? 1 : ids[rng() % ids.size()]; break;  // a repeat
            case 2: id = n % 2 ? std::numeric_limits<int64_t>::max() : -(int64_t{1} << 40); break;
            default: id = 1 + static_cast<int64_t>(rng() % kRows) * step; break;
          }
          ids.push_back(id);
          if (id < 1 || (id - 1) % step != 0 || (id - 1) / step >= kRows) continue;
          const int i = static_cast<int>((id - 1) / step);
          expected.push_back(std::to_string(id) + "|" + std::to_string(i * 10) + "|row " +
                             static_cast<char>('a' + i % 26) + "|" + std::to_string(i));
        }
        query_ref_t q;
        table->new_select_by_ids(q.out(), ids.data(), static_cast<int32_t>(ids.size()));
        q->set_columns(4, all);
        recordset_ref_t set(q->execute(nullptr));
        const auto row_text = [&] {
          std::string row;
          for (int32_t i = 0; i < set->column_count(); ++i) row += (i ? "|" : "") + cell_text(*set->value_cell(i));
          return row;
        };
        std::vector<std::string> rows;
        const std::string error = test_hex::engine_error_of([&] {
          for (bool more = set->execute(false); more && rows.size() <= ids.size(); more = set->next())
            rows.push_back(row_text());
        });
        EXPECT_EQ(error, "");
        EXPECT_EQ(rows, expected);
        // One row a request (a transaction's end drops rows read ahead: each request after a
        // new transaction asks the server again) gives the same rows.
        std::vector<std::string> one_by_one;
        for (bool more = set->execute(false); more && one_by_one.size() <= ids.size(); more = set->next()) {
          one_by_one.push_back(row_text());
          Trx* raw = nullptr;
          connection->begin(&raw);
          trx_ref_t trx(raw);
          connection->commit(trx.get());
        }
        EXPECT_EQ(one_by_one, expected);
      }
    }
  }
}

}  // namespace
