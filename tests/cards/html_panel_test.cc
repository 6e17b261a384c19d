// test-label: cards
// The HTML panel over the headless canvases: the pointer rules (drag-scrolling, the
// scroll-bar strips, links), link events, resource requests (the owner's provider first),
// the bitmap's growth, opaque copies, the byte-order mark and the bounds on documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cards/html_images.h"
#include "cards/html_panel.h"
#include "draw/agg_canvas.h"
#include "draw/surface_png.h"
#include "platform/surface.h"
#include "tests/support/png_writer.h"

namespace {

using sunvex::str_t;

// Records what the panel raises.
struct PanelLog {
  std::vector<std::string> events;
  std::vector<std::u16string> urls;
  void OnNavigate(HtmlPanel*, str_t url) {
    events.push_back("navigate");
    urls.emplace_back(url.view());
  }
  void OnEnter(HtmlPanel*) { events.push_back("enter"); }
  void OnLeave(HtmlPanel*) { events.push_back("leave"); }
  void OnRefreshed(HtmlPanel*) { events.push_back("refreshed"); }
  size_t Count(const std::string& e) const { return static_cast<size_t>(std::count(events.begin(), events.end(), e)); }
};

// Serves one URL with fixed bytes and records every request.
struct Provider final : HtmlResourceProvider {
  std::string url;
  std::vector<uint8_t> bytes;
  std::vector<std::string> asked;
  bool provide(const char* u, uint8_t** out, size_t* length, html_alloc* alloc) override {
    asked.emplace_back(u);
    if (u != url) return false;
    *out = static_cast<uint8_t*>(alloc->allocate(bytes.size()));
    std::memcpy(*out, bytes.data(), bytes.size());
    *length = bytes.size();
    return true;
  }
};

class HtmlPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    event_subscribe(panel.navigate, make_member_delegate(&log, &PanelLog::OnNavigate));
    event_subscribe(panel.link_enter, make_member_delegate(&log, &PanelLog::OnEnter));
    event_subscribe(panel.link_leave, make_member_delegate(&log, &PanelLog::OnLeave));
    event_subscribe(panel.refreshed, make_member_delegate(&log, &PanelLog::OnRefreshed));
  }

  // A 100 x 100 view over a 1000 x 1000 block, scrolled to (50, 50).
  void LoadBigBlock() {
    panel.Resize(100, 100);
    panel.LoadText(u"<html><body style=\"margin:0\"><div style=\"width:1000px;height:1000px\"></div></body></html>");
    panel.ScrollBy(-50, -50);
    ASSERT_EQ(panel.view().scroll_x(), 50);
    ASSERT_EQ(panel.view().scroll_y(), 50);
  }

  PanelLog log;
  HtmlPanel panel;
};

TEST_F(HtmlPanelTest, DragScrollsAgainstThePointer) {
  LoadBigBlock();
  panel.OnMouseDown(20, 20);
  EXPECT_TRUE(panel.dragging());
  panel.OnMouseMove(30, 24);
  EXPECT_EQ(panel.view().scroll_x(), 40);
  EXPECT_EQ(panel.view().scroll_y(), 46);
  // Fractions are truncated per move, from the last point.
  panel.OnMouseMove(30.9f, 24.9f);
  EXPECT_EQ(panel.view().scroll_x(), 40);
  panel.OnMouseUp(30.9f, 24.9f);
  EXPECT_FALSE(panel.dragging());
  // The release reaches the view with the button held, and the bit is cleared after.
  EXPECT_EQ(panel.view().last_mouse().code, kHtmlMouseUp);
  EXPECT_EQ(panel.view().last_mouse().buttons, 1u);
  EXPECT_EQ(panel.view().button_state, 0u);
  // The scroll position stays within the document.
  panel.ScrollBy(100000, -100000);
  EXPECT_EQ(panel.view().scroll_x(), 0);
  EXPECT_EQ(panel.view().scroll_y(), 900);
}

