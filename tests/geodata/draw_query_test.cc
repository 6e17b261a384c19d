// test-label: geodata threads
// The draw query against a fake engine: statement texts byte for byte, numbers in them
// whatever the C locale, the select by ids, clauses the translator rejects, and the
// cursor's field indexes with and without a row callback.
#include "geodata/draw_query.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "db/query/builtin_registry.h"
#include "geodata/db_cursor.h"
#include "geodata/db_table.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "tests/geodata/fake_engine.h"
#include "tests/geodata/shape_maker.h"

namespace {

using namespace Pexlor::GeoDatabase;
using geo_test::column;
using geo_test::FakeConnection;
using geo_test::box;
using sunvex::str_t;

// Follows a filter to the engine from the inside out: number formatting first, then statement text
// from a filled-in DrawQueryText, then cursors opened on a DbTable whose fake engine records
// prepared texts and selected ids. A cursor with a callback has a handle, which the statement
// carries as a number; the row procedure uses it to find the cursor again and calls the callback
// for the row. Results come from canned rows, so the tests judge what was asked of the engine, not
// whether it filtered.
std::string narrow(const std::u16string& s) {
  std::string out;
  // A character of 128 or more becomes '?', because a plain cast would cut U+0141 down to 'A' and
  // could hide a mismatch.
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// The text right-aligned in 15 characters, as "%15.10g" pads.
std::string pad15(const std::string& text) { return std::string(15 - text.size(), ' ') + text; }

TEST(QueryNumbers, FormatLikePrintfGWithAPointInAnyLocale) {
  struct case_t {
    double value;
    int width, precision;
    const char* text;
  };
  // The width is a minimum, so the 17 characters of -1.234567891e+100 are not cut to 15. Trailing
  // zeros go, which is why 12345678901 at ten digits ends in 1.23456789e+10. A precision of -1
  // gives the six digits that %g uses by default, so 0.000123456789 becomes 0.000123457.
  const case_t cases[] = {
      {0, 15, 10, "              0"},
      {2.5, 15, 10, "            2.5"},
      {-1.25, 15, 10, "          -1.25"},
      {1234567.123456789, 15, 10, "    1234567.123"},
      {1e-7, 15, 10, "          1e-07"},
      {12345678901.0, 15, 10, " 1.23456789e+10"},
      {-1.2345678912e+100, 15, 10, "-1.234567891e+100"},
      {0.5, 0, -1, "0.5"},
      {0.000123456789, 0, -1, "0.000123457"},
      {1e20, 0, -1, "1e+20"},
  };
  // A locale whose decimal separator is a comma, when the machine has one.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // On a machine without this locale the call returns null and changes nothing, so the cases then
  // run in the current one.
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(narrow(format_query_number(c.value, c.width, c.precision)), c.text);
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  if (comma) std::setlocale(LC_NUMERIC, saved.c_str());
}

// The starting point that each case below alters. Rectangle and clip extent are equal, so one
// string of four padded numbers serves for both.
DrawQueryText roads_text() {
  DrawQueryText q;
  q.table = u"Roads";
  q.geometry = u"Shape";
  q.spatial = true;
  q.rectangle = box(0, 0, 10, 2.5);
  q.fields = {u"NAME", u"Shape"};
  q.oid_field = u"OID";
  q.clip = true;
  q.extent = box(0, 0, 10, 2.5);
  q.precision = 0.5;
  return q;
}

TEST(DrawQueryText, StatementsAsTheEngineExpectsThem) {
  // The four bounds in the order xmin, ymin, xmax, ymax, each padded to 15 characters.
  const std::string r = pad15("0") + "," + pad15("0") + "," + pad15("10") + "," + pad15("2.5");
  const std::string clip = "clip_shape(\"Shape\"," + r + ",0.5)";
  struct case_t {
    const char* name;
    DrawQueryText q;
    std::string text;
  };
  std::vector<case_t> cases;
  cases.push_back({"without callback", roads_text(),
                   "select \"Roads\"  where sp_overlap(\"Shape\"," + r + ")chew { \"NAME\":=\"NAME\",\"Shape\":=" + clip +
                       " }; "});
  {
    DrawQueryText q = roads_text();
    q.table = u"Tiles";
    q.fields = {u"Raster", u"Shape"};
    // Without clipping the geometry field is passed through like any other, while the overlap test
    // stays.
    q.clip = false;
    cases.push_back({"tile cursor", q,
                     "select \"Tiles\"  where sp_overlap(\"Shape\"," + r +
                         ")chew { \"Raster\":=\"Raster\",\"Shape\":=\"Shape\" }; "});
  }
  {
    DrawQueryText q = roads_text();
    // After the overlap test the clause joins with "and" in parentheses, so an "or" inside it
    // cannot undo the spatial condition.
    q.where = u"W";
    q.callback = u"my_callback_12";
    // The handle becomes the first argument of the call in the hook, and the fields follow in
    // order, with the geometry clipped.
    q.handle = 305419896;
    cases.push_back({"callback and clause", q,
                     "select \"Roads\"  where sp_overlap(\"Shape\"," + r +
                         ") and (W) { \"NAME\", \"Shape\" } chew { \"ret\" integer } hook \"row\" { call "
                         "my_callback_12(305419896, \"NAME\", " +
                         clip + "); };"});
  }
  {
    DrawQueryText q = roads_text();
    // Switches off the overlap test even though the geometry name and rectangle are still filled
    // in.
    q.spatial = false;
    q.fields = {u"NAME"};
    cases.push_back({"plain filter", q, "select \"Roads\" chew { \"NAME\":=\"NAME\" }; "});
    q.where = u"W";
    // The ids form an OR chain in parentheses, since AND binds tighter and would otherwise tie the
    // clause to the first id alone.
    q.ids = {3, 7};
    cases.push_back({"ids after a clause", q,
                     "select \"Roads\"  where W AND (\"OID\" = 3 OR \"OID\" = 7)chew { \"NAME\":=\"NAME\" }; "});
    q.where.clear();
    // Above 4294967295, so an id cut to 32 bits would show in the text.
    q.ids = {5000000000};
    cases.push_back({"64-bit id", q, "select \"Roads\"  AND (\"OID\" = 5000000000)chew { \"NAME\":=\"NAME\" }; "});
  }
  {
    DrawQueryText q = roads_text();
    q.spatial = false;
    // With no fields the braces stay, holding nothing.
    q.fields.clear();
    cases.push_back({"no fields", q, "select \"Roads\" chew { }; "});
  }
  {
    DrawQueryText q = roads_text();
    q.geometry = u"SHAPE";  // differs from the field only in case: not clipped
    cases.push_back({"case of the geometry field", q,
                     "select \"Roads\"  where sp_overlap(\"SHAPE\"," + r +
                         ")chew { \"NAME\":=\"NAME\",\"Shape\":=\"Shape\" }; "});
  }
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text;
    ASSERT_TRUE(draw_query_text(c.q, text));
    EXPECT_EQ(narrow(text), c.text);
  }
}

TEST(DrawQueryText, NamesWithADoubleQuoteAreRefused) {
  for (const char16_t* name : {u"Ro\"ads", u""}) {
    DrawQueryText q = roads_text();
    q.table = name;
    // Names are placed between double quotes. A quote within one would end the name early, and the
    // rest would be read as part of the query.
    q.geometry = u"Shape\") or (1";
    // Filled beforehand, to show that a refusal also clears the output and leaves no stale
    // statement behind.
    std::u16string text = u"x";
    EXPECT_FALSE(draw_query_text(q, text));
    EXPECT_TRUE(text.empty());
  }
}

// A workspace over the fake engine with a "Roads" table {OID, NAME, Shape}.
class FakeEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    engine = new FakeConnection();
    geo_test::FakeTableSpec roads;
    roads.columns = {column(u"OID", 4), column(u"NAME", 7), column(u"Shape", 8)};
    roads.extent[2] = 100;
    roads.extent[3] = 50;
    engine->tables[u"Roads"] = roads;
    // What a query returns is set apart from the table's own columns: three rows, "road 1" to
    // "road 3", for whatever statement or ids are sent.
    engine->result_columns = {column(u"NAME", 7), column(u"Shape", 8)};
    for (int i = 1; i <= 3; ++i) {
      std::vector<qzd::qzd_variant_t> row(2);
      row[0].set_string(str_t(std::u16string(u"road ") + char16_t(u'0' + i)));
      engine->result_rows.push_back(row);
    }
    workspace = std::make_unique<DbWorkspace>(str_t(u"fake.db"), engine);
    // Comes after the workspace has taken its own reference; engine remains valid while workspace
    // exists.
    engine->release();
    table = static_cast<DbTable*>(workspace->OpenDataset(str_t(u"Roads"), 2));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use table without
    // checking it.
    ASSERT_NE(table, nullptr);
  }

  // Gives an empty string when nothing was prepared, because back() on an empty vector is
  // undefined.
  std::string last_text() const { return engine->prepared.empty() ? "" : narrow(engine->prepared.back()); }

  FakeConnection* engine = nullptr;
  std::unique_ptr<DbWorkspace> workspace;
  DbTable* table = nullptr;
};

