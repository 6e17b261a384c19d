// test-label: map threads
// The map document: the block scan (signatures, property and key blocks) over bytes in
// memory, and real documents assembled from a program prefix, a property block, key blocks
// and a database built from the North Carolina shapefile, opened through the workspace.
#include "map/map_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/md5.h"
#include "db/file/storage.h"
#include "geodata/db_workspace.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/unique_value_assigner.h"
#include "tests/support/map_document_writer.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using Pexlor::GeoDatabase::DbWorkspace;
using Pexlor::GeoDatabase::Workspace;
using storage_test::bytes_t;
using sunvex::str_t;
using testsupport::MapKey;

std::string hex_of(const uint8_t* p, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

std::array<uint8_t, 16> digest_of(std::u16string_view password) {
  std::array<uint8_t, 16> d{};
  sunvex::md5_of_units(password, d.data());
  return d;
}

TEST(MapDocumentScanTest, PasswordDigestsAreMd5OfUtf16) {
  EXPECT_EQ(hex_of(digest_of(u"abc").data(), 16), "ce1473cf80c6b3fda8e3dfc006adc315");
  EXPECT_EQ(hex_of(digest_of(u"secret").data(), 16), "09433e1853385270b51511571e35eeca");
}

// The document: a program block, then one block holding `second` (zero-padded to 512).
MapDocumentLayout scan_of(const bytes_t& second) {
  bytes_t doc(512, 0x11);
  doc.insert(doc.end(), second.begin(), second.end());
  doc.resize(std::max<size_t>(doc.size(), 1024), 0);
  return scan_map_document(qzd::memory_blob_source_t(doc));
}

TEST(MapDocumentScanTest, DatabaseStartSignatures) {
  auto with = [](bytes_t b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  bytes_t strg_at_start(32, 0);
  std::memcpy(strg_at_start.data(), "STRG", 4);
  const bytes_t hashed = storage_test::hashed_header_start();
  struct Case {
    const char* what;
    bytes_t block;
    bool database;
  } cases[] = {
      {"STRG at the block's start, byte 4 below 10", strg_at_start, true},
      {"STRG at the start, byte 4 is 10", with(strg_at_start, 4, 10), false},
      {"hashed header on the block", hashed, true},
      {"hashed magic, byte 20 is 2", with(hashed, 20, 2), false},
      {"paged file on the block (STRG at 16, the engine's test)", storage_test::main_page(1024), true},
      {"STRG at 16 with another version", storage_test::main_page(1024, 7), false},
      {"nothing", bytes_t(64, 0x5a), false},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_of(c.block).database_block, c.database ? 512 : -1) << c.what;
}

bytes_t property_block(const bytes_t& logo, int64_t stated_extra = 0) {
  PropertySet set;
  set.Set(u"LOGO", qzd::qzd_variant_t().set_blob(sunvex::blob_t(logo.data(), logo.size())));
  MemoryArchive a;
  set.Write(a);
  bytes_t out = {'C', 'R', 'M', 'I'};
  const bytes_t length = storage_test::le32_bytes(static_cast<uint32_t>(a.size() + stated_extra));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), a.bytes().begin(), a.bytes().end());
  return out;
}

