/*
 * Shows an HTML document in an off-screen bitmap, with litehtml doing the parsing and layout and
 * `Engine` serving as its container. Load checks the text against the bounds and builds the
 * document, Layout renders it to the view's width, and Paint draws one rectangle of it, with the
 * scroll bars over the content. While building and drawing, litehtml calls back into Engine for
 * fonts, widths, pictures and style sheets; the drawing callbacks work only while Paint has set
 * `target`. The html_ctrl_ functions at the end are the way in, and html_ctrl_draw copies the
 * finished bitmap to a canvas.
 */
#include "cards/html_view.h"

#include <litehtml/litehtml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "cards/html_images.h"
#include "draw/agg_canvas.h"
#include "draw/draw_records.h"
#include "platform/app_log.h"
#include "platform/surface.h"
#include "platform/text_convert.h"

// A request for zero bytes still yields a real block, so null means only that memory ran out.
void* html_alloc_impl::allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void html_alloc_impl::free(void* block) { std::free(block); }

namespace {

// The engine ships no default style sheet: this is ours, the usual defaults of HTML
// elements. Tables carry their cell padding as an attribute, which the engine does not
// read; the selector does what the attribute asks for the value documents use.
constexpr const char kMasterStyleSheet[] = R"css(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, nav, section, article, aside, main { display: block }
head, style, script, title, link, meta, base, noscript, template { display: none }
html { background-color: transparent }
body { margin: 8px; display: block }
p, dl, multicol { margin: 1em 0 }
blockquote { margin: 1em 40px }
h1 { font-size: 2em; margin: .67em 0; font-weight: bold }
h2 { font-size: 1.5em; margin: .83em 0; font-weight: bold }
h3 { font-size: 1.17em; margin: 1em 0; font-weight: bold }
h4 { margin: 1.33em 0; font-weight: bold }
h5 { font-size: .83em; margin: 1.67em 0; font-weight: bold }
h6 { font-size: .67em; margin: 2.33em 0; font-weight: bold }
b, strong, th { font-weight: bold }
i, em, cite, var, dfn, address { font-style: italic }
u, ins { text-decoration: underline }
s, strike, del { text-decoration: line-through }
big { font-size: 1.17em }
small, sub, sup { font-size: .83em }
sub { vertical-align: sub }
sup { vertical-align: super }
pre, tt, code, kbd, samp { font-family: monospace }
pre { white-space: pre; margin: 1em 0 }
center { text-align: center }
hr { border: 1px inset; margin: .5em auto; height: 0 }
br { display: block }
nobr { white-space: nowrap }
ol, ul, dir, menu, dd { margin-left: 40px }
ol, ul, dir, menu { margin-top: 1em; margin-bottom: 1em }
ol ol, ul ul, ol ul, ul ol { margin-top: 0; margin-bottom: 0 }
ul, menu, dir { list-style-type: disc }
ol { list-style-type: decimal }
li { display: list-item }
ul ul, ol ul { list-style-type: circle }
ol ol ul, ol ul ul, ul ol ul, ul ul ul { list-style-type: square }
img { display: inline-block }
a[href] { color: #0000ff; text-decoration: underline; cursor: pointer }
table { display: table; border-collapse: separate; border-spacing: 2px; text-indent: 0 }
table[border] { border-style: solid; border-color: #808080 }
table[cellpadding="0"] td, table[cellpadding="0"] th { padding: 0 }
table[cellspacing="0"] { border-spacing: 0 }
thead { display: table-header-group; vertical-align: middle }
tbody { display: table-row-group; vertical-align: middle }
tfoot { display: table-footer-group; vertical-align: middle }
tr { display: table-row; vertical-align: inherit }
td, th { display: table-cell; vertical-align: inherit; padding: 1px }
th { text-align: center }
caption { display: table-caption; text-align: center }
col { display: table-column }
colgroup { display: table-column-group }
input, select, textarea, button { display: inline-block }
)css";

// One context with the parsed default style sheet serves the documents of every view. It is built
// on first use and not deleted, so it outlives any document that refers to it.
litehtml::context& master_context() {
  static litehtml::context* context = [] {
    auto* c = new litehtml::context;
    c->load_master_stylesheet(kMasterStyleSheet);
    return c;
  }();
  return *context;
}

// Plain ASCII tests, independent of the locale: the bytes of a multi-byte UTF-8 character are not
// letters here.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An import's address without the blanks and the quotes around it: the engine unwraps
// `url(...)` but hands a quoted name (`@import "a.css"`) over with its quotes.
std::string unquoted_url(std::string_view url) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!url.empty() && blank(url.front())) url.remove_prefix(1);
  while (!url.empty() && blank(url.back())) url.remove_suffix(1);
  // The length test keeps a lone quote from matching itself as both ends, where size() - 2 would
  // wrap. `"a.css"` becomes a.css; quotes that do not match stay.
  if (url.size() >= 2 && (url.front() == '"' || url.front() == '\'') && url.back() == url.front())
    url = url.substr(1, url.size() - 2);
  return std::string(url);
}

}  // namespace

const char* html_master_style_sheet() { return kMasterStyleSheet; }

namespace {

// Packs red into the lowest byte and alpha into the highest: red 0x11, green 0x22, blue 0x33 and
// alpha 0xFF give 0xFF332211.
Colour to_colour(const litehtml::web_color& c) {
  return static_cast<Colour>(c.red) | (static_cast<Colour>(c.green) << 8) | (static_cast<Colour>(c.blue) << 16) |
         (static_cast<Colour>(c.alpha) << 24);
}

// A COLORREF-style value (red low, alpha ignored) made opaque.
Colour opaque(Colour c) { return with_alpha(c, 255); }

// Right and bottom edges are exclusive: x = 10 with width 5 gives 10 to 15.
RectF to_rect(const litehtml::position& p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.x + p.width),
          static_cast<float>(p.y + p.height)};
}

