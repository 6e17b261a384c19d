// test-label: app mapwindow threads
// The go-to window: the coordinate texts, the range checks in degrees and in map units, the
// view it centres, Tab between the fields, the check box, and the map window's go-to button
// reaching it through the program's dialog interface.
#include "app/goto_xy_wnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_wnd.h"
#include "draw/display_transform.h"
#include "map/map_object.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/dialog_host.h"

namespace {

using Pexlor::App::GotoXYWnd;
using Pexlor::App::is_numeric_text;
using Pexlor::App::parse_coordinate_text;

// Checks the coordinate parser on plain texts, then runs the real window over a map document, and
// last puts a fake in the window's place behind the map's button. In the window cases the input is
// queued as a script before the modal run starts, since that run blocks until the window closes.
// It returns 0 when the entry was accepted and 1 when it was cancelled. Message keys are collected
// instead of shown, and the map-unit cases switch the shared settings before they make the window.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CoordinateText, TypedTextsGiveTheirValues) {
  struct Case {
    const char16_t* text;
    double value;  // NaN: not a coordinate
  };
  // Up to three numbers are read as degrees, minutes and seconds: 55 + 45 / 60 + 36 / 3600 =
  // 55.76. Whatever follows the third is ignored, so "1 2 3 x" has a value while "55 45 x" has
  // none. W or S turns the sign, so "-10 W" is 10, and a minus on a later number does not count.
  // An empty text is 0, not an error. In "1e5" the letter drops out and the digits join to 15. The
  // long row has 35 digits, of which the first 32 are used.
  const Case cases[] = {
      {u"55.75", 55.75},   {u"55,75", 55.75},   {u"55 45", 55.75},  {u"55 45 36", 55.76},
      {u"1 2 3 4", 1 + 2 / 60.0 + 3 / 3600.0},  {u"37.6 E", 37.6},  {u"E 37.6", 37.6},
      {u"37.6 W", -37.6},  {u"10 S", -10},      {u"-10", -10},      {u"-10 W", 10},
      {u"-10 30", -10.5},  {u"10 -30", 10.5},   {u"-0 30", 0.5},    {u"1e5", 15},
      {u"55\u00b045'", kNaN}, {u"abc", kNaN},   {u"", 0},           {u"   ", 0},
      {u"\t55\t45\t", 55.75}, {u"+5", 5},       {u"+-5", 0},        {u".5", 0.5},
      {u"5.", 5},          {u".", 0},           {u"1.2.3", 1.2},    {u"N 10 W", -10},
      {u"s10", -10},       {u"55 45 x", kNaN},  {u"1 2 3 x", 1 + 2 / 60.0 + 3 / 3600.0},
      {u"12345678901234567890123456789012345", 12345678901234567890123456789012.0},
  };
  for (const Case& c : cases) {
    const double v = parse_coordinate_text(c.text);
    std::string text;
    for (const char16_t* p = c.text; *p; ++p) text.push_back(static_cast<char>(*p));
    // NaN is unequal even to itself, so these rows need their own check.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << text << " gave " << v;
    } else {
      // The tolerance grows with the value, because an absolute 1e-12 would be far finer than a
      // double can hold at 1e31; the floor of 1.0 keeps it usable for values near 0.
      EXPECT_NEAR(v, c.value, 1e-12 * std::max(1.0, std::fabs(c.value))) << text;
    }
  }
  // The first number's minus is the sign even where it reads as the same magnitude.
  EXPECT_TRUE(std::signbit(parse_coordinate_text(u"-10")));
  EXPECT_FALSE(std::signbit(parse_coordinate_text(u"-0 30")));
}

TEST(CoordinateText, NumericTextIsDigitsPointsAndSigns) {
  // Only the characters are checked, not their order or whether there are any, so passing this
  // test does not make a text a number.
  EXPECT_TRUE(is_numeric_text(u""));
  EXPECT_TRUE(is_numeric_text(u"+-0123456789."));
  EXPECT_FALSE(is_numeric_text(u"1e5"));
  EXPECT_FALSE(is_numeric_text(u"1 2"));
  EXPECT_FALSE(is_numeric_text(u"\u0661"));  // an Arabic-Indic one is no ASCII digit
}

