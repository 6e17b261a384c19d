// test-label: app mapwindow threads
// The left panel's search: the label similarity, the order of the hits and the dropping of
// equal ones, and the search itself over the counties document made by mkdb and mkmap
// (exact hits only once one exists, hidden layers, definition queries, the custom search's
// specification text with its unsafe names left out).
#include "app/search_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "map/feature_layer.h"
#include "map/map_object.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/map_host.h"

namespace {

using Pexlor::App::build_search_specification;
using Pexlor::App::compare_ignoring_punctuation;
using Pexlor::App::fill_search_results;
using Pexlor::App::SearchResults;

// The expected numbers follow from edits over the longer length, once punctuation is dropped.
// "Wake" and "Wakes" differ by one edit in 5, which gives 80. Case counts as an edit, so "wake"
// loses one letter in 4 and gets 75. For "lon" and "London", one letter changes and three are
// added, 4 edits in 6, and the third left over counts as 34, not 33. A text that is empty, or
// becomes so once its dots are gone, scores 0 against a name.
TEST(Search, SimilarityIgnoresPunctuationAndCountsEdits) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int32_t similarity;
  };
  const Case cases[] = {
      {u"Wake", u"Wake", 100}, {u"Wake", u"wake", 75},  {u"St. Paul", u"St Paul", 100}, {u"", u"Wake", 0},
      {u"...", u"Wake", 0},    {u"Wake", u"Wakes", 80}, {u"abcd", u"wxyz", 0},          {u"lon", u"London", 34},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_ignoring_punctuation(c.a, c.b), c.similarity);
  // Long labels are compared over a bounded prefix.
  const std::u16string long_a(5000, u'a'), long_b(5000, u'a');
  EXPECT_EQ(compare_ignoring_punctuation(long_a, long_b), 100);
}

// Builds a hit without a map or a layer object. Only the fields that the ordering test compares or
// prints are filled, and the layer is known by its name alone.
IdentifyHit hit(int64_t id, const char16_t* label, const char16_t* layer_name, int32_t rank, int32_t order) {
  IdentifyHit h;
  h.feature_id = id;
  h.label = sunvex::str_t(label);
  h.layer_name = sunvex::str_t(layer_name);
  h.layer_rank = rank;
  h.layer_order = order;
  return h;
}