// Rectangles that do not meet give an inverted result, with x0 above x1 or y0 above y1, so callers
// test it with empty_rect before using it.
RectF intersect(const RectF& a, const RectF& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool empty_rect(const RectF& r) { return r.x0 >= r.x1 || r.y0 >= r.y1; }

// The first family of a CSS font-family list, without quotes.
std::u16string first_family(const char* list) {
  std::string_view s = list != nullptr ? list : "";
  // Without a comma, find gives npos and substr keeps the whole list. `'Foo Bar', serif` is cut to
  // `'Foo Bar'` and then loses its quotes.
  s = s.substr(0, s.find(','));
  while (!s.empty() && (s.front() == ' ' || s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  // The same family that get_default_font_name gives to the engine.
  if (s.empty()) s = "Arial";
  return platform::utf8_to_utf16(s);
}

// Words whose widths one font keeps.
constexpr size_t kMaxKnownWidths = 8192;

// One font as the engine knows it by its id. Ascent and descent are whole pixels, as layout needs
// them. An underline is part of the style of `font`, while the other two lines are flags, because
// draw_text paints them itself.
struct HtmlFont {
  Font font;
  // Widths of the words measured so far: layout asks for the same words many times (tables
  // are measured for their narrowest and widest forms before they are placed).
  std::unordered_map<std::string, int> widths;
  int32_t ascent = 0;
  int32_t descent = 0;
  bool line_through = false;
  bool overline = false;
};

// Where the engine draws during one refresh.
struct PaintTarget {
  // Null except during Paint; the drawing callbacks return at once when it is.
  Canvas* canvas = nullptr;
  RectF area;  // the refreshed rectangle, view pixels
};

// One canvas measures the text of every view: its glyph caches are kept from one document
// to the next (views live on the user-interface thread only).
Canvas& measuring_canvas() {
  // One pixel is enough, because this canvas is only asked for text measurements and font metrics.
  // Like the style context, it is not deleted.
  static Dib32Canvas* canvas = new Dib32Canvas(1, 1, false);
  return *canvas;
}

}  // namespace

struct html_ctrl_impl::Engine final : public litehtml::document_container {
  explicit Engine(html_ctrl_host* h) : host(h), measure(measuring_canvas()) {}
  // litehtml's document calls delete_font on its container as it is destroyed. Members go in
  // reverse order, so without this reset `fonts` would already be gone when the document asked for
  // its fonts to be erased.
  ~Engine() { document.reset(); }

  // Not owned. May be null, so each use tests it first.
  html_ctrl_host* host;
  Canvas& measure;                        // text is measured here (one canvas for every view)
  std::unique_ptr<Dib32Canvas> bitmap;    // the off-screen bitmap, drawn top-down
  int32_t view_w = 0, view_h = 0;
  // The document pixel shown at the view's top-left corner, kept by SetScroll between 0 and the
  // largest scroll.
  int32_t scroll_x = 0, scroll_y = 0;
  Colour background = kHtmlNoBackground;
  HtmlScrollBarLook look;
  litehtml::document::ptr document;
  std::map<litehtml::uint_ptr, std::unique_ptr<HtmlFont>> fonts;
  // Starts at 1 so that 0 names no font, and is not reset by Load, so an id is not used again
  // within one view.
  litehtml::uint_ptr next_font = 1;
  HtmlImageCache images;
  int32_t imports = 0;  // style sheets imported by the current document
  size_t style_bytes = 0;  // their bytes
  int32_t style_blocks = 0;  // the CSS blocks of the document's style sheets
  int32_t elements = 0;  // the elements the document's parser builds (as estimated)
  std::string refusal;  // why the current document was refused, or empty
  std::vector<RectF> clips;
  PaintTarget target;
  // The hover state last told to the host; UpdateHover compares against it.
  bool over_link = false;
  // A scroll-bar thumb being dragged: 0 none, 1 vertical, 2 horizontal; the pointer and
  // scroll position where it started.
  int32_t thumb_drag = 0;
  // Both stay fixed through the drag: each move is worked out from the start and not from the move
  // before, so rounding does not add up.
  int32_t thumb_from = 0;
  int32_t thumb_scroll = 0;

  int32_t doc_w() const { return document ? document->width() : 0; }
  int32_t doc_h() const { return document ? document->height() : 0; }
  // A document smaller than the view gives 0, not a negative limit: 150 wide in a view of 200
  // cannot scroll.
  int32_t max_scroll_x() const { return std::max(0, doc_w() - view_w); }
  int32_t max_scroll_y() const { return std::max(0, doc_h() - view_h); }

  void Load(const char* utf8);
  void Layout();
  void SetScroll(int32_t x, int32_t y);
  // Paints `area` of the view (document, then scroll bars) into the bitmap.
  void Paint(RectF area);
  // Paints `area` and tells the host.
  void Refresh(RectF area);
  void RefreshAll() { Refresh({0, 0, static_cast<float>(view_w), static_cast<float>(view_h)}); }
  // Moves the scroll position; what stays in view is moved within the bitmap and only what
  // comes into view (and the scroll-bar strips) is painted.
  void ScrollTo(int32_t x, int32_t y);
  void RefreshBoxes(const litehtml::position::vector& boxes);
  void DrawScrollBars(Canvas& canvas);
  // Bars lie over the content and take no width from the layout, so showing one bar cannot make
  // the other necessary.
  bool VerticalBar() const { return doc_h() > view_h && view_h > 0; }
  bool HorizontalBar() const { return doc_w() > view_w && view_w > 0; }
  // The thumb of a bar along `track` pixels for a document of `total` pixels scrolled to
  // `at`: its start and length.
  void Thumb(int32_t track, int32_t view, int32_t total, int32_t at, int32_t* start, int32_t* length);
  bool OverLink() const;
  void UpdateHover();
  bool Mouse(int32_t code, uint32_t buttons, int32_t x, int32_t y);
  bool ScrollBarPress(int32_t x, int32_t y);

  // document_container.
  litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr font) override { fonts.erase(font); }
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override;
  // Points to pixels at 96 per inch, rounded down: 12 pt gives 16 and 10 pt gives 13.
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 13; }
  const litehtml::tchar_t* get_default_font_name() const override { return "Arial"; }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                    bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius, bool valid_x,
                bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override { client = {0, 0, view_w, view_h}; }
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    // Null leaves litehtml to build its own element for the tag.
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture = "";
  }

  // The width the canvas draws `text` in: it measures bold text 5 % wider than it draws
  // it, and the layout must follow what is drawn.
  float DrawnWidth(const Font& font, const std::u16string& text) {
    float w = 0;
    measure.MeasureText(font, text.data(), static_cast<int32_t>(text.size()), &w, nullptr, nullptr);
    // Undoes the widening for bold text: a measured 105 is laid out as 100.
    return (font.style & kFontBold) != 0 ? w / 1.05f : w;
  }
  // Asks the host for the bytes of `url`; empty when it has none.
  std::string Fetch(const std::string& url);
  void ApplyClip();
};

