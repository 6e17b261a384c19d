// test-label: mapwindow threads app
// A map document whose own pages are damaged, run as the program runs: no password is asked
// for a map that has none; a box says the document is damaged, in the user's language
// throughout, the same words and then the engine's own reason go to standard error, and the
// run ends with status 1. A protected map still asks again after a wrong password, and is
// told as damaged once the right one opens its storage. (A program of its own: the engine keeps a database open that a test opened with
// its key.)
#include "app/viewer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "db/file/storage.h"
#include "db/file/page_io.h"
#include "db/file/storage_locator.h"
#include "tests/app/app_fixture.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using namespace app_test;
using Pexlor::App::run_app;
using sunvex::str_t;

constexpr uint8_t kLockedKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// `document`'s bytes with the given pages of its database damaged (all but their headers
// flipped): the project table's section roots, or (`registry_only`) the registry's first
// page. Written to `out`; false when the pages cannot be found.
bool damaged_copy(const std::string& document, bool locked, bool registry_only, const std::string& out) {
  int64_t base = 0;
  int32_t kind = 0;
  if (qzd::locate_storage(document, &base, &kind) != 0 || kind != qzd::kStorageKindPaged) return false;
  qzd::storage_params_t params;
  params.path = str_t(platform::utf8_to_utf16(document));
  if (locked) {
    params.key = kLockedKey;
    params.key_length = 16;
  }
  std::vector<uint32_t> pages;
  uint32_t page_size = 0;
  {
    qzd::storage store(nullptr, params);
    page_size = static_cast<uint32_t>(store.page_size());
    if (registry_only) pages.push_back(store.registry_root());
    for (const qzd::registry_entry_t* e : store.sections())
      if (!registry_only && e->name.find(u"$$Projects$$") != std::u16string::npos && e->root.committed_root != 0)
        pages.push_back(e->root.committed_root);
    store.close();
  }
  if (pages.empty() || page_size == 0) return false;
  storage_test::bytes_t bytes = storage_test::read_bytes(document);
  for (const uint32_t page : pages)
    for (size_t i = static_cast<size_t>(base) + size_t{page} * page_size + 16;
         i < static_cast<size_t>(base) + size_t{page + 1} * page_size && i < bytes.size(); ++i)
      bytes[i] ^= 0xFF;
  storage_test::write_bytes(out, bytes);
  return true;
}

// The focused box's lines, joined without blanks (a box wraps where it likes).
std::string box_text(testsupport::WindowHarness& harness) {
  auto* box = dynamic_cast<Pexlor::UI::MessageWnd*>(harness.system().handler_of(harness.system().focus()));
  if (box == nullptr) return "(no box)";
  std::string text;
  for (const str_t& line : box->lines()) text += platform::utf16_to_utf8(line.view());
  std::string flat;
  for (char c : text)
    if (c != ' ' && c != '\n') flat += c;
  return flat;
}

// The text of `key` in the current language, without blanks.
std::string key_text(const char16_t* key) {
  std::string flat;
  for (char c : platform::utf16_to_utf8(Pexlor::UI::translate(key).view()))
    if (c != ' ' && c != '\n') flat += c;
  return flat;
}

// The standard error's line after the one that holds `line`, without its "trelmoss: ".
std::string line_after(const std::string& err, const std::string& line) {
  const size_t at = err.find(line);
  if (at == std::string::npos) return "(no line)";
  const size_t next = err.find('\n', at);
  if (next == std::string::npos) return "(no line after)";
  std::string after = err.substr(next + 1, err.find('\n', next + 1) - next - 1);
  const std::string program = "trelmoss: ";
  return after.rfind(program, 0) == 0 ? after.substr(program.size()) : "(no program's line)";
}

class StartupDamagedTest : public ViewerTest {
 protected:
  void TearDown() override { Pexlor::UI::languages().Select(0); }

