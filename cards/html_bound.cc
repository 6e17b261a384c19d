#include "cards/html_bound.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

bool tag_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char tag_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

template <size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements that never hold content.
constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                      "link", "meta", "param", "source", "track", "wbr", "keygen"};
// Elements the parser keeps in its list of active formatting elements.
constexpr std::string_view kFormatting[] = {"a", "b", "big", "code", "em", "font", "i",
                                            "nobr", "s", "small", "strike", "strong", "tt", "u"};
// Elements whose start closes an open p.
constexpr std::string_view kClosesP[] = {
    "address", "article", "aside", "blockquote", "center", "dd", "details", "dialog", "dir", "div", "dl", "dt",
    "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup",
    "hr", "li", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "ul"};
// Other elements before which the parser does not reopen formatting elements.
constexpr std::string_view kNoReopen[] = {"base", "body", "caption", "col", "colgroup", "frameset", "head",
                                          "html", "link", "meta", "noscript", "script", "style", "table",
                                          "tbody", "td", "template", "tfoot", "th", "thead", "title", "tr"};
// Elements an implied close does not reach past.
constexpr std::string_view kScope[] = {"applet", "button", "caption", "html", "marquee", "object",
                                       "table", "td", "template", "th"};
constexpr std::string_view kListScope[] = {"applet", "button", "caption", "dl", "html", "marquee", "object",
                                           "ol", "table", "td", "template", "th", "ul"};
constexpr std::string_view kTableScope[] = {"html", "table", "template"};
// Elements whose content is text to the parser.
constexpr std::string_view kRawText[] = {"script", "style", "textarea", "title", "xmp", "plaintext"};
// Elements that put a marker in the list of active formatting elements.
constexpr std::string_view kMarkers[] = {"applet", "caption", "marquee", "object", "td", "th"};

// The most active formatting elements the scan follows; a document that leaves more open at
// once is refused (the parser would reopen all of them in every later paragraph).
constexpr size_t kMaxActiveFormatting = 64;

size_t find_no_case(std::string_view text, std::string_view what, size_t from) {
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && tag_lower(text[i + k]) == what[k]) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

// The tree the parser will build, as far as its size goes.
class TreeEstimate {
 public:
  explicit TreeEstimate(bool nesting_only) : nesting_only_(nesting_only) {}

  const std::string& refusal() const { return refusal_; }
  int32_t elements() const { return elements_; }

  void Text() { Reopen(); }

  void Start(const std::string& name, std::string_view attributes) {
    if (name == "p" || one_of(name, kClosesP)) CloseInScope("p", kScope);
    if (name == "li") CloseInScope("li", kListScope);
    if (name == "dd" || name == "dt") {
      CloseInScope("dd", kListScope);
      CloseInScope("dt", kListScope);
    }
    if (name == "td" || name == "th") {
      CloseInScope("td", kTableScope);
      CloseInScope("th", kTableScope);
    }
    if (name == "tr") CloseInScope("tr", kTableScope);
    if (name == "option" && !stack_.empty() && stack_.back().name == "option") PopTo(stack_.size() - 1);
    if (!one_of(name, kClosesP) && !one_of(name, kNoReopen)) Reopen();
    if (one_of(name, kFormatting)) {
      AddFormatting(name, attributes);
      Push(name, next_id_ - 1);
      return;
    }
    Count();
    // The parser ignores "/>" on elements that hold content: they open as any other.
    if (one_of(name, kVoid)) return;
    Push(name, 0);
    if (one_of(name, kMarkers)) active_.push_back(Entry{});
  }