// ---- document container ----

litehtml::uint_ptr html_ctrl_impl::Engine::create_font(const litehtml::tchar_t* face, int size, int weight,
                                                       litehtml::font_style italic, unsigned int decoration,
                                                       litehtml::font_metrics* fm) {
  auto f = std::make_unique<HtmlFont>();
  f->font.face = sunvex::str_t(first_family(face));
  // Keeps the size between 1 and 400 pixels, whatever the style sheet asks for, so a zero or huge
  // size does not reach the canvas.
  f->font.size = static_cast<float>(std::clamp(size, 1, 400));
  // The canvas knows only bold or not, so weights from 600 up count as bold: 500 stays regular,
  // 700 is bold.
  f->font.style = (weight >= 600 ? kFontBold : 0u) | (italic == litehtml::fontStyleItalic ? kFontItalic : 0u) |
                  ((decoration & litehtml::font_decoration_underline) != 0 ? kFontUnderline : 0u);
  f->font.v_align = 2;
  f->line_through = (decoration & litehtml::font_decoration_linethrough) != 0;
  f->overline = (decoration & litehtml::font_decoration_overline) != 0;
  float height = 0, ascent = 0;
  measure.GetFontMetrics(f->font, &height, &ascent, nullptr);
  // Both parts are rounded up so that no glyph reaches outside its line. An ascent of 11.3 in a
  // height of 14.1 gives 12 and 3, a line of 15 pixels.
  f->ascent = static_cast<int32_t>(std::ceil(ascent));
  f->descent = std::max(0, static_cast<int32_t>(std::ceil(height - ascent)));
  if (fm != nullptr) {
    fm->ascent = f->ascent;
    fm->descent = f->descent;
    fm->height = f->ascent + f->descent;
    fm->x_height = static_cast<int>(std::lround(f->font.size * 0.52));
    // With a decoration, the engine must draw the spaces too, or the line under or through the
    // words would break between them.
    fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
  }
  const litehtml::uint_ptr id = next_font++;
  fonts[id] = std::move(f);
  return id;
}

int html_ctrl_impl::Engine::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
  const auto it = fonts.find(font);
  // An unknown font or null text takes no room in the layout.
  if (it == fonts.end() || text == nullptr) return 0;
  HtmlFont& f = *it->second;
  const std::string key(text);
  if (const auto known = f.widths.find(key); known != f.widths.end()) return known->second;
  const int width = static_cast<int>(std::lround(DrawnWidth(f.font, platform::utf8_to_utf16(key))));
  // The cache is emptied as a whole when full, before the new word goes in, so it holds at most
  // kMaxKnownWidths entries and needs no record of their age. Dropped words are simply measured
  // again.
  if (f.widths.size() >= kMaxKnownWidths) f.widths.clear();
  f.widths.emplace(key, width);
  return width;
}

void html_ctrl_impl::Engine::draw_text(litehtml::uint_ptr, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                                       litehtml::web_color color, const litehtml::position& pos) {
  const auto it = fonts.find(font);
  if (it == fonts.end() || text == nullptr || target.canvas == nullptr) return;
  HtmlFont& f = *it->second;
  // The colour is written into the shared font just before drawing. Cached widths stay valid
  // because they belong to the face, size and style.
  f.font.colour = to_colour(color);
  const std::u16string wide = platform::utf8_to_utf16(text);
  // The engine gives the top of the text box, while the canvas is given the baseline: a box at y =
  // 20 with an ascent of 12 puts it at 32.
  const float baseline = static_cast<float>(pos.y + f.ascent);
  target.canvas->DrawText(f.font, wide.data(), static_cast<int32_t>(wide.size()),
                          {static_cast<float>(pos.x), baseline}, 2);
  if (f.line_through || f.overline) {
    const float w = DrawnWidth(f.font, wide);
    const Colour c = f.font.colour;
    auto rule = [&](float y) {
      // A line one pixel thick, snapped down to a whole row so that it stays sharp, and cut to the
      // refreshed area before it is filled.
      const RectF r{static_cast<float>(pos.x), std::floor(y), static_cast<float>(pos.x) + w, std::floor(y) + 1};
      const RectF shown = intersect(r, target.area);
      if (!empty_rect(shown)) target.canvas->Clear(c, &shown);
    };
    // Through the middle of the small letters: a baseline of 32 and an ascent of 12 give 27.8, so
    // the line fills row 27. The overline lies on the top row of the text box.
    if (f.line_through) rule(baseline - static_cast<float>(f.ascent) * 0.35f);
    if (f.overline) rule(static_cast<float>(pos.y));
  }
}

void html_ctrl_impl::Engine::draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& marker) {
  if (target.canvas == nullptr) return;
  const litehtml::position& p = marker.pos;
  Brush brush;
  brush.colour = to_colour(marker.color);
  Pen pen;
  pen.colour = brush.colour;
  const auto x0 = static_cast<float>(p.x), y0 = static_cast<float>(p.y);
  const auto x1 = static_cast<float>(p.x + p.width), y1 = static_cast<float>(p.y + p.height);
  switch (marker.marker_type) {
    case litehtml::list_style_type_circle:
      // A circle has only a pen and a disc only a brush, which gives the outline and the filled
      // form of the same ellipse.
      target.canvas->DrawEllipse(&pen, nullptr, x0, y0, x1, y1);
      break;
    case litehtml::list_style_type_disc:
      target.canvas->DrawEllipse(nullptr, &brush, x0, y0, x1, y1);
      break;
    case litehtml::list_style_type_square: {
      const RectF r = intersect({x0, y0, x1, y1}, target.area);
      if (!empty_rect(r)) target.canvas->Clear(opaque(brush.colour), &r);
      break;
    }
    case litehtml::list_style_type_none:
      break;
    // Every type without a case above is drawn as a decimal number with a dot. The text ends at
    // the right edge of the marker box, so that 9. and 10. line up by their dots.
    default: {
      const auto it = fonts.find(marker.font);
      if (it == fonts.end()) break;
      HtmlFont& f = *it->second;
      f.font.colour = brush.colour;
      const std::u16string text = platform::utf8_to_utf16(std::to_string(marker.index) + ".");
      const float w = DrawnWidth(f.font, text);
      target.canvas->DrawText(f.font, text.data(), static_cast<int32_t>(text.size()),
                              {x1 - w, y1}, 2);
      break;
    }
  }
}

