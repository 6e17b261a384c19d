// test-label: mapwindow pushpins
// The map window's pushpins on the North Carolina document: the table opened with the map
// and its layer in every map copy, a pushpin placed by a click in pushpin mode, the go-to
// pushpin, a failing insert retried once and then told, a pin edited and deleted by id, the
// layer's captions after a language change, the context menu's item, and the settings
// window's export and import run end to end through the file chooser with injected input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "core/number_format.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"
#include "geodata/spatial_reference.h"
#include "ui/toolkit/languages.h"
#include "map/map_list.h"
#include "platform/text_convert.h"
#include "pushpins/bookmark_wnd.h"
#include "pushpins/pin_files.h"
#include "pushpins/pushpin_journal.h"
#include "pushpins/pushpin_layer.h"
#include "pushpins/pushpin_store.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "tests/support/golden_picture.h"
#include "ui/mapwindow/dialog_host.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/mapwindow/props_wnd.h"

namespace {

using Pexlor::GeoDatabase::CursorRef;
using Pexlor::GeoDatabase::QueryFilter;
using Pexlor::Pushpins::BookmarkWnd;
using Pexlor::Pushpins::JournalStep;
using sunvex::str_t;

std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

struct Row {
  int32_t id;
  std::string name;
  int32_t type;
  double x, y;
};

class PushpinWindowTest : public mapwindow_test::MapWindowTest {
 protected:
  void SetUp() override {
    MapWindowTest::SetUp();
    data_ = std::make_unique<storage_test::temp_dir_t>();
    setenv("XDG_DATA_HOME", data_->file("data").c_str(), 1);
    ASSERT_TRUE(Open(mapwindow_test::nc_document()));
    ASSERT_TRUE(WaitRendered());
    ASSERT_NE(wnd_->pushpin_store(), nullptr);
    wnd_->show_pushpin_error = [this](const str_t& text) { errors_.push_back(narrow(text)); };
  }
  void TearDown() override {
    Pexlor::Pushpins::set_pushpin_step_hook(nullptr);
    const str_t folder = Pexlor::UI::app_settings().pushpin_folder;
    MapWindowTest::TearDown();
    if (!folder.empty()) Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(folder)->Close();
  }
  std::vector<Row> Rows() {
    Pexlor::GeoDatabaseShape::ShapeDataset* table = wnd_->pushpin_store()->table();
    QueryFilter filter;
    filter.SubFields = {str_t(u"OID"), str_t(u"NAME"), str_t(u"TYPE"), str_t(u"LON"), str_t(u"LAT")};
    for (int64_t i = 0; i < 16; ++i) filter.ObjectIds.insert(i);
    CursorRef c(table, table->OpenCursor(&filter));
    std::vector<Row> out;
    while (c->MoveNext()) {
      const auto cell = [&](const char16_t* f) { return c->ValueCell(c->FieldIndex(str_t(f))); };
      out.push_back(Row{cell(u"OID")->Get<int32_t>(), narrow(cell(u"NAME")->Get<str_t>()), cell(u"TYPE")->Get<int32_t>(),
                        cell(u"LON")->Get<double>(), cell(u"LAT")->Get<double>()});
    }
    return out;
  }
  // The edit window "confirmed" with these values (the window's own run is tested apart).
  void Answer(int32_t result, const char16_t* name, int32_t symbol = -1, bool remove = false) {
    wnd_->run_pushpin_dialog = [=, this](BookmarkWnd& dialog) {
      ++dialogs_;
      if (name != nullptr) dialog.name = str_t(name);
      if (symbol >= 0) dialog.symbol = symbol;
      dialog.delete_requested = remove;
      return result;
    };
  }

