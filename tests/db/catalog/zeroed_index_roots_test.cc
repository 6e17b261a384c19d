// test-label: catalog
// A root page zeroed in place reads, by its bytes, as an empty tree; the catalogue tells it
// from what the tree indexes. On the road database (a grid index and a key index over
// ROADS, the full-text index NAMES), each index's root zeroed whole (as a torn copy leaves
// it), or only its used bytes zeroed: opening the index raises the engine's damage error,
// never an empty index. Genuinely empty ones still open empty: a table without rows, a key
// column without a value, a full-text index that gave out no word id. The file stays
// byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/catalog/db_handle.h"
#include "db/catalog/schema.h"
#include "db/codecs/coder_factory.h"
#include "db/file/page_format.h"
#include "db/catalog/fulltext_locator.h"
#include "db/index/fulltext_index.h"
#include "db/index/grid_index.h"
#include "db/tree/btree.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/damaged_map.h"
#include "tests/support/fulltext_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/roads_database.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;

class ZeroedIndexRoots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }

  // Writes the database as "NAME.db"; its path.
  std::string write(const std::string& name, const testsupport::database_spec_t& spec) {
    const std::string path = dir_.file(name + ".db");
    storage_test::write_bytes(path, testsupport::build_database(spec));
    page_size_ = spec.page_size;
    return path;
  }

  void open(const std::string& path) {
    path_ = path;
    before_ = storage_test::read_bytes(path);
    db_.open(storage_test::wide(path).c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db_.is_open());
    ASSERT_TRUE(db_.schema()->main_storage().is_read_only());
  }

  void close() {
    if (!db_.is_open()) return;
    EXPECT_TRUE(db_.close());
    EXPECT_EQ(storage_test::read_bytes(path_), before_) << "the file changed";
  }
  void TearDown() override { close(); }

  const TableDef& table(const char16_t* name) {
    const TableDef* t = db_.schema()->find_table(name);
    EXPECT_NE(t, nullptr);
    return *t;
  }
  storage& store() { return db_.schema()->main_storage(); }

  // What opening the table's index of that kind raises ("" when it opens), and whether
  // the index opened holds rows.
  std::string open_error(const char16_t* name, int32_t kind, bool* holds = nullptr) {
    const TableDef& t = table(name);
    return engine_error_of([&] {
      if (kind == kFullTextIndex) {
        const std::unique_ptr<fulltext_index_t> index = t.open_fulltext_index(store(), nullptr, -1);
        ASSERT_NE(index, nullptr);
        if (holds != nullptr) *holds = index->tree(fulltext_table_t::data).holds_rows(nullptr);
        return;
      }
      const column_index_t index = t.open_column_index(store(), nullptr, t.first_index_of_kind(kind), kind);
      ASSERT_TRUE(index);
      if (holds != nullptr) *holds = (index.grid ? &index.grid->tree() : index.tree)->holds_rows(nullptr);
    });
  }

  storage_test::temp_dir_t dir_;
  std::string path_;
  storage_test::bytes_t before_;
  uint32_t page_size_ = 0;
  db_handle_t db_;
};