// Returns a copy of what the host supplies. The host gets the block from `alloc`, whose allocate
// uses malloc.
std::string html_ctrl_impl::Engine::Fetch(const std::string& url) {
  html_alloc_impl alloc;
  uint8_t* bytes = nullptr;
  size_t length = 0;
  std::string out;
  if (host != nullptr && host->load_data(url.c_str(), &bytes, &length, &alloc)) {
    if (bytes != nullptr) out.assign(reinterpret_cast<const char*>(bytes), length);
    // The block is ours once the host returned true, and free matches the allocator above; a null
    // block is harmless here.
    std::free(bytes);
  }
  return out;
}

void html_ctrl_impl::Engine::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t*, bool) {
  // Known is also true for a picture that failed, so the host is asked once per document for each
  // address, even when a missing picture appears many times.
  if (src == nullptr || images.Known(src)) return;
  images.Add(src, Fetch(src));
}

void html_ctrl_impl::Engine::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*,
                                            litehtml::size& sz) {
  const Bitmap* b = src != nullptr ? images.Find(src) : nullptr;
  // A missing or undecoded picture has size zero, so it takes no room of its own in the layout.
  sz.width = b != nullptr ? b->width : 0;
  sz.height = b != nullptr ? b->height : 0;
}

void html_ctrl_impl::Engine::draw_background(litehtml::uint_ptr, const litehtml::background_paint& bg) {
  if (target.canvas == nullptr) return;
  Canvas& canvas = *target.canvas;
  // All painting below is limited to the part of the clip box inside the refreshed area.
  const RectF clip = intersect(to_rect(bg.clip_box), target.area);
  if (empty_rect(clip)) return;
  // An opaque colour can simply overwrite the pixels. A translucent one has to be blended with
  // what is already there, so it goes through a filled polygon, and a fully transparent one is
  // skipped.
  if (bg.color.alpha == 255) {
    canvas.Clear(to_colour(bg.color), &clip);
  } else if (bg.color.alpha != 0) {
    Brush brush;
    brush.colour = to_colour(bg.color);
    // The rectangle moved by half a pixel, with its first corner repeated to close it: a clip from
    // 10 to 20 runs from 9.5 to 19.5.
    const PointF points[5] = {{clip.x0 - 0.5f, clip.y0 - 0.5f},
                              {clip.x0 - 0.5f, clip.y1 - 0.5f},
                              {clip.x1 - 0.5f, clip.y1 - 0.5f},
                              {clip.x1 - 0.5f, clip.y0 - 0.5f},
                              {clip.x0 - 0.5f, clip.y0 - 0.5f}};
    canvas.DrawPolygon(nullptr, &brush, points, 5);
  }
  if (bg.image.empty()) return;
  const Bitmap* picture = images.Find(bg.image);
  // The sizes are divisors and loop steps below, so a zero would divide by zero or loop without
  // end.
  if (picture == nullptr || bg.image_size.width <= 0 || bg.image_size.height <= 0) return;
  const int32_t w = bg.image_size.width, h = bg.image_size.height;
  const RectF saved = canvas.GetClipRect();
  // Tiles are drawn whole and cut by this clip. The canvas's former clip is kept inside it and put
  // back at the end.
  canvas.SetClipRect(intersect(clip, saved));
  // The tiles that meet the clip box, from the positioned one outwards along the repeated
  // axes; at most a screenful of them.
  const bool rx = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
  const bool ry = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
  int32_t x0 = bg.position_x, y0 = bg.position_y;
  int32_t x1 = x0 + w, y1 = y0 + h;
  if (rx) {
    // Moves the start by whole tiles to a place left of the clip, less than two tiles away. With w
    // = 20 and the clip at 35, a start of 50 becomes 30; a start of 10 stays, and its first tile,
    // 10 to 30, is skipped by the test in the loop. Rows work the same way.
    x0 -= ((x0 - static_cast<int32_t>(clip.x0)) / w + 1) * w;
    x1 = static_cast<int32_t>(clip.x1);
  }
  if (ry) {
    y0 -= ((y0 - static_cast<int32_t>(clip.y0)) / h + 1) * h;
    y1 = static_cast<int32_t>(clip.y1);
  }
  // Along an axis that does not repeat, the range is exactly one tile, so the loop runs once.
  for (int32_t y = y0; y < y1; y += h)
    for (int32_t x = x0; x < x1; x += w) {
      const RectF tile{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w),
                       static_cast<float>(y + h)};
      if (!empty_rect(intersect(tile, clip))) canvas.DrawBitmap(picture, tile, false, 255);
    }
  canvas.SetClipRect(saved);
}

void html_ctrl_impl::Engine::draw_borders(litehtml::uint_ptr, const litehtml::borders& b,
                                          const litehtml::position& pos, bool) {
  if (target.canvas == nullptr) return;
  // Draws one side as a plain filled strip: every visible style comes out solid, and any colour
  // that is not fully transparent is made opaque.
  auto side = [&](const litehtml::border& border, RectF r) {
    if (border.width <= 0 || border.style == litehtml::border_style_none ||
        border.style == litehtml::border_style_hidden || border.color.alpha == 0)
      return;
    r = intersect(r, target.area);
    if (!empty_rect(r)) target.canvas->Clear(opaque(to_colour(border.color)), &r);
  };
  const RectF box = to_rect(pos);
  // Top and bottom span the whole width and the two sides the whole height. They overlap at the
  // corners, where the sides, painted last, win.
  side(b.top, {box.x0, box.y0, box.x1, box.y0 + static_cast<float>(b.top.width)});
  side(b.bottom, {box.x0, box.y1 - static_cast<float>(b.bottom.width), box.x1, box.y1});
  side(b.left, {box.x0, box.y0, box.x0 + static_cast<float>(b.left.width), box.y1});
  side(b.right, {box.x1 - static_cast<float>(b.right.width), box.y0, box.x1, box.y1});
}

