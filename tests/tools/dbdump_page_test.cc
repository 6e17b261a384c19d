// test-label: container doc
// dbdump --page N: one page's header fields and its bytes as stored, read the way the engine
// reads it (deciphered with --key, from a plain or a hashed file), N checked against the page
// count, so that a reader can follow doc/file-format.md on a real file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "db/file/page_cipher.h"
#include "db/file/page_format.h"
#include "tests/support/container_writer.h"
#include "tests/support/tool_run.h"

namespace {

using testsupport::Bytes;
using testsupport::ContainerWriter;

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/trelmoss-dbdump-page-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string& name, const Bytes& bytes) const {
    const std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return file;
  }
};

testsupport::tool_run_t run_dbdump(const std::string& args, const TempDir& dir) {
  return testsupport::run_tool(std::string(DBDUMP_PATH) + " " + args, dir.path + "/stderr.txt");
}

uint32_t production_fold(const uint8_t* permutation) {
  qzd::rc4_state_t state{};
  std::copy(permutation, permutation + 256, state.s);
  return qzd::rc4_state_check(state);
}

// Pages of 128 bytes: page 1 a tree page whose payload reads "leaf" then zeros, page 2 a data
// page filled with 0x5A; the registry, the free list and the main page follow.
ContainerWriter make_container(bool keyed) {
  ContainerWriter w(128, 0x01020304u);
  w.add_page(0x80000000u, Bytes{'l', 'e', 'a', 'f'});
  w.add_page(0, Bytes(112, 0x5A), 0, 0);
  w.add_section({u"t", 300, 1, 0, {}});
  if (keyed) w.set_key({'s', 'e', 'c', 'r', 'e', 't'}, production_fold);
  w.finish();
  return w;
}

// What --page prints for page 1 of that container.
const char kPageOne[] =
    "page: 1\n"
    "kind: 0\n"
    "flag: 1\n"
    "used: 4\n"
    "next: 0\n"
    "previous: 0\n"
    "00000000  80 00 00 00 00 00 00 04 00 00 00 00 00 00 00 00  |................|\n"
    "00000010  6c 65 61 66 00 00 00 00 00 00 00 00 00 00 00 00  |leaf............|\n"
    "00000020  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"
    "*\n"
    "00000080\n";

TEST(DbdumpPage, HeaderFieldsAndBytesInEveryContainer) {
  TempDir dir;
  const struct {
    const char* name;
    bool hashed, keyed;
  } cases[] = {{"plain", false, false}, {"hashed", true, false}, {"plain_keyed", false, true}, {"hashed_keyed", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ContainerWriter w = make_container(c.keyed);
    const std::string path = dir.write(c.name, c.hashed ? w.hashed_file() : w.plain_file());
    const std::string key = c.keyed ? "--key 736563726574 " : "";
    const auto r = run_dbdump(key + path + " --page 1", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kPageOne);
    if (c.keyed) {
      // The key is needed to open the file at all.
      EXPECT_EQ(run_dbdump(path + " --page 1", dir).status, 1);
    }
  }
}

// The main page shows the fields of the document's main-page table, "STRG" in the text
// column; a page of one repeated line prints the line once, then "*".
TEST(DbdumpPage, MainPageAndRepeatedLines) {
  TempDir dir;
  const ContainerWriter w = make_container(false);
  const std::string path = dir.write("plain", w.plain_file());
  const auto main = run_dbdump(path + " --page 0", dir);
  ASSERT_EQ(main.status, 0) << main.err;
  char second[128];
  std::snprintf(second, sizeof second,
                "00000010  53 54 52 47 00 00 00 08 00 00 00 %02x 00 00 00 00  |STRG............|\n",
                w.registry_root());
  const std::string expected = std::string("page: 0\nkind: 1\nflag: 0\nused: 28\nnext: 0\nprevious: 0\n") +
                               "00000000  00 00 00 01 00 00 00 1c 00 00 00 00 00 00 00 00  |................|\n" +
                               second +
                               "00000020  00 00 00 00 01 02 03 04 00 00 00 80 00 00 00 00  |................|\n" +
                               "00000030  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n" +
                               "*\n00000080\n";
  EXPECT_EQ(main.out, expected);

  const auto data = run_dbdump(path + " --page 2", dir);
  ASSERT_EQ(data.status, 0) << data.err;
  EXPECT_NE(data.out.find("used: 112\n"), std::string::npos) << data.out;
  EXPECT_NE(data.out.find("00000010  5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a  |ZZZZZZZZZZZZZZZZ|\n*\n00000080\n"),
            std::string::npos)
      << data.out;
}

TEST(DbdumpPage, PageNumbersAndArgumentsAreChecked) {
  TempDir dir;
  const ContainerWriter w = make_container(false);
  const std::string path = dir.write("plain", w.plain_file());
  const std::string count = std::to_string(w.page_count());
  const auto beyond = run_dbdump(path + " --page " + count, dir);
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.out, "");
  EXPECT_EQ(beyond.err, "dbdump: " + path + ": page " + count + " beyond the file (" + count + " pages)\n");
  EXPECT_EQ(run_dbdump(path + " --page 4294967295", dir).status, 1);
  for (const std::string args : {" --page", " --page -1", " --page x", " --page 4294967296", " --page 1 --page 2",
                                 " --page 1 --tables", " --page 1 --tree 1 --columns 4"}) {
    EXPECT_EQ(run_dbdump(path + args, dir).status, 2) << args;
  }
}

}  // namespace
