// test-label: app mapwindow threads
// What a user sees of a pin is its current state, and every message speaks the user's
// language, driven through the window system's event entry over the demo-like document:
// two callouts of one pin both show its new name in their cards after a rename (also when
// it lands while one of them changes size); a change of language rebuilds the open cards
// and the listed hits' layer names; the Pushpins list of 20,000 pins keeps its place and
// its selection (the next row) across a delete; the List and Group views of a search and of
// an identify's list draw the row they select after a delete and a rename; the import's
// errors, the start-up notice of a table moved aside and a print into a folder that does
// not exist are told in Russian and Portuguese (the Russian import error against a
// reference picture); the print dialog tells a folder's name and an empty one before it
// asks to replace an existing file; a failed print keeps both print windows open with the
// user's choices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/print_setup_wnd.h"
#include "app/print_wnd.h"
#include "pushpins/bookmark_wnd.h"
#include "pushpins/pin_files.h"
#include "pushpins/pushpin_store.h"
#include "tests/support/app_driver.h"
#include "tests/support/app_driver_places.h"
#include "tests/support/golden_picture.h"
#include "tests/support/storage_file_fixtures.h"
#include "ui/mapwindow/elements/html_callout_card.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/item_list.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using platform::DcPoint;
using Pexlor::UI::IdentifyCallout;
using sunvex::str_t;
using testsupport::AppDriver;
using testsupport::centre_on_screen;
using testsupport::map_element;
using testsupport::upper_button;
using testsupport::click_element;
using testsupport::focused;
using testsupport::choose_language;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

std::string golden(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/" + name + ".png";
}

std::string u8(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// The language of a test goes back to English when the test ends (it is the process's).
struct LanguageScope {
  explicit LanguageScope(const char16_t* name) { Pexlor::UI::languages().SelectByName(str_t(name)); }
  ~LanguageScope() { Pexlor::UI::languages().Select(0); }
};

// The translated text of `key` with "%s" replaced by `subject`.
std::string with_subject(const char16_t* key, const std::string& subject) {
  std::u16string text(Pexlor::UI::translate(key).view());
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(subject));
  return platform::utf16_to_utf8(text);
}

// The whole text of the message box that has the focus (its lines joined by blanks).
std::string box_text(AppDriver& d) {
  Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d);
  if (box == nullptr) {
    ADD_FAILURE() << "no message box";
    return {};
  }
  std::string text;
  for (const str_t& line : box->lines()) text += (text.empty() ? "" : " ") + u8(line);
  return text;
}

