#include "cards/template_script.h"

#include <string>
#include <string_view>

namespace Pexlor::Cards {

using sunvex::str_t;

namespace {

// Appends `text` with every apostrophe written as backslash and apostrophe.
void append_quoted(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    if (c == u'\'') out += u'\\';
    out += c;
  }
}

}  // namespace

str_t template_to_script(const str_t& template_text) {
  const std::u16string_view all = template_text.view();
  std::u16string script;
  script.reserve(all.size() + all.size() / 2 + 16);
  bool in_code = false;
  size_t start = 0;
  while (start <= all.size()) {
    // A line ends at CR LF, at a lone CR or at a lone LF, whichever the template's editor
    // wrote; blank lines vanish.
    size_t end = all.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = all.size();
    std::u16string_view line = all.substr(start, end - start);
    start = end + (end + 1 < all.size() && all[end] == u'\r' && all[end + 1] == u'\n' ? 2 : 1);
    if (line.empty()) continue;
    for (;;) {
      if (in_code) {
        const size_t p = line.find(u"%>");
        if (p == std::u16string_view::npos) {
          script += line;
          script += u"\r\n";
          break;
        }
        script += line.substr(0, p);
        in_code = false;
        line = line.substr(p + 2);
        // What follows a block on its line (an echo, another block) starts a statement of
        // its own: a line feed ends a block that has no semicolon of its own (automatic
        // semicolon insertion) and keeps a control header such as "for (...)" the head of
        // the statement that follows.
        if (p > 0) script += u'\n';
      } else {
        const size_t p = line.find(u"<%");
        if (p == std::u16string_view::npos) {
          script += u"echo('";
          append_quoted(script, line);
          script += u"\\r\\n');\r\n";
          break;
        }
        if (p > 0) {
          script += u"echo('";
          append_quoted(script, line.substr(0, p));
          script += u"');";
        }
        in_code = true;
        line = line.substr(p + 2);
      }
    }
  }
  return str_t(std::u16string_view(script));
}

// ---- for-in rewrite

