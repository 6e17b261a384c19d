// test-label: ui
// The message box run modally on the headless window system: OK, the cross and Escape end
// it with 0; its layout (picture by kind, the OK button, the text centred or shortened);
// and its window picture compared with a committed reference (UPDATE_GOLDENS=1 rewrites
// it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/golden_picture.h"
#include "tests/ui/toolkit/dialog_fixture.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using Pexlor::UI::MessageWnd;
using Pexlor::UI::SkinElement;
using sunvex::str_t;

std::string reference(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/toolkit/golden/" + name + ".png";
}

class MessageWndTest : public dialog_test::DialogTest {
 protected:
  PointF centre(MessageWnd& box, const char16_t* name) {
    const RectF& r = box.FindElement(str_t(name))->rect;
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  }
  // Runs the box; `inspect` runs once it is shown, `end` then ends it.
  int32_t run(MessageWnd& box, const std::function<void()>& inspect, const std::function<void()>& end) {
    system_->script([this, inspect] {
      system_->pump();
      inspect();
    });
    system_->script(end);
    return box.DoModal(*system_, parent_);
  }
};

TEST_F(MessageWndTest, OkCrossAndEscapeAllEndWithZero) {
  // The element clicked to end the box; null: the Escape key.
  const char16_t* const cases[] = {u"ok button", u"cross button", nullptr};
  for (const char16_t* name : cases) {
    const std::string what = name ? "click" : "escape";
    MessageWnd box(str_t(u"mb_error_header"), 0, str_t(u"Cannot open the file."));
    const int32_t code = run(box, [] {}, [&] {
      if (name == nullptr) {
        system_->press_escape();
        return;
      }
      const PointF p = centre(box, name);
      system_->click(screen(box.GetHwnd(), p.x, p.y));
    });
    EXPECT_EQ(code, 0) << what;
    EXPECT_EQ(system_->script_left(), 0u) << what;
    EXPECT_FALSE(box.timer_running()) << what;
  }
}

TEST_F(MessageWndTest, LayoutByKind) {
  for (int kind : {0, 1}) {
    MessageWnd box(str_t(u"mb_error_header"), kind, str_t(u"Done."));
    const float size = kind == 0 ? 50 : 45;
    run(box,
        [&] {
          const platform::DcRect r = system_->window_rect(box.GetHwnd());
          EXPECT_EQ(r.right - r.left, 450);
          EXPECT_EQ(r.bottom - r.top, 150);
          // Centred over the parent (800 x 600 at 100, 100).
          EXPECT_EQ(r.left, 100 + (800 - 450) / 2);
          EXPECT_EQ(r.top, 100 + (600 - 150) / 2);
          const SkinElement& image = *box.FindElement(str_t(u"type image"));
          EXPECT_EQ(image.rect, (RectF{10, 28 + (150 - 28 - 20 - size) / 2, 10 + size,
                                       28 + (150 - 28 - 20 - size) / 2 + size}));
          const RectF ok = box.FindElement(str_t(u"ok button"))->rect;
          EXPECT_FLOAT_EQ(150 - ok.y1, 35);
          EXPECT_FLOAT_EQ(ok.x0, 200);
          // The text sits midway between the title strip and the button.
          const RectF text = box.FindElement(str_t(u"message text"))->rect;
          EXPECT_FLOAT_EQ(text.x0, 10 + size + 10);
          EXPECT_NEAR((text.y0 - 33) - (ok.y0 - 5 - text.y1), 0, 0.01);
          EXPECT_TRUE(box.FindElement(str_t(u"window title"))->caption.equals(u"Error"));
        },
        [&] { system_->press_escape(); });
  }
}

TEST_F(MessageWndTest, LongTextEndsWithAnEllipsis) {
  str_t text;
  for (int i = 0; i < 20; ++i) text.append(u"The layer could not be drawn. ");
  MessageWnd box(str_t(u"mb_error_header"), 0, text);
  run(box,
      [&] {
        const SkinElement& e = *box.FindElement(str_t(u"message text"));
        ASSERT_GT(e.caption.length(), 1);
        EXPECT_EQ(e.caption.c_str()[e.caption.length() - 1], u'\u2026');
        EXPECT_LT(e.rect.x1 - e.rect.x0, 450 - 20 - e.rect.x0 + 60);
        EXPECT_LE(e.rect.x1, 450);
      },
      [&] { system_->press_escape(); });
}

TEST_F(MessageWndTest, LooksLikeItsReference) {
  MessageWnd box(str_t(u"mb_error_header"), 0, str_t(u"The map document cannot be opened."));
  run(box,
      [&] {
        // Hover the OK button and let the crossfade finish, so the picture shows the hover look.
        const PointF p = centre(box, u"ok button");
        system_->move_mouse(screen(box.GetHwnd(), p.x, p.y));
        system_->advance(650);
        const GoldenResult r = check_golden(*system_->back_store(box.GetHwnd()), reference("message_box"));
        EXPECT_TRUE(r.ok) << r.message;
      },
      [&] { system_->press_escape(); });
}

// The window's picture as bytes, after a repaint.
std::vector<uint8_t> repaint(platform::HeadlessWindowSystem& system, platform::WindowId window) {
  system.invalidate(window);
  system.pump();
  const platform::MemorySurface& s = *system.back_store(window);
  return std::vector<uint8_t>(s.bits(), s.bits() + s.stride() * static_cast<size_t>(s.height()));
}

// Frames of a crossfade painted from the kept picture equal full repaints at every point of
// the fade, with one button fading or two at once, and a change of look in mid-fade makes
// the picture again.
TEST_F(MessageWndTest, CrossfadeFromTheKeptPictureEqualsAFullRepaint) {
  MessageWnd box(str_t(u"mb_error_header"), 0, str_t(u"The map document cannot be opened."));
  run(box,
      [&] {
        const platform::WindowId w = box.GetHwnd();
        auto compare = [&](const char* when) {
          // Painted on from the frames before, as the fade's timer paints.
          const std::vector<uint8_t> next = repaint(*system_, w);
          box.set_keep_picture_while_fading(false);
          const std::vector<uint8_t> full = repaint(*system_, w);
          EXPECT_FALSE(box.keeps_picture()) << when;
          EXPECT_EQ(next, full) << when << ": the next frame";
          box.set_keep_picture_while_fading(true);
          EXPECT_EQ(repaint(*system_, w), full) << when << ": the frame that keeps the picture";
          EXPECT_TRUE(box.keeps_picture()) << when;
          EXPECT_EQ(repaint(*system_, w), full) << when << ": a frame from the kept picture";
        };
        const PointF ok = centre(box, u"ok button");
        system_->move_mouse(screen(box.GetHwnd(), ok.x, ok.y));
        compare("start of the fade");
        system_->advance(200);
        compare("a third of the way");
        // The cross starts its own fade while the button fades back.
        const PointF cross = centre(box, u"cross button");
        system_->move_mouse(screen(box.GetHwnd(), cross.x, cross.y));
        system_->advance(100);
        compare("two fades");
        system_->advance(400);
        compare("the button settled");
        system_->advance(700);
        repaint(*system_, w);
        EXPECT_FALSE(box.keeps_picture()) << "no fade: no kept picture";
      },
      [&] { system_->press_escape(); });
}

}  // namespace
