// test-label: pushpins app
// The pushpin table: where it is made, its columns on disk, a second opening, the older
// table migrated (elsewhere and at the very place of the new one), a table the settings
// name that no longer opens, the computed LON and LAT, and every change surviving a crash:
// a child process killed at each step of an insert, an update, a delete and a batch.
#include "pushpins/pushpin_store.h"

#include <gtest/gtest.h>
#include <shapefil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/gis_exception.h"
#include "core/shape.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"
#include "platform/text_convert.h"
#include "pushpins/pushpin_journal.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Pexlor::GeoDatabase::CursorRef;
using Pexlor::GeoDatabase::QueryFilter;
using Pexlor::GeoDatabase::SpatialFilter;
using Pexlor::GeoDatabaseShape::GetWorkspaceForFolder;
using Pexlor::GeoDatabaseShape::ShapeDataset;
using Pexlor::Pushpins::JournalStep;
using Pexlor::Pushpins::PushpinStore;
using Pexlor::Pushpins::PushpinStoreOptions;
using qzd::qzd_variant_t;
using sunvex::str_t;

// Texts cross here between the UTF-8 that paths and expected values use and the UTF-16 that the
// table and the settings hold.
str_t wide(const std::string& s) { return str_t(std::u16string_view(platform::utf8_to_utf16(s))); }
std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// A pushpin row as the map window writes it: id, point, name, description, type, dates.
std::vector<qzd_variant_t> pin_row(double x, double y, const char16_t* name, int32_t type) {
  // The seven cells stand in column order, and VALID and the computed LON and LAT have no cell.
  // The id cell stays 0 in every row, yet the tests find inserted rows under 0, 1 and so on, so
  // the table numbers them itself.
  std::vector<qzd_variant_t> v(7);
  v[0].set_int32(0);
  v[1].set_shape(sunvex::make_point_shape(x, y));
  v[2].set_string(str_t(name));
  v[3].set_string(str_t(u"note"));
  v[4].set_int32(type);
  v[5].set_datetime(sunvex::datetime_t(2020, 1, 2, 3, 4, 5));
  v[6].set_datetime(sunvex::datetime_t(2020, 1, 2, 3, 4, 5));
  return v;
}