  void End(const std::string& name) {
    if (one_of(name, kFormatting)) {
      // The latest active element of that name, after the last marker.
      for (size_t i = active_.size(); i > 0 && !active_[i - 1].marker; --i) {
        Entry& entry = active_[i - 1];
        if (entry.name != name) continue;
        const uint64_t id = entry.id;
        const bool open = entry.open;
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        if (open) {
          for (size_t k = stack_.size(); k > 0; --k)
            if (stack_[k - 1].id == id) {
              PopTo(k - 1);
              break;
            }
        }
        return;
      }
    }
    for (size_t k = stack_.size(); k > 0; --k)
      if (stack_[k - 1].name == name) {
        PopTo(k - 1);
        return;
      }
  }

 private:
  struct Open {
    std::string name;
    uint64_t id = 0;  // its entry among the active formatting elements, 0 for none
  };
  struct Entry {
    bool marker = true;
    std::string name;
    std::string key;  // name and attributes: entries alike
    uint64_t id = 0;
    bool open = false;  // the element is on the stack
  };

  void Refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
  }

  void Count() {
    if (!nesting_only_ && ++elements_ > kMaxHtmlElements) Refuse("more than " + std::to_string(kMaxHtmlElements) + " elements");
  }

  void Push(const std::string& name, uint64_t id) {
    stack_.push_back(Open{name, id});
    if (stack_.size() > static_cast<size_t>(kMaxHtmlNesting))
      Refuse("elements nested more than " + std::to_string(kMaxHtmlNesting) + " deep");
  }

  // Pops the stack down to (and with) index `k`: formatting elements popped stay active,
  // closed; a popped cell or caption drops the active elements up to its marker.
  void PopTo(size_t k) {
    while (stack_.size() > k) {
      const Open top = std::move(stack_.back());
      stack_.pop_back();
      if (top.id != 0) {
        for (Entry& entry : active_)
          if (!entry.marker && entry.id == top.id) entry.open = false;
      } else if (one_of(top.name, kMarkers)) {
        while (!active_.empty()) {
          const bool marker = active_.back().marker;
          active_.pop_back();
          if (marker) break;
        }
      }
    }
  }

  // Closes the nearest open `name` unless one of `scope` stands above it.
  template <size_t N>
  void CloseInScope(std::string_view name, const std::string_view (&scope)[N]) {
    for (size_t k = stack_.size(); k > 0; --k) {
      if (stack_[k - 1].name == name) {
        PopTo(k - 1);
        return;
      }
      if (one_of(stack_[k - 1].name, scope)) return;
    }
  }

  void AddFormatting(const std::string& name, std::string_view attributes) {
    std::string key = name;
    key += ' ';
    key.append(attributes);
    // At most three alike after the last marker: the earliest goes.
    size_t alike = 0, earliest = 0;
    for (size_t i = active_.size(); i > 0 && !active_[i - 1].marker; --i)
      if (active_[i - 1].key == key) {
        ++alike;
        earliest = i - 1;
      }
    if (alike >= 3) active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(earliest));
    Entry entry;
    entry.marker = false;
    entry.name = name;
    entry.key = std::move(key);
    entry.id = next_id_++;
    entry.open = true;
    active_.push_back(std::move(entry));
    if (active_.size() > kMaxActiveFormatting)
      Refuse("more than " + std::to_string(kMaxActiveFormatting) + " formatting elements left open");
    Count();
  }

  // Opens again every active formatting element after the last open one or marker.
  void Reopen() {
    size_t i = active_.size();
    while (i > 0 && !active_[i - 1].marker && !active_[i - 1].open) --i;
    for (; i < active_.size() && refusal_.empty(); ++i) {
      Entry& entry = active_[i];
      entry.id = next_id_++;
      entry.open = true;
      Push(entry.name, entry.id);
      Count();
    }
  }

  bool nesting_only_;
  std::vector<Open> stack_;
  std::vector<Entry> active_;
  uint64_t next_id_ = 1;
  int32_t elements_ = 0;
  std::string refusal_;
};

