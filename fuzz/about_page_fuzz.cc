// The about page over arbitrary property texts: the input, split at NUL bytes, gives the
// five row values (as UTF-8, or Latin-1 where it is not). The page must show every value
// that is not blank as its own visible text (the escaped text read back equals the value),
// never add markup of its own to the page, and load into an HTML panel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/about_page.h"
#include "cards/html_panel.h"
#include "platform/text_convert.h"

namespace {

std::u16string unescape(std::u16string_view s) {
  static constexpr std::pair<std::u16string_view, char16_t> kEntities[] = {
      {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}};
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [entity, c] : kEntities)
      if (s.substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        matched = true;
        break;
      }
    if (!matched) out.push_back(s[i++]);
  }
  return out;
}

bool blank(std::u16string_view s) { return s.find_first_not_of(u" \t\r\n\v\f") == std::u16string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Pexlor::App;
  AboutPageInput in;
  in.labels = {u"Publisher: ", u"Company: ", u"URL: ", u"E-mail: ", u"Creation date: "};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (int i = 0; i < kAboutRows && at <= bytes.size(); ++i) {
    const size_t end = std::min(bytes.find('\0', at), bytes.size());
    in.values[static_cast<size_t>(i)] = platform::utf8_or_latin1_to_utf16(bytes.substr(at, end - at));
    at = end + 1;
  }
  in.logo = size % 2 == 1;
  const std::u16string page = build_about_page(in);

  // Each shown value sits between its cell's start and end, on lines of its own.
  const int last = in.values[4].empty() ? 3 : 4;
  size_t from = 0;
  for (int i = 0; i <= last; ++i) {
    const std::u16string& value = in.values[static_cast<size_t>(i)];
    if (blank(value)) continue;
    const std::u16string_view start = u"width=\"100%\">\n        ";
    const size_t s = page.find(start, from);
    if (s == std::u16string::npos) std::abort();
    const size_t e = page.find(u"\n      </td>", s);
    if (e == std::u16string::npos) std::abort();
    std::u16string_view shown(page.data() + s + start.size(), e - s - start.size());
    if (i == 2 || i == 3) {
      // <a href="TARGET">TEXT</a>
      const size_t close = shown.find(u"\">");
      if (shown.substr(0, 9) != u"<a href=\"" || close == std::u16string_view::npos ||
          shown.substr(shown.size() - 4) != u"</a>")
        std::abort();
      const std::u16string target = unescape(shown.substr(9, close - 9));
      if (target != (i == 3 ? u"mailto:" + value : value)) std::abort();
      shown = shown.substr(close + 2, shown.size() - close - 2 - 4);
    }
    if (shown.find_first_of(u"<>\"") != std::u16string_view::npos) std::abort();
    if (unescape(shown) != value) std::abort();
    from = e;
  }
  // No markup beyond the page's own: one table, one body.
  if (page.find(u"<table") != page.rfind(u"<table") || page.find(u"<body") != page.rfind(u"<body")) std::abort();

  HtmlPanel panel;
  panel.Resize(120, 60);
  panel.LoadText(page);
  return 0;
}