  std::unique_ptr<storage_test::temp_dir_t> data_;
  std::vector<std::string> errors_;
  int dialogs_ = 0;
};

TEST_F(PushpinWindowTest, TheLayerIsInEveryCopyWithTheTable) {
  FeatureLayer* layer = wnd_->pushpin_layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(Pexlor::Pushpins::is_pushpin_layer(layer));
  Pexlor::GeoDatabase::FeatureClass* table = wnd_->pushpin_store()->table();
  EXPECT_EQ(layer->GetFeatureClass(), table);
  const std::vector<MapLayer*>* siblings = wnd_->view().maps()->FindSiblingLayers(layer);
  ASSERT_NE(siblings, nullptr);
  EXPECT_EQ(siblings->size(), 5u);
  for (MapLayer* s : *siblings) EXPECT_EQ(static_cast<FeatureLayer*>(s)->GetFeatureClass(), table);
  ASSERT_NE(wnd_->overview_map(), nullptr);
  FeatureLayer* overview = Pexlor::Pushpins::find_pushpin_layer(wnd_->overview_map()->GetLayers());
  ASSERT_NE(overview, nullptr);
  EXPECT_EQ(overview->GetFeatureClass(), table);
  EXPECT_NE(wnd_->GetPushpinStoreWorkspace(), nullptr);
  // The context menu's item shows the red pin; it stays greyed until GPS has a fix.
  std::vector<platform::MenuItem> items = wnd_->context_menu().Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].enabled());
  wnd_->SetMenuItemState(nullptr, true);
  items = wnd_->context_menu().Items();
  EXPECT_TRUE(items[0].enabled());
  ASSERT_NE(items[0].picture, nullptr);
  EXPECT_EQ(items[0].picture->width, 28);
  // The settings name the table's folder for the next start.
  EXPECT_EQ(narrow(Pexlor::UI::app_settings().pushpin_file_name), "bookmark");
}

TEST_F(PushpinWindowTest, AClickInPushpinModeAddsAPinThere) {
  Answer(0, u"Home");
  wnd_->TogglePushpinMode();
  const uint32_t refreshes = wnd_->refresh_count();
  ASSERT_EQ(harness_->Replay("click 160 120"), "");
  EXPECT_EQ(dialogs_, 1);
  double xy[2];
  PointF p{160, 120};
  wnd_->GetDisplayTransform()->DeviceToMap(1, xy, &p);
  // The map's own reference (NAD27 degrees here) taken to WGS84 degrees.
  using Pexlor::GeoDatabase::SpatialReference;
  ASSERT_TRUE(SpatialReference::TransformPoint(
      Pexlor::GeoDatabase::SpatialReferenceCache::Instance().DefaultGeographic(),
      wnd_->GetDisplayTransform()->spatial_reference, &xy[0], &xy[1]));
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Home");
  EXPECT_EQ(rows[0].type, 8);
  EXPECT_NEAR(rows[0].x, xy[0], 1e-9);
  EXPECT_NEAR(rows[0].y, xy[1], 1e-9);
  EXPECT_GT(wnd_->refresh_count(), refreshes);
  // Cancel adds nothing.
  Answer(1, u"Other");
  ASSERT_EQ(harness_->Replay("click 100 100"), "");
  EXPECT_EQ(Rows().size(), 1u);
}

struct FakeDialogs final : Pexlor::UI::DialogHost {
  int32_t RunGotoXY(Pexlor::UI::MapHost&, Pexlor::UI::GotoXYOutcome& outcome) override {
    outcome = Pexlor::UI::GotoXYOutcome{-79.25, 35.5, true};
    return 0;
  }
};

TEST_F(PushpinWindowTest, GoToAddsAPinAndAFailingInsertIsRetriedOnceThenTold) {
  FakeDialogs dialogs;
  wnd_->SetDialogHost(&dialogs);
  wnd_->GotoXY();
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Go to X,Y bookmark");
  EXPECT_EQ(rows[0].type, 0);
  EXPECT_DOUBLE_EQ(rows[0].x, -79.25);
  EXPECT_DOUBLE_EQ(rows[0].y, 35.5);
  EXPECT_TRUE(errors_.empty());

  int attempts = 0;
  Pexlor::Pushpins::set_pushpin_step_hook([&](JournalStep step) {
    if (step == JournalStep::kChanged) {
      ++attempts;
      throw Pexlor::UserMessageException(u"Cannot add feature to spatial index");
    }
  });
  const uint32_t refreshes = wnd_->refresh_count();
  wnd_->GotoXY();
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Cannot add feature to spatial index");
  EXPECT_GT(wnd_->refresh_count(), refreshes);
  EXPECT_EQ(Rows().size(), 1u);  // the failed pin left nothing behind
  wnd_->SetDialogHost(nullptr);
}

