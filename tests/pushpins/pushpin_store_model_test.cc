// test-label: pushpins
// The pushpin table against a model of it. A fixed-seed sequence of adds, edits, deletes,
// updates of deleted rows (refused, nothing written), replacing imports and reopenings:
// after every step the live rows, the spatial index and the exported KML hold exactly the
// model's pins, and of the references to pins kept along the way exactly those whose pin
// is still there reach a row (edits and deletes through the others are refused, nothing
// written). And
// tables whose index disagrees with their live rows (written so by the test) are mended
// when they open, without losing a pin.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "core/shape.h"
#include "draw/display_transform.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"
#include "geodata/spatial_index_file.h"
#include "map/feature_layer.h"
#include "platform/text_convert.h"
#include "pushpins/kml_export.h"
#include "pushpins/pin_files.h"
#include "pushpins/pin_set.h"
#include "pushpins/pushpin_journal.h"
#include "pushpins/pushpin_layer.h"
#include "pushpins/pushpin_store.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Pexlor::GeoDatabase::CursorRef;
using Pexlor::GeoDatabase::QueryFilter;
using Pexlor::GeoDatabase::SpatialFilter;
using Pexlor::GeoDatabaseShape::GetWorkspaceForFolder;
using Pexlor::GeoDatabaseShape::ShapeDataset;
using Pexlor::GeoDatabaseShape::SpatialIndexFile;
using Pexlor::Pushpins::PinRef;
using Pexlor::Pushpins::PushpinGone;
using Pexlor::Pushpins::PushpinStore;
using Pexlor::Pushpins::PushpinStoreOptions;
using qzd::qzd_variant_t;
using sunvex::str_t;

str_t wide(const std::string& s) { return str_t(std::u16string_view(platform::utf8_to_utf16(s))); }
std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

struct Pin {
  std::string name;
  int32_t type = 8;
  double x = 0, y = 0;
  bool operator==(const Pin& o) const { return name == o.name && type == o.type && x == o.x && y == o.y; }
};
using Model = std::map<int32_t, Pin>;  // live record number -> pin

std::ostream& operator<<(std::ostream& out, const Pin& p) {
  return out << p.name << " " << p.type << " (" << p.x << ", " << p.y << ")";
}

const Pexlor::Pushpins::PinSet& pins() {
  static const Pexlor::Pushpins::PinSet set = Pexlor::Pushpins::PinSet::Build();
  return set;
}

std::vector<qzd_variant_t> row_of(const Pin& p) {
  std::vector<qzd_variant_t> v(7);
  v[0].set_int32(0);
  v[1].set_shape(sunvex::make_point_shape(p.x, p.y));
  v[2].set_string(wide(p.name));
  v[3].set_string(str_t(u"note"));
  v[4].set_int32(p.type);
  v[5].set_datetime(sunvex::datetime_t(2026, 1, 2, 3, 4, 5));
  v[6].set_datetime(sunvex::datetime_t(2026, 1, 2, 3, 4, 5));
  return v;
}

// An edit as the map window writes it: name and symbol, the update date.
std::vector<qzd_variant_t> edit_of(const std::string& name, int32_t type) {
  std::vector<qzd_variant_t> v(7);
  v[0].set_int32(0);
  v[1].set_int32(0);
  v[2].set_string(wide(name));
  v[3].set_string(str_t(u"edited"));
  v[4].set_int32(type);
  v[6].set_datetime(sunvex::datetime_t(2026, 6, 7, 8, 9, 10));
  return v;
}

std::string file_bytes(const std::string& path) {
  const std::vector<uint8_t> b = storage_test::read_bytes(path);
  return std::string(b.begin(), b.end());
}

class PushpinModelTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1); }
  void TearDown() override { Close(); }

  std::unique_ptr<PushpinStore> Open() {
    PushpinStoreOptions options;
    options.encoded_guid = std::u16string(u"{model}");
    options.file_name = &file_name_;
    options.folder = &folder_;
    options.now = sunvex::datetime_t(2026, 12, 16, 21, 0, 0);
    return PushpinStore::Open(options);
  }
  // Forgets the opened table, as the end of a run does.
  void Close() {
    if (!folder_.empty()) GetWorkspaceForFolder(folder_)->Close();
  }
  std::string Base() const { return narrow(folder_) + "bookmark"; }

  // The live rows read by a walk of the whole table.
  static Model LiveRows(ShapeDataset* d) {
    QueryFilter all;
    for (const char16_t* f : {u"OID", u"Shape", u"NAME", u"TYPE", u"VALID"}) all.SubFields.insert(str_t(f));
    CursorRef c(d, d->OpenCursor(&all));
    Model out;
    const auto cell = [&](const char16_t* n) { return c->ValueCell(c->FieldIndex(str_t(n))); };
    while (c->MoveNext()) {
      if (cell(u"VALID")->Get<int32_t>() == 0) continue;
      const sunvex::xy_t xy = cell(u"Shape")->Get<sunvex::shp_t>().point(0);
      out[cell(u"OID")->Get<int32_t>()] = Pin{narrow(cell(u"NAME")->Get<str_t>()), cell(u"TYPE")->Get<int32_t>(), xy.x, xy.y};
    }
    return out;
  }
  // The records a spatial search over `box` finds, in number order.
  static std::vector<int32_t> Found(ShapeDataset* d, const sunvex::bbox_t& box) {
    SpatialFilter search(str_t(u"Shape"), box, nullptr, str_t(), 0, 0);
    search.SubFields = {str_t(u"OID")};
    CursorRef c(d, d->OpenCursor(&search));
    std::vector<int32_t> out;
    while (c->MoveNext()) out.push_back(c->ValueCell(c->FieldIndex(str_t(u"OID")))->Get<int32_t>());
    std::sort(out.begin(), out.end());
    return out;
  }
  // (name, x, y) of every placemark of the table exported as KML, by name.
  static std::map<std::string, Pin> Exported(ShapeDataset* d) {
    auto layer = Pexlor::Pushpins::make_pushpin_layer(d, pins(), 96, str_t(u"Pushpins"));
    DisplayTransform transform(RectF{0, 0, 400, 300}, 0, 96, 1000);
    Pexlor::Pushpins::KmlExporter exporter;
    exporter.SetDisplayTransform(&transform);
    const std::string kml = exporter.DocumentText(layer.get());
    std::map<std::string, Pin> out;
    for (size_t at = kml.find("<Placemark>"); at != std::string::npos; at = kml.find("<Placemark>", at + 1)) {
      const size_t name = kml.find("<name>", at) + 6;
      const size_t coordinates = kml.find("<coordinates>", at) + 13;
      Pin p;
      p.name = kml.substr(name, kml.find("</name>", name) - name);
      p.x = std::strtod(kml.c_str() + coordinates, nullptr);
      p.y = std::strtod(kml.c_str() + kml.find(',', coordinates) + 1, nullptr);
      out[p.name] = p;
    }
    return out;
  }
  // Live rows, index and KML against the model.
  static void ExpectAgrees(ShapeDataset* d, const Model& model, const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(LiveRows(d), model);
    EXPECT_TRUE(d->IndexMatchesLiveRecords());
    std::vector<int32_t> ids;
    for (const auto& [id, pin] : model) ids.push_back(id);
    EXPECT_EQ(Found(d, sunvex::bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90}), ids);
    for (const auto& [id, pin] : model) {
      const std::vector<int32_t> here =
          Found(d, sunvex::bbox_t{sunvex::kBoxFinite, pin.x - 1e-9, pin.x + 1e-9, pin.y - 1e-9, pin.y + 1e-9});
      EXPECT_NE(std::find(here.begin(), here.end(), id), here.end()) << pin;
    }
    const std::map<std::string, Pin> kml = Exported(d);
    ASSERT_EQ(kml.size(), model.size());
    for (const auto& [id, pin] : model) {
      const auto found = kml.find(pin.name);
      ASSERT_NE(found, kml.end()) << pin;
      EXPECT_NEAR(found->second.x, pin.x, 1e-6) << pin;
      EXPECT_NEAR(found->second.y, pin.y, 1e-6) << pin;
    }
  }

  storage_test::temp_dir_t dir_;
  str_t file_name_, folder_;
};