void html_ctrl_impl::Engine::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) {
  // The converted string is a temporary that lives until on_navigate returns; a host that needs
  // the address later must copy it.
  if (host != nullptr && url != nullptr) host->on_navigate(platform::utf8_to_utf16(url).c_str());
}

void html_ctrl_impl::Engine::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  // ASCII letters only: the text is UTF-8 and other scripts keep their case.
  bool word_start = true;
  for (char& c : text) {
    const bool letter = ascii_letter(c);
    // Bytes that are not lower-case ASCII letters pass unchanged, so the text keeps its length and
    // stays valid UTF-8.
    if (tt == litehtml::text_transform_uppercase || (tt == litehtml::text_transform_capitalize && word_start)) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (tt == litehtml::text_transform_lowercase) {
      c = ascii_lower(c);
    }
    // Only a blank starts a new word. Capitalizing turns "well-known fact" into "Well-known Fact"
    // and leaves "1st" alone, because the digit has already ended the word start.
    word_start = !letter && (c == ' ' || c == '\t' || c == '\n');
  }
}

void html_ctrl_impl::Engine::import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring&) {
  // Style sheets may import style sheets, themselves included: a document gets a bounded
  // number of them.
  if (++imports > kMaxHtmlImports) {
    text.clear();
    return;
  }
  text = Fetch(unquoted_url(url));
  // The total grows over all sheets of the document, refused ones included.
  style_bytes += text.size();
  int32_t blocks = 0;
  // The order matters: css_refusal fills in `blocks`, which the last test then adds to the running
  // total. That total times the number of elements estimates the matching work, in 64 bits because
  // the product may not fit in 32: 2,000 blocks and 5,000 elements count as 10,000,000. A sheet
  // that fails any test becomes empty.
  if (style_bytes > kMaxHtmlStyleBytes || !css_refusal(text, &blocks).empty() ||
      static_cast<int64_t>(style_blocks += blocks) * elements > kMaxHtmlStyleWork)
    text.clear();
}

// Sets the canvas clip to what the refreshed area and all open clips share. An empty result is
// passed on as a plain zero rectangle, since intersect may return an inverted one.
void html_ctrl_impl::Engine::ApplyClip() {
  if (target.canvas == nullptr) return;
  RectF r = target.area;
  for (const RectF& c : clips) r = intersect(r, c);
  if (empty_rect(r)) r = {0, 0, 0, 0};
  target.canvas->SetClipRect(r);
}

// Clips nest, and each stays in force until its del_clip. Rounded corners are ignored: the clip is
// the plain box.
void html_ctrl_impl::Engine::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) {
  clips.push_back(to_rect(pos));
  ApplyClip();
}

void html_ctrl_impl::Engine::del_clip() {
  // Tolerates a call without a matching set_clip; the clip then falls back to the refreshed area.
  if (!clips.empty()) clips.pop_back();
  ApplyClip();
}

// Answers the media queries of style sheets. The device is described as large as the view itself,
// and the resolution of 96 agrees with pt_to_px.
void html_ctrl_impl::Engine::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  media.width = view_w;
  media.height = view_h;
  media.device_width = view_w;
  media.device_height = view_h;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

// ---- the view ----

void html_ctrl_impl::Engine::Load(const char* utf8) {
  // The old document goes before `fonts` is cleared, because it gives its fonts back through
  // delete_font.
  document.reset();
  images.Clear();
  imports = 0;
  style_bytes = 0;
  fonts.clear();
  clips.clear();
  scroll_x = scroll_y = 0;
  thumb_drag = 0;
  // The link under the pointer goes with the old document, so the host gets the leave that belongs
  // to its earlier enter. The flag is cleared first, so the state is already right if the host
  // looks at the view.
  if (over_link) {
    over_link = false;
    if (host != nullptr) host->on_link_leave();
  }
  std::string_view text = utf8 != nullptr ? utf8 : "";
  // The mark only tells the encoding; the scan and the engine get the text without it.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  // Every document passes the bounds before the engine sees it; a refused one shows why.
  HtmlScan scan = html_scan(text);
  refusal = std::move(scan.refusal);
  // Both counts must be in place before the document is created, since import_css goes on counting
  // from them while the engine builds it.
  elements = scan.elements;
  style_blocks = scan.style_blocks;
  if (!refusal.empty()) platform::log_line("HTML document refused: " + refusal);
  const std::string copy = refusal.empty() ? std::string(text) : html_refusal_page(refusal);
  // This call runs back into Engine, for instance to create fonts and import style sheets, so the
  // state reset above must be complete by now.
  document = litehtml::document::createFromUTF8(copy.c_str(), this, &master_context());
  Layout();
}

// The steps depend on each other: rendering sets the document's size, the size limits the scroll
// position, and the position decides what is painted. A view without width skips rendering.
void html_ctrl_impl::Engine::Layout() {
  if (document && view_w > 0) document->render(view_w);
  SetScroll(scroll_x, scroll_y);
  RefreshAll();
}

// Clamps and stores the position without painting. A document 500 high in a view of 200 allows 0
// to 300.
void html_ctrl_impl::Engine::SetScroll(int32_t x, int32_t y) {
  scroll_x = std::clamp(x, 0, max_scroll_x());
  scroll_y = std::clamp(y, 0, max_scroll_y());
}

void html_ctrl_impl::Engine::Thumb(int32_t track, int32_t view, int32_t total, int32_t at, int32_t* start,
                                   int32_t* length) {
  // The thumb takes the same share of the track as the view does of the document, but at least
  // twice the bar's width and at most the whole track. A track and view of 200, a document of 800
  // and bars 10 wide give 50.
  const int64_t len =
      std::max<int64_t>(int64_t{look.width} * 2, static_cast<int64_t>(track) * view / std::max(total, 1));
  *length = static_cast<int32_t>(std::min<int64_t>(len, track));
  // The free part of the track maps onto the scroll range. Continuing with 50 of 200, a scroll of
  // 300 out of 600 puts the start at 150 * 300 / 600 = 75, and the last position ends exactly at
  // 200. The range is at least 1, so the division is defined.
  const int64_t room = track - *length, range = std::max(total - view, 1);
  *start = static_cast<int32_t>(room * at / range);
}