class GotoXYTest : public mapwindow_test::MapWindowTest {
 protected:
  void SetUp() override {
    // The base comes first: opening the document needs the harness and the map window.
    MapWindowTest::SetUp();
    ASSERT_TRUE(Open(mapwindow_test::nc_document()));
    ASSERT_TRUE(WaitRendered());
  }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }
  DisplayTransform& view() { return *wnd_->GetDisplayTransform(); }

  // Runs the window with `typed` in the two fields (Tab between them), then presses OK
  // (unless `ok` is false: Cancel), then Cancel when the window is still up. Returns the
  // modal result.
  int32_t Run(GotoXYWnd& dlg, const std::string& x, const std::string& y, bool ok = true) {
    dlg.show_message = [this](const sunvex::str_t& key) { messages_.push_back(key); };
    // The texts are copied into the step, while the window is held by reference; that holds
    // because Finish returns only after the modal run. The x field has the focus at the start, so
    // no click is needed.
    sys().script([&, x, y, ok] {
      sys().type_text(x);
      sys().press_key(platform::kVkTab);
      sys().type_text(y);
      Press(dlg, ok ? u"ok button" : u"cancel button");
    });
    return Finish(dlg);
  }
  // A Cancel in case the window is still up, then the modal run; the Cancel step does
  // nothing once the window has gone.
  int32_t Finish(GotoXYWnd& dlg) {
    // The step may still be queued after an accepted OK has closed the window, when `dlg` may be
    // gone. It therefore shares this holder, which is set to null after the run, and not a plain
    // reference.
    auto up = std::make_shared<GotoXYWnd*>(&dlg);
    sys().script([this, up] {
      if (*up != nullptr) Press(**up, u"cancel button");
    });
    const int32_t code = dlg.DoModal(sys(), harness_->window());
    *up = nullptr;
    return code;
  }
  void Press(GotoXYWnd& dlg, const char16_t* name) {
    Pexlor::UI::SkinElement* e = dlg.FindElement(sunvex::str_t(name));
    ASSERT_NE(e, nullptr);
    // Element rectangles are relative to the window, but clicks take screen positions, so the
    // element's middle is converted.
    const platform::DcPoint at = sys().to_screen(
        dlg.GetHwnd(), platform::DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                         static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)});
    sys().click(at);
  }
  std::vector<sunvex::str_t> messages_;
};

