// HTML panels through our document container beside litehtml's own floor. Three pages at
// 400 x 600: the about page (all five rows and a 120 x 40 logo) and a feature card of 30
// rows (the default card's markup and classes), each loaded, laid out and painted into the
// panel's bitmap by `HtmlPanel::LoadText`; beside them the same HTML parsed and laid out by
// litehtml through a bare container that measures text with FreeType (the same face, the
// same pixel sizes) and draws nothing, in the same run. And the drag-scroll frame: one
// pointer move of a drag over a long page (the card repeated), which scrolls and repaints
// the whole 400 x 600 view (aim: at most 8 ms). And documents at the bounds a document must
// keep to (cards/html_bound.h), through the panel and through bare litehtml (aim: laid out
// within 1 s), and hostile documents the panel refuses (the scan and the message page).
#include <benchmark/benchmark.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <litehtml/litehtml.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/about_page.h"
#include "cards/html_panel.h"
#include "platform/app_log.h"
#include "platform/text_convert.h"
#include "tests/support/png_writer.h"

namespace {

constexpr int kWidth = 400, kHeight = 600;

std::vector<uint8_t> logo_png() {
  PngPicture p;
  p.width = 120;
  p.height = 40;
  p.rows.assign(40, std::vector<uint8_t>(120 * 3, 0x70));
  return write_png(p);
}

std::u16string about_page() {
  Pexlor::App::AboutPageInput in;
  in.labels = {u"Publisher: ", u"Company: ", u"URL: ", u"E-mail: ", u"Creation date: "};
  in.values = {u"Survey Office", u"Moss & Co", u"https://example.org/maps", u"maps@example.org", u"05.03.2010"};
  in.colours = {0xFFFDF9F5u, 0xFFA84707u, 0xFFA84707u, 0xFFD9C0A1u};
  in.logo = true;
  return Pexlor::App::build_about_page(in);
}

// A feature card of `rows` rows in the default card's markup.
std::u16string card_page(int rows) {
  std::u16string page =
      u"<style>.leftcolumn{font-weight:bold;color:#a3a3a3;padding-right:10px;padding-left:4px;border-bottom:1px "
      u"solid #cccccc;}.rightcolumn{color:#555555;padding-left:10px;padding-right:4px;border-bottom:1px solid "
      u"#cccccc;}</style><body style=\"background-image:none; background-color:#ffffff;\"><table width=\"100%\" "
      u"cellpadding=\"0\" cellspacing=\"0\" border=\"0\">";
  for (int i = 0; i < rows; ++i) {
    const std::u16string n = platform::utf8_to_utf16(std::to_string(i));
    page += u"<tr><td class=\"leftcolumn\">FIELD_" + n + u"</td><td class=\"rightcolumn\"><span style=\"color:" +
            (i % 2 ? std::u16string(u"#050") : std::u16string(u"#00f")) + u";\">Value of row " + n +
            u", a short text</span></td></tr>";
  }
  return page + u"</table></body>";
}

struct LogoProvider final : HtmlResourceProvider {
  std::vector<uint8_t> png = logo_png();
  bool provide(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) override {
    if (std::strcmp(url, "logo") != 0) return false;
    *bytes = static_cast<uint8_t*>(alloc->allocate(png.size()));
    std::memcpy(*bytes, png.data(), png.size());
    *length = png.size();
    return true;
  }
};

void run_panel(benchmark::State& state, const std::u16string& page) {
  LogoProvider logo;
  HtmlPanel panel;
  panel.SetResourceProvider(&logo);
  panel.Resize(kWidth, kHeight);
  for (auto _ : state) {
    panel.LoadText(page);
    benchmark::DoNotOptimize(panel.view().document_height());
  }
}

void BM_AboutPage_OurContainer(benchmark::State& state) { run_panel(state, about_page()); }
BENCHMARK(BM_AboutPage_OurContainer)->Unit(benchmark::kMicrosecond);

void BM_Card30_OurContainer(benchmark::State& state) { run_panel(state, card_page(30)); }
BENCHMARK(BM_Card30_OurContainer)->Unit(benchmark::kMicrosecond);

// --- the bare container: FreeType advances, nothing drawn ---

std::string sans_face_path() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Arial"));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string path;
  FcChar8* file = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
    path = reinterpret_cast<const char*>(file);
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return path;
}

