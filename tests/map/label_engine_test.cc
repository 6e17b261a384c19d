// test-label: map
#include "map/label_engine.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <string>
#include <vector>

#include "map/labeling_options.h"
#include "tests/map/label_scene.h"

namespace {

// Keeps what each text drawing was given.
class TextCanvas : public RecordingCanvas {
 public:
  struct Text {
    std::u16string text;
    PointF at;
    double angle;
    int32_t v_align, h_align;
  };
  std::vector<Text> texts;
  int32_t locks = 0;
  void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor, uint32_t flags) override {
    texts.push_back({std::u16string(text, static_cast<size_t>(count)), anchor, font.angle, font.v_align, font.h_align});
    RecordingCanvas::DrawText(font, text, count, anchor, flags);
  }
  void Lock() override {
    ++locks;
    Canvas::Lock();
  }
};

struct EngineScene : LabelScene {
  EngineScene(float w = 1000, float h = 1000, float advance = 10) : LabelScene(w, h, advance) {
    text_canvas.advance = advance;
    text_canvas.line_height = 12;
    ctx.canvas = &text_canvas;
    engine.SetDrawContext(&ctx);
  }
  void Add(const char16_t* text, const sunvex::shp_t& shape, int32_t layer = 0, const LabelingOptions* o = nullptr) {
    engine.AddFeatureLabel(sunvex::str_t(text), shape, &symbol, layer, o);
  }
  TextCanvas text_canvas;
  LabelEngine engine;
};

TEST(TextHash, SumsEveryStepthUnit) {
  EXPECT_EQ(text_hash(u"ab", 2), 0xDEADBFB2u);
  EXPECT_EQ(text_hash(u"", 0), 0xDEADBEEFu);
  // 40 units: step 3, units 0, 3, ..., 36 (13 of them).
  const std::u16string forty(40, u'\x0101');
  EXPECT_EQ(text_hash(forty.data(), 40), 0xDEADBEEFu + 13u * 0x101u);
  const std::u16string high(1, u'\xFFFF');
  EXPECT_EQ(text_hash(high.data(), 1), 0xDEADBEEFu + 0xFFFFu);
}