// `text` without its blanks and line breaks: a box wraps its lines where it likes, also
// inside a long path.
std::string flat(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// The pushpin tool, a click on the map point (x, y), the name typed and OK, the tool off.
void add_pin(AppDriver& d, double x, double y, const std::string& name) {
  Pexlor::Pushpins::BookmarkWnd& dialog = d.map().bookmark_wnd();
  d.InModal([&d, &dialog, name] {
    d.Click(centre_on_screen(d, dialog.GetHwnd(), dialog.name_field().rect()));
    d.Type(name);
    d.Key(platform::kVkReturn);
  });
  d.Click(map_element(d, u"BOOKMARKBUTTON"));
  d.Click(d.MapToScreen(x, y));
  d.Click(map_element(d, u"BOOKMARKBUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(d.Settle());
}

std::vector<IdentifyCallout*> pushpin_callouts(AppDriver& d) {
  std::vector<IdentifyCallout*> out;
  for (int32_t i = 0; i < d.map().CountCallouts(); ++i) {
    auto* c = dynamic_cast<IdentifyCallout*>(d.map().GetCallout(i));
    if (c != nullptr && c->pushpin_layer()) out.push_back(c);
  }
  return out;
}

DcPoint callout_point(AppDriver& d, const RectF& r) { return centre_on_screen(d, d.frame().main().map_window(), r); }

DcPoint callout_button(AppDriver& d, IdentifyCallout& c, const char16_t* name) {
  const Pexlor::UI::SkinElement* e = c.FindButton(str_t(name));
  if (e == nullptr || !e->visible) {
    ADD_FAILURE() << "no such button shown in the callout";
    return {};
  }
  return callout_point(d, e->rect);
}

// The document the callout's card shows.
std::string card_text(IdentifyCallout& c) {
  auto* card = dynamic_cast<Pexlor::UI::HtmlCalloutCard*>(c.card());
  if (card == nullptr) {
    ADD_FAILURE() << "the callout has no feature card";
    return {};
  }
  return platform::utf16_to_utf8(card->panel().text());
}

constexpr double kCamp[2] = {-30, -20};

// --- what a callout shows of a pin ---

// A pin's callout pinned and dragged down, a second callout of it opened, then Edit in the
// second and the name replaced: both cards show the new name and not the old one; then
// again while the first callout is folding and while it is unfolding, and that change still
// ends at its full size, the callout no longer busy.
TEST(UserDriveCurrent, EveryCalloutOfARenamedPinShowsItsNewCard) {
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  add_pin(d, kCamp[0], kCamp[1], "Old pin");
  d.Click(d.MapToScreen(kCamp[0], kCamp[1]));
  ASSERT_TRUE(d.Settle());
  std::vector<IdentifyCallout*> shown = pushpin_callouts(d);
  ASSERT_EQ(shown.size(), 1u);
  IdentifyCallout* first = shown[0];
  EXPECT_NE(card_text(*first).find("Old pin"), std::string::npos);
  d.Click(callout_button(d, *first, u"pin button"));
  ASSERT_TRUE(first->pinned());
  // Its caption strip dragged 260 pixels down, out of the second one's way.
  const Pexlor::UI::SkinElement* caption = first->FindButton(str_t(u"caption"));
  ASSERT_NE(caption, nullptr);
  const DcPoint grip = callout_point(d, caption->rect);
  d.Press(grip);
  for (int step = 1; step <= 4; ++step) d.Move(DcPoint{grip.x, grip.y + 65 * step}, platform::kKeyLeftButton);
  d.Release(DcPoint{grip.x, grip.y + 260});
  ASSERT_TRUE(d.Settle());
  d.Click(d.MapToScreen(kCamp[0], kCamp[1]));
  ASSERT_TRUE(d.Settle());
  shown = pushpin_callouts(d);
  ASSERT_EQ(shown.size(), 2u);
  IdentifyCallout* second = shown[0] == first ? shown[1] : shown[0];
  RectF overlap = first->callout_rect();
  RectF::Intersect(overlap, second->callout_rect());
  ASSERT_TRUE(overlap.IsEmpty());
  // The first callout's body while the rename lands: as it was, folding, unfolding.
  enum class Change { kNone, kFold, kUnfold };
  struct Rename {
    const char* what;
    std::string from, to;
    Change change;
  };
  const Rename renames[] = {{"settled", "Old pin", "Renamed", Change::kNone},
                            {"while folding", "Renamed", "Newest", Change::kFold},
                            {"while unfolding", "Newest", "Latest", Change::kUnfold}};
  Pexlor::Pushpins::BookmarkWnd& dialog = d.map().bookmark_wnd();
  const auto size_of = [](const IdentifyCallout& c) { return PointF{c.content_width(), c.content_height()}; };
  // The moar button pressed and the 200 ms change run out on the manual clock.
  const auto toggle = [&](IdentifyCallout& c) {
    d.Click(callout_button(d, c, u"moar button"));
    for (int i = 0; i < 12; ++i) d.Advance(25);
    ASSERT_TRUE(d.Settle());
    ASSERT_FALSE(c.busy());
  };
  for (const Rename& r : renames) {
    SCOPED_TRACE(r.what);
    if (r.change != Change::kNone) {
      ASSERT_EQ(first->expanded(), r.change == Change::kFold);
      ASSERT_FALSE(first->busy());
      d.Click(callout_button(d, *first, u"moar button"));
      ASSERT_TRUE(first->busy());
      // A few frames in: the body is on its way when the rename lands.
      d.Advance(50);
      ASSERT_TRUE(d.Settle());
      ASSERT_TRUE(first->busy());
    }
    d.InModal([&d, &dialog, &r] {
      d.Click(centre_on_screen(d, dialog.GetHwnd(), dialog.name_field().rect()));
      d.Key(platform::kVkEnd);
      for (size_t i = 0; i < r.from.size(); ++i) d.Key(platform::kVkBack);
      d.Type(r.to);
      d.Key(platform::kVkReturn);
    });
    d.Click(callout_button(d, *second, u"edit button"));
    EXPECT_EQ(d.modal_steps_left(), 0u);
    for (int i = 0; i < 12; ++i) d.Advance(25);
    ASSERT_TRUE(d.Settle());
    ASSERT_EQ(pushpin_callouts(d).size(), 2u);
    for (IdentifyCallout* c : {first, second}) {
      SCOPED_TRACE(c == first ? "first" : "second");
      EXPECT_EQ(u8(c->caption()), r.to);
      const std::string card = card_text(*c);
      EXPECT_NE(card.find(r.to), std::string::npos) << card;
      EXPECT_EQ(card.find(r.from), std::string::npos) << card;
    }
    // The change the rename interrupted ran to its end: the body answers again, at the size
    // the same change reaches undisturbed.
    ASSERT_FALSE(first->busy());
    if (r.change == Change::kUnfold) {
      EXPECT_TRUE(first->expanded());
      EXPECT_EQ(size_of(*first), first->remembered_size());
    } else if (r.change == Change::kFold) {
      EXPECT_FALSE(first->expanded());
      const PointF folded = size_of(*first);
      toggle(*first);
      EXPECT_TRUE(first->expanded());
      EXPECT_EQ(size_of(*first), first->remembered_size());
      toggle(*first);
      EXPECT_FALSE(first->expanded());
      EXPECT_EQ(size_of(*first), folded);
      EXPECT_LT(folded.y, first->remembered_size().y);
    }
  }
}

// A pin's callout open and its hits listed by the callout's list button, then Russian chosen
// in the settings: the card's field captions and the list's layer name read in Russian.
TEST(UserDriveCurrent, ALanguageChangeRebuildsTheOpenCardsAndTheListedHits) {
  AppDriver d(demo_document(), 1280, 800);
  LanguageScope english(u"en");
  ASSERT_TRUE(d.Start());
  add_pin(d, kCamp[0], kCamp[1], "Camp");
  d.Click(d.MapToScreen(kCamp[0], kCamp[1]));
  ASSERT_TRUE(d.Settle());
  std::vector<IdentifyCallout*> shown = pushpin_callouts(d);
  ASSERT_EQ(shown.size(), 1u);
  IdentifyCallout* c = shown[0];
  const std::string english_name = u8(Pexlor::UI::translate(u"bookmark_wnd_name"));
  const std::string english_layer = u8(Pexlor::UI::translate(u"pushpins"));
  EXPECT_NE(card_text(*c).find(english_name), std::string::npos);
  d.Click(callout_button(d, *c, u"show me moar button"));
  ASSERT_TRUE(d.Settle());
  ASSERT_GE(d.left().results().Count(), 1u);
  EXPECT_EQ(u8(d.left().results().At(0).layer_name), english_layer);

  choose_language(d, 1);
  ASSERT_EQ(Pexlor::UI::languages().current, 1u);
  const std::string russian_name = u8(Pexlor::UI::translate(u"bookmark_wnd_name"));
  const std::string russian_layer = u8(Pexlor::UI::translate(u"pushpins"));
  ASSERT_NE(russian_name, english_name);
  ASSERT_EQ(pushpin_callouts(d).size(), 1u);
  const std::string card = card_text(*c);
  EXPECT_NE(card.find(russian_name), std::string::npos) << card;
  EXPECT_NE(card.find("Camp"), std::string::npos) << card;
  // The listed hit and both views' texts: the layer's name in Russian.
  ASSERT_GE(d.left().results().Count(), 1u);
  EXPECT_EQ(u8(d.left().results().At(0).layer_name), russian_layer);
  ASSERT_GE(d.left().list_view()->table()->row_count(), 1);
  EXPECT_EQ(u8(d.left().list_view()->table()->names()[0].text), russian_layer);
  ASSERT_FALSE(d.left().group_view()->list()->groups().empty());
  EXPECT_EQ(u8(d.left().group_view()->list()->groups()[0].name), russian_layer);
}

// --- a list keeps the user's place ---

// 20,000 pins imported from a KML file made in `dir`, then the search page's Pushpins
// search: the list shows them all.
void list_many_pins(AppDriver& d, storage_test::temp_dir_t& dir) {
  {
    std::ofstream out(dir.file("many.kml"));
    out << "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
    for (int i = 0; i < 20000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%05d", i);
      out << "<Placemark><name>" << name << "</name><Point><coordinates>" << -170 + (i % 200) * 1.7 << ","
          << -60 + (i / 200) * 1.2 << "</coordinates></Point></Placemark>";
    }
    out << "</Document></kml>";
  }
  ASSERT_NE(d.map().pushpin_store(), nullptr);
  const Pexlor::Pushpins::PinFileResult imported =
      Pexlor::Pushpins::import_pushpins(*d.map().pushpin_store(), dir.file("many.kml"), false);
  ASSERT_TRUE(imported.ok) << imported.message;
  ASSERT_EQ(imported.count, 20000);
  ASSERT_TRUE(d.Settle());
  d.Click(d.LeftElementCentre(u"tab button 1"));
  d.Click(d.LeftElementCentre(u"search custom button"));
  d.Advance(500);
  ASSERT_EQ(d.left().results().Count(), 20000u);
  ASSERT_TRUE(d.left().list_view()->IsVisible());
}

// 20,000 pins; the Pushpins list's thumb dragged to its middle, a row there double-clicked
// (its callout opens), Delete in the callout: the list shows the same place, and the row
// that followed the deleted one is selected in its stead.
TEST(UserDriveCurrent, ThePushpinListKeepsItsPlaceAndSelectionAcrossADelete) {
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  ASSERT_NO_FATAL_FAILURE(list_many_pins(d, dir));
  Pexlor::UI::ResultTable* rows = d.left().list_view()->table();
  // The wheel turned down over the list until it shows its middle rows (the list's own
  // coordinates are the panel's less the view's position).
  const PointF origin = d.left().list_view()->position();
  const auto in_view = [&](PointF p) { return PointF{p.x - origin.x, p.y - origin.y}; };
  const RectF area = d.left().results_area();
  const DcPoint over = centre_on_screen(d, d.left().window(), area);
  for (int turn = 0; turn < 40 && rows->GetScrollPos() < rows->GetContentHeight() / 2; ++turn) d.Wheel(over, -200);
  const int32_t place = rows->GetScrollPos();
  ASSERT_GT(place, rows->GetContentHeight() / 3);
  ASSERT_LT(place, rows->GetContentHeight() * 2 / 3);
  // A row in the middle of the view: double-clicked, its callout opens.
  const PointF at{(area.x0 + area.x1) / 2, (area.y0 + area.y1) / 2};
  const int32_t row = rows->HitTest(in_view(at));
  ASSERT_GT(row, 5000);
  ASSERT_LT(row + 1, 20000);
  const std::string deleted = u8(d.left().results().At(static_cast<size_t>(row)).label);
  const std::string next = u8(d.left().results().At(static_cast<size_t>(row) + 1).label);
  d.DoubleClick(d.sys().to_screen(d.left().window(), DcPoint{static_cast<int32_t>(at.x), static_cast<int32_t>(at.y)}));
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(rows->GetSelected(), row);
  std::vector<IdentifyCallout*> shown = pushpin_callouts(d);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(u8(shown[0]->caption()), deleted);
  d.Click(callout_button(d, *shown[0], u"delete button"));
  ASSERT_TRUE(d.Settle());
  ASSERT_EQ(d.left().results().Count(), 19999u);
  EXPECT_EQ(rows->GetScrollPos(), place);
  ASSERT_EQ(rows->GetSelected(), row);
  EXPECT_EQ(u8(d.left().results().At(static_cast<size_t>(row)).label), next);
  EXPECT_EQ(rows->HitTest(in_view(at)), row);
  // The group view keeps the same selection.
  Pexlor::UI::ResultList* groups = d.left().group_view()->list();
  ASSERT_GE(groups->GetSelected(), 0);
  EXPECT_EQ(groups->GetSelected(), row);  // one group: display order is the list's order
}

// --- a list draws the row it selected ---

// Six pins, "a0" to "a5", all at the camp, made by a replacing import of a KML file in `dir`.
void pins_at_camp(AppDriver& d, storage_test::temp_dir_t& dir) {
  {
    std::ofstream out(dir.file("camp.kml"));
    out << "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
    for (int i = 0; i < 6; ++i)
      out << "<Placemark><name>a" << i << "</name><Point><coordinates>" << kCamp[0] << "," << kCamp[1]
          << "</coordinates></Point></Placemark>";
    out << "</Document></kml>";
  }
  ASSERT_NE(d.map().pushpin_store(), nullptr);
  const Pexlor::Pushpins::PinFileResult imported =
      Pexlor::Pushpins::import_pushpins(*d.map().pushpin_store(), dir.file("camp.kml"), false);
  ASSERT_TRUE(imported.ok) << imported.message;
  ASSERT_EQ(imported.count, 6);
  ASSERT_TRUE(d.Settle());
}

// The visible result view's row (or group view item) `index` as the panel's rows of pixels
// that its hit test gives it, down the view's middle: (first, last), or (-1, -1).
std::pair<int32_t, int32_t> row_span(AppDriver& d, bool group_view, int32_t index) {
  Pexlor::UI::WidgetHost* host = group_view ? static_cast<Pexlor::UI::WidgetHost*>(d.left().group_view())
                                            : static_cast<Pexlor::UI::WidgetHost*>(d.left().list_view());
  const PointF origin = host->position();
  const RectF area = d.left().results_area();
  const float x = (area.x0 + area.x1) / 2;
  int32_t first = -1, last = -1;
  for (int32_t y = static_cast<int32_t>(area.y0); y < static_cast<int32_t>(area.y1); ++y) {
    const PointF p{x - origin.x, static_cast<float>(y) - origin.y};
    const int32_t hit =
        group_view ? d.left().group_view()->list()->HitTest(p) : d.left().list_view()->table()->HitTest(p);
    if (hit != index) continue;
    if (first < 0) first = y;
    last = y;
  }
  return {first, last};
}

// Of the screen's pixels in the middle rows of that row, over the right half of the view
// (where no text stands), the share that has the selection colour.
double selection_share(AppDriver& d, bool group_view, int32_t index) {
  const auto [first, last] = row_span(d, group_view, index);
  if (first < 0 || last - first < 8) {
    ADD_FAILURE() << "no row " << index << " on the screen";
    return 0;
  }
  const Colour brush = d.left().list_view()->sheet().GetBrush(str_t(u"ListSelectionBkg")).colour;
  const uint32_t want = (brush & 0xFF) << 16 | (brush & 0xFF00) | (brush >> 16 & 0xFF);
  const RectF area = d.left().results_area();
  int32_t all = 0, selected = 0;
  for (int32_t y = first + 3; y <= last - 3; ++y)
    for (float x = (area.x0 + area.x1) / 2; x < area.x1 - 24; x += 2) {
      const DcPoint p = d.sys().to_screen(d.left().window(), DcPoint{static_cast<int32_t>(x), y});
      ++all;
      if (d.ScreenPixel(p) == want) ++selected;
    }
  return all == 0 ? 0 : static_cast<double>(selected) / all;
}

// The screen point at the middle of that row.
DcPoint row_point(AppDriver& d, bool group_view, int32_t index) {
  const auto [first, last] = row_span(d, group_view, index);
  const RectF area = d.left().results_area();
  return d.sys().to_screen(d.left().window(), DcPoint{static_cast<int32_t>(area.x0 + 40), (first + last) / 2});
}

// The pushpin callout that shows the pin of that name, or null.
IdentifyCallout* callout_of(AppDriver& d, const std::string& name) {
  for (IdentifyCallout* c : pushpin_callouts(d))
    if (u8(c->caption()) == name) return c;
  return nullptr;
}

// Six pins listed by the Pushpins search or by an identify's list button, shown in the List
// view and then in the Group view: a row chosen, its pin deleted in its callout, then the
// row that took the selection renamed in its callout's edit window. After each change the
// row the view selects is drawn selected on the screen (and the row above it is not).
TEST(UserDriveCurrent, AListDrawsTheRowItSelectedAfterADeleteAndARename) {
  for (const bool identify : {false, true}) {
    SCOPED_TRACE(identify ? "an identify's list" : "the Pushpins search");
    AppDriver d(demo_document(), 1280, 800);
    ASSERT_TRUE(d.Start());
    storage_test::temp_dir_t dir;
    ASSERT_NO_FATAL_FAILURE(pins_at_camp(d, dir));
    if (identify) {
      d.Click(d.MapToScreen(kCamp[0], kCamp[1]));
      ASSERT_TRUE(d.Settle());
      ASSERT_FALSE(pushpin_callouts(d).empty());
      d.Click(callout_button(d, *pushpin_callouts(d)[0], u"show me moar button"));
    } else {
      d.Click(d.LeftElementCentre(u"tab button 1"));
      d.Click(d.LeftElementCentre(u"search custom button"));
    }
    ASSERT_TRUE(d.Settle());
    ASSERT_GE(d.left().results().Count(), 6u);
    // The row of the result named so, or -1.
    const auto row_named = [&](const std::string& name) {
      for (int32_t i = 0; i < static_cast<int32_t>(d.left().results().Count()); ++i)
        if (u8(d.left().results().At(static_cast<size_t>(i)).label) == name) return i;
      return -1;
    };
    for (const bool group_view : {false, true}) {
      SCOPED_TRACE(group_view ? "group view" : "list view");
      d.Click(d.LeftElementCentre(group_view ? u"widget button 0" : u"widget button 1"));
      ASSERT_TRUE(d.Settle());
      Pexlor::UI::ItemList* view = group_view ? static_cast<Pexlor::UI::ItemList*>(d.left().group_view()->list())
                                              : static_cast<Pexlor::UI::ItemList*>(d.left().list_view()->table());
      ASSERT_TRUE(view->IsVisible());
      // The place of a result in the view: in the group view its group's items come in turn.
      const auto shown_row = [&](int32_t result) {
        if (!group_view) return result;
        const str_t& layer = d.left().results().At(static_cast<size_t>(result)).layer_name;
        int32_t place = 0;
        for (const Pexlor::UI::ResultGroup& g : d.left().group_view()->list()->groups()) {
          const auto* items = d.left().group_view()->list()->items_of(g.name);
          if (items == nullptr) continue;
          if (g.name != layer) {
            place += static_cast<int32_t>(items->size());
            continue;
          }
          for (int32_t i = 0; i < result; ++i)
            if (d.left().results().At(static_cast<size_t>(i)).layer_name == layer) ++place;
          return place;
        }
        return -1;
      };
      // The third row double-clicked: it is selected (and drawn so) and its pin's callout opens.
      const int32_t chosen = 2;
      const std::string deleted = u8(d.left().results().At(static_cast<size_t>(chosen)).label);
      d.DoubleClick(row_point(d, group_view, shown_row(chosen)));
      ASSERT_TRUE(d.Settle());
      ASSERT_EQ(view->GetSelected(), shown_row(chosen));
      EXPECT_GT(selection_share(d, group_view, view->GetSelected()), 0.9);
      IdentifyCallout* callout = callout_of(d, deleted);
      ASSERT_NE(callout, nullptr) << deleted;
      const size_t before = d.left().results().Count();

      // Deleted: the selection goes to the row that followed, and that row is drawn selected.
      d.Click(callout_button(d, *callout, u"delete button"));
      ASSERT_TRUE(d.Settle());
      ASSERT_EQ(d.left().results().Count(), before - 1);
      ASSERT_EQ(row_named(deleted), -1);
      const int32_t selected = view->GetSelected();
      ASSERT_EQ(selected, shown_row(chosen));
      const std::string next = u8(d.left().results().At(static_cast<size_t>(chosen)).label);
      EXPECT_GT(selection_share(d, group_view, selected), 0.9) << "after the delete";
      EXPECT_LT(selection_share(d, group_view, selected - 1), 0.05);

      // That pin renamed in its callout's edit window: its row stays selected and is drawn so.
      d.DoubleClick(row_point(d, group_view, selected));
      ASSERT_TRUE(d.Settle());
      callout = callout_of(d, next);
      ASSERT_NE(callout, nullptr) << next;
      const std::string name = group_view ? "renamed again" : "renamed";
      Pexlor::Pushpins::BookmarkWnd& dialog = d.map().bookmark_wnd();
      d.InModal([&d, &dialog, &next, &name] {
        d.Click(centre_on_screen(d, dialog.GetHwnd(), dialog.name_field().rect()));
        d.Key(platform::kVkEnd);
        for (size_t i = 0; i < next.size(); ++i) d.Key(platform::kVkBack);
        d.Type(name);
        d.Key(platform::kVkReturn);
      });
      d.Click(callout_button(d, *callout, u"edit button"));
      EXPECT_EQ(d.modal_steps_left(), 0u);
      ASSERT_TRUE(d.Settle());
      const int32_t renamed = row_named(name);
      ASSERT_GE(renamed, 0);
      ASSERT_EQ(view->GetSelected(), shown_row(renamed));
      EXPECT_GT(selection_share(d, group_view, view->GetSelected()), 0.9) << "after the rename";
    }
  }
}

// 20,000 pins in the Pushpins list: its scroll bar's thumb is one a user can grab (never
// shorter than the bar is wide); a click on the track below it moves the list down by the
// rows the view shows, one above it back; the thumb dragged to the track's bottom (and the
// pointer beyond) shows the last rows, dragged back to the top the first.
TEST(UserDriveCurrent, ThePushpinListsScrollBarPagesAndDragsOverTwentyThousandRows) {
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  ASSERT_NO_FATAL_FAILURE(list_many_pins(d, dir));
  Pexlor::UI::ResultTable* rows = d.left().list_view()->table();
  ASSERT_TRUE(rows->HasScrollBar());
  ASSERT_EQ(rows->GetScrollPos(), 0);
  // The list's own coordinates are the panel's less the view's position.
  const PointF origin = d.left().list_view()->position();
  const auto on_screen = [&](float x, float y) {
    return d.sys().to_screen(d.left().window(), DcPoint{static_cast<int32_t>(x + origin.x), static_cast<int32_t>(y + origin.y)});
  };
  const RectF view = rows->GetHostRect();
  // A page: the whole pixels of content the view shows.
  const int32_t page = static_cast<int32_t>(view.y1 - view.y0 - 2.0f * static_cast<float>(rows->border()));
  ASSERT_GT(page, 100);
  // The row under a point near the view's top and near its bottom.
  const float row_x = (view.x0 + view.x1) / 2 - static_cast<float>(rows->bar_width());
  const auto top_row = [&] { return rows->HitTest(PointF{row_x, view.y0 + 2}); };
  const auto bottom_row = [&] { return rows->HitTest(PointF{row_x, view.y1 - 3}); };

  RectF thumb = rows->ThumbRect();
  ASSERT_FALSE(thumb.IsEmpty());
  EXPECT_GE(thumb.y1 - thumb.y0, static_cast<float>(rows->bar_width()));
  EXPECT_EQ(thumb.y0, view.y0 + static_cast<float>(rows->border()));
  const float bar_x = (thumb.x0 + thumb.x1) / 2;

  // The track below the thumb: one page down, twice; above it: one page up.
  const int32_t shown_last = bottom_row();
  d.Click(on_screen(bar_x, thumb.y1 + 40));
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(rows->GetScrollPos(), page);
  EXPECT_GE(top_row(), shown_last);  // the row shown last is now at the top, or just gone by
  EXPECT_LE(top_row(), shown_last + 1);
  d.Click(on_screen(bar_x, rows->ThumbRect().y1 + 40));
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(rows->GetScrollPos(), 2 * page);
  thumb = rows->ThumbRect();
  EXPECT_GT(thumb.y0, view.y0 + static_cast<float>(rows->border()));  // it moved off the top
  d.Click(on_screen(bar_x, view.y0 + 2));
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(rows->GetScrollPos(), page);

  // The thumb dragged down past the track's end: the last rows show, the thumb at the end.
  thumb = rows->ThumbRect();
  const float grab = (thumb.y0 + thumb.y1) / 2;
  d.Press(on_screen(bar_x, grab));
  for (int step = 1; step <= 8; ++step)
    d.Move(on_screen(bar_x, grab + (view.y1 - grab + 60) * static_cast<float>(step) / 8), platform::kKeyLeftButton);
  d.Release(on_screen(bar_x, view.y1 + 60));
  ASSERT_TRUE(d.Settle());
  EXPECT_GE(rows->GetScrollPos(), rows->GetContentHeight() - static_cast<int32_t>(view.y1 - view.y0) - 1);
  EXPECT_EQ(bottom_row(), 19999);
  // The list's end: the wheel moves it no further.
  const int32_t at_end = rows->GetScrollPos();
  d.Wheel(on_screen(row_x, (view.y0 + view.y1) / 2), -200);
  EXPECT_EQ(rows->GetScrollPos(), at_end);
  EXPECT_EQ(u8(d.left().results().At(19999).label), "p19999");
  EXPECT_EQ(rows->ThumbRect().y1, view.y1 - static_cast<float>(rows->border()));

  // And back up to the top: the first rows.
  thumb = rows->ThumbRect();
  const float back = (thumb.y0 + thumb.y1) / 2;
  d.Press(on_screen(bar_x, back));
  for (int step = 1; step <= 8; ++step)
    d.Move(on_screen(bar_x, back - (back - view.y0 + 60) * static_cast<float>(step) / 8), platform::kKeyLeftButton);
  d.Release(on_screen(bar_x, view.y0 - 60));
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(rows->GetScrollPos(), 0);
  EXPECT_EQ(top_row(), 0);
}

// --- every message in the user's language ---

struct ImportCase {
  const char* what;
  const char* file;  // in the test's folder
  std::string bytes;
  const char16_t* key;
};

std::vector<ImportCase> import_cases() {
  return {
      {"no xml", "broken.kml", "not xml", u"pins_cannot_read_xml"},
      {"no archive", "broken.kmz", "PK not really", u"pins_no_kml_in_kmz"},
      {"no placemarks", "empty.kml", "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document/></kml>",
       u"pins_no_placemarks"},
      {"all out of range", "far.kml",
       "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><name>Far</name><Point>"
       "<coordinates>200,10</coordinates></Point></Placemark></Document></kml>",
       u"pins_all_out_of_range"},
  };
}

// Every import error, a print into a folder that does not exist, in Russian and Portuguese:
// each message is its language's text (the Russian unreadable file against a reference
// picture); the pins are left as they were.
TEST(UserDriveCurrent, ImportAndPrintErrorsSpeakTheUsersLanguage) {
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  add_pin(d, kCamp[0], kCamp[1], "Camp");
  storage_test::temp_dir_t dir;
  Pexlor::UI::PropsWnd& settings = d.map().props();
  for (const char16_t* language : {u"ru", u"pt"}) {
    SCOPED_TRACE(platform::utf16_to_utf8(language));
    LanguageScope scope(language);  // a message is built in the language of its moment
    for (const ImportCase& c : import_cases()) {
      SCOPED_TRACE(c.what);
      std::ofstream(dir.file(c.file), std::ios::binary) << c.bytes;
      std::string told;
      std::shared_ptr<platform::MemorySurface> picture;
      // A replacing import (the merge box cleared), the file typed in the chooser.
      d.InModal([&] {
        click_element(d, settings, u"import merge checkbox");
        click_element(d, settings, u"import bm button");
      });
      d.InModal([&] {
        d.Type(dir.file(c.file));
        d.Key(platform::kVkReturn);
      });
      d.InModal([&] {
        told = box_text(d);
        if (Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d))
          picture = testsupport::copy_picture(d.sys().screen_picture(box->GetHwnd()));
        d.Key(platform::kVkReturn);
      });
      d.InModal([&] { click_element(d, settings, u"cancel button"); });
      d.Click(upper_button(d, u"PROPS_BUTTON"));
      EXPECT_EQ(d.modal_steps_left(), 0u);
      const std::string want = u8(Pexlor::UI::translate(c.key));
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(flat(told), flat(want));
      if (std::u16string_view(language) == u"ru" && std::u16string_view(c.key) == u"pins_cannot_read_xml") {
        ASSERT_NE(picture, nullptr);
        const GoldenResult g = check_window_golden(*picture, golden("drive_import_error_ru"));
        EXPECT_TRUE(g.ok) << g.message;
      }
    }
    // The pin is still there: every refused import left the table as it was.
    d.Click(d.MapToScreen(kCamp[0], kCamp[1]));
    ASSERT_TRUE(d.Settle());
    ASSERT_EQ(pushpin_callouts(d).size(), 1u);
    EXPECT_EQ(u8(pushpin_callouts(d)[0]->caption()), "Camp");

    // A print into a folder that does not exist: the print dialog says so in the user's
    // words, with the folder.
    const std::string missing = dir.file("missing");
    std::string told;
    d.InModal([&] {
      auto* print = focused<Pexlor::App::PrintWnd>(d);
      ASSERT_NE(print, nullptr);
      click_element(d, *print, u"print button");
    });
    d.InModal([&] {
      auto* setup = focused<Pexlor::App::PrintSetupWnd>(d);
      ASSERT_NE(setup, nullptr);
      d.Key(platform::kVkEnd);
      d.Key(platform::kVkHome, platform::kKeyShift);
      d.Type(missing + "/x.pdf");
      d.Key(platform::kVkReturn);
    });
    d.InModal([&] {
      told = box_text(d);
      d.Key(platform::kVkReturn);
    });
    d.InModal([&] { d.Key(platform::kVkEscape); });  // the print dialog cancelled: both windows close
    d.Click(upper_button(d, u"PRINT_BUTTON"));
    EXPECT_EQ(d.modal_steps_left(), 0u);
    EXPECT_EQ(flat(told), flat(with_subject(u"print_error_no_folder", missing)));
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

// The print dialog in Russian, Enter on three names: a folder's, none, an existing file's.
// The first two are told (the empty name against a reference picture) before anything is
// asked, and the keyboard is back in the field for the next name; the existing file is
// asked about by its name, and No leaves it as it was with the dialog up.
TEST(UserDriveCurrent, ThePrintDialogSaysWhatIsWrongWithTheNameBeforeItAsks) {
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  LanguageScope russian(u"ru");
  storage_test::temp_dir_t dir;
  const std::string folder = dir.file("maps");
  std::filesystem::create_directories(folder);
  const std::string existing = dir.file("old.pdf");
  std::ofstream(existing) << "%PDF-1.4 kept";
  // A whole new name in the field: the old one selected and replaced (or only deleted).
  const auto retype = [&d](const std::string& name) {
    d.Key(platform::kVkEnd);
    d.Key(platform::kVkHome, platform::kKeyShift);
    if (name.empty())
      d.Key(platform::kVkBack);
    else
      d.Type(name);
    d.Key(platform::kVkReturn);
  };
  struct Told {
    std::string text;
    bool field_has_keyboard = false;  // when the box had closed
  } told_folder, told_empty, asked;
  std::shared_ptr<platform::MemorySurface> empty_picture;
  bool still_up = false;
  const auto keyboard_in_field = [&d] {
    auto* setup = focused<Pexlor::App::PrintSetupWnd>(d);
    return setup != nullptr && setup->file_field().focused();
  };
  d.InModal([&] {
    auto* print = focused<Pexlor::App::PrintWnd>(d);
    ASSERT_NE(print, nullptr);
    click_element(d, *print, u"print button");
  });
  d.InModal([&] { retype(folder + "/"); });
  d.InModal([&] {
    told_folder.text = box_text(d);
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    told_folder.field_has_keyboard = keyboard_in_field();
    retype("");
  });
  d.InModal([&] {
    told_empty.text = box_text(d);
    if (Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d))
      empty_picture = testsupport::copy_picture(d.sys().screen_picture(box->GetHwnd()));
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    told_empty.field_has_keyboard = keyboard_in_field();
    retype(existing);
  });
  d.InModal([&] {
    asked.text = box_text(d);
    d.Key(platform::kVkEscape);  // No: the file stays
  });
  d.InModal([&] {
    auto* setup = focused<Pexlor::App::PrintSetupWnd>(d);
    still_up = setup != nullptr && platform::utf16_to_utf8(setup->file_field().text()) == existing;
    d.Key(platform::kVkEscape);  // the print dialog cancelled: both windows close
  });
  d.Click(upper_button(d, u"PRINT_BUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  EXPECT_EQ(flat(told_folder.text), flat(with_subject(u"print_error_is_folder", folder + "/")));
  EXPECT_TRUE(told_folder.field_has_keyboard);
  EXPECT_EQ(flat(told_empty.text), flat(u8(Pexlor::UI::translate(u"print_error_no_name"))));
  EXPECT_TRUE(told_empty.field_has_keyboard);
  ASSERT_NE(empty_picture, nullptr);
  const GoldenResult g = check_window_golden(*empty_picture, golden("drive_print_no_name_ru"));
  EXPECT_TRUE(g.ok) << g.message;
  EXPECT_EQ(flat(asked.text), flat(with_subject(u"print_setup_replace", "old.pdf")));
  EXPECT_TRUE(still_up);
  // Nothing was written: the folder is empty and the file as it was.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::ifstream kept(existing);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "%PDF-1.4 kept");
}

// A table of the map's pins that does not open: at start the user is told where it went, in
// the language of the run.
TEST(UserDriveCurrent, TheStartUpNoticeOfATableMovedAsideSpeaksTheUsersLanguage) {
  for (const char16_t* language : {u"ru", u"pt"}) {
    SCOPED_TRACE(platform::utf16_to_utf8(language));
    AppDriver d(demo_document(), 1280, 800);
    LanguageScope scope(language);
    const std::string data = Pexlor::Pushpins::pushpin_data_home();
    ASSERT_FALSE(data.empty());
    const std::optional<std::u16string> guid = Pexlor::UI::encode_map_guid(u"{6A1F3C52-9D4B-4E8A-B7C0-2F5D8E91A4B3}");
    ASSERT_TRUE(guid.has_value());
    const std::string folder = Pexlor::Pushpins::pushpin_folder_for(data, *guid);
    std::filesystem::create_directories(folder);
    storage_test::write_bytes(folder + "bookmark.shp", storage_test::bytes_t(60, 0xAB));
    storage_test::write_bytes(folder + "bookmark.dbf", storage_test::bytes_t(40, 0xCD));
    std::string told;
    d.InModal([&] {
      told = box_text(d);
      d.Key(platform::kVkReturn);
    });
    ASSERT_TRUE(d.Start());
    EXPECT_EQ(d.modal_steps_left(), 0u);
    // (The folder holds no blanks, so the moved table's name is found in the text without them.)
    ASSERT_EQ(folder.find(' '), std::string::npos);
    const std::string shown = flat(told);
    const size_t at = shown.find(folder + "bookmark-");
    ASSERT_NE(at, std::string::npos) << told;
    const size_t end = shown.find(".shp", at);
    ASSERT_NE(end, std::string::npos) << told;
    const std::string moved = shown.substr(at, end - at);
    EXPECT_EQ(shown, flat(with_subject(u"pushpin_table_moved_aside", moved + ".shp")));
    EXPECT_TRUE(std::filesystem::exists(moved + ".shp")) << moved;
  }
}

// --- a failed print keeps its windows ---

// A print whose file cannot be written: the print dialog tells why and stays with the
// paper, resolution and name the user chose; a print that fails after the dialog (an
// existing file replaced when asked, its folder gone while the question was up) keeps the
// print window open, and the next print offers the name chosen before.
TEST(UserDriveCurrent, AFailedPrintKeepsThePrintWindowsWithTheUsersChoices) {
  AppDriver d(demo_document(), 1280, 800);
  LanguageScope english(u"en");
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  const std::string missing = dir.file("missing") + "/x.pdf";
  const std::string folder = dir.file("folder");
  std::filesystem::create_directories(folder);
  const std::string existing = folder + "/old.pdf";
  std::ofstream(existing) << "%PDF-1.4 kept";
  std::string told_setup, asked, told_print, offered_again;
  bool setup_kept = false, print_kept = false;
  d.InModal([&] {
    auto* print = focused<Pexlor::App::PrintWnd>(d);
    ASSERT_NE(print, nullptr);
    click_element(d, *print, u"check button 1");  // the legend on a page of its own
    click_element(d, *print, u"print button");
  });
  d.InModal([&] {
    auto* setup = focused<Pexlor::App::PrintSetupWnd>(d);
    ASSERT_NE(setup, nullptr);
    click_element(d, *setup, u"letter radio");
    click_element(d, *setup, u"dpi 150");
    d.Key(platform::kVkEnd);
    d.Key(platform::kVkHome, platform::kKeyShift);
    d.Type(missing);
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    told_setup = box_text(d);
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    // The dialog is still up with every choice.
    auto* setup = focused<Pexlor::App::PrintSetupWnd>(d);
    ASSERT_NE(setup, nullptr);
    setup_kept = setup->FindElement(str_t(u"letter radio"))->checked && setup->FindElement(str_t(u"dpi 150"))->checked &&
                 platform::utf16_to_utf8(setup->file_field().text()) == missing;
    // An existing file's name instead: the dialog asks to replace it; its folder goes away
    // while it asks, and the print then fails.
    d.Key(platform::kVkEnd);
    d.Key(platform::kVkHome, platform::kKeyShift);
    d.Type(existing);
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    asked = box_text(d);
    std::filesystem::remove_all(folder);
    d.Key(platform::kVkReturn);  // replace: yes
  });
  d.InModal([&] {
    told_print = box_text(d);
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    auto* print = focused<Pexlor::App::PrintWnd>(d);
    ASSERT_NE(print, nullptr);
    print_kept = print->FindElement(str_t(u"check button 1"))->checked != 0;
    click_element(d, *print, u"print button");
  });
  d.InModal([&] {
    auto* setup = focused<Pexlor::App::PrintSetupWnd>(d);
    ASSERT_NE(setup, nullptr);
    offered_again = platform::utf16_to_utf8(setup->file_field().text());
    d.Key(platform::kVkEscape);  // cancelled: the print window closes
  });
  d.Click(upper_button(d, u"PRINT_BUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  EXPECT_EQ(flat(told_setup), flat(with_subject(u"print_error_no_folder", dir.file("missing"))));
  EXPECT_TRUE(setup_kept);
  EXPECT_EQ(flat(asked), flat(with_subject(u"print_setup_replace", "old.pdf")));
  EXPECT_EQ(flat(told_print), flat(with_subject(u"print_error_no_folder", folder)));
  EXPECT_TRUE(print_kept);
  EXPECT_EQ(offered_again, existing);
  EXPECT_EQ(focused<Pexlor::App::PrintWnd>(d), nullptr);
  // Nothing was left behind in either folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
