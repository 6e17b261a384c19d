// test-label: catalog
// A select by ids reads back, whatever the stored bytes and however many rows a reply
// carries, the rows a one-row-a-request fetch gives, or ends with the same engine error:
// over a damaged database kept from a fuzzing run (the fuzz target's seed), where the
// rows of one reply of many rows once came back out of step from the third row on.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/select_cursor.h"
#include "db/catalog/value_cells.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/damaged_map.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;

struct fetched_t {
  std::vector<std::vector<std::string>> rows;  // each cell printed
  std::string error;
  bool operator==(const fetched_t&) const = default;
};

void PrintTo(const fetched_t& f, std::ostream* out) {
  *out << f.rows.size() << " rows, error \"" << f.error << "\"";
}

std::string printed(const qzd_variant_t& cell) {
  switch (cell.type()) {
    case variant_type::kEmpty: return "null";
    case variant_type::kInt16: return "i" + std::to_string(cell.Get<int16_t>());
    case variant_type::kInt32: return "i" + std::to_string(cell.Get<int32_t>());
    case variant_type::kInt64: return "l" + std::to_string(cell.Get<int64_t>());
    case variant_type::kFloat: return "f" + std::to_string(cell.Get<float>());
    case variant_type::kDouble: return "d" + std::to_string(cell.Get<double>());
    case variant_type::kString: return "s" + testing::PrintToString(std::u16string(cell.Get<sunvex::str_t>().view()));
    default: return "other";
  }
}

// Every row of a select by `ids` of the id and every column, `ahead` rows a request.
fetched_t select_by_ids(Schema& schema, const TableDef& table, const std::vector<int64_t>& ids, int32_t ahead) {
  std::vector<std::u16string> columns{u"$OBJECTID$"};
  std::vector<int32_t> types{4};
  for (int32_t i = 0; i < table.column_count(); ++i) {
    columns.push_back(table.column(i)->name);
    types.push_back(table.column(i)->type);
  }
  fetched_t out;
  try {
    select_cursor_t cursor(schema, 0, table.name(), columns, &ids);
    inproc_request_t reply;
    qzd_variant_t cell;
    bool more = cursor.execute(reply);
    while (more && out.rows.size() <= ids.size()) {
      int32_t flag = 0;
      bool row = false;
      while (reply.read_int(flag) && flag > 0) {
        row = true;
        std::vector<std::string> cells;
        for (int32_t type : types) {
          read_row_cell(reply, type, cell);
          cells.push_back(printed(cell));
        }
        out.rows.push_back(std::move(cells));
      }
      if (!row || flag <= 0) break;
      more = cursor.fetch_rows(reply, ahead);
    }
  } catch (const char* error) {
    out.error = error;
  }
  return out;
}

TEST(SelectByIds, GivesTheSameRowsAtAnyRowsARequestOverTheDamagedFile) {
  // The seed is the fuzz target's input: a form byte, then the database file.
  const storage_test::bytes_t seed =
      storage_test::read_bytes(TRELMOSS_SOURCE_DIR "/fuzz/corpus/catalog_records_fuzz/select_by_ids_batch");
  ASSERT_GT(seed.size(), 1u);
  storage_test::temp_dir_t dir;
  storage_test::bytes_t file(seed.begin() + 1, seed.end());
  // As the fuzzer found it, the record names its second column "C" (a string) over the
  // storage section of "B", which the opening refuses as damage (a column named otherwise
  // than its section). Here that column is made the third's twin, a double stored as "C",
  // so that the file opens and the select meets the name two columns carry.
  const std::string column = std::string("\x01" "C\x09" "TAB$$t$$B") + '\0' + "\x07";
  const auto named = std::search(file.begin(), file.end(), column.begin(), column.end());
  ASSERT_NE(named, file.end());
  named[11] = 'C';
  named[13] = 6;
  storage_test::write_bytes(dir.file("found.db"), file);
  db_handle_t db;
  const std::u16string path = dir.wfile("found.db");
  db.open(path.c_str(), nullptr, 0, 0, 0, 16);
  Schema& schema = *db.schema();
  const TableDef* table = schema.find_table(u"t");
  ASSERT_NE(table, nullptr);

  // The ids of the whole select, backwards, with an id beside every fifth (as the fuzz
  // target asks them).
  std::vector<int64_t> seen;
  {
    std::vector<std::u16string> columns{u"$OBJECTID$"};
    select_cursor_t cursor(schema, 0, table->name(), columns, nullptr);
    inproc_request_t reply;
    for (bool more = cursor.execute(reply); more; more = cursor.fetch(reply)) {
      int32_t flag = 0;
      int64_t id = 0;
      if (!reply.read_int(flag) || flag <= 0 || !reply.read_int64(id)) break;
      seen.push_back(id);
    }
  }
  ASSERT_FALSE(seen.empty());
  std::vector<int64_t> ids;
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    ids.push_back(*it);
    if (ids.size() % 5 == 0) ids.push_back(*it + 1);
  }

  // Its table names two columns "C" (a string, then a double): a select by the names
  // wrote the first column's text where a reader going by the table's columns read a
  // double, and every later value of the reply out of step. Such a name names no column.
  const fetched_t one = select_by_ids(schema, *table, ids, 1);
  EXPECT_EQ(one.error, "table t is damaged (column named twice)");
  for (const auto& row : one.rows) {
    const int64_t id = std::stoll(row.front().substr(1));
    EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end()) << id << " is no row of the table";
  }
  for (int32_t ahead : {2, 3, 64}) {
    SCOPED_TRACE(ahead);
    const fetched_t many = select_by_ids(schema, *table, ids, ahead);
    EXPECT_EQ(many.error, one.error);
    EXPECT_EQ(many.rows, one.rows);
  }
  // A name one column carries still selects it, with the same rows at any rows a request.
  const std::vector<std::u16string> id_and_a{u"$OBJECTID$", u"A"};
  auto fetch_a = [&](int32_t ahead) {
    fetched_t out;
    select_cursor_t cursor(schema, 0, table->name(), id_and_a, &ids);
    inproc_request_t reply;
    qzd_variant_t cell;
    for (bool more = cursor.execute(reply); more; more = cursor.fetch_rows(reply, ahead)) {
      int32_t flag = 0;
      bool row = false;
      while (reply.read_int(flag) && flag > 0) {
        row = true;
        std::vector<std::string> cells;
        for (int32_t type : {4, 2}) {
          read_row_cell(reply, type, cell);
          cells.push_back(printed(cell));
        }
        out.rows.push_back(std::move(cells));
      }
      if (!row) break;
    }
    return out;
  };
  const fetched_t a_one = fetch_a(1);
  EXPECT_EQ(a_one.rows.size(), 49u);
  for (int32_t ahead : {2, 3, 64}) EXPECT_EQ(fetch_a(ahead), a_one) << ahead;
  db.close();
}