TEST_F(GotoXYTest, DegreesCentreTheViewAtTheSameScale) {
  const double scale = view().scale;
  GotoXYWnd dlg(wnd_.get());
  const uint32_t refreshes = wnd_->refresh_count();
  // "79 W" is -79, and "35 30" is 35 + 30 / 60 = 35.5.
  EXPECT_EQ(Run(dlg, "79 W", "35 30"), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_DOUBLE_EQ(dlg.x(), -79);
  EXPECT_DOUBLE_EQ(dlg.y(), 35.5);
  EXPECT_NEAR(view().centre[0], -79, 0.01);  // the map's own longitude and latitude
  EXPECT_NEAR(view().centre[1], 35.5, 0.01);
  EXPECT_DOUBLE_EQ(view().scale, scale);
  EXPECT_GT(wnd_->refresh_count(), refreshes);
  EXPECT_TRUE(dlg.IsAddPushpinChecked());
}

TEST_F(GotoXYTest, DegreeBoundsAreIncludedAndBeyondThemIsOutOfRange) {
  {
    GotoXYWnd dlg(wnd_.get());
    EXPECT_EQ(Run(dlg, "180", "-90"), 0);
    EXPECT_TRUE(messages_.empty());
  }
  struct Case {
    const char* x;
    const char* y;
    const char16_t* message;
  };
  // The first two rows parse but lie outside 180 and 90; the last two do not parse at all. The
  // degree sign is typed as its two UTF-8 bytes, and the literal is split after it because the hex
  // escape would otherwise take in the digits 45.
  const Case cases[] = {{"180.0001", "0", u"gotoxy_out_of_range"},
                        {"0", "90.5", u"gotoxy_out_of_range"},
                        {"55\xc2\xb0" "45'", "0", u"gotoxy_incorrect_string"},
                        {"1", "abc", u"gotoxy_incorrect_string"}};
  for (const Case& c : cases) {
    messages_.clear();
    GotoXYWnd dlg(wnd_.get());
    const double before[2] = {view().centre[0], view().centre[1]};
    // The window stays open after the message; the script's Cancel then ends it.
    EXPECT_EQ(Run(dlg, c.x, c.y), 1) << c.x;
    ASSERT_EQ(messages_.size(), 1u) << c.x;
    EXPECT_EQ(messages_[0], sunvex::str_t(c.message)) << c.x;
    EXPECT_EQ(view().centre[0], before[0]);
    EXPECT_EQ(view().centre[1], before[1]);
  }
}

TEST_F(GotoXYTest, MapUnitsMustLieStrictlyInsideTheFullExtent) {
  Pexlor::UI::app_settings().goto_degrees = false;
  const sunvex::bbox_t full = wnd_->GetMap()->GetFullExtent();
  const std::string inside_x = std::to_string((full.xmin + full.xmax) / 2);
  const std::string inside_y = std::to_string((full.ymin + full.ymax) / 2);
  {
    GotoXYWnd dlg(wnd_.get());
    char border[64];
    // 17 significant digits bring back exactly the same double, so the typed value is the border
    // itself. The y is valid, so the refusal can only come from x.
    std::snprintf(border, sizeof border, "%.17g", full.xmin);
    EXPECT_EQ(Run(dlg, border, inside_y), 1);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], sunvex::str_t(u"gotoxy_out_of_range"));
  }
  messages_.clear();
  GotoXYWnd dlg(wnd_.get());
  EXPECT_EQ(Run(dlg, inside_x, inside_y), 0);
  EXPECT_TRUE(messages_.empty());
  // The expected value is read back from the typed text, so the rounding of std::to_string to six
  // decimals does not matter.
  EXPECT_NEAR(view().centre[0], std::stod(inside_x), 1e-9);
  EXPECT_NEAR(view().centre[1], std::stod(inside_y), 1e-9);
  // The map has a spatial reference: the stored point is its geographic position.
  ASSERT_NE(view().spatial_reference, nullptr);
  EXPECT_NEAR(dlg.x(), std::stod(inside_x), 0.01);
  EXPECT_NEAR(dlg.y(), std::stod(inside_y), 0.01);
  EXPECT_TRUE(dlg.IsAddPushpinChecked());
}

TEST_F(GotoXYTest, MapUnitsWithoutSpatialReferenceHaveNoCheckBoxButTheViewMoves) {
  Pexlor::UI::app_settings().goto_degrees = false;
  const sunvex::bbox_t full = wnd_->GetMap()->GetFullExtent();
  // A quarter of the way in, so the target is not the middle of the extent.
  const double x = full.xmin + (full.xmax - full.xmin) / 4, y = full.ymin + (full.ymax - full.ymin) / 4;
  auto* reference = view().spatial_reference;
  view().spatial_reference = nullptr;
  GotoXYWnd dlg(wnd_.get());
  char tx[64], ty[64];
  std::snprintf(tx, sizeof tx, "%.17g", x);
  std::snprintf(ty, sizeof ty, "%.17g", y);
  const int32_t code = Run(dlg, tx, ty);
  // Put back before the checks, so a failing one cannot leave the view without its reference.
  view().spatial_reference = reference;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dlg.FindElement(sunvex::str_t(u"add bookmark checkbox")), nullptr);
  EXPECT_FALSE(dlg.IsAddPushpinChecked());
  // Without a reference the map units cannot be turned into longitude and latitude, so no point is
  // stored.
  EXPECT_TRUE(std::isnan(dlg.x()) && std::isnan(dlg.y()));
  EXPECT_NEAR(view().centre[0], x, 1e-9);
  EXPECT_NEAR(view().centre[1], y, 1e-9);
}

