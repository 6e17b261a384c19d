// test-label: app mapwindow threads
// The whole program driven as a user drives it, over the demo-like document: clicks and
// typing through the window system's event entry only, waits on the map window's own
// "finished" notice, and the composed screen compared with reference pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/app_driver.h"
#include "tests/support/golden_picture.h"

namespace {

using platform::DcPoint;
using testsupport::AppDriver;

const std::string& demo_document() {
  static storage_test::temp_dir_t* dir = new storage_test::temp_dir_t;  // lives to the end
  static const std::string path = [] {
    std::string why;
    std::string p = testsupport::make_demo_document(*dir, MKDB_PATH, MKMAP_PATH, &why);
    if (p.empty()) ADD_FAILURE() << why;
    return p;
  }();
  return path;
}

std::string golden(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/" + name + ".png";
}

class UserDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<AppDriver>(demo_document());
    ASSERT_TRUE(driver_->Start());
  }
  void TearDown() override { driver_.reset(); }
  AppDriver& d() { return *driver_; }
  std::unique_ptr<AppDriver> driver_;
};

TEST_F(UserDriveTest, TheProgramStartsOnTheWholeWorld) {
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_start"));
  EXPECT_TRUE(g.ok) << g.message;
}

}  // namespace