enum class Step { kAdd, kEdit, kDelete, kUpdateDeleted, kUpdateMissing, kReplace, kFailedReplace, kStaleChange, kReopen };

TEST_F(PushpinModelTest, ARandomSequenceKeepsRowsIndexAndKmlWithTheModel) {
  // How often each step comes (out of 20).
  constexpr struct {
    Step step;
    int weight;
  } kSteps[] = {{Step::kAdd, 7},           {Step::kEdit, 3},    {Step::kDelete, 3},      {Step::kUpdateDeleted, 1},
                {Step::kUpdateMissing, 1}, {Step::kReplace, 2}, {Step::kFailedReplace, 1}, {Step::kStaleChange, 1},
                {Step::kReopen, 2}};
  std::mt19937 random(106);
  auto store = Open();
  ASSERT_NE(store, nullptr);
  Model model;
  std::vector<int32_t> deleted;
  int32_t records = 0;
  int refused = 0, reopened = 0, replaced = 0, failed_replaces = 0, stale_refused = 0, deletes = 0;
  const auto pick = [&](const std::vector<int32_t>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  // References taken along the way, and whether the model says their pin is still there.
  struct Kept {
    PinRef ref;
    bool there = true;
  };
  std::vector<Kept> kept;
  const auto files = [&] {
    std::vector<std::string> bytes;
    for (const char* ending : {".shp", ".shx", ".dbf"}) bytes.push_back(file_bytes(Base() + ending));
    return bytes;
  };
  for (int n = 0; n < 110; ++n) {
    int roll = std::uniform_int_distribution<int>(0, 19)(random);
    Step step = Step::kAdd;
    for (const auto& s : kSteps) {
      if (roll < s.weight) {
        step = s.step;
        break;
      }
      roll -= s.weight;
    }
    std::vector<int32_t> live;
    for (const auto& [id, pin] : model) live.push_back(id);
    if ((step == Step::kEdit || step == Step::kDelete) && live.empty()) step = Step::kAdd;
    if (step == Step::kUpdateDeleted && deleted.empty()) step = Step::kUpdateMissing;
    const bool any_stale = std::any_of(kept.begin(), kept.end(), [](const Kept& k) { return !k.there; });
    if (step == Step::kStaleChange && !any_stale) step = Step::kReplace;
    std::string what;
    switch (step) {
      case Step::kAdd: {
        Pin p{"pin" + std::to_string(n), std::uniform_int_distribution<int32_t>(0, 9)(random),
              std::uniform_int_distribution<int>(-1799, 1799)(random) / 10.0,
              std::uniform_int_distribution<int>(-899, 899)(random) / 10.0};
        what = "add " + p.name;
        store->Insert(row_of(p).data(), 7);
        model[records++] = p;
        break;
      }
      case Step::kEdit: {
        // Through a reference kept from an earlier step whose pin is there, when there is one.
        std::vector<PinRef> current;
        for (const Kept& k : kept)
          if (k.there) current.push_back(k.ref);
        const PinRef ref = current.empty() ? store->Ref(pick(live))
                                           : current[std::uniform_int_distribution<size_t>(0, current.size() - 1)(random)];
        Pin& p = model[ref.row];
        p.name = "edit" + std::to_string(n);
        p.type = std::uniform_int_distribution<int32_t>(0, 9)(random);
        what = "edit " + std::to_string(ref.row);
        store->Update(ref, edit_of(p.name, p.type).data());
        break;
      }
      case Step::kDelete: {
        const int32_t id = pick(live);
        what = "delete " + std::to_string(id);
        store->Delete(id);
        model.erase(id);
        deleted.push_back(id);
        ++deletes;
        for (Kept& k : kept)
          if (k.ref.row == id) k.there = false;
        break;
      }
      case Step::kReplace:
      case Step::kFailedReplace: {
        // A file of as many placemarks as the table has rows (deleted ones too), imported in
        // place of the pins: the new rows take every number the old ones had. One that fails
        // at its last row is undone whole: the pins, and the references to them, as before.
        const bool fails = step == Step::kFailedReplace;
        const int32_t count = std::max(records, 1);
        const std::string path = dir_.file("replace" + std::to_string(n) + ".kml");
        std::ofstream kml(path);
        kml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
        Model imported;
        for (int32_t i = 0; i < count; ++i) {
          Pin p{"imp" + std::to_string(n) + "_" + std::to_string(i), 0,
                std::uniform_int_distribution<int>(-1799, 1799)(random) / 10.0,
                std::uniform_int_distribution<int>(-899, 899)(random) / 10.0};
          kml << "<Placemark><name>" << p.name << "</name><Point><coordinates>" << p.x << "," << p.y
              << ",0</coordinates></Point></Placemark>\n";
          imported[i] = p;
        }
        kml << "</Document></kml>\n";
        kml.close();
        what = std::string(fails ? "failing " : "") + "replacing import of " + std::to_string(count);
        int written = 0;
        if (fails) {
          Pexlor::Pushpins::set_pushpin_step_hook([&written, count](Pexlor::Pushpins::JournalStep s) {
            if (s == Pexlor::Pushpins::JournalStep::kRowWritten && ++written == count)
              throw Pexlor::UserMessageException(u"Cannot add feature to spatial index");
          });
        }
        const Pexlor::Pushpins::PinFileResult r = Pexlor::Pushpins::import_pushpins(*store, path, false);
        Pexlor::Pushpins::set_pushpin_step_hook(nullptr);
        if (fails) {
          EXPECT_FALSE(r.ok) << what;
          EXPECT_EQ(written, count) << what;
          ++failed_replaces;
          break;
        }
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.count, count);
        model = imported;
        records = count;
        deleted.clear();
        for (Kept& k : kept) k.there = false;
        ++replaced;
        break;
      }
      case Step::kStaleChange: {
        // Through a reference whose pin is gone (its row perhaps another pin's now): refused
        // as gone, and not a byte of the table changes.
        std::vector<size_t> stale;
        for (size_t i = 0; i < kept.size(); ++i)
          if (!kept[i].there) stale.push_back(i);
        const PinRef ref = kept[stale[std::uniform_int_distribution<size_t>(0, stale.size() - 1)(random)]].ref;
        what = "edit and delete through a stale reference to row " + std::to_string(ref.row);
        const std::vector<std::string> before = files();
        EXPECT_THROW(store->Update(ref, edit_of("ghost", 1).data()), PushpinGone) << what;
        EXPECT_THROW(store->Delete(ref), PushpinGone) << what;
        EXPECT_EQ(files(), before) << what;
        ++stale_refused;
        break;
      }
      case Step::kUpdateDeleted:
      case Step::kUpdateMissing: {
        // Refused with the store's error, and not a byte of the table changes.
        const int32_t id = step == Step::kUpdateDeleted ? pick(deleted) : records + n % 3;
        what = "update of the gone row " + std::to_string(id);
        std::vector<std::string> before;
        for (const char* ending : {".shp", ".shx", ".dbf"}) before.push_back(file_bytes(Base() + ending));
        EXPECT_THROW(store->Update(id, edit_of("ghost", 1).data()), Pexlor::UserMessageException) << what;
        if (step == Step::kUpdateMissing) EXPECT_THROW(store->Delete(id), Pexlor::UserMessageException) << what;
        size_t i = 0;
        for (const char* ending : {".shp", ".shx", ".dbf"}) EXPECT_EQ(file_bytes(Base() + ending), before[i++]) << what << ending;
        ++refused;
        break;
      }
      case Step::kReopen:
        what = "reopen";
        store.reset();
        Close();
        store = Open();
        ASSERT_NE(store, nullptr);
        // (References do not outlive the table they were taken from.)
        for (Kept& k : kept) k.there = false;
        ++reopened;
        break;
    }
    ExpectAgrees(store->table(), model, "step " + std::to_string(n) + ": " + what);
    if (HasFatalFailure()) return;
    // Every kept reference reaches a row exactly when its pin is there.
    for (const Kept& k : kept) EXPECT_EQ(store->IsCurrent(k.ref), k.there) << "step " << n << ": " << what << ", row " << k.ref.row;
    // A reference to a pin shown now, kept for the steps to come.
    if (!model.empty()) {
      std::vector<int32_t> live;
      for (const auto& [id, pin] : model) live.push_back(id);
      kept.push_back(Kept{store->Ref(pick(live)), true});
    }
  }
  EXPECT_GT(replaced, 2);
  EXPECT_GT(failed_replaces, 0);
  EXPECT_GT(stale_refused, 1);
  // The sequence reached every kind of step.
  EXPECT_GT(refused, 3);
  EXPECT_GT(reopened, 3);
  EXPECT_GT(deletes, 5);
  // A last reopening: all of it was on disk.
  store.reset();
  Close();
  store = Open();
  ASSERT_NE(store, nullptr);
  ExpectAgrees(store->table(), model, "after the last reopening");
}

