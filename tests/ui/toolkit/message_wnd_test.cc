// test-label: ui
// The message box run modally on the headless window system: OK, the cross and Escape end
// it with 0; its layout (picture by kind, the OK button, the text centred, broken over lines
// or shortened); a question's OK and Cancel;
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
  for (int kind : {0, 1, 2}) {
    MessageWnd box(str_t(u"mb_error_header"), kind, str_t(u"Done."));
    const float size = kind == 0 ? 50 : 45;
    EXPECT_EQ(box.picture().width, size) << kind;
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

// The shown lines of the box's text, in order.
std::vector<const SkinElement*> text_lines(MessageWnd& box) {
  std::vector<const SkinElement*> lines;
  for (size_t k = 0; k < box.lines().size(); ++k) {
    const std::string n = std::to_string(k + 1);
    const std::u16string name = k == 0 ? u"message text" : u"message text " + std::u16string(n.begin(), n.end());
    const SkinElement* e = box.FindElement(str_t(name.c_str()));
    if (e != nullptr && e->visible) lines.push_back(e);
  }
  return lines;
}

// Texts broken by a measurer of 10 pixels a character into lines of at most 100 pixels: at
// the text's own line breaks, between words, inside a word longer than a line (never
// between the halves of a surrogate pair); the most lines end with an ellipsis.
TEST(MessageWndLines, BreakAtLineBreaksBlanksAndInsideLongWords) {
  const auto measure = [](std::u16string_view s) { return 10.0f * static_cast<float>(s.size()); };
  const auto ellipsize = [](std::u16string_view s) { return str_t((std::u16string(s.substr(0, 9)) + u"\u2026").c_str()); };
  struct Case {
    const char* what;
    std::u16string text;
    size_t most;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"one line", u"short", 50, {u"short"}},
      {"empty", u"", 50, {u""}},
      {"own breaks", u"first\nsecond\r\nthird\rfourth", 50, {u"first", u"second", u"third", u"fourth"}},
      {"a blank line kept, a last break not", u"a\n\nb\n", 50, {u"a", u"", u"b"}},
      {"between words", u"one two three four five", 50, {u"one two", u"three four", u"five"}},
      {"a long word inside", u"abcdefghijklmnopqrstuvwxy z", 50, {u"abcdefghij", u"klmnopqrst", u"uvwxy z"}},
      {"a break inside a wrapped paragraph", u"one two three\nfour", 50, {u"one two", u"three", u"four"}},
      {"a pair kept whole", u"abcdefghi\U0001F600xyz", 50, {u"abcdefghi", u"\U0001F600xyz"}},
      {"the most, then an ellipsis", u"a\nb\nc\nd", 2, {u"a", u"b\u2026"}},
  };
  for (const Case& c : cases) {
    const std::vector<str_t> got = MessageWnd::BreakLines(c.text, 100, c.most, measure, ellipsize);
    std::vector<std::u16string> texts;
    for (const str_t& l : got) texts.emplace_back(l.view());
    EXPECT_EQ(texts, c.lines) << c.what;
  }
}