// One pass over the markup; `nesting_only` leaves out the count and the style sheets.
HtmlScan scan(std::string_view text, bool nesting_only) {
  HtmlScan result;
  if (!nesting_only && text.size() > kMaxHtmlTextBytes) {
    result.refusal = "more than " + std::to_string(kMaxHtmlTextBytes >> 10) + " KiB of text";
    return result;
  }
  TreeEstimate tree(nesting_only);
  size_t style_bytes = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && tree.refusal().empty()) {
    size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) lt = n;
    for (size_t k = i; k < lt; ++k)
      if (!html_space(text[k])) {
        tree.Text();
        break;
      }
    if (lt >= n) break;
    i = lt + 1;
    if (text.compare(i, 3, "!--") == 0) {
      const size_t end = text.find("-->", i + 3);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (i < n && (text[i] == '!' || text[i] == '?')) {
      const size_t end = text.find('>', i);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    const bool closing = i < n && text[i] == '/';
    if (closing) ++i;
    if (i >= n || !tag_letter(text[i])) {
      tree.Text();
      continue;
    }
    std::string name;
    while (i < n && !html_space(text[i]) && text[i] != '>' && text[i] != '/') {
      if (name.size() < 16) name.push_back(tag_lower(text[i]));
      ++i;
    }
    // The attributes, up to the end of the tag past quoted values.
    const size_t attributes_at = i;
    char quote = 0;
    size_t attributes_end = n;
    for (; i < n; ++i) {
      const char c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        attributes_end = i;
        ++i;
        break;
      }
    }
    if (closing) {
      tree.End(name);
      continue;
    }
    tree.Start(name, text.substr(attributes_at, attributes_end - attributes_at));
    if (one_of(name, kRawText)) {
      const size_t end = name == "plaintext" ? std::string_view::npos : find_no_case(text, "</" + name, i);
      const size_t body_end = end == std::string_view::npos ? n : end;
      if (name == "style" && !nesting_only) {
        const std::string_view css = text.substr(i, body_end - i);
        style_bytes += css.size();
        int32_t blocks = 0;
        result.refusal = style_bytes > kMaxHtmlStyleBytes
                             ? "more than " + std::to_string(kMaxHtmlStyleBytes >> 10) + " KiB of style sheets"
                             : css_refusal(css, &blocks);
        result.style_blocks += blocks;
        if (!result.refusal.empty()) return result;
      }
      tree.End(name);
      i = body_end;
    }
  }
  result.refusal = tree.refusal();
  result.elements = tree.elements();
  if (result.refusal.empty() && static_cast<int64_t>(result.style_blocks) * result.elements > kMaxHtmlStyleWork)
    result.refusal = "style sheets too large for " + std::to_string(result.elements) + " elements";
  return result;
}

}  // namespace

HtmlScan html_scan(std::string_view html) { return scan(html, false); }

bool html_nesting_within_bound(std::string_view text) { return scan(text, true).refusal.empty(); }

std::string css_refusal(std::string_view css, int32_t* blocks) {
  if (blocks != nullptr) *blocks = 0;
  if (css.size() > kMaxHtmlStyleBytes) return "more than " + std::to_string(kMaxHtmlStyleBytes >> 10) + " KiB of style sheets";
  int32_t depth = 0;
  for (size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
    } else if (c == '"' || c == '\'') {
      for (++i; i < css.size() && css[i] != c && css[i] != '\n'; ++i)
        if (css[i] == '\\') ++i;
    } else if (c == '{') {
      if (blocks != nullptr) ++*blocks;
      if (++depth > kMaxCssNesting) return "style blocks nested more than " + std::to_string(kMaxCssNesting) + " deep";
    } else if (c == '}') {
      if (depth > 0) --depth;
    }
  }
  return {};
}

std::string html_refusal_page(const std::string& reason) {
  std::string page = "<html><body><p>This page cannot be shown: it holds ";
  for (char c : reason) {
    if (c == '<') page += "&lt;";
    else if (c == '&') page += "&amp;";
    else page += c;
  }
  page += ".</p></body></html>";
  return page;
}
