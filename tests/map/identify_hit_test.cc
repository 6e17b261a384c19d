// test-label: map
#include "map/identify_hit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

using sunvex::str_t;

IdentifyHit hit(int32_t order, double distance, std::u16string_view label = u"a", std::u16string_view layer = u"L",
                int32_t rank = 0, int64_t id = 1) {
  IdentifyHit h;
  h.layer_order = order;
  h.distance = distance;
  h.label = str_t(label);
  h.layer_name = str_t(layer);
  h.layer_rank = rank;
  h.feature_id = id;
  return h;
}

TEST(HitBefore, SixRulesInTurn) {
  const struct {
    const char* rule;
    IdentifyHit first, second;
  } cases[] = {
      {"1 larger layer order", hit(3, 0.1), hit(1, 0.9)},
      {"2 farther first", hit(1, 0.5, u"z"), hit(1, 0.3, u"a")},
      {"2 a difference of 0.00001 separates", hit(1, 0.30001, u"z"), hit(1, 0.3, u"a")},
      {"3 label, case-sensitive", hit(1, 0.3, u"Apple"), hit(1, 0.3, u"apple")},
      {"3 within 0.00001 the label decides", hit(1, 0.3, u"a"), hit(1, 0.300001, u"b")},
      {"3 ordinal on UTF-16 units (a surrogate before U+FFFD)", hit(1, 0, u"\U0001F600"), hit(1, 0, u"\xFFFD")},
      {"4 layer name", hit(1, 0, u"x", u"Rivers", 9), hit(1, 0, u"x", u"Roads", 1)},
      {"5 layer rank", hit(1, 0, u"x", u"L", 2, 99), hit(1, 0, u"x", u"L", 5, 1)},
      {"6 feature id", hit(1, 0, u"x", u"L", 2, 7), hit(1, 0, u"x", u"L", 2, int64_t{1} << 40)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(hit_before(c.first, c.second)) << c.rule;
    EXPECT_FALSE(hit_before(c.second, c.first)) << c.rule;
  }
  const IdentifyHit same = hit(1, 0.3, u"x", u"L", 2, 7);
  EXPECT_FALSE(hit_before(same, same));
}

TEST(IdentifyHitBefore, ClosenessClasses) {
  const double tolerances[] = {0.5, 1.0};
  const struct { double distance; int32_t cls; } cases[] = {
      {0, INT_MAX}, {0.3, 2}, {0.5, 1}, {0.7, 1}, {1.0, -1}, {2.0, -1}, {1e300, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_hit_class(tolerances, c.distance), c.cls) << c.distance;
  EXPECT_EQ(identify_hit_class({}, 0.1), -1);
  EXPECT_EQ(identify_hit_class({}, 0), INT_MAX);

  // Distances 0, 0.3, 0.7 and 2.0 come out in exactly that order, whatever their layers.
  std::vector<IdentifyHit> hits = {hit(1, 2.0, u"d"), hit(5, 0.7, u"c"), hit(1, 0.3, u"b"), hit(0, 0, u"a")};
  sort_identify_hits(hits, tolerances);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].distance, 0);
  EXPECT_EQ(hits[1].distance, 0.3);
  EXPECT_EQ(hits[2].distance, 0.7);
  EXPECT_EQ(hits[3].distance, 2.0);

  // Within one class the plain order decides: the layer of order 3 first, then the farther hit.
  const IdentifyHit a = hit(1, 0.1), b = hit(3, 0.2), c = hit(3, 0.4);
  EXPECT_TRUE(identify_hit_before(tolerances, b, a));
  EXPECT_TRUE(identify_hit_before(tolerances, c, b));
  EXPECT_FALSE(identify_hit_before(tolerances, a, b));
}

TEST(SortIdentifyHits, StaysInsideTheRangeWhenNearDistancesChain) {
  // a, b, c lie within 0.00001 of their neighbours but not of each other: by labels a
  // comes before b and b before c, by distance c before a. The order has a cycle.
  const IdentifyHit a = hit(1, 0.3, u"a", u"L", 0, 1), b = hit(1, 0.300006, u"b", u"L", 0, 2),
                    c = hit(1, 0.300012, u"c", u"L", 0, 3);
  ASSERT_TRUE(hit_before(a, b) && hit_before(b, c) && hit_before(c, a));

  // Many such chains, sorted: every hit comes out once, and the same input sorts the same.
  std::mt19937 random(45);
  std::vector<IdentifyHit> hits;
  for (int i = 0; i < 2000; ++i) {
    std::u16string label(1, static_cast<char16_t>(u'a' + random() % 26));
    const auto layer = static_cast<int32_t>(random() % 2);  // drawn before the distance, on every compiler
    hits.push_back(hit(layer, 0.3 + (random() % 50) * 0.000003, label, u"L", 0, i));
  }
  const double tolerances[] = {0.5, 1.0};
  std::vector<IdentifyHit> once = hits, twice = hits;
  sort_identify_hits(once, tolerances);
  sort_identify_hits(twice, tolerances);
  ASSERT_EQ(once.size(), hits.size());
  std::vector<int64_t> ids;
  for (size_t i = 0; i < once.size(); ++i) {
    ids.push_back(once[i].feature_id);
    EXPECT_EQ(once[i].feature_id, twice[i].feature_id);
  }
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int64_t>(i));
  // Layer order, the first rule, is still sorted throughout.
  for (size_t i = 1; i < once.size(); ++i) ASSERT_GE(once[i - 1].layer_order, once[i].layer_order);

  // Where the order is consistent the result is sorted, and equal hits keep their order.
  std::vector<IdentifyHit> plain = {hit(1, 0.2, u"b"), hit(2, 0.1, u"a"), hit(1, 0.2, u"a"), hit(1, 0.9, u"z", u"L", 0, 5),
                                    hit(1, 0.9, u"z", u"L", 0, 5)};
  plain[3].label = str_t(u"same");
  plain[4].label = str_t(u"same");
  plain[4].layer = reinterpret_cast<FeatureLayer*>(&plain);  // tells the two apart here only
  sort_hits(plain);
  EXPECT_EQ(plain[0].layer_order, 2);
  EXPECT_EQ(plain[1].distance, 0.9);
  EXPECT_EQ(plain[1].layer, nullptr);
  EXPECT_NE(plain[2].layer, nullptr);
  EXPECT_EQ(plain[3].label, u"a");
  EXPECT_EQ(plain[4].label, u"b");
}

}  // namespace
