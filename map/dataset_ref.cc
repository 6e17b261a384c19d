/*
 * Saves the link from a map to a dataset and its workspace, and turns it back into an open
 * dataset. On reading, the stored path goes through `resolve_document_path` into a `WorkspaceRef`,
 * which the installed resolver or `default_resolver` opens, and the dataset is then looked up in
 * that workspace. The document folder and the resolver are process-wide, so both have to be set
 * before the references that depend on them are read.
 */
#include "map/dataset_ref.h"

#include <atomic>
#include <mutex>

#include "core/blob.h"
#include "geodata/db_workspace.h"
#include "geodata/geodatabase.h"
#include "geodata/geodatabase_ids.h"
#include "geodata/shape_workspace.h"

using Pexlor::GeoDatabase::Dataset;
using Pexlor::GeoDatabase::DbWorkspace;
using Pexlor::GeoDatabase::Table;
using Pexlor::GeoDatabase::Workspace;
using sunvex::str_t;

namespace {

struct folder_globals_t {
  std::mutex lock;
  std::string folder;
};

// The local static is built on first use, so it exists even for a caller that runs during static
// initialisation.
folder_globals_t& folder_globals() {
  static folder_globals_t g;
  return g;
}

std::atomic<WorkspaceResolver> g_resolver{nullptr};

// An empty key is passed on as null with length 0. A kind other than the two handled here gives no
// workspace.
Workspace* default_resolver(const WorkspaceRef& ref) {
  if (ref.kind == kWorkspaceKindDatabase) {
    if (ref.own) return DbWorkspace::CurrentMap();
    return DbWorkspace::Open(sunvex::string_from_utf8_system(ref.path.c_str()), ref.key.empty() ? nullptr : ref.key.data(),
                             static_cast<int32_t>(ref.key.size()));
  }
  if (ref.kind == kWorkspaceKindShapeFolder) return Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(sunvex::string_from_utf8_system(ref.path.c_str()));
  return nullptr;
}

bool is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

void set_document_folder(const std::string& folder) {
  folder_globals_t& g = folder_globals();
  std::lock_guard hold(g.lock);
  g.folder = folder;
}

// The copy is made under the lock, so a later `set_document_folder` does not change what the
// caller holds.
std::string document_folder() {
  folder_globals_t& g = folder_globals();
  std::lock_guard hold(g.lock);
  return g.folder;
}

void set_workspace_resolver(WorkspaceResolver resolver) { g_resolver.store(resolver); }

// With folder "/maps", "data\roads.db" gives "/maps/data/roads.db", "C:\gis\roads.db" gives
// "/maps/roads.db", and "../roads.db" gives nothing.
std::optional<std::string> resolve_document_path(std::u16string_view stored, const std::string& folder) {
  if (folder.empty() || stored.empty()) return std::nullopt;
  // A zero inside the path would cut it short where `default_resolver` passes it on as a C string.
  for (const char16_t c : stored) {
    if (c == 0) return std::nullopt;
  }
  const bool drive = stored.size() >= 2 && stored[1] == u':' &&
                     ((stored[0] >= u'A' && stored[0] <= u'Z') || (stored[0] >= u'a' && stored[0] <= u'z'));
  const bool absolute = drive || is_separator(stored[0]);
  // The components, '\' read as '/'; empty and "." components drop out.
  std::vector<std::u16string_view> parts;
  size_t start = drive ? 2 : 0;
  // The loop runs one step past the last character, so that the end of the text closes the last
  // component as a separator would.
  for (size_t i = start; i <= stored.size(); ++i) {
    if (i < stored.size() && !is_separator(stored[i])) continue;
    const std::u16string_view part = stored.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == u".") continue;
    // In an absolute path a ".." may pass here, because the leading components are dropped below:
    // "/a/../b.db" becomes "b.db" in the folder.
    if (part == u".." && !absolute) return std::nullopt;
    parts.push_back(part);
  }
  // "." (or "./"): the document's folder itself.
  if (parts.empty()) return absolute ? std::nullopt : std::optional<std::string>(folder);
  // An absolute path made on another machine: its last component, in the folder.
  if (absolute) parts.erase(parts.begin(), parts.end() - 1);
  // Reached by an absolute path such as "C:\data\..", whose last component would lead out of the
  // folder.
  if (parts.back() == u"..") return std::nullopt;
  std::string out = folder;
  for (const std::u16string_view part : parts) {
    if (out.empty() || out.back() != '/') out += '/';
    out += str_t(part).narrow();
  }
  return out;
}

