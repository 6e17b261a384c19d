// test-label: container
// dbdump on every kind of container the test-side writer makes, the rows of trees written
// by the tree loader, and the dbdump program itself, which must not hold the file
// signatures where the scan could find them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "db/codecs/coder_factory.h"
#include "db/file/page_cipher.h"
#include "db/tree/record_layout.h"
#include "db/file/storage_locator.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/container_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/tool_run.h"
#include "tests/support/tree_loader.h"
#include "tests/support/value_chains.h"

namespace {

using testsupport::Bytes;
using testsupport::ContainerWriter;

// Owns a fresh directory under /tmp and deletes it with its contents when it goes out of scope.
// Pass it by reference, because a copy would remove the same directory from its own destructor.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/trelmoss-dbdump-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string& name, const Bytes& bytes) const {
    const std::string file = path + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller hands the returned path to a tool.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return file;
  }
};

using ToolRun = testsupport::tool_run_t;

// The arguments are pasted into the command as they stand, without quoting. That works for the
// paths TempDir makes, which hold no spaces; a name with a space or a shell character would be
// split or interpreted.
ToolRun run_dbdump(const std::string& args, const TempDir& dir) {
  return testsupport::run_tool(std::string(DBDUMP_PATH) + " " + args, dir.path + "/stderr.txt");
}


// Callback for set_key. It copies the 256-byte permutation into an otherwise zeroed cipher state
// and lets the engine's own rc4_state_check compute the result, so the tests keep no second
// version of that calculation.
uint32_t production_fold(const uint8_t* permutation) {
  qzd::rc4_state_t state{};
  std::copy(permutation, permutation + 256, state.s);
  return qzd::rc4_state_check(state);
}

// One table page, one table section with a body, a free page and, optionally, remap pairs.
ContainerWriter make_container(uint32_t page_size, bool keyed, bool remap) {
  // The storage id is written out again in expected(), so the two must change together.
  ContainerWriter w(page_size, 0x01020304u);
  // Page numbers follow the order of these calls: this page is 1 and the reserved one is 2. The
  // literal page numbers below and in expected() depend on that order.
  w.add_page(0, Bytes(20, 7));
  w.reserve_page();
  w.set_page(2, 0, {});
  w.add_free_page(2);
  w.set_second_root(1);
  // expected() shows this section as 257, 1, 3 and 5. The last number is the length of the body,
  // so changing the bytes here changes the expected line.
  w.add_section({u"roads", 257, 1, 3, Bytes{1, 2, 3, 4, 5}});
  // No page of its own: a section never names another's root page.
  w.add_section({u"roads_idx", 260, 0, 0, {}});
  if (remap) w.add_remap(1, 2);
  // The tests pass this key to the tool as hex: 's' is 73, 'e' is 65, and so on, giving
  // 736563726574.
  if (keyed) w.set_key({'s', 'e', 'c', 'r', 'e', 't'}, production_fold);
  w.finish();
  return w;
}

// Builds the complete text dbdump should print for a container from make_container. The registry
// root and key check are read from the finished writer, while the values make_container fixes are
// spelled out. `base` is the number of bytes in the file ahead of the container.
std::string expected(const char* backend, long long base, const ContainerWriter& w, bool remap) {
  char head[512];
  // snprintf cuts text that does not fit, so the buffer must grow if many more header lines are
  // added.
  std::snprintf(head, sizeof head,
                "backend: %s\nbase: %lld\npage_size: %u\nstorage_id: %u\nformat_version: 8\n"
                "registry_root: %u\nsecond_root: 1\nkey_check: %u\nfree_pages: 1\nremap_pairs: %d\n",
                backend, base, w.page_size(), 0x01020304u, w.registry_root(), w.key_check(), remap ? 1 : 0);
  // make_container uses pages 1 and 2. Without remap pairs the free list therefore sits on page 3;
  // with them the remap list takes page 3 and the free list moves to 4.
  const uint32_t free_root = remap ? 4 : 3;
  return std::string(head) + "section: freelist\t0\t" + std::to_string(free_root) + "\t0\t0\n" +
         "section: remap\t0\t" + (remap ? "3" : "0") + "\t0\t0\n" + "section: roads\t257\t1\t3\t5\n" +
         "section: roads_idx\t260\t0\t0\t0\n";
}

