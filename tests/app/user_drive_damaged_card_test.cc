// test-label: app mapwindow threads
// A map file whose counties' BIR74 column has a damaged page, driven through the window
// system's event entry: the card of a hit shows every value that reads (NAME "Wake" and each
// other field as the shapefile holds it), and only the field whose page is damaged is marked
// unreadable, in the user's language as they change it in the settings. A program of its
// own, as a process opens one viewer document.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/app/damaged_documents.h"
#include "ui/mapwindow/elements/html_callout_card.h"

namespace {

using namespace damaged_documents;
using platform::DcPoint;
using testsupport::choose_language;

// `s` without the white space at its ends (each echo of the card's script ends a line).
std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \r\n");
  return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(" \r\n") + 1 - first);
}

// The rows of the default card: each field's caption and its value as shown.
std::map<std::string, std::string> card_rows(const Pexlor::UI::IdentifyCallout* c) {
  std::map<std::string, std::string> rows;
  auto* card = c != nullptr ? dynamic_cast<Pexlor::UI::HtmlCalloutCard*>(c->card()) : nullptr;
  if (card == nullptr) {
    ADD_FAILURE() << "the callout has no feature card";
    return rows;
  }
  const std::string text = platform::utf16_to_utf8(card->panel().text());
  const std::string left = "<td class=\"leftcolumn\">", span = ";\">", end = "</span>";
  for (size_t at = text.find(left); at != std::string::npos; at = text.find(left, at)) {
    at += left.size();
    const size_t caption_end = text.find("</td>", at);
    const size_t value_at = text.find(span, caption_end);
    const size_t value_end = text.find(end, value_at);
    if (caption_end == std::string::npos || value_end == std::string::npos) break;
    rows[trimmed(text.substr(at, caption_end - at))] =
        trimmed(text.substr(value_at + span.size(), value_end - value_at - span.size()));
  }
  return rows;
}

// Wake's fields as nc.dbf holds them: the text of each, and whether it is a number.
struct Field {
  std::string text;
  bool number = false;
};
std::map<std::string, Field> wake_in_shapefile() {
  std::map<std::string, Field> fields;
  DBFHandle dbf = DBFOpen((std::string(TRELMOSS_DATA_DIR) + "/nc.dbf").c_str(), "rb");
  if (dbf == nullptr) {
    ADD_FAILURE() << "nc.dbf does not open";
    return fields;
  }
  const int name = DBFGetFieldIndex(dbf, "NAME");
  for (int r = 0; name >= 0 && r < DBFGetRecordCount(dbf); ++r) {
    if (std::string(DBFReadStringAttribute(dbf, r, name)) != "Wake") continue;
    for (int f = 0; f < DBFGetFieldCount(dbf); ++f) {
      char title[64] = {};
      const DBFFieldType type = DBFGetFieldInfo(dbf, f, title, nullptr, nullptr);
      fields[title] = Field{DBFReadStringAttribute(dbf, r, f), type == FTInteger || type == FTDouble};
    }
  }
  DBFClose(dbf);
  return fields;
}

// The card of Wake with its BIR74 page damaged (BIR74 shares its block of five fields with
// NAME, FIPS, FIPSNO and CRESS_ID, and every later field follows it): every field of the
// shapefile is on the card, BIR74 marked unreadable and each other one with its value; the
// row's id reads too. In each language the mark is that language's, and nothing is told in
// a box (the card says it).
TEST(UserDriveDamaged, TheCardOfARowWithADamagedColumnShowsEveryValueThatReads) {
  storage_test::temp_dir_t dir;
  const std::string doc = make_document(dir, false, true, u"TAB$$nc$$BIR74");
  ASSERT_FALSE(doc.empty());
  const std::map<std::string, Field> wake = wake_in_shapefile();
  ASSERT_EQ(wake.count("BIR74"), 1u);
  ASSERT_EQ(wake.at("NAME").text, "Wake");
  AppDriver d(doc, 900, 600);
  Told told;
  answer_box(d, told);  // a box, if one came
  LanguageScope english(u"en");
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.SearchAndOpen("Wake"));
  ASSERT_NE(d.Callout(), nullptr);
  EXPECT_TRUE(told.texts.empty()) << told.texts.front();
  EXPECT_EQ(d.modal_steps_left(), 1u);
  d.sys().clear_script();  // the settings run a modal loop of their own
  struct Case {
    bool chosen;  // chosen in the settings, or the language the program started in
    uint32_t index;
    const char* name;
  };
  for (const Case& c : {Case{false, 0, "en"}, Case{true, 1, "ru"}, Case{true, 2, "pt"}}) {
    SCOPED_TRACE(c.name);
    if (c.chosen) choose_language(d, c.index);
    ASSERT_EQ(u8(Pexlor::UI::languages().CurrentName()), c.name);
    const std::string mark = u8(Pexlor::UI::translate(u"card_value_unreadable"));
    ASSERT_FALSE(mark.empty());
    const std::map<std::string, std::string> rows = card_rows(d.Callout());
    size_t marked = 0;
    for (const auto& [caption, value] : rows) marked += value == mark ? 1 : 0;
    EXPECT_EQ(marked, 1u);
    for (const auto& [title, field] : wake) {
      SCOPED_TRACE(title);
      const auto row = rows.find(title);
      ASSERT_NE(row, rows.end());
      if (title == "BIR74") {
        EXPECT_EQ(row->second, mark);
      } else if (field.number) {
        const double stored = std::strtod(field.text.c_str(), nullptr);
        EXPECT_NEAR(std::strtod(row->second.c_str(), nullptr), stored, 1e-9 * std::max(1.0, std::fabs(stored)))
            << row->second;
      } else {
        EXPECT_EQ(row->second, field.text);
      }
    }
    EXPECT_EQ(rows.size(), wake.size() + 1) << "the shapefile's fields and the row's id";
  }
  d.Stop();
}

}  // namespace
