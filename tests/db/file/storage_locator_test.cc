// test-label: container
#include "db/file/storage_locator.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/file/file_signatures.h"
#include "db/file/hash_file.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace storage_test;

// Eight bytes identify a main page: the four-byte tag, then the version as a big-endian word, so 8
// is stored as 0, 0, 0, 8.
const bytes_t kPageSignature = {'S', 'T', 'R', 'G', 0, 0, 0, 8};
// These are two little-endian words: 0x13579ACE is stored as ce 9a 57 13, and the format word
// 0x01000000 as 00 00 00 01.
const bytes_t kHashedSignature = {0xce, 0x9a, 0x57, 0x13, 0, 0, 0, 1};

// Bytes to lay over filler at a byte offset from the start of the window or file. Nothing checks
// the range, so a placement has to fit its target.
struct placement_t {
  int64_t at;
  bytes_t bytes;
};

TEST(FileSignatures, BuiltAtRunTimeAsStored) {
  const auto text = qzd::hashed_file_text_signature();
  // Twelve characters and four zero bytes fill the 16-byte signature.
  EXPECT_EQ(bytes_t(text.begin(), text.end()), bytes_t({'v', 's', 'e', ' ', 'p', 'r', 'o', 'p', 'a', 'l', 'o', '!', 0, 0, 0, 0}));
  EXPECT_EQ(qzd::hashed_file_magic(), 0x13579ACEu);
  EXPECT_EQ(qzd::hashed_file_format_word(), 0x01000000u);
  const auto tag = qzd::main_page_tag();
  EXPECT_EQ(bytes_t(tag.begin(), tag.end()), bytes_t({'S', 'T', 'R', 'G'}));
  EXPECT_EQ(qzd::kMainPageVersion, 8u);
}

// --- One window ------------------------------------------------------------------------------

TEST(MatchStorageHeader, SixteenBytePositionsAndTheHashedHeaderFirst) {
  // Positions count 32-bit words while placements count bytes: offset 48 is slot 3 of the 16-byte
  // grid and word 48 / 4 = 12. Kind 0 is no match, 1 a main page and 2 a hashed header.
  const struct {
    const char* name;
    std::vector<placement_t> placements;
    int kind;
    int position;  // word index
  } cases[] = {
      {"nothing", {}, 0, 0},
      {"main page at slot 3", {{48, kPageSignature}}, 1, 12},
      {"main page at slot 0", {{0, kPageSignature}}, 1, 0},
      {"main page at the last slot", {{496, kPageSignature}}, 1, 124},
      {"hashed header wins over an earlier main page", {{16, kPageSignature}, {112, kHashedSignature}}, 2, 28},
      {"first main page wins", {{80, kPageSignature}, {32, kPageSignature}}, 1, 8},
      {"first hashed header wins", {{400, kHashedSignature}, {160, kHashedSignature}}, 2, 40},
      {"format word other than 00 00 00 01", {{64, {0xce, 0x9a, 0x57, 0x13, 0, 0, 0, 2}}}, 0, 0},
      {"version other than 8", {{64, {'S', 'T', 'R', 'G', 0, 0, 0, 7}}}, 0, 0},
      {"little-endian version", {{64, {'S', 'T', 'R', 'G', 8, 0, 0, 0}}}, 0, 0},
      {"main page off the 16-byte grid", {{20, kPageSignature}}, 0, 0},
      {"hashed header off the grid", {{8, kHashedSignature}}, 0, 0},
      {"behind the block", {{512, kPageSignature}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is 520 bytes, 8 more than the block, so the signature placed at 512 stays inside
    // the buffer and shows that slot 512 is not examined.
    bytes_t window(130 * 4, 0xEE);
    for (const placement_t& p : c.placements) std::copy(p.bytes.begin(), p.bytes.end(), window.begin() + p.at);
    int position = -1;
    EXPECT_EQ(qzd::match_storage_header(window.data(), &position), c.kind);
    if (c.kind != 0) {
      EXPECT_EQ(position, c.position);
    }
  }
}

// --- Files ---------------------------------------------------------------------------------

// Writes `size` bytes of filler with the placements on top; a size above 1 MiB makes a sparse
// file of zeros.
void write_host(const std::string& path, int64_t size, const std::vector<placement_t>& placements) {
  // Small files get non-zero filler, so a match has to come from a placement.
  if (size <= (1 << 20)) {
    bytes_t b = random_bytes(static_cast<size_t>(size), 11);
    for (const placement_t& p : placements) std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + p.at);
    write_bytes(path, b);
    return;
  }
  write_bytes(path, {});
  // A failed assertion here leaves only this helper; the calling test carries on with the file as
  // it is.
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  for (const placement_t& p : placements) patch_bytes(path, p.at, p.bytes);
}

TEST(LocateStorage, FindsTheStructureAndItsBase) {
  // Block 119999 starts at byte 61,439,488 and is the last one searched. A signature 496 bytes
  // into it is found, while one at 512 falls in block 120000 and is not.
  const int64_t far_block = int64_t{119999} * 512;
  // The expected base is the signature's offset minus 16, so a signature at 4160 gives 4144. It
  // may lie in the block before the signature: 10240 opens block 20, yet its base is 10224. A
  // signature at offset 0 would put the base at -16, so it is skipped and the search goes on
  // within the same block.
  const struct {
    const char* name;
    int64_t size;
    std::vector<placement_t> placements;
    int result;
    int64_t base;
    int32_t kind;
  } cases[] = {
      {"stand-alone page file", 20000, {{16, kPageSignature}}, 0, 0, 1},
      {"appended at a 16-byte boundary", 20000, {{4144 + 16, kPageSignature}}, 0, 4144, 1},
      {"hashed file behind a prefix", 20000, {{7008 + 16, kHashedSignature}}, 0, 7008, 2},
      {"hashed header wins in one block", 20000, {{5152, kPageSignature}, {5264, kHashedSignature}}, 0, 5248, 2},
      {"earlier block wins over a later hashed header", 20000,
       {{5152, kPageSignature}, {5632, kHashedSignature}}, 0, 5136, 1},
      {"main page 16 bytes before a block boundary", 20000, {{10240, kPageSignature}}, 0, 10224, 1},
      {"nothing", 20000, {}, -1, 0, 0},
      {"a match at the file's first byte is skipped", 20000, {{0, kPageSignature}}, -1, 0, 0},
      {"the next match after a skipped one", 20000, {{0, kHashedSignature}, {2016, kPageSignature}}, 0, 2000, 1},
      {"a later slot of the first block", 20000, {{0, kHashedSignature}, {32, kPageSignature}}, 0, 16, 1},
      {"signature ending at the end of the file", 1016, {{1008, kPageSignature}}, 0, 992, 1},
      {"signature cut by the end of the file", 1015, {{1008, bytes_t(kPageSignature.begin(), kPageSignature.end() - 1)}},
       -1, 0, 0},
      {"last block within the limit", far_block + 4096, {{far_block + 496, kPageSignature}}, 0, far_block + 480, 1},
      {"first block beyond the limit", far_block + 4096, {{far_block + 512, kHashedSignature}}, -1, 0, 0},
  };
  temp_dir_t dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("host.bin");
    write_host(path, c.size, c.placements);
    // These sentinels show that a failed search leaves both outputs untouched.
    int64_t base = -99;
    int32_t kind = -99;
    EXPECT_EQ(qzd::locate_storage(path, &base, &kind), c.result);
    if (c.result == 0) {
      EXPECT_EQ(base, c.base);
      EXPECT_EQ(kind, c.kind);
    } else {
      EXPECT_EQ(base, -99);
      EXPECT_EQ(kind, -99);
    }
  }
}