TEST_F(PushpinWindowTest, APinIsEditedThenDeletedById) {
  wnd_->AddPushpinAt(-80, 35, str_t(u"Start"), str_t(u"first"), 2);
  wnd_->AddPushpinAt(-78, 36, str_t(u"Other"), str_t(), 4);
  // The edit window shows the row's values.
  BookmarkWnd& dialog = wnd_->bookmark_wnd();
  dialog.LoadPushpin(0, wnd_->GetMap());
  EXPECT_EQ(narrow(dialog.name), "Start");
  EXPECT_EQ(narrow(dialog.description), "first");
  EXPECT_EQ(dialog.symbol, 2);
  EXPECT_EQ(dialog.row, 0);

  Answer(0, u"Renamed", 6);
  EXPECT_TRUE(wnd_->EditPushpin(0));
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Renamed");
  EXPECT_EQ(rows[0].type, 6);

  Answer(1, nullptr, -1, true);
  EXPECT_TRUE(wnd_->EditPushpin(0));
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Other");
  // A deleted pin's id reads nothing, and the window never shows what it showed before.
  EXPECT_TRUE(dialog.LoadPushpin(1, wnd_->GetMap()));
  EXPECT_FALSE(dialog.LoadPushpin(0, wnd_->GetMap()));
  EXPECT_EQ(narrow(dialog.name), "");
  EXPECT_EQ(narrow(dialog.description), "");
  EXPECT_EQ(dialog.symbol, 8);
  // Editing it says so, without the window and without a change: the row stays deleted.
  const int dialogs = dialogs_;
  Answer(0, u"Ghost", 3);
  EXPECT_FALSE(wnd_->EditPushpin(0));
  EXPECT_EQ(dialogs_, dialogs);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], narrow(Pexlor::UI::translate(u"bookmark_wnd_gone")));
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Other");
  // Nor can the store itself bring it back.
  std::vector<qzd::qzd_variant_t> values(7);
  values[2].set_string(str_t(u"Ghost"));
  EXPECT_THROW(wnd_->pushpin_store()->Update(0, values.data()), Pexlor::UserMessageException);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_TRUE(wnd_->DeletePushpin(1));
  EXPECT_TRUE(Rows().empty());
}

// A replacing import gives the rows' numbers to other pins. Through a pin held from before
// (as a callout, a hit or the edit window holds it) nothing is edited or deleted, even
// where its row number is live again, and the user is told the pin is gone; the same when
// the import comes while the pin's edit window is open.
TEST_F(PushpinWindowTest, APinHeldFromBeforeAReplacingImportActsOnNoImportedPin) {
  wnd_->AddPushpinAt(-80, 35, str_t(u"Start"), str_t(u"first"), 2);
  wnd_->AddPushpinAt(-78, 36, str_t(u"Other"), str_t(), 4);
  Pexlor::Pushpins::PushpinStore& store = *wnd_->pushpin_store();
  const Pexlor::Pushpins::PinRef start = store.Ref(0), other = store.Ref(1);
  storage_test::temp_dir_t files;
  const std::string kml = files.file("two.kml");
  {
    const std::string text =
        "<kml><Document><Placemark><name>Moscow</name><Point><coordinates>37.62,55.75</coordinates></Point>"
        "</Placemark><Placemark><name>Kyiv</name><Point><coordinates>30.52,50.45</coordinates></Point></Placemark>"
        "</Document></kml>";
    storage_test::write_bytes(kml, storage_test::bytes_t(text.begin(), text.end()));
  }
  const auto import = [&] {
    const Pexlor::Pushpins::PinFileResult r = Pexlor::Pushpins::import_pushpins(store, kml, false);
    ASSERT_TRUE(r.ok) << r.message;
  };
  const auto names = [&] {
    std::vector<std::string> out;
    for (const Row& row : Rows()) out.push_back(row.name);
    return out;
  };
  const std::vector<std::string> imported{"Moscow", "Kyiv"};
  const std::string gone = narrow(Pexlor::UI::translate(u"bookmark_wnd_gone"));
  import();
  ASSERT_EQ(names(), imported);
  EXPECT_FALSE(store.IsCurrent(start));
  EXPECT_TRUE(store.IsCurrent(store.Ref(0)));
  const int dialogs = dialogs_;
  Answer(0, u"Renamed", 6);
  EXPECT_FALSE(wnd_->EditPushpin(start));
  EXPECT_EQ(dialogs_, dialogs);  // no window for a pin that is gone
  EXPECT_FALSE(wnd_->DeletePushpin(other));
  EXPECT_EQ(names(), imported);
  EXPECT_EQ(errors_, (std::vector<std::string>{gone, gone}));
  // The edit window of a pin is open when the import replaces the pins: its OK, or its
  // delete, writes nothing.
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "OK");
    errors_.clear();
    const Pexlor::Pushpins::PinRef held = store.Ref(0);
    wnd_->run_pushpin_dialog = [&](BookmarkWnd& dialog) {
      import();
      dialog.name = str_t(u"Renamed");
      dialog.delete_requested = remove;
      return remove ? 1 : 0;
    };
    EXPECT_FALSE(wnd_->EditPushpin(held));
    EXPECT_EQ(names(), imported);
    EXPECT_EQ(errors_, std::vector<std::string>{gone});
  }
}

