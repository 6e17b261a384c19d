// test-label: index
// The index maker over a read-only database: rows are sorted, spilled in batches into run
// files in the temporary folder and offered to the target tree, which refuses them; the
// maker counts them and does not report success, and the database stays unchanged. Table
// indexes open their target tree through the table definition.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/index_maker.h"
#include "db/tree/btree.h"
#include "db/tree/server_trx.h"
#include "tests/support/container_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/index_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;

class IndexMakerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }

  void SetUp() override {
    testsupport::ContainerWriter w;
    testsupport::write_key_index(w, u"idx", {{1, 1}});
    w.finish();
    path_ = db_dir_.file("map.db");
    storage_test::write_bytes(path_, w.plain_file());
    before_ = storage_test::read_bytes(path_);
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path_).c_str());
    store_ = new storage(nullptr, params);
    const char* old = getenv("TMPDIR");
    old_tmp_ = old ? old : "";
    had_tmp_ = old != nullptr;
    setenv("TMPDIR", run_dir_.file("").c_str(), 1);
  }
  void TearDown() override {
    store_->release();
    if (had_tmp_) {
      setenv("TMPDIR", old_tmp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(storage_test::read_bytes(path_), before_);
    // Nothing beside the database.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path())) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1u);
  }

  void add_rows(index_maker_t& maker, int n) {
    row_t row(maker.layout(), nullptr);
    for (int i = 0; i < n; ++i) {
      maker.layout().set_int(row, 0, (i * 7919) % 1000);
      maker.layout().set_int(row, 1, i);
      ASSERT_EQ(maker.add(row), 0);
    }
    maker.layout().clear_row(row);
  }

  storage_test::temp_dir_t db_dir_, run_dir_;
  std::string path_, old_tmp_;
  bool had_tmp_ = false;
  storage_test::bytes_t before_;
  storage* store_ = nullptr;
};

const int32_t kTypes[] = {2, 3};

TEST_F(IndexMakerTest, NoRowsNoTreeNoFile) {
  index_maker_t maker(store_, nullptr, u"missing", 2, kTypes, false);
  EXPECT_TRUE(maker.finish());
  EXPECT_TRUE(maker.run_files().empty());
  EXPECT_EQ(maker.layout().column_type(0), 3);
}

TEST_F(IndexMakerTest, DirectInsertsAreRefusedAndReported) {
  index_maker_t maker(store_, nullptr, u"idx", 2, kTypes, false);
  add_rows(maker, 50);
  EXPECT_FALSE(maker.finish());
  EXPECT_EQ(maker.refused(), 50);
  EXPECT_TRUE(maker.run_files().empty());
  EXPECT_FALSE(maker.finish());  // once
}

TEST_F(IndexMakerTest, SpilledBatchesUseRunFilesInTheTemporaryFolder) {
  index_maker_t maker(store_, nullptr, u"idx", 2, kTypes, false, 10);
  add_rows(maker, 215);  // 21 full batches: a second run file after 20
  ASSERT_EQ(maker.run_files().size(), 2u);
  for (const auto& f : maker.run_files()) {
    EXPECT_EQ(std::filesystem::path(f).parent_path(), std::filesystem::path(run_dir_.file("")).parent_path()) << f;
    EXPECT_TRUE(std::filesystem::exists(f));
  }
  EXPECT_EQ(maker.run_files()[0].substr(maker.run_files()[0].size() - 8), ".tmp0000");
  EXPECT_FALSE(maker.finish());
  EXPECT_EQ(maker.refused(), 215);
  for (const auto& f : maker.run_files()) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST_F(IndexMakerTest, TakenRunNamesAreSkippedNotDeleted) {
  index_maker_t maker(store_, nullptr, u"idx", 2, kTypes, false, 5);
  // The first name the maker will take, occupied by someone else's file.
  add_rows(maker, 5);
  ASSERT_EQ(maker.run_files().size(), 1u);
  const std::string first = maker.run_files()[0];
  EXPECT_TRUE(maker.finish() == false);
  storage_test::write_bytes(first, {1, 2, 3});
  index_maker_t again(store_, nullptr, u"idx", 2, kTypes, false, 5);
  add_rows(again, 5);
  ASSERT_EQ(again.run_files().size(), 1u);
  EXPECT_EQ(again.run_files()[0].substr(again.run_files()[0].size() - 8), ".tmp0001");
  again.finish();
  EXPECT_EQ(storage_test::read_bytes(first), (storage_test::bytes_t{1, 2, 3}));
  std::filesystem::remove(first);
}

TEST_F(IndexMakerTest, ShapeColumnsBecomeRectangles) {
  const int32_t types[] = {8, 3};
  index_maker_t maker(store_, nullptr, u"idx", 2, types, false);
  EXPECT_EQ(maker.layout().column_type(0), 11);
  EXPECT_TRUE(maker.spatial_key());
  index_maker_t keeping(store_, nullptr, u"idx", 2, types, true);
  EXPECT_EQ(keeping.layout().column_type(0), 8);
}

// Spilled runs inside a transaction: a run's pages and root record never join the
// transaction's lists (the run storages are gone when the transaction ends), so neither
// its commit nor its rollback reaches freed memory (AddressSanitizer watches). A batch of
// one row makes three run files of 45 rows.
TEST_F(IndexMakerTest, RunsStayOutOfTheCallersTransaction) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    server_trx trx;
    {
      index_maker_t maker(store_, &trx, u"idx", 2, kTypes, false, 1);
      add_rows(maker, 45);
      ASSERT_EQ(maker.run_files().size(), 3u);
      EXPECT_EQ(trx.touched_pages(), 0);
      EXPECT_EQ(trx.touched_roots(), 0);
      EXPECT_FALSE(maker.finish());
      EXPECT_EQ(maker.refused(), 45);
      for (const auto& f : maker.run_files()) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    }
    EXPECT_EQ(trx.touched_pages(), 0);
    EXPECT_EQ(trx.touched_roots(), 0);
    EXPECT_TRUE(commit ? trx.commit() : trx.rollback());
  }
}