TEST(Dbdump, EveryContainerKind) {
  TempDir dir;
  // A prefix of 0 puts the container at the very start of the file. The 1000-byte prefix is not a
  // multiple of the page size, so that container begins off any page boundary of the file.
  const struct {
    const char* name;
    uint32_t page_size;
    bool hashed, keyed, remap;
    size_t prefix;
  } cases[] = {
      {"plain", 8192, false, false, false, 0},
      {"hashed", 8192, true, false, false, 0},
      {"plain_prefixed", 8192, false, false, true, 1000},
      {"hashed_prefixed", 8192, true, false, false, 70000},
      {"plain_keyed", 8192, false, true, false, 0},
      {"hashed_keyed_prefixed", 8192, true, true, true, 4096},
      {"plain_4096", 4096, false, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ContainerWriter w = make_container(c.page_size, c.keyed, c.remap);
    const Bytes container = c.hashed ? w.hashed_file() : w.plain_file();
    const Bytes file = c.prefix ? testsupport::with_prefix(Bytes(c.prefix, 0x90), container) : container;
    // Worked out from the two sizes, so it stays right for whatever length with_prefix puts in
    // front: 0 for the unprefixed cases.
    const long long base = static_cast<long long>(file.size() - container.size());
    const std::string path = dir.write(c.name, file);
    // Read back from disk before the run and compared afterwards, so a tool that writes to its
    // input fails the test even when its output is right.
    const std::string before = testsupport::file_bytes(path);
    const ToolRun r = run_dbdump((c.keyed ? "--key 736563726574 " : "") + path, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected(c.hashed ? "hashed" : "plain", base, w, c.remap));
    EXPECT_EQ(testsupport::file_bytes(path), before) << "dbdump changed the file";
  }
}

TEST(Dbdump, OffsetSkipsAnEarlierDatabase) {
  TempDir dir;
  const ContainerWriter first = make_container(4096, false, false);
  const ContainerWriter second = make_container(8192, false, true);
  Bytes file = first.plain_file();
  // Must be computed before the padding goes in: the end of the first database plus 512 is where
  // the second will begin.
  const size_t at = file.size() + 512;
  // with_prefix puts its first argument in front, so here the database is the prefix and the 512
  // zero bytes follow it.
  file = testsupport::with_prefix(file, Bytes(512, 0));  // padding
  const Bytes tail = second.hashed_file();
  file.insert(file.end(), tail.begin(), tail.end());
  const std::string path = dir.write("two", file);
  const ToolRun whole = run_dbdump(path, dir);
  EXPECT_EQ(whole.out, expected("plain", 0, first, false));
  // The offset is the end of the first database, 512 bytes short of the second, so the scan has to
  // move on through the padding. The base expected below is still counted from the start of the
  // file, not from the offset.
  const ToolRun later = run_dbdump("--offset " + std::to_string(first.plain_file().size()) + " " + path, dir);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(later.out, expected("hashed", static_cast<long long>(at), second, true));
}

// A file that cannot be opened is named with the engine's text and the reason, in every
// form of the tool.
TEST(Dbdump, Failures) {
  TempDir dir;
  const std::string nothing = dir.path + "/nothing.db";
  const ContainerWriter keyed = make_container(8192, true, false);
  const std::string path = dir.write("keyed", keyed.plain_file());
  // One repeated byte value gives the scan no signature to find, so the file opens but holds no
  // database.
  const std::string junk = dir.write("junk", Bytes(100000, 0x42));
  const struct {
    std::string args, err;
  } cases[] = {
      {nothing, "dbdump: " + nothing + ": Can't open storage (No such file or directory)\n"},
      {nothing + " --tables", "dbdump: " + nothing + ": Can't open storage (No such file or directory)\n"},
      {dir.path, "dbdump: " + dir.path + ": Can't open storage (a folder)\n"},
      {dir.path + " --table T", "dbdump: " + dir.path + ": Can't open storage (a folder)\n"},
      {junk, "dbdump: " + junk + ": Can't open storage (no database found in the file)\n"},
      {junk + " --tables", "dbdump: " + junk + ": Can't open storage (no database found in the file)\n"},
      // Once the engine's "storage::illegal vendor key" for both.
      {path, "dbdump: " + path + ": the database is enciphered: give its key with --key\n"},
      {"--key 0102 " + path,
       "dbdump: " + path + ": the database is enciphered and the key given with --key is not its key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = run_dbdump(c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::ifstream(nothing).good()) << "a missing file must not be created";
  // Exit status 2 marks a mistake in the command line, as opposed to 1 for a file that cannot be
  // used. Giving --key twice counts as such a mistake, even though the file exists.
  EXPECT_EQ(run_dbdump("--bogus", dir).status, 2);
  EXPECT_EQ(run_dbdump("--key 01 --key 02 " + path, dir).status, 2);
  const ToolRun help = run_dbdump("--help", dir);
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start of the string, so this checks that the help
  // begins with the usage line.
  EXPECT_EQ(help.out.rfind("usage: dbdump ", 0), 0u) << help.out;
}

// --offset starts the scan past an earlier database for the catalogue forms too.
TEST(DbdumpTest, OffsetAppliesToTablesAndTableRows) {
  TempDir dir;
  testsupport::database_spec_t first, second;
  // The number in a column is its type code: 2 is listed as int and 7 as string in the expected
  // lines below.
  first.tables.push_back({u"FIRST", u"", {{u"N", 2, u""}}, {{int64_t{1}}}});
  second.tables.push_back({u"SECOND", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"later")}}});
  Bytes file = testsupport::build_database(first);
  // The second database follows the first directly, so this offset points at its first byte.
  const size_t at = file.size();
  const Bytes tail = testsupport::build_database(second);
  file.insert(file.end(), tail.begin(), tail.end());
  const std::string path = dir.write("two.db", file);
  const std::string offset = "--offset " + std::to_string(at) + " ";
  // The leading 1 in the row output is the row id, which the table specification does not list as
  // a column.
  const struct {
    std::string args, out;
  } cases[] = {
      {path + " --tables", "table: FIRST\tN:int\t1\n"},
      {offset + path + " --tables", "table: SECOND\tNAME:string\t1\n"},
      {path + " --table FIRST", "1\t1\n"},
      {offset + path + " --table SECOND", "1\tlater\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = run_dbdump(c.args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // FIRST is still in the file but lies before the offset, so it must be unknown. This shows the
  // scan does not fall back to the start.
  const ToolRun unknown = run_dbdump(offset + path + " --table FIRST", dir);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "dbdump: " + path + ": no table named FIRST\n");
}

// A tree of (64-bit id, double, string, blob) rows, two entries a page (depth 3), with
// nulls, extreme values, text beyond ASCII and a blob in data pages.
struct TreeFile {
  // With 512-byte pages the 5000-byte blob cannot fit in one page, so make_tree has to store it
  // outside the tree's entries.
  ContainerWriter writer{512, 0x0C0FFEE0u};
  testsupport::loaded_tree_t tree;
};

// Column type codes for 64-bit integer, double, string and blob. The tests repeat them in order as
// --columns 4,6,7,9, because the tool is told the layout of a bare tree on its command line.
const int32_t kTreeCodes[] = {4, 6, 7, 9};

// Fills `f` with the tree and finishes its writer, so nothing can be added afterwards. The order
// matters: rows are loaded, the blob chains finished, the root moved and the key set, and then the
// container is finished.
void make_tree(TreeFile& f, bool keyed, bool move_root) {
  qzd::install_column_coders();
  qzd::aggr_t layout(4, kTreeCodes);
  page_test::row_set_t rows(layout);
  static const Bytes blob5 = {1, 2, 3, 4, 5}, blob3 = {9, 9, 9}, blob0;
  static const Bytes blob5000(5000, 0x42);
  struct Row {
    int64_t id;
    // How many leading columns the row has; the rest are dumped as NULL. Id 12 has 3, so its blob
    // is NULL, while id -7 has 1 and shows three NULLs.
    int count;
    double value;
    const char* text;
    const Bytes* blob;
  };
  // The ids are deliberately unsorted here, while kTreeRows lists them in ascending signed order,
  // starting with the smallest 64-bit value. Id 0 has an empty text and an empty blob, which must
  // not be shown as NULL.
  const Row data[] = {
      {12, 3, 2.5, "\xCE\xA9mega", nullptr},
      {-7, 1, 0, nullptr, nullptr},
      {-5, 4, 0.1, "h\xC3\xA9llo", &blob5},
      {0, 4, -0.0, "", &blob0},
      {3, 2, 1e300, nullptr, nullptr},
      // Stored text keeps each UTF-16 unit by itself: U+20000 as its two surrogates.
      {9, 4, std::numeric_limits<double>::infinity(), "zebra \xED\xA1\x80\xED\xB0\x80\xE5\xB1\xB1", &blob5000},
      {std::numeric_limits<int64_t>::max(), 4, -1.5e-310, "max \xED\xA0\x80", &blob3},  // a lone half
      {std::numeric_limits<int64_t>::min(), 4, 1.0, "x", &blob3},
  };
  for (const Row& r : data) {
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, r.id);
    layout.set_double(row, 1, r.value);
    // Null text is stored as an empty string, and the double is set even where the row should not
    // have one. The count set at the end of the loop is what makes these columns NULL.
    layout.set_text(row, 2, r.text != nullptr ? r.text : "", &rows.arena());
    if (r.blob != nullptr) {
      qzd::blob_handle_t* handle = nullptr;
      layout.value_ptr_blob(row, 3, &handle);
      handle->assign_bytes(r.blob->data(), static_cast<int32_t>(r.blob->size()), nullptr, false);
    }
    row.set_count(r.count);
  }
  testsupport::ValueChainWriter chains(f.writer);
  testsupport::tree_load_spec_t load;
  // Eight rows at two entries a page need four leaves, two pages above them and one root, which
  // gives the depth of 3 that the test asserts.
  load.max_entries = 2;
  load.large_values = testsupport::blob_chain_hook(chains);
  f.tree = testsupport::load_tree(f.writer, layout, rows.rows(), load);
  chains.finish();
  if (move_root) {
    // The root's content lives on another page, which the remap table names.
    const testsupport::loaded_page_t& root = f.tree.pages.back();
    const uint32_t physical = f.writer.add_page(root.kind_word, root.payload);
    // The old root page is overwritten with filler, so a reader that ignores the remap table finds
    // no tree there. f.tree.root keeps the old number, and that is what the tests pass to --tree.
    f.writer.set_page(root.page, 0, Bytes(12, 0xEE));
    f.writer.add_remap(root.page, physical);
  }
  if (keyed) f.writer.set_key({'s', 'e', 'c', 'r', 'e', 't'}, production_fold);
  f.writer.finish();
}