// Stands for one user's machine: file_name_ and folder_ play the settings that outlive a run, and
// dir_ holds the data folder. A test starts a new run by dropping its store, calling
// CloseWorkspaces and then Open again.
class PushpinStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the first Open, since the default pushpin folder is built under this
    // variable. Without it the tests would work in the real data folder of whoever runs them.
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    now_ = sunvex::datetime_t(2026, 12, 15, 22, 30, 0);
  }
  void TearDown() override {
    // The hook is set through a free function and not on a store, so one left behind by a failed
    // test would fire in the next test's changes.
    Pexlor::Pushpins::set_pushpin_step_hook(nullptr);
    CloseWorkspaces();
  }
  // Forgets every opened folder, as a new run of the program would.
  void CloseWorkspaces() {
    // A folder may be listed several times, because each Open adds one, so closing has to bear
    // repetition.
    for (const std::string& f : folders_) GetWorkspaceForFolder(wide(f))->Close();
  }
  // The options a run of the program opens the map's table with: its settings' file name
  // and folder, and the fixture's clock.
  PushpinStoreOptions Options(const char16_t* guid = u"{map-1}") {
    PushpinStoreOptions options;
    // A null guid leaves encoded_guid unset, which is how a map without a guid is played.
    if (guid != nullptr) options.encoded_guid = std::u16string(guid);
    // Passed by address because opening writes back where the table really is: the tests read the
    // default folder and "bookmark" from these two members afterwards.
    options.file_name = &file_name_;
    options.folder = &folder_;
    options.now = now_;
    return options;
  }
  std::unique_ptr<PushpinStore> Open(const char16_t* guid = u"{map-1}") {
    PushpinStoreOptions options = Options(guid);
    auto store = PushpinStore::Open(options);
    // Recorded after opening, since the call may have changed folder_. It stays empty when no
    // table was made or when the settings could not hold the folder, and such a test has to close
    // the workspace itself.
    if (!folder_.empty()) folders_.push_back(narrow(folder_));
    return store;
  }
  std::string DefaultFolder(const std::string& guid = "{map-1}") {
    // Ends with a slash, so a file name can be appended directly and the text compares equal to
    // the folder written into the settings.
    return dir_.file("data") + "/Brindlex/Trelmoss/Bookmarks/" + guid + "/";
  }
  // (name, type, valid) of every record in file order.
  static std::vector<std::tuple<std::string, int32_t>> LiveRows(ShapeDataset* d) {
    SpatialFilter all(str_t(u"Shape"), sunvex::bbox_t{}, nullptr, str_t(), 0, 0);
    all.SubFields = {str_t(u"NAME"), str_t(u"TYPE"), str_t(u"VALID")};
    CursorRef c(d, d->OpenCursor(&all));
    std::vector<std::tuple<std::string, int32_t>> out;
    while (c->MoveNext()) {
      // Deleting a pin clears VALID and leaves the record in the file, so a walk of the table
      // meets deleted rows too. They are skipped here, and the result holds just name and type.
      if (c->ValueCell(c->FieldIndex(str_t(u"VALID")))->Get<int32_t>() == 0) continue;
      out.emplace_back(narrow(c->ValueCell(c->FieldIndex(str_t(u"NAME")))->Get<str_t>()),
                       c->ValueCell(c->FieldIndex(str_t(u"TYPE")))->Get<int32_t>());
    }
    return out;
  }
  // An older table (no dates) written with shapelib: A live, B deleted, C live.
  static void WriteOldTable(const std::string& base) {
    // Written with shapelib and not through the store, so that the table has the old columns:
    // CR_DATE and UP_DATE are absent, which is what calls for the migration.
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POINT);
    DBFHandle dbf = DBFCreate((base + ".dbf").c_str());
    DBFAddField(dbf, "NAME", FTString, 255, 0);
    DBFAddField(dbf, "DESCRIPTIO", FTString, 255, 0);
    DBFAddField(dbf, "TYPE", FTInteger, 4, 0);
    DBFAddField(dbf, "VALID", FTInteger, 4, 0);
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      // Record i lies at (i, 10 + i): A at (0, 10), B at (1, 11), C at (2, 12).
      double x = i, y = 10 + i;
      SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
      SHPWriteObject(shp, -1, o);
      SHPDestroyObject(o);
      DBFWriteStringAttribute(dbf, i, 0, names[i]);
      DBFWriteStringAttribute(dbf, i, 1, "old");
      DBFWriteIntegerAttribute(dbf, i, 2, i + 1);
      // TYPE is i + 1 and VALID is 0 for i = 1, so the rows that should survive a migration are A
      // with type 1 and C with type 3.
      DBFWriteIntegerAttribute(dbf, i, 3, i == 1 ? 0 : 1);
    }
    SHPClose(shp);
    DBFClose(dbf);
  }

  storage_test::temp_dir_t dir_;
  str_t file_name_;
  str_t folder_;
  sunvex::datetime_t now_;
  std::vector<std::string> folders_;
};

TEST_F(PushpinStoreTest, FirstOpenMakesTheFolderChainAndAnEmptyTable) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string folder = DefaultFolder();
  EXPECT_EQ(narrow(folder_), folder);
  EXPECT_EQ(narrow(file_name_), "bookmark");
  for (const char* part : {"bookmark.shp", "bookmark.shx", "bookmark.dbf"}) EXPECT_TRUE(fs::exists(folder + part)) << part;
  DBFHandle dbf = DBFOpen((folder + "bookmark.dbf").c_str(), "rb");
  ASSERT_NE(dbf, nullptr);
  struct Column {
    std::string name;
    char type;
    int width, decimals;
  };
  // The point and the row id have no column: the one lives in the .shp file, the other is the
  // record number. The two dates are stored as text of 25 characters under a name with a leading
  // d, though queries ask for CR_DATE and UP_DATE and get dates back.
  const std::vector<Column> expected = {{"NAME", 'C', 255, 0}, {"DESCRIPTIO", 'C', 255, 0}, {"TYPE", 'N', 4, 0},
                                        {"dCR_DATE", 'C', 25, 0}, {"dUP_DATE", 'C', 25, 0}, {"VALID", 'N', 4, 0}};
  ASSERT_EQ(DBFGetFieldCount(dbf), static_cast<int>(expected.size()));
  for (int i = 0; i < DBFGetFieldCount(dbf); ++i) {
    // A dBASE field name has at most 11 characters, and the twelfth place holds the closing zero.
    char name[12] = {};
    int width = 0, decimals = 0;
    DBFGetFieldInfo(dbf, i, name, &width, &decimals);
    EXPECT_EQ(name, expected[i].name);
    EXPECT_EQ(DBFGetNativeFieldType(dbf, i), expected[i].type) << name;
    EXPECT_EQ(width, expected[i].width) << name;
    EXPECT_EQ(decimals, expected[i].decimals) << name;
  }
  EXPECT_EQ(DBFGetRecordCount(dbf), 0);
  DBFClose(dbf);
  // LON and LAT are absent from the columns on disk checked above; they are worked out from the
  // point when a query asks for them.
  EXPECT_TRUE(store->table()->HasComputedField(str_t(u"LON")));
  EXPECT_TRUE(store->table()->HasComputedField(str_t(u"LAT")));
}