TEST_F(FakeEngineTest, FiltersBecomeStatementsOnTheConnection) {
  SpatialFilter spatial(str_t(u"Shape"), box(0, 0, 10, 2.5), nullptr, str_t(), 0.5, 1);
  // "name" is matched without regard to case and appears in the table's spelling NAME; MISSING is
  // no column and is left out.
  spatial.SubFields = {str_t(u"name"), str_t(u"Shape"), str_t(u"MISSING")};
  CursorRef cursor(table, table->OpenCursor(&spatial));
  ASSERT_TRUE(cursor);
  const std::string r = pad15("0") + "," + pad15("0") + "," + pad15("10") + "," + pad15("2.5");
  EXPECT_EQ(last_text(), "select \"Roads\"  where sp_overlap(\"Shape\"," + r + ")chew { \"NAME\":=\"NAME\",\"Shape\":=" +
                             "clip_shape(\"Shape\"," + r + ",0.5) }; ");

  // A clause is translated into the query language; ids after it become an OR chain.
  QueryFilter where(str_t(u"NAME = 'Main'"));
  where.ObjectIds = {7, 3};
  CursorRef second(table, table->OpenCursor(&where));
  const std::string text = last_text();
  // Checked in pieces, since the exact form of the translated clause is the translator's concern.
  // No subfields were asked for, hence the empty braces at the end.
  EXPECT_EQ(text.rfind("select \"Roads\"  where ", 0), 0u) << text;
  EXPECT_NE(text.find("'Main'"), std::string::npos) << text;
  EXPECT_NE(text.find(" AND (\"OID\" = 3 OR \"OID\" = 7)chew { }; "), std::string::npos) << text;
}

