/*
 * Keeps one workspace per folder text and lets it open, create, rename and search the shapefiles
 * in that folder. The registry owns the workspaces and each workspace owns its open datasets, so
 * callers get plain pointers they must not delete. CreateDataset writes the files and then goes
 * through OpenDataset, which fills the map from which TableAt and Search take the first entry. The
 * registry's lock guards the map of workspaces, and each workspace's lock guards its own map of
 * datasets.
 */
#include "geodata/shape_workspace.h"

#include <cstdio>
#include <vector>

#include "core/archive.h"
#include "core/edit_distance.h"
#include "core/gis_exception.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_io.h"

namespace Pexlor::GeoDatabaseShape {

namespace {

using GeoDatabase::FieldType;
using sunvex::str_t;
namespace ids = GeoDatabase::geo_type_ids;

[[noreturn]] void refuse(const char16_t* message) { throw Pexlor::UserMessageException(message); }

struct FolderRegistry {
  platform::CriticalSection lock;
  std::map<str_t, std::unique_ptr<ShapeWorkspace>> workspaces;
};

// Made on first use and never destroyed: whatever closes a workspace while the process
// exits (the destructor of a caller's own static, made before or after this one) still
// finds the registry whole. Every change a dataset writes is in its files when the change
// returns, so nothing is lost when the files are left to the process's end.
FolderRegistry& registry() {
  static FolderRegistry* const instance = new FolderRegistry;
  return *instance;
}

// Shapefile type of a shape type given to CreateDataset.
int shapefile_type_for_create(int32_t shape_type) {
  // Only plain codes and the general types 50 to 54 are accepted. Codes with Z or M such as 13 or
  // 25 are refused, although shapefiles of those types can be read.
  switch (shape_type) {
    case 0: return 0;
    case 1: case 52: return 1;
    case 3: case 50: return 3;
    case 5: case 51: return 5;
    case 8: case 53: return 8;
    case 54: return 31;
    default: refuse(u"Invalid shape type");
  }
}

}  // namespace

// Only remembers the folder text. A folder that does not exist shows up when a dataset is opened
// or created.
ShapeWorkspace::ShapeWorkspace(const str_t& folder) : folder_(folder) {
  DefaultExtent = sunvex::bbox_t{sunvex::kBoxInvalid, 0, 0, 0, 0};
}

// Defined here because the header only declares ShapeDataset, and destroying the map's unique_ptrs
// needs the complete type.
ShapeWorkspace::~ShapeWorkspace() = default;

// The class has two bases, so each cast yields the address of that base within the object. The
// caller must turn the void pointer back into exactly the type the id stands for; casting it
// straight to ShapeWorkspace could give a wrong address.
void* ShapeWorkspace::QueryType(int32_t id) {
  switch (id) {
    case ids::kShapeWorkspace:
    case ids::kWorkspace:
      return static_cast<GeoDatabase::Workspace*>(this);
    case ids::kFreeTextLocator:
      return static_cast<GeoDatabase::FreeTextLocator*>(this);
    default:
      return nullptr;
  }
}

// Only the folder is stored, not the open datasets or DefaultExtent. read_shape_workspace reads
// the same chunk back.
void ShapeWorkspace::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, folder_);
  end_chunk_write(chunk);
}

void ShapeWorkspace::Read(Archive&) { throw GisNotImplementedException(); }

bool dataset_name_is_plain(const str_t& name) {
  const std::u16string_view v = name.view();
  if (v.empty() || v == u"." || v == u"..") return false;
  for (const char16_t c : v) {
    // A NUL would end the path early once it is passed as a C string, so the file opened would not
    // be the one named.
    if (c == u'/' || c == u'\\' || c == 0) return false;
  }
  return true;
}

// An open dataset is returned whatever `kind` is; kind and name are checked only before files are
// opened. The lock is held throughout, so two threads asking for one name get the same dataset.
GeoDatabase::Dataset* ShapeWorkspace::OpenDataset(const str_t& name, int32_t kind) {
  platform::CriticalSectionLock hold(lock_);
  const auto found = datasets_.find(name);
  if (found != datasets_.end()) return found->second.get();
  if (kind != 2 || !dataset_name_is_plain(name)) return nullptr;
  auto dataset = std::make_unique<ShapeDataset>(2, this, name, DefaultExtent);
  // Exceptions become null here. The dataset enters the map only after Open succeeds, so a failed
  // one is destroyed by its unique_ptr and can be tried again later.
  try {
    if (!dataset->Open()) return nullptr;
  } catch (...) {
    return nullptr;
  }
  // Taken before the move, which leaves `dataset` empty.
  ShapeDataset* opened = dataset.get();
  datasets_.emplace(name, std::move(dataset));
  return opened;
}