TEST_F(HtmlPanelTest, ScrollBarStripsGoToTheView) {
  LoadBigBlock();
  struct Case {
    float x, y;
    bool drags;
  };
  // w - the panel's scroll-bar width <= x <= w (and the same for y), both ends inclusive.
  const Case cases[] = {{91, 20, false}, {100, 20, false}, {90, 20, true},  {20, 91, false},
                        {20, 100, false}, {20, 90, true},   {95, 95, false}, {0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    panel.OnMouseDown(c.x, c.y);
    EXPECT_EQ(panel.dragging(), c.drags);
    if (!c.drags) {
      EXPECT_EQ(panel.view().last_mouse().code, kHtmlMouseDown);
      EXPECT_EQ(panel.view().button_state & 1u, 1u);
    }
    panel.OnMouseUp(c.x, c.y);
  }
  // The strip's width is the panel's own: a wider look on this panel widens its strip and
  // leaves another panel's as it was.
  HtmlScrollBarLook wide;
  wide.width = 20;
  panel.SetScrollBarLook(wide);
  HtmlPanel other;
  other.Resize(100, 100);
  other.LoadText(u"<body style=\"margin:0\"><div style=\"width:1000px;height:1000px\"></div></body>");
  EXPECT_EQ(other.view().scrollbar_look().width, 9);
  panel.OnMouseDown(81, 20);
  EXPECT_FALSE(panel.dragging());
  panel.OnMouseUp(81, 20);
  other.OnMouseDown(81, 20);
  EXPECT_TRUE(other.dragging());
  other.OnMouseUp(81, 20);
}

TEST_F(HtmlPanelTest, ThumbDragInTheStripScrolls) {
  LoadBigBlock();
  // The vertical thumb at scroll 50 of 900 sits near the top of the 91-pixel track; a press
  // on it and a move down by 10 pixels moves the document by 10 x 1000 / 100.
  panel.OnMouseDown(95, 6);
  ASSERT_FALSE(panel.dragging());
  panel.OnMouseMove(95, 16);
  EXPECT_EQ(panel.view().scroll_y(), 150);
  panel.OnMouseUp(95, 16);
  panel.OnMouseMove(95, 40);
  EXPECT_EQ(panel.view().scroll_y(), 150);
}

// Pixels of the view's rectangle [x0, x1) x [y0, y1) dark enough to be text.
int dark_pixels(const platform::MemorySurface& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int n = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* row = s.display_row(y);
    for (int32_t x = x0; x < x1; ++x) n += row[4 * x] < 100 && row[4 * x + 1] < 100 && row[4 * x + 2] < 100;
  }
  return n;
}

// Rows of [y0, y1) that differ between two views of width `w`.
int differing_rows(const platform::MemorySurface& a, const platform::MemorySurface& b, int32_t w, int32_t y0,
                   int32_t y1) {
  int n = 0;
  for (int32_t row = y0; row < y1; ++row) n += std::memcmp(a.display_row(row), b.display_row(row), w * 4) != 0;
  return n;
}

// Shows `panel` at scroll position (0, y) painted whole: a move of the view's height or more
// repaints everything, so a position nearer the top is reached from one a view further down.
void show_whole_at(HtmlPanel& panel, int32_t y) {
  const int32_t h = panel.view().height();
  if (y >= h) {
    panel.ScrollBy(0, -y);
  } else {
    panel.ScrollBy(0, -(y + h));
    panel.ScrollBy(0, h);
  }
  ASSERT_EQ(panel.view().scroll_y(), y);
}

// Sixty lines of black text.
std::u16string text_lines_page() {
  std::u16string page = u"<body style=\"margin:4px;color:#000\">";
  for (int i = 0; i < 60; ++i) page += u"<div>Line " + std::u16string(1, u'A' + i % 26) + u" of the agreement</div>";
  return page + u"</body>";
}