  // Runs the program over a map without a password whose project-table pages are damaged,
  // in `language`: a box in that language says the document is damaged, and nothing else
  // (no word of the engine's inside it); the same goes to standard error, followed by the
  // engine's reason; no prompt; status 1. The file is unchanged.
  void ExpectDamageTold(const char16_t* language) {
    Pexlor::UI::languages().SelectByName(str_t(language));
    const std::string doc = dir_.file("damaged.map");
    ASSERT_TRUE(damaged_copy(guid_document(false), false, false, doc));
    const storage_test::bytes_t before = storage_test::read_bytes(doc);
    options_.document = doc;
    auto& sys = harness_->system();
    std::string told;
    int boxes = 0;
    sys.script([&] { sys.advance(50); });
    sys.script([&] {
      boxes = sys.modal_depth();
      told = box_text(*harness_);
      sys.press_key(platform::kVkReturn);
    });
    testing::internal::CaptureStderr();
    const int status = run_app(sys, options_);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(prompts_, 0);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(told, key_text(u"map_open_damaged"));
    if (std::u16string_view(language) != u"en") {
      for (char c : told) EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c))) << "a Latin letter in: " << told;
    }
    const std::string line = platform::utf16_to_utf8(Pexlor::UI::translate(u"map_open_damaged").view());
    EXPECT_NE(err.find("trelmoss: " + line + "\n"), std::string::npos) << err;
    // The engine's reason, in its own words, for whoever reads standard error.
    const std::string reason = line_after(err, "trelmoss: " + line + "\n");
    EXPECT_NE(reason.find("bad tree page"), std::string::npos) << err;
    EXPECT_EQ(err.find("password"), std::string::npos) << err;
    EXPECT_EQ(storage_test::read_bytes(doc), before);
  }

  storage_test::temp_dir_t dir_;
};

TEST_F(StartupDamagedTest, ADamagedProjectPageIsToldAsDamageWithStatusOneAndNoPrompt) { ExpectDamageTold(u"en"); }

TEST_F(StartupDamagedTest, ADamagedProjectPageIsToldInRussian) { ExpectDamageTold(u"ru"); }

// The run's own --quit-after ends the start-up box that no one answers, and the status is
// the damaged map's.
TEST_F(StartupDamagedTest, TheRunsEndAfterItsTimeEndsTheBoxNoOneAnswers) {
  const std::string doc = dir_.file("damaged.map");
  ASSERT_TRUE(damaged_copy(guid_document(false), false, false, doc));
  options_.document = doc;
  options_.quit_after_ms = 1000;
  auto& sys = harness_->system();
  size_t depth = 0;
  sys.script([&] { sys.advance(50); });
  sys.script([&] {
    depth = sys.modal_depth();
    sys.advance(1000);
  });
  sys.script([&] { ADD_FAILURE() << "the box should have ended with the run"; });
  testing::internal::CaptureStderr();
  const int status = run_app(sys, options_);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(depth, 1u);
  EXPECT_EQ(sys.script_left(), 1u);
  sys.clear_script();
}

// A protected map whose registry page is damaged: without a password and with a wrong one the
// prompt comes back (the storage says a key is needed and the key was refused); the right
// password opens the storage, and the damage is told with status 1.
TEST_F(StartupDamagedTest, AProtectedMapAsksAgainAfterAWrongPasswordThenTellsItsDamage) {
  const std::string doc = dir_.file("locked-damaged.map");
  ASSERT_TRUE(damaged_copy(guid_document(true, 1), true, true, doc));
  options_.document = doc;
  auto& sys = harness_->system();
  std::string told;
  sys.script([&] { sys.advance(50); });
  sys.script([&] {
    ASSERT_EQ(prompts_, 1);
    sys.type_text("wrong");
    sys.press_key(platform::kVkReturn);
  });
  sys.script([&] {
    ASSERT_EQ(prompts_, 2);
    EXPECT_TRUE(prompt_->field().text().empty());
    sys.type_text("moss");
    sys.press_key(platform::kVkReturn);
  });
  sys.script([&] {
    told = box_text(*harness_);
    sys.press_key(platform::kVkReturn);
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_app(sys, options_), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(prompts_, 2);
  EXPECT_EQ(told, key_text(u"map_open_damaged"));
  EXPECT_NE(err.find("trelmoss: storage::Can't load registry\n"), std::string::npos) << err;
}

}  // namespace