TEST_F(PushpinWindowTest, CaptionsFollowTheLanguage) {
  wnd_->TranslatePushpinLayer();
  FeatureLayer* layer = wnd_->pushpin_layer();
  const std::vector<MapLayer*>* siblings = wnd_->view().maps()->FindSiblingLayers(layer);
  ASSERT_NE(siblings, nullptr);
  const str_t caption = Pexlor::UI::translate(u"pushpins");
  EXPECT_EQ(layer->GetName(), caption);
  for (MapLayer* s : *siblings) {
    auto* copy = static_cast<FeatureLayer*>(s);
    EXPECT_EQ(copy->GetName(), caption);
    for (const char16_t* shown : {u"NAME", u"DESCRIPTIO", u"CR_DATE", u"UP_DATE", u"LAT", u"LON"}) {
      auto* display = copy->GetFieldFormat(str_t(shown));
      ASSERT_NE(display, nullptr);
      EXPECT_TRUE(display->IsVisible()) << narrow(str_t(shown));
      EXPECT_FALSE(display->Alias().empty());
    }
    auto* lat = copy->GetFieldFormat(str_t(u"LAT"));
    auto* format = dynamic_cast<DecimalFormat*>(lat->Format());
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->rounding_digits, 6);
    for (const char16_t* hidden : {u"OID", u"Shape", u"TYPE", u"VALID"})
      EXPECT_FALSE(copy->GetFieldFormat(str_t(hidden))->IsVisible()) << narrow(str_t(hidden));
  }
}