// What scrolls into view is drawn: by the wheel, by a page, by a jump and by a drag, the
// strip that came into view holds text, and the whole view is what a panel loaded and shown
// at that position shows.
TEST(HtmlPanelScroll, WhatComesIntoViewIsDrawn) {
  constexpr int32_t kW = 300, kH = 200;
  struct Case {
    const char* name;
    std::function<void(HtmlPanel&)> scroll;
    int32_t expected_y;
    int32_t strip_top;  // the strip that came into view: [strip_top, kH)
  };
  const Case cases[] = {
      {"wheel notch", [](HtmlPanel& p) { p.ScrollBy(0, -120); }, 120, kH - 120},
      {"page down", [](HtmlPanel& p) { p.ScrollBy(0, -(kH - 20)); }, kH - 20, 20},
      {"jump", [](HtmlPanel& p) { p.ScrollBy(0, -600); }, 600, 0},
      {"drag",
       [](HtmlPanel& p) {
         p.OnMouseDown(100, 150);
         p.OnMouseMove(100, 110);
         p.OnMouseMove(100, 70);
         p.OnMouseUp(100, 70);
       },
       80, kH - 80},
  };
  const std::u16string page = text_lines_page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HtmlPanel scrolled, fresh;
    for (HtmlPanel* p : {&scrolled, &fresh}) {
      p->Resize(kW, kH);
      p->LoadText(page);
    }
    ASSERT_GT(scrolled.view().document_height(), 600 + kH);
    c.scroll(scrolled);
    ASSERT_EQ(scrolled.view().scroll_y(), c.expected_y);
    show_whole_at(fresh, c.expected_y);
    const platform::MemorySurface& a = *scrolled.view().bitmap();
    const platform::MemorySurface& b = *fresh.view().bitmap();
    // Text in the strip (left of the scroll bar): a few lines' worth of glyph pixels.
    EXPECT_GT(dark_pixels(a, 0, c.strip_top, kW - 20, kH), 100 * (kH - c.strip_top) / 20);
    EXPECT_GT(dark_pixels(b, 0, 0, kW - 20, kH), 1000);
    EXPECT_EQ(differing_rows(a, b, kW, 0, kH), 0);
  }
}

// Scrolling moves what stays in view within the bitmap and paints only what comes into view:
// the picture must equal one painted whole at the same position.
TEST(HtmlPanelScroll, StepsPaintWhatAWholePaintWould) {
  std::u16string page = u"<body style=\"margin:3px\"><table width=\"600\" border=\"1\">";
  for (int i = 0; i < 40; ++i)
    page += u"<tr><td style=\"border-bottom:1px solid #c33\"><b>Row</b> text " + std::u16string(1, u'A' + i % 26) +
            u"</td><td style=\"background:#eef\">second cell with <a href=\"http://x\">a link</a></td></tr>";
  page += u"</table></body>";
  HtmlPanel stepped, whole;
  for (HtmlPanel* p : {&stepped, &whole}) {
    p->Resize(150, 120);
    p->LoadText(page);
  }
  struct Step {
    int32_t dx, dy;
  };
  const Step steps[] = {{0, -7}, {0, -7}, {-5, -3}, {3, 11}, {0, -40}, {-13, 0}, {0, -119}, {2, 5}};
  int32_t x = 0, y = 0;
  for (const Step& st : steps) stepped.ScrollBy(st.dx, st.dy), x -= st.dx, y -= st.dy;
  ASSERT_EQ(stepped.view().scroll_x(), x);
  ASSERT_EQ(stepped.view().scroll_y(), y);
  // One jump of a view's size or more paints everything.
  ASSERT_GE(y, 120);
  whole.ScrollBy(-x, -y);
  ASSERT_EQ(whole.view().scroll_x(), x);
  ASSERT_EQ(whole.view().scroll_y(), y);
  const platform::MemorySurface& a = *stepped.view().bitmap();
  const platform::MemorySurface& b = *whole.view().bitmap();
  // Not two blank pictures: the rows' text is there.
  EXPECT_GT(dark_pixels(a, 0, 0, 140, 120), 1000);
  EXPECT_EQ(differing_rows(a, b, 150, 0, 120), 0);
}

