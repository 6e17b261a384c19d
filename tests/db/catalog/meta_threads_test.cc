// test-label: catalog threads
// Meta changes (requests 20 and 21) on one connection while another connection describes the
// table (request 7): every description shows one of the metas written, whole, and the last
// change is what shows at the end. Both threads start together at a latch.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/described_table.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;

TEST(MetaThreads, MetaChangesWhileAnotherConnectionDescribes) {
  storage_test::temp_dir_t dir;
  const std::string path = dir.file("roads.db");
  testsupport::database_spec_t spec;
  spec.tables.push_back({u"ROADS", u"v=0;", {{u"NAME", 7, u""}, {u"SHAPE", 8, u"xmin=0;xmax=1;ymin=0;ymax=1;"}}, {}});
  storage_test::write_bytes(path, testsupport::build_database(spec));
  const storage_test::bytes_t before = storage_test::read_bytes(path);
  const std::u16string wpath = dir.wfile("roads.db");
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  Connection* writer = nullptr;
  Connection* reader = nullptr;
  new_connection(&writer);
  new_connection(&reader);
  ASSERT_TRUE(writer->connect(wpath.c_str()));
  ASSERT_TRUE(reader->connect(wpath.c_str()));

  const std::vector<std::u16string> metas = {u"v=0;", u"v=1;", u"v=2;"};
  const std::vector<std::vector<double>> extents = {{0, 0, 1, 1}, {0, 0, 10, 10}, {0, 0, 20, 20}};
  const char16_t* column_metas[] = {u"xmin=0;xmax=10;ymin=0;ymax=10;", u"xmin=0;xmax=20;ymin=0;ymax=20;"};
  constexpr int kRounds = 200;
  std::latch start(2);
  std::thread changes([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      writer->alter_table_meta(u"ROADS", metas[1 + i % 2].c_str());
      field_desc_t shape;
      shape.meta = str_t(column_metas[i % 2]);
      writer->alter_field_meta(u"ROADS", 1, shape);
    }
  });
  start.arrive_and_wait();
  int unexpected = 0;
  for (int i = 0; i < kRounds; ++i) {
    const testsupport::described_t d = testsupport::describe(*reader, u"ROADS");
    if (std::find(metas.begin(), metas.end(), d.meta) == metas.end()) ++unexpected;
    if (std::find(extents.begin(), extents.end(), d.extent) == extents.end()) ++unexpected;
  }
  changes.join();
  EXPECT_EQ(unexpected, 0);
  // The last round wrote "v=2;" and the 20-unit extent.
  EXPECT_EQ(testsupport::describe(*reader, u"ROADS"), (testsupport::described_t{u"v=2;", {0, 0, 20, 20}}));

  writer->disconnect();
  writer->release();
  reader->disconnect();
  reader->release();
  db.close();
  EXPECT_EQ(storage_test::read_bytes(path), before);
}

}  // namespace