TEST_F(PushpinWindowTest, APinIsDrawnInItsColourWithItsName) {
  double xy[2];
  PointF centre{160, 120};
  wnd_->GetDisplayTransform()->DeviceToMap(1, xy, &centre);
  ASSERT_TRUE(Pexlor::GeoDatabase::SpatialReference::TransformPoint(
      Pexlor::GeoDatabase::SpatialReferenceCache::Instance().DefaultGeographic(),
      wnd_->GetDisplayTransform()->spatial_reference, &xy[0], &xy[1]));
  const uint32_t finished = wnd_->render_finished_count();
  wnd_->AddPushpinAt(xy[0], xy[1], str_t(u"Home"), str_t(), 8);
  wnd_->Refresh(nullptr, false);
  ASSERT_TRUE(WaitRendered(finished));
  // The red pin (232, 8, 40) lies about the point.
  int red = 0;
  for (int32_t y = 100; y < 140; ++y) {
    for (int32_t x = 140; x < 190; ++x) {
      const uint32_t p = testsupport::surface_pixel(Screen(), x, y);
      const int r = static_cast<int>((p >> 16) & 255), g = static_cast<int>((p >> 8) & 255), b = static_cast<int>(p & 255);
      if (r > 150 && g < 60 && b < 90) ++red;
    }
  }
  EXPECT_GT(red, 40);
  const GoldenResult golden = check_window_golden(
      Screen(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/map_window_pushpin.png");
  EXPECT_TRUE(golden.ok) << golden.message;
}

TEST_F(PushpinWindowTest, TheSettingsWindowExportsAndImportsPinsThroughTheFileChooser) {
  wnd_->AddPushpinAt(-80, 35, str_t(u"Start"), str_t(u"first"), 2);
  wnd_->AddPushpinAt(-78, 36, str_t(u"Other"), str_t(), 4);
  storage_test::temp_dir_t out;
  std::vector<std::string> told;
  Pexlor::UI::PropsWnd& props = wnd_->props();
  props.show_message = [&](const str_t& title, int32_t, const str_t& text) {
    told.push_back(narrow(title) + ": " + narrow(text));
  };
  platform::HeadlessWindowSystem& sys = harness_->system();
  const auto press = [&](const char16_t* name) {
    const Pexlor::UI::SkinElement* e = props.FindElement(str_t(name));
    ASSERT_NE(e, nullptr);
    sys.click(sys.to_screen(props.GetHwnd(), platform::DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                                               static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)}));
  };
  // In the settings window: Export; in the chooser: a name without extension and Enter.
  sys.script([&] { press(u"export bm button"); });
  sys.script([&] {
    sys.type_text(out.file("pins"));
    sys.press_key(platform::kVkReturn);
  });
  // Back in the settings window: one more pin, then Import without merging; the chooser
  // starts in the folder of the export.
  sys.script([&] {
    EXPECT_TRUE(std::filesystem::is_regular_file(out.file("pins.kml")));
    wnd_->AddPushpinAt(-79, 35.5, str_t(u"Extra"), str_t(), 1);
    EXPECT_EQ(Rows().size(), 3u);
    press(u"import merge checkbox");
    press(u"import bm button");
  });
  sys.script([&] {
    sys.type_text("pins.kml");
    sys.press_key(platform::kVkReturn);
  });
  sys.script([&] { press(u"cancel button"); });
  wnd_->RunSettings();
  EXPECT_EQ(sys.script_left(), 0u);
  EXPECT_EQ(told, (std::vector<std::string>{"props_bm_export_kml: The export to KML is complete: 2 pushpins were exported.",
                                            "props_bm_import_kml: The import from KML is complete: 2 pushpins were imported."}));
  // The table holds what the file held, in place of what was there.
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Start");
  EXPECT_EQ(rows[1].name, "Other");
  EXPECT_NEAR(rows[0].x, -80, 1e-6);
  EXPECT_NEAR(rows[1].y, 36, 1e-6);
}

// A map whose pushpin table no longer opens: the window opens with a new table and tells
// the user where the old one went, its files kept there as they were.
using MovedTableTest = mapwindow_test::MapWindowTest;

TEST_F(MovedTableTest, ATableThatDoesNotOpenIsMovedAsideAndTheUserTold) {
  storage_test::temp_dir_t data;
  setenv("XDG_DATA_HOME", data.file("data").c_str(), 1);
  const std::optional<std::u16string> guid = Pexlor::UI::encode_map_guid(u"{nc-window}");
  ASSERT_TRUE(guid.has_value());
  const std::string folder = Pexlor::Pushpins::pushpin_folder_for(data.file("data"), *guid);
  std::filesystem::create_directories(folder);
  storage_test::write_bytes(folder + "bookmark.shp", storage_test::bytes_t(60, 0xAB));
  storage_test::write_bytes(folder + "bookmark.dbf", storage_test::bytes_t(40, 0xCD));
  std::vector<std::string> told;
  wnd_->show_pushpin_error = [&](const str_t& text) { told.push_back(narrow(text)); };
  ASSERT_TRUE(Open(mapwindow_test::nc_document()));
  ASSERT_TRUE(WaitRendered());
  ASSERT_NE(wnd_->pushpin_store(), nullptr);
  ASSERT_EQ(told.size(), 1u);
  const size_t at = told[0].find(folder + "bookmark-");
  ASSERT_NE(at, std::string::npos) << told[0];
  const size_t end = told[0].find(".shp", at);
  ASSERT_NE(end, std::string::npos) << told[0];
  const std::string moved = told[0].substr(at, end - at);
  EXPECT_EQ(storage_test::read_bytes(moved + ".shp"), storage_test::bytes_t(60, 0xAB));
  EXPECT_EQ(storage_test::read_bytes(moved + ".dbf"), storage_test::bytes_t(40, 0xCD));
  const str_t opened_folder = Pexlor::UI::app_settings().pushpin_folder;
  wnd_.reset();
  if (!opened_folder.empty()) Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(opened_folder)->Close();
}

}  // namespace