TEST_F(PushpinStoreTest, SecondOpenFindsTheSameRows) {
  {
    // The inner block ends the first store before the workspace is closed, so the second opening
    // has to read the files and not what the first run held in memory.
    auto store = Open();
    ASSERT_NE(store, nullptr);
    store->Insert(pin_row(10, 20, u"Home", 8).data(), 7);
    store->Insert(pin_row(10, 20, u"Home", 3).data(), 7);  // the same place twice: two rows
  }
  CloseWorkspaces();
  // A copy, because the second opening may write to folder_ and the test has to show that it kept
  // the same text.
  const str_t named_folder = folder_;
  auto again = Open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(folder_, named_folder);
  EXPECT_EQ(LiveRows(again->table()), (std::vector<std::tuple<std::string, int32_t>>{{"Home", 8}, {"Home", 3}}));
}

TEST_F(PushpinStoreTest, AnOlderTableIsMigratedWithoutItsDeletedRows) {
  // The second round is the harder one: the new table needs the very file names the old one
  // occupies, so the old files have to make way first.
  for (const bool same_place : {false, true}) {
    SCOPED_TRACE(same_place ? "at the default place" : "elsewhere");
    CloseWorkspaces();
    const std::string guid = same_place ? "{old-here}" : "{old-there}";
    const std::string folder = same_place ? DefaultFolder(guid) : dir_.file("elsewhere/");
    fs::create_directories(folder);
    WriteOldTable(folder + "bookmark");
    folder_ = wide(folder);
    file_name_ = str_t(u"bookmark");
    // Open records the new folder, not the one the old table was read from, so that one is added
    // by hand to be closed as well.
    folders_.push_back(folder);
    auto store = Open(platform::utf8_to_utf16(guid).c_str());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(narrow(folder_), DefaultFolder(guid));
    EXPECT_EQ(LiveRows(store->table()), (std::vector<std::tuple<std::string, int32_t>>{{"A", 1}, {"C", 3}}));
    QueryFilter dates;
    dates.SubFields = {str_t(u"CR_DATE"), str_t(u"UP_DATE")};
    // Rows are numbered afresh by the migration: C was record 2 in the old table and is record 1
    // here, because B was left out.
    dates.ObjectIds = {0, 1};
    CursorRef c(store->table(), store->table()->OpenCursor(&dates));
    int rows = 0;
    while (c->MoveNext()) {
      ++rows;
      // Stored to the second, as the table's date text holds them.
      EXPECT_NEAR(c->ValueCell(c->FieldIndex(str_t(u"CR_DATE")))->Get<sunvex::datetime_t>().value, now_.value, 1000);
      // The old table has no dates to carry over, so a migrated pin gets the opening time for
      // both, and the two must be equal to the last unit.
      EXPECT_EQ(c->ValueCell(c->FieldIndex(str_t(u"UP_DATE")))->Get<sunvex::datetime_t>().value,
                c->ValueCell(c->FieldIndex(str_t(u"CR_DATE")))->Get<sunvex::datetime_t>().value);
    }
    EXPECT_EQ(rows, 2);
    // The old table is kept under another name in its own folder, so a migration destroys nothing.
    // The missing journal marker shows that the change was completed.
    EXPECT_TRUE(fs::exists(folder + "old_bookmarks.dbf"));
    EXPECT_FALSE(fs::exists(folder + ".bookmark.journal"));
  }
}

