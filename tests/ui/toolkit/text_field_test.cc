// test-label: ui app
// The text field: text typed through the window layer's text-input events, caret moves and
// deletions, the selection, the length limit, keys reported to the owner, the multi-line
// mode, and what it draws (margins, the caret, bullets in password mode).
#include "ui/toolkit/text_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "platform/headless_window.h"
#include "tests/support/golden_picture.h"

namespace {

using Pexlor::UI::TextField;
using platform::kKeyControl;
using platform::kKeyShift;

// A window whose whole content is one field: keys and typed text go to it, as a dialog
// forwards them to its text box.
struct FieldWindow : platform::WindowHandler {
  TextField field;
  std::vector<int32_t> reported;
  FieldWindow() {
    field.on_key = [this](int32_t key, uint32_t) { reported.push_back(key); };
  }
  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
    if (e.kind == platform::EventKind::kKeyDown) return field.OnKeyDown(e.key, e.keys);
    if (e.kind == platform::EventKind::kText) field.OnText(e.text);
    return false;
  }
};

class TextFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowOptions o;
    o.rect = {0, 0, 240, 40};
    window_ = sys_.create_window(o, &w_);
    sys_.show(window_, true);
    sys_.set_focus(window_);
  }
  std::u16string text() const { return w_.field.text(); }

  platform::HeadlessWindowSystem sys_;
  FieldWindow w_;
  platform::WindowId window_ = 0;
};

TEST_F(TextFieldTest, TypedTextArrivesAsUtf16AndEditsAtTheCaret) {
  sys_.type_text("Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac");
  EXPECT_EQ(text(), u"Grüße 東京");
  EXPECT_EQ(w_.field.caret(), 8u);
  sys_.press_key(platform::kVkBack);
  EXPECT_EQ(text(), u"Grüße 東");
  sys_.press_key(platform::kVkHome);
  sys_.type_text("<");
  EXPECT_EQ(text(), u"<Grüße 東");
  sys_.press_key(platform::kVkDelete);
  EXPECT_EQ(text(), u"<rüße 東");
  sys_.press_key(platform::kVkEnd);
  sys_.press_key(platform::kVkLeft);
  sys_.press_key(platform::kVkLeft, kKeyShift);
  sys_.type_text("-");
  EXPECT_EQ(text(), u"<rüße-東");
  sys_.press_key(platform::kVkRight);
  sys_.press_key(platform::kVkRight);  // at the end already
  sys_.type_text("\xf0\x9f\x98\x80");  // one character, two units
  EXPECT_EQ(text(), u"<rüße-東\U0001F600");
  sys_.press_key(platform::kVkLeft);
  EXPECT_EQ(w_.field.caret(), 7u);  // before the pair, never inside it
  sys_.press_key(platform::kVkDelete);
  EXPECT_EQ(text(), u"<rüße-東");
  sys_.press_key('A', kKeyControl);
  EXPECT_EQ(w_.field.selection_start(), 0u);
  EXPECT_EQ(w_.field.selection_end(), 7u);
  sys_.press_key(platform::kVkBack);
  EXPECT_TRUE(text().empty());
}

TEST_F(TextFieldTest, TheLimitRefusesWhatDoesNotFit) {
  w_.field.SetLimit(100);
  for (int i = 0; i < 101; ++i) sys_.type_text("x");
  EXPECT_EQ(text(), std::u16string(100, u'x'));
  w_.field.SetLimit(5);
  EXPECT_EQ(text(), u"xxxxx");
  sys_.press_key(platform::kVkBack);
  sys_.type_text("\xf0\x9f\x98\x80\xf0\x9f\x98\x80");  // room for one unit: no half pair
  EXPECT_EQ(text(), u"xxxx");
  w_.field.SetText(u"a\r\nb\tc");  // one line: line breaks and control characters dropped
  EXPECT_EQ(text(), u"abc");
}

