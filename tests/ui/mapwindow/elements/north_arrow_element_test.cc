// test-label: mapwindow
// The north arrow: rotation mode, drags that turn the map by whole degrees about the view's
// centre (quarter turns both ways, wrapping past 360, a pointer or press at the centre),
// releases outside, double clicks back to north up, the north angle on geographic,
// projected and reference-less maps, and the picture turned and scaled when painted.
#include "ui/mapwindow/elements/north_arrow_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geodata/spatial_reference.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"

namespace {

using namespace Pexlor::UI;
using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using element_test::ElementLog;

struct ArrowLog : ElementLog {
  void Mode() { Note("mode"); }
  void Begin() { Note("begin"); }
  void Turning(double a) { Note("rotating " + std::to_string(static_cast<int>(a))); }
  void End(double a) { Note("end " + std::to_string(static_cast<int>(a))); }
  void ListenArrow(NorthArrowElement& e) {
    Listen(e);
    event_subscribe(e.RotationModeOn, make_member_delegate(this, &ArrowLog::Mode));
    event_subscribe(e.RotationBegin, make_member_delegate(this, &ArrowLog::Begin));
    event_subscribe(e.Rotating, make_member_delegate(this, &ArrowLog::Turning));
    event_subscribe(e.RotationEnd, make_member_delegate(this, &ArrowLog::End));
  }
};

class NorthArrowTest : public ::testing::Test {
 protected:
  // The arrow in the top right corner of an 800 x 600 view centred at (400, 300).
  std::unique_ptr<NorthArrowElement> Make(bool fades = true) {
    auto e = std::make_unique<NorthArrowElement>(fades, element_test::grey_picture(44, 44), &dc, styles, 3);
    log.ListenArrow(*e);
    const RectF r{742, 40, 788, 86};
    e->SetRect(&r);
    return e;
  }
  // Switches rotation mode on, starts a drag at `from` and moves to `to`.
  void Drag(NorthArrowElement& e, PointF from, PointF to) {
    e.OnMouseDown(&on_arrow, 1);
    e.OnMouseUp(&on_arrow, 1);
    e.OnMouseDown(&from, 1);
    e.OnMouseMove(&to, 1, false, false);
  }

  element_test::TestClock clock;
  StyleSheet styles;
  RecordingCanvas canvas{800, 600};
  DisplayTransform transform{RectF{0, 0, 800, 600}, 9, 96, 1000};
  DrawContext dc{&canvas, &transform};
  ArrowLog log;
  const PointF on_arrow{765, 63}, right{500, 300}, below{400, 400}, above{400, 200}, centre{400, 300};
};

TEST_F(NorthArrowTest, QuarterTurnsBothWays) {
  auto e = Make();
  EXPECT_EQ(e->TypeId(), 7010);
  EXPECT_EQ(e->QueryType(7010), e.get());
  EXPECT_EQ(e->QueryType(7002), e.get());
  EXPECT_EQ(e->part().rect, (RectF{743, 41, 787, 85}));
  EXPECT_EQ(log.tips, (std::vector<std::string>{"remove 3", "add 3 742,40,788,86"}));
  log.Take();
  Drag(*e, right, below);  // clockwise on the screen
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"stop", "start 25", "mode", "capture", "begin", "rotating 0", "rotating 90"}));
  EXPECT_EQ(e->current_rotation(), 90);
  EXPECT_EQ(std::string(e->label().GetText().narrow()), "90");
  EXPECT_TRUE(e->OnMouseUp(&below, 1));
  const std::vector<std::string> up = log.Take();
  ASSERT_GE(up.size(), 2u);
  EXPECT_EQ(up[0], "end 90");
  EXPECT_EQ(up[1], "release");
  EXPECT_FALSE(e->rotation_mode());
  EXPECT_FALSE(e->dragging());
  EXPECT_EQ(e->part().state, 0);
  auto ccw = Make();
  Drag(*ccw, right, above);
  EXPECT_EQ(ccw->current_rotation(), 270);
}