TEST(TextMeasurer, RemembersSizesUntilTheFontChanges) {
  LabelScene s;
  int32_t w = 0, h = 0;
  s.measurer->Measure(u"abc", 3, &w, &h);
  s.measurer->Measure(u"abc", 3, &w, &h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 12);
  s.measurer->Measure(u"a", 1, &w, &h);
  s.measurer->Measure(u"abd", 3, &w, &h);
  s.measurer->Measure(u"a", 1, &w, &h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(s.measurer->CanvasCalls(), 3);
  s.canvas.advance = 20;
  s.symbol.TextFont.size = 30;
  s.measurer->Measure(u"a", 1, &w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(s.measurer->CanvasCalls(), 4);
  s.measurer->Measure(u"abc", 0, &w, &h);
  EXPECT_EQ(w, 0);
}

TEST(CandidateExtent, BoxOfTheCornersAndItsCentre) {
  LabelCandidate c;
  c.boxes = {{100, 100, 40, 12, 0}};
  CandidateExtent e = candidate_extent(c);
  EXPECT_EQ(e.x, 120);
  EXPECT_EQ(e.y, 94);
  EXPECT_EQ(e.extent, 40);
  c.boxes = {{100, 100, 40, 12, 90}};  // runs down the screen, up to the right
  e = candidate_extent(c);
  EXPECT_EQ(e.x, 106);
  EXPECT_EQ(e.y, 120);
  c.boxes = {{100, 100, 40, 12, 0}, {-1, 5, 10, 10, 0}};
  e = candidate_extent(c);
  EXPECT_EQ(e.x, 0);
  EXPECT_EQ(e.extent, 0);
}

TEST(LabelEngine, AddsOnlyLabelsThatCanBePlaced) {
  EngineScene s(100, 100, 2);
  s.Add(u"   ", s.point({50, 50}));                    // blanks
  s.Add(u"far", s.point({500, 50}));                   // outside the view
  s.Add(u"  x  ", s.point({50, 50}));                  // trimmed
  EXPECT_EQ(s.engine.Labels().size(), 1u);
  EXPECT_EQ(std::u16string(s.engine.Labels()[0]->text.c_str()), u"x");
  // A line spanning 20 x 5: a text 30 wide is too long (20 < 30 x 10 / 14 = 21), one 28
  // wide is not (20 = 28 x 10 / 14).
  const sunvex::shp_t line = s.shape({{{10, 10}, {30, 15}}});
  s.Add(u"aaaaaaaaaaaaaaa", line);
  EXPECT_EQ(s.engine.Labels().size(), 1u);
  s.Add(u"aaaaaaaaaaaaaa", line);
  EXPECT_EQ(s.engine.Labels().size(), 2u);
  // Without a draw context nothing is added.
  LabelEngine idle;
  idle.AddFeatureLabel(sunvex::str_t(u"x"), s.point({50, 50}), &s.symbol, 0, nullptr);
  EXPECT_TRUE(idle.Labels().empty());
}

TEST(LabelEngine, OrdersByPriorityThenLaterLayersFirst) {
  EngineScene s;
  LabelingOptions p1, p2;
  p1.LabelPriority = 1;
  p2.LabelPriority = 2;
  s.Add(u"first layer, 1", s.point({100, 100}), 0, &p1);
  s.Add(u"last layer, 2", s.point({200, 100}), 5, &p2);
  s.Add(u"last layer, 1", s.point({300, 100}), 5, &p1);
  s.Add(u"middle layer, 1", s.point({400, 100}), 3, &p1);
  s.engine.SortLabels();
  std::vector<std::u16string> order;
  for (const auto& l : s.engine.Labels()) order.emplace_back(l->text.c_str());
  EXPECT_EQ(order, (std::vector<std::u16string>{u"last layer, 1", u"middle layer, 1", u"first layer, 1", u"last layer, 2"}));
}

TEST(LabelEngine, DrawsPlacedLabelsWithoutOverlap) {
  EngineScene s;
  s.symbol.TextFont.angle = 7;
  s.symbol.TextFont.v_align = 1;
  s.symbol.SetText(sunvex::str_t(u"kept"));
  // Two points close together: the second label takes its next position.
  s.Add(u"abcd", s.point({100, 100}));
  s.Add(u"efgh", s.point({100, 110}));
  s.engine.DrawLabels(&s.ctx, nullptr);
  ASSERT_EQ(s.text_canvas.texts.size(), 2u);
  const auto& t = s.text_canvas.texts;
  EXPECT_EQ(t[0].text, u"abcd");
  EXPECT_EQ(t[0].at, (PointF{103, 99}));  // above right, the default first position
  EXPECT_EQ(t[0].v_align, 3);
  EXPECT_EQ(t[0].h_align, 0);
  EXPECT_EQ(t[0].angle, 0);
  EXPECT_EQ(t[1].text, u"efgh");
  EXPECT_NE(t[1].at, (PointF{103, 109}));  // would overlap the first
  EXPECT_GT(s.text_canvas.locks, 0);
  // The symbol is as it was.
  EXPECT_EQ(s.symbol.TextFont.angle, 7);
  EXPECT_EQ(s.symbol.TextFont.v_align, 1);
  EXPECT_EQ(std::u16string(s.symbol.Text().c_str()), u"kept");
  for (const auto& l : s.engine.Labels()) EXPECT_TRUE(l->placed);
}

TEST(LabelEngine, ObstaclesKeepLabelsOffExceptTheirOwnPoint) {
  EngineScene s(200, 200, 10);
  // A dot at (50, 50) and one at (80, 40); each city's label goes above right of its dot
  // first (x + 3, ending above y - 1).
  s.engine.AddObstacle({46, 46, 54, 54});
  s.engine.AddObstacle({76, 36, 84, 44});
  ASSERT_EQ(s.engine.ObstacleCount(), 2u);
  const struct {
    const char* name;
    GlyphBox box;
    bool own;  // the label's point is (50, 50)
    bool meets;
  } cases[] = {
      {"clear of both", {100, 100, 30, 12, 0}, false, false},
      {"over the first dot", {40, 52, 30, 12, 0}, false, true},
      {"over the first dot, its own label", {40, 52, 30, 12, 0}, true, false},
      {"over the second dot, not its own", {70, 45, 30, 12, 0}, true, true},
      {"touching an edge only", {54, 60, 20, 6, 0}, false, false},
      {"turned onto the dot", {30, 70, 40, 6, -45}, false, true},
      {"turned past the dot's corner", {30, 80, 20, 6, -45}, false, false},
  };
  for (const auto& c : cases) {
    const LabelXY own{50, 50};
    EXPECT_EQ(s.engine.MeetsObstacle({c.box}, c.own ? &own : nullptr), c.meets) << c.name;
  }
  // Boxes off the view, empty or not finite are not kept.
  s.engine.AddObstacle({500, 500, 510, 510});
  s.engine.AddObstacle({10, 10, 10, 20});
  s.engine.AddObstacle({std::nanf(""), 0, 5, 5});
  EXPECT_EQ(s.engine.ObstacleCount(), 2u);

  // Placement: the second city's label, first tried above right, would cover the first
  // city's dot; it takes another position. The first city's own label touches its dot.
  s.Add(u"Aaaa", s.point({50, 50}));
  s.Add(u"Bbbb", s.point({20, 60}));
  s.engine.DrawLabels(&s.ctx, nullptr);
  for (const auto& l : s.engine.Labels()) {
    ASSERT_TRUE(l->placed) << std::string(l->text.narrow());
    const auto& point = static_cast<const LabelPoint&>(*l->geometry);
    const LabelXY own{point.x, point.y};
    EXPECT_FALSE(s.engine.MeetsObstacle(l->candidate->boxes, &own)) << std::string(l->text.narrow());
  }
  // Reset forgets the obstacles.
  s.engine.SetDrawContext(&s.ctx);
  EXPECT_EQ(s.engine.ObstacleCount(), 0u);
}

TEST(LabelEngine, APolygonOfSeveralPartsIsTriedPartByPart) {
  // A thin diagonal sliver with the larger bounding box, where no text fits inside, and a
  // compact part with room: the label lands in the compact part.
  EngineScene s(300, 300, 10);
  const sunvex::shp_t two_parts =
      s.shape({{{10, 280}, {280, 10}, {284, 14}, {14, 284}, {10, 280}},
               {{200, 200}, {280, 200}, {280, 240}, {200, 240}, {200, 200}}},
              true);
  LabelingOptions inside;
  inside.PolygonAllowLabelOutside = 0;
  s.Add(u"Dare", two_parts, 0, &inside);
  s.engine.DrawLabels(&s.ctx, nullptr);
  ASSERT_EQ(s.engine.Labels().size(), 1u);
  const LabelItem& dare = *s.engine.Labels()[0];
  ASSERT_TRUE(dare.placed);
  const GlyphBox& box = dare.candidate->boxes.front();
  EXPECT_GE(box.x, 200);
  EXPECT_LE(box.x + box.width, 280);
  EXPECT_GE(box.y - box.height, 200);
  EXPECT_LE(box.y, 240);
}

TEST(LabelEngine, FollowingLabelsDrawEachGlyph) {
  EngineScene s;
  LabelingOptions follow;
  follow.LineLabelOrientation = 1;
  s.Add(u"abc", s.shape({{{100, 500}, {400, 200}}}), 0, &follow);
  s.engine.DrawLabels(&s.ctx, nullptr);
  ASSERT_EQ(s.text_canvas.texts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.text_canvas.texts[i].text, std::u16string(1, static_cast<char16_t>(u'a' + i)));
    EXPECT_EQ(s.text_canvas.texts[i].angle, -45);
  }
}

TEST(LabelEngine, DuplicateRules) {
  struct Case {
    int32_t rule;
    float second_x;
    size_t drawn;
  } cases[] = {
      {0, 150, 2},  // every feature labelled
      {1, 600, 1},  // once per drawing, however far apart
      {2, 200, 1},  // every position within 150 + 40 of the first: refused
      {2, 250, 2},  // above right lies 156 + 40 away
      {2, 600, 2},  // far enough
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << " at " << c.second_x);
    EngineScene s;
    LabelingOptions o;
    o.DuplicateStrategy = c.rule;
    s.Add(u"same", s.point({100, 100}), 1, &o);
    s.Add(u"same", s.point({c.second_x, 100}), 0, &o);
    s.engine.DrawLabels(&s.ctx, nullptr);
    EXPECT_EQ(s.text_canvas.texts.size(), c.drawn);
    if (!s.text_canvas.texts.empty()) EXPECT_EQ(s.text_canvas.texts[0].at.x, 57);  // layer 1 first, above left
  }
}