TEST(MapDocumentScanTest, PropertyBlocks) {
  const bytes_t logo = storage_test::random_bytes(40, 3);
  struct Case {
    const char* what;
    bytes_t doc;
    bool found;
  };
  bytes_t program(512, 0x22);
  bytes_t short_final = program;
  const bytes_t block = property_block(logo);
  short_final.insert(short_final.end(), block.begin(), block.end());  // a final block of < 512 bytes
  bytes_t too_long = program;
  const bytes_t lying = property_block(logo, 1000);
  too_long.insert(too_long.end(), lying.begin(), lying.end());
  too_long.resize(1536, 0);
  bytes_t after_database = program;
  const bytes_t page = storage_test::main_page(512);
  after_database.insert(after_database.end(), page.begin(), page.end());
  after_database.insert(after_database.end(), block.begin(), block.end());
  Case cases[] = {
      {"in a short final block", short_final, true},
      {"a length past the end of the file", too_long, false},
      {"after the database", after_database, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PropertySet> set = read_overlay_properties(qzd::memory_blob_source_t(c.doc));
    EXPECT_EQ(set != nullptr, c.found) << c.what;
    if (set == nullptr) continue;
    const sunvex::blob_t& read = set->Get(u"LOGO").Get<sunvex::blob_t>();
    EXPECT_EQ(bytes_t(read.data(), read.data() + read.size()), logo) << c.what;
  }
}

TEST(MapDocumentScanTest, KeyBlocksDeriveKeysInFileOrder) {
  bytes_t doc(512, 0);
  for (uint8_t k = 1; k <= 2; ++k) {
    bytes_t block = {'C', 'R', 'M', 'P'};
    for (int i = 0; i < 16; ++i) block.push_back(static_cast<uint8_t>(k * 16 + i));
    block.resize(512, 0);
    doc.insert(doc.end(), block.begin(), block.end());
  }
  // A final block too short to hold key material is no key block.
  doc.insert(doc.end(), {'C', 'R', 'M', 'P', 1, 2, 3});
  const qzd::memory_blob_source_t source(doc);
  EXPECT_EQ(scan_map_document(source).key_blocks, (std::vector<int64_t>{512, 1024}));
  MapKeyBlocks blocks(source);
  uint8_t digest[16], key[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(0xF0 + i);
  for (uint8_t k = 1; k <= 2; ++k) {
    ASSERT_TRUE(blocks.combine_map_key(digest, key));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(key[i], static_cast<uint8_t>((k * 16 + i) ^ (0xF0 + i)));
  }
  EXPECT_FALSE(blocks.combine_map_key(digest, key));
}

// Key blocks may stand anywhere, also inside a property body longer than a block; the scan
// lists what the key walk finds, while a database signature inside the body is not taken.
TEST(MapDocumentScanTest, KeyBlocksInsideThePropertyBody) {
  bytes_t doc(512, 0);
  bytes_t body = property_block(storage_test::random_bytes(1400, 8));
  bytes_t key = {'C', 'R', 'M', 'P'};
  key.resize(20, 0x61);
  std::copy(key.begin(), key.end(), body.begin() + 512);  // the document's second block
  const bytes_t page = storage_test::main_page(512);
  std::copy(page.begin(), page.begin() + 64, body.begin() + 1024);  // and a database start in its third
  doc.insert(doc.end(), body.begin(), body.end());
  doc.resize(2048, 0);
  doc.insert(doc.end(), page.begin(), page.end());
  const qzd::memory_blob_source_t source(doc);
  const MapDocumentLayout layout = scan_map_document(source);
  EXPECT_EQ(layout.property_block, 512);
  EXPECT_EQ(layout.database_block, 2048);
  EXPECT_EQ(layout.key_blocks, (std::vector<int64_t>{1024}));
  MapKeyBlocks blocks(source);
  uint8_t digest[16] = {}, derived[16];
  ASSERT_TRUE(blocks.combine_map_key(digest, derived));
  EXPECT_EQ(blocks.position(), 1536);
  EXPECT_FALSE(blocks.combine_map_key(digest, derived));
}

// A program file: an ELF header whose one section header ends the image at `image_end`
// (its table at `table`), then the image's bytes up to `size`.
bytes_t elf_program(uint64_t table, uint16_t sections, uint64_t section_end, size_t size) {
  bytes_t b(size, 0x33);
  std::fill(b.begin(), b.begin() + 64, 0);
  std::memcpy(b.data(), "\x7F" "ELF", 4);
  b[4] = 2;  // 64-bit
  b[5] = 1;  // little-endian
  const auto put = [&](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0x28, table, 8);
  put(0x3A, 64, 2);
  put(0x3C, sections, 2);
  if (sections > 0 && table + 64 <= size) {
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(table), b.begin() + static_cast<std::ptrdiff_t>(table + 64), 0);
    put(table + 4, 1, 4);              // a section with bytes in the file
    put(table + 24, 64, 8);            // from offset 64
    put(table + 32, section_end - 64, 8);
  }
  return b;
}

// A program's own bytes are not scanned: a signature inside the image (which a real program
// never holds whole) is not taken, the one after it is; a header that points past the file's
// end, or no ELF header, leaves the scan at offset 0.
TEST(MapDocumentScanTest, TheProgramImageIsSkipped) {
  const bytes_t decoy_logo = storage_test::random_bytes(24, 5), logo = storage_test::random_bytes(40, 6);
  bytes_t decoy_key = {'C', 'R', 'M', 'P'};
  decoy_key.resize(20, 0x44);
  const auto document = [&](bytes_t program) {
    const bytes_t decoy = property_block(decoy_logo);
    std::copy(decoy.begin(), decoy.end(), program.begin() + 512);  // a block inside the image
    std::copy(decoy_key.begin(), decoy_key.end(), program.begin() + 1024);
    program.resize(1536, 0);
    const bytes_t block = property_block(logo);
    program.insert(program.end(), block.begin(), block.end());
    return program;
  };
  struct Case {
    const char* what;
    bytes_t doc;
    int64_t start;
  } cases[] = {
      {"the image ends in the third block (section bytes)", document(elf_program(1400, 1, 1500, 1500)), 1024},
      {"the image ends at its section table", document(elf_program(1472, 1, 200, 1536)), 1536},
      {"a section table past the end of the file", document(elf_program(90000, 1, 200, 1500)), 0},
      {"a section's bytes past the end of the file", document(elf_program(1400, 1, 900000, 1500)), 0},
      {"no ELF header", document(bytes_t(1500, 0x33)), 0},
  };
  for (const Case& c : cases) {
    const qzd::memory_blob_source_t source(c.doc);
    EXPECT_EQ(document_scan_start(source), c.start) << c.what;
    std::unique_ptr<PropertySet> set = read_overlay_properties(source);
    ASSERT_NE(set, nullptr) << c.what;
    const sunvex::blob_t& read = set->Get(u"LOGO").Get<sunvex::blob_t>();
    EXPECT_EQ(bytes_t(read.data(), read.data() + read.size()), c.start > 512 ? logo : decoy_logo) << c.what;
    const std::vector<int64_t> keys = scan_map_document(source).key_blocks;
    EXPECT_EQ(keys, c.start > 1024 ? std::vector<int64_t>{} : std::vector<int64_t>{1024}) << c.what;
    MapKeyBlocks blocks(source);
    uint8_t digest[16] = {}, key[16];
    EXPECT_EQ(blocks.combine_map_key(digest, key), c.start <= 1024) << c.what;
  }
  // A real program: its image is the whole file.
  const int fd = ::open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(fd, 0);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  bytes_t self(static_cast<size_t>(size));
  ASSERT_EQ(::pread(fd, self.data(), self.size(), 0), size);
  ::close(fd);
  EXPECT_EQ(executable_image_end(qzd::memory_blob_source_t(self)), size);
}

// ---- real documents

const MapKey kDatabaseKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

bytes_t binary_project() {
  MapObject map;
  map.SetName(str_t(u"North Carolina"));
  auto counties = std::make_unique<GroupLayer>();
  counties->SetName(str_t(u"Counties"));
  auto inner = std::make_unique<GroupLayer>();
  inner->SetName(str_t(u"Inner"));
  counties->GetLayers().Add(std::move(inner));
  map.GetLayers().Add(std::move(counties));
  MemoryArchive a;
  map.Write(a);
  return {a.bytes().begin(), a.bytes().end()};
}

bytes_t database(const std::vector<std::pair<std::u16string, bytes_t>>& entries, const bytes_t& key = {}) {
  testsupport::shapefile_database_options_t options;
  options.key = key;
  options.ncells = 64;
  options.extend = [&entries](testsupport::database_spec_t& spec) {
    for (const auto& [name, body] : entries) testsupport::add_project_entry(spec, name, body);
  };
  return testsupport::build_shapefile_database({std::string(TRELMOSS_DATA_DIR) + "/nc.shp"}, options).bytes;
}

std::vector<std::string> xml_seen;
bool recording_xml_reader(std::span<const uint8_t> text, Pexlor::GeoDatabase::Workspace*, int32_t count,
                          std::vector<std::unique_ptr<MapObject>>& maps) {
  xml_seen.emplace_back(text.begin(), text.end());
  for (int32_t i = 0; i < count; ++i) maps.push_back(std::make_unique<MapObject>());
  return true;
}

class MapDocumentFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    plain_ = new bytes_t(database({{u"BinaryProject", binary_project()}}));
    keyed_ = new bytes_t(database({{u"BinaryProject", binary_project()}}, bytes_t(kDatabaseKey.begin(), kDatabaseKey.end())));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete keyed_;
  }

  std::string put(const std::string& name, const bytes_t& bytes) {
    const std::string path = dir_.file(name);
    storage_test::write_bytes(path, bytes);
    files_.emplace_back(path, bytes);
    return path;
  }

  MapLoadOutcome load(const std::string& path, std::u16string_view password = u"", int32_t count = 6) {
    std::array<uint8_t, 16> digest{};
    const bool keyed = sunvex::md5_of_units(password, digest.data());
    Workspace* ws = nullptr;
    const MapLoadOutcome outcome = load_map_project(maps_, str_t(storage_test::wide(path)), &ws, count,
                                                    keyed ? digest.data() : nullptr, keyed ? 16 : 0);
    workspace_ = ws;
    if (ws != nullptr) opened_.push_back(ws);
    return outcome;
  }

  void TearDown() override {
    maps_.clear();
    set_xml_project_reader(nullptr);
    for (Workspace* ws : opened_) ws->Close();
    EXPECT_EQ(DbWorkspace::CurrentMap(), nullptr);
    // Opening never writes: every document is byte-identical afterwards.
    for (const auto& [path, bytes] : files_) EXPECT_TRUE(storage_test::read_bytes(path) == bytes) << path;
  }

  static inline bytes_t* plain_ = nullptr;
  static inline bytes_t* keyed_ = nullptr;
  storage_test::temp_dir_t dir_;
  std::vector<std::pair<std::string, bytes_t>> files_;
  std::vector<Workspace*> opened_;
  std::vector<std::unique_ptr<MapObject>> maps_;
  Workspace* workspace_ = nullptr;
};