TEST_F(NorthArrowTest, WrapsPast360AndMovesAtTheCentreChangeNothing) {
  auto e = Make();
  transform.SetRotation(350);
  // 20 degrees clockwise from the right of the centre: (493, 334) after truncation.
  Drag(*e, right, PointF{493.97f, 334.2f});
  EXPECT_EQ(e->current_rotation(), 10);
  EXPECT_TRUE(log.Saw("rotating 350"));  // the drag starts from the view's rotation
  e->OnMouseUp(&right, 1);
  EXPECT_TRUE(log.Saw("end 10"));
  transform.SetRotation(0);
  // A press exactly at the view's centre: the drag starts, no move has an angle.
  auto c = Make();
  log.Take();
  Drag(*c, centre, right);
  EXPECT_EQ(c->current_rotation(), 0);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"stop", "start 25", "mode", "capture", "begin", "rotating 0"}));
  c->OnMouseUp(&right, 1);
  // A pointer at the centre after a good press: the angle stays as it was.
  Drag(*c, right, below);
  c->OnMouseMove(&centre, 1, false, false);
  EXPECT_EQ(c->current_rotation(), 90);
}

TEST_F(NorthArrowTest, ReleaseOutsideKeepsRotationModeAndDoubleClickPutsNorthUp) {
  auto e = Make();
  EXPECT_FALSE(e->OnMouseDown(&right, 1));  // not on the arrow, not in rotation mode
  EXPECT_TRUE(e->OnMouseDown(&on_arrow, 1));
  EXPECT_FALSE(e->OnMouseUp(&right, 1));  // not consumed, the mode stays
  EXPECT_TRUE(e->rotation_mode());
  EXPECT_TRUE(e->OnMouseUp(&on_arrow, 1));  // on the arrow: consumed, still the mode
  EXPECT_TRUE(e->rotation_mode());
  EXPECT_TRUE(e->OnMouseDown(&below, 1));  // the next press anywhere starts a drag
  EXPECT_TRUE(e->dragging());
  e->OnMouseMove(&right, 1, false, false);
  EXPECT_EQ(e->current_rotation(), 270);
  log.Take();
  EXPECT_FALSE(e->OnDoubleClick(&centre, 1));
  EXPECT_TRUE(e->OnDoubleClick(&on_arrow, 1));
  const std::vector<std::string> heard = log.Take();
  EXPECT_NE(std::find(heard.begin(), heard.end(), "release"), heard.end());
  EXPECT_EQ(std::vector<std::string>(heard.end() - 2, heard.end()), (std::vector<std::string>{"begin", "end 0"}));
  EXPECT_EQ(e->current_rotation(), 0);
  EXPECT_FALSE(e->rotation_mode());
  EXPECT_FALSE(e->dragging());
}

