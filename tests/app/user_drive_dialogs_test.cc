// test-label: app mapwindow threads
// Dialogs and messages driven as a user drives them, over the demo-like document, through
// the window system's event entry only: Enter presses each dialog's default button and
// Escape cancels it (a multi-line field keeps Enter as a line break); the import's message
// in Portuguese shows every line of its notes once, each in a slot of its own (the rows of
// text pixels compared with the lines), against a reference picture; a pin's callout fits
// a long Cyrillic name given in the edit window, expanded and collapsed; the context menu's
// item carries the pin picture; the export's question shows a question's picture.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/goto_xy_wnd.h"
#include "app/print_wnd.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "pushpins/pushpin_store.h"
#include "pushpins/bookmark_wnd.h"
#include "tests/support/app_driver.h"
#include "tests/support/app_driver_places.h"
#include "core/picture_helpers.h"
#include "tests/support/golden_picture.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using platform::DcPoint;
using sunvex::str_t;
using testsupport::AppDriver;
using testsupport::centre_on_screen;
using testsupport::map_element;
using testsupport::upper_button;
using testsupport::click_element;
using testsupport::focused;
using testsupport::live_pins;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

std::string golden(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/" + name + ".png";
}

// --- Enter and Escape ---

struct KeyCase {
  const char* dialog;
  int32_t key;
  const char* what;  // what the user sees happen
};