void ShapeWorkspace::Close() {
  FolderRegistry& r = registry();
  platform::CriticalSectionLock hold(r.lock);
  const auto found = r.workspaces.find(folder_);
  // Erasing destroys this object, so no member may be used afterwards, and pointers to it or its
  // datasets become invalid. The registry's lock is held because it outlives the workspace, unlike
  // lock_. A workspace that is not the registered one for its folder is left alone.
  if (found != r.workspaces.end() && found->second.get() == this) r.workspaces.erase(found);  // destroys this
}

// All arguments are checked before the first file is made, so a refusal up to that point leaves
// the folder as it was. An existing shapefile of the same name is replaced.
GeoDatabase::Dataset* ShapeWorkspace::CreateDataset(const str_t& name, int32_t shape_type,
                                                    const GeoDatabase::FieldDef* fields, int32_t field_count,
                                                    bool create_only) {
  if (name.empty()) refuse(u"Name of dataset is not defined");
  if (!dataset_name_is_plain(name)) refuse(u"Name of dataset is not valid");
  if (fields == nullptr) refuse(u"Fields are not defined");
  if (field_count >= 256) refuse(u"Too many fields. Max number of fields should be 255");
  for (int32_t i = 0; i < field_count; ++i) {
    if (fields[i].Type < 1 || fields[i].Type > 8) refuse(u"Field types are not right");
  }
  const int type = shapefile_type_for_create(shape_type);
  const str_t base = shapefile_base(folder_, name);
  // Results are ignored, since some of the three files may not exist yet.
  const auto remove_files = [&] {
    for (const char16_t* suffix : {u".shp", u".shx", u".dbf"}) std::remove(os_path(base + suffix).c_str());
  };
  // The handle is a temporary that closes at the end of this condition, leaving an empty .shp and
  // .shx that OpenDataset can open later.
  if (!shp_create(base + u".shp", type)) refuse(u"Error: could not create the shapefile");
  DbfHandle dbf = dbf_create(base + u".dbf");
  if (!dbf) {
    remove_files();
    refuse(u"Error: could not create the shapefile");
  }
  bool has_valid = false;
  bool ok = true;
  // Stops at the first field shapelib refuses; the files are then removed below.
  for (int32_t i = 0; i < field_count && ok; ++i) {
    const GeoDatabase::FieldDef& f = fields[i];
    const std::string field_name = os_path(f.Name);
    if (f.Name == u"VALID") has_valid = true;
    switch (static_cast<FieldType>(f.Type)) {
      case FieldType::Short:
      case FieldType::Integer:
      case FieldType::Float:
      case FieldType::Double:
        ok = DBFAddNativeFieldType(dbf.get(), field_name.c_str(), 'N', f.Length, f.Decimals) >= 0;
        break;
      case FieldType::String:
        ok = DBFAddNativeFieldType(dbf.get(), field_name.c_str(), 'C', f.Length, 0) >= 0;
        break;
      case FieldType::Date:
        // Dates are kept as text under the field's name with a leading "d": CREATED becomes
        // dCREATED. The width of 25 holds the 19 characters of an ordinary ISO date.
        ok = DBFAddNativeFieldType(dbf.get(), ("d" + field_name).c_str(), 'C', 25, 0) >= 0;
        break;
      default:
        break;  // object id and shape are part of every shapefile
    }
  }
  // Search reads VALID to skip records, so the column is added unless the caller supplied one with
  // exactly this name.
  if (ok && !has_valid) ok = DBFAddNativeFieldType(dbf.get(), "VALID", 'N', 4, 0) >= 0;
  // Closes the table before it is deleted or reopened, because shapelib may write its header only
  // on closing.
  dbf.reset();
  if (!ok) {
    // A field shapelib refuses (a width out of its range) leaves no half-made table behind.
    remove_files();
    refuse(u"Error: could not create the shapefile");
  }
  if (create_only) return nullptr;
  return OpenDataset(name, 2);
}

GeoDatabase::Table* ShapeWorkspace::TableAt(int32_t) {
  platform::CriticalSectionLock hold(lock_);
  if (datasets_.empty()) return nullptr;
  return query_type<GeoDatabase::Table>(datasets_.begin()->second.get(), ids::kTable);
}