TEST_F(NorthArrowTest, NorthAngleOnGeographicProjectedAndPlainMaps) {
  // No spatial reference: the device vector (0, 1), north angle 90.
  auto plain = Make();
  plain->Paint(&dc, 0);
  EXPECT_EQ(plain->north_angle(), 90);
  EXPECT_EQ(plain->picture_angle(), 0);
  // A geographic map at rotation 0: north points straight up, the picture is not turned.
  transform.spatial_reference = SpatialReferenceCache::Instance().Get(sunvex::str_t(u"+proj=longlat +datum=WGS84 +no_defs"));
  ASSERT_NE(transform.spatial_reference, nullptr);
  transform.SetCentreAndScale(-79, 35.5, 1);
  auto geo = Make();
  canvas.calls.clear();
  geo->Paint(&dc, 0);  // the first paint takes the direction
  EXPECT_NEAR(geo->north_angle(), 90, 1e-9);
  ASSERT_FALSE(canvas.calls.empty());
  EXPECT_EQ(canvas.calls[0], "DrawBitmapTransformed 44x44 (765,63) angle=0 alpha=255 scale=1,1");
  // UTM zone 17 at 84 W: true north leans from grid north by the meridian convergence,
  // about 3 x sin(35) = 1.7 degrees.
  SpatialReference* utm = SpatialReferenceCache::Instance().Get(
      sunvex::str_t(u"+proj=utm +zone=17 +datum=WGS84 +units=m +no_defs"));
  ASSERT_NE(utm, nullptr);
  double x = -84, y = 35;
  ASSERT_TRUE(SpatialReference::TransformPoint(utm, transform.spatial_reference, &x, &y));
  transform.spatial_reference = utm;
  transform.SetCentreAndScale(x, y, 1);
  EXPECT_GT(std::fabs(geo->north_angle() - 90), 1.5);
  EXPECT_LT(std::fabs(geo->north_angle() - 90), 2.0);
  // While the view is turned the north angle is kept; the picture turns by the rotation.
  const double north = geo->north_angle();
  transform.SetRotation(30);
  transform.SetCentreAndScale(x + 1000, y, 1);
  EXPECT_EQ(geo->north_angle(), north);
  EXPECT_EQ(std::string(geo->label().GetText().narrow()), "30");
  transform.spatial_reference = nullptr;
}

TEST_F(NorthArrowTest, PaintsTheLookTheLabelAndScalesForPrinting) {
  auto e = Make();
  int32_t w = 0, h = 0;
  e->GetSizeFor(&dc, &w, &h);
  EXPECT_EQ(w, 46);
  EXPECT_EQ(h, 46);
  DisplayTransform printer{RectF{0, 0, 1600, 1200}, 9, 192, 1000};
  DrawContext pdc{&canvas, &printer};
  e->GetSizeFor(&pdc, &w, &h);
  EXPECT_EQ(w, 92);
  canvas.calls.clear();
  e->Paint(&pdc, 0);
  EXPECT_EQ(canvas.calls.back(), "DrawBitmapTransformed 44x44 (765,63) angle=0 alpha=255 scale=2,2");
  // Rotation mode: the pressed look and the label with the angle at (x0 + 5, y0 + 5).
  Drag(*e, right, below);
  canvas.calls.clear();
  e->Paint(&dc, 0);
  EXPECT_EQ(canvas.calls.front(), "DrawBitmapTransformed 44x44 (765,63) angle=-90 alpha=255 scale=1,1");
  bool label = false;
  for (const std::string& c : canvas.calls) label = label || c.rfind("DrawText \"90\" (747,45)", 0) == 0;
  EXPECT_TRUE(label);
  // The pressed look fades to normal over 600 ms after the release.
  e->OnMouseUp(&below, 1);
  clock.Advance(300);
  canvas.calls.clear();
  e->Paint(&dc, 0);
  ASSERT_EQ(canvas.calls.size(), 2u);
  EXPECT_NE(canvas.calls[1].find("alpha=128"), std::string::npos);
  log.Take();
  e->OnTick();
  EXPECT_TRUE(log.Take().empty() || log.Saw("stop") == false);
  clock.Advance(301);
  e->OnTick();
  e->OnTick();
  EXPECT_TRUE(log.Saw("stop"));
  EXPECT_EQ(e->part().prev_state, e->part().state);
}

TEST_F(NorthArrowTest, WithoutFadesNoAnimationEvents) {
  auto e = Make(false);
  Drag(*e, right, below);
  e->OnMouseUp(&below, 1);
  e->OnMouseMove(&on_arrow, 0, false, false);
  e->OnMouseMove(&right, 0, false, false);
  for (const std::string& s : log.Take()) EXPECT_TRUE(s.rfind("start", 0) != 0 && s != "stop") << s;
  EXPECT_EQ(e->part().state, 0);
}

}  // namespace