// A workspace of another type is stored as kind 0, so the reference reads back as no dataset. The
// workspace goes before the dataset because the reader needs it open to find the dataset.
void write_dataset_ref(Archive& archive, Dataset* dataset) {
  const ChunkMarker chunk = begin_chunk_write(2, archive);
  Workspace* workspace = dataset != nullptr ? dataset->GetWorkspace() : nullptr;
  uint8_t kind = kWorkspaceKindNone;
  if (workspace != nullptr) {
    if (workspace->TypeId() == Pexlor::GeoDatabase::geo_type_ids::kDbWorkspace) kind = kWorkspaceKindDatabase;
    else if (workspace->TypeId() == Pexlor::GeoDatabase::geo_type_ids::kShapeWorkspace) kind = kWorkspaceKindShapeFolder;
  }
  archive_write_u8(archive, kind);
  if (kind != kWorkspaceKindNone) {
    workspace->Write(archive);
    dataset->Write(archive);
    if (auto* table = query_type<Table>(dataset, Pexlor::GeoDatabase::geo_type_ids::kTable)) table->WriteSubtypes(archive);
  }
  end_chunk_write(chunk);
}

namespace {

// Reads the workspace's own chunk into a reference; false when its path stays outside.
bool read_workspace_ref(Archive& archive, uint8_t kind, WorkspaceRef& ref) {
  ref.kind = kind;
  const ChunkMarker chunk = begin_chunk_read(archive);
  str_t path;
  if (kind == kWorkspaceKindDatabase) {
    ref.own = archive_read_u8(archive) == 1;
    path = archive_read_string(archive);
    const sunvex::blob_t key = archive_read_blob(archive);
    ref.key.assign(key.data(), key.data() + key.size());
  } else {
    path = archive_read_string(archive);
  }
  // The chunk is closed before the path is judged, so a refused path still leaves the archive at
  // the dataset's reference.
  end_chunk_read(chunk);
  if (ref.own) return true;
  const std::optional<std::string> resolved = resolve_document_path(path.view(), document_folder());
  if (!resolved) return false;
  ref.path = *resolved;
  return true;
}

}  // namespace

Dataset* read_dataset_ref_chunk(Archive& archive) { return read_dataset_ref_chunk(archive, nullptr); }

// `*miss` is written only when something was missed, so the caller passes a fresh one. Kind 0
// returns null without a miss.
Dataset* read_dataset_ref_chunk(Archive& archive, DatasetRefMiss* miss) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Dataset* dataset = nullptr;
  const uint8_t kind = archive_read_u8(archive);
  if (kind != 0 && kind != kWorkspaceKindDatabase && kind != kWorkspaceKindShapeFolder && miss != nullptr) {
    miss->missed = true;
    miss->reason = "its data is kept in a kind of workspace this program does not read";
  }
  if (kind == kWorkspaceKindDatabase || kind == kWorkspaceKindShapeFolder) {
    WorkspaceRef ref;
    Workspace* workspace = nullptr;
    if (read_workspace_ref(archive, kind, ref)) {
      // Loaded once, so that the test and the call use the same pointer even if another thread
      // installs a new resolver in between.
      const WorkspaceResolver resolver = g_resolver.load();
      workspace = resolver != nullptr ? resolver(ref) : default_resolver(ref);
    }
    // The dataset reference is read (and skipped) with or without a workspace.
    str_t name;
    dataset = Pexlor::GeoDatabase::read_dataset_ref(archive, workspace, &name);
    if (dataset == nullptr && miss != nullptr) {
      miss->missed = true;
      miss->workspace_opened = workspace != nullptr;
      miss->name = name;
      miss->reason = workspace == nullptr ? (kind == kWorkspaceKindDatabase ? "its database does not open"
                                                                            : "its folder of shapefiles does not open")
                                          : "the map's database holds no such table, or it does not open";
    }
    // Version 1 has no subtype data. Without a dataset the data stays unread, and closing the
    // chunk steps over it.
    if (chunk.version > 1 && dataset != nullptr) {
      if (auto* table = query_type<Table>(dataset, Pexlor::GeoDatabase::geo_type_ids::kTable)) table->ReadSubtypes(archive);
    }
  }
  end_chunk_read(chunk);
  return dataset;
}