TEST_F(FakeEngineTest, IdsWithoutAClauseUseTheSelectByIdsWhateverTheFilter) {
  SpatialFilter spatial(str_t(u"Shape"), box(0, 0, 10, 10), nullptr, str_t(), 0, 1);
  spatial.SubFields = {str_t(u"NAME")};
  // Ids with no clause take priority over the rectangle: nothing is prepared, and the ids arrive
  // sorted as 2 and 9 with the wanted columns.
  spatial.ObjectIds = {9, 2};
  CursorRef cursor(table, table->OpenCursor(&spatial));
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(engine->prepared.empty());
  EXPECT_EQ(engine->selected_ids, (std::vector<int64_t>{2, 9}));
  EXPECT_EQ(engine->selected_columns, (std::vector<std::u16string>{u"NAME"}));
  EXPECT_TRUE(cursor->Reset());
  int rows = 0;
  while (cursor->MoveNext()) ++rows;
  // Three rows for two ids, because the fake returns its canned rows whatever was selected.
  EXPECT_EQ(rows, 3);
}

TEST_F(FakeEngineTest, AQueryThatCannotBeBuiltGivesACursorWithoutRows) {
  QueryFilter rejected(str_t(u"NAME = 'unterminated"));
  CursorRef a(table, table->OpenCursor(&rejected));
  // The cursor exists even though the clause was rejected, so a caller learns of the failure from
  // Reset or MoveNext and not from a null pointer.
  ASSERT_TRUE(a);
  EXPECT_TRUE(engine->prepared.empty()) << "a rejected clause must not select every row";
  EXPECT_FALSE(a->Reset());
  EXPECT_FALSE(a->MoveNext());

  // A geometry name with a double quote in it, which the statement builder refuses.
  SpatialFilter forged(str_t(u"Shape\",0,0,1,1) or (\"x"), box(0, 0, 1, 1), nullptr, str_t(), 0, 0);
  CursorRef b(table, table->OpenCursor(&forged));
  EXPECT_TRUE(engine->prepared.empty());
  EXPECT_FALSE(b->Reset());

  // Set after the first two queries, which stopped before reaching the engine. The single prepared
  // text counted below belongs to this query, which failed in the engine itself.
  engine->fail_prepare = true;
  QueryFilter plain;
  CursorRef c(table, table->OpenCursor(&plain));
  ASSERT_TRUE(c);
  EXPECT_EQ(engine->prepared.size(), 1u);
  EXPECT_FALSE(c->Reset());
}