TEST_F(MapDocumentFileTest, PlainDocumentGivesSixIndependentMaps) {
  testsupport::map_document_spec_t spec;
  spec.program = storage_test::random_bytes(1000, 5);
  const bytes_t logo = storage_test::random_bytes(1500, 9);  // the block runs over 512 bytes
  spec.properties = {{u"LOGO", logo}};
  spec.database = *plain_;
  const testsupport::map_document_t doc = testsupport::assemble_map_document(spec);
  EXPECT_EQ(doc.property_block, 1024);
  EXPECT_EQ(doc.database_base, 3056);  // the main page 16 bytes before a block
  const std::string path = put("plain.exe", doc.bytes);

  std::unique_ptr<PropertySet> properties = read_overlay_properties(str_t(storage_test::wide(path)));
  ASSERT_NE(properties, nullptr);
  const sunvex::blob_t& read = properties->Get(u"LOGO").Get<sunvex::blob_t>();
  EXPECT_EQ(bytes_t(read.data(), read.data() + read.size()), logo);

  ASSERT_EQ(load(path), MapLoadOutcome::Opened);
  ASSERT_EQ(maps_.size(), 6u);
  EXPECT_NE(workspace_, nullptr);
  EXPECT_EQ(static_cast<Workspace*>(DbWorkspace::CurrentMap()), workspace_);
  for (const auto& map : maps_) {
    EXPECT_EQ(map->GetName().view(), u"North Carolina");
    EXPECT_TRUE(serialized_equal(*map, *maps_[0]));
  }
  // Changing a layer of one copy leaves the others as they were.
  maps_[5]->GetLayers().At(0)->SetVisible(false);
  EXPECT_NE(maps_[0]->GetLayers().At(0), maps_[5]->GetLayers().At(0));
  EXPECT_TRUE(maps_[0]->GetLayers().At(0)->GetVisible());
  EXPECT_FALSE(serialized_equal(*maps_[5], *maps_[0]));
}