TEST_F(PushpinStoreTest, TheMapsTableIsFoundAgainWhateverTheSettingsLost) {
  // How the settings can fail to name the table: forgotten (a lost settings file, or a run
  // that kept them in memory), naming a folder that is gone, a folder text lost (a name
  // without folder), a relative folder.
  struct Case {
    const char* what;
    const char* folder;  // null: the settings name nothing
    const char* file;
  };
  const Case cases[] = {{"forgotten", nullptr, nullptr},
                        {"gone", "gone/", "bookmark"},
                        {"no folder", "", "bookmark"},
                        {"relative", "relative-folder/", "bookmark"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a table and with empty settings; otherwise the rows of the case
    // before would be counted again.
    file_name_ = folder_ = str_t();
    fs::remove_all(dir_.file("data"));
    {
      auto store = Open();
      ASSERT_NE(store, nullptr);
      store->Insert(pin_row(1, 2, u"Kept", 4).data(), 7);
      store->Insert(pin_row(3, 4, u"Also kept", 8).data(), 7);
    }
    CloseWorkspaces();
    // The first letter g picks out "gone/", which becomes an absolute path in the test's folder
    // where nothing exists. The other texts go in as written. "forgotten" and "no folder"
    // therefore both have an empty folder and differ in the file name alone.
    folder_ = c.folder == nullptr ? str_t() : c.folder[0] == 'g' ? wide(dir_.file(c.folder)) : wide(c.folder);
    file_name_ = c.file == nullptr ? str_t() : wide(c.file);
    // The store is opened directly and not through the fixture's Open, because moved_aside is
    // reported in the options and that helper keeps its options to itself.
    PushpinStoreOptions options = Options();
    auto store = PushpinStore::Open(options);
    ASSERT_NE(store, nullptr);
    folders_.push_back(DefaultFolder());
    EXPECT_EQ(LiveRows(store->table()),
              (std::vector<std::tuple<std::string, int32_t>>{{"Kept", 4}, {"Also kept", 8}}));
    // Named again in the settings; nothing moved aside, nothing told, nothing made in the
    // current directory.
    EXPECT_EQ(narrow(folder_), DefaultFolder());
    EXPECT_EQ(narrow(file_name_), "bookmark");
    EXPECT_TRUE(options.moved_aside.empty());
    for (const auto& entry : fs::directory_iterator(DefaultFolder()))
      EXPECT_EQ(entry.path().filename().string().rfind("bookmark-", 0), std::string::npos) << entry.path();
    // A relative or empty folder text would resolve against the current directory of the test
    // process, so that is where a stray table would turn up.
    EXPECT_FALSE(fs::exists("relative-folder"));
    EXPECT_FALSE(fs::exists("bookmark.shp"));
    EXPECT_FALSE(fs::exists("bookmark.shp.index"));
    CloseWorkspaces();
  }
}

TEST_F(PushpinStoreTest, ADataFolderTooLongForTheSettingsIsFoundAgainEveryTime) {
  // A data folder whose pushpin folder text passes what the settings hold (1,000 units).
  std::string data = dir_.file("data");
  while (data.size() < 1018 - std::string("/Brindlex/Trelmoss/Bookmarks/{map-1}/").size()) data += "/" + std::string(120, 'd');
  // The fixed tail "/Brindlex/Trelmoss/Bookmarks/{map-1}/" has 37 characters, so the data folder
  // is cut to 981 and the whole comes to 1018, just past the limit. It is built from parts of 120
  // characters because file systems limit the length of one name as well.
  data.resize(1018 - std::string("/Brindlex/Trelmoss/Bookmarks/{map-1}/").size());
  // The cut could fall right after a slash. The path would then hold a double slash and the
  // comparison with base() could fail for that reason alone.
  ASSERT_NE(data.back(), '/');
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::string folder = data + "/Brindlex/Trelmoss/Bookmarks/{map-1}/";
  ASSERT_EQ(folder.size(), 1018u);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    PushpinStoreOptions options = Options();
    auto store = PushpinStore::Open(options);
    ASSERT_NE(store, nullptr);
    // folder_ stays empty in this test, so the place of the table is asked of the store itself.
    EXPECT_EQ(store->base(), folder + "bookmark");
    // The settings cannot hold the folder: they name nothing, never a relative place.
    EXPECT_TRUE(folder_.empty());
    EXPECT_TRUE(file_name_.empty());
    EXPECT_TRUE(options.moved_aside.empty());
    // Each run adds one pin, so run 0 finds none, run 1 one and run 2 two. A table made anew in
    // any run would break the count.
    EXPECT_EQ(LiveRows(store->table()).size(), static_cast<size_t>(run));
    store->Insert(pin_row(run, run, u"Pin", run).data(), 7);
    // Closed by its full path, since the fixture records a folder only when folder_ holds one.
    GetWorkspaceForFolder(wide(folder))->Close();
  }
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().rfind("bookmark-", 0), std::string::npos) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 4u);  // .shp, .shx, .dbf, .shp.index
  EXPECT_FALSE(fs::exists("bookmark.shp"));
}