// Draws a filled thumb with a border for each bar that is needed; no track is painted, so the
// content shows around it. ScrollBarPress repeats this geometry, and the two must agree or presses
// would miss the thumb on screen.
void html_ctrl_impl::Engine::DrawScrollBars(Canvas& canvas) {
  const int32_t sw = std::max(look.width, 1);
  Brush fill;
  fill.colour = opaque(look.thumb_fill);
  Pen border;
  border.colour = opaque(look.thumb_border);
  auto thumb = [&](RectF r) {
    r = intersect(r, target.area);
    if (empty_rect(r)) return;
    canvas.Clear(fill.colour, &r);
  };
  // The border is four strips one pixel thick, each cut to the refreshed area on its own, so a
  // partial repaint does not draw an edge where the area ends.
  auto frame = [&](const RectF& r) {
    const RectF sides[4] = {{r.x0, r.y0, r.x1, r.y0 + 1}, {r.x0, r.y1 - 1, r.x1, r.y1},
                            {r.x0, r.y0, r.x0 + 1, r.y1}, {r.x1 - 1, r.y0, r.x1, r.y1}};
    for (const RectF& s : sides) {
      const RectF shown = intersect(s, target.area);
      if (!empty_rect(shown)) canvas.Clear(border.colour, &shown);
    }
  };
  // With both bars showing, each track gives up one bar's width at its end, which keeps the thumbs
  // from meeting in the corner.
  const bool both = VerticalBar() && HorizontalBar();
  if (VerticalBar()) {
    const int32_t track = view_h - (both ? sw : 0);
    int32_t start = 0, length = 0;
    Thumb(track, view_h, doc_h(), scroll_y, &start, &length);
    const RectF r{static_cast<float>(view_w - sw), static_cast<float>(start), static_cast<float>(view_w),
                  static_cast<float>(start + length)};
    thumb(r);
    frame(r);
  }
  if (HorizontalBar()) {
    const int32_t track = view_w - (both ? sw : 0);
    int32_t start = 0, length = 0;
    Thumb(track, view_w, doc_w(), scroll_x, &start, &length);
    const RectF r{static_cast<float>(start), static_cast<float>(view_h - sw), static_cast<float>(start + length),
                  static_cast<float>(view_h)};
    thumb(r);
    frame(r);
  }
}

void html_ctrl_impl::Engine::Refresh(RectF area) {
  // Before the first resize there is nothing to paint on, and the host is not told of a refresh.
  if (!bitmap) return;
  Paint(area);
  if (host != nullptr) host->on_refreshed();
}

void html_ctrl_impl::Engine::ScrollTo(int32_t x, int32_t y) {
  const int32_t old_x = scroll_x, old_y = scroll_y;
  SetScroll(x, y);
  const int32_t dx = scroll_x - old_x, dy = scroll_y - old_y;
  // At the end of the document the clamped position does not change, so nothing is painted and the
  // host hears nothing.
  if (dx == 0 && dy == 0) return;
  // After a move of a whole view or more, nothing on the bitmap can be kept.
  if (!bitmap || std::abs(dx) >= view_w || std::abs(dy) >= view_h) {
    RefreshAll();
    return;
  }
  platform::MemorySurface& s = bitmap->surface();
  // Shifts the bitmap's content within itself. Scrolling down by 30 in a view 200 high moves rows
  // 30 to 199 up to 0 to 169, which leaves rows 170 to 199 to be painted.
  platform::blit_surface(s, -dx, -dy, view_w, view_h, s, 0, 0);
  const auto w = static_cast<float>(view_w), h = static_cast<float>(view_h);
  const auto fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  // What came into view.
  if (dy > 0) Paint({0, h - fy, w, h});
  if (dy < 0) Paint({0, 0, w, -fy});
  if (dx > 0) Paint({w - fx, 0, w, h});
  if (dx < 0) Paint({0, 0, -fx, h});
  // The scroll bars lie over the content: their strips, and wherever their old pixels
  // moved, are painted again.
  const auto sw = static_cast<float>(std::max(look.width, 1));
  const float ax = static_cast<float>(std::abs(dx)), ay = static_cast<float>(std::abs(dy));
  // The old thumb was shifted with the content. With a view 200 wide, bars 10 wide and dx = 30, it
  // now lies at 160 to 170, so the strip starts at 200 - 10 - 30 = 160.
  Paint({w - sw - ax, 0, w, h});
  Paint({0, h - sw - ay, w, h});
  // The parts above use Paint and not Refresh, so the host hears of the scroll once, when the
  // bitmap is complete.
  if (host != nullptr) host->on_refreshed();
}

// Needs a bitmap: Refresh and ScrollTo check for one before they come here. An area outside the
// view is cut off, and an empty one leaves the bitmap alone.
void html_ctrl_impl::Engine::Paint(RectF area) {
  area = intersect(area, {0, 0, static_cast<float>(view_w), static_cast<float>(view_h)});
  if (empty_rect(area)) return;
  Canvas& canvas = *bitmap;
  // From here until `target` is reset at the end, the engine's drawing callbacks have a canvas and
  // an area to draw in.
  target = {&canvas, area};
  clips.clear();
  canvas.SetClipRect(area);
  // Without a background colour the view is white. Either way the area is filled with an opaque
  // colour first, so nothing of the former content shows through.
  const Colour back = background == kHtmlNoBackground ? 0xFFFFFFFFu : opaque(background);
  canvas.Clear(back, &area);
  if (document) {
    // The engine draws the document moved by the scroll position and compares each box, so
    // moved, with the clip: the refreshed area goes in the view's own coordinates.
    const litehtml::position clip(static_cast<int>(area.x0), static_cast<int>(area.y0),
                                  static_cast<int>(area.x1 - area.x0), static_cast<int>(area.y1 - area.y0));
    document->draw(0, -scroll_x, -scroll_y, &clip);
  }
  // Drops whatever clips the document left behind, so that they cannot cut the scroll bars.
  clips.clear();
  canvas.SetClipRect(area);
  DrawScrollBars(canvas);
  canvas.ResetClip();
  target = {};
}

