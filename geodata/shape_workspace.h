// A folder of shapefiles as a workspace (type id 11000; also 3009, and 3008 for its
// free-text locator). Workspaces are shared process-wide by folder text
// (`GetWorkspaceForFolder`). The viewer keeps its pushpins here: one point shapefile per map.
//
// Stored form (`Write`): a version-1 chunk holding the folder as an archive string.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "core/bbox.h"
#include "core/str.h"
#include "geodata/geodatabase.h"
#include "platform/sync.h"

class Archive;

namespace Pexlor::GeoDatabaseShape {

class ShapeDataset;

// Dataset names come from map documents and name files inside the workspace's folder only:
// a plain name has no '/', '\\' or NUL and is not "." or "..".
bool dataset_name_is_plain(const sunvex::str_t& name);

class ShapeWorkspace final : public GeoDatabase::Workspace, public GeoDatabase::FreeTextLocator {
 public:
  explicit ShapeWorkspace(const sunvex::str_t& folder);
  ~ShapeWorkspace() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return GeoDatabase::geo_type_ids::kShapeWorkspace; }

  void Write(Archive& archive) override;
  // Throws GisNotImplementedException: workspaces are read with `read_shape_workspace`.
  void Read(Archive& archive) override;
  // The open dataset of that name, or the shapefile opened now (kind 2 only); null when it
  // cannot be opened or the name is not plain (`dataset_name_is_plain`).
  GeoDatabase::Dataset* OpenDataset(const sunvex::str_t& name, int32_t kind) override;
  // Unregisters and destroys this workspace (and its datasets).
  void Close() override;
  void FirstEntry() override {}
  bool NextEntry() override { return false; }
  void EndEntries() override {}
  sunvex::str_t* EntryName() override { return &entry_name_; }
  qzd::blob_io_t* EntryBody() override { return &entry_body_; }

  // Creates the shapefile, index and attribute table with the fields (plus "VALID"), then
  // opens it unless `create_only`. Throws UserMessageException with the store's messages,
  // "Name of dataset is not valid" for a name that is not plain.
  GeoDatabase::Dataset* CreateDataset(const sunvex::str_t& name, int32_t shape_type,
                                      const GeoDatabase::FieldDef* fields, int32_t field_count,
                                      bool create_only);

  // The first open dataset (in name order), whatever the index.
  GeoDatabase::Table* TableAt(int32_t index) override;
  // Scores the "NAME" of every valid record of the first open dataset against `text`.
  void Search(const sunvex::str_t& text, const sunvex::str_t& clause, GeoDatabase::FreeTextResults& results,
              DrawProgress* progress) override;

  // Renames the dataset's files to `name` and keeps it under that name (nothing for a name
  // that is not plain).
  static void AttachDataset(GeoDatabase::Dataset* dataset, ShapeWorkspace* workspace, const sunvex::str_t& name);

  const sunvex::str_t& folder() const { return folder_; }
  // Copied by datasets as the extent of their index file; kind -1 when created.
  sunvex::bbox_t DefaultExtent;

 private:
  sunvex::str_t entry_name_;
  qzd::blob_io_t entry_body_;
  sunvex::str_t folder_;
  platform::CriticalSection lock_;
  std::map<sunvex::str_t, std::unique_ptr<ShapeDataset>> datasets_;
};

// The shared workspace of the folder text (exact match), created on first use.
ShapeWorkspace* GetWorkspaceForFolder(const sunvex::str_t& folder);
ShapeWorkspace* read_shape_workspace(Archive& archive);

}  // namespace Pexlor::GeoDatabaseShape
