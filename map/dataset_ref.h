// Format: doc/file-format.md, section 20 'The binary project'.
// The dataset reference with which a layer names its dataset and the dataset's workspace,
// written inside the layer's own chunk. One chunk, version 2:
//   u8 workspace kind: 0 no dataset (nothing else follows), 1 database workspace (8000),
//                      2 shapefile folder workspace (11000)
//   the workspace's own chunk: kind 1 u8 flag (1 = the document's own database) | path
//                      string | key (count + bytes); kind 2 the folder string
//   the dataset's reference (`Dataset::Write`: kind and name)
//   the subtype data (`Table::WriteSubtypes`), for tables only, from version 2 on
// The reader always ends at the chunk's end.
//
// Paths named by a document never leave the document's folder (`set_document_folder`,
// set by the document loader): a relative path without a ".." component ('\' read as
// '/') is resolved against that folder; an absolute path (a drive letter, a leading '/'
// or '\'), written on another machine, is mapped to its last component in the folder.
// Anything else (a ".." component, an empty path, no document folder) opens nothing.
//
// A process-wide resolver may stand in for the workspace opening (`set_workspace_resolver`):
// tests and the fuzz target resolve references through in-memory workspaces with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive.h"
#include "core/str.h"

namespace Pexlor::GeoDatabase {
class Dataset;
class Workspace;
}  // namespace Pexlor::GeoDatabase

inline constexpr uint8_t kWorkspaceKindNone = 0;
inline constexpr uint8_t kWorkspaceKindDatabase = 1;
inline constexpr uint8_t kWorkspaceKindShapeFolder = 2;

// Writes the reference of `dataset` (null: kind 0).
void write_dataset_ref(Archive& archive, Pexlor::GeoDatabase::Dataset* dataset);
// Reads a reference and opens its dataset; null when there is none or it cannot be opened.
Pexlor::GeoDatabase::Dataset* read_dataset_ref_chunk(Archive& archive);
// Why a reference that names a dataset opened none: its stored name and the reason (as the
// project loader tells a left-out layer).
struct DatasetRefMiss {
  bool missed = false;
  bool workspace_opened = false;  // the workspace opened; the dataset did not
  sunvex::str_t name;
  std::string reason;
};
// The same; when the reference names a dataset that did not open, `*miss` says which and why.
Pexlor::GeoDatabase::Dataset* read_dataset_ref_chunk(Archive& archive, DatasetRefMiss* miss);

// The folder (UTF-8, no trailing '/' needed) against which stored paths are resolved;
// empty: stored paths open nothing (the document's own database still does).
void set_document_folder(const std::string& folder);
std::string document_folder();

// The stored path mapped into `folder` as described above (UTF-8), or nothing.
std::optional<std::string> resolve_document_path(std::u16string_view stored, const std::string& folder);

// What a stored workspace reference names, for a resolver.
struct WorkspaceRef {
  uint8_t kind = 0;       // 1 or 2
  bool own = false;       // kind 1 with flag 1: the document's own database
  std::string path;       // the stored path mapped into the document's folder (empty for own)
  std::vector<uint8_t> key;
};
// Opens the workspace of a reference (null: none); installed process-wide, null restores
// the default (the document workspace, `DbWorkspace::Open`, the shapefile folders).
using WorkspaceResolver = Pexlor::GeoDatabase::Workspace* (*)(const WorkspaceRef& ref);
void set_workspace_resolver(WorkspaceResolver resolver);