TEST(LabelEngine, LabelsAtOnePlace) {
  // Hundreds of labels of one size at one point: the positions around it fill, and what is
  // drawn is what the first few alone draw.
  const auto drawn = [](int32_t count) {
    EngineScene s;
    for (int32_t i = 0; i < count; ++i) {
      const std::u16string text = u"p" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"x";
      s.Add(text.c_str(), s.point({300, 300}));
    }
    s.engine.DrawLabels(&s.ctx, nullptr);
    std::vector<std::pair<float, float>> at;
    for (const auto& t : s.text_canvas.texts) at.emplace_back(t.at.x, t.at.y);
    return at;
  };
  const auto few = drawn(12);
  EXPECT_FALSE(few.empty());
  EXPECT_EQ(drawn(600), few);

  // Positions refused to one label for its text (near the same text) are still free to a
  // label of another text of the same size at the same place.
  EngineScene s;
  LabelingOptions o;
  o.DuplicateStrategy = 2;
  s.Add(u"same", s.point({100, 100}), 0, &o);
  s.Add(u"same", s.point({200, 100}), 0, &o);
  s.Add(u"diff", s.point({200, 100}), 0, &o);
  s.engine.DrawLabels(&s.ctx, nullptr);
  ASSERT_EQ(s.text_canvas.texts.size(), 2u);
  EXPECT_EQ(s.text_canvas.texts[0].text, u"same");
  EXPECT_EQ(s.text_canvas.texts[1].text, u"diff");
}