constexpr const char16_t kLinkPage[] =
    u"<html><body style=\"margin:0\"><div style=\"width:1000px;height:1000px\">"
    u"<a href=\"https://example.org/a?b=1&amp;c=2\" style=\"display:block;width:1000px;height:40px\">x</a>"
    u"</div></body></html>";

TEST_F(HtmlPanelTest, LinkHoverAndClick) {
  panel.Resize(100, 100);
  panel.LoadText(kLinkPage);
  panel.OnMouseMove(20, 20);
  EXPECT_TRUE(panel.hovering());
  EXPECT_EQ(log.Count("enter"), 1u);
  // A press over the link goes to the view; the release there is the click.
  panel.OnMouseDown(20, 20);
  EXPECT_FALSE(panel.dragging());
  panel.OnMouseUp(20, 20);
  ASSERT_EQ(log.urls.size(), 1u);
  EXPECT_EQ(log.urls[0], u"https://example.org/a?b=1&c=2");
  // Nothing navigated: the document is the same.
  EXPECT_EQ(panel.view().document_height(), 1000);
  panel.OnMouseMove(20, 60);
  EXPECT_FALSE(panel.hovering());
  EXPECT_EQ(log.Count("leave"), 1u);
}

TEST_F(HtmlPanelTest, PressOverALinkInsideAStripNeverDrags) {
  panel.Resize(100, 100);
  panel.LoadText(kLinkPage);
  panel.OnMouseMove(60, 20);
  ASSERT_TRUE(panel.hovering());
  // Over the link, the strip rule is not consulted: the press goes to the view.
  panel.OnMouseDown(60, 20);
  EXPECT_FALSE(panel.dragging());
  EXPECT_EQ(panel.view().last_mouse().code, kHtmlMouseDown);
  panel.OnMouseUp(60, 20);
  EXPECT_EQ(log.Count("navigate"), 1u);
  // A drag that started off the link and ends on it is no click.
  panel.OnMouseMove(60, 80);
  panel.OnMouseDown(60, 80);
  ASSERT_TRUE(panel.dragging());
  panel.OnMouseMove(60, 81);
  panel.OnMouseUp(60, 20);
  EXPECT_EQ(log.Count("navigate"), 1u);
}

TEST_F(HtmlPanelTest, BitmapGrowsToTheRequestAndIsReused) {
  panel.LoadText(u"<p>x</p>");
  EXPECT_EQ(panel.view().bitmap(), nullptr);
  panel.Resize(100, 300);
  EXPECT_EQ(panel.view().bitmap_width(), 100);
  EXPECT_EQ(panel.view().bitmap_height(), 300);
  panel.Resize(200, 100);
  EXPECT_EQ(panel.view().bitmap_width(), 200);
  EXPECT_EQ(panel.view().bitmap_height(), 100);
  const platform::MemorySurface* kept = panel.view().bitmap();
  panel.Resize(150, 80);
  EXPECT_EQ(panel.view().bitmap(), kept);
  EXPECT_EQ(panel.view().bitmap_width(), 200);
  EXPECT_EQ(panel.view().bitmap_height(), 100);
  EXPECT_EQ(panel.view().width(), 150);
  EXPECT_EQ(panel.view().height(), 80);
}

TEST_F(HtmlPanelTest, EveryCopiedPixelIsOpaque) {
  panel.Resize(60, 40);
  panel.LoadText(u"<body style=\"margin:0;background-color:rgba(10,200,30,0.3)\"><p>half</p></body>");
  Dib32Canvas target(80, 60, false);
  target.Clear(0x00000000u, nullptr);
  EXPECT_EQ(panel.Draw(target, 10, 10), 1);
  const platform::MemorySurface& s = target.surface();
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x) {
      const bool inside = x >= 10 && x < 70 && y >= 10 && y < 50;
      ASSERT_EQ(s.display_row(y)[4 * x + 3], inside ? 255 : 0) << x << "," << y;
    }
}