namespace {

bool is_ident_start(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' || c >= 0x80;
}
bool is_ident_part(char16_t c) { return is_ident_start(c) || (c >= u'0' && c <= u'9'); }
bool is_space(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x0B || c == 0x0C || c == 0xA0 ||
         c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

// What the last significant token was: it decides whether a "/" starts a regular
// expression or divides.
enum class Prev { kNone, kValue, kPunct, kCloser, kDot };

// Rewrites one text. Header scans share a budget of characters (a few times the script's
// length) and nested rewrites a depth limit, so that no text makes the rewrite slow or deep:
// past either, the rest is left as it is (the engine then judges it).
class Rewriter {
 public:
  Rewriter(std::u16string_view s, int& counter, size_t& budget, int depth)
      : s_(s), counter_(counter), budget_(budget), depth_(depth) {}

  std::u16string run() {
    std::u16string out;
    out.reserve(s_.size() + 64);
    size_t copied = 0;
    size_t i = 0;
    Prev prev = Prev::kNone;
    while (i < s_.size()) {
      const char16_t c = s_[i];
      if (is_space(c)) {
        ++i;
      } else if (skip_comment(i)) {
      } else if (c == u'\'' || c == u'"') {
        skip_string(i);
        prev = Prev::kValue;
      } else if (c == u'/') {
        if (regex_allowed(prev)) {
          skip_regex(i);
          prev = Prev::kValue;
        } else {
          ++i;
          prev = Prev::kPunct;
        }
      } else if (is_ident_start(c)) {
        const size_t begin = i;
        while (i < s_.size() && is_ident_part(s_[i])) ++i;
        const std::u16string_view word = s_.substr(begin, i - begin);
        if (word == u"for" && prev != Prev::kDot) {
          std::u16string header;
          size_t after = 0;
          if (rewrite_header(i, header, after)) {
            out.append(s_.substr(copied, begin - copied));
            out += header;
            copied = i = after;
            prev = Prev::kCloser;
            continue;
          }
        }
        prev = keyword_before_expression(word) ? Prev::kPunct : Prev::kValue;
      } else if (c >= u'0' && c <= u'9') {
        while (i < s_.size() && (is_ident_part(s_[i]) || s_[i] == u'.')) ++i;
        prev = Prev::kValue;
      } else {
        ++i;
        prev = c == u')' || c == u']' ? Prev::kCloser : c == u'.' ? Prev::kDot : Prev::kPunct;
      }
    }
    out.append(s_.substr(copied));
    return out;
  }

 private:
  static bool keyword_before_expression(std::u16string_view w) {
    return w == u"return" || w == u"typeof" || w == u"instanceof" || w == u"in" || w == u"of" || w == u"new" ||
           w == u"delete" || w == u"void" || w == u"throw" || w == u"case" || w == u"do" || w == u"else";
  }
  static bool regex_allowed(Prev prev) { return prev == Prev::kNone || prev == Prev::kPunct; }

  bool skip_comment(size_t& i) const {
    if (s_[i] != u'/' || i + 1 >= s_.size()) return false;
    if (s_[i + 1] == u'/') {
      i += 2;
      while (i < s_.size() && s_[i] != u'\n' && s_[i] != u'\r') ++i;
      return true;
    }
    if (s_[i + 1] == u'*') {
      const size_t end = s_.find(u"*/", i + 2);
      i = end == std::u16string_view::npos ? s_.size() : end + 2;
      return true;
    }
    return false;
  }
  void skip_string(size_t& i) const {
    const char16_t quote = s_[i++];
    while (i < s_.size() && s_[i] != quote) {
      if (s_[i] == u'\\') ++i;
      else if (s_[i] == u'\n') return;  // unterminated: the engine reports it
      ++i;
    }
    if (i < s_.size()) ++i;
  }
  void skip_regex(size_t& i) const {
    ++i;
    bool in_class = false;
    while (i < s_.size()) {
      const char16_t c = s_[i];
      if (c == u'\\') {
        i += 2;
        continue;
      }
      if (c == u'\n' || c == u'\r') return;
      ++i;
      if (c == u'[') in_class = true;
      else if (c == u']') in_class = false;
      else if (c == u'/' && !in_class) break;
    }
    while (i < s_.size() && is_ident_part(s_[i])) ++i;  // flags
  }
  void skip_space_and_comments(size_t& i) const {
    while (i < s_.size()) {
      if (is_space(s_[i])) ++i;
      else if (!skip_comment(i)) return;
    }
  }

  // At `i`, just after "for": rewrites a for-in or for-each header into `header`;
  // `after` is the position after its closing parenthesis.
  bool rewrite_header(size_t i, std::u16string& header, size_t& after) {
    if (depth_ >= kMaxDepth) return false;
    skip_space_and_comments(i);
    bool each = false;
    if (s_.substr(i, 4) == u"each" && (i + 4 >= s_.size() || !is_ident_part(s_[i + 4]))) {
      each = true;
      i += 4;
      skip_space_and_comments(i);
    }
    if (i >= s_.size() || s_[i] != u'(') return false;
    const size_t open = i++;
    int depth = 0;
    size_t in_at = std::u16string_view::npos;
    Prev prev = Prev::kPunct;
    size_t close = std::u16string_view::npos;
    // Whatever way the scan ends, what it read is charged to the budget.
    struct Charge {
      size_t& budget;
      const size_t& position;
      size_t start;
      ~Charge() {
        const size_t n = position - start;
        budget = n >= budget ? 0 : budget - n;
      }
    } charge{budget_, i, i};
    while (i < s_.size()) {
      if (i - charge.start >= budget_) return false;
      const char16_t c = s_[i];
      if (is_space(c)) {
        ++i;
      } else if (skip_comment(i)) {
      } else if (c == u'\'' || c == u'"') {
        skip_string(i);
        prev = Prev::kValue;
      } else if (c == u'/') {
        if (regex_allowed(prev)) {
          skip_regex(i);
          prev = Prev::kValue;
        } else {
          ++i;
          prev = Prev::kPunct;
        }
      } else if (is_ident_start(c)) {
        const size_t begin = i;
        while (i < s_.size() && is_ident_part(s_[i])) ++i;
        const std::u16string_view word = s_.substr(begin, i - begin);
        if (depth == 0 && word == u"in" && prev != Prev::kDot && in_at == std::u16string_view::npos) in_at = begin;
        prev = keyword_before_expression(word) ? Prev::kPunct : Prev::kValue;
      } else if (c >= u'0' && c <= u'9') {
        while (i < s_.size() && (is_ident_part(s_[i]) || s_[i] == u'.')) ++i;
        prev = Prev::kValue;
      } else {
        ++i;
        if (c == u'(' || c == u'[' || c == u'{') {
          ++depth;
        } else if (c == u')' || c == u']' || c == u'}') {
          if (depth == 0) {
            if (c != u')') return false;
            close = i - 1;
            break;
          }
          --depth;
        } else if (c == u';' && depth == 0) {
          return false;  // a C-style loop
        }
        prev = c == u')' || c == u']' ? Prev::kCloser : c == u'.' ? Prev::kDot : Prev::kPunct;
      }
    }
    if (close == std::u16string_view::npos || in_at == std::u16string_view::npos) return false;
    std::u16string_view target = trim(s_.substr(open + 1, in_at - open - 1));
    const std::u16string_view source = s_.substr(in_at + 2, close - in_at - 2);
    if (target.empty()) return false;
    bool declares = false;
    if (target.size() > 3 && target.substr(0, 3) == u"var" && is_space(target[3])) {
      declares = true;
      target = trim(target.substr(3));
    }
    const std::u16string it = u"__it" + to_u16(++counter_);
    const std::u16string expression = Rewriter(source, counter_, budget_, depth_ + 1).run();
    header = u"for (var ";
    if (declares) {
      header += target;
      header += u", ";
    }
    header += it + u" = __forin((" + expression + (each ? u"), true); " : u"), false); ");
    header += it + u".step() && ((";
    header += target;
    header += u" = " + it + u".v), true); )";
    after = close + 1;
    return true;
  }

  static std::u16string_view trim(std::u16string_view v) {
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    return v;
  }
  static std::u16string to_u16(int n) {
    std::u16string digits;
    do {
      digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
      n /= 10;
    } while (n > 0);
    return digits;
  }

  static constexpr int kMaxDepth = 32;

  std::u16string_view s_;
  int& counter_;
  size_t& budget_;
  int depth_;
};

}  // namespace

str_t rewrite_for_in(const str_t& script) {
  int counter = 0;
  size_t budget = 8 * static_cast<size_t>(script.length()) + 4096;
  const std::u16string out = Rewriter(script.view(), counter, budget, 0).run();
  return str_t(std::u16string_view(out));
}

}  // namespace Pexlor::Cards
