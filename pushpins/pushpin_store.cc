#include "pushpins/pushpin_store.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/delegate.h"
#include "core/gis_exception.h"
#include "core/shape.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_io.h"
#include "geodata/shape_workspace.h"
#include "platform/app_log.h"
#include "platform/settings_store.h"
#include "platform/text_convert.h"
#include "pushpins/pushpin_journal.h"

namespace Pexlor::Pushpins {

namespace {

using GeoDatabase::FieldDef;
using GeoDatabase::FieldType;
using GeoDatabaseShape::ShapeWorkspace;
using qzd::qzd_variant_t;
using sunvex::str_t;

constexpr const char* kFileEndings[] = {".shp", ".shx", ".dbf", ".shp.index"};

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Makes every missing folder of an absolute path.
bool make_folders(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    if (!make_folder(path.substr(0, at))) return false;
  }
  return path.back() == '/' || make_folder(path);
}

std::string utf8(const str_t& text) { return platform::utf16_to_utf8(text.view()); }

// "YYYYMMDDTHHMMSS" of the local time now (the moved-aside files' mark).
std::string time_stamp() {
  const str_t iso = GeoDatabaseShape::FormatIsoDate(sunvex::datetime_t::now());
  std::string out;
  for (const char c : utf8(iso)) {
    if (c != '-' && c != ':') out.push_back(c);
  }
  return out;
}

// Moves the files of the table at `base` aside when there are any, so nothing made there
// afterwards overwrites them.
// Answers where they went (the new base), empty when there were none.
std::string move_aside(const std::string& base) {
  if (!file_exists(base + ".shp") && !file_exists(base + ".dbf") && !file_exists(base + ".shx")) return std::string();
  std::string target = base + "-" + time_stamp();
  for (int n = 2; file_exists(target + ".shp") || file_exists(target + ".dbf"); ++n)
    target = base + "-" + time_stamp() + "-" + std::to_string(n);
  for (const char* ending : kFileEndings) {
    if (file_exists(base + ending) && std::rename((base + ending).c_str(), (target + ending).c_str()) != 0)
      throw std::runtime_error("cannot move the earlier pushpin table aside");
  }
  platform::log_line("an earlier pushpin table was moved aside to " + target);
  return target;
}

// The first point of the row's "Shape", or nothing.
bool row_point(GeoDatabase::Cursor* row, double* x, double* y) {
  if (row == nullptr) return false;
  const int32_t index = row->FieldIndex(str_t(u"Shape"));
  const qzd_variant_t* cell = index >= 0 ? row->ValueCell(index) : nullptr;
  if (cell == nullptr || cell->type() != qzd::variant_type::kShape) return false;
  const sunvex::shp_t& shape = cell->Get<sunvex::shp_t>();
  if (shape.num_points() <= 0 || shape.points() == nullptr) return false;
  *x = shape.point(0).x;
  *y = shape.point(0).y;
  return true;
}

struct ComputedCoordinates {
  void Lon(GeoDatabase::Cursor* row, qzd_variant_t* value) { pushpin_lon_value(row, value); }
  void Lat(GeoDatabase::Cursor* row, qzd_variant_t* value) { pushpin_lat_value(row, value); }
};
ComputedCoordinates computed_coordinates;

void register_coordinates(ShapeDataset* table) {
  for (const char16_t* name : {u"LON", u"LAT"}) {
    if (table->HasComputedField(str_t(name))) continue;
    auto def = std::make_unique<FieldDef>();
    def->Name = def->Alias = str_t(name);
    def->Type = static_cast<int32_t>(FieldType::Double);
    def->Computed = 1;
    auto provider = name[1] == u'O' ? make_member_delegate(&computed_coordinates, &ComputedCoordinates::Lon)
                                    : make_member_delegate(&computed_coordinates, &ComputedCoordinates::Lat);
    table->RegisterField(std::move(def), {str_t(u"Shape")}, std::move(provider));
  }
}

bool has_creation_date(ShapeDataset* table) { return table->FieldByName(str_t(u"CR_DATE")) != nullptr; }

ShapeDataset* open_table(ShapeWorkspace* workspace, const str_t& name) {
  const std::string base = GeoDatabaseShape::os_path(GeoDatabaseShape::shapefile_base(workspace->folder(), name));
  const bool recovered = recover_pushpin_journal(base);
  if (recovered) platform::log_line("the pushpin table's last change was cut short and is undone: " + base);
  auto* table = query_type<ShapeDataset>(workspace->OpenDataset(name, 2), GeoDatabase::geo_type_ids::kShapeDataset);
  if (table != nullptr && recovered) table->RebuildIndex();
  return table;
}

}  // namespace

