// test-label: ui threads
#include "platform/settings_store.h"
#include "tests/support/storage_file_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::SettingsLoad;
using platform::SettingsStore;
using platform::SettingType;
using Bytes = std::vector<uint8_t>;

// One key ends in a backslash and the other does not, so both forms pass through the store's
// calls.
constexpr char16_t kCommon[] = u"SOFTWARE\\Brindlex\\Trelmoss\\CommonSettings\\";
constexpr char16_t kMap[] = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{0F0E}";

// Gives each test a fresh folder of its own, so no settings or lock file carries over from one
// test to the next.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = storage_test::temp_root() + "/trelmoss-settings-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and tmpl
    // holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A store with one value of every kind under two keys, and one empty key.
  static SettingsStore filled(const std::string& path) {
    // Nothing is loaded or saved here, so the result depends on the path alone. Tests call this
    // again to get an equal store to compare with, and pass an empty path when they need just the
    // encoded bytes.
    SettingsStore s(path);
    s.WriteText(kCommon, u"KeyLangName", u"ru");
    s.WriteText(kCommon, u"GPSCOMPortName", u"/dev/ttyUSB0 \u00E9");
    s.WriteNumber(kCommon, u"GPSBaudRate", 4800);
    s.WriteNumber(kCommon, u"FirstRun", 1);
    s.WriteBytes(kMap, u"LastExtent", Bytes(68, 0xA5));
    s.WriteText(kMap, u"BookmarkFileName", u"");
    s.CreateKey(u"SOFTWARE\\Empty");
    return s;
  }

  std::string dir_;
};

TEST_F(SettingsStoreTest, ValuesRoundTripThroughTheFile) {
  // The two folders above the file do not exist yet, so this save has to create them.
  const std::string path = dir_ + "/config/trelmoss/settings";
  ASSERT_TRUE(filled(path).Save());

  SettingsStore read(path);
  ASSERT_EQ(read.Load(), SettingsLoad::kRead);
  // Comparing the encoded bytes covers every key and value at once, including those not read one
  // by one below.
  EXPECT_EQ(read.Encode(), filled(path).Encode());
  EXPECT_EQ(read.ReadText(kCommon, u"KeyLangName"), u"ru");
  EXPECT_EQ(read.ReadText(kCommon, u"GPSCOMPortName"), u"/dev/ttyUSB0 \u00E9");
  EXPECT_EQ(read.ReadNumber(kCommon, u"GPSBaudRate"), 4800u);
  EXPECT_EQ(read.ReadBytes(kMap, u"LastExtent", 68), Bytes(68, 0xA5));
  // An empty text must come back as a present, empty value. A missing one would give no value at
  // all.
  EXPECT_EQ(read.ReadText(kMap, u"BookmarkFileName"), u"");
  // A key without values needs a record of its own in the file, or it would be lost here.
  EXPECT_TRUE(read.HasKey(u"SOFTWARE\\Empty"));
  EXPECT_FALSE(read.HasKey(u"SOFTWARE\\Other"));

  // Only the file and its lock are left in the folder: the temporary file was renamed over it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/config/trelmoss")) {
    EXPECT_TRUE(entry.path().filename() == "settings" || entry.path().filename() == "settings.lock")
        << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
  // Other users get no access of any kind to the settings file.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);

  // Saving again replaces the file.
  read.WriteText(kCommon, u"KeyLangName", u"pt");
  ASSERT_TRUE(read.Save());
  SettingsStore again(path);
  ASSERT_EQ(again.Load(), SettingsLoad::kRead);
  EXPECT_EQ(again.ReadText(kCommon, u"KeyLangName"), u"pt");
}

TEST_F(SettingsStoreTest, TextsAreWrittenWithTheirZeroUnit) {
  SettingsStore s;
  s.WriteText(kCommon, u"KeyLangName", u"pt");
  const platform::SettingValue* v = s.Find(kCommon, u"KeyLangName");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, SettingType::kText);
  // Texts are stored as 16-bit units, low byte first, and end with a zero unit: "pt" takes 2 * (2
  // + 1) = 6 bytes.
  EXPECT_EQ(v->data, (Bytes{'p', 0, 't', 0, 0, 0}));
  s.WriteNumber(kCommon, u"GPSMode", 0x01020304);
  // Numbers are four bytes with the lowest first, whatever the byte order of the machine.
  EXPECT_EQ(s.Find(kCommon, u"GPSMode")->data, (Bytes{4, 3, 2, 1}));
  EXPECT_FALSE(s.Save());  // a store without a file
}