TEST_F(TextFieldTest, EnterEscAndTabGoToTheOwner) {
  sys_.type_text("ab");
  sys_.press_key(platform::kVkReturn);
  sys_.press_key(platform::kVkTab);
  sys_.press_key(platform::kVkEscape);
  EXPECT_EQ(w_.reported, (std::vector<int32_t>{platform::kVkReturn, platform::kVkTab, platform::kVkEscape}));
  EXPECT_EQ(text(), u"ab");
}

TEST_F(TextFieldTest, MultiLineEnterBreaksTheLineAndUpDownMoveBetweenLines) {
  w_.field.SetMultiLine(true);
  sys_.type_text("first");
  sys_.press_key(platform::kVkReturn);
  sys_.type_text("2nd");
  EXPECT_EQ(text(), u"first\n2nd");
  EXPECT_TRUE(w_.reported.empty());
  sys_.press_key(platform::kVkUp);
  EXPECT_EQ(w_.field.caret(), 3u);
  sys_.press_key(platform::kVkEnd);
  EXPECT_EQ(w_.field.caret(), 5u);
  sys_.press_key(platform::kVkDown);
  EXPECT_EQ(w_.field.caret(), 9u);
  sys_.press_key(platform::kVkHome);
  sys_.press_key(platform::kVkBack);  // joins the lines
  EXPECT_EQ(text(), u"first2nd");
}

TEST(TextFieldWipe, WipeEmptiesTheText) {
  TextField f;
  f.SetText(u"secret");
  f.Wipe();
  EXPECT_TRUE(f.text().empty());
  EXPECT_EQ(f.caret(), 0u);
}

// Draws a field of 228 x 22 on white.
struct Drawn {
  std::unique_ptr<platform::MemorySurface> surface;
  uint32_t at(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, surface->display_row(y) + 4 * x, 4);
    return v & 0x00FFFFFF;
  }
  bool column_blank(int32_t x) const {
    for (int32_t y = 0; y < surface->height(); ++y)
      if (at(x, y) != 0xFFFFFF) return false;
    return true;
  }
  bool same(const Drawn& o) const {
    for (int32_t y = 0; y < surface->height(); ++y)
      if (std::memcmp(surface->display_row(y), o.surface->display_row(y), 4 * surface->width()) != 0) return false;
    return true;
  }
};

Drawn draw(const std::u16string& text, bool password, bool focused, size_t caret = SIZE_MAX) {
  Drawn d;
  d.surface = std::make_unique<platform::MemorySurface>(228, 22, platform::PixelLayout::Rgb32());
  SoftDeviceContext dc(*d.surface);
  GdiCanvas canvas(dc);
  canvas.BeginDraw();
  TextField f;
  f.SetRect(RectF{0, 0, 228, 22});
  f.SetPassword(password);
  f.SetText(text);
  f.SetFocus(focused);
  if (caret != SIZE_MAX) f.Select(caret, caret);
  f.Paint(canvas);
  canvas.EndDraw();
  return d;
}

TEST(TextFieldPicture, MarginsCaretAndBulletsInPasswordMode) {
  const Drawn plain = draw(u"Grüße", false, false);
  // Nothing in the 5-pixel margin; the text starts right after it.
  for (int32_t x = 0; x < 5; ++x) EXPECT_TRUE(plain.column_blank(x)) << x;
  bool inked = false;
  for (int32_t x = 5; x < 12; ++x) inked = inked || !plain.column_blank(x);
  EXPECT_TRUE(inked);

  const Drawn secret = draw(u"Grüße", true, false);
  const Drawn bullets = draw(std::u16string(5, TextField::kBullet), false, false);
  EXPECT_TRUE(secret.same(bullets));
  EXPECT_FALSE(secret.same(plain));
  write_surface_png(*secret.surface, "text_field_password.actual.png");

  // The caret: a one-pixel bar at the left margin when focused with the caret at 0.
  const Drawn caret = draw(u"", false, true, 0);
  EXPECT_EQ(caret.at(5, 11), 0x000000u);
  EXPECT_TRUE(caret.column_blank(7));
  EXPECT_TRUE(draw(u"", false, false).column_blank(5));
  write_surface_png(*draw(u"Grüße 東京", false, true).surface, "text_field_plain.actual.png");
}

}  // namespace
