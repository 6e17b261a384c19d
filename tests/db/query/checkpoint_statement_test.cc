// test-label: query
// "__checkpoint" in a statement: 0 on a map file, which it leaves unchanged, and 1 on a
// catalogue the test opened writable (its route alone can) once something changed there.
#include <gtest/gtest.h>

#include <string>

#include "db/catalog/connection.h"
#include "db/query/catalog_schema.h"
#include "db/query/ttm_record_set.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/open_database.h"
#include "tests/support/record_set_text.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/writable_database.h"

namespace {

using namespace qzd;

constexpr const char* kCheckpoint = "var r integer; r := __checkpoint(); select tuple {R r};";

// The rows of a statement, joined by '|'.
std::string run(Connection& on, const char* text) {
  IHQuery* raw = nullptr;
  on.prepare_utf8(&raw, text, false);
  ref_holder<IHQuery> q(raw);
  if (!q) return "no query";
  ref_holder<IRecordSet> rs(q->execute(nullptr));
  std::string out;
  for (const std::string& row : testsupport::record_set_rows(*rs.get(), 100)) out += (out.empty() ? "" : "|") + row;
  return out;
}

TEST(CheckpointStatement, AnswersZeroOnAMapFileAndOneWhereItWrote) {
  install_query_language();
  {
    testsupport::database_spec_t spec;
    spec.tables.push_back({u"ROADS", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"Quay")}}});
    testsupport::open_database_t map;
    ASSERT_TRUE(map.open(spec, "map.db"));
    EXPECT_EQ(run(*map.connection, kCheckpoint), "0");
    EXPECT_TRUE(map.close()) << "the map file changed";
  }
  storage_test::temp_dir_t dir;
  const std::u16string wpath = dir.wfile("new.db");
  testsupport::writable_route_t::create_empty(wpath);
  testsupport::writable_database_t writable;
  ASSERT_TRUE(writable.open(wpath));
  field_desc_t name;
  name.name = str_t(u"NAME");
  name.type = 7;
  ASSERT_TRUE(writable.connection->create_table(u"ROADS", 1, &name, u""));
  EXPECT_EQ(run(*writable.connection, kCheckpoint), "1");
}

}  // namespace