TEST(Search, HitsComeBestFirstThenByLabelAndLayerNameAndEqualOnesOnce) {
  SearchResults results;
  // The order values are 1000 for Zed, 920 for the four hits with 100 * 8 + 60 * 2, and 320 for
  // Low. Within the 920 group the label decides first, so both Alphas precede Beta; then the layer
  // name puts rivers before roads, although rivers has the higher layer_rank. The repeated Alpha
  // of roads is dropped, so six hits become five.
  results.Add({hit(7, u"Beta", u"towns", 1, 100 * 8 + 60 * 2), hit(3, u"Alpha", u"roads", 0, 100 * 8 + 60 * 2),
               hit(3, u"Alpha", u"roads", 0, 100 * 8 + 60 * 2),  // the same feature again
               hit(5, u"Alpha", u"rivers", 2, 100 * 8 + 60 * 2), hit(9, u"Zed", u"roads", 0, 100 * 8 + 100 * 2),
               hit(1, u"Low", u"roads", 0, 40 * 8)});
  const std::vector<std::pair<int64_t, std::u16string>> want = {
      {9, u"roads"}, {5, u"rivers"}, {3, u"roads"}, {7, u"towns"}, {1, u"roads"}};
  ASSERT_EQ(results.Count(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(results.At(i).feature_id, want[i].first) << i;
    EXPECT_EQ(std::u16string(results.At(i).layer_name.view()), want[i].second) << i;
  }
  // Adding the same hits again changes nothing.
  std::vector<IdentifyHit> again(results.hits().begin(), results.hits().end());
  // The hits are added from a copy, so the container never takes in its own elements while it
  // changes. Equal hits must also be found across separate calls of Add, not just within one
  // batch.
  results.Add(std::move(again));
  EXPECT_EQ(results.Count(), want.size());
}

class SearchTest : public mapwindow_test::MapWindowTest {
 protected:
  // The base class has to build the window before a document can be opened in it. A failed ASSERT
  // here keeps the test body from running, so no test uses a null counties_, and front() is never
  // called on an empty list.
  void SetUp() override {
    MapWindowTest::SetUp();
    ASSERT_TRUE(Open(mapwindow_test::nc_document()));
    ASSERT_TRUE(WaitRendered());
    std::vector<FeatureLayer*> layers;
    Pexlor::UI::collect_feature_layers(wnd_->GetMap()->GetLayers(), layers, true);
    ASSERT_FALSE(layers.empty());
    counties_ = layers.front();
  }
  // A borrowed pointer to the first feature layer collected from the open map; the fixture does
  // not delete it. It also serves as the map key for the field lists of the custom searches.
  FeatureLayer* counties_ = nullptr;
};

TEST_F(SearchTest, AnExactHitHidesTheLowerOnesAndCarriesItsLabelAndOrderValue) {
  SearchResults results;
  fill_search_results(wnd_.get(), sunvex::str_t(u"Wake"), sunvex::str_t(), false, results);
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_EQ(results.At(0).label, sunvex::str_t(u"Wake"));
  EXPECT_EQ(results.At(0).layer, counties_);
  // 800 + 200 = 1000 is the order value of an exact hit. The misspelt search below has to stay
  // under it.
  EXPECT_EQ(results.At(0).layer_order, 100 * 8 + 100 * 2);
  // A misspelt name still finds, with lower scores, best first.
  fill_search_results(wnd_.get(), sunvex::str_t(u"Wakke"), sunvex::str_t(), false, results);
  // The same results object is filled again. If the earlier exact hit were still in it, its 1000
  // would come first and the check for a lower value would fail, so each filling has to replace
  // the former hits.
  ASSERT_GE(results.Count(), 1u);
  EXPECT_EQ(results.At(0).label, sunvex::str_t(u"Wake"));
  EXPECT_LT(results.At(0).layer_order, 100 * 8 + 100 * 2);
  for (size_t i = 1; i < results.Count(); ++i) EXPECT_GE(results.At(i - 1).layer_order, results.At(i).layer_order);
}

TEST_F(SearchTest, LabelsReadTogetherAreTheLabelsReadOneByOne) {
  // Out of order, repeated, and ids the table does not hold (empty labels).
  const std::vector<int64_t> ids = {57, 3, 99, 3, 100000, 1, 42, 100, 0, -5, 57, 64};
  const std::vector<sunvex::str_t> labels = counties_->GetFeatureLabels(ids);
  ASSERT_EQ(labels.size(), ids.size());
  size_t named = 0;
  // Labels are matched to ids by position, so the answer keeps the order and the repeats of the
  // request. Of the twelve ids, 100000, 0 and -5 have no row, which leaves nine named, with the
  // repeated 3 and 57 counted twice.
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(labels[i], counties_->GetFeatureLabel(ids[i])) << ids[i];
    named += labels[i].empty() ? 0 : 1;
  }
  EXPECT_EQ(named, 9u);
  EXPECT_TRUE(counties_->GetFeatureLabels({}).empty());
  ASSERT_EQ(counties_->GetFeatureLabels({3}).size(), 1u);
  EXPECT_EQ(counties_->GetFeatureLabels({3})[0], counties_->GetFeatureLabel(3));
  // Searches with several fuzzy hits list each with its own feature's label.
  size_t most = 0;
  for (const char16_t* text : {u"Wakke", u"Caswel", u"Gren", u"Hartt", u"Cumberlnd", u"Mont", u"Bladn"}) {
    SearchResults results;
    fill_search_results(wnd_.get(), sunvex::str_t(text), sunvex::str_t(), false, results);
    most = std::max(most, results.Count());
    for (const IdentifyHit& h : results.hits()) {
      EXPECT_FALSE(h.label.empty());
      EXPECT_EQ(h.label, counties_->GetFeatureLabel(h.feature_id)) << h.feature_id;
    }
  }
  EXPECT_GE(most, 3u);
}

TEST_F(SearchTest, HiddenLayersAndFeaturesOutsideTheDefinitionQueryAreNeverListed) {
  SearchResults results;
  counties_->SetVisible(false);
  fill_search_results(wnd_.get(), sunvex::str_t(u"Wake"), sunvex::str_t(), false, results);
  EXPECT_EQ(results.Count(), 0u);
  counties_->SetVisible(true);
  counties_->SetWhereClause(sunvex::str_t(u"\"BIR74\" < 1000"));  // Wake had 14484 births
  fill_search_results(wnd_.get(), sunvex::str_t(u"Wake"), sunvex::str_t(), false, results);
  EXPECT_EQ(results.Count(), 0u);
  counties_->SetWhereClause(sunvex::str_t(u"\"BIR74\" > 1000"));
  fill_search_results(wnd_.get(), sunvex::str_t(u"Wake"), sunvex::str_t(), false, results);
  EXPECT_EQ(results.Count(), 1u);
  counties_->SetWhereClause(sunvex::str_t());
  // Without a map window nothing is asked.
  fill_search_results(nullptr, sunvex::str_t(u"Wake"), sunvex::str_t(), false, results);
  // The one hit is left from the search before. A null window makes the call return without
  // clearing or filling the results.
  EXPECT_EQ(results.Count(), 1u);
}