// Ways a table's index can disagree with its live rows, each written by the test into a
// table of three pins (A, B live; C deleted) while it is closed.
struct Ghost {
  const char* what;
  void (*write)(const std::string& base, double cx, double cy);
};

void drop_entry_of_a(const std::string& base, double, double) {
  SpatialIndexFile index;
  index.Open(wide(base + ".shp.index"));
  index.Remove(0);
  index.Close();
}

void add_entry_of_c(const std::string& base, double cx, double cy) {
  SpatialIndexFile index;
  index.Open(wide(base + ".shp.index"));
  index.Insert(2, cx, cy);
  index.Close();
}

void move_entry_of_b(const std::string& base, double, double) {
  SpatialIndexFile index;
  index.Open(wide(base + ".shp.index"));
  index.Remove(1);
  index.Insert(1, -100, -50);
  index.Close();
}

void revive_c(const std::string& base, double, double) {
  // The deleted row made live again as the edit of a deleted pin used to: its entry gone.
  DBFHandle dbf = DBFOpen((base + ".dbf").c_str(), "r+b");
  ASSERT_NE(dbf, nullptr);
  DBFWriteIntegerAttribute(dbf, 2, DBFGetFieldCount(dbf) - 1, 1);
  DBFClose(dbf);
}

TEST_F(PushpinModelTest, ATableWhoseIndexDisagreesIsMendedAtOpening) {
  const Ghost ghosts[] = {
      {"a live row without its entry", drop_entry_of_a},
      {"an entry of a deleted row", add_entry_of_c},
      {"an entry away from its row's point", move_entry_of_b},
      {"a deleted row made live without its entry", revive_c},
  };
  // The pins spread, and all three at one place.
  const struct {
    const char* what;
    Pin a, b, c;
  } layouts[] = {
      {"spread", {"A", 8, 10, 10}, {"B", 3, 20, 20}, {"C", 1, 30, 30}},
      {"at one place", {"A", 8, 10, 10}, {"B", 3, 10, 10}, {"C", 1, 10, 10}},
  };
  for (const auto& layout : layouts) {
    for (const Ghost& ghost : ghosts) {
      SCOPED_TRACE(std::string(layout.what) + ": " + ghost.what);
      fs::remove_all(dir_.file("data"));
      file_name_ = folder_ = str_t();
      auto store = Open();
      ASSERT_NE(store, nullptr);
      Model model;
      for (const Pin& p : {layout.a, layout.b, layout.c}) store->Insert(row_of(p).data(), 7);
      store->Delete(2);
      model[0] = layout.a;
      model[1] = layout.b;
      store.reset();
      Close();
      ghost.write(Base(), layout.c.x, layout.c.y);
      if (ghost.write == revive_c) model[2] = layout.c;  // a live row: the user keeps it

      store = Open();
      ASSERT_NE(store, nullptr);
      ExpectAgrees(store->table(), model, "opened");
      // The mend ran inside the journal, which is closed again.
      EXPECT_FALSE(Pexlor::Pushpins::PushpinJournal(Base()).Pending());
      store.reset();
      Close();
    }
  }
}

}  // namespace
