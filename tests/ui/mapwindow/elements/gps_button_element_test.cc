// test-label: gps app mapwindow threads
// The GPS button over a recording canvas and the test clock: the five tints (status
// pictures change grey pixels only), which picture each look and GPS state shows, a state
// change while inactive, the click on the press and not on the release, `SetActive` with
// its current value, the 1200 ms fades, reports from another thread handed to the
// user-interface thread's queue, and the built-in picture in its five looks written as a
// PNG to look at.
#include "ui/mapwindow/elements/gps_button_element.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "tests/support/png_writer.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"
#include "ui/mapwindow/map_window_styles.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;

// The bytes blue, green, red of pixel (x, y) counted from the first row in memory.
std::array<uint8_t, 3> bgr(const Bitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.pixels + bitmap_stride(b.width, kBitmap32) * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
  return {p[0], p[1], p[2]};
}

void set_bgr(Bitmap& b, int32_t x, int32_t y, uint8_t blue, uint8_t green, uint8_t red) {
  uint8_t* p = b.pixels + bitmap_stride(b.width, kBitmap32) * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
  p[0] = blue;
  p[1] = green;
  p[2] = red;
}

// a + (b - a) * v / 255 truncated, per channel.
uint8_t tinted(int a, int b, int v) { return static_cast<uint8_t>(a + (b - a) * v / 255); }

class GpsButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    styles.PenAt(u"PenButtonNormal").colour = 0xff102030;  // red 0x30, green 0x20, blue 0x10
    styles.BrushAt(u"BrushButtonNormal").colour = 0xfff0f0f0;
    styles.BrushAt(u"ToolBkgHover").colour = 0xffe0e0e0;
    styles.BrushAt(u"GPSRedColor").colour = 0xff2020f0;
    styles.BrushAt(u"GPSYellowColor").colour = 0xff20f0f0;
    styles.BrushAt(u"GPSGreenColor").colour = 0xff20f020;
    dc.canvas = &canvas;
  }
  std::unique_ptr<GpsButtonElement> Make(GpsButtonElement::PostFunction post = {}) {
    auto b = std::make_unique<GpsButtonElement>(element_test::grey_picture(24, 20, 200), styles, 7, std::move(post));
    log.Listen(*b);
    event_subscribe(b->GpsButtonClicked, make_member_delegate(this, &GpsButtonTest::OnClicked));
    event_subscribe(b->GpsButtonStateChanged, make_member_delegate(this, &GpsButtonTest::OnState));
    const RectF r{100, 50, 132, 82};
    b->SetRect(&r);
    return b;
  }
  void OnClicked(GpsButtonElement*) { log.Note("clicked"); }
  void OnState(GpsButtonElement*, bool on) { log.Note(on ? "state true" : "state false"); }
  // Which picture was drawn at which alpha, for each DrawBitmap of one paint.
  std::vector<std::string> PaintLog(GpsButtonElement& b) {
    canvas.calls.clear();
    b.Paint(&dc, 0);
    std::vector<std::string> out;
    for (const std::string& c : canvas.calls) out.push_back(c.substr(c.find("alpha=")));
    return out;
  }

  element_test::TestClock clock;
  StyleSheet styles;
  RecordingCanvas canvas{400, 300};
  DrawContext dc;
  element_test::ElementLog log;
};