TEST_F(SettingsStoreTest, TypedReadsFollowTheRegistryRules) {
  // kMaxTextUnits counts the closing zero unit. This text fills the limit exactly, with 999 units
  // and the zero, and too_long below has one unit more.
  Bytes longest(2 * SettingsStore::kMaxTextUnits, 'a');
  longest[longest.size() - 2] = longest[longest.size() - 1] = 0;
  Bytes too_long(2 * SettingsStore::kMaxTextUnits + 2, 'a');
  too_long[too_long.size() - 2] = too_long[too_long.size() - 1] = 0;
  // The two flags tell whether ReadText and ReadNumber are expected to return a value for the
  // stored type and bytes.
  struct Case {
    const char* name;
    SettingType type;
    Bytes data;
    bool text, number;
  };
  // A text needs an even byte count and a zero unit at the end, except that no bytes at all also
  // pass. A number needs its own type and exactly 4 bytes: the same four bytes stored as kBytes
  // can be read neither way.
  const Case cases[] = {
      {"text", SettingType::kText, {'o', 0, 'k', 0, 0, 0}, true, false},
      {"expandable text", SettingType::kExpandText, {'o', 0, 0, 0}, true, false},
      {"no bytes", SettingType::kText, {}, true, false},
      {"odd count", SettingType::kText, {'o', 0, 0}, false, false},
      {"no zero at the end", SettingType::kText, {'o', 0, 'k', 0}, false, false},
      {"999 units and the zero", SettingType::kText, longest, true, false},
      {"1000 units and the zero", SettingType::kText, too_long, false, false},
      {"number", SettingType::kNumber, {1, 0, 0, 0}, false, true},
      {"number of 3 bytes", SettingType::kNumber, {1, 0, 0}, false, false},
      {"number of 8 bytes", SettingType::kNumber, {1, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"bytes", SettingType::kBytes, {1, 0, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    SettingsStore s;
    // Set takes the type and bytes as they are, which lets the table store values that the typed
    // writers would not produce.
    s.Set(kCommon, u"v", c.type, c.data);
    EXPECT_EQ(s.ReadText(kCommon, u"v").has_value(), c.text) << c.name;
    EXPECT_EQ(s.ReadNumber(kCommon, u"v").has_value(), c.number) << c.name;
  }
  SettingsStore s;
  EXPECT_FALSE(s.ReadText(kCommon, u"missing").has_value());
  s.WriteBytes(kMap, u"LastExtent", Bytes(69, 1));
  // The size passed to ReadBytes must match exactly. 69 stored bytes are not cut down to the 68
  // asked for.
  EXPECT_FALSE(s.ReadBytes(kMap, u"LastExtent", 68).has_value());
  EXPECT_TRUE(s.ReadBytes(kMap, u"LastExtent", 69).has_value());
  s.Set(kCommon, u"inner zero", SettingType::kText, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0});
  // Reading stops at the first zero unit, so the "b" behind it is dropped although the stored
  // value still holds it.
  EXPECT_EQ(s.ReadText(kCommon, u"inner zero"), u"a");
  EXPECT_TRUE(s.Remove(kCommon, u"inner zero"));
  EXPECT_FALSE(s.Remove(kCommon, u"inner zero"));
}

TEST_F(SettingsStoreTest, FileCutShortKeepsTheWholeRecordsBeforeTheCut) {
  const Bytes whole = filled("").Encode();
  // Tries every proper prefix of the file, from no bytes to all but the last one.
  for (size_t n = 0; n < whole.size(); ++n) {
    SettingsStore s;
    const SettingsLoad result = s.Decode(std::span<const uint8_t>(whole.data(), n));
    // Every value it kept is whole and equal to the original.
    const SettingsStore original = filled("");
    for (const char16_t* name : {u"KeyLangName", u"GPSCOMPortName", u"GPSBaudRate", u"FirstRun"}) {
      // A value may be missing after a cut, but one that is present must not be shortened or
      // altered.
      if (const platform::SettingValue* v = s.Find(kCommon, name)) {
        EXPECT_EQ(v->data, original.Find(kCommon, name)->data) << n;
      }
    }
    // The signature is 8 bytes long, so anything shorter cannot be a settings file.
    if (n < 8) {
      EXPECT_EQ(result, SettingsLoad::kDamaged) << n;
    }
    // A clean result is acceptable just where the cut falls between two records. Encoding the
    // store again must then give back the same n bytes, which shows that nothing was dropped
    // unnoticed.
    if (result == SettingsLoad::kRead) {
      EXPECT_EQ(s.Encode(), Bytes(whole.begin(), whole.begin() + n)) << n;
    }
  }
  // Cut inside the last record: damaged, with everything before it kept.
  SettingsStore s;
  EXPECT_EQ(s.Decode(std::span<const uint8_t>(whole.data(), whole.size() - 1)), SettingsLoad::kDamaged);
  EXPECT_EQ(s.ReadText(kCommon, u"KeyLangName"), u"ru");
}

TEST_F(SettingsStoreTest, DamagedFilesAreRefused) {
  SettingsStore good;
  good.WriteText(kCommon, u"KeyLangName", u"ru");
  const Bytes base = good.Encode();
  // After the 8-byte signature, a key record is 'K', a 2-byte name length and the name. A value
  // record is 'V', a type byte, a 2-byte name length, the name, a 4-byte data length and the data.
  // Lengths have the low byte first, so D2 07 00 00 is 2002 bytes.
  Bytes long_text = {'T', 'R', 'M', 'S', 'T', 'N', 'G', 1, 'K', 1, 0, 'k', 'V', 1, 1, 0, 'n', 0xD2, 0x07, 0, 0};
  long_text.resize(long_text.size() + 2002, 'a');  // 1001 units

  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes bad_signature = base;
  // Byte 7 is the last byte of the signature, which is 1 in a good file.
  bad_signature[7] = 2;
  // The value record is complete, with type 1, an empty name and no data, but no key record comes
  // before it.
  Bytes value_before_key = {'T', 'R', 'M', 'S', 'T', 'N', 'G', 1, 'V', 1, 0, 0, 0, 0, 0, 0};
  Bytes bad_type = base;
  // Skips the signature (8), the key's tag and name length (3) and the key name, whose length has
  // its low byte in base[9]. That is where the value's tag stands, and the type byte follows it.
  bad_type[8 + 3 + base[9]] = 'V';
  bad_type[8 + 3 + base[9] + 1] = 9;
  Bytes length_past_end = base;
  // The data of "ru" are the last 6 bytes, so the 4-byte length ends at the seventh byte from the
  // end. The length becomes 0xFF000006, far past the end of the file.
  length_past_end[length_past_end.size() - 7] = 0xFF;  // the data length's high byte
  const Case cases[] = {
      {"empty", {}},
      {"bad signature", bad_signature},
      {"length past the end", length_past_end},
      {"unknown tag", Bytes{'T', 'R', 'M', 'S', 'T', 'N', 'G', 1, 'X'}},
  };
  for (const Case& c : cases) {
    SettingsStore s;
    EXPECT_EQ(s.Decode(c.bytes), SettingsLoad::kDamaged) << c.name;
    EXPECT_FALSE(s.ReadText(u"k", u"n").has_value()) << c.name;
  }
  // Whole records of values that cannot be used are passed over, not taken for damage.
  const Case skipped[] = {
      {"value before any key", value_before_key},
      {"unknown type", bad_type},
      {"text over 1000 units", long_text},
  };
  // The lengths in these records are intact, so the decoder can step over each one and finish
  // normally. It reports the loss through skipped_values() instead of the result.
  for (const Case& c : skipped) {
    SettingsStore s;
    EXPECT_EQ(s.Decode(c.bytes), SettingsLoad::kRead) << c.name;
    EXPECT_EQ(s.skipped_values(), 1u) << c.name;
    EXPECT_FALSE(s.ReadText(u"k", u"n").has_value()) << c.name;
  }
  // A file that does not exist has a result of its own, so a first start can be told apart from
  // damage.
  SettingsStore missing(dir_ + "/none");
  EXPECT_EQ(missing.Load(), SettingsLoad::kMissing);
}

TEST_F(SettingsStoreTest, SaveFailsWithoutTouchingTheOldFile) {
  // The folder of the settings file is a file: nothing can be written.
  std::ofstream(dir_ + "/blocker") << "x";
  EXPECT_FALSE(filled(dir_ + "/blocker/settings").Save());

  const std::string path = dir_ + "/settings";
  ASSERT_TRUE(filled(path).Save());
  // Without write permission on the folder, no new file can be created in it or renamed over the
  // old one.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  SettingsStore changed = filled(path);
  changed.WriteText(kCommon, u"KeyLangName", u"pt");
  const bool saved = changed.Save();
  // Restored before any check that could end the test, so that TearDown can still delete the
  // folder.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_FALSE(saved);  // root writes anywhere
  }
  SettingsStore read(path);
  ASSERT_EQ(read.Load(), SettingsLoad::kRead);
  // Whichever way the save went, the file must be whole and hold either the new text or the old
  // one.
  EXPECT_EQ(read.ReadText(kCommon, u"KeyLangName"), saved ? u"pt" : u"ru");
}

// Viewers of different maps share one file: each save re-reads it and applies only its own
// changes, so neither loses what the other saved.
TEST_F(SettingsStoreTest, TwoStoresOnOneFileKeepEachOthersValues) {
  const std::string path = dir_ + "/settings";
  {
    // Writes the common starting point that both stores load below, then goes out of scope.
    SettingsStore first(path);
    first.WriteNumber(kCommon, u"GPSMode", 0);
    first.WriteText(kCommon, u"KeyLangName", u"en");
    ASSERT_TRUE(first.Save());
  }
  constexpr char16_t kMapA[] = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{A}";
  constexpr char16_t kMapB[] = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{B}";
  SettingsStore a(path), b(path);
  ASSERT_EQ(a.Load(), SettingsLoad::kRead);
  ASSERT_EQ(b.Load(), SettingsLoad::kRead);
  // B changes a shared value and saves first; A writes back the value it read, unchanged.
  b.WriteBytes(kMapB, u"LastExtent", Bytes(68, 0xBB));
  b.WriteText(kMapB, u"BookmarkFilePath", u"/home/b/pins");
  b.WriteNumber(kCommon, u"GPSMode", 2);
  ASSERT_TRUE(b.Save());
  a.WriteBytes(kMapA, u"LastExtent", Bytes(68, 0xAA));
  // If this counted as a change, A's save would put 0 over the 2 that B has just saved.
  a.WriteNumber(kCommon, u"GPSMode", 0);  // what it read: no change
  a.WriteText(kCommon, u"KeyLangName", u"ru");
  ASSERT_TRUE(a.Save());

  SettingsStore read(path);
  ASSERT_EQ(read.Load(), SettingsLoad::kRead);
  EXPECT_EQ(read.ReadBytes(kMapA, u"LastExtent", 68), Bytes(68, 0xAA));
  EXPECT_EQ(read.ReadBytes(kMapB, u"LastExtent", 68), Bytes(68, 0xBB));
  EXPECT_EQ(read.ReadText(kMapB, u"BookmarkFilePath"), u"/home/b/pins");
  EXPECT_EQ(read.ReadNumber(kCommon, u"GPSMode"), 2u);
  EXPECT_EQ(read.ReadText(kCommon, u"KeyLangName"), u"ru");
  // After its save a store holds the merged file and no pending changes.
  EXPECT_FALSE(a.has_changes());
  // A's save also took in B's values, so its memory matches the file without another Load().
  EXPECT_EQ(a.Encode(), read.Encode());

  // A removal is a change too.
  EXPECT_TRUE(b.Remove(kMapB, u"BookmarkFilePath"));
  ASSERT_TRUE(b.Save());
  // Loading again replaces what the store held: the removed path, read earlier into this same
  // store, must be gone.
  ASSERT_EQ(read.Load(), SettingsLoad::kRead);
  EXPECT_FALSE(read.ReadText(kMapB, u"BookmarkFilePath").has_value());
  EXPECT_EQ(read.ReadBytes(kMapA, u"LastExtent", 68), Bytes(68, 0xAA));
}

TEST_F(SettingsStoreTest, SavesFromThreadsInterleavedLoseNothing) {
  const std::string path = dir_ + "/settings";
  constexpr int kThreads = 4;
  constexpr int kSaves = 20;
  // Holds the threads until all of them have loaded, so each starts from the state before the
  // first save and must pick up the others' values while saving.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  // Each thread changes just its own element, so the counters need no lock, and they are read
  // after the joins.
  std::vector<int> saved(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      SettingsStore s(path);
      s.Load();
      start.arrive_and_wait();
      // Each thread has its own key, Maps\A to Maps\D, so 4 * 20 = 80 different values must be in
      // the file at the end.
      const std::u16string key = u"Maps\\" + std::u16string(1, static_cast<char16_t>(u'A' + t));
      for (int i = 0; i < kSaves; ++i) {
        s.WriteNumber(key, u"Save" + std::u16string(1, static_cast<char16_t>(u'a' + i)), static_cast<uint32_t>(i));
        if (s.Save()) ++saved[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  SettingsStore read(path);
  ASSERT_EQ(read.Load(), SettingsLoad::kRead);
  for (int t = 0; t < kThreads; ++t) {
    // A save that meets another thread's save must wait for it. Giving up would lower this count.
    EXPECT_EQ(saved[t], kSaves) << t;
    const std::u16string key = u"Maps\\" + std::u16string(1, static_cast<char16_t>(u'A' + t));
    for (int i = 0; i < kSaves; ++i) {
      EXPECT_EQ(read.ReadNumber(key, u"Save" + std::u16string(1, static_cast<char16_t>(u'a' + i))),
                static_cast<uint32_t>(i))
          << t << " " << i;
    }
  }
}

TEST_F(SettingsStoreTest, AnOverLongValueIsSkippedAndTheLaterKeysKept) {
  // Three keys; the middle one holds a text of 1,200 units, as a long folder path would be.
  Bytes file = {'T', 'R', 'M', 'S', 'T', 'N', 'G', 1};
  // Appends a key record with a name of one byte: length 1, low byte first.
  auto key = [&](char name) {
    file.insert(file.end(), {'K', 1, 0, static_cast<uint8_t>(name)});
  };
  auto value = [&](char name, size_t units) {
    // Counts the closing zero unit: 5 units make 12 bytes, and 1200 make 2402, or 0x0962, written
    // as 62 09 00 00. The upper two length bytes are fixed at zero, so the size must stay below
    // 65536.
    const size_t size = 2 * (units + 1);
    file.insert(file.end(), {'V', 1, 1, 0, static_cast<uint8_t>(name), static_cast<uint8_t>(size),
                             static_cast<uint8_t>(size >> 8), 0, 0});
    for (size_t i = 0; i < units; ++i) file.insert(file.end(), {'x', 0});
    file.insert(file.end(), {0, 0});
  };
  key('a');
  value('n', 5);
  key('b');
  value('n', 1200);
  value('m', 3);
  key('c');
  value('n', 7);
  const std::string path = dir_ + "/settings";
  // Written straight to disk because WriteText would refuse the 1200-unit text.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                               static_cast<std::streamsize>(file.size()));
  SettingsStore s(path);
  ASSERT_EQ(s.Load(), SettingsLoad::kRead);
  EXPECT_EQ(s.skipped_values(), 1u);
  EXPECT_EQ(s.ReadText(u"a", u"n"), u"xxxxx");
  EXPECT_FALSE(s.ReadText(u"b", u"n").has_value());
  // This value follows the skipped one under the same key, so the reader must have moved on by
  // exactly the stored length and kept the current key.
  EXPECT_EQ(s.ReadText(u"b", u"m"), u"xxx");
  EXPECT_EQ(s.ReadText(u"c", u"n"), u"xxxxxxx");
  // The next save keeps the later keys.
  s.WriteNumber(u"d", u"n", 1);
  ASSERT_TRUE(s.Save());
  SettingsStore again(path);
  ASSERT_EQ(again.Load(), SettingsLoad::kRead);
  EXPECT_EQ(again.ReadText(u"c", u"n"), u"xxxxxxx");
  EXPECT_EQ(again.ReadNumber(u"d", u"n"), 1u);

  // The writer refuses what the reader would skip and keeps the value it held.
  EXPECT_FALSE(s.WriteText(u"a", u"n", std::u16string(SettingsStore::kMaxTextUnits, u'y')));
  // One unit less than the refused text above, which leaves room for the closing zero unit within
  // the limit.
  EXPECT_TRUE(s.WriteText(u"a", u"n", std::u16string(SettingsStore::kMaxTextUnits - 1, u'y')));
  EXPECT_FALSE(s.WriteText(u"c", u"n", std::u16string(5000, u'y')));
  // A refused write must not clear or shorten the earlier value.
  EXPECT_EQ(s.ReadText(u"c", u"n"), u"xxxxxxx");
  EXPECT_FALSE(s.WriteBytes(u"c", u"b", Bytes(SettingsStore::kMaxValueBytes + 1, 1)));
  EXPECT_FALSE(s.Find(u"c", u"b"));
}

// A FIFO, a folder or a huge file at the settings path ends in an error at once, and a save
// leaves it as it is.
TEST_F(SettingsStoreTest, NoRegularOrOversizedFileIsRefusedBeforeReading) {
  struct Case {
    const char* name;
    // Creates the object at the given path. The lambdas capture nothing, so they convert to this
    // plain function pointer.
    void (*make)(const std::string&);
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"300 MB sparse file",
       [](const std::string& p) {
         std::ofstream(p) << "TRMSTNG";
         // Growing the file this way adds zeros without writing them, so on most file systems the
         // 300 MB take up hardly any disk space.
         std::filesystem::resize_file(p, 300u << 20);
       }},
      {"one byte over the limit",
       [](const std::string& p) {
         std::ofstream(p) << "TRMSTNG";
         std::filesystem::resize_file(p, SettingsStore::kMaxFileBytes + 1);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    c.make(path);
    // The time is taken because opening a FIFO for reading normally blocks until a writer appears,
    // and reading a huge file would be slow.
    const auto t0 = std::chrono::steady_clock::now();
    SettingsStore s(path);
    EXPECT_EQ(s.Load(), SettingsLoad::kUnreadable) << c.name;
    s.WriteNumber(kCommon, u"GPSMode", 1);
    // Saving has to merge with what is on disk, so a path that cannot be read must make the save
    // fail too.
    EXPECT_FALSE(s.Save()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << c.name;
    struct stat st {};
    // lstat looks at the path without opening it, so the FIFO cannot block the test here.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
    // A small regular file here would mean that the save had replaced the object with a new
    // settings file.
    EXPECT_FALSE(S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) < SettingsStore::kMaxFileBytes) << c.name;
  }
  // A save whose result would pass the limit writes nothing.
  const std::string full_path = dir_ + "/full";
  SettingsStore full(full_path);
  // Each value is at its own size limit and is accepted. Together they are too much for one file,
  // which shows up at the save.
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(full.WriteBytes(u"k", u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i)),
                                Bytes(SettingsStore::kMaxValueBytes, 1)));
  EXPECT_FALSE(full.Save());
  EXPECT_FALSE(std::filesystem::exists(full_path));
  // The failed save keeps the changes pending, so they are not taken for saved.
  EXPECT_TRUE(full.has_changes());

  // Exactly at the limit is still read (and is damaged: zeros after the signature).
  const std::string at_limit = dir_ + "/at limit";
  std::ofstream(at_limit) << "TRMSTNG";
  std::filesystem::resize_file(at_limit, SettingsStore::kMaxFileBytes);
  SettingsStore s(at_limit);
  // kDamaged instead of kUnreadable shows that the size limit is inclusive: the content was looked
  // at. Its eighth byte is 0 where the signature has 1.
  EXPECT_EQ(s.Load(), SettingsLoad::kDamaged);
}

TEST_F(SettingsStoreTest, DefaultPathFollowsTheConfigFolder) {
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copies are needed because the setenv calls below may invalidate the strings that getenv
  // returned. The old pointers are used later just to tell an unset variable from an empty one.
  const std::string kept = old_config != nullptr ? old_config : "";
  const std::string kept_home = old_home != nullptr ? old_home : "";
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(platform::default_settings_path(), "/somewhere/config/trelmoss/settings");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/user", 1);
  EXPECT_EQ(platform::default_settings_path(), "/home/user/.config/trelmoss/settings");
  // A variable that was not set is removed again, since an empty one is not the same state for
  // later tests in this process.
  if (old_config != nullptr) {
    ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  if (old_home != nullptr) {
    ::setenv("HOME", kept_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }

  // The process-wide store can be replaced for a while.
  SettingsStore mine;
  platform::set_user_settings(&mine);
  EXPECT_EQ(&platform::user_settings(), &mine);
  // The replacement is used by address, so it must be taken out before mine is destroyed at the
  // end of the test. Passing null brings back a store other than mine.
  platform::set_user_settings(nullptr);
  EXPECT_NE(&platform::user_settings(), &mine);
}

}  // namespace
