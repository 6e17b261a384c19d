// test-label: pushpins ui
// The pushpin edit window and the symbol chooser run modally on the headless back end with
// the viewer's skin and pictures: a new pushpin's defaults and size, Tab and Enter, the
// chooser preselecting the current pin and picking another with a click, Cancel keeping a
// picked symbol, and the delete button's result.
#include "pushpins/bookmark_wnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "draw/surface_png.h"
#include "platform/headless_window.h"
#include "platform/text_convert.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"

namespace {

using Pexlor::Pushpins::BookmarkWnd;
using Pexlor::Pushpins::PinSelectWnd;

// The fixture gives each test a headless window system and a shown parent window, and drives
// dialogs by scripts. A script is queued before DoModal, since DoModal returns only once the
// dialog is closed; it runs while the dialog is up, so window rectangles and elements are read
// inside it and checked after DoModal.
class BookmarkWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    platform::WindowOptions options;
    options.rect = {100, 100, 900, 700};
    parent_ = sys_.create_window(options, &blank_);
    sys_.show(parent_, true);
  }
  // Clicks the centre of the named element, turned from the dialog's coordinates into screen ones,
  // so the press takes the path of a user's click. The ASSERT leaves this function alone: a script
  // that calls Press with an unknown name goes on with its next step.
  void Press(Pexlor::UI::SkinnedWnd& dlg, const char16_t* name) {
    Pexlor::UI::SkinElement* e = dlg.FindElement(sunvex::str_t(name));
    ASSERT_NE(e, nullptr);
    sys_.click(sys_.to_screen(dlg.GetHwnd(), platform::DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                                               static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)}));
  }
  struct Blank final : platform::WindowHandler {
    bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent&) override { return false; }
  } blank_;
  // Declared after blank_, so it is destroyed first: the handler that the parent window was given
  // outlives the window system.
  platform::HeadlessWindowSystem sys_;
  platform::WindowId parent_ = 0;
};

TEST_F(BookmarkWndTest, ANewPushpinTypedWithTabAndEnter) {
  BookmarkWnd dlg;
  // Row -1 means a pushpin that has no row yet, which is why the delete button is expected to be
  // hidden.
  dlg.LoadPushpin(-1, nullptr);
  EXPECT_EQ(dlg.symbol, 8);
  int32_t width = 0, height = 0;
  bool delete_shown = true;
  sys_.script([&] {
    const platform::DcRect r = sys_.window_rect(dlg.GetHwnd());
    width = r.right - r.left;
    height = r.bottom - r.top;
    delete_shown = dlg.FindElement(sunvex::str_t(u"delete button"))->visible != 0;
    // Nothing is clicked first, so the name field must have the focus as the dialog opens.
    sys_.type_text("Home");
    sys_.press_key(platform::kVkTab);
    sys_.type_text("front");
    // In the description Enter adds a line break; were it taken as OK, the dialog would end here
    // and "door" would be lost.
    sys_.press_key(platform::kVkReturn);
    sys_.type_text("door");
    // The second Tab goes back to the name, with the caret behind the old text: "Home" becomes
    // "Home!" instead of being replaced.
    sys_.press_key(platform::kVkTab);
    sys_.type_text("!");
    Press(dlg, u"ok button");
  });
  // DoModal gives 0 for OK and 1 for Cancel, and 1 for delete too.
  EXPECT_EQ(dlg.DoModal(sys_, parent_), 0);
  EXPECT_EQ(width, 350);
  EXPECT_EQ(height, 345);
  EXPECT_FALSE(delete_shown);
  EXPECT_EQ(std::string(dlg.name.narrow()), "Home!");
  EXPECT_EQ(std::string(dlg.description.narrow()), "front\ndoor");
}

TEST_F(BookmarkWndTest, TheChooserPicksAPinAndCancelKeepsIt) {
  BookmarkWnd dlg;
  dlg.LoadPushpin(-1, nullptr);
  int32_t preselected = -1;
  int32_t chooser_height = 0;
  // The dialog calls this hook when its pin button is pressed, which lets the test queue steps for
  // the chooser's own modal loop before that loop starts.
  dlg.run_chooser = [&](PinSelectWnd& chooser) {
    sys_.script([&] {
      const platform::DcRect r = sys_.window_rect(chooser.GetHwnd());
      chooser_height = r.bottom - r.top;
      // Read before the click below, which changes the selection and ends the chooser.
      preselected = chooser.list()->GetSelected();
      // The third cell of the list's first row.
      const Pexlor::UI::PinItem& cell = chooser.list()->cells()[2];
      sys_.click(sys_.to_screen(chooser.list_window(),
                                platform::DcPoint{static_cast<int32_t>((cell.cell.x0 + cell.cell.x1) / 2),
                                                  static_cast<int32_t>((cell.cell.y0 + cell.cell.y1) / 2)}));
    });
    const int32_t code = chooser.DoModal(sys_, dlg.GetHwnd());
    // Queued only after the chooser's DoModal has returned, so the outer dialog's loop runs it;
    // queued earlier, it could be run while the chooser is still open.
    sys_.script([&] { Press(dlg, u"cancel button"); });
    return code;
  };
  sys_.script([&] { Press(dlg, u"pin button"); });
  EXPECT_EQ(dlg.DoModal(sys_, parent_), 1);
  EXPECT_EQ(preselected, 8);
  EXPECT_EQ(chooser_height, 360);
  EXPECT_EQ(dlg.symbol, 2);  // kept after Cancel; the caller stores nothing
}