std::string pushpin_data_home() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return std::string();
}

std::string pushpin_folder_for(const std::string& data_home, const std::u16string& encoded_guid) {
  std::string folder = data_home;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder + "Brindlex/Trelmoss/Bookmarks/" + platform::utf16_to_utf8(encoded_guid) + "/";
}

double pushpin_no_coordinate() { return std::bit_cast<double>(uint64_t{0x7FF0000000000001}); }

void pushpin_lon_value(GeoDatabase::Cursor* row, qzd_variant_t* value) {
  double x = 0, y = 0;
  value->set_double(row_point(row, &x, &y) ? x : pushpin_no_coordinate());
}

void pushpin_lat_value(GeoDatabase::Cursor* row, qzd_variant_t* value) {
  double x = 0, y = 0;
  value->set_double(row_point(row, &x, &y) ? y : pushpin_no_coordinate());
}

std::vector<FieldDef> pushpin_field_defs() {
  const auto def = [](const char16_t* name, FieldType type, int32_t width) {
    FieldDef f;
    f.Name = f.Alias = str_t(name);
    f.Type = static_cast<int32_t>(type);
    f.Length = width;
    return f;
  };
  return {def(u"NAME", FieldType::String, 255), def(u"DESCRIPTIO", FieldType::String, 255),
          def(u"TYPE", FieldType::Integer, 4), def(u"CR_DATE", FieldType::Date, 0),
          def(u"UP_DATE", FieldType::Date, 0)};
}

namespace {

// The settings store keeps a text of fewer than `kMaxTextUnits` units; a folder text
// beyond that is not named there (the table is found again in the map's folder).
bool settings_can_hold(const str_t& text) { return text.view().size() + 1 < platform::SettingsStore::kMaxTextUnits; }

bool has_table_files(const std::string& base) {
  return file_exists(base + ".shp") || file_exists(base + ".dbf") || file_exists(base + ".shx");
}

}  // namespace