// Each dialog opened as a user opens it, filled in, then the key; the table says what
// happened.
TEST(UserDriveDialogs, EnterPressesTheDefaultButtonAndEscapeCancels) {
  const KeyCase cases[] = {
      {"go to", platform::kVkReturn, "centred"},
      {"go to", platform::kVkEscape, "unmoved"},
      {"go to error box", platform::kVkReturn, "box closed, go to still open"},
      {"print", platform::kVkReturn, "print dialog opened"},
      {"print", platform::kVkEscape, "closed, nothing printed"},
      {"print to PDF", platform::kVkReturn, "file written"},
      {"print to PDF", platform::kVkEscape, "no file"},
      {"pushpin name", platform::kVkReturn, "pin added"},
      {"pushpin description", platform::kVkReturn, "line broken"},
      {"pushpin", platform::kVkEscape, "no pin"},
      {"settings", platform::kVkReturn, "closed"},
      {"settings", platform::kVkEscape, "closed"},
  };
  AppDriver d(demo_document());
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  int pdfs = 0;
  int pins_before = 0;
  for (const KeyCase& c : cases) {
    const std::string dialog = c.dialog;
    SCOPED_TRACE(dialog + " " + (c.key == platform::kVkReturn ? "Enter" : "Escape"));
    std::string happened;
    if (dialog == "go to" || dialog == "go to error box") {
      Pexlor::App::GotoXYWnd* w = nullptr;
      d.frame().main().on_goto = [&](Pexlor::App::GotoXYWnd& g) { w = &g; };
      const double before[2] = {d.map().GetDisplayTransform()->centre[0], d.map().GetDisplayTransform()->centre[1]};
      const bool error = dialog == "go to error box";
      bool box_seen = false, back_in_go_to = false;
      d.InModal([&] {
        d.Click(centre_on_screen(d, w->GetHwnd(), w->x_field().rect()));
        const bool enter = c.key == platform::kVkReturn;
        d.Type(error ? "east" : enter ? "10" : "30");
        d.Click(centre_on_screen(d, w->GetHwnd(), w->y_field().rect()));
        d.Type(enter ? "20" : "40");
        d.Key(c.key);
      });
      if (error) {
        // The error box over the window: Enter is its OK; then Escape leaves the go-to window.
        d.InModal([&] {
          box_seen = focused<Pexlor::UI::MessageWnd>(d) != nullptr;
          d.Key(platform::kVkReturn);
        });
        d.InModal([&] {
          back_in_go_to = focused<Pexlor::App::GotoXYWnd>(d) == w;
          d.Key(platform::kVkEscape);
        });
      }
      d.Click(map_element(d, u"GOTOXY_BUTTON"));
      ASSERT_TRUE(d.Settle());
      const DisplayTransform& view = *d.map().GetDisplayTransform();
      if (error) {
        happened = box_seen && back_in_go_to ? "box closed, go to still open" : "box not handled";
      } else if (view.centre[0] == before[0] && view.centre[1] == before[1]) {
        happened = "unmoved";
      } else if (std::abs(view.centre[0] - 10) < 1e-6 && std::abs(view.centre[1] - 20) < 1e-6) {
        happened = "centred";
      }
      d.frame().main().on_goto = nullptr;
    } else if (dialog == "print" || dialog == "print to PDF") {
      const std::string pdf = dir.file("map" + std::to_string(++pdfs) + ".pdf");
      int setups = 0;
      std::vector<std::string> told;
      d.frame().main().on_print = [&](Pexlor::App::PrintWnd& p) {
        p.show_message = [&](const str_t& text) { told.push_back(text.narrow()); };
        p.on_setup = [&](Pexlor::App::PrintSetupWnd& setup) {
          ++setups;
          d.InModal([&] {
            setup.file_field().SetText(platform::utf8_to_utf16(pdf));
            click_element(d, setup, u"dpi 150");
            d.Key(dialog == "print" ? platform::kVkEscape : c.key);
          });
        };
      };
      d.InModal([&] { d.Key(dialog == "print" ? c.key : platform::kVkReturn); });
      d.Click(upper_button(d, u"PRINT_BUTTON"));
      ASSERT_TRUE(d.Settle());
      const bool written = std::filesystem::exists(pdf);
      for (const std::string& t : told) ADD_FAILURE() << "the print failed: " << t;
      if (dialog == "print") {
        happened = setups == 1 ? "print dialog opened" : written ? "printed" : "closed, nothing printed";
      } else {
        happened = written ? "file written" : "no file";
      }
      d.frame().main().on_print = nullptr;
    } else if (dialog.rfind("pushpin", 0) == 0) {
      Pexlor::Pushpins::BookmarkWnd& w = d.map().bookmark_wnd();
      const bool description = dialog == "pushpin description";
      d.InModal([&] {
        d.Click(centre_on_screen(d, w.GetHwnd(), w.name_field().rect()));
        d.Type("Pin");
        if (description) {
          d.Click(centre_on_screen(d, w.GetHwnd(), w.description_field().rect()));
          d.Type("up");
        }
        d.Key(c.key);
        if (description) {
          // Still open: the line goes on, then OK.
          d.Type("hill");
          click_element(d, w, u"ok button");
        }
      });
      d.Click(map_element(d, u"BOOKMARKBUTTON"));
      d.Click(d.MapToScreen(40, -30));
      d.Click(map_element(d, u"BOOKMARKBUTTON"));
      ASSERT_TRUE(d.Settle());
      const int rows = live_pins(d);
      if (description) {
        happened = w.description == u"up\nhill" ? "line broken" : "line not broken";
      } else {
        happened = rows > pins_before ? "pin added" : "no pin";
      }
      pins_before = rows;
    } else if (dialog == "settings") {
      Pexlor::UI::PropsWnd& w = d.map().props();
      bool open = false;
      d.InModal([&] {
        open = focused<Pexlor::UI::PropsWnd>(d) == &w;
        d.Key(c.key);
      });
      d.Click(upper_button(d, u"PROPS_BUTTON"));
      happened = open && d.modal_steps_left() == 0 && d.sys().focus() != w.GetHwnd() ? "closed" : "still open";
    }
    EXPECT_EQ(d.modal_steps_left(), 0u);
    EXPECT_EQ(happened, c.what);
  }
}

// --- the import's message in Portuguese ---

// Rows of the picture, from `y0` to `y1`, that hold dark (text) pixels between `x0` and
// `x1`, as runs [first, last].
std::vector<std::pair<int32_t, int32_t>> ink_bands(const platform::MemorySurface& s, int32_t x0, int32_t x1, int32_t y0,
                                                   int32_t y1) {
  std::vector<std::pair<int32_t, int32_t>> bands;
  for (int32_t y = std::max(0, y0); y < std::min(s.height(), y1); ++y) {
    bool ink = false;
    for (int32_t x = std::max(0, x0); x < std::min(s.width(), x1) && !ink; ++x) {
      const uint32_t p = testsupport::surface_pixel(s, x, y);
      const int32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      ink = r + g + b < 3 * 140;
    }
    if (!ink) continue;
    if (!bands.empty() && bands.back().second == y - 1) {
      bands.back().second = y;
    } else {
      bands.push_back({y, y});
    }
  }
  return bands;
}