TEST_F(HtmlPanelTest, ProviderIsAskedFirst) {
  PngPicture logo;
  logo.width = 120;
  logo.height = 40;
  logo.colour_type = 2;
  logo.rows.assign(40, std::vector<uint8_t>(120 * 3, 0x80));
  Provider provider;
  provider.url = "logo";
  provider.bytes = write_png(logo);
  panel.SetResourceProvider(&provider);
  panel.Resize(300, 200);
  panel.LoadText(u"<body style=\"margin:0\"><img src=\"logo\" /><img src=\"other.png\" /></body>");
  EXPECT_EQ(provider.asked, (std::vector<std::string>{"logo", "other.png"}));
  // The picture was laid out at its size.
  EXPECT_GE(panel.view().document_height(), 40);
}

TEST_F(HtmlPanelTest, StyleSheetsImportingThemselvesEnd) {
  Provider provider;
  provider.url = "a.css";
  const std::string css = "@import 'a.css'; p { color: #00ff00 }";
  provider.bytes.assign(css.begin(), css.end());
  panel.SetResourceProvider(&provider);
  panel.Resize(100, 100);
  panel.LoadText(u"<style>@import 'a.css';</style><link rel=\"stylesheet\" href=\"a.css\"><p>x</p>");
  EXPECT_LE(provider.asked.size(), static_cast<size_t>(kMaxHtmlImports));
  EXPECT_GT(panel.view().document_height(), 0);
}

// An imported style sheet is found by its name whether it is written quoted or in url(),
// and its rules are used: the paragraph is drawn green.
TEST_F(HtmlPanelTest, ImportsFindTheirStyleSheetQuotedOrInUrl) {
  const char16_t* const imports[] = {u"@import \"s.css\";", u"@import 's.css';", u"@import url(s.css);",
                                     u"@import url(\"s.css\");", u"@import 's.css' screen;"};
  for (const char16_t* import : imports) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(import)));
    Provider provider;
    provider.url = "s.css";
    const std::string css = "p { color: #00c000 }";
    provider.bytes.assign(css.begin(), css.end());
    panel.SetResourceProvider(&provider);
    panel.Resize(200, 60);
    panel.LoadText(std::u16string(u"<style>") + import +
                   u"</style><body style=\"margin:0\"><p>Green words here</p></body>");
    EXPECT_NE(std::find(provider.asked.begin(), provider.asked.end(), "s.css"), provider.asked.end());
    const platform::MemorySurface& s = *panel.view().bitmap();
    int green = 0;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        const uint8_t* p = s.display_row(y) + 4 * x;
        green += p[0] < 80 && p[1] > 120 && p[2] < 80;
      }
    EXPECT_GT(green, 20);
    panel.SetResourceProvider(nullptr);
  }
}