std::unique_ptr<PushpinStore> PushpinStore::Open(PushpinStoreOptions& options) {
  options.moved_aside.clear();
  if (!options.encoded_guid || options.file_name == nullptr || options.folder == nullptr) return nullptr;
  const sunvex::bbox_t extent{sunvex::kBoxFinite, -180, 180, -180, 180};
  try {
    const std::string home = options.data_home.empty() ? pushpin_data_home() : options.data_home;
    if (home.empty()) throw std::runtime_error("no data folder for the pushpins");
    const std::string folder = pushpin_folder_for(home, *options.encoded_guid);
    const str_t folder_text(std::u16string_view(platform::utf8_to_utf16(folder)));
    const std::string base = folder + "bookmark";

    ShapeDataset* table = nullptr;
    ShapeDataset* old = nullptr;
    std::unique_ptr<PushpinJournal> migration;
    bool found_failed = false;
    // Opens the table `name` in `where`: the current form becomes the table, the older form
    // is kept as the old table for migration. False when it does not open.
    const auto try_open = [&](const str_t& where, const str_t& name) {
      ShapeWorkspace* workspace = GeoDatabaseShape::GetWorkspaceForFolder(where);
      workspace->DefaultExtent = extent;
      ShapeDataset* opened = open_table(workspace, name);
      if (opened == nullptr) return false;
      if (has_creation_date(opened)) {
        table = opened;
        return true;
      }
      // An older table: its files are journaled, so a migration cut short is undone and
      // made again at the next opening.
      old = opened;
      old->ReleaseFiles();
      migration = std::make_unique<PushpinJournal>(
          GeoDatabaseShape::os_path(GeoDatabaseShape::shapefile_base(workspace->folder(), old->Name())));
      migration->Begin();
      if (!old->ReloadFiles()) throw std::runtime_error("cannot read the older pushpin table");
      ShapeWorkspace::AttachDataset(old, workspace, str_t(kOldPushpinTableName));
      return true;
    };
    // The table the settings name; a folder that is not an absolute path names none (it
    // would be looked up in the current directory).
    const bool named = !options.file_name->empty() && !options.folder->empty() && options.folder->view()[0] == u'/';
    bool named_here = false;
    if (named) {
      const std::string named_base = GeoDatabaseShape::os_path(
          GeoDatabaseShape::shapefile_base(*options.folder, *options.file_name));
      named_here = named_base == base;
      if (!try_open(*options.folder, *options.file_name)) {
        platform::log_line("the pushpin table the settings name does not open: " + named_base);
        found_failed = named_here;
      }
    }
    // Else the map's own folder: a table there is the map's table, found again.
    if (table == nullptr && old == nullptr && !named_here && has_table_files(base)) {
      if (try_open(folder_text, str_t(kPushpinTableName))) {
        if (!options.private_data_home) platform::log_line("the map's pushpin table is found again in " + folder);
        if (table != nullptr) {
          *options.folder = settings_can_hold(folder_text) ? folder_text : str_t();
          *options.file_name = settings_can_hold(folder_text) ? str_t(kPushpinTableName) : str_t();
        }
      } else {
        found_failed = true;
      }
    }
    if (table == nullptr) {
      if (!make_folders(folder)) throw std::runtime_error("cannot make the pushpin folder " + folder);
      ShapeWorkspace* workspace = GeoDatabaseShape::GetWorkspaceForFolder(folder_text);
      workspace->DefaultExtent = extent;
      // (A migration in this very folder holds the journal of this base itself.)
      if (!migration) recover_pushpin_journal(base);
      // Whatever lies at the new table's place is kept: moved aside, never overwritten.
      if (GeoDatabase::Dataset* stale = workspace->OpenDataset(str_t(kPushpinTableName), 0)) {
        if (auto* shape = query_type<ShapeDataset>(stale, GeoDatabase::geo_type_ids::kShapeDataset)) shape->ReleaseFiles();
      }
      const std::string target = move_aside(base);
      // A table that did not open is told about; an older one migrated is kept aside quietly.
      if (found_failed && !target.empty()) options.moved_aside = target;
      const std::vector<FieldDef> fields = pushpin_field_defs();
      table = query_type<ShapeDataset>(
          workspace->CreateDataset(str_t(kPushpinTableName), 52, fields.data(), static_cast<int32_t>(fields.size()), false),
          GeoDatabase::geo_type_ids::kShapeDataset);
      if (table == nullptr) throw std::runtime_error("cannot make the pushpin table");
      if (table->shp() == nullptr && !table->ReloadFiles()) throw std::runtime_error("cannot open the new pushpin table");
      *options.folder = settings_can_hold(folder_text) ? folder_text : str_t();
      *options.file_name = settings_can_hold(folder_text) ? str_t(kPushpinTableName) : str_t();
      if (old != nullptr) {
        std::vector<qzd_variant_t> defaults(8);
        defaults[5].set_datetime(options.now);
        defaults[6].set_datetime(options.now);
        GeoDatabaseShape::CopyShapeFeatures(table, old, defaults.data());
        PushpinJournal(base).Commit();  // syncs the new table's files
      }
    }
    if (migration) migration->Commit();
    register_coordinates(table);
    const std::string table_base =
        GeoDatabaseShape::os_path(GeoDatabaseShape::shapefile_base(
            static_cast<ShapeWorkspace*>(table->GetWorkspace())->folder(), table->Name()));
    std::unique_ptr<PushpinStore> store(new PushpinStore(table, table_base));
    store->MendIndex();
    return store;
  } catch (const Pexlor::UserMessageException& e) {
    platform::log_line("the pushpin table cannot be opened: " + utf8(e.message));
  } catch (const std::exception& e) {
    platform::log_line(std::string("the pushpin table cannot be opened: ") + e.what());
  } catch (...) {
    platform::log_line("the pushpin table cannot be opened");
  }
  return nullptr;
}