// A document opened on a thread of its own while the program starts: the first take for the
// same path and count gets the load's maps and outcome, every other take gets nothing (its
// caller loads by itself); a document that needs a password is refused there as it is
// without one; a preload nobody takes frees its maps.
TEST_F(MapDocumentFileTest, APreloadHandsItsMapsToTheFirstMatchingTake) {
  testsupport::map_document_spec_t spec;
  spec.program = bytes_t(700, 0x33);
  spec.database = *plain_;
  const bytes_t plain = testsupport::assemble_map_document(spec).bytes;
  spec.database = *keyed_;
  const bytes_t keyed = testsupport::assemble_map_document(spec).bytes;
  const str_t path(storage_test::wide(put("preloaded.exe", plain)));
  MapLoadOutcome outcome = MapLoadOutcome::NoDatabase;
  {
    MapDocumentPreload preload(path, 6);
    set_document_preload(&preload);
    EXPECT_FALSE(take_preloaded_document(path, 5, maps_, &outcome));
    EXPECT_FALSE(take_preloaded_document(str_t(u"/elsewhere/preloaded.exe"), 6, maps_, &outcome));
    EXPECT_TRUE(maps_.empty());
    ASSERT_TRUE(take_preloaded_document(path, 6, maps_, &outcome));
    EXPECT_EQ(outcome, MapLoadOutcome::Opened);
    ASSERT_EQ(maps_.size(), 6u);
    for (const auto& map : maps_) EXPECT_EQ(map->GetName().view(), u"North Carolina");
    std::vector<std::unique_ptr<MapObject>> again;
    EXPECT_FALSE(take_preloaded_document(path, 6, again, &outcome));
    set_document_preload(nullptr);
  }
  opened_.push_back(DbWorkspace::CurrentMap());
  EXPECT_FALSE(take_preloaded_document(path, 6, maps_, &outcome));  // none installed
  {
    MapDocumentPreload preload(str_t(storage_test::wide(put("keyed.exe", keyed))), 6);
    set_document_preload(&preload);
    std::vector<std::unique_ptr<MapObject>> none;
    ASSERT_TRUE(take_preloaded_document(str_t(storage_test::wide(dir_.file("keyed.exe"))), 6, none, &outcome));
    EXPECT_EQ(outcome, MapLoadOutcome::KeyRefused);
    EXPECT_TRUE(none.empty());
    set_document_preload(nullptr);
  }
  { MapDocumentPreload untaken(str_t(storage_test::wide(put("untaken.exe", plain))), 6); }
  opened_.push_back(DbWorkspace::CurrentMap());
}

