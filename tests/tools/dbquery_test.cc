// test-label: query
// dbquery on a database written by the table-level test writer: result rows in the dbdump
// value format, parameters given as name=value, and errors with their exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

testsupport::tool_run_t run_dbquery(const std::vector<std::string>& args, const std::string& dir) {
  std::string command = DBQUERY_PATH;
  for (const std::string& a : args) command += " " + testsupport::shell_quoted(a);
  return testsupport::run_tool(command, dir + "/stderr.txt");
}

TEST(DbQuery, PrintsRowsParametersAndErrors) {
  storage_test::temp_dir_t dir;
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 1, u""}, {u"LEN", 6, u""}}, {}};
  roads.rows.push_back({std::u16string(u"High Street"), int64_t{2}, 10.25});
  roads.rows.push_back({std::monostate{}, int64_t{3}, 0.1});
  spec.tables = {roads};
  const std::string file = dir.file("roads.db");
  storage_test::write_bytes(file, testsupport::build_database(spec));
  const std::string folder = file.substr(0, file.rfind('/'));

  struct case_t {
    std::vector<std::string> args;  // after the file
    int status;
    const char* out;
    const char* err;
  };
  const case_t cases[] = {
      {{"select ROADS;"}, 0, "1\tHigh Street\t2\t10.25\n2\tNULL\t3\t0.10000000000000001\n", ""},
      {{"select ROADS {CLASS, NAME};"}, 0, "2\tHigh Street\n3\tNULL\n", ""},
      {{"select tuple {A [INTEGER:n] * 2, S [char:s], D [RATIONAL:d]};", "n=21", "s=it's"}, 0, "42\tit's\tNULL\n", ""},
      {{";"}, 0, "", ""},
      {{"select nowhere;"}, 1, "", "dbquery: select from inexistent object\n"},
      {{"select tuple {A [INTEGER:n]};", "n=x"}, 1, "", "dbquery: bad value for parameter n\n"},
      {{"select tuple {A [INTEGER:n]};", "m=1"}, 1, "", "dbquery: unknown parameter m\n"},
      {{"select tuple {A [INTEGER:n]};", "n"}, 2, "", "usage: dbquery FILE 'TEXT' [name=value ...]\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::tool_run_t r = run_dbquery(args, folder);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  const testsupport::tool_run_t missing = run_dbquery({folder + "/missing.db", "select ROADS;"}, folder);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err, "");
}

}  // namespace
