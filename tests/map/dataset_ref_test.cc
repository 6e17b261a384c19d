// test-label: map
#include "map/dataset_ref.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/archive.h"
#include "geodata/db_workspace.h"
#include "geodata/shape_workspace.h"
#include "tests/map/feature_fixture.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using archive_bytes::Bytes;
using sunvex::str_t;
namespace geo = Pexlor::GeoDatabase;

// The references the resolver was asked for, and the workspace it answers with.
std::vector<WorkspaceRef> g_asked;
geo::Workspace* g_answer = nullptr;

geo::Workspace* recording_resolver(const WorkspaceRef& ref) {
  g_asked.push_back(ref);
  return g_answer;
}

class DatasetRefTest : public testing::Test {
 protected:
  void SetUp() override {
    g_asked.clear();
    workspace_.datasets[str_t(u"nc")] = &fc_;
    g_answer = &workspace_;
    set_workspace_resolver(recording_resolver);
    set_document_folder("/maps/doc");
  }
  void TearDown() override {
    set_workspace_resolver(nullptr);
    set_document_folder("");
  }

  // Reads `bytes`, checking that exactly the chunk is consumed.
  geo::Dataset* read(const Bytes& bytes) {
    Bytes more = bytes;
    more.u8(0x5A);
    MemoryArchive in(more.blob());
    geo::Dataset* dataset = read_dataset_ref_chunk(in);
    EXPECT_EQ(in.Tell(), bytes.data.size());
    return dataset;
  }

  map_test::FakeFeatureClass fc_;
  geo_test::MemoryWorkspace workspace_{false};
};

Bytes db_workspace_chunk(uint8_t own, std::u16string_view path) {
  return Bytes().chunk(1, Bytes().u8(own).str(path).count(2).u8(0xAB).u8(0xCD));
}
Bytes folder_chunk(std::u16string_view folder) { return Bytes().chunk(1, Bytes().str(folder)); }
Bytes dataset_chunk() { return Bytes().chunk(1, Bytes().u8(2).str(u"nc")); }
// Subtype data: field CODE, no domains, subtype 1 "One", default 1, no defaults.
Bytes subtypes_chunk() {
  return Bytes().chunk(1, Bytes().str(u"CODE").u32(0).u32(1).u32(1).str(u"One").u32(1).u32(0));
}

TEST_F(DatasetRefTest, KindNoneWritesAndReadsNothingElse) {
  MemoryArchive out;
  write_dataset_ref(out, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin(), out.bytes().end()), Bytes().chunk(2, Bytes().u8(0)).data);
  EXPECT_EQ(read(Bytes().chunk(2, Bytes().u8(0))), nullptr);
  // A kind the reader does not know gives no dataset and skips the chunk.
  EXPECT_EQ(read(Bytes().chunk(2, Bytes().u8(7).bytes(dataset_chunk()))), nullptr);
  EXPECT_TRUE(g_asked.empty());
  // A dataset of another workspace kind is written as none.
  MemoryArchive other;
  write_dataset_ref(other, &fc_);
  EXPECT_EQ(std::vector<uint8_t>(other.bytes().begin(), other.bytes().end()), Bytes().chunk(2, Bytes().u8(0)).data);
}

TEST_F(DatasetRefTest, DocumentDatabaseWithAndWithoutSubtypes) {
  // Version 2: the subtype data is read into the table.
  EXPECT_EQ(read(Bytes().chunk(2, Bytes().u8(1).bytes(db_workspace_chunk(1, u"ignored")).bytes(dataset_chunk()).bytes(subtypes_chunk()))),
            &fc_);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].kind, kWorkspaceKindDatabase);
  EXPECT_TRUE(g_asked[0].own);
  EXPECT_EQ(g_asked[0].key, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(fc_.SubtypeFieldName().view(), u"CODE");
  EXPECT_EQ(fc_.SubtypeName(1).view(), u"One");
  EXPECT_EQ(workspace_.opened.back().second, 2);

  // Version 1 has no subtype data: none is read.
  fc_.SetSubtypeFieldName(str_t());
  fc_.SubtypeNames.clear();
  EXPECT_EQ(read(Bytes().chunk(1, Bytes().u8(1).bytes(db_workspace_chunk(1, u"")).bytes(dataset_chunk()))), &fc_);
  EXPECT_FALSE(fc_.HasSubtypes());

  // A workspace without that dataset: none, and the rest of the chunk is skipped.
  g_answer = nullptr;
  EXPECT_EQ(read(Bytes().chunk(2, Bytes().u8(1).bytes(db_workspace_chunk(1, u"")).bytes(dataset_chunk()).bytes(subtypes_chunk()))),
            nullptr);
}