// A table definition that opens its index trees in the test's storage.
class test_table_t final : public index_table_def_t {
 public:
  explicit test_table_t(storage* store) : store_(store) {}
  std::u16string table_name() const override { return u"roads"; }
  ABTreeEntry* open_index_tree(const std::u16string& index_name, server_trx* trx) override {
    asked.push_back(index_name);
    if (index_name != u"by_length") return nullptr;
    const int32_t codes[] = {3, 3};
    return open_section_tree(*store_, trx, u"idx", 2, codes, 0);
  }
  std::vector<std::u16string> asked;

 private:
  storage* store_;
};

TEST_F(IndexMakerTest, TableIndexesOpenThroughTheTableDefinition) {
  test_table_t table(store_);
  const int32_t types[] = {6, 2};
  index_maker_t composed(store_, nullptr, &table, u"len", 2, types, u"by_length", true, false);
  EXPECT_EQ(composed.name(), u"roads$$len$$double$$int");
  EXPECT_EQ(composed.table_name(), u"roads");
  index_maker_t plain(store_, nullptr, &table, u"len", 2, kTypes, u"by_length", false, false);
  EXPECT_EQ(plain.name(), u"len");
  add_rows(plain, 20);
  EXPECT_FALSE(plain.finish());  // the table's tree refuses every row
  EXPECT_EQ(plain.refused(), 20);
  EXPECT_EQ(table.asked, std::vector<std::u16string>{u"by_length"});

  // A table without that index: the maker does not pretend to have built it.
  index_maker_t unknown(store_, nullptr, &table, u"len", 2, kTypes, u"by_width", false, false);
  add_rows(unknown, 3);
  EXPECT_EQ(test_hex::engine_error_of([&] { unknown.finish(); }), "NO SECT");
  // Without a table definition the index is the storage's section of that name.
  index_maker_t section(store_, nullptr, nullptr, u"idx", 2, kTypes, u"", false, false);
  add_rows(section, 4);
  EXPECT_FALSE(section.finish());
  EXPECT_EQ(section.refused(), 4);
}

}  // namespace