// The engine reports the changed boxes in document coordinates. They are moved by the scroll
// position and joined into one rectangle, so the host gets one refresh: boxes at 10 to 20 and 50
// to 60 repaint 10 to 60.
void html_ctrl_impl::Engine::RefreshBoxes(const litehtml::position::vector& boxes) {
  if (boxes.empty()) return;
  RectF all = RectF::EmptyValue();
  for (const litehtml::position& b : boxes) {
    const RectF r{static_cast<float>(b.x - scroll_x), static_cast<float>(b.y - scroll_y),
                  static_cast<float>(b.right() - scroll_x), static_cast<float>(b.bottom() - scroll_y)};
    all = all.IsEmpty() ? r
                        : RectF{std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1),
                                std::max(all.y1, r.y1)};
  }
  Refresh(all);
}

bool html_ctrl_impl::Engine::OverLink() const {
  if (!document) return false;
  // The element under the pointer is often something inside the link, such as bold text or a
  // picture, so the parents are searched as well.
  for (auto el = std::const_pointer_cast<litehtml::element>(document->get_over_element()); el; el = el->parent()) {
    const char* tag = el->get_tagName();
    // An anchor without href is only a named place in the document and does not count as a link.
    if (tag != nullptr && std::strcmp(tag, "a") == 0 && el->get_attr("href") != nullptr) return true;
  }
  return false;
}

void html_ctrl_impl::Engine::UpdateHover() {
  const bool now = OverLink();
  // The host hears only of changes, so moves within one link do not repeat the event.
  if (now == over_link) return;
  over_link = now;
  if (host == nullptr) return;
  if (now)
    host->on_link_enter();
  else
    host->on_link_leave();
}

// Returns true when the press falls on a bar's strip, and the document then does not see it. A
// press on the thumb starts a drag; one before or after it scrolls by one view in that direction.
bool html_ctrl_impl::Engine::ScrollBarPress(int32_t x, int32_t y) {
  const int32_t sw = std::max(look.width, 1);
  const bool both = VerticalBar() && HorizontalBar();
  // The far edge is included, as in HtmlPanel::OnMouseDown, which passes on presses up to and
  // including the view's width.
  if (VerticalBar() && x >= view_w - sw && x <= view_w) {
    int32_t start = 0, length = 0;
    const int32_t track = view_h - (both ? sw : 0);
    Thumb(track, view_h, doc_h(), scroll_y, &start, &length);
    if (y >= start && y < start + length) {
      thumb_drag = 1;
      thumb_from = y;
      thumb_scroll = scroll_y;
    } else {
      ScrollTo(scroll_x, scroll_y + (y < start ? -view_h : view_h));
    }
    return true;
  }
  if (HorizontalBar() && y >= view_h - sw && y <= view_h) {
    int32_t start = 0, length = 0;
    const int32_t track = view_w - (both ? sw : 0);
    Thumb(track, view_w, doc_w(), scroll_x, &start, &length);
    if (x >= start && x < start + length) {
      thumb_drag = 2;
      thumb_from = x;
      thumb_scroll = scroll_x;
    } else {
      ScrollTo(scroll_x + (x < start ? -view_w : view_w), scroll_y);
    }
    return true;
  }
  return false;
}

bool html_ctrl_impl::Engine::Mouse(int32_t code, uint32_t buttons, int32_t x, int32_t y) {
  litehtml::position::vector boxes;
  // The engine wants the point twice: in document coordinates, moved by the scroll position, and
  // in view coordinates.
  const int32_t dx = x + scroll_x, dy = y + scroll_y;
  switch (code) {
    case kHtmlMouseDown:
      if (ScrollBarPress(x, y)) return true;
      if (document && document->on_lbutton_down(dx, dy, x, y, boxes)) RefreshBoxes(boxes);
      return true;
    case kHtmlMouseMove:
      // The button must still be down. Otherwise the move is treated as an ordinary one, even if
      // the release never arrived.
      if (thumb_drag != 0 && (buttons & 1u) != 0) {
        // The thumb follows the pointer: the document moves by the same share of its size.
        const bool vertical = thumb_drag == 1;
        const int32_t view = vertical ? view_h : view_w, total = vertical ? doc_h() : doc_w();
        const int32_t moved = (vertical ? y : x) - thumb_from;
        // In a view of 200 over a document of 800, moving the pointer by 10 scrolls by 40. The
        // product is 64-bit, and the clamp brings it back into 32-bit range; SetScroll then
        // applies the exact limit.
        const int64_t scroll = thumb_scroll + static_cast<int64_t>(moved) * total / std::max(view, 1);
        const auto s = static_cast<int32_t>(std::clamp<int64_t>(scroll, 0, total));
        if (vertical)
          ScrollTo(scroll_x, s);
        else
          ScrollTo(s, scroll_y);
        return true;
      }
      if (document && document->on_mouse_over(dx, dy, x, y, boxes)) RefreshBoxes(boxes);
      // Comes after on_mouse_over, which sets the element that OverLink looks at.
      UpdateHover();
      return true;
    case kHtmlMouseUp:
      // The release that ends a thumb drag is kept from the document, so letting go over a link
      // does not follow it.
      if (thumb_drag != 0) {
        thumb_drag = 0;
        return true;
      }
      if (document && document->on_lbutton_up(dx, dy, x, y, boxes)) RefreshBoxes(boxes);
      return true;
    default:
      return false;
  }
}

html_ctrl_impl::html_ctrl_impl(html_ctrl_host* host) : engine_(std::make_unique<Engine>(host)) {}
// Defined here because destroying `engine_` needs the complete Engine type, which only this source
// file has.
html_ctrl_impl::~html_ctrl_impl() = default;