class BareContainer final : public litehtml::document_container {
 public:
  BareContainer() {
    FT_Init_FreeType(&library_);
    FT_New_Face(library_, sans_face_path().c_str(), 0, &face_);
  }
  ~BareContainer() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }

  litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int, litehtml::font_style, unsigned int,
                                 litehtml::font_metrics* fm) override {
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size));
    const int ascent = static_cast<int>(face_->size->metrics.ascender >> 6);
    const int descent = static_cast<int>(-face_->size->metrics.descender >> 6);
    if (fm != nullptr) {
      fm->ascent = ascent;
      fm->descent = descent;
      fm->height = ascent + descent;
      fm->x_height = size / 2;
      fm->draw_spaces = false;
    }
    sizes_.push_back(size);
    return sizes_.size();
  }
  void delete_font(litehtml::uint_ptr) override {}
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    const int size = sizes_[font - 1];
    if (size != current_) {
      FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size));
      current_ = size;
      advances_.clear();
    }
    long sum = 0;
    for (const char16_t c : platform::utf8_to_utf16(text)) {
      auto it = advances_.find(c);
      if (it == advances_.end()) {
        FT_Load_Char(face_, c, FT_LOAD_DEFAULT);
        it = advances_.emplace(c, face_->glyph->advance.x).first;
      }
      sum += it->second;
    }
    return static_cast<int>(sum >> 6);
  }
  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color,
                 const litehtml::position&) override {}
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 13; }
  const litehtml::tchar_t* get_default_font_name() const override { return "Arial"; }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*, litehtml::size& sz) override {
    sz.width = std::strcmp(src, "logo") == 0 ? 120 : 0;
    sz.height = std::strcmp(src, "logo") == 0 ? 40 : 0;
  }
  void draw_background(litehtml::uint_ptr, const litehtml::background_paint&) override {}
  void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
  void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
  void del_clip() override {}
  void get_client_rect(litehtml::position& client) const override { client = {0, 0, kWidth, kHeight}; }
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = kWidth;
    media.height = media.device_height = kHeight;
    media.color = 8;
    media.resolution = 96;
  }
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::vector<int> sizes_;
  int current_ = 0;
  std::map<char16_t, long> advances_;
};

void run_bare(benchmark::State& state, const std::u16string& page) {
  litehtml::context context;
  context.load_master_stylesheet(html_master_style_sheet());
  const std::string utf8 = platform::utf16_to_utf8(page);
  BareContainer container;
  for (auto _ : state) {
    auto document = litehtml::document::createFromUTF8(utf8.c_str(), &container, &context);
    document->render(kWidth);
    benchmark::DoNotOptimize(document->height());
  }
}

void BM_AboutPage_BareLitehtml(benchmark::State& state) { run_bare(state, about_page()); }
BENCHMARK(BM_AboutPage_BareLitehtml)->Unit(benchmark::kMicrosecond);

void BM_Card30_BareLitehtml(benchmark::State& state) { run_bare(state, card_page(30)); }
BENCHMARK(BM_Card30_BareLitehtml)->Unit(benchmark::kMicrosecond);

// One frame of a drag: the pointer moves by a pixel, the page follows and the whole view
// is painted again.
void BM_DragScrollFrame(benchmark::State& state) {
  HtmlPanel panel;
  panel.Resize(kWidth, kHeight);
  panel.LoadText(card_page(300));
  panel.OnMouseDown(100, 300);
  float y = 300;
  float step = -1;
  for (auto _ : state) {
    y += step;
    if (y < 50 || y > 550) step = -step;
    panel.OnMouseMove(100, y);
  }
  panel.OnMouseUp(100, y);
  state.counters["scroll_y"] = panel.view().scroll_y();
}
BENCHMARK(BM_DragScrollFrame)->Unit(benchmark::kMillisecond);

std::u16string repeated(const std::u16string& s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Documents just within the bounds: 0 text near the byte limit, 1 elements near the count
// limit, 2 nesting at the limit, 3 style rules near the limit of rules times elements over
// 2,000 paragraphs.
std::u16string page_at_the_bounds(int64_t shape) {
  switch (shape) {
    case 0: return u"<p>" + repeated(u"lorem ipsum dolor sit amet, ", static_cast<int>(kMaxHtmlTextBytes / 28 - 8));
    case 1: return repeated(u"<p>x", kMaxHtmlElements - 100);
    case 2: return repeated(u"<div>", kMaxHtmlNesting - 4) + u"x";
    default: {
      std::u16string page = u"<style>";
      for (int64_t i = 0; i < kMaxHtmlStyleWork / 4100; ++i) {
        const std::string rule = "p.c" + std::to_string(i) + " span { color: #" + std::to_string(100000 + i) + " }\n";
        page += std::u16string(rule.begin(), rule.end());
      }
      page += u"</style>";
      for (int i = 0; i < 2000; ++i) {
        const std::string p = "<p class=\"c" + std::to_string(i) + "\"><span>x</span></p>";
        page += std::u16string(p.begin(), p.end());
      }
      return page;
    }
  }
}

void BM_AtTheBounds_OurContainer(benchmark::State& state) {
  run_panel(state, page_at_the_bounds(state.range(0)));
}
BENCHMARK(BM_AtTheBounds_OurContainer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_AtTheBounds_BareLitehtml(benchmark::State& state) {
  run_bare(state, page_at_the_bounds(state.range(0)));
}
BENCHMARK(BM_AtTheBounds_BareLitehtml)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Refused documents: 0 a 100 MB text, 1 formatting elements reopened across 20,000
// paragraphs, 2 20,000 nested @media blocks, 3 100,000 nested elements.
void BM_Refused_OurContainer(benchmark::State& state) {
  std::u16string page;
  switch (state.range(0)) {
    case 0: page = u"<p>" + std::u16string(100u << 20, u'a'); break;
    case 1:
      for (int i = 0; i < 20000; ++i) {
        const std::string p = "<p><b id=\"b" + std::to_string(i) + "\">x</p>";
        page += std::u16string(p.begin(), p.end());
      }
      break;
    case 2: page = u"<style>" + repeated(u"@media all{", 20000) + u"</style><p>x</p>"; break;
    default: page = repeated(u"<div>", 100000) + u"x";
  }
  platform::set_log_sink([](std::string_view) {});
  run_panel(state, page);
  platform::set_log_sink(nullptr);
}
BENCHMARK(BM_Refused_OurContainer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