TEST_F(PushpinStoreTest, OnlyATableThatDoesNotOpenIsMovedAsideAndTold) {
  {
    auto store = Open();
    ASSERT_NE(store, nullptr);
    store->Insert(pin_row(1, 2, u"Kept", 4).data(), 7);
  }
  CloseWorkspaces();
  // The table's .shp is damaged; the settings are lost.
  const std::string base = DefaultFolder() + "bookmark";
  // Fifty bytes are fewer than the 100-byte header of a .shp file, so no reader can take this for
  // a table.
  storage_test::write_bytes(base + ".shp", storage_test::bytes_t(50, 0xEE));
  // Taken before the opening, so it can be compared with the file that was moved aside.
  const storage_test::bytes_t dbf_bytes = storage_test::read_bytes(base + ".dbf");
  file_name_ = folder_ = str_t();
  PushpinStoreOptions options = Options();
  auto store = PushpinStore::Open(options);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(LiveRows(store->table()).empty());
  ASSERT_FALSE(options.moved_aside.empty());
  // moved_aside is a path without an ending: the old base, a dash and something more. The ending
  // of each file is added to it below.
  EXPECT_EQ(options.moved_aside.rfind(base + "-", 0), 0u) << options.moved_aside;
  // Every file of the damaged table lies where the user was told, as it was.
  EXPECT_EQ(storage_test::read_bytes(options.moved_aside + ".shp"), storage_test::bytes_t(50, 0xEE));
  EXPECT_EQ(storage_test::read_bytes(options.moved_aside + ".dbf"), dbf_bytes);
}

TEST_F(PushpinStoreTest, CopiesLeftByAKilledJournalAreRemovedAtOpening) {
  {
    auto store = Open();
    ASSERT_NE(store, nullptr);
    store->Insert(pin_row(1, 2, u"Kept", 4).data(), 7);
  }
  CloseWorkspaces();
  // A kill while the copies were written: copies, no marker.
  const std::string folder = DefaultFolder();
  for (const char* part : {".shp", ".shx", ".dbf"})
    fs::copy_file(folder + "bookmark" + part, folder + ".bookmark.journal" + part);
  // Without the marker the copies do not count as a change to undo: the table is opened as it
  // stands and they are removed.
  auto store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(LiveRows(store->table()), (std::vector<std::tuple<std::string, int32_t>>{{"Kept", 4}}));
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find("journal"), std::string::npos) << entry.path();
}

TEST_F(PushpinStoreTest, AnEmptyMarkerLeftByACrashStillUndoesTheChange) {
  {
    auto store = Open();
    ASSERT_NE(store, nullptr);
    store->Insert(pin_row(1, 2, u"Kept", 4).data(), 7);
  }
  CloseWorkspaces();
  // A crash after the folder's sync kept the marker's name but not its text, with the change
  // half made: the set-aside copies are what the table was.
  const std::string folder = DefaultFolder();
  for (const char* part : {".shp", ".shx", ".dbf"})
    fs::copy_file(folder + "bookmark" + part, folder + ".bookmark.journal" + part);
  // The marker counts by its presence, not its text: an empty one must still cause the copies to
  // be put back.
  std::ofstream(folder + ".bookmark.journal").close();
  // Truncated to twelve bytes, so the pin found below can only have come from the set-aside copy.
  std::ofstream(folder + "bookmark.dbf", std::ios::binary | std::ios::trunc) << "half written";
  auto store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(LiveRows(store->table()), (std::vector<std::tuple<std::string, int32_t>>{{"Kept", 4}}));
  EXPECT_FALSE(fs::exists(folder + ".bookmark.journal"));
}