TEST_F(HtmlPanelTest, ByteOrderMarkAndEmptyText) {
  panel.Resize(200, 200);
  panel.LoadText(u"");
  // Nothing but the page: every pixel is the white behind the document.
  const platform::MemorySurface& s = *panel.view().bitmap();
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) ASSERT_EQ(s.display_row(y)[4 * x] & s.display_row(y)[4 * x + 1], 255);
  // The mark the panel puts in front leaves no line of its own.
  panel.LoadText(u"<body style=\"margin:0\"><div style=\"height:30px\">x</div></body>");
  EXPECT_EQ(panel.view().document_height(), 30);
  html_ctrl_load_text(panel.view(), "\xEF\xBB\xBF<body style=\"margin:0\"><div style=\"height:30px\">x</div></body>");
  EXPECT_EQ(panel.view().document_height(), 30);
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Documents a map's publisher could write to crash or freeze the viewer: each is refused
// before the engine sees it, and the panel shows a page that says why.
TEST_F(HtmlPanelTest, HostileDocumentsAreRefusedWithAMessage) {
  panel.Resize(300, 200);
  std::string reopened, left_open;
  for (int i = 0; i < 4000; ++i) reopened += "<p><b id=\"b" + std::to_string(i) + "\">x</p>";
  for (int i = 0; i < 60; ++i) left_open += "<font color=\"#" + std::to_string(100000 + i) + "\">";
  struct Case {
    const char* what;
    std::string html;
  };
  // Each shape below the byte bound meets its own bound; the big ones meet the byte bound.
  const Case cases[] = {
      {"nested elements", repeated("<div>", 20000) + "x"},
      {"self-closed elements, which nest", repeated("<span/>", 15000) + "x"},
      {"nested at-rules", "<style>" + repeated("@media all{", 5000) + "p { color: red }</style><p>x</p>"},
      {"nested at-rules, upper case end tag", "<STYLE>" + repeated("@media all{", 1000) + "</STYLE><p>x</p>"},
      {"formatting elements reopened in every paragraph", reopened},
      {"formatting elements left open over many paragraphs", "<p>" + left_open + repeated("<p>x", 25000)},
      {"many elements", repeated("<br>", 25000)},
      {"many style bytes", "<style>/*" + std::string(70000, ' ') + "*/</style><p>x</p>"},
      {"many rules over many elements", "<style>" + repeated("p{color:red}", 3000) + "</style>" + repeated("<p>x</p>", 2000)},
      {"100,000 nested at-rules", "<style>" + repeated("@media screen {", 100000) + "p { color: red }</style><p>x</p>"},
      {"100,000 paragraphs reopening formatting elements", "<p>" + left_open + repeated("<p>x", 100000)},
      {"100,000 nested elements", repeated("<div>", 100000) + "x"},
  };
  for (const Case& c : cases) {
    html_ctrl_load_text(panel.view(), c.html.c_str());
    EXPECT_FALSE(panel.view().refusal().empty()) << c.what;
    EXPECT_GT(panel.view().document_height(), 0) << c.what;  // the message
  }
  // A 100 MB document.
  std::string huge = "<p>";
  huge.append(100u << 20, 'a');
  html_ctrl_load_text(panel.view(), huge.c_str());
  EXPECT_FALSE(panel.view().refusal().empty());
  EXPECT_GT(panel.view().document_height(), 0);
  // The panel takes the next document as usual.
  panel.LoadText(u"<body style=\"margin:0\"><div style=\"height:30px\">x</div></body>");
  EXPECT_TRUE(panel.view().refusal().empty());
  EXPECT_EQ(panel.view().document_height(), 30);
}

// Within the bounds, big documents lay out as they are.
TEST_F(HtmlPanelTest, DocumentsWithinTheBoundsLayOut) {
  panel.Resize(300, 200);
  std::string reopened;  // the same element reopened: the parser keeps three alike
  for (int i = 0; i < 1000; ++i) reopened += "<p><b>x</p>";
  const std::string cases[] = {
      repeated("<div>", 200) + "x",
      repeated("<br>", kMaxHtmlElements - 100),
      reopened,
      "<table>" + repeated("<tr><td><font color=red>x<td><i>y", 500) + "</table>",
      "<style>" + repeated("@media screen { p { color: red } }", 1000) + "</style><p>x</p>",
      "<p>" + std::string(kMaxHtmlTextBytes - 16, 'a'),
  };
  for (const std::string& html : cases) {
    html_ctrl_load_text(panel.view(), html.c_str());
    EXPECT_TRUE(panel.view().refusal().empty()) << html.substr(0, 40) << ": " << panel.view().refusal();
    EXPECT_GT(panel.view().document_height(), 0) << html.substr(0, 40);
  }
}

