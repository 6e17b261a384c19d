// The map window on the window harness: the built-in skin and resources, a 320 x 240
// window at 96 DPI holding a `MapWnd`, the North Carolina test document (made once per
// test program by mkdb and mkmap, no background: white where nothing lies) and a wait for
// the window's `RenderFinished(false)`.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "platform/text_convert.h"
#include "tests/support/window_harness.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"

namespace mapwindow_test {

// The settings key of the test document (its "MapGUID" is "{nc-window}").
inline constexpr char16_t kNcSettingsKey[] = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{nc-window}";

// The test document, made on first use and kept for the program's run.
inline const std::string& nc_document() {
  // Removed when the program ends.
  static storage_test::temp_dir_t folder;
  static storage_test::temp_dir_t* dir = &folder;
  static const std::string path = [] {
    std::string why;
    std::string p = testsupport::make_nc_document(*dir, MKDB_PATH, MKMAP_PATH, &why,
                                                  std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/nc_window.xml",
                                                  "nc", "", "--text MapGUID={nc-window}");
    if (p.empty()) ADD_FAILURE() << why;
    return p;
  }();
  return path;
}

// The same counties in a document whose pages are enciphered, opened by the password
// "moss" through a key block.
inline const std::string& protected_document() {
  static storage_test::temp_dir_t folder;
  static storage_test::temp_dir_t* dir = &folder;
  static const std::string path = [] {
    std::string why;
    std::string p = testsupport::make_nc_document(
        *dir, MKDB_PATH, MKMAP_PATH, &why, std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/nc_window.xml",
        "locked", "--key 00112233445566778899AABBCCDDEEFF",
        "--key-block 00112233445566778899AABBCCDDEEFF:moss");
    if (p.empty()) ADD_FAILURE() << why;
    return p;
  }();
  return path;
}

// The folder of the test document (its database "nc.db" is there too).
inline std::string nc_folder() {
  const std::string& doc = nc_document();
  return doc.substr(0, doc.rfind('/'));
}

class MapWindowTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 320;
  static constexpr int32_t kHeight = 240;

  void SetUp() override {
    // Whatever happens, nothing reaches the settings file of the user running the tests.
    static storage_test::temp_dir_t config;  // removed when the program ends
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
    setenv("XDG_DATA_HOME", config.file("data").c_str(), 1);  // the pushpin tables
    harness_ = std::make_unique<testsupport::WindowHarness>(kWidth, kHeight);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();
    wnd_ = std::make_unique<Pexlor::UI::MapWnd>();
    ASSERT_NE(harness_->Open(*wnd_), 0u);
  }
  void TearDown() override {
    wnd_.reset();
    harness_.reset();
  }

  bool Open(const std::string& path, const char16_t* password = u"") {
    wnd_->SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(path)));
    return wnd_->OpenDocument(sunvex::str_t(password));
  }
  // Waits until the view is finished and the render threads are idle, then paints what is
  // due. Finished: a `RenderFinished(false)` beyond `count`, or the view's current generation
  // has had its notice (which may have come while the action that started it was still
  // being replayed, before the caller read the count).
  bool WaitRendered(uint32_t count = 0) {
    const bool done = harness_->WaitUntil([&] {
      Pexlor::UI::MapView& view = wnd_->view();
      const uint32_t seen = wnd_->render_finished_count();
      const bool finished = seen > count || (seen > 0 && view.finished_generation() == view.generation());
      return finished && !view.busy() && !view.scheduler().redraw_pending();
    });
    harness_->system().pump();
    return done;
  }
  const platform::MemorySurface& Screen() { return *harness_->Screen(); }

  std::unique_ptr<testsupport::WindowHarness> harness_;
  std::unique_ptr<Pexlor::UI::MapWnd> wnd_;
};

}  // namespace mapwindow_test
