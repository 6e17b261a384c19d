// test-label: runtime
#include "core/file_source.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text_convert.h"

namespace {

using sunvex::DataStream;
using sunvex::EntryListSource;
using sunvex::FileSourceList;
using sunvex::FolderSource;
using sunvex::str_t;
using sunvex::ZipWriter;

str_t wide(const std::string& utf8) { return str_t(platform::utf8_to_utf16(utf8)); }
std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

std::string read_all(DataStream& s) {
  std::string out;
  char buf[256];
  // Read reports how many bytes it delivered, and zero or a negative result ends the loop.
  // Appending exactly n bytes keeps embedded zeros and a short last block intact.
  for (int32_t n; (n = s.Read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string current_folder() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// A temporary tree: folder "maps" with files, a file beside it, and an archive.
class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/trelmoss-sources-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write("maps/shared.txt", "from the folder");
    write("maps/only_folder.txt", "folder only");
    write("maps/sub/deep.txt", "deep");
    write("secret.txt", "outside the folder");
    ZipWriter w(wide(dir_ + "/pack.zip"));
    // The entry has a folder and mixed case on purpose: a lookup of "shared.txt" succeeds only
    // when the archive ignores both. The 16 is the byte length of the text.
    ASSERT_TRUE(w.AddEntry("from the archive", str_t(u"Docs/Shared.TXT"), 16, true));
    ASSERT_TRUE(w.AddEntry("archive only", str_t(u"only_archive.txt"), 12, false));
    ASSERT_TRUE(w.Close());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = dir_ + "/" + name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next step reads it.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string dir_;
};

TEST_F(Sources, ArchivesThenFoldersThenTheRealFile) {
  FileSourceList list;
  // The folder is added before the archive, so the first case can show that the kind of source
  // decides the search order and not the order of adding.
  ASSERT_TRUE(list.AddFolder(wide(dir_ + "/maps"), true, true));
  ASSERT_TRUE(list.AddArchive(wide(dir_ + "/pack.zip"), true, true));

  struct Case {
    std::string path;
    const char* content;  // null: nowhere
  };
  const Case cases[] = {
      {"shared.txt", "from the archive"},  // in both: the archive wins although added later
      {"only_archive.txt", "archive only"},
      {"only_folder.txt", "folder only"},
      {"sub/deep.txt", "deep"},
      {dir_ + "/secret.txt", "outside the folder"},  // found nowhere else: the real file
      {"missing.txt", nullptr},
  };
  for (const Case& c : cases) {
    auto s = list.Open(wide(c.path));
    // Exists must give the same answer as Open for each path, including one found only as a real
    // file.
    EXPECT_EQ(list.Exists(wide(c.path)), c.content != nullptr) << c.path;
    if (c.content == nullptr) {
      EXPECT_EQ(s, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.path;
    EXPECT_EQ(read_all(*s), c.content) << c.path;
  }
  auto s = list.Open(str_t(u"only_folder.txt"));
  EXPECT_EQ(narrow(s->Name()), "only_folder.txt") << "a folder's file is named as asked for";
}

TEST_F(Sources, FolderPathsTakeOneSeparator) {
  struct Case {
    const char* folder;    // after the temporary folder
    const char* kept;      // the folder source's path
  };
  // A separator is appended only when the folder ends in neither kind. A trailing backslash is
  // kept as given in Folder().
  const Case cases[] = {{"/maps", "/maps/"}, {"/maps/", "/maps/"}, {"/maps\\", "/maps\\"}};
  FileSourceList list;
  for (const Case& c : cases) {
    const FolderSource source(&list, wide(dir_ + c.folder), false, false);
    EXPECT_EQ(narrow(source.Folder()), dir_ + c.kept);
    auto s = source.Open(str_t(u"only_folder.txt"));
    ASSERT_NE(s, nullptr) << c.folder;
    EXPECT_EQ(read_all(*s), "folder only");
    // The opened path uses a forward slash for all three spellings, even where Folder() ends in a
    // backslash.
    EXPECT_EQ(narrow(s->Path()), dir_ + "/maps/only_folder.txt");
  }
}

TEST_F(Sources, FolderSourcesStayInsideTheirFolder) {
  FileSourceList list;
  const FolderSource source(&list, wide(dir_ + "/maps"), false, false);
  // Both separators count when looking for "..", and so does a climb that starts inside the
  // folder, as in "sub/../../secret.txt". Absolute names are refused, and so are names that lead
  // to no file below the folder, such as the empty one and "sub/..".
  const char16_t* refused[] = {u"../secret.txt", u"..\\secret.txt", u"sub/../../secret.txt", u"..",
                               u"/etc/passwd",   u"\\etc\\passwd",   u"",                     u"sub/.."};
  for (const char16_t* name : refused) EXPECT_EQ(source.Open(str_t(name)), nullptr) << narrow(str_t(name));
  // A "." part is harmless and stays allowed, and a backslash works as a separator on this
  // platform too.
  const char16_t* allowed[] = {u"sub/deep.txt", u"sub\\deep.txt", u"./sub/deep.txt", u"sub/./deep.txt"};
  for (const char16_t* name : allowed) EXPECT_NE(source.Open(str_t(name)), nullptr) << narrow(str_t(name));
  EXPECT_EQ(source.Open(str_t(u"sub")), nullptr) << "a folder is not a file";
}

TEST_F(Sources, ChangeDirectoryNeverMovesTheProcess) {
  const std::string before = current_folder();
  FileSourceList list;
  EXPECT_TRUE(list.CurrentDirectory().empty());
  ASSERT_TRUE(list.ChangeDirectory(wide(dir_)));
  // The list keeps a current folder of its own. The working directory belongs to the whole
  // process, so changing it would affect relative paths used elsewhere.
  EXPECT_EQ(current_folder(), before);
  // The expectation is the canonical path because the list reports its folder with symbolic links
  // resolved, and the temporary folder may be reached through one.
  EXPECT_EQ(narrow(list.CurrentDirectory()), std::filesystem::canonical(dir_).string());

  auto s = list.Open(str_t(u"secret.txt"));  // relative to the list's folder
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(read_all(*s), "outside the folder");
  EXPECT_TRUE(list.Exists(str_t(u"maps/sub/deep.txt")));

  ASSERT_TRUE(list.ChangeDirectory(str_t(u"maps")));  // relative to the list's folder
  EXPECT_TRUE(list.Exists(str_t(u"sub/deep.txt")));
  // "sub" is taken from the list's folder, now "maps", so "deep.txt" is found in maps/sub without
  // naming that folder.
  ASSERT_TRUE(list.AddFolder(str_t(u"sub"), false, false));  // a relative folder source
  auto deep = list.Open(str_t(u"deep.txt"));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(read_all(*deep), "deep");

  EXPECT_FALSE(list.ChangeDirectory(str_t(u"no-such-folder")));
  EXPECT_FALSE(list.ChangeDirectory(str_t(u"shared.txt"))) << "a file is not a folder";
  EXPECT_FALSE(list.ChangeDirectory(str_t()));
  // The three refused changes, to a missing folder, to a file and to an empty name, must leave the
  // earlier folder in force.
  EXPECT_EQ(narrow(list.CurrentDirectory()), std::filesystem::canonical(dir_ + "/maps").string());
  EXPECT_EQ(current_folder(), before);

  auto out = list.OpenForWriting(str_t(u"written.txt"), false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Write("w", 1), 1);
  // The stream is released before the file system is asked about the file.
  out.reset();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/maps/written.txt"));
  // Opening for writing does not create missing parent folders; it returns null instead.
  EXPECT_EQ(list.OpenForWriting(str_t(u"no/such/x"), false), nullptr);
}

TEST_F(Sources, ArchiveHeldInMemoryIsSkinZip) {
  std::ifstream in(dir_ + "/pack.zip", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  FileSourceList list;
  // This overload takes no flags, yet the archive ends up ignoring both case and folders, as the
  // checks below show. That is why "SOMEWHERE\shared.txt" finds the entry stored as
  // "Docs/Shared.TXT".
  ASSERT_TRUE(list.AddArchive(bytes.data(), static_cast<int32_t>(bytes.size())));
  EXPECT_FALSE(list.AddArchive(nullptr, 10));
  EXPECT_FALSE(list.AddArchive(wide(dir_ + "/missing.zip"), true, true));
  // The two refused additions must not leave an empty archive in the list.
  ASSERT_EQ(list.ArchiveCount(), 1);
  EXPECT_TRUE(list.ArchiveAt(0).CaseInsensitive());
  EXPECT_TRUE(list.ArchiveAt(0).StripFolders());
  auto s = list.Open(str_t(u"SOMEWHERE\\shared.txt"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(read_all(*s), "from the archive");
}

TEST(FileSourceList, MemoryBlocks) {
  FileSourceList list;
  EXPECT_EQ(list.OpenMemory(nullptr, 4, str_t(u"none")), nullptr);
  const uint8_t data[] = {1, 2, 3};
  // The pointer form is given an array that stays alive longer than the stream, while the vector
  // form further down is handed a temporary and so has to keep the bytes itself.
  auto borrowed = list.OpenMemory(data, 3, str_t(u"mem"));
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(borrowed->Size(), 3);
  EXPECT_EQ(narrow(borrowed->Name()), "mem");
  auto owned = list.OpenMemory(std::vector<uint8_t>{4, 5}, str_t(u"own"));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(read_all(*owned), "\x04\x05");
}

TEST(FileSourceList, FolderOf) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
  };
  // The cut is made at the last separator of either kind, so "a/b\c" gives "a/b". Without a
  // separator the answer is ".", but for "/c.txt" it is the empty text in front of the slash.
  const Case cases[] = {
      {u"a/b/c.txt", u"a/b"}, {u"a\\b\\c.txt", u"a\\b"}, {u"a/b\\c", u"a/b"},
      {u"c.txt", u"."},       {u"", u"."},                {u"/c.txt", u""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(FileSourceList::FolderOf(str_t(c.path)) == c.folder) << narrow(str_t(c.path));
  }
}

TEST(EntryListSource, SortedEntriesAndFullPaths) {
  FileSourceList list;
  auto empty = list.NewEntryList();
  EXPECT_EQ(empty->Count(), 0);
  EXPECT_EQ(empty->NameAt(0), nullptr);

  EntryListSource entries(str_t(u"/base"));
  // Entries are added out of order, and the one true flag belongs to "a.txt". It must move with
  // its name to index 1 when the list is sorted.
  entries.Add(str_t(u"b.txt"), false);
  entries.Add(str_t(u"a.txt"), true);
  entries.Add(str_t(u"C.txt"), false);
  ASSERT_EQ(entries.Count(), 3);
  EXPECT_TRUE(*entries.NameAt(0) == u"C.txt");  // ordinal order: upper case first
  EXPECT_TRUE(*entries.NameAt(1) == u"a.txt");
  EXPECT_TRUE(entries.FlagAt(1));
  EXPECT_FALSE(entries.FlagAt(2));
  EXPECT_TRUE(*entries.FullPathAt(1) == u"/base/a.txt");
  // The two pointers are compared, so building the path anew on each call would fail here.
  EXPECT_EQ(entries.FullPathAt(1), entries.FullPathAt(1)) << "built once, then kept";
  // An index outside the list, negative or equal to the count, yields null for names and paths and
  // false for flags.
  EXPECT_EQ(entries.NameAt(3), nullptr);
  EXPECT_EQ(entries.NameAt(-1), nullptr);
  EXPECT_EQ(entries.FullPathAt(3), nullptr);
  EXPECT_FALSE(entries.FlagAt(-1));

  EntryListSource short_base(str_t(u"C:\\"));  // 3 characters: no separator added
  short_base.Add(str_t(u"x"), false);
  EXPECT_TRUE(*short_base.FullPathAt(0) == u"C:\\x");
}

}  // namespace