TEST_F(PushpinStoreTest, TextsAreStoredWholeOrRefusedByNameWithoutARecord) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  store->Insert(pin_row(1, 1, u"Before", 1).data(), 7);
  const std::string dbf_path = DefaultFolder() + "bookmark.dbf";
  struct Case {
    const char* what;
    std::u16string text;
    bool fits;
  };
  // The unit is a text and not a single character because an emoji takes two UTF-16 units, and
  // repeating one of them would give broken text.
  const auto repeat = [](std::u16string_view unit, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  // The column holds 255 bytes of UTF-8, at 2 bytes for a Cyrillic letter, 3 for a CJK character
  // and 4 for an emoji. So 127 x 2 = 254, 85 x 3 = 255 and 63 x 4 = 252 fit, while 400, 600 and
  // 800 bytes do not.
  const Case cases[] = {
      {"127 Cyrillic (254 bytes)", repeat(u"Ж", 127), true},
      {"85 CJK (255 bytes)", repeat(u"地", 85), true},
      {"63 emoji (252 bytes)", repeat(u"\U0001F600", 63), true},
      {"200 Cyrillic (400 bytes)", repeat(u"Ж", 200), false},
      {"200 CJK", repeat(u"地", 200), false},
      {"200 emoji", repeat(u"\U0001F600", 200), false},
  };
  // Starts at 1 for the pin "Before" and grows only with the texts that fit, so it is the exact
  // number of records the file may hold.
  int32_t live = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<qzd_variant_t> row = pin_row(2, 2, u"Pin", 2);
    row[3].set_string(str_t(std::u16string_view(c.text)));
    if (c.fits) {
      store->Insert(row.data(), 7);
      ++live;
    } else {
      try {
        store->Insert(row.data(), 7);
        ADD_FAILURE() << "stored";
      } catch (const Pexlor::UserMessageException& e) {
        // The message has to name the column, so that the user knows which text to shorten.
        EXPECT_NE(narrow(e.message).find("DESCRIPTIO"), std::string::npos) << narrow(e.message);
      }
      // An update of the first pin to the text is refused the same way, the pin kept.
      std::vector<qzd_variant_t> update(7);
      // Cell 2 is the name, so the update tries the long text in the other text column. The other
      // cells stay empty.
      update[2].set_string(str_t(std::u16string_view(c.text)));
      EXPECT_THROW(store->Update(0, update.data()), Pexlor::UserMessageException);
    }
    // No hidden record: every record of the files is a live pin.
    DBFHandle dbf = DBFOpen(dbf_path.c_str(), "rb");
    // Read with shapelib because LiveRows skips rows that are not valid: a record left behind by a
    // refused insert would show up only in the raw count.
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(DBFGetRecordCount(dbf), live);
    DBFClose(dbf);
    ASSERT_EQ(LiveRows(store->table()).size(), static_cast<size_t>(live));
    EXPECT_EQ(std::get<0>(LiveRows(store->table())[0]), "Before");
  }
  // Stored whole: read back as written.
  QueryFilter all;
  all.SubFields = {str_t(u"DESCRIPTIO")};
  CursorRef cursor(store->table(), store->table()->OpenCursor(&all));
  std::vector<std::u16string> read;
  while (cursor->MoveNext()) read.emplace_back(cursor->ValueCell(cursor->FieldIndex(str_t(u"DESCRIPTIO")))->Get<str_t>().view());
  // The first pin and the three texts that fit. read[0] is the "note" of "Before", so case i is
  // found at read[i + 1].
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[1], cases[0].text);
  EXPECT_EQ(read[2], cases[1].text);
  EXPECT_EQ(read[3], cases[2].text);
}

TEST_F(PushpinStoreTest, AMapWithoutGuidHasNoTable) {
  EXPECT_EQ(Open(nullptr), nullptr);
  // Not even the data folder is made, so the guid is checked before anything touches the disk.
  EXPECT_FALSE(fs::exists(dir_.file("data")));
  EXPECT_TRUE(file_name_.empty());
}

TEST_F(PushpinStoreTest, LonAndLatAreThePointOrNaN) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  store->Insert(pin_row(-79.5, 35.25, u"P", 1).data(), 7);
  auto none = pin_row(0, 0, u"Q", 1);
  // An empty shape has no point to take LON and LAT from, yet the row itself is accepted.
  none[1].set_shape(sunvex::shp_t());
  store->Insert(none.data(), 7);
  QueryFilter filter;
  filter.SubFields = {str_t(u"LON"), str_t(u"LAT")};
  filter.ObjectIds = {0, 1};
  CursorRef c(store->table(), store->table()->OpenCursor(&filter));
  ASSERT_TRUE(c->MoveNext());
  EXPECT_DOUBLE_EQ(c->ValueCell(c->FieldIndex(str_t(u"LON")))->Get<double>(), -79.5);
  EXPECT_DOUBLE_EQ(c->ValueCell(c->FieldIndex(str_t(u"LAT")))->Get<double>(), 35.25);
  ASSERT_TRUE(c->MoveNext());
  // A NaN is unequal even to itself, so the bits are compared. This also pins down which NaN it
  // is: all exponent bits set and a mantissa of 1.
  for (const char16_t* name : {u"LON", u"LAT"})
    EXPECT_EQ(std::bit_cast<uint64_t>(c->ValueCell(c->FieldIndex(str_t(name)))->Get<double>()), 0x7FF0000000000001u);
}