TEST_F(GotoXYTest, TabMovesTheFocusAndIsNotTypedAndTheBoxCanBeCleared) {
  GotoXYWnd dlg(wnd_.get());
  dlg.show_message = [this](const sunvex::str_t& key) { messages_.push_back(key); };
  // The checks are part of the script because the window is up only during the modal run.
  sys().script([&] {
    EXPECT_EQ(dlg.focused_field(), 0);
    sys().type_text("12");
    sys().press_key(platform::kVkTab);
    EXPECT_EQ(dlg.focused_field(), 1);
    sys().type_text("34");
    sys().press_key(platform::kVkTab);
    EXPECT_EQ(dlg.focused_field(), 0);
    // Back in the first field, typing adds to what is there: "12" becomes "125".
    sys().type_text("5");
    EXPECT_EQ(dlg.x_field().text(), u"125");
    EXPECT_EQ(dlg.y_field().text(), u"34");
    // Geometry: 240 x 142, the fields 2 pixels inside their 24-pixel panels.
    const platform::DcRect r = sys().window_rect(dlg.GetHwnd());
    EXPECT_EQ(r.right - r.left, GotoXYWnd::kWidth);
    EXPECT_EQ(r.bottom - r.top, GotoXYWnd::kHeight);
    const Pexlor::UI::SkinElement* panel = dlg.FindElement(sunvex::str_t(u"editx panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->rect.y1 - panel->rect.y0, 24);
    EXPECT_EQ(dlg.x_field().rect().x0, panel->rect.x0 + 2);
    EXPECT_EQ(dlg.x_field().rect().y1, panel->rect.y1 - 2);
    // Lets the window paint before its picture is read.
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(dlg.GetHwnd());
    ASSERT_NE(shown, nullptr);
    const GoldenResult golden =
        check_window_golden(*shown, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/goto_xy_window.png");
    EXPECT_TRUE(golden.ok) << golden.message;
    // The box starts checked, so one press clears it.
    Press(dlg, u"add bookmark checkbox");
    Press(dlg, u"ok button");
  });
  EXPECT_EQ(Finish(dlg), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_DOUBLE_EQ(dlg.x(), 125);
  EXPECT_DOUBLE_EQ(dlg.y(), 34);
  EXPECT_FALSE(dlg.IsAddPushpinChecked());  // the box was cleared
}

// The program's side of the dialog interface, faked.
class FakeDialogs final : public Pexlor::UI::DialogHost {
 public:
  // Fills the outcome whatever `code` is, so a cancelled run also hands back a point and the
  // caller has to go by the returned code.
  int32_t RunGotoXY(Pexlor::UI::MapHost& host, Pexlor::UI::GotoXYOutcome& outcome) override {
    ++runs;
    seen = &host;
    outcome.x = 1;
    outcome.y = 2;
    outcome.add_pushpin = true;
    return code;
  }
  int32_t code = 0;
  int runs = 0;
  Pexlor::UI::MapHost* seen = nullptr;
};

TEST_F(GotoXYTest, TheGoToButtonAsksTheProgramAndRefreshesOnlyWhenAccepted) {
  FakeDialogs dialogs;
  wnd_->GotoXY();  // no program to ask: nothing
  wnd_->SetDialogHost(&dialogs);
  auto* button = wnd_->FindElement(sunvex::str_t(u"GOTOXY_BUTTON"));
  ASSERT_NE(button, nullptr);
  uint32_t refreshes = wnd_->refresh_count();
  dialogs.code = 1;
  wnd_->GotoXY();
  EXPECT_EQ(dialogs.runs, 1);
  EXPECT_EQ(wnd_->refresh_count(), refreshes);
  dialogs.code = 0;
  // The accepted run goes through a real click on the button, which also proves that the button is
  // wired to the same call.
  const RectF r = button->GetRect();
  sys().click(sys().to_screen(harness_->window(), platform::DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2),
                                                                     static_cast<int32_t>((r.y0 + r.y1) / 2)}));
  EXPECT_EQ(dialogs.runs, 2);
  EXPECT_EQ(dialogs.seen, static_cast<Pexlor::UI::MapHost*>(wnd_.get()));
  EXPECT_GT(wnd_->refresh_count(), refreshes);
  // `dialogs` is a local and dies before the map window, which must not keep a pointer to it.
  wnd_->SetDialogHost(nullptr);
}

}  // namespace
