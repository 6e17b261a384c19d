// What the whole-program tests of maps that cannot be shown whole share: a document over
// the North Carolina counties (with a layer over a table that is not there, or with its
// spatial index's leaf damaged), and the answers to the message boxes the program shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_driver.h"
#include "tests/support/app_driver_places.h"
#include "tests/support/damaged_map.h"
#include "tests/support/storage_file_fixtures.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace damaged_documents {

using sunvex::str_t;
using testsupport::AppDriver;
using testsupport::focused;
using testsupport::shell_quoted;
using testsupport::tool_run_t;

constexpr size_t kPageSize = testsupport::kMkdbPageSize;

inline std::string u8(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// The language of a test goes back to English when the test ends (it is the process's).
struct LanguageScope {
  explicit LanguageScope(const char16_t* name) { Pexlor::UI::languages().SelectByName(str_t(name)); }
  ~LanguageScope() { Pexlor::UI::languages().Select(0); }
};

// The translated text of `key` with "%s" replaced by `subject`.
inline std::string with_subject(const char16_t* key, const std::string& subject) {
  std::u16string text(Pexlor::UI::translate(key).view());
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(subject));
  return platform::utf16_to_utf8(text);
}

// `text` without its blanks and line breaks (a box wraps its lines where it likes).
inline std::string flat(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// The document "doc.map" in `dir` over nc.shp with the XML project `xml`, with the bytes of
// each of `sections`' root pages (leaves) after their first 16 flipped. Empty when it cannot
// be made.
inline std::string make_document_from(const storage_test::temp_dir_t& dir, const std::string& xml,
                                      const std::vector<std::u16string>& sections) {
  storage_test::write_bytes(dir.file("project.xml"), storage_test::bytes_t(xml.begin(), xml.end()));
  const tool_run_t made = testsupport::run_tool(
      shell_quoted(MKDB_PATH) + " " + shell_quoted(dir.file("doc.db")) + " " +
          shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp") + " --project Demo=" + shell_quoted(dir.file("project.xml")),
      dir.file("mkdb.err"));
  if (made.status != 0) {
    ADD_FAILURE() << made.err;
    return {};
  }
  for (const std::u16string& section : sections) {
    const uint32_t leaf = testsupport::section_root(dir.file("doc.db"), section);
    const storage_test::bytes_t bytes = storage_test::read_bytes(dir.file("doc.db"));
    if (leaf == 0 || (leaf + 1) * kPageSize > bytes.size() || bytes[leaf * kPageSize + 20] != 0) {
      ADD_FAILURE() << "no leaf page at the root of the section, page " << leaf;
      return {};
    }
    storage_test::write_bytes(dir.file("doc.db"), testsupport::with_page_damaged(bytes, leaf));
  }
  storage_test::write_bytes(dir.file("program"), storage_test::random_bytes(4096, 17));
  const tool_run_t doc = testsupport::run_tool(shell_quoted(MKMAP_PATH) + " " + shell_quoted(dir.file("doc.map")) + " " +
                                                   shell_quoted(dir.file("program")) + " " + shell_quoted(dir.file("doc.db")),
                                               dir.file("mkmap.err"));
  if (doc.status != 0) {
    ADD_FAILURE() << doc.err;
    return {};
  }
  return dir.file("doc.map");
}

// The document "doc.map" in `dir` over nc.shp with the project; with `damage_index`, the
// bytes of a section's root page after its first 16 flipped: the spatial index's leaf, or
// `section`. Empty when it cannot be made.
inline std::string make_document(const storage_test::temp_dir_t& dir, bool with_missing_layer, bool damage_index,
                                 const std::u16string& section = u"nc$$Shape") {
  return make_document_from(dir, testsupport::nc_project_xml(with_missing_layer),
                            damage_index ? std::vector<std::u16string>{section} : std::vector<std::u16string>{});
}

// What the message boxes of a run showed: their texts in order, and the first one's picture.
struct Told {
  std::vector<std::string> texts;
  std::shared_ptr<platform::MemorySurface> picture;
};

// Queues the answer to one message box: its text (and picture) kept, then OK.
inline void answer_box(AppDriver& d, Told& told) {
  d.InModal([&d, &told] {
    Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d);
    std::string text;
    if (box != nullptr) {
      for (const str_t& line : box->lines()) text += (text.empty() ? "" : " ") + u8(line);
      if (told.picture == nullptr) told.picture = testsupport::copy_picture(d.sys().screen_picture(box->GetHwnd()));
    }
    told.texts.push_back(box != nullptr ? text : "(no box)");
    d.Key(platform::kVkReturn);
  });
}

// Runs the viewer over the counties' document with `section`'s leaf damaged (a column of
// the counties, its only page): a damaged column costs only its own values. The drawing
// reads the shapes alone and tells nothing. With the names' page (`names_lost`), a search
// for Wake lists its hit as one whose name cannot be read (its shape reads) and tells once,
// in one box in the user's language, that a name cannot be read, never with a blank passed
// off as a name; the same search and zoom again tell nothing more. With another column's
// page, the hit is listed by its name and opened, and nothing is told: none of these reads
// the damaged column. The file never changes.
inline void expect_damaged_column_costs_its_own(const char16_t* section, bool names_lost) {
  storage_test::temp_dir_t dir;
  const std::string doc = make_document(dir, false, true, section);
  ASSERT_FALSE(doc.empty());
  const storage_test::bytes_t before = storage_test::read_bytes(doc);
  AppDriver d(doc, 900, 600);
  Told told;
  for (int i = 0; i < 5; ++i) answer_box(d, told);  // more boxes than are due, if they came
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(told.texts.size(), 0u) << told.texts.front();
  ASSERT_TRUE(d.SearchAndOpen("Wake"));
  ASSERT_GE(d.left().results().Count(), 1u);
  if (names_lost) {
    EXPECT_EQ(d.left().results().At(0).label.view(), Pexlor::UI::translate(u"search_result_name_unreadable").view());
    ASSERT_EQ(told.texts.size(), 1u);
    EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_name_unreadable", "Counties")));
  } else {
    EXPECT_EQ(d.left().results().At(0).label.view(), u"Wake");
    EXPECT_NE(d.Callout(), nullptr);
    EXPECT_EQ(told.texts.size(), 0u) << told.texts.front();
  }
  const size_t told_before = told.texts.size();
  ASSERT_TRUE(d.SearchAndOpen("Wake"));
  EXPECT_EQ(told.texts.size(), told_before);
  d.sys().clear_script();
  d.Stop();
  EXPECT_EQ(storage_test::read_bytes(doc), before);
}

}  // namespace damaged_documents