// A document whose database is damaged past its header: through the preload it gives what
// its own load gives (no maps), on the preload's thread.
TEST_F(MapDocumentFileTest, APreloadOfADamagedDatabaseGivesWhatItsLoadGives) {
  testsupport::map_document_spec_t spec;
  spec.program = bytes_t(700, 0x33);
  spec.database = *plain_;
  testsupport::map_document_t doc = testsupport::assemble_map_document(spec);
  const size_t from = static_cast<size_t>(doc.database_base) + 64;
  for (size_t i = from; i < doc.bytes.size(); ++i) doc.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::string file = put("damaged-db.exe", doc.bytes);
  const MapLoadOutcome direct = load(file);
  EXPECT_NE(direct, MapLoadOutcome::Opened);
  maps_.clear();
  const str_t path(storage_test::wide(file));
  MapDocumentPreload preload(path, 6);
  set_document_preload(&preload);
  MapLoadOutcome outcome = MapLoadOutcome::Opened;
  EXPECT_TRUE(take_preloaded_document(path, 6, maps_, &outcome));
  set_document_preload(nullptr);
  EXPECT_EQ(outcome, direct);
  EXPECT_TRUE(maps_.empty());
}

TEST_F(MapDocumentFileTest, PropertyBlockAfterTheDatabaseIsNotFound) {
  testsupport::map_document_spec_t spec;
  spec.program = bytes_t(512, 0x90);
  spec.database = *plain_;
  testsupport::map_document_t doc = testsupport::assemble_map_document(spec);
  doc.bytes.resize((doc.bytes.size() + 511) / 512 * 512, 0);
  const bytes_t block = property_block(bytes_t(10, 1));
  doc.bytes.insert(doc.bytes.end(), block.begin(), block.end());
  const std::string path = put("late.exe", doc.bytes);
  EXPECT_EQ(read_overlay_properties(str_t(storage_test::wide(path))), nullptr);
  EXPECT_EQ(load(path, u"", 1), MapLoadOutcome::Opened);
}