TEST(UserDriveDialogs, ThePortugueseImportMessageShowsEveryLineOnceInItsOwnSlot) {
  AppDriver d(demo_document());
  Pexlor::UI::languages().SelectByName(str_t(u"pt"));
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  const std::string kml = dir.file("pins.kml");
  {
    std::ofstream out(kml);
    out << "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
        << "<Placemark><name>Longe</name><Point><coordinates>200,10</coordinates></Point></Placemark>"
        << "<Placemark><name>Longo</name><description>" << std::string(300, 'a')
        << "</description><Point><coordinates>10,10</coordinates></Point></Placemark>"
        << "<Placemark><name>Certo</name><Point><coordinates>20,10</coordinates></Point></Placemark>"
        << "</Document></kml>";
  }
  Pexlor::UI::PropsWnd& settings = d.map().props();
  std::vector<str_t> lines;
  std::shared_ptr<platform::MemorySurface> picture;
  std::vector<RectF> slots;
  bool box_seen = false;
  d.InModal([&] { click_element(d, settings, u"import bm button"); });
  d.InModal([&] {
    d.Type(kml);
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d);
    ASSERT_NE(box, nullptr);
    box_seen = true;
    lines = box->lines();
    EXPECT_EQ(box->shown_lines(), lines.size());
    for (size_t k = 0; k < box->ElementCount(); ++k) {
      const Pexlor::UI::SkinElement& e = box->ElementAt(static_cast<int32_t>(k));
      if (e.visible && e.name.view().starts_with(u"message text")) slots.push_back(e.rect);
    }
    picture = testsupport::copy_picture(d.sys().screen_picture(box->GetHwnd()));
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] { click_element(d, settings, u"cancel button"); });
  d.Click(upper_button(d, u"PROPS_BUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(box_seen);

  // Every part of the message, in Portuguese, with its number, once.
  std::u16string joined;
  for (const str_t& l : lines) joined += std::u16string(l.view()) + u" ";
  for (const char16_t* part :
       {u"A importação de KML foi concluída: 2 marcadores foram importados.", u"1 marcador foi omitido:",
        u"1 marcador teve o nome ou a descrição encurtados para os 255 bytes que um marcador comporta."}) {
    std::u16string flat;
    const size_t at = joined.find(part);
    EXPECT_NE(at, std::u16string::npos) << platform::utf16_to_utf8(part) << " in " << platform::utf16_to_utf8(joined);
    if (at != std::u16string::npos) {
      EXPECT_EQ(joined.find(part, at + 1), std::u16string::npos);
    }
  }
  for (const str_t& l : lines) EXPECT_EQ(l.view().find(u'\u2026'), std::u16string_view::npos);

  // The text's rows of pixels: one band of ink per line, each inside its own slot.
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(slots.size(), lines.size());
  ASSERT_GE(lines.size(), 4u);
  float x0 = 1e9f, x1 = 0;
  for (const RectF& r : slots) {
    x0 = std::min(x0, r.x0);
    x1 = std::max(x1, r.x1);
  }
  const auto bands = ink_bands(*picture, static_cast<int32_t>(x0), static_cast<int32_t>(x1) + 1,
                               static_cast<int32_t>(slots.front().y0) - 2, static_cast<int32_t>(slots.back().y1) + 2);
  ASSERT_EQ(bands.size(), slots.size());
  for (size_t k = 0; k < slots.size(); ++k) {
    EXPECT_GE(bands[k].first, slots[k].y0 - 1) << k;
    EXPECT_LE(bands[k].second, slots[k].y1 + 1) << k;
    if (k > 0) {
      EXPECT_GE(slots[k].y0, slots[k - 1].y1 - 0.01f) << k;
    }
  }
  const GoldenResult g = check_window_golden(*picture, golden("drive_import_notes_pt"));
  EXPECT_TRUE(g.ok) << g.message;
}

// --- the callout's caption after a rename ---

// The caption's label lies inside the body, right of the left buttons and left of the pin
// and the cross, shown whole.
void expect_caption_fits(Pexlor::UI::IdentifyCallout& c, const std::u16string& name) {
  using Pexlor::UI::SkinElement;
  const SkinElement* label = c.FindButton(str_t(u"caption"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::u16string(label->caption.view()), name);
  const RectF body = c.callout_rect();
  const RectF text = label->text_rect;
  EXPECT_GE(text.x0, body.x0);
  EXPECT_LE(text.x1, body.x1);
  for (const char16_t* left : {u"moar button", u"show me moar button"}) {
    const SkinElement* b = c.FindButton(str_t(left));
    ASSERT_NE(b, nullptr);
    EXPECT_GE(text.x0, b->rect.x1) << platform::utf16_to_utf8(left);
  }
  for (const char16_t* right : {u"pin button", u"cross button"}) {
    const SkinElement* b = c.FindButton(str_t(right));
    ASSERT_NE(b, nullptr);
    EXPECT_LE(text.x1, b->rect.x0) << platform::utf16_to_utf8(right);
  }
}

TEST(UserDriveDialogs, ARenamedPinsCalloutFitsItsLongCyrillicCaptionExpandedAndCollapsed) {
  AppDriver d(demo_document());
  ASSERT_TRUE(d.Start());
  Pexlor::Pushpins::BookmarkWnd& dialog = d.map().bookmark_wnd();
  // A pin "A".
  d.InModal([&] {
    d.Click(centre_on_screen(d, dialog.GetHwnd(), dialog.name_field().rect()));
    d.Type("A");
    d.Key(platform::kVkReturn);
  });
  d.Click(map_element(d, u"BOOKMARKBUTTON"));
  d.Click(d.MapToScreen(20, 0));
  d.Click(map_element(d, u"BOOKMARKBUTTON"));
  ASSERT_TRUE(d.Settle());
  // Its callout, then Edit: the name becomes a long Cyrillic one.
  d.Click(d.MapToScreen(20, 0));
  ASSERT_TRUE(d.Settle());
  auto* c = d.map().CountCallouts() > 0 ? dynamic_cast<Pexlor::UI::IdentifyCallout*>(d.map().GetCallout(0)) : nullptr;
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->pushpin_layer());
  const std::string name = "Парковка аэропорта, уровень 3, сектор Б";
  d.InModal([&] {
    d.Click(centre_on_screen(d, dialog.GetHwnd(), dialog.name_field().rect()));
    d.Key(platform::kVkEnd);
    d.Key(platform::kVkBack);
    d.Type(name);
    d.Key(platform::kVkReturn);
  });
  const Pexlor::UI::SkinElement* edit = c->FindButton(str_t(u"edit button"));
  ASSERT_NE(edit, nullptr);
  d.Click(centre_on_screen(d, d.frame().main().map_window(), edit->rect));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(d.Settle());
  ASSERT_EQ(d.Callout(), c);
  const std::u16string wide = platform::utf8_to_utf16(name);
  {
    SCOPED_TRACE("expanded");
    expect_caption_fits(*c, wide);
  }
  // Collapsed, then expanded again.
  for (const char* state : {"collapsed", "expanded again"}) {
    SCOPED_TRACE(state);
    const Pexlor::UI::SkinElement* moar = c->FindButton(str_t(u"moar button"));
    ASSERT_NE(moar, nullptr);
    d.Click(centre_on_screen(d, d.frame().main().map_window(), moar->rect));
    for (int i = 0; i < 12; ++i) d.Advance(25);
    ASSERT_TRUE(d.Settle());
    expect_caption_fits(*c, wide);
  }
}

// --- pictures ---

TEST(UserDriveDialogs, TheContextMenuItemCarriesThePinPicture) {
  AppDriver d(demo_document());
  ASSERT_TRUE(d.Start());
  // The menu as drawn (the layer's own pop-up, as on the screen): the pin's red beside the text.
  d.sys().own_drawn_menus(true);
  const DcPoint at = d.MapToScreen(40, -30);
  int red = 0;
  d.InModal([&] {
    const platform::WindowId menu = d.sys().captured();  // the menu takes the mouse while it is up
    const platform::MemorySurface* shown = d.sys().screen_picture(menu);
    ASSERT_NE(shown, nullptr);
    for (int32_t y = 0; y < shown->height(); ++y)
      for (int32_t x = 0; x < std::min(shown->width(), 30); ++x) {
        const uint32_t p = testsupport::surface_pixel(*shown, x, y);
        // Reddish: the pin, at half strength while the item is grayed (no GPS fix).
        if (static_cast<int32_t>((p >> 16) & 0xFF) > static_cast<int32_t>((p >> 8) & 0xFF) + 60) ++red;
      }
    d.Key(platform::kVkEscape);
  });
  d.Click(at, platform::MouseButton::kRight);
  EXPECT_EQ(d.modal_steps_left(), 0u);
  EXPECT_GT(red, 10);
  ASSERT_TRUE(d.sys().last_menu().has_value());
  ASSERT_EQ(d.sys().last_menu()->items.size(), 1u);
  const platform::MenuItem& item = d.sys().last_menu()->items[0];
  EXPECT_EQ(item.text, std::u16string(Pexlor::UI::translate(u"item_add_pushpin_at_location").view()));
  ASSERT_NE(item.picture, nullptr);
  EXPECT_GT(item.picture->width, 0);
  EXPECT_GT(item.picture->height, 0);
  int opaque = 0;
  for (uint32_t p : item.picture->argb) opaque += (p >> 24) == 0xFF ? 1 : 0;
  EXPECT_GT(opaque, 20);
}

// Export over a file that is there: the question shows a question's picture, not the
// picture of a completion.
TEST(UserDriveDialogs, TheExportsReplaceQuestionShowsAQuestionsPicture) {
  AppDriver d(demo_document());
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  const std::string there = dir.file("there.kml");
  std::ofstream(there) << "<kml/>";
  Pexlor::UI::PropsWnd& settings = d.map().props();
  bool asked = false;
  d.InModal([&] { click_element(d, settings, u"export bm button"); });
  d.InModal([&] {
    d.Type(there);
    d.Key(platform::kVkReturn);
  });
  d.InModal([&] {
    Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d);
    ASSERT_NE(box, nullptr);
    asked = true;
    const std::unique_ptr<Bitmap> question = sunvex::load_png_image(Pexlor::UI::MessageWnd::kQuestionPicture);
    const std::unique_ptr<Bitmap> notice = sunvex::load_png_image(Pexlor::UI::MessageWnd::kNoticePicture);
    const Bitmap& shown = box->picture();
    ASSERT_EQ(shown.width, question->width);
    ASSERT_EQ(shown.height, question->height);
    const size_t bytes = shown.Stride() * static_cast<size_t>(shown.height);
    EXPECT_EQ(std::vector<uint8_t>(shown.pixels, shown.pixels + bytes),
              std::vector<uint8_t>(question->pixels, question->pixels + bytes));
    EXPECT_NE(std::vector<uint8_t>(shown.pixels, shown.pixels + bytes),
              std::vector<uint8_t>(notice->pixels, notice->pixels + bytes));
    EXPECT_NE(box->FindElement(str_t(u"cancel button")), nullptr);
    d.Key(platform::kVkEscape);  // not replaced
  });
  d.InModal([&] { d.Key(platform::kVkEscape); });  // the chooser
  d.InModal([&] { click_element(d, settings, u"cancel button"); });
  d.Click(upper_button(d, u"PROPS_BUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  EXPECT_TRUE(asked);
  std::ifstream in(there);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<kml/>");
}

// --- outputs that are no ordinary file ---

// `text` without its blanks and line breaks (a box wraps its lines where it likes).
std::string flat(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// The bound on a window that waits for a pipe's reader: after 30 seconds the watch opens the
// pipe for reading (and reads it until it ends), so that a window that waits fails the test
// instead of hanging it.
class PipeWatch {
 public:
  explicit PipeWatch(std::string pipe) : pipe_(std::move(pipe)), thread_([this] { Watch(); }) {}
  ~PipeWatch() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool waited() const { return waited_; }

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    if (wake_.wait_for(hold, std::chrono::seconds(30), [this] { return done_; })) return;
    waited_ = true;
    const int fd = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK);
    char buffer[4096];
    while (!wake_.wait_for(hold, std::chrono::milliseconds(10), [this] { return done_; }))
      while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
      }
    if (fd >= 0) ::close(fd);
  }

  std::string pipe_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> waited_{false};
  std::thread thread_;
};

