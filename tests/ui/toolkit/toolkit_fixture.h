// Shared set-up of the toolkit tests: a private folder, a settings store inside it that
// stands in for the user's settings while a test runs, and a script hook that records
// what the language table tells the script host.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "ui/toolkit/script_hooks.h"
#include "tests/support/storage_file_fixtures.h"

namespace toolkit_test {

class RecordingHook : public Pexlor::UI::ScriptLanguageHook {
 public:
  void SetLanguage(const sunvex::str_t& name) override { calls.push_back("lang " + std::string(name.narrow())); }
  void SetLocale(const sunvex::str_t& locale) override { calls.push_back("locale " + std::string(locale.narrow())); }
  std::vector<std::string> calls;
};

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = storage_test::temp_root() + "/trelmoss-ui-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    store_ = platform::SettingsStore(dir_ + "/config/trelmoss/settings");
    platform::set_user_settings(&store_);
    Pexlor::UI::set_script_language_hook(&hook_);
  }
  void TearDown() override {
    Pexlor::UI::set_script_language_hook(nullptr);
    platform::set_user_settings(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A skin.xml path where there is no file.
  std::string no_skin_file() const { return dir_ + "/absent/skin.xml"; }

  std::string dir_;
  platform::SettingsStore store_;
  RecordingHook hook_;
};

}  // namespace toolkit_test