// The code is the same 1 as for Cancel, so a caller must look at delete_requested to tell the two
// apart.
TEST_F(BookmarkWndTest, DeleteEndsWithOneAndTheRequest) {
  BookmarkWnd dlg;
  dlg.LoadPushpin(3, nullptr);  // no map: nothing read, an existing row all the same
  sys_.script([&] { Press(dlg, u"delete button"); });
  EXPECT_EQ(dlg.DoModal(sys_, parent_), 1);
  EXPECT_TRUE(dlg.delete_requested);
}

TEST_F(BookmarkWndTest, TextsStopAtWhatTheirColumnsHoldInBytes) {
  // 200 characters typed into each field: what fits 255 bytes of UTF-8 is kept, whole
  // characters only; a longer loaded text is cut the same way.
  struct Case {
    const char* what;
    std::string unit;
    // The whole characters that fit 255 bytes: 255 / 2 = 127, 255 / 3 = 85, 255 / 4 = 63. 200
    // Latin letters take 200 bytes and are kept in full.
    size_t fitting;
  };
  const Case cases[] = {{"Latin", "a", 200}, {"Cyrillic", "\xD0\x96", 127}, {"CJK", "\xE5\x9C\xB0", 85},
                        {"emoji", "\xF0\x9F\x98\x80", 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string typed;
    for (int i = 0; i < 200; ++i) typed += c.unit;
    BookmarkWnd dlg;
    dlg.LoadPushpin(-1, nullptr);
    sys_.script([&] {
      // The name is typed one character at a time and the description in one call, so the limit is
      // tried with both small and large input.
      for (int i = 0; i < 200; ++i) sys_.type_text(c.unit);
      sys_.press_key(platform::kVkTab);
      sys_.type_text(typed);
      Press(dlg, u"ok button");
    });
    ASSERT_EQ(dlg.DoModal(sys_, parent_), 0);
    std::string want;
    for (size_t i = 0; i < c.fitting; ++i) want += c.unit;
    EXPECT_EQ(std::string(dlg.name.narrow()), want);
    EXPECT_EQ(std::string(dlg.description.narrow()), want);
    // Loaded longer (as an older table may hold it): shown cut, OK stores the cut text.
    BookmarkWnd loaded;
    loaded.LoadPushpin(-1, nullptr);
    // 400 characters, so that even the one-byte letters pass the limit. The field is set directly,
    // past the limit on typing.
    loaded.description = sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(typed + typed)));
    sys_.script([&] { Press(loaded, u"ok button"); });
    ASSERT_EQ(loaded.DoModal(sys_, parent_), 0);
    // Built up by whole characters while they fit: 255 bytes for Latin and CJK, 254 for Cyrillic,
    // 252 for emoji.
    std::string cut;
    while (cut.size() + c.unit.size() <= 255) cut += c.unit;
    EXPECT_EQ(std::string(loaded.description.narrow()), cut);
  }
}