// A style sheet the document imports passes the same bounds: a hostile one is dropped and the
// document still lays out.
TEST_F(HtmlPanelTest, HostileImportedStyleSheetsAreDropped) {
  struct Sheets final : HtmlResourceProvider {
    bool provide(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) override {
      const std::string css = std::string(url) == "deep.css" ? repeated("@media screen {", 100000) + "p { color: red }"
                                                              : "p { color: red }";
      *bytes = static_cast<uint8_t*>(alloc->allocate(css.size()));
      std::memcpy(*bytes, css.data(), css.size());
      *length = css.size();
      return true;
    }
  } sheets;
  panel.SetResourceProvider(&sheets);
  panel.Resize(300, 200);
  panel.LoadText(u"<link rel=\"stylesheet\" href=\"deep.css\"><style>@import 'deep.css';</style><p>x</p>");
  EXPECT_TRUE(panel.view().refusal().empty());
  EXPECT_GT(panel.view().document_height(), 0);
  panel.SetResourceProvider(nullptr);
}

TEST(HtmlNesting, PairsTagsAsTheParserDoes) {
  struct Case {
    std::string text;
    bool within;
  };
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const Case cases[] = {
      {repeat("<div>", 256), true},
      {repeat("<div>", 257), false},
      {repeat("<div></div>", 5000), true},
      {repeat("<p>x", 5000), true},             // each <p> closes the one before
      {repeat("<li>x", 5000), true},
      {repeat("<br>", 5000), true},             // void elements hold nothing
      {repeat("<span/>", 5000), false},        // "/>" closes only void elements
      {repeat("<p><b>x", 5000), true},          // three alike at most are reopened
      {"<STYLE>" + repeat("<div>", 500) + "</style>", true},
      {"<!--" + repeat("<div>", 500) + "-->", true},
      {"<script>" + repeat("<div>", 500) + "</script>", true},
      {repeat("<div title=\"a>b\">", 300), false},
  };
  for (const Case& c : cases) EXPECT_EQ(html_nesting_within_bound(c.text), c.within) << c.text.substr(0, 40);
}

TEST(HtmlImages, DecodesPngAndJpegWithinTheBudget) {
  PngPicture p;
  p.width = 3;
  p.height = 2;
  p.rows = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {0, 0, 0, 255, 255, 255, 9, 9, 9}};
  const std::vector<uint8_t> png = write_png(p);
  HtmlImageCache cache;
  cache.Add("a", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  cache.Add("bad", "not a picture");
  cache.Add("empty", "");
  ASSERT_NE(cache.Find("a"), nullptr);
  EXPECT_EQ(cache.Find("a")->width, 3);
  EXPECT_TRUE(cache.Known("bad"));
  EXPECT_EQ(cache.Find("bad"), nullptr);
  EXPECT_EQ(cache.Find("empty"), nullptr);
  // A PNG header stating more pixels than the budget holds is not decoded.
  std::vector<uint8_t> huge = png;
  huge[16] = 0x7F;
  cache.Add("huge", std::string_view(reinterpret_cast<const char*>(huge.data()), huge.size()));
  EXPECT_EQ(cache.Find("huge"), nullptr);
  // Truncated JPEG bytes fail cleanly.
  const uint8_t jpeg_start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  Bitmap out;
  EXPECT_FALSE(decode_jpeg(jpeg_start, sizeof jpeg_start, 1u << 20, &out));
  // A real photograph decodes as opaque 32-bit pixels, unless it holds more pixels than
  // allowed.
  std::ifstream file(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg", std::ios::binary);
  ASSERT_TRUE(file) << "earth.jpg is missing from the test data";
  const std::string photo((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto* bytes = reinterpret_cast<const uint8_t*>(photo.data());
  ASSERT_TRUE(decode_jpeg(bytes, photo.size(), 1u << 26, &out));
  EXPECT_EQ(out.format, kBitmap32);
  ASSERT_GT(out.width, 100);
  EXPECT_EQ(out.pixels[3], 255);
  Bitmap small;
  EXPECT_FALSE(decode_jpeg(bytes, photo.size(), static_cast<size_t>(out.width) * out.height - 1, &small));
  // A 24-bit PNG is kept as 32-bit pixels, which the canvases draw.
  EXPECT_EQ(cache.Find("a")->format, kBitmap32);
}

}  // namespace