// An export to a pipe that no program reads, or to a full device, and a print to such a
// pipe: refused at once, the box names the file and the reason in the user's words, and
// the window goes on answering; the pipe and the device are not offered for replacing.
// Printing to the null device writes it in place, as a device.
TEST(UserDriveDialogs, OutputsThatAreNoOrdinaryFileAreWrittenInPlaceOrRefusedAtOnceWithTheirReason) {
  AppDriver d(demo_document());
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  const std::string pipe = dir.file("pipe.kml");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Names a chooser or a print dialog that adds its extension to a device's name would make.
  const char* const kBeside[] = {"/dev/full.kml", "/dev/images", "/dev/null.pdf"};
  for (const char* made : kBeside) ASSERT_FALSE(std::filesystem::exists(made)) << made;
  struct output_case_t {
    const char* what;
    bool print;
    std::string path;
    int error;  // 0: written
  };
  const output_case_t cases[] = {
      {"export to a pipe no program reads", false, pipe, ENXIO},
      {"export to a full device", false, "/dev/full", ENOSPC},
      {"print to a pipe no program reads", true, pipe, ENXIO},
      {"print to the null device", true, "/dev/null", 0},
  };
  Pexlor::UI::PropsWnd& settings = d.map().props();
  for (const output_case_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> told;
    const PipeWatch watch(pipe);
    if (!c.print) {
      d.InModal([&] { click_element(d, settings, u"export bm button"); });
      d.InModal([&] {
        d.Type(c.path);
        d.Key(platform::kVkReturn);
      });
      d.InModal([&] {
        Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d);
        std::string text = box != nullptr ? "" : "(no box)";
        if (box != nullptr)
          for (const str_t& line : box->lines()) text += platform::utf16_to_utf8(line.view()) + " ";
        told.push_back(text);
        d.Key(platform::kVkReturn);
      });
      d.InModal([&] { click_element(d, settings, u"cancel button"); });
      d.Click(upper_button(d, u"PROPS_BUTTON"));
    } else {
      int setups = 0;
      d.frame().main().on_print = [&](Pexlor::App::PrintWnd& p) {
        p.show_message = [&](const str_t& text) { told.push_back(text.narrow()); };
        p.on_setup = [&](Pexlor::App::PrintSetupWnd& setup) {
          ++setups;
          setup.show_error = [&](const str_t& text) { told.push_back(text.narrow()); };
          d.InModal([&] {
            setup.file_field().SetText(platform::utf8_to_utf16(c.path));
            click_element(d, setup, u"dpi 150");
            d.Key(platform::kVkReturn);
          });
        };
      };
      d.InModal([&] { d.Key(platform::kVkReturn); });
      d.Click(upper_button(d, u"PRINT_BUTTON"));
      EXPECT_EQ(setups, 1);
      d.frame().main().on_print = nullptr;
    }
    ASSERT_TRUE(d.Settle());
    EXPECT_FALSE(watch.waited()) << "the window waited for the pipe's reader";
    EXPECT_EQ(d.modal_steps_left(), 0u);
    d.sys().clear_script();
    if (c.error == 0) {
      EXPECT_TRUE(told.empty()) << told.front();
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(flat(told[0]), flat(Pexlor::UI::output_failure_text(c.path, c.error).narrow()));
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  for (const char* made : kBeside) {
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
    std::filesystem::remove_all(made);
  }
}

}  // namespace