TEST_F(ZeroedIndexRoots, AZeroedRootOfEveryIndexKindIsDamage) {
  const std::string sound = write("sound", testsupport::roads_database({u"", false}));
  struct case_t {
    const char16_t* section;
    int32_t kind;
    const char* error;
  };
  const case_t cases[] = {
      {u"ROADS$$SHAPE", kSpatialIndex, "table ROADS is damaged (index ROADS$$SHAPE is empty)"},
      {u"ROADS$$CLASS", kKeyIndex, "table ROADS is damaged (index ROADS$$CLASS is empty)"},
      {u"NAMES_DATA", kFullTextIndex, "bad full-text index (_DATA is empty)"},
      {u"NAMES_DICT", kFullTextIndex, "bad full-text index (_DICT is empty)"},
      {u"NAMES_STAT", kFullTextIndex, "bad full-text index (_STAT is empty)"},
      {u"NAMES_TRIPLES", kFullTextIndex, "bad full-text index (_TRIPLES is empty)"},
  };
  const storage_test::bytes_t bytes = storage_test::read_bytes(sound);
  for (const case_t& c : cases) {
    const uint32_t root = testsupport::section_root(sound, c.section);
    ASSERT_NE(root, 0u);
    const size_t at = static_cast<size_t>(root) * page_size_;
    ASSERT_LE(at + page_size_, bytes.size());
    // Whole (the header too: the root reads as an empty tree), or its used bytes alone
    // (the header says it holds bytes: the page is no empty page).
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(std::string(sunvex::str_t(c.section).narrow()) + (whole ? " zeroed whole" : " used bytes zeroed"));
      storage_test::bytes_t damaged = bytes;
      std::fill(damaged.begin() + static_cast<ptrdiff_t>(at + (whole ? 0 : kPageHeaderSize)),
                damaged.begin() + static_cast<ptrdiff_t>(at + page_size_), 0);
      const std::string path = dir_.file("zeroed.db");
      storage_test::write_bytes(path, damaged);
      open(path);
      EXPECT_EQ(open_error(u"ROADS", c.kind), whole ? c.error : "bad tree page (zeroed)");
      // Through its locator too, at every opening: a failed one leaves nothing kept.
      if (c.kind == kFullTextIndex)
        for (int opening = 0; opening < 2; ++opening)
          EXPECT_EQ(engine_error_of([&] { open_fulltext_index(*db_.schema(), nullptr, u"NAMES"); }),
                    whole ? c.error : "bad tree page (zeroed)")
              << opening;
      // The other kinds still open, holding their rows.
      for (const int32_t other : {kSpatialIndex, kKeyIndex, kFullTextIndex}) {
        if (other == c.kind) continue;
        bool holds = false;
        EXPECT_EQ(open_error(u"ROADS", other, &holds), "") << other;
        EXPECT_TRUE(holds) << other;
      }
      close();
    }
  }
  // The sound file: every index opens and holds rows.
  open(sound);
  for (const int32_t kind : {kSpatialIndex, kKeyIndex, kFullTextIndex}) {
    bool holds = false;
    EXPECT_EQ(open_error(u"ROADS", kind, &holds), "") << kind;
    EXPECT_TRUE(holds) << kind;
  }
}

// Indexes that are empty because there is nothing to index open empty, without an error.
TEST_F(ZeroedIndexRoots, GenuinelyEmptyIndexesStayEmpty) {
  struct case_t {
    const char* name;
    bool no_rows;      // ROADS has no row at all
    bool null_values;  // ROADS has its rows, every CLASS and SHAPE null, no word indexed
  };
  const case_t cases[] = {{"a table without rows", true, false}, {"rows without values to index", false, true}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::database_spec_t spec = testsupport::roads_database({u"", false});
    for (auto& t : spec.tables) {
      if (t.name != u"ROADS") continue;
      if (c.no_rows) t.rows.clear();
      for (auto& row : t.rows) row = {row[0]};  // the name alone
    }
    for (auto& index : spec.indexes)
      if (index.name == u"NAMES") index.params = u"MAXID=0;";
    spec.more = [](testsupport::ContainerWriter& w) {
      testsupport::fulltext_index_spec_t ft;
      ft.name = u"NAMES";
      testsupport::write_fulltext_index(w, ft, {});
    };
    open(write(c.no_rows ? "empty" : "nulls", spec));
    for (const int32_t kind : {kSpatialIndex, kKeyIndex, kFullTextIndex}) {
      bool holds = true;
      EXPECT_EQ(open_error(u"ROADS", kind, &holds), "") << kind;
      EXPECT_FALSE(holds) << kind;
    }
    close();
  }
}

}  // namespace