TEST_F(BookmarkWndTest, TheNameLabelIsDrawnInTheMiddleOfItsRow) {
  BookmarkWnd dlg;
  dlg.LoadPushpin(-1, nullptr);
  int ink_top = -1, ink_bottom = -1;
  float row_middle = 0;
  sys_.script([&] {
    const Pexlor::UI::SkinElement* label = dlg.FindElement(sunvex::str_t(u"name label"));
    ASSERT_NE(label, nullptr);
    const platform::MemorySurface* picture = sys_.screen_picture(dlg.GetHwnd());
    ASSERT_NE(picture, nullptr);
    // The name row is the first one below the title, so its middle is the title's lower edge plus
    // half a row.
    row_middle = dlg.client_rect().y0 + dlg.metrics().title_height + BookmarkWnd::kRowHeight / 2;
    // Rows of the name row where the label's columns hold ink (far from the face's colour
    // just left of the label).
    const int x0 = static_cast<int>(label->rect.x0), x1 = static_cast<int>(label->rect.x1);
    const int top = static_cast<int>(dlg.client_rect().y0 + dlg.metrics().title_height);
    for (int y = top; y < top + static_cast<int>(BookmarkWnd::kRowHeight) && y < picture->height(); ++y) {
      const uint8_t* row = picture->display_row(y);
      // Pixels take 4 bytes; the one 3 columns left of the label serves as this row's background,
      // so a shaded face does not count as ink.
      const uint8_t* face = row + 4 * (x0 - 3);
      for (int x = x0; x < x1 && x < picture->width(); ++x) {
        const uint8_t* p = row + 4 * x;
        // The differences of three colour bytes are added up, and a sum of 150 or less is passed
        // over, which leaves out faint smoothed edges.
        if (std::abs(p[0] - face[0]) + std::abs(p[1] - face[1]) + std::abs(p[2] - face[2]) > 150) {
          // The first inked row is kept while ink_bottom moves on with each further one, so the
          // two end up as the label's extent. One such pixel settles a row, hence the break.
          if (ink_top < 0) ink_top = y;
          ink_bottom = y;
          break;
        }
      }
    }
    if (std::getenv("KEEP_PICTURES") != nullptr) {
      const char* tmp = std::getenv("TMPDIR");
      write_surface_png(*picture, std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bookmark_wnd.png");
    }
    Press(dlg, u"cancel button");
  });
  dlg.DoModal(sys_, parent_);
  // Still -1 when no ink was found; without this stop the middle would be reckoned from -1.
  ASSERT_GE(ink_top, 0);
  EXPECT_NEAR((ink_top + ink_bottom) / 2.0, row_middle, 3.0) << ink_top << ".." << ink_bottom;
}

class PinSelectWndTest : public BookmarkWndTest {
 protected:
  // Runs the chooser over the pin set with `symbol` preselected; `steps` run inside.
  int32_t Run(PinSelectWnd& chooser, int32_t symbol, std::function<void()> steps) {
    chooser.SetPictures(pins_.Pictures());
    chooser.selected = symbol;
    sys_.script(std::move(steps));
    // The closing script below shares this pointer. If the steps have already ended the chooser,
    // that script may still be queued when the chooser is gone; the pointer is cleared after
    // DoModal, so it then does nothing. If the steps left the chooser open, it presses Cancel and
    // DoModal can return.
    auto up = std::make_shared<PinSelectWnd*>(&chooser);
    sys_.script([this, up] {
      if (*up != nullptr && sys_.is_window((*up)->GetHwnd())) Press(**up, u"cancel button");
    });
    const int32_t code = chooser.DoModal(sys_, parent_);
    *up = nullptr;
    return code;
  }
  platform::DcPoint ListPoint(PinSelectWnd& chooser, float x, float y) {
    return sys_.to_screen(chooser.list_window(), platform::DcPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
  }
  Pexlor::Pushpins::PinSet pins_ = Pexlor::Pushpins::PinSet::Build();
};

TEST_F(PinSelectWndTest, CancelCrossAndEscapeKeepTheChoice) {
  // The empty name stands for the Escape key, which has no element to press.
  for (const char16_t* how : {u"cancel button", u"cross button", u""}) {
    PinSelectWnd chooser;
    const int32_t code = Run(chooser, 5, [&] {
      if (*how != 0) {
        Press(chooser, how);
      } else {
        sys_.press_escape();
      }
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(chooser.selected, 5);
  }
}

TEST_F(PinSelectWndTest, TheWheelAndAScrollBarDragOutsideScroll) {
  PinSelectWnd chooser;
  int32_t after_wheel = -1, after_drag = -1, before_drag = -1;
  bool captured = false;
  Run(chooser, 0, [&] {
    Pexlor::UI::PinList* list = chooser.list();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->HasScrollBar());
    sys_.wheel(ListPoint(chooser, 60, 60), -1);
    after_wheel = list->GetScrollPos();
    // Undoes the wheel's scrolling, so the drag starts from a known 0 and any later position comes
    // from the drag.
    list->SetScrollPos(0);
    before_drag = list->GetScrollPos();
    const RectF thumb = list->ThumbRect();
    const float tx = (thumb.x0 + thumb.x1) / 2, ty = (thumb.y0 + thumb.y1) / 2;
    sys_.press(ListPoint(chooser, tx, ty));
    // The list window must hold the mouse capture, or the move far below would not be sent to it.
    captured = sys_.captured() == chooser.list_window();
    // Far below the dialog: the list still follows.
    sys_.move_mouse(ListPoint(chooser, tx, ty + 600), platform::kKeyLeftButton);
    after_drag = list->GetScrollPos();
    sys_.release(ListPoint(chooser, tx, ty + 600));
  });
  EXPECT_GT(after_wheel, 0);
  EXPECT_EQ(before_drag, 0);
  EXPECT_TRUE(captured);
  EXPECT_GT(after_drag, 0);
}

}  // namespace