TEST_F(PushpinStoreTest, ADeletedPinIsNotReadById) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  store->Insert(pin_row(1, 1, u"Gone", 1).data(), 7);
  store->Insert(pin_row(2, 2, u"Here", 1).data(), 7);
  store->Delete(0);
  QueryFilter filter;
  filter.SubFields = {str_t(u"NAME")};
  // Both numbers are asked for by name, the deleted one too. Deleting does not renumber, so "Here"
  // is still record 1 and has to be the single row returned.
  filter.ObjectIds = {0, 1};
  CursorRef c(store->table(), store->table()->OpenCursor(&filter));
  ASSERT_TRUE(c->MoveNext());
  EXPECT_EQ(narrow(c->ValueCell(c->FieldIndex(str_t(u"NAME")))->Get<str_t>()), "Here");
  EXPECT_FALSE(c->MoveNext());
}

TEST_F(PushpinStoreTest, AFailedChangeIsRolledBack) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  store->Insert(pin_row(1, 1, u"First", 1).data(), 7);
  // Throws after the files were changed and before the change is complete. The store has to put
  // the files back and pass the failure on as its own UserMessageException, whatever was thrown
  // inside.
  Pexlor::Pushpins::set_pushpin_step_hook([](JournalStep step) {
    if (step == JournalStep::kChanged) throw std::runtime_error("injected");
  });
  EXPECT_THROW(store->Insert(pin_row(2, 2, u"Second", 1).data(), 7), Pexlor::UserMessageException);
  // Cleared before the next insert, which would otherwise fail in the same way.
  Pexlor::Pushpins::set_pushpin_step_hook(nullptr);
  EXPECT_EQ(LiveRows(store->table()), (std::vector<std::tuple<std::string, int32_t>>{{"First", 1}}));
  // The open store must be usable after the rollback: the new pin follows "First" directly, with
  // no trace of "Second".
  store->Insert(pin_row(3, 3, u"Third", 2).data(), 7);
  EXPECT_EQ(LiveRows(store->table()), (std::vector<std::tuple<std::string, int32_t>>{{"First", 1}, {"Third", 2}}));
}