// The workspace lock covers only the choice of the dataset and is released before the dataset's
// own lock is taken, so the two are not nested here. The workspace must stay open until the search
// returns.
void ShapeWorkspace::Search(const str_t& text, const str_t&, GeoDatabase::FreeTextResults& results, DrawProgress*) {
  results.clear();
  ShapeDataset* dataset = nullptr;
  {
    platform::CriticalSectionLock hold(lock_);
    if (datasets_.empty()) return;
    dataset = datasets_.begin()->second.get();
  }
  {
    // A file without records has no hits: no cursor is opened over it (the common case of
    // a search with no pins set).
    platform::CriticalSectionLock hold(dataset->Lock());
    int entities = 0;
    if (dataset->shp() != nullptr) SHPGetInfo(dataset->shp(), &entities, nullptr, nullptr, nullptr);
    if (entities <= 0) return;
  }
  // Limits the cursor to the three columns the loop reads.
  GeoDatabase::QueryFilter filter;
  filter.SubFields.insert(dataset->OIDFieldName());
  filter.SubFields.insert(str_t(u"NAME"));
  filter.SubFields.insert(str_t(u"VALID"));
  GeoDatabase::CursorRef cursor(dataset, dataset->OpenCursor(&filter));
  if (!cursor) return;
  const int32_t oid = cursor->FieldIndex(dataset->OIDFieldName());
  const int32_t name_index = cursor->FieldIndex(str_t(u"NAME"));
  const int32_t valid_index = cursor->FieldIndex(str_t(u"VALID"));
  const auto cell = [&](int32_t i) -> qzd::qzd_variant_t& {
    // Stands in for a column the cursor lacks. It is static so the returned reference outlives the
    // call, per thread so searches do not share it, and cleared before each use.
    static thread_local qzd::qzd_variant_t none;
    qzd::qzd_variant_t* c = cursor->ValueCell(i);
    if (c == nullptr) {
      none.clear();
      return none;
    }
    return *c;
  };
  while (cursor->MoveNext()) {
    const int32_t id = cell(oid).Get<int32_t>();
    const str_t& name = cell(name_index).Get<str_t>();
    const int32_t valid = cell(valid_index).Get<int32_t>();
    // An empty search text leaves 100, so every valid record matches; an empty name scores 0
    // against any other text.
    int32_t score = 100;
    if (!text.empty()) {
      score = name.empty() ? 0 : sunvex::similarity_percent(text.c_str(), name.c_str(), text.length(), name.length());
    }
    // With MaxResults 2 and scores 90, 70 and 80, the third hit makes three and the 70 is dropped.
    // A negative MaxResults counts as 0 and keeps nothing.
    if (score < MinScore || valid == 0) continue;
    // Keep the best hits: add, then drop the lowest when there are too many.
    results.insert(GeoDatabase::FreeTextHit{0, id, score});
    while (static_cast<int32_t>(results.size()) > std::max(MaxResults, 0)) results.erase(std::prev(results.end()));
  }
}

void ShapeWorkspace::AttachDataset(GeoDatabase::Dataset* dataset, ShapeWorkspace* workspace, const str_t& name) {
  auto* shape = query_type<ShapeDataset>(dataset, ids::kShapeDataset);
  if (shape == nullptr || workspace == nullptr || !dataset_name_is_plain(name)) return;
  platform::CriticalSectionLock hold(workspace->lock_);
  // The map is keyed by name, so the entry is taken out before the rename and put back under the
  // new key. A dataset this workspace does not own is renamed but not added.
  std::unique_ptr<ShapeDataset> held;
  for (auto it = workspace->datasets_.begin(); it != workspace->datasets_.end(); ++it) {
    if (it->second.get() == shape) {
      held = std::move(it->second);
      workspace->datasets_.erase(it);
      break;
    }
  }
  shape->Rename(name);
  // The key is the name the dataset reports after Rename, not the one asked for. Another dataset
  // already under that key is destroyed by the assignment.
  if (held) workspace->datasets_[shape->Name()] = std::move(held);
}

// Lookup and insertion share one lock, so concurrent callers get the same object. Folder texts are
// compared as written: "pins" and "pins/" make two workspaces. The pointer is valid until Close.
ShapeWorkspace* GetWorkspaceForFolder(const str_t& folder) {
  FolderRegistry& r = registry();
  platform::CriticalSectionLock hold(r.lock);
  const auto found = r.workspaces.find(folder);
  if (found != r.workspaces.end()) return found->second.get();
  auto made = std::make_unique<ShapeWorkspace>(folder);
  ShapeWorkspace* shared = made.get();
  r.workspaces.emplace(folder, std::move(made));
  return shared;
}

// Joins the workspace already registered for the stored folder, if there is one, with its open
// datasets.
ShapeWorkspace* read_shape_workspace(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const str_t folder = archive_read_string(archive);
  end_chunk_read(chunk);
  return GetWorkspaceForFolder(folder);
}

}  // namespace Pexlor::GeoDatabaseShape
