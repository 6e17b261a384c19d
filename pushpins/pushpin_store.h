// The per-map pushpin table: a point shapefile "bookmark" with the fields NAME (C 255),
// DESCRIPTIO (C 255), TYPE (N 4.0), CR_DATE and UP_DATE (dates, stored as dCR_DATE and
// dUP_DATE, C 25) and VALID (N 4.0, added by the shapefile store), its coordinates in WGS84
// degrees, kept in the user's data folder or wherever the map's settings name it.
//
// `PushpinStore::Open` finds the table the settings name ("BookmarkFilePath" +
// "BookmarkFileName", the folder an absolute path); when there is none, or it does not
// open, the map's own folder
//   $XDG_DATA_HOME (default ~/.local/share) /Brindlex/Trelmoss/Bookmarks/<encoded MapGUID>/
// is looked at: a "bookmark" table there is the map's table, found again (after a lost
// settings file, or a run that kept its settings in memory). Only when none opens is a new
// table made there. Whichever is used is named in the settings, unless the folder text is
// longer than the settings can hold (it is then found again in the map's folder each time).
// A table of the older form (no CR_DATE) is migrated: its live rows go into the new table
// with CR_DATE = UP_DATE = the time of opening, and it is kept beside it as
// "old_bookmarks". "bookmark" files at the new table's place are never overwritten: they
// are moved aside under a time-stamped name first ("bookmark-<stamp>"), and a table moved
// aside because it did not open is reported in `moved_aside`. No table is ever opened in
// the current directory. A map without a usable "MapGUID" has no table.
//
// Every change (insert, update, delete, a batch, the migration) runs inside the copy-aside
// journal (pushpins/pushpin_journal.h) and lands whole or not at all; a change that fails is
// rolled back and its error thrown (Pexlor::UserMessageException). A deleted row stays
// deleted (its update is refused), and every live row has its entry in the spatial index:
// an opened table whose index disagrees with its live rows gets its index made again.
//
// After opening, the table has the computed double fields "LON" and "LAT": the X and Y of
// the row's point, NaN (bits 0x7FF0000000000001) for a row without one.
//
// User-interface thread only (the table's own lock guards its files).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/gis_exception.h"
#include "core/str.h"
#include "core/variant.h"
#include "geodata/geodatabase.h"

namespace Pexlor::GeoDatabaseShape {
class ShapeDataset;
}

namespace Pexlor::Pushpins {

using Pexlor::GeoDatabaseShape::ShapeDataset;

inline constexpr char16_t kPushpinTableName[] = u"bookmark";
inline constexpr char16_t kOldPushpinTableName[] = u"old_bookmarks";

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else $HOME +
// "/.local/share"; empty when neither is known.
std::string pushpin_data_home();

// The folder of a map's table under `data_home`, with a closing '/'.
std::string pushpin_folder_for(const std::string& data_home, const std::u16string& encoded_guid);

// The computed fields' values for the cursor's row.
void pushpin_lon_value(GeoDatabase::Cursor* row, qzd::qzd_variant_t* value);
void pushpin_lat_value(GeoDatabase::Cursor* row, qzd::qzd_variant_t* value);
// The NaN of a row without a point.
double pushpin_no_coordinate();

// A pushpin as whoever shows it keeps it (a callout, a hit of a list, the edit window): its
// row and the generation of the table's rows it was read in (`Table::RowsGeneration`). A
// replacing import makes the rows anew, numbered from 0 again: a reference from before names
// no pin then, even where its row number is taken by another.
struct PinRef {
  int32_t row = -1;
  uint64_t generation = 0;
};

// A change asked through a reference that no longer names its pin (deleted, or the table's
// rows made anew): nothing was written.
class PushpinGone : public Pexlor::UserMessageException {
 public:
  PushpinGone() : Pexlor::UserMessageException(u"This pushpin no longer exists") {}
};

struct PushpinStoreOptions {
  // The map's "MapGUID" as a folder name (`encode_map_guid`); none: the map has no table.
  std::optional<std::u16string> encoded_guid;
  // The settings' file name and folder: read, and written when a table is made.
  sunvex::str_t* file_name = nullptr;
  sunvex::str_t* folder = nullptr;
  // The time of opening (the migrated rows' dates).
  sunvex::datetime_t now;
  // The data folder; empty: `pushpin_data_home()`.
  std::string data_home;
  // The data folder is a private copy a tool made of the user's tables for this run: a
  // table in the map's folder there is the one put there, not one found again, and no
  // finding is logged.
  bool private_data_home = false;
  // Set by `Open`: where a table that did not open was moved aside (its files' base,
  // UTF-8), for the user to be told; empty when nothing was.
  std::string moved_aside;
};

class PushpinStore {
 public:
  // The store, or null when the map has no table or none could be opened or made (logged).
  static std::unique_ptr<PushpinStore> Open(PushpinStoreOptions& options);

  ShapeDataset* table() const { return table_; }
  // The table's files without their endings (UTF-8).
  const std::string& base() const { return base_; }

  // The row as a reference in the rows as they are now.
  PinRef Ref(int32_t row) const;
  // True while the reference names the pin it was taken for: the rows not made anew since,
  // and the row live.
  bool IsCurrent(const PinRef& pin) const;
  // `Update` and `Delete` of the referenced pin; a reference that is not current throws
  // `PushpinGone` and nothing is written.
  void Update(const PinRef& pin, const qzd::qzd_variant_t* values);
  void Delete(const PinRef& pin);

  // values: the table's columns in order (OID, Shape, NAME, DESCRIPTIO, TYPE, CR_DATE,
  // UP_DATE); `count` of them.
  void Insert(const qzd::qzd_variant_t* values, int32_t count);
  // Writes NAME, DESCRIPTIO, TYPE, CR_DATE and UP_DATE of a live row from values[2..6] (a
  // value of type none leaves its column); a deleted row is refused, nothing written.
  void Update(int32_t row, const qzd::qzd_variant_t* values);
  // Marks the row deleted (VALID 0).
  void Delete(int32_t row);
  // Inserts every row, all or none.
  void InsertBatch(const std::vector<std::vector<qzd::qzd_variant_t>>& rows);
  // Runs `change` on the table inside the journal, then tells the change listener. A change
  // that fails leaves the table, and the generation of its rows, as they were.
  // `replaces_files`: the change starts by making the table's files anew
  // (`RecreateShapeDataset`) and writes nothing into the files it finds.
  void Change(const std::function<void()>& change, bool replaces_files = false);
  // Called after every change that was kept (insert, update, delete, batch, import); null:
  // nobody. Whoever shows pushpins follows the table through it.
  void SetChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  PushpinStore(ShapeDataset* table, std::string base) : table_(table), base_(std::move(base)) {}
  // When the index and the live rows disagree, the index is made again from the live rows
  // (inside the journal); the rows themselves are never touched.
  void MendIndex();

  ShapeDataset* table_;
  std::string base_;
  std::function<void()> changed_;
};

// The pushpin table's five field descriptions (NAME, DESCRIPTIO, TYPE, CR_DATE, UP_DATE).
std::vector<GeoDatabase::FieldDef> pushpin_field_defs();

}  // namespace Pexlor::Pushpins