class CountingCallback final : public RowCallback {
 public:
  // Looks up NAME through the cursor, as a real callback would, and records it if it is a string.
  // The flag is touched just on the call numbered stop_at, where it asks for the rows to end.
  void invoke(Cursor* cursor, bool* keep) override {
    ++calls;
    qzd::qzd_variant_t v;
    cursor->GetValue(cursor->FieldIndex(str_t(u"NAME")), v);
    if (v.type() == qzd::variant_type::kString) names.push_back(v.Get<str_t>().narrow());
    if (calls == stop_at) *keep = false;
  }
  bool equals(const basic_delegate&) const override { return false; }
  int calls = 0;
  // calls is at least 1 when it is compared, so -1 means no stop.
  int stop_at = -1;
  std::vector<std::string> names;
};

TEST_F(FakeEngineTest, FieldIndexesCountFromZeroWithoutAndFromOneWithACallback) {
  QueryFilter filter;
  filter.SubFields = {str_t(u"NAME"), str_t(u"Shape")};
  CursorRef plain(table, table->OpenCursor(&filter));
  // Field lookup disregards case, and an unknown name gives -1.
  EXPECT_EQ(plain->FieldIndex(str_t(u"name")), 0);
  EXPECT_EQ(plain->FieldIndex(str_t(u"SHAPE")), 1);
  EXPECT_EQ(plain->FieldIndex(str_t(u"cursor_ctx_pointer")), -1);
  str_t name;
  EXPECT_TRUE(plain->FieldName(1, name));
  EXPECT_EQ(std::string(name.narrow()), "Shape");
  // There are two fields, so index 2 is out of range and reported by the return value.
  EXPECT_FALSE(plain->FieldName(2, name));

  // Reset fetches the first row, which the first MoveNext only reports; a second Reset
  // runs the record set again.
  EXPECT_TRUE(plain->Reset());
  qzd::qzd_variant_t v;
  for (const char* expected : {"road 1", "road 2", "road 3"}) {
    ASSERT_TRUE(plain->MoveNext());
    plain->GetValue(0, v);
    EXPECT_EQ(std::string(v.Get<str_t>().narrow()), expected);
  }
  EXPECT_FALSE(plain->MoveNext());
  EXPECT_TRUE(plain->Reset());
  ASSERT_TRUE(plain->MoveNext());
  plain->GetValue(0, v);
  EXPECT_EQ(std::string(v.Get<str_t>().narrow()), "road 1");

  CountingCallback callback;
  // Built directly, because the test needs the DbCursor with its handle, which the general cursor
  // interface does not show here.
  DbCursor* with = build_draw_query(table, &filter, &callback);
  ASSERT_NE(with, nullptr);
  // Indexes follow the arguments of the row procedure: 0 is the cursor's context, then NAME is 1
  // and Shape is 2.
  EXPECT_EQ(with->FieldIndex(str_t(u"name")), 1);
  EXPECT_EQ(with->FieldIndex(str_t(u"Shape")), 2);
  EXPECT_TRUE(with->FieldName(0, name));
  EXPECT_EQ(std::string(name.narrow()), "cursor_ctx_pointer");
  EXPECT_NE(with->handle, 0);
  // The statement names the cursor by its handle and calls this thread's procedure.
  EXPECT_NE(last_text().find("} chew { \"ret\" integer } hook \"row\" { call " + narrow(row_callback_name()) + "(" +
                             std::to_string(with->handle) + ", \"NAME\", \"Shape\"); };"),
            std::string::npos)
      << last_text();
  const qzd::builtin_entry_t* procedure = qzd::builtin_lookup(row_callback_name());
  ASSERT_NE(procedure, nullptr);
  // The handle plus one argument for each of the two fields.
  EXPECT_EQ(procedure->arity, 3);
  table->ReleaseCursor(with);
}