// A leaf of one column damaged (its first, one in the middle, its last) costs only the rows
// on it: the table's check of its trees leaves the end it cannot read to the rows on it, a
// select by the ids of rows on the column's sound pages answers them as the sound file
// does (the first id after the damaged leaf too), and a select of a row on the damaged page
// raises the engine's error. Damaged ends of the table's other columns stay as they are.
TEST(SelectByIds, ADamagedLeafOfAColumnCostsOnlyItsOwnRows) {
  constexpr int64_t kRows = 40;
  testsupport::database_spec_t spec;
  testsupport::table_spec_t table{u"t", u"", {{u"A", 2, u""}, {u"B", 7, u""}, {u"C", 2, u""}}, {}};
  for (int64_t i = 1; i <= kRows; ++i)
    table.rows.push_back({i * 10, u"row " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), i});
  spec.tables = {table};
  spec.max_entries = 7;  // six leaves a column
  const storage_test::bytes_t sound = testsupport::build_database(spec);
  storage_test::temp_dir_t dir;
  const std::string sound_path = dir.file("sound.db");
  storage_test::write_bytes(sound_path, sound);
  std::vector<uint32_t> leaf_of(kRows + 1);
  for (int64_t id = 1; id <= kRows; ++id) {
    leaf_of[static_cast<size_t>(id)] = testsupport::column_leaf_of(sound_path, u"TAB$$t$$B", 7, id);
    ASSERT_NE(leaf_of[static_cast<size_t>(id)], 0u) << id;
  }
  ASSERT_NE(leaf_of[1], leaf_of[kRows]);

  // Every row, as the sound file answers it.
  std::vector<int64_t> every;
  for (int64_t id = 1; id <= kRows; ++id) every.push_back(id);
  fetched_t whole;
  {
    db_handle_t db;
    const std::u16string path = dir.wfile("sound.db");
    db.open(path.c_str(), nullptr, 0, 0, 0, 16);
    whole = select_by_ids(*db.schema(), *db.schema()->find_table(u"t"), every, 64);
    db.close();
  }
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.rows.size(), static_cast<size_t>(kRows));

  const struct {
    const char* name;
    int64_t on;  // an id on the damaged leaf
  } cases[] = {{"the first leaf", 1}, {"a leaf in the middle", 20}, {"the last leaf", kRows}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t page = leaf_of[static_cast<size_t>(c.on)];
    const std::string file = "damaged" + std::to_string(page) + ".db";
    storage_test::write_bytes(dir.file(file), testsupport::with_page_damaged(sound, page));
    db_handle_t db;
    const std::u16string path = dir.wfile(file);
    db.open(path.c_str(), nullptr, 0, 0, 0, 16);
    Schema& schema = *db.schema();
    const TableDef* t = schema.find_table(u"t");
    ASSERT_NE(t, nullptr);
    std::vector<int64_t> kept;
    fetched_t expected;
    for (int64_t id = 1; id <= kRows; ++id) {
      if (leaf_of[static_cast<size_t>(id)] == page) {
        // A row on the damaged page, alone: the engine's error.
        const fetched_t lost = select_by_ids(schema, *t, {id}, 64);
        EXPECT_EQ(lost.error.rfind("bad tree page (", 0), 0u) << id << ": \"" << lost.error << "\"";
        EXPECT_TRUE(lost.rows.empty()) << id;
      } else {
        kept.push_back(id);
        expected.rows.push_back(whole.rows[static_cast<size_t>(id - 1)]);
      }
    }
    ASSERT_GT(kept.size(), static_cast<size_t>(kRows / 2));
    for (const int32_t ahead : {1, 64}) EXPECT_EQ(select_by_ids(schema, *t, kept, ahead), expected) << ahead;
    // Each sound row alone, the one after the damaged leaf among them.
    for (const int64_t id : kept) {
      const fetched_t one = select_by_ids(schema, *t, {id}, 64);
      EXPECT_EQ(one.error, "") << id;
      EXPECT_EQ(one.rows, std::vector<std::vector<std::string>>{whole.rows[static_cast<size_t>(id - 1)]}) << id;
    }
    db.close();
  }
}

}  // namespace