TEST_F(MapDocumentFileTest, PasswordsAndKeyBlocks) {
  const MapKey other = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  testsupport::map_document_spec_t spec;
  spec.program = bytes_t(700, 0x33);
  // The first block derives a wrong key, the second the database's.
  spec.key_materials = {testsupport::map_key_material(other, u"secret"),
                        testsupport::map_key_material(kDatabaseKey, u"secret")};
  spec.database = *keyed_;
  const testsupport::map_document_t doc = testsupport::assemble_map_document(spec);
  struct Case {
    const char* what;
    std::u16string password;
    MapLoadOutcome outcome;
  } cases[] = {
      // An empty password never reads the key blocks.
      {"empty password", u"", MapLoadOutcome::KeyRefused},
      {"wrong password", u"Secret", MapLoadOutcome::KeyRefused},
      {"second key block opens", u"secret", MapLoadOutcome::Opened},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = put("keyed" + std::to_string(n++) + ".exe", doc.bytes);
    EXPECT_EQ(load(path, c.password), c.outcome) << c.what;
    EXPECT_EQ(workspace_ != nullptr, c.outcome == MapLoadOutcome::Opened) << c.what;
    EXPECT_EQ(maps_.size(), c.outcome == MapLoadOutcome::Opened ? 6u : 0u) << c.what;
  }
  // A database whose key is the digest itself opens without key blocks.
  const std::array<uint8_t, 16> digest = digest_of(u"abc");
  testsupport::map_document_spec_t direct;
  direct.program = bytes_t(512, 0x44);
  direct.database = database({{u"BinaryProject", binary_project()}}, bytes_t(digest.begin(), digest.end()));
  EXPECT_EQ(load(put("direct.exe", testsupport::assemble_map_document(direct).bytes), u"abc"), MapLoadOutcome::Opened);
}

TEST_F(MapDocumentFileTest, EachOutcomeIsTold) {
  auto document = [](const bytes_t& db) {
    testsupport::map_document_spec_t spec;
    spec.program = bytes_t(600, 0x55);
    spec.database = db;
    return testsupport::assemble_map_document(spec).bytes;
  };
  EXPECT_EQ(load(put("program-only.exe", bytes_t(5000, 0x66))), MapLoadOutcome::NoDatabase);
  EXPECT_EQ(load(dir_.file("missing.exe")), MapLoadOutcome::NoDatabase);
  EXPECT_EQ(load(put("no-project.exe", document(database({})))), MapLoadOutcome::NoProject);
  EXPECT_NE(workspace_, nullptr);  // the workspace opened all the same
  EXPECT_EQ(load(put("damaged.exe", document(database({{u"BinaryProject", bytes_t{2, 0x40, 0, 0, 0, 7}}})))),
            MapLoadOutcome::ProjectUnreadable);
  EXPECT_TRUE(maps_.empty());

  // Two entries, neither binary: the second is the XML project.
  const std::string xml_path = put("xml.exe", document(database({{u"First", bytes_t{'<', 'a', '/', '>'}},
                                                                  {u"Second", bytes_t{'<', 'b', '/', '>'}}})));
  EXPECT_EQ(load(xml_path), MapLoadOutcome::ProjectUnreadable);  // not a map project
  opened_.back()->Close();
  opened_.pop_back();
  set_xml_project_reader(recording_xml_reader);
  xml_seen.clear();
  EXPECT_EQ(load(xml_path, u"", 2), MapLoadOutcome::Opened);
  EXPECT_EQ(xml_seen, std::vector<std::string>{"<b/>"});
  EXPECT_EQ(maps_.size(), 2u);
}

// The pages a damaged document is made of, found in its database: the registry's first
// page, the free list's, and the root pages of the project table's sections.
struct database_pages_t {
  uint32_t page_size = 0;
  uint32_t registry = 0;
  uint32_t free_list = 0;
  std::vector<uint32_t> project;
};
database_pages_t pages_of(const std::string& path) {
  database_pages_t out;
  qzd::storage_params_t params;
  params.path = str_t(storage_test::wide(path));
  qzd::storage store(nullptr, params);
  out.page_size = static_cast<uint32_t>(store.page_size());
  out.registry = store.registry_root();
  for (const qzd::registry_entry_t* e : store.sections()) {
    if (e->name == u"freelist") out.free_list = e->root.committed_root;
    if (e->name.find(u"$$Projects$$") != std::u16string::npos && e->root.committed_root != 0)
      out.project.push_back(e->root.committed_root);
  }
  store.close();
  return out;
}

