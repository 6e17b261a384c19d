// test-label: query
// dbquery on a database written by the table-level test writer: result rows in the dbdump
// value format, parameters given as name=value, keyed databases, and errors with their exit
// status.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "db/file/page_cipher.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

// Quotes every argument for the shell, so query text with spaces, braces and semicolons, or a
// value such as it's, arrives as one unchanged argument. `dir` must already exist, because the
// error output goes to a file in it.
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
  // std::monostate stands for a null value and is printed as NULL.
  roads.rows.push_back({std::monostate{}, int64_t{3}, 0.1});
  spec.tables = {roads};
  const std::string file = dir.file("roads.db");
  storage_test::write_bytes(file, testsupport::build_database(spec));
  // Cuts the file name off the path to get the temporary folder itself.
  const std::string folder = file.substr(0, file.rfind('/'));

  struct case_t {
    std::vector<std::string> args;  // after the file
    int status;
    std::string out;
    std::string err;
  };
  // Selecting the whole table prints the row id first, while naming columns prints just those, in
  // the order asked. In the third case n=21 is doubled to 42. With m=1 the parameter n has no
  // value either, but the unknown name is what gets reported. A bare n without an equals sign is a
  // usage mistake, hence status 2.
  const case_t cases[] = {
      {{"select ROADS;"}, 0, "1\tHigh Street\t2\t10.25\n2\tNULL\t3\t0.10000000000000001\n", ""},
      {{"select ROADS {CLASS, NAME};"}, 0, "2\tHigh Street\n3\tNULL\n", ""},
      {{"select tuple {A [INTEGER:n] * 2, S [char:s], D [RATIONAL:d]};", "n=21", "s=it's", "d=0.5"}, 0, "42\tit's\t0.5\n", ""},
      // A parameter left out once ran as null: 0 rows or NULL values, status 0.
      {{"select tuple {A [INTEGER:n] * 2, S [char:s], D [RATIONAL:d]};", "n=21", "s=it's"}, 1, "",
       "dbquery: " + file + ": parameter d has no value (give d=VALUE)\n"},
      {{"select ROADS where CLASS = [INTEGER:c];"}, 1, "", "dbquery: " + file + ": parameter c has no value (give c=VALUE)\n"},
      {{";"}, 0, "", ""},
      {{"select nowhere;"}, 1, "", "dbquery: " + file + ": select from inexistent object\n"},
      {{"select tuple {A [INTEGER:n]};", "n=x"}, 1, "", "dbquery: " + file + ": bad value for parameter n\n"},
      {{"select tuple {A [INTEGER:n]};", "m=1"}, 1, "", "dbquery: " + file + ": unknown parameter m\n"},
      {{"select tuple {A [INTEGER:n]};", "n"}, 2, "", "usage: dbquery [--offset N] [--key HEX] FILE 'TEXT' [name=value ...]\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The file goes first, followed by the query text and any parameters, which is the order the
    // usage line gives.
    std::vector<std::string> args{file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::tool_run_t r = run_dbquery(args, folder);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A keyed database opens with its key; a file that cannot be opened is named with the
// engine's text and the reason.
TEST(DbQuery, KeysAndFilesThatCannotBeOpened) {
  storage_test::temp_dir_t dir;
  testsupport::database_spec_t spec;
  spec.tables.push_back({u"T", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"kept")}}});
  spec.key = {'s', 'e', 'c', 'r', 'e', 't'};
  // Computes the key check with the engine's own function from the 256-byte permutation, with the
  // rest of the cipher state zeroed.
  spec.key_fold = [](const uint8_t* permutation) {
    qzd::rc4_state_t state{};
    std::copy(permutation, permutation + 256, state.s);
    return qzd::rc4_state_check(state);
  };
  const std::string keyed = dir.file("keyed.db");
  storage_test::write_bytes(keyed, testsupport::build_database(spec));
  const std::string junk = dir.file("junk.db");
  storage_test::write_bytes(junk, std::vector<uint8_t>(20000, 0x42));
  const std::string folder = keyed.substr(0, keyed.rfind('/'));
  const std::string missing = folder + "/missing.db";

  // Here `args` is the whole command line, file included, because --key has to come before the
  // file name.
  struct case_t {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The hex 736563726574 spells the key set above, so the first case reads its row. 7g is not
  // valid hex and counts as a usage mistake. The usage text goes to standard error after a mistake
  // but to standard output for --help, which succeeds.
  const case_t cases[] = {
      {{"--key", "736563726574", keyed, "select T;"}, 0, "1\tkept\n", ""},
      // Once the engine's "storage::illegal vendor key" for both.
      {{keyed, "select T;"}, 1, "", "dbquery: " + keyed + ": the database is enciphered: give its key with --key\n"},
      {{"--key", "0102", keyed, "select T;"}, 1, "",
       "dbquery: " + keyed + ": the database is enciphered and the key given with --key is not its key\n"},
      {{missing, "select T;"}, 1, "", "dbquery: " + missing + ": Can't open storage (No such file or directory)\n"},
      {{folder, "select T;"}, 1, "", "dbquery: " + folder + ": Can't open storage (a folder)\n"},
      {{junk, "select T;"}, 1, "", "dbquery: " + junk + ": Can't open storage (no database found in the file)\n"},
      {{"--key", "7g", keyed, "select T;"}, 2, "", "usage: dbquery [--offset N] [--key HEX] FILE 'TEXT' [name=value ...]\n"},
      {{"--help"}, 0, "usage: dbquery [--offset N] [--key HEX] FILE 'TEXT' [name=value ...]\n", ""},
  };
  for (const case_t& c : cases) {
    // The whole argument list is printed, since the first argument alone would not tell the cases
    // with --key apart.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const testsupport::tool_run_t r = run_dbquery(c.args, folder);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Checked after the loop, once the tool has been run on the missing path.
  EXPECT_FALSE(std::ifstream(missing).good()) << "a missing file must not be created";
}

}  // namespace