// A child process makes the change and is killed (SIGKILL) at one step; the parent then
// opens the table as the next start would.
class PushpinCrashTest : public PushpinStoreTest {
 protected:
  enum class Op { kInsert, kUpdate, kDelete, kBatch };
  // row_count_at matters for kRowWritten alone, where it says at which row to kill; the other
  // steps are matched by their name.
  void RunKilled(Op op, JournalStep at, int row_count_at = 0) {
    const std::string base = DefaultFolder() + "bookmark";
    // The child gets a copy of the opened store and works on the same files. The hook is set in
    // the child after the fork, so the parent's own changes run without it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int rows = 0;
      Pexlor::Pushpins::set_pushpin_step_hook([&](JournalStep step) {
        // With 500 the first 499 rows return here and the 500th goes on to the kill, halfway
        // through a batch of 1000.
        if (step == JournalStep::kRowWritten && ++rows < row_count_at) return;
        if (step != at) return;
        if (step == JournalStep::kChanged || step == JournalStep::kRowWritten) {
          // Half-written files, as a crash inside the write would leave them.
          fs::resize_file(base + ".dbf", fs::file_size(base + ".dbf") / 2);
          // Fifty bytes are less than the 100-byte .shx header, so the table cannot be read until
          // the journal has put the copies back.
          fs::resize_file(base + ".shx", 50);
        }
        // SIGKILL cannot be caught: no destructor, rollback or flush runs in the child, and what
        // is on disk stays as it is.
        raise(SIGKILL);
      });
      try {
        switch (op) {
          case Op::kInsert: store_->Insert(pin_row(5, 5, u"New", 2).data(), 7); break;
          case Op::kUpdate: store_->Update(0, pin_row(0, 0, u"Renamed", 9).data()); break;
          case Op::kDelete: store_->Delete(1); break;
          case Op::kBatch: {
            // This rows hides the counter of the same name above; the hook has captured the
            // counter.
            std::vector<std::vector<qzd_variant_t>> rows;
            for (int i = 0; i < 1000; ++i) rows.push_back(pin_row(i % 180, i % 90, u"Batch", i % 10));
            store_->InsertBatch(rows);
            break;
          }
        }
      } catch (...) {
      }
      // Reached when the kill did not happen. _exit skips destructors and test teardown, which
      // would otherwise remove the temporary folder the parent still needs. The normal exit leaves
      // killed_ false, so the test fails instead of passing unnoticed.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // True for death by SIGKILL only; a crash of another kind or a normal exit does not count as
    // the planned kill.
    killed_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Opened by the parent before the fork, so that the child's change is the first thing to happen
  // to the files after it.
  std::unique_ptr<PushpinStore> store_;
  bool killed_ = false;
};

TEST_F(PushpinCrashTest, AKilledChangeNeverLosesAnEarlierPin) {
  using Rows = std::vector<std::tuple<std::string, int32_t>>;
  const Rows before = {{"Saved", 1}, {"Also", 2}};
  struct Case {
    Op op;
    JournalStep at;
    // Empty means the change must be undone and the rows of before are expected. No case expects
    // an empty table, so the two meanings cannot clash.
    Rows after;  // when the change was kept
  };
  // A change counts from kDone on. A kill at any earlier step, even kSynced with the new data
  // already on disk, brings the old rows back at the next opening.
  const Case cases[] = {
      {Op::kInsert, JournalStep::kCopied, {}},  {Op::kInsert, JournalStep::kMarked, {}},
      {Op::kInsert, JournalStep::kChanged, {}}, {Op::kInsert, JournalStep::kSynced, {}},
      {Op::kInsert, JournalStep::kDone, {{"Saved", 1}, {"Also", 2}, {"New", 2}}},
      {Op::kUpdate, JournalStep::kMarked, {}},  {Op::kUpdate, JournalStep::kChanged, {}},
      {Op::kUpdate, JournalStep::kDone, {{"Renamed", 9}, {"Also", 2}}},
      {Op::kDelete, JournalStep::kMarked, {}},  {Op::kDelete, JournalStep::kChanged, {}},
      {Op::kDelete, JournalStep::kDone, {{"Saved", 1}}},
      {Op::kBatch, JournalStep::kRowWritten, {}},
  };
  for (const Case& c : cases) {
    // Operation times ten plus step, so a failure in an update shows a number ten higher than one
    // in an insert at the same step.
    SCOPED_TRACE(static_cast<int>(c.op) * 10 + static_cast<int>(c.at));
    CloseWorkspaces();
    fs::remove_all(DefaultFolder());
    file_name_ = str_t();
    folder_ = str_t();
    store_ = Open();
    ASSERT_NE(store_, nullptr);
    store_->Insert(pin_row(1, 1, u"Saved", 1).data(), 7);
    store_->Insert(pin_row(2, 2, u"Also", 2).data(), 7);
    // The 500 is passed for all cases but takes effect in the batch, the one case that is killed
    // at kRowWritten.
    RunKilled(c.op, c.at, 500);
    EXPECT_TRUE(killed_);
    // The parent's store still knows the table as it was before the child ran, so both it and the
    // workspace have to go before the files are read again.
    store_.reset();
    CloseWorkspaces();
    store_ = Open();
    ASSERT_NE(store_, nullptr);
    EXPECT_EQ(LiveRows(store_->table()), c.after.empty() ? before : c.after);
    // The table is whole again: a new pin goes in and is found by the index.
    store_->Insert(pin_row(7, 7, u"Later", 3).data(), 7);
    // The box spans 6 to 8 both ways and holds (7, 7) but not the pins at (1, 1), (2, 2) and (5,
    // 5). Batch rows such as (6, 6) would lie inside it and come up first if the batch had not
    // been undone.
    SpatialFilter box(str_t(u"Shape"), sunvex::bbox_t{sunvex::kBoxFinite, 6, 8, 6, 8}, nullptr, str_t(), 0, 0);
    box.SubFields = {str_t(u"NAME")};
    CursorRef cursor(store_->table(), store_->table()->OpenCursor(&box));
    ASSERT_TRUE(cursor->MoveNext());
    EXPECT_EQ(narrow(cursor->ValueCell(cursor->FieldIndex(str_t(u"NAME")))->Get<str_t>()), "Later");
    store_.reset();
  }
}

}  // namespace