TEST(LabelEngine, KeepsObjectsOnlyForAlikeLabelsThatCanBePlaced) {
  // Hundreds of labels at one place, texts of two sizes taking turns, among labels at other
  // places and of other layers and priorities (far more labels equal in order than a sort
  // keeps in place): past as many alike labels as there are positions none gets its object
  // when added, and the drawing is, label for label and in order, the drawing of the engine
  // that makes every label's object.
  struct Case {
    const char* name;
    int32_t positions;  // of priority other than 0, from position 0 on
    int32_t rule;
    size_t objects;  // made when added, of 30 elsewhere, 1 of a later layer and 600 at one place
  };
  const Case cases[] = {
      // The first label at the place is measured in the walk only, outside the groups.
      {"nine positions", 9, 0, 30 + 1 + 1 + 2 * 9},
      {"two positions", 2, 0, 30 + 1 + 1 + 2 * 2},
      {"texts once", 9, 1, 600 + 30 + 1},  // a text refused for itself leaves its positions free
      {"texts apart", 9, 2, 600 + 30 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelingOptions o, first;
    for (int32_t p = 0; p < 9; ++p) o.PointLabelLocation[p] = p < c.positions ? 1 : 0;
    o.DuplicateStrategy = c.rule;
    first.LabelPriority = -1;
    const auto draw = [&](bool keep_all, size_t* objects) {
      EngineScene s;
      s.engine.SetKeepAllLabels(keep_all);
      const auto text = [](int32_t i) {
        return (i % 2 == 0 ? u"p" : u"pqr") + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
      };
      for (int32_t i = 0; i < 600; i += 20)
        s.Add((u"x" + text(i)).c_str(), s.point({static_cast<float>(100 + i), i % 40 == 0 ? 600.0f : 700.0f}), 0, i % 40 == 0 ? &first : &o);
      s.Add(u"wwwwww", s.point({300, 300}), 1, &o);
      for (int32_t i = 0; i < 600; ++i) s.Add(text(i).c_str(), s.point({300, 300}), 0, &o);
      *objects = s.engine.Labels().size();
      s.engine.DrawLabels(&s.ctx, nullptr);
      std::vector<std::pair<std::u16string, PointF>> drawn;
      for (const auto& t : s.text_canvas.texts) drawn.emplace_back(t.text, t.at);
      return drawn;
    };
    size_t objects = 0, all_objects = 0;
    const auto drawn = draw(false, &objects);
    EXPECT_EQ(objects, c.objects);
    EXPECT_EQ(drawn, draw(true, &all_objects));
    EXPECT_EQ(all_objects, 600u + 30 + 1);
    EXPECT_GT(drawn.size(), 10u);
  }
}

TEST(LabelEngine, LabelsLikeOneRefusedWholeAreNotTriedAgain) {
  // Labels of one size at one point: once one of them found every position around the point
  // taken, the later ones are refused without their candidates being tried; a label of
  // another size at that point still tries its own.
  const auto tried = [](int32_t count, const char16_t* other) {
    EngineScene s;
    for (int32_t i = 0; i < count; ++i) {
      const std::u16string text = u"p" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"x";
      s.Add(text.c_str(), s.point({300, 300}));
    }
    if (other != nullptr) s.Add(other, s.point({300, 300}));
    s.engine.DrawLabels(&s.ctx, nullptr);
    return s.engine.CandidatesTried();
  };
  const int64_t few = tried(12, nullptr);
  EXPECT_GT(few, 9);
  EXPECT_EQ(tried(600, nullptr), few);
  EXPECT_GT(tried(600, u"wwwwwwww"), few);
}

TEST(LabelEngine, EachLabelKeepsItsOwnOrderOfPositions) {
  EngineScene s;
  LabelingOptions centred;
  for (int32_t& p : centred.PointLabelLocation) p = 0;
  centred.PointLabelLocation[8] = 1;  // on the point only
  s.Add(u"abcd", s.point({100, 100}));
  s.Add(u"efgh", s.point({500, 500}), 0, &centred);
  s.Add(u"ijkl", s.point({800, 100}));
  s.engine.DrawLabels(&s.ctx, nullptr);
  ASSERT_EQ(s.text_canvas.texts.size(), 3u);
  EXPECT_EQ(s.text_canvas.texts[0].at, (PointF{103, 99}));  // above right
  EXPECT_EQ(s.text_canvas.texts[1].at, (PointF{480, 506}));  // centred on its point
  EXPECT_EQ(s.text_canvas.texts[2].at, (PointF{803, 99}));
}

TEST(LabelEngine, ObstaclesAtOnePlaceAreKeptOnce) {
  EngineScene s;
  for (int i = 0; i < 1000; ++i) s.engine.AddObstacle({100, 100, 120, 130});
  s.engine.AddObstacle({200, 100, 220, 130});
  s.engine.AddObstacle({100, 100, 120, 130});
  EXPECT_EQ(s.engine.ObstacleCount(), 3u);
  EXPECT_EQ(s.engine.ObstacleBox(1).x0, 200);
  EXPECT_EQ(s.engine.ObstacleBox(2).x0, 100);
}

TEST(LabelEngine, TriesAtMostTenThousandCandidates) {
  EngineScene s;
  // A zigzag line about 2 million units long and a text wider than the view: no candidate
  // fits, and the horizontal strategy would propose about 200000.
  std::vector<PointF> zigzag;
  for (int i = 0; i < 2000; ++i) zigzag.push_back({static_cast<float>(i % 1000), i % 2 == 0 ? 10.0f : 990.0f});
  const std::u16string wide(130, u'w');  // 1300 units
  s.Add(wide.c_str(), s.shape({zigzag}));
  ASSERT_EQ(s.engine.Labels().size(), 1u);
  s.engine.DrawLabels(&s.ctx, nullptr);
  EXPECT_TRUE(s.text_canvas.texts.empty());
  EXPECT_EQ(s.engine.CandidatesTried(), LabelEngine::kMaxCandidates);
  // The text was measured once: the candidates reuse the measurer's last size.
  const auto measured = std::count_if(s.text_canvas.calls.begin(), s.text_canvas.calls.end(),
                                      [](const std::string& c) { return c.rfind("MeasureText", 0) == 0; });
  EXPECT_EQ(measured, 1);
}

TEST(LabelEngine, ProgressStopsAtATenthLabel) {
  for (const bool stop : {false, true}) {
    EngineScene s;
    for (int i = 0; i < 25; ++i) {
      const std::u16string text(1, static_cast<char16_t>(u'A' + i));
      s.Add(text.c_str(), s.point({50.0f + 35.0f * static_cast<float>(i), 500}));
    }
    DrawProgress progress;
    progress.keep_going = stop ? 0 : 1;
    s.engine.DrawLabels(&s.ctx, &progress);
    EXPECT_EQ(s.text_canvas.texts.size(), stop ? 9u : 25u);
  }
}

// Labels of points at one place share the geometry made for the first of them; every label
// still stands at its own point, a point outside the view gets no label, and a new drawing
// context makes its geometry anew.
TEST(LabelEngine, EachPointLabelStandsAtItsOwnPoint) {
  EngineScene s;
  s.engine.SetKeepAllLabels(true);
  const sunvex::shp_t a = s.point({300, 300}), b = s.point({420, 180}), far = s.point({5000, 50});
  const sunvex::shp_t a_again = s.point({300, 300}), negative_zero = s.point({-0.0f, 40}), zero = s.point({0, 40});
  const std::vector<const sunvex::shp_t*> added = {&a, &a_again, &b, &far, &far, &a, &b, &b, &zero, &negative_zero};
  std::vector<const sunvex::shp_t*> labelled;
  for (const sunvex::shp_t* shape : added) {
    s.Add(u"pin", *shape);
    if (label_geometry_from_shape(s.ctx, *shape)) labelled.push_back(shape);
  }
  ASSERT_EQ(s.engine.Labels().size(), labelled.size());
  ASSERT_EQ(labelled.size(), 8u);
  for (size_t i = 0; i < labelled.size(); ++i) {
    SCOPED_TRACE(i);
    const Ref<LabelGeometry> expected = label_geometry_from_shape(s.ctx, *labelled[i]);
    const LabelGeometry& got = *s.engine.Labels()[i]->geometry;
    ASSERT_EQ(got.Kind(), kLabelPoint);
    EXPECT_EQ(static_cast<const LabelPoint&>(got).x, static_cast<const LabelPoint&>(*expected).x);
    EXPECT_EQ(static_cast<const LabelPoint&>(got).y, static_cast<const LabelPoint&>(*expected).y);
  }
  // Another drawing (a view of another height): the same point stands elsewhere.
  const sunvex::shp_t low = s.point({300, 700});
  s.Add(u"pin", low);
  EngineScene other(1000, 600);
  s.engine.SetDrawContext(&other.ctx);
  s.engine.SetKeepAllLabels(true);
  s.Add(u"pin", low);
  ASSERT_EQ(s.engine.Labels().size(), 1u);
  const Ref<LabelGeometry> there = label_geometry_from_shape(other.ctx, low);
  ASSERT_TRUE(there);
  EXPECT_EQ(static_cast<const LabelPoint&>(*s.engine.Labels()[0]->geometry).y,
            static_cast<const LabelPoint&>(*there).y);
  EXPECT_NE(static_cast<const LabelPoint&>(*there).y,
            static_cast<const LabelPoint&>(*label_geometry_from_shape(s.ctx, low)).y);
}

TEST(LabelEngine, ResetForgetsTheDrawing) {
  EngineScene s(100, 50);
  EXPECT_EQ(s.engine.Grid().Columns(), 21);
  EXPECT_EQ(s.engine.Grid().Rows(), 11);
  s.Add(u"a", s.point({10, 30}));
  s.engine.Reset();
  EXPECT_TRUE(s.engine.Labels().empty());
  EXPECT_EQ(s.engine.Grid().Columns(), 0);
  EXPECT_EQ(s.engine.GetDrawContext(), nullptr);
}

}  // namespace