// A text too long for one line is broken between words, each line in a slot of its own
// under the one before, between the title strip and the button and within the box, and the
// box grows to hold them all: nothing is lost or shortened. A text taller than the screen
// fills the work area and scrolls.
TEST_F(MessageWndTest, LongTextIsBrokenIntoLinesAndTheBoxGrowsToHoldThem) {
  str_t endless;
  for (int i = 0; i < 20; ++i) endless.append(u"The layer could not be drawn. ");
  str_t notes(u"Import from KML completed, 3 pushpins imported\n1 placemark was left out: its coordinates are "
              u"outside -180..180, -90..90 or not numbers\n1 placemark's name or description was shortened to "
              u"the 255 bytes a pushpin holds");
  str_t screenful;
  for (int i = 0; i < 200; ++i) screenful.append(u"line\n");
  struct Case {
    const char* what;
    str_t text;
    bool grows;
    bool scrolls;
  } cases[] = {
      {"notice", str_t(u"GPS device is found. Push the button GPS Enable to start work with GPS."), false, false},
      {"endless", endless, true, false},
      {"notes", notes, true, false},
      {"more than a screen", screenful, true, true},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    MessageWnd box(str_t(u"mb_app_name"), 1, c.text);
    run(box,
        [&] {
          const platform::DcRect r = system_->window_rect(box.GetHwnd());
          const platform::DcRect area = system_->work_area();
          EXPECT_EQ(r.right - r.left, 450) << what;
          EXPECT_EQ(r.bottom - r.top > 150, c.grows) << what;
          EXPECT_LE(r.bottom - r.top, area.bottom - area.top) << what;
          EXPECT_EQ(box.shown_lines() < box.lines().size(), c.scrolls) << what;
          const std::vector<const SkinElement*> lines = text_lines(box);
          ASSERT_GE(lines.size(), 2u) << what;
          EXPECT_EQ(lines.size(), box.shown_lines()) << what;
          const RectF ok = box.FindElement(str_t(u"ok button"))->rect;
          std::u16string joined;
          for (size_t i = 0; i < box.lines().size(); ++i) {
            if (i > 0) joined += u' ';
            joined += box.lines()[i].view();
          }
          for (size_t i = 0; i < lines.size(); ++i) {
            const SkinElement& e = *lines[i];
            EXPECT_EQ(e.caption.view().find(u'\u2026'), std::u16string_view::npos) << what << " line " << i;
            EXPECT_LE(e.rect.x1, 450 - 10) << what << " line " << i;
            EXPECT_GE(e.rect.y0, 28) << what << " line " << i;
            EXPECT_LE(e.rect.y1, ok.y0) << what << " line " << i;
            if (i > 0) {
              EXPECT_GE(e.rect.y0, lines[i - 1]->rect.y1 - 0.01f) << what << " line " << i;
            }
          }
          std::u16string flat(c.text.view());
          for (char16_t& ch : flat)
            if (ch == u'\n') ch = u' ';
          while (!flat.empty() && flat.back() == u' ') flat.pop_back();
          while (!joined.empty() && joined.back() == u' ') joined.pop_back();
          EXPECT_EQ(joined, flat) << what;
          if (c.scrolls) {
            // The wheel and the End key bring the last line into view; Home the first.
            system_->wheel(screen(box.GetHwnd(), 200, 100), -1, 0);
            system_->pump();
            EXPECT_EQ(box.first_line(), 3u) << what;
            system_->press_key(platform::kVkEnd);
            system_->pump();
            EXPECT_EQ(box.first_line() + box.shown_lines(), box.lines().size()) << what;
            EXPECT_TRUE(text_lines(box).back()->caption.equals(u"line")) << what;
            system_->press_key(platform::kVkHome);
            system_->pump();
            EXPECT_EQ(box.first_line(), 0u) << what;
          }
        },
        [&] { system_->press_escape(); });
  }
}

// Enter presses OK (0); in a question too, where Escape cancels (1).
TEST_F(MessageWndTest, EnterPressesOkAndEscapeCancels) {
  struct Case {
    bool ask;
    bool enter;
    int32_t code;
  } cases[] = {{false, true, 0}, {false, false, 0}, {true, true, 0}, {true, false, 1}};
  for (const Case& c : cases) {
    MessageWnd box(str_t(u"mb_app_name"), c.ask ? MessageWnd::kQuestion : MessageWnd::kNotice, str_t(u"Replace it?"),
                   c.ask);
    const int32_t code = run(box, [] {}, [&] {
      if (c.enter) {
        system_->press_key(platform::kVkReturn);
      } else {
        system_->press_escape();
      }
    });
    EXPECT_EQ(code, c.code) << c.ask << " " << c.enter;
    EXPECT_EQ(system_->script_left(), 0u);
  }
}

// A question has OK and Cancel: OK gives 0; Cancel, the cross and Escape give 1.
TEST_F(MessageWndTest, AQuestionAnswersWithItsButtons) {
  const char16_t* const cases[] = {u"ok button", u"cancel button", u"cross button", nullptr};
  for (const char16_t* name : cases) {
    MessageWnd box(str_t(u"print_setup_header"), 1, str_t(u"Replace it?"), true);
    const int32_t code = run(box, [] {}, [&] {
      if (name == nullptr) {
        system_->press_escape();
        return;
      }
      const PointF p = centre(box, name);
      system_->click(screen(box.GetHwnd(), p.x, p.y));
    });
    EXPECT_EQ(code, name != nullptr && std::u16string_view(name) == u"ok button" ? 0 : 1)
        << (name ? str_t(name).narrow() : "escape");
  }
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