// Doubles carry 17 significant digits, so 0.1 appears as 0.10000000000000001. The surrogate pair
// stored as two three-byte units comes out as one four-byte UTF-8 character, and the lone half
// becomes U+FFFD, the bytes EF BF BD.
const char kTreeRows[] =
    "-9223372036854775808\t1\tx\t<blob 3 bytes>\n"
    "-7\tNULL\tNULL\tNULL\n"
    "-5\t0.10000000000000001\th\xC3\xA9llo\t<blob 5 bytes>\n"
    "0\t-0\t\t<blob 0 bytes>\n"
    "3\t1.0000000000000001e+300\tNULL\tNULL\n"
    "9\tinf\tzebra \xF0\xA0\x80\x80\xE5\xB1\xB1\t<blob 5000 bytes>\n"
    "12\t2.5\t\xCE\xA9mega\tNULL\n"
    "9223372036854775807\t-1.5000000000000201e-310\tmax \xEF\xBF\xBD\t<blob 3 bytes>\n";

TEST(DbdumpTree, RowsOfATreeInEveryContainer) {
  TempDir dir;
  const struct {
    const char* name;
    bool hashed, keyed, move_root;
    size_t prefix;
  } cases[] = {
      {"plain", false, false, false, 0},
      {"hashed_keyed_prefixed", true, true, false, 3000},
      {"plain_keyed_remapped_root", false, true, true, 0},
      {"hashed_remapped_root", true, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFile f;
    make_tree(f, c.keyed, c.move_root);
    // Stops the test if the tree is shallower than planned, since the rows could then match
    // without the tool having walked an inner level.
    ASSERT_EQ(f.tree.depth, 3);
    Bytes container = c.hashed ? f.writer.hashed_file() : f.writer.plain_file();
    if (container.size() < 8192) container.resize(8192, 0);
    const Bytes file = c.prefix ? testsupport::with_prefix(Bytes(c.prefix, 0x90), container) : container;
    const std::string path = dir.write(c.name, file);
    const std::string before = testsupport::file_bytes(path);
    const std::string args = std::string(c.keyed ? "--key 736563726574 " : "") + path + " --tree " +
                             std::to_string(f.tree.root) + " --columns 4,6,7,9";
    const ToolRun r = run_dbdump(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kTreeRows);
    EXPECT_EQ(testsupport::file_bytes(path), before) << "dbdump changed the file";
    // The same rows with the mode named, and the container output is unchanged by trees.
    EXPECT_EQ(run_dbdump(args + " --mode 2", dir).out, kTreeRows);
    const ToolRun container_run = run_dbdump((c.keyed ? "--key 736563726574 " : "") + path, dir);
    EXPECT_EQ(container_run.status, 0);
    EXPECT_NE(container_run.out.find("backend: "), std::string::npos);
  }
}

TEST(DbdumpTree, EmptyTreesAndFailures) {
  TempDir dir;
  TreeFile f;
  make_tree(f, false, false);
  Bytes file = f.writer.plain_file();
  // Taking the larger size means this can only pad the file with zeros, never cut off its end.
  file.resize(std::max<size_t>(file.size(), 8192), 0);
  const std::string path = dir.write("tree", file);
  const std::string root = std::to_string(f.tree.root);

  ContainerWriter empty_writer(1024);
  // Only the first code is used, so the tree has a single 64-bit integer column. It holds no rows
  // but still has a root page to name on the command line.
  const uint32_t empty_root = testsupport::load_tree(empty_writer, qzd::aggr_t(1, kTreeCodes), {}).root;
  empty_writer.finish();
  Bytes empty_file = empty_writer.plain_file();
  // Unlike the padding above, this sets an exact size, so it relies on the empty container being
  // no longer than 8192 bytes.
  empty_file.resize(8192, 0);
  const ToolRun empty = run_dbdump(dir.write("empty", empty_file) + " --tree " + std::to_string(empty_root) +
                                   " --columns 4", dir);
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  // An empty `err` means the error text is not compared, which is the case for the command-line
  // mistakes with status 2. The registry root is a real page of another kind, so it fails on its
  // kind, while page 999 cannot be read and is named in hex as 3e7.
  const struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {path + " --tree " + root, 2, ""},
      {path + " --columns 4,6", 2, ""},
      {path + " --tree " + root + " --columns 4,13", 2, ""},
      {path + " --tree " + root + " --columns 4,,6", 2, ""},
      {path + " --tree " + root + " --columns 4 --mode 4", 2, ""},
      {path + " --tree 0 --columns 4", 2, ""},
      {path + " --tree " + std::to_string(f.writer.registry_root()) + " --columns 4,6,7,9", 1,
       "dbdump: " + path + ": bad tree page (kind)\n"},
      {path + " --tree 999 --columns 4,6,7,9", 1, "dbdump: " + path + ": CANT READ 3e7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = run_dbdump(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(Dbdump, TheProgramHoldsNoFindableSignature) {
  int64_t base = 0;
  int32_t kind = 0;
  // Runs the engine's own scan over the dbdump executable; -1 is the result for no database found.
  // `base` and `kind` serve just the failure message.
  EXPECT_EQ(qzd::locate_storage(std::string(DBDUMP_PATH), &base, &kind), -1)
      << "found kind " << kind << " at " << base;
}

// --tables: one line per table through the catalogue, in registry order; --table: its rows.
TEST(DbdumpTest, TablesAreListedWithColumnsAndRowCounts) {
  TempDir dir;
  testsupport::database_spec_t spec;
  // A row may list fewer values than the table has columns, and the missing ones are dumped as
  // NULL: the second row lacks LEN and the third lacks both.
  spec.tables.push_back({u"ROADS", u"", {{u"NAME", 7, u""}, {u"LEN", 6, u""}},
                         {{std::u16string(u"A"), 1.5}, {std::u16string(u"B")}, {}}});
  spec.tables.push_back({u"EMPTY", u"", {}, {}});
  const std::string path = dir.write("t.db", testsupport::build_database(spec));
  const ToolRun r = run_dbdump(path + " --tables", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // A table without columns leaves its column field empty, which is why two tabs stand together in
  // the EMPTY line.
  EXPECT_EQ(r.out, "table: ROADS\tNAME:string,LEN:double\t3\ntable: EMPTY\t\t0\n");
  // --tables and --tree ask for different dumps, so giving both is a command-line mistake.
  EXPECT_EQ(run_dbdump(path + " --tables --tree 3 --columns 4", dir).status, 2);

  const ToolRun rows = run_dbdump(path + " --table ROADS", dir);
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.out, "1\tA\t1.5\n2\tB\tNULL\n3\tNULL\tNULL\n");
  const ToolRun missing = run_dbdump(path + " --table NOPE", dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "dbdump: " + path + ": no table named NOPE\n");
}

// Blobs show their size whether they travel whole or as a server stream (paged values);
// shapes show their record size.
TEST(DbdumpTest, TableRowsShowBlobAndShapeSizes) {
  TempDir dir;
  testsupport::database_spec_t spec;
  // Code 9 is a blob and 8 a shape. The two blobs differ greatly in size, 5000 and 10 bytes, yet
  // must be printed in the same form; the values left out of the later rows become NULL.
  spec.tables.push_back({u"DOCS", u"", {{u"BODY", 9, u""}, {u"Shape", 8, u""}},
                         {{testsupport::blob_value_t{Bytes(5000, 7)}, sunvex::make_point_shape(1, 2)},
                          {testsupport::blob_value_t{Bytes(10, 1)}},
                          {}}});
  const std::string path = dir.write("d.db", testsupport::build_database(spec));
  const ToolRun rows = run_dbdump(path + " --table DOCS", dir);
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.out, "1\t<blob 5000 bytes>\t<shape 20 bytes>\n2\t<blob 10 bytes>\tNULL\n3\tNULL\tNULL\n");
}

}  // namespace