TEST_F(DatasetRefTest, StoredPathsStayInTheDocumentsFolder) {
  struct Case {
    std::u16string stored;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {u"nc.db", "/maps/doc/nc.db"},
      {u"sub\\data/nc.db", "/maps/doc/sub/data/nc.db"},
      {u"./sub//nc.db", "/maps/doc/sub/nc.db"},
      {u"C:\\Maps\\nc.db", "/maps/doc/nc.db"},  // made on another machine: its last component
      {u"/home/someone/nc.db", "/maps/doc/nc.db"},
      {u"\\\\server\\share\\data\\", "/maps/doc/data"},
      {u".", "/maps/doc"},
      {u"../nc.db", std::nullopt},
      {u"sub/../../nc.db", std::nullopt},
      {u"sub\\..\\nc.db", std::nullopt},
      {u"/..", std::nullopt},
      {u"", std::nullopt},
      {u"/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_document_path(c.stored, "/maps/doc"), c.opened) << std::string(str_t(c.stored).narrow());
    g_asked.clear();
    read(Bytes().chunk(2, Bytes().u8(1).bytes(db_workspace_chunk(0, c.stored)).bytes(dataset_chunk()).bytes(subtypes_chunk())));
    read(Bytes().chunk(2, Bytes().u8(2).bytes(folder_chunk(c.stored)).bytes(dataset_chunk()).bytes(subtypes_chunk())));
    if (!c.opened) {
      EXPECT_TRUE(g_asked.empty());  // never resolved, never opened
      continue;
    }
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[0].path, *c.opened);
    EXPECT_FALSE(g_asked[0].own);
    EXPECT_EQ(g_asked[1].kind, kWorkspaceKindShapeFolder);
    EXPECT_EQ(g_asked[1].path, *c.opened);
  }
  // Without a document folder nothing but the document's own database opens.
  EXPECT_EQ(resolve_document_path(u"nc.db", ""), std::nullopt);
}

TEST_F(DatasetRefTest, ShapefileFolderRoundTrip) {
  set_workspace_resolver(nullptr);
  const std::filesystem::path data = std::filesystem::canonical(TRELMOSS_DATA_DIR);
  auto* folder = Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(str_t(data.string().c_str()));
  geo::Dataset* nc = folder->OpenDataset(str_t(u"nc"), 2);
  ASSERT_NE(nc, nullptr);
  MemoryArchive out;
  write_dataset_ref(out, nc);
  // The stored folder is absolute: it maps to its last component in the document's folder.
  set_document_folder(data.parent_path().string());
  out.Seek(0, 0);
  EXPECT_EQ(read_dataset_ref_chunk(out), nc);
  EXPECT_EQ(out.Tell(), out.size());
  set_document_folder("/nowhere");
  out.Seek(0, 0);
  EXPECT_EQ(read_dataset_ref_chunk(out), nullptr);
}

TEST(DbWorkspaceCacheTest, OnePathOpenedWithTwoKeys) {
  storage_test::temp_dir_t dir;
  testsupport::shapefile_database_options_t options;
  for (uint8_t i = 0; i < 16; ++i) options.key.push_back(static_cast<uint8_t>(i * 17));
  options.ncells = 64;
  testsupport::build_shapefile_database(dir.file("k.db"), {std::string(TRELMOSS_DATA_DIR) + "/nc.shp"}, options);
  const str_t path(dir.wfile("k.db").c_str());
  std::vector<uint8_t> other = options.key;
  other[0] ^= 1;
  geo::DbWorkspace* ws = geo::DbWorkspace::Open(path, options.key.data(), 16);
  ASSERT_NE(ws, nullptr);
  // Another key, or none, never gets the cached workspace (whether the engine then opens
  // the file with it is the engine's affair).
  for (geo::DbWorkspace* again : {geo::DbWorkspace::Open(path, other.data(), 16), geo::DbWorkspace::Open(path, nullptr, 0)}) {
    EXPECT_NE(again, ws);
    if (again != nullptr) again->Close();
  }
  EXPECT_EQ(geo::DbWorkspace::Open(path, options.key.data(), 16), ws);
  ws->Close();
}

}  // namespace