TEST_F(GpsButtonTest, StatusPicturesTintGreyPixelsOnlyAndKeepAColouredDetail) {
  Bitmap picture = element_test::grey_picture(4, 1, 0);
  set_bgr(picture, 1, 0, 128, 128, 128);        // grey
  set_bgr(picture, 2, 0, 40, 200, 60);          // a green detail
  set_bgr(picture, 3, 0, 100, 110, 119);        // still grey: the bytes differ by less than 20
  GpsButtonElement b(picture, styles, 0);
  const std::array<uint8_t, 3> detail{40, 200, 60};
  struct Case {
    GpsButtonElement::Picture which;
    Colour white;
    bool grey_only;
  } cases[] = {{GpsButtonElement::kNormal, 0xfff0f0f0, false},
               {GpsButtonElement::kHover, 0xffe0e0e0, false},
               {GpsButtonElement::kRed, 0xff2020f0, true},
               {GpsButtonElement::kYellow, 0xff20f0f0, true},
               {GpsButtonElement::kGreen, 0xff20f020, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.which));
    const Bitmap& t = b.picture(c.which);
    const int wb = static_cast<int>((c.white >> 16) & 0xFF), wg = static_cast<int>((c.white >> 8) & 0xFF),
              wr = static_cast<int>(c.white & 0xFF);
    EXPECT_EQ(bgr(t, 0, 0), (std::array<uint8_t, 3>{0x10, 0x20, 0x30}));  // black takes the pen
    EXPECT_EQ(bgr(t, 1, 0), (std::array<uint8_t, 3>{tinted(0x10, wb, 128), tinted(0x20, wg, 128), tinted(0x30, wr, 128)}));
    EXPECT_EQ(bgr(t, 3, 0), (std::array<uint8_t, 3>{tinted(0x10, wb, 100), tinted(0x20, wg, 110), tinted(0x30, wr, 119)}));
    if (c.grey_only)
      EXPECT_EQ(bgr(t, 2, 0), detail);
    else
      EXPECT_NE(bgr(t, 2, 0), detail);
  }
}

TEST_F(GpsButtonTest, LooksAndStatesChooseThePicture) {
  auto b = Make();
  struct Case {
    bool active;
    int32_t gps;
    int32_t look;
    GpsButtonElement::Picture want;
  } cases[] = {
      {false, 0, 0, GpsButtonElement::kNormal}, {false, 2, 0, GpsButtonElement::kNormal},
      {false, 2, 2, GpsButtonElement::kHover},  {false, 0, 1, GpsButtonElement::kRed},
      {false, 2, 1, GpsButtonElement::kGreen},  {true, 0, 0, GpsButtonElement::kRed},
      {true, 1, 0, GpsButtonElement::kYellow},  {true, 2, 2, GpsButtonElement::kGreen},
  };
  for (const Case& c : cases) {
    b->SetActive(c.active);
    b->SetGpsState(c.gps);
    EXPECT_EQ(b->PictureFor(c.look), c.want) << c.active << " " << c.gps << " " << c.look;
  }
}

TEST_F(GpsButtonTest, AStateChangeWhileInactiveShowsOnlyOnceActivated) {
  auto b = Make();
  b->SetGpsState(2);
  b->Invalidate();
  EXPECT_TRUE(b->NeedsRepaint());
  EXPECT_EQ(b->PictureFor(b->state()), GpsButtonElement::kNormal);
  b->SetActive(true);
  EXPECT_EQ(b->state(), 1);
  EXPECT_EQ(b->PictureFor(b->state()), GpsButtonElement::kGreen);
}

TEST_F(GpsButtonTest, TheClickIsReportedOnThePressAndTheReleaseReportsNothing) {
  auto b = Make();
  const PointF in{110, 60}, out{10, 10};
  EXPECT_FALSE(b->OnMouseDown(&out, 1));
  EXPECT_TRUE(b->OnMouseDown(&in, 1));
  EXPECT_TRUE(b->is_on());
  EXPECT_EQ(b->state(), 1);
  log.Take();
  EXPECT_TRUE(b->OnMouseUp(&in, 1));
  EXPECT_TRUE(log.Take().empty());
  EXPECT_FALSE(b->OnMouseUp(&out, 1));
  // The second press switches off and fades to hover; the pointer leaving fades to normal.
  EXPECT_TRUE(b->OnDoubleClick(&in, 1));
  EXPECT_FALSE(b->is_on());
  EXPECT_EQ(b->state(), 2);
  EXPECT_FALSE(b->OnMouseLeave());
  EXPECT_EQ(b->state(), 0);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"clicked", "stop", "start 25", "stop", "start 25"}));
}