void PushpinStore::MendIndex() {
  if (table_->IndexMatchesLiveRecords()) return;
  // A table written before deleted rows were kept out of the index (or by another
  // program): pins valid but never drawn or found, or entries of deleted ones.
  platform::log_line("the pushpin table's index did not match its pins and is made again: " + base_);
  try {
    Change([&] { table_->RebuildIndex(); });
  } catch (const Pexlor::UserMessageException& e) {
    platform::log_line("the pushpin table's index could not be made again: " + utf8(e.message));
  }
}

void PushpinStore::Change(const std::function<void()>& change, bool replaces_files) {
  PushpinJournal journal(base_);
  const uint64_t generation = table_->RowsGeneration();
  try {
    // Files held open for writing may still get bytes when they are closed: they are
    // copied aside, never linked.
    journal.Begin(replaces_files && !table_->writable());
  } catch (const std::exception& e) {
    throw Pexlor::UserMessageException(str_t(std::u16string_view(platform::utf8_to_utf16(e.what()))));
  }
  try {
    change();
    pushpin_step(JournalStep::kChanged);
    journal.Commit();
  } catch (...) {
    // Back to the table as it was before the change; its error goes on to the caller.
    table_->ReleaseFiles();
    if (!journal.Restore()) platform::log_line("the pushpin table could not be put back; it will be at the next start");
    table_->ReloadFiles();
    // The rows are those of before the change: references taken then name their pins again.
    table_->RestoreRowsGeneration(generation);
    try {
      throw;
    } catch (const Pexlor::UserMessageException&) {
      throw;
    } catch (const std::exception& e) {
      throw Pexlor::UserMessageException(str_t(std::u16string_view(platform::utf8_to_utf16(e.what()))));
    } catch (...) {
      throw Pexlor::UserMessageException(u"Cannot add feature to spatial index");
    }
  }
  if (changed_) changed_();
}

void PushpinStore::Insert(const qzd_variant_t* values, int32_t count) {
  Change([&] { table_->InsertFeature(values, count, true); });
}

void PushpinStore::Update(int32_t row, const qzd_variant_t* values) {
  // Refused before the journal starts: nothing is written at all.
  if (!table_->IsLive(row)) throw Pexlor::UserMessageException(u"Cannot add feature to spatial index");
  Change([&] { table_->UpdateFeature(row, values); });
}

void PushpinStore::Delete(int32_t row) {
  Change([&] { table_->DeleteFeature(row); });
}

PinRef PushpinStore::Ref(int32_t row) const { return PinRef{row, table_->RowsGeneration()}; }

bool PushpinStore::IsCurrent(const PinRef& pin) const {
  return pin.generation == table_->RowsGeneration() && table_->IsLive(pin.row);
}

void PushpinStore::Update(const PinRef& pin, const qzd_variant_t* values) {
  if (!IsCurrent(pin)) throw PushpinGone();
  Update(pin.row, values);
}

void PushpinStore::Delete(const PinRef& pin) {
  if (!IsCurrent(pin)) throw PushpinGone();
  Delete(pin.row);
}

void PushpinStore::InsertBatch(const std::vector<std::vector<qzd_variant_t>>& rows) {
  Change([&] {
    for (size_t i = 0; i < rows.size(); ++i) {
      table_->InsertFeature(rows[i].data(), static_cast<int32_t>(rows[i].size()), i + 1 == rows.size());
      pushpin_step(JournalStep::kRowWritten);
    }
  });
}

}  // namespace Pexlor::Pushpins