TEST(LocateStorage, FindsAHashedFileWrittenAtItsBase) {
  temp_dir_t dir;
  const std::string path = dir.file("program.bin");
  // 12336 is a multiple of 16 but not of 512, so the header stays on the search grid without being
  // aligned to a block.
  constexpr int64_t kBase = 3 * 4096 + 48;
  // The prefix is exactly kBase bytes long, so the hashed file begins right where it ends.
  write_bytes(path, random_bytes(kBase, 3));
  qzd::hashfile_t* f = qzd::hashfile_open(wide(path), kBase, 16384,
                                          qzd::kHashfileWriterCreate | qzd::kHashfileNoLock, 0600, nullptr);
  ASSERT_NE(f, nullptr);
  qzd::hashfile_close(f);
  int64_t base = 0;
  int32_t kind = 0;
  ASSERT_EQ(qzd::locate_storage(dir.wfile("program.bin"), &base, &kind), 0);
  EXPECT_EQ(base, kBase);
  EXPECT_EQ(kind, 2);
}

TEST(LocateStorage, NeverCreatesFilesOrFolders) {
  temp_dir_t dir;
  int64_t base = 0;
  int32_t kind = 0;
  EXPECT_EQ(qzd::locate_storage(dir.file("missing.db"), &base, &kind), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
  EXPECT_EQ(qzd::locate_storage(dir.wfile("no/such/folder/map.db"), &base, &kind), -1);
  // Checking the topmost folder proves that no part of the missing path was made.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  EXPECT_EQ(qzd::locate_storage(dir.file(""), &base, &kind), -1);  // a folder
  // Engine paths may separate folders with '\'.
  std::filesystem::create_directories(dir.file("maps"));
  write_bytes(dir.file("maps/m.db"), main_page(8192));
  // On POSIX a backslash is an ordinary name character, so without conversion this would name a
  // single file in the temporary folder.
  std::u16string path = dir.wfile("maps\\m.db");
  ASSERT_EQ(qzd::locate_storage(path, &base, &kind), 0);
  EXPECT_EQ(base, 0);
  EXPECT_EQ(kind, 1);
}

TEST(PrepareStorageDirectory, CreatesMissingFoldersOrRaises) {
  temp_dir_t dir;
  // The last component is taken as a file name, so only the folders before it are made, whichever
  // separator is used.
  qzd::prepare_storage_directory(dir.wfile("a/b\\c/file.db"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("a/b/c/file.db")));
  qzd::prepare_storage_directory(u"file-in-the-current-folder.db");  // nothing to create
  // A regular file where a folder is needed makes the creation below fail.
  write_bytes(dir.file("plain"), {1});
  try {
    qzd::prepare_storage_directory(dir.wfile("plain/sub/file.db"));
    ADD_FAILURE() << "no error";
  } catch (const char* message) {
    // The error is thrown as a plain C string, so its text is compared rather than its pointer.
    EXPECT_STREQ(message, "Can't create the path for storage");
  }
}

}  // namespace