TEST_F(GpsButtonTest, SwitchOffFromTheClickHandlerEndsInHover) {
  auto b = Make();
  struct Refuse {
    void On(GpsButtonElement* button) { button->SwitchOff(); }
  } refuse;
  event_subscribe(b->GpsButtonClicked, make_member_delegate(&refuse, &Refuse::On));
  const PointF in{110, 60};
  b->OnMouseDown(&in, 1);
  EXPECT_FALSE(b->is_on());
  EXPECT_EQ(b->state(), 2);
  EXPECT_FALSE(b->active());
}

TEST_F(GpsButtonTest, SetActiveWithTheCurrentValueDoesNothing) {
  auto b = Make();
  log.Take();
  const int before = log.invalidations;
  b->SetActive(false);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(log.invalidations, before);
  b->SetActive(true);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"start 25"}));
  b->SetActive(true);
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(GpsButtonTest, ActivationFadesOver1200Milliseconds) {
  auto b = Make();
  b->SetActive(true);  // from normal (0) to the active look (1)
  EXPECT_EQ(PaintLog(*b), (std::vector<std::string>{"alpha=255"}));  // look 0 is not drawn over
  b->SetActive(false);  // back: the active look fades out over the normal one
  clock.Advance(600);
  EXPECT_EQ(PaintLog(*b), (std::vector<std::string>{"alpha=255", "alpha=128"}));
  clock.Advance(599);
  b->OnTick();
  EXPECT_TRUE(b->Animating());
  clock.Advance(2);
  b->OnTick();
  EXPECT_FALSE(b->Animating());
  EXPECT_EQ(PaintLog(*b), (std::vector<std::string>{"alpha=255"}));
  EXPECT_EQ(b->previous_state(), 0);
}

TEST_F(GpsButtonTest, ReportsFromAnotherThreadWaitForTheUserInterfaceQueue) {
  std::mutex m;
  std::deque<std::function<void()>> queue;
  auto post = [&](std::function<void()> task) {
    std::lock_guard<std::mutex> g(m);
    queue.push_back(std::move(task));
  };
  const auto run_queue = [&] {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> g(m);
      tasks.swap(queue);
    }
    for (auto& t : tasks) t();
  };
  auto b = Make(post);
  const int before = log.invalidations;
  std::thread reader([&] {
    b->SetGpsState(2);
    b->RaiseStateChanged(true);
    b->Invalidate();
  });
  reader.join();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(log.invalidations, before);
  EXPECT_TRUE(b->NeedsRepaint());
  run_queue();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"state true"}));
  EXPECT_EQ(log.invalidations, before + 1);
  // Tasks that arrive after the button is gone do nothing.
  b->RaiseStateChanged(false);
  b->Invalidate();
  b.reset();
  run_queue();
  EXPECT_TRUE(log.Take().empty());
}

// The built-in picture in its five looks (normal, hover, red, yellow, green) over a
// map-like background: written as gps_button.png to look at.
TEST(GpsButtonPictures, PictureOfTheFiveLooks) {
  load_skin("/nonexistent/trelmoss-skin.xml");
  StyleSheet sheet;
  BuildElementStyles(sheet);
  std::unique_ptr<Bitmap> pic = sunvex::load_png_image(251);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->width, 32);
  EXPECT_EQ(pic->height, 32);
  std::unique_ptr<Canvas> raster(create_canvas(false, 5 * 44 + 8, 48, true));
  ASSERT_NE(raster, nullptr);
  raster->Clear(0xffc8dcb4u, nullptr);
  GpsButtonElement b(*pic, sheet, 0);
  for (int i = 0; i < 5; ++i) {
    const RectF r{8.0f + 44 * i, 8, 40.0f + 44 * i, 40};
    raster->DrawBitmap(&b.picture(static_cast<GpsButtonElement::Picture>(i)), r, false, 255);
  }
  // The three status pictures differ from each other.
  const auto middle = [&](GpsButtonElement::Picture p) { return bgr(b.picture(p), 16, 26); };
  EXPECT_NE(middle(GpsButtonElement::kRed), middle(GpsButtonElement::kGreen));
  EXPECT_NE(middle(GpsButtonElement::kRed), middle(GpsButtonElement::kYellow));
  write_bitmap_png_file(*raster->GetBitmap(), "gps_button.png");
}

}  // namespace