int32_t html_ctrl_impl::width() const { return engine_->view_w; }
int32_t html_ctrl_impl::height() const { return engine_->view_h; }
// May be larger than the view, since a smaller view keeps the bitmap it has; 0 before there is
// one.
int32_t html_ctrl_impl::bitmap_width() const { return engine_->bitmap ? engine_->bitmap->surface().width() : 0; }
int32_t html_ctrl_impl::bitmap_height() const { return engine_->bitmap ? engine_->bitmap->surface().height() : 0; }
int32_t html_ctrl_impl::scroll_x() const { return engine_->scroll_x; }
int32_t html_ctrl_impl::scroll_y() const { return engine_->scroll_y; }
int32_t html_ctrl_impl::document_width() const { return engine_->doc_w(); }
int32_t html_ctrl_impl::document_height() const { return engine_->doc_h(); }
Colour html_ctrl_impl::background() const { return engine_->background; }
const HtmlScrollBarLook& html_ctrl_impl::scrollbar_look() const { return engine_->look; }
// Null until a resize creates the bitmap. A later resize may replace it, so the pointer should not
// be kept across one.
const platform::MemorySurface* html_ctrl_impl::bitmap() const {
  return engine_->bitmap ? &engine_->bitmap->surface() : nullptr;
}
const std::string& html_ctrl_impl::refusal() const { return engine_->refusal; }

// The one door through which the html_ctrl_ functions below reach the view's engine and last mouse
// event.
struct ViewAccess {
  static html_ctrl_impl::Engine& engine(html_ctrl_impl& view) { return *view.engine_; }
  static html_ctrl_impl::MouseEvent& last_mouse(html_ctrl_impl& view) { return view.last_mouse_; }
};

std::unique_ptr<html_ctrl_impl> html_ctrl_create(html_ctrl_host* host) {
  return std::make_unique<html_ctrl_impl>(host);
}

void html_ctrl_load_text(html_ctrl_impl& view, const char* utf8) { ViewAccess::engine(view).Load(utf8); }

void html_ctrl_resize(html_ctrl_impl& view, int32_t width, int32_t height) {
  auto& e = ViewAccess::engine(view);
  width = std::max(width, 0);
  height = std::max(height, 0);
  // The bitmap is replaced before the view's size changes, so that Layout paints on one that can
  // hold the whole view. As the view is never larger than its bitmap, a new bitmap always comes
  // with a changed size, and Layout fills it.
  if (width > view.bitmap_width() || height > view.bitmap_height())
    e.bitmap = std::make_unique<Dib32Canvas>(static_cast<float>(width), static_cast<float>(height), false);
  if (width != e.view_w || height != e.view_h) {
    e.view_w = width;
    e.view_h = height;
    e.Layout();
  }
}

int32_t html_ctrl_draw(html_ctrl_impl& view, Canvas& canvas, int32_t x, int32_t y) {
  auto& e = ViewAccess::engine(view);
  // Returns 0 when there is nothing to show and 1 once the view was drawn.
  if (!e.bitmap || e.view_w <= 0 || e.view_h <= 0) return 0;
  platform::MemorySurface& source = e.bitmap->surface();
  // Whatever was drawn, every pixel shown is opaque.
  for (int32_t row = 0; row < source.height(); ++row) {
    // Text and blended shapes may leave other values in the fourth byte of a pixel, its alpha.
    uint8_t* p = source.display_row(row);
    for (int32_t col = 0; col < source.width(); ++col) p[4 * col + 3] = 255;
  }
  if (auto* device = static_cast<DeviceSurface*>(canvas.QueryType(type_ids::kDeviceSurface));
      device != nullptr && device->surface != nullptr) {
    // The visible block is the top-left view-sized corner of the bitmap.
    platform::blit_surface(*device->surface, x, y, e.view_w, e.view_h, source, 0, 0);
    return 1;
  }
  // A canvas without a device surface draws the block as a picture.
  Bitmap picture;
  // This picture borrows the surface's pixels and covers the whole bitmap, which may be larger
  // than the view.
  picture.width = source.width();
  picture.height = source.height();
  picture.format = kBitmap32;
  picture.pixels = source.bits();
  const RectF target{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + source.width()),
                     static_cast<float>(y + source.height())};
  const RectF saved = canvas.GetClipRect();
  // Cuts the drawing to the view's size, so that bitmap pixels beyond the view stay hidden.
  canvas.SetClipRect(intersect(saved, {static_cast<float>(x), static_cast<float>(y),
                                       static_cast<float>(x + e.view_w), static_cast<float>(y + e.view_h)}));
  canvas.DrawBitmap(&picture, target, false, 255);
  canvas.SetClipRect(saved);
  // The pixels belong to the surface, so the borrowed pointer is taken back before `picture` is
  // destroyed.
  picture.pixels = nullptr;
  return 1;
}

void html_ctrl_scroll_by(html_ctrl_impl& view, int32_t dx, int32_t dy) {
  auto& e = ViewAccess::engine(view);
  // The content follows the movement, so the position goes the other way: at scroll 100, dy = 30
  // leads to 70 and shows an earlier part. The 64-bit difference is clamped, so extreme values
  // cannot overflow.
  e.ScrollTo(static_cast<int32_t>(std::clamp<int64_t>(int64_t{e.scroll_x} - dx, INT32_MIN, INT32_MAX)),
             static_cast<int32_t>(std::clamp<int64_t>(int64_t{e.scroll_y} - dy, INT32_MIN, INT32_MAX)));
}

void html_ctrl_set_background(html_ctrl_impl& view, Colour colour) {
  auto& e = ViewAccess::engine(view);
  // Setting the same colour again costs no repaint and raises no refresh.
  if (e.background == colour) return;
  e.background = colour;
  e.RefreshAll();
}

void html_ctrl_set_scrollbar_look(html_ctrl_impl& view, const HtmlScrollBarLook& look) {
  auto& e = ViewAccess::engine(view);
  // The layout does not depend on the look of the bars, so painting again is enough.
  if (e.look == look) return;
  e.look = look;
  e.RefreshAll();
}

bool html_ctrl_mouse(html_ctrl_impl& view, int32_t code, uint32_t buttons, uint32_t, int32_t x, int32_t y) {
  // Recorded before it is handled, so a host called back during the event already finds it. The
  // unnamed argument is not used.
  ViewAccess::last_mouse(view) = {code, buttons, x, y};
  return ViewAccess::engine(view).Mouse(code, buttons, x, y);
}