// A document that is damaged or cut short is told as such, with the engine's reason, and
// never as one that wants a password: whatever password is given, and through the preload
// too. A protected document still refuses a wrong password, and a damaged protected one is
// told as damaged once the right password opens its storage. A password given to a map that
// has none is not needed: it opens.
TEST_F(MapDocumentFileTest, ADamagedOrCutShortDocumentIsToldAsSuchNeverAsProtected) {
  const std::string db_path = put("plain.db", *plain_);
  const database_pages_t pages = pages_of(db_path);
  ASSERT_GT(pages.page_size, 0u);
  ASSERT_NE(pages.registry, 0u);
  ASSERT_NE(pages.free_list, 0u);
  ASSERT_FALSE(pages.project.empty());
  const auto damaged = [&](bytes_t db, std::vector<uint32_t> damage) {
    for (const uint32_t page : damage)
      for (size_t i = size_t{page} * pages.page_size + 16; i < size_t{page + 1} * pages.page_size && i < db.size(); ++i)
        db[i] ^= 0xFF;
    return db;
  };
  const auto document = [](const bytes_t& db, const std::vector<MapKey>& keys = {}) {
    testsupport::map_document_spec_t spec;
    spec.program = bytes_t(600, 0x55);
    spec.key_materials = keys;
    spec.database = db;
    return testsupport::assemble_map_document(spec).bytes;
  };
  bytes_t cut = document(*plain_);
  cut.resize(cut.size() / 2);
  struct case_t {
    const char* what;
    bytes_t bytes;
    MapLoadOutcome outcome;
    const char* reason;  // the engine's text, where one is known
  };
  const case_t cases[] = {
      {"the project table's pages", document(damaged(*plain_, pages.project)), MapLoadOutcome::Damaged, nullptr},
      {"the registry page", document(damaged(*plain_, {pages.registry})), MapLoadOutcome::Damaged,
       "storage::Can't load registry"},
      {"the free list's page", document(damaged(*plain_, {pages.free_list})), MapLoadOutcome::Damaged,
       "storage::Can't load freelist"},
      {"the file cut in half", cut, MapLoadOutcome::CutShort, nullptr},
  };
  int n = 0;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = put("damaged" + std::to_string(n++) + ".exe", c.bytes);
    for (const std::u16string_view password : {std::u16string_view(u""), std::u16string_view(u"guess")}) {
      std::string reason;
      Workspace* ws = nullptr;
      std::array<uint8_t, 16> digest{};
      const bool keyed = sunvex::md5_of_units(password, digest.data());
      EXPECT_EQ(load_map_project(maps_, str_t(storage_test::wide(path)), &ws, 6, keyed ? digest.data() : nullptr,
                                 keyed ? 16 : 0, &reason),
                c.outcome);
      EXPECT_EQ(ws, nullptr);
      EXPECT_TRUE(maps_.empty());
      EXPECT_FALSE(reason.empty());
      if (c.reason != nullptr) EXPECT_EQ(reason, c.reason);
      const std::string words = map_open_failure_words(reason);
      EXPECT_EQ(words.find("password"), std::string::npos) << words;
      EXPECT_NE(words.find(reason), std::string::npos) << words;
    }
    // The preload gives the same outcome and reason.
    const str_t wide(storage_test::wide(path));
    MapDocumentPreload preload(wide, 6);
    set_document_preload(&preload);
    MapLoadOutcome outcome = MapLoadOutcome::Opened;
    std::string reason;
    EXPECT_TRUE(take_preloaded_document(wide, 6, maps_, &outcome, &reason));
    set_document_preload(nullptr);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(reason.empty());
  }

  // Protected: a wrong or missing password is refused as ever; the right one opens the
  // storage, whose damaged registry is then told.
  const std::vector<MapKey> keys = {testsupport::map_key_material(kDatabaseKey, u"secret")};
  bytes_t keyed_damaged = *keyed_;
  {
    // The registry's first page of the keyed database: the main page names it, unciphered.
    const size_t at = 16 + 8;  // the main page's header, then "STRG" and the version
    const uint32_t root = (uint32_t{keyed_damaged[at]} << 24) | (uint32_t{keyed_damaged[at + 1]} << 16) |
                          (uint32_t{keyed_damaged[at + 2]} << 8) | keyed_damaged[at + 3];
    ASSERT_NE(root, 0u);
    keyed_damaged = damaged(keyed_damaged, {root});
  }
  const std::string keyed_path = put("keyed-damaged.exe", document(keyed_damaged, keys));
  EXPECT_EQ(load(keyed_path, u""), MapLoadOutcome::KeyRefused);
  EXPECT_EQ(load(keyed_path, u"Secret"), MapLoadOutcome::KeyRefused);
  EXPECT_EQ(load(keyed_path, u"secret"), MapLoadOutcome::Damaged);
  const std::string keyed_sound = put("keyed-sound.exe", document(*keyed_, keys));
  EXPECT_EQ(load(keyed_sound, u"wrong"), MapLoadOutcome::KeyRefused);
  EXPECT_EQ(load(keyed_sound, u"secret"), MapLoadOutcome::Opened);
  maps_.clear();
  // No password needed: one given is not asked for.
  EXPECT_EQ(load(put("plain-with-password.exe", document(*plain_)), u"anything"), MapLoadOutcome::Opened);
}