// The row procedure as the engine calls it: handle, then one cell per field.
void call_row_procedure(int64_t handle, const char16_t* name) {
  qzd::vm_t vm;
  qzd::vm_cell_t args[3];
  args[0].set_i64(handle);
  // The cell stores just the address, so this string has to live until the procedure returns.
  str_t text(name);
  args[1].set_ptr(&text);
  args[2].null = 1;
  qzd::vm_cell_t result;
  db_cursor_row_procedure(&result, vm, args);
}

TEST_F(FakeEngineTest, TheRowProcedureActsOnlyForLiveHandlesOfItsOwnThread) {
  QueryFilter filter;
  filter.SubFields = {str_t(u"NAME"), str_t(u"Shape")};
  CountingCallback callback;
  callback.stop_at = 2;
  DbCursor* cursor = build_draw_query(table, &filter, &callback);
  // Copied now, because the cursor may not be read after its release and the handle is still
  // needed then.
  const int64_t handle = cursor->handle;

  call_row_procedure(handle, u"first");
  // A handle that matches no cursor must be ignored, since the number arrives as plain data in a
  // statement.
  call_row_procedure(handle + 1000, u"forged");  // no such cursor
  std::thread other([handle] { call_row_procedure(handle, u"other thread"); });
  // Joined before the next call, so the callback's counters are not used by two threads at once.
  other.join();
  call_row_procedure(handle, u"second");  // clears the flag
  call_row_procedure(handle, u"after the stop");
  // Of the five calls so far, two reached the callback; the call after the stop was dropped
  // although handle and thread were right.
  EXPECT_EQ(callback.names, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(cursor->MoveNext());

  // Counted just before the release and compared by difference, so other live handles do not
  // disturb the check.
  const size_t live = live_row_handles();
  table->ReleaseCursor(cursor);
  EXPECT_EQ(live_row_handles(), live - 1);
  call_row_procedure(handle, u"released");
  // The count is still two: releasing the cursor also retired its handle.
  EXPECT_EQ(callback.calls, 2);
}

TEST_F(FakeEngineTest, ForEachWithIdsAndNoClauseDrivesTheRecordSetWithoutCallingBack) {
  QueryFilter filter;
  filter.SubFields = {str_t(u"NAME")};
  filter.ObjectIds = {1, 2};
  CountingCallback callback;
  // Ids without a clause go through the select by ids, which prepares no statement that could
  // carry the row hook.
  table->ForEach(&filter, callback);
  EXPECT_EQ(callback.calls, 0);
  EXPECT_EQ(engine->selected_ids, (std::vector<int64_t>{1, 2}));
  // The cursor that ForEach opened has been given back: its block is on the table's free list.
  EXPECT_EQ(table->FreeCursorBlockCount(), 1u);
}

}  // namespace
