// test-label: app mapwindow
// The pushpin file chooser's decisions over a temporary folder: the listing (folders first,
// files of the chosen filter, sorted, hidden entries left out), a missing file refused for
// opening, a typed name without extension given the filter's extension (".kml" by default),
// "~" for the home folder, a folder refused as a file.
#include "ui/mapwindow/file_chooser.h"
#include "tests/support/storage_file_fixtures.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Pexlor::UI;

class FileChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = storage_test::temp_root() + "/file_chooser_XXXXXX";
    root_ = mkdtemp(pattern.data());
    for (const char* f : {"b.kml", "A.KML", "a.kml", "pins.kmz", "notes.txt", ".hidden.kml"})
      std::ofstream(root_ / f).put('x');
    for (const char* d : {"zeta", "Alpha", ".git", "old.kml"}) std::filesystem::create_directories(root_ / d);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::vector<std::string> Names(const FileChooserModel& m) {
    std::vector<std::string> out;
    for (const FolderEntry& e : m.List(root_.string())) out.push_back((e.folder ? "[" : "") + e.name + (e.folder ? "]" : ""));
    return out;
  }
  std::filesystem::path root_;
};

TEST_F(FileChooserTest, AFolderListsItsFoldersThenTheFilesOfTheFilterSorted) {
  FileChooserModel m = pushpin_file_chooser(true);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"[Alpha]", "[old.kml]", "[zeta]", "A.KML", "a.kml", "b.kml"}));
  m.SelectFilter(1);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"[Alpha]", "[old.kml]", "[zeta]", "pins.kmz"}));
  std::string error;
  EXPECT_TRUE(m.List((root_ / "missing").string(), &error).empty());
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST_F(FileChooserTest, TypedNamesBecomePaths) {
  const std::string dir = root_.string();
  const FileChooserModel open = pushpin_file_chooser(true), save = pushpin_file_chooser(false);
  FileChooserModel save_kmz = pushpin_file_chooser(false);
  save_kmz.SelectFilter(1);
  setenv("HOME", dir.c_str(), 1);
  std::string error;
  struct Case {
    const FileChooserModel* model;
    std::string typed;
    std::string want;  // empty: refused
  } cases[] = {
      {&open, "a", dir + "/a.kml"},           // the default extension added
      {&open, "pins.kmz", dir + "/pins.kmz"},  // an extension of its own kept
      {&open, "missing", ""},                 // must exist for opening
      {&open, "old.kml", ""},                 // a folder is no file
      {&save, "new", dir + "/new.kml"},       // saving may name a new file
      {&save, "zeta", dir + "/zeta.kml"},     // the folder zeta is not meant: the name gets ".kml"
      {&save, "old.kml", ""},                 // a folder is no file for saving either
      {&save, dir + "/other/x.kmz", dir + "/other/x.kmz"},  // a full path as typed
      {&save, "", ""},
      {&save_kmz, "new", dir + "/new.kmz"},     // the chosen filter's extension
      {&save_kmz, "new.kml", dir + "/new.kml"},  // an extension of its own kept
      {&open, "~/a", dir + "/a.kml"},            // "~" is the home folder
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_EQ(c.model->Resolve(dir, c.typed, &error), c.want) << c.typed;
    EXPECT_EQ(error.empty(), !c.want.empty()) << c.typed;
  }
}

}  // namespace