TEST_F(MapDocumentFileTest, XmlProjectOverTheDocumentsOwnTables) {
  // The last entry is the project: a counties layer over the database's "nc" table, filled
  // by a unique value on the county's name (a text field).
  const std::string xml =
      "<?xml version='1.0' encoding='UTF-8'?><Tavrun><Map Name='North Carolina'><Layers>"
      "<FeatureLayer Name='Counties' DisplayField='NAME'><FeatureClass Name='nc'/><Renderers><ShapeRenderer>"
      "<UniqueValueSymbolAssigner><Fields><Field Name='NAME'/></Fields>"
      "<ValueEntry Label='Wake'><Value Value='Wake'/><SimpleFillSymbol Color='255,0,0,255'/></ValueEntry>"
      "</UniqueValueSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer>"
      "<FeatureLayer Name='Missing'><FeatureClass Name='no such table'/></FeatureLayer>"
      "</Layers></Map></Tavrun>";
  testsupport::map_document_spec_t spec;
  spec.program = bytes_t(512, 0x90);
  spec.database = database({{u"Notes", bytes_t{'x'}}, {u"Project", bytes_t(xml.begin(), xml.end())}});
  const std::string path = put("xml-project.exe", testsupport::assemble_map_document(spec).bytes);
  ASSERT_EQ(load(path), MapLoadOutcome::Opened);
  ASSERT_EQ(maps_.size(), 6u);
  for (const auto& map : maps_) {
    EXPECT_EQ(map->GetName().view(), u"North Carolina");
    ASSERT_EQ(map->GetLayers().Count(), 1);  // the layer over a missing table is dropped
    auto* layer = static_cast<FeatureLayer*>(map->GetLayers().At(0));
    ASSERT_NE(layer->GetFeatureClass(), nullptr);
    ASSERT_EQ(layer->RendererCount(), 1);
    auto* assigner = static_cast<UniqueValueSymbolAssignerBase*>(layer->RendererAt(0)->GetAssigner());
    ASSERT_NE(assigner, nullptr);
    EXPECT_EQ(assigner->ValueKind(), 6);
    EXPECT_EQ(assigner->EntryCount(), 1);
    // The map takes its reference and units from its first dataset layer.
    EXPECT_NE(map->GetSpatialReference(), nullptr);
    EXPECT_TRUE(serialized_equal(*map, *maps_[0]));
  }
  const sunvex::bbox_t extent = maps_[0]->GetFullExtent();
  EXPECT_LT(extent.xmin, extent.xmax);
  EXPECT_LT(extent.ymin, extent.ymax);
}

TEST_F(MapDocumentFileTest, LargeProgramBeyondTheEngineScan) {
  // The document starts 64 MiB into the file, past the engine's own scan of 61,440,000
  // bytes; the loader hands the start it found to the workspace. The prefix is a hole.
  testsupport::map_document_spec_t spec;
  spec.database = *plain_;
  const bytes_t doc = testsupport::assemble_map_document(spec).bytes;
  const std::string path = dir_.file("large.exe");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const off_t at = 64 << 20;
  ASSERT_EQ(::pwrite(fd, doc.data(), doc.size(), at), static_cast<ssize_t>(doc.size()));
  ::close(fd);
  EXPECT_EQ(DbWorkspace::Open(str_t(storage_test::wide(path)), nullptr, 0), nullptr);
  EXPECT_EQ(load(path, u"", 1), MapLoadOutcome::Opened);
}

}  // namespace
