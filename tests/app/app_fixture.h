// The program's run on the headless back end: a window harness with fresh settings, the
// skin, the prompt and the frame handed to the test, Cancel's end of the process replaced
// by an end of the loop, and the counties as map documents with a "MapGUID" (made once per
// test program by the real mkdb and mkmap).
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/frame_wnd.h"
#include "app/viewer.h"
#include "app/password_wnd.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/map_settings.h"

namespace app_test {

using Pexlor::App::AppOptions;
using Pexlor::App::HostFrameWnd;
using Pexlor::App::PasswordWnd;

inline constexpr char kGuid[] = "{5C1D0E2A-7B3F-4A61-9E08-C4D2B6F1A937}";
inline constexpr char16_t kMapKey[] = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{5C1D0E2A-7B3F-4A61-9E08-C4D2B6F1A937}";

// The counties with a "MapGUID", plain and protected by the password "moss". Each test
// that must meet the prompt takes a document of its own (`copy`): a database one test
// opened with its key stays open in the process.
inline const std::string& guid_document(bool locked, int copy = 0) {
  static storage_test::temp_dir_t folder;  // removed when the program ends
  static storage_test::temp_dir_t* dir = &folder;
  static std::string paths[4];
  std::string& path = paths[(locked ? 1 : 0) + 2 * copy];
  if (path.empty()) {
    std::string why;
    const std::string project = std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/nc_window.xml";
    const std::string text = std::string(" --text MapGUID=") + kGuid;
    path = locked ? testsupport::make_nc_document(*dir, MKDB_PATH, MKMAP_PATH, &why, project,
                                                  "locked" + std::to_string(copy),
                                                  "--key 00112233445566778899AABBCCDDEEFF",
                                                  "--key-block 00112233445566778899AABBCCDDEEFF:moss" + text)
                  : testsupport::make_nc_document(*dir, MKDB_PATH, MKMAP_PATH, &why, project,
                                                  "plain" + std::to_string(copy), "", text);
    if (path.empty()) ADD_FAILURE() << why;
  }
  return path;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<testsupport::WindowHarness>(320, 240);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();
    options_.rect = {0, 0, 480, 420};
    options_.on_frame = [this](HostFrameWnd& frame) { frame_ = &frame; };
    options_.on_prompt = [this](PasswordWnd& prompt) { ++prompts_; prompt_ = &prompt; };
    options_.exit_process = [this](int32_t code) {
      exit_code_ = code;
      harness_->system().quit(code);
    };
  }
  std::unique_ptr<testsupport::WindowHarness> harness_;
  AppOptions options_;
  HostFrameWnd* frame_ = nullptr;
  PasswordWnd* prompt_ = nullptr;
  int prompts_ = 0;
  int exit_code_ = -1;
};

}  // namespace app_test