TEST_F(SearchTest, TheCustomSearchSpecificationLeavesOutNamesThatDoNotExistOrAreUnsafe) {
  std::map<FeatureLayer*, std::vector<sunvex::str_t>> fields;
  fields[counties_] = {sunvex::str_t(u"NAME"), sunvex::str_t(u"FIPS")};
  EXPECT_EQ(build_search_specification(wnd_->GetMap(), fields), sunvex::str_t(u"[\"nc\"{\"NAME\", \"FIPS\"}]"));
  // A double quote inside a name would end the quoted name early in the specification, so such a
  // name is left out, like one the table lacks. The remaining NAME is still written. When no name
  // remains, as in the next case, the layer is left out too and just the brackets are written.
  fields[counties_] = {sunvex::str_t(u"NA\"ME"), sunvex::str_t(u"NOSUCH"), sunvex::str_t(u"NAME")};
  EXPECT_EQ(build_search_specification(wnd_->GetMap(), fields), sunvex::str_t(u"[\"nc\"{\"NAME\"}]"));
  fields[counties_] = {sunvex::str_t(u"NOSUCH")};
  EXPECT_EQ(build_search_specification(wnd_->GetMap(), fields), sunvex::str_t(u"[]"));
  // The specification narrows the locator to the named fields.
  fields[counties_] = {sunvex::str_t(u"NAME")};
  SearchResults results;
  fill_search_results(wnd_.get(), sunvex::str_t(u"Wake"), build_search_specification(wnd_->GetMap(), fields), false,
                      results);
  EXPECT_EQ(results.Count(), 1u);
}

TEST_F(SearchTest, CustomSearchRowsFeedTheirSearchesByTheCountsOfTheFirstRow) {
  qzd::qzd_variant_t id;
  id.set_int32(7);
  // Rows of a custom search name their layer by number. Giving the counties layer the ID 7 lets
  // the cells holding "7" below find it.
  counties_->Properties().Set(std::u16string_view(u"ID"), id);
  using Cell = std::optional<sunvex::str_t>;
  const auto t = [](const char16_t* s) { return Cell(sunvex::str_t(s)); };
  // After its first cell, the first row holds pairs of caption and row count, and a last cell
  // without a partner is ignored. Each pair owns the same two columns in the rows below, as layer
  // id and field name. Search 0 reads columns 1 and 2 of the next two rows and gets NAME and FIPS.
  // Search 1 reads columns 3 and 4 of one row and gets FIPS.
  const Pexlor::App::CustomSearchRows rows = {
      {t(u"x"), t(u"c0"), t(u"2"), t(u"c1"), t(u"1"), t(u"unpaired")},
      {t(u"x"), t(u"7"), t(u"NAME"), t(u"7"), t(u"FIPS")},
      {t(u"x"), t(u"7"), t(u"FIPS"), t(u"7"), t(u"AREA")},  // beyond search 1's one row
      {t(u"x"), t(u"7"), t(u"AREA")},                       // beyond search 0's two rows
  };
  const Pexlor::App::CustomSearches custom =
      Pexlor::App::read_custom_searches(rows, wnd_->GetMap(), sunvex::str_t(u"Pushpins"));
  // The two captions of the table come first and the pushpin caption is added last. It has no
  // field list, so captions is one longer than fields and an index into captions may be out of
  // range for fields.
  ASSERT_EQ(custom.captions.size(), 3u);
  EXPECT_EQ(custom.captions[0], sunvex::str_t(u"c0"));
  EXPECT_EQ(custom.captions[1], sunvex::str_t(u"c1"));
  EXPECT_EQ(custom.captions[2], sunvex::str_t(u"Pushpins"));
  ASSERT_EQ(custom.fields.size(), 2u);
  EXPECT_EQ(build_search_specification(wnd_->GetMap(), custom.fields[0]),
            sunvex::str_t(u"[\"nc\"{\"NAME\", \"FIPS\"}]"));
  EXPECT_EQ(build_search_specification(wnd_->GetMap(), custom.fields[1]), sunvex::str_t(u"[\"nc\"{\"FIPS\"}]"));

  // Negative, unknown and unreadable ids, absent cells: skipped.
  const Pexlor::App::CustomSearchRows odd = {
      {t(u"x"), t(u"c0"), t(u"9")},
      {t(u"x"), t(u"-7"), t(u"NAME")},
      {t(u"x"), t(u"8"), t(u"NAME")},
      {t(u"x"), t(u"7x"), t(u"NAME")},
      {t(u"x"), Cell(), t(u"NAME")},
      {t(u"x"), t(u"7"), Cell()},
  };
  const Pexlor::App::CustomSearches skipped = Pexlor::App::read_custom_searches(odd, wnd_->GetMap(), sunvex::str_t(u"P"));
  // The count of 9 is larger than the five rows that follow, so reading stops at the end of the
  // table. The search still has its entry, with no layer in it, because none of the rows gives
  // both a known id and a field name.
  ASSERT_EQ(skipped.fields.size(), 1u);
  EXPECT_TRUE(skipped.fields[0].empty());
  // No table: only the pushpin entry.
  EXPECT_EQ(Pexlor::App::read_custom_searches({}, wnd_->GetMap(), sunvex::str_t(u"P")).captions.size(), 1u);
  // The counties document has no such table, and loading tells this by an absent value rather than
  // by an empty list of rows.
  EXPECT_FALSE(Pexlor::App::load_custom_search_rows(wnd_->GetDocumentWorkspace()).has_value());
}

}  // namespace
