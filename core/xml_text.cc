#include "core/xml_text.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace sunvex {

namespace {

// The walk below follows TinyXML 2.6's parser in UTF-8 mode step by step; where TinyXML
// reports an error it stops (TinyXML stops the whole parse at its first error). Where this
// walk is more lenient than TinyXML (it does not compare end-tag names or look for repeated
// attributes) it only goes on after TinyXML has already stopped, which can only raise the
// depth it reports, never lower it.

// Bytes TinyXML takes as one character from a lead byte (1 for invalid leads).
int utf8_length(unsigned char b) {
  if (b < 0xC2) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 1;
}

// isspace: ASCII's white space is the same in every locale; only bytes from 0x80 up ask it.
bool is_space(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return true;
  return b >= 0x80 && std::isspace(b) != 0;
}
// TinyXML's letters: ASCII letters, and every byte from 127 up (below 127 its isalpha and
// isalnum are the ASCII ranges in every locale, so they are tested here without a call).
bool is_alpha(unsigned char b) { return b >= 127 || static_cast<unsigned char>((b | 0x20) - 'a') < 26; }
bool is_alnum(unsigned char b) { return is_alpha(b) || static_cast<unsigned char>(b - '0') < 10; }

// True when the text at `p` begins with the literal `tag` (it stops at the first byte that
// differs, the text's zero at the latest).
template <size_t N>
bool starts_with(const char* p, const char (&tag)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if (p[i] != tag[i]) return false;
  }
  return true;
}

bool starts_with_nocase(const char* p, const char* tag) {
  for (; *tag != 0; ++p, ++tag) {
    const unsigned char a = static_cast<unsigned char>(*p), b = static_cast<unsigned char>(*tag);
    if (a == 0) return false;
    const int la = a < 128 ? std::tolower(a) : a;
    if (la != std::tolower(b)) return false;
  }
  return true;
}

// White space, and the three byte-order-mark-like sequences TinyXML skips with it.
const char* skip_space(const char* p) {
  while (*p != 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
      p += 3;
    } else if (is_space(*p)) {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One entity starting at '&'; null where TinyXML fails.
const char* skip_entity(const char* p) {
  if (p[1] == '#' && p[2] != 0) {
    const bool hex = p[2] == 'x';
    if (hex && p[3] == 0) return nullptr;
    const char* q = std::strchr(p + (hex ? 3 : 2), ';');
    if (q == nullptr) return nullptr;
    const char* end = q + 1;
    for (--q; *q != (hex ? 'x' : '#'); --q) {
      if (hex ? !is_hex(*q) : !(*q >= '0' && *q <= '9')) return nullptr;
    }
    return end;
  }
  if (starts_with(p, "&amp;")) return p + 5;
  if (starts_with(p, "&lt;") || starts_with(p, "&gt;")) return p + 4;
  if (starts_with(p, "&quot;") || starts_with(p, "&apos;")) return p + 6;
  return p + 1;
}

// One character of text or of a quoted value. A lead byte takes its whole length even over
// the end of the text, which is why the text carries zero padding.
const char* next_char(const char* p) {
  const int n = utf8_length(static_cast<unsigned char>(*p));
  if (n == 1) return *p == '&' ? skip_entity(p) : p + 1;
  return p + n;
}

// Characters up to the quote `end`, then past it; null where TinyXML fails (also when
// nothing follows `end`).
const char* read_text_to(const char* p, char end) {
  while (p != nullptr && *p != 0 && *p != end) p = next_char(p);
  if (p == nullptr || *p == 0) return nullptr;
  ++p;
  return *p != 0 ? p : nullptr;
}

const char* read_name(const char* p) {
  if (!(is_alpha(static_cast<unsigned char>(*p)) || *p == '_')) return nullptr;
  while (*p != 0 && (is_alnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.' || *p == ':')) {
    ++p;
  }
  return p;
}

// name = value, with the value quoted or bare; null where TinyXML fails.
const char* skip_attribute(const char* p) {
  p = skip_space(p);
  if (*p == 0 || (p = read_name(p)) == nullptr) return nullptr;
  p = skip_space(p);
  if (*p != '=') return nullptr;
  p = skip_space(p + 1);
  if (*p == 0) return nullptr;
  if (*p == '\'' || *p == '"') return read_text_to(p + 1, *p);
  while (*p != 0 && !is_space(*p) && *p != '/' && *p != '>') {
    if (*p == '\'' || *p == '"') return nullptr;
    ++p;
  }
  return p;
}

const char* skip_declaration(const char* p) {
  p += 5;  // "<?xml"
  while (p != nullptr && *p != 0) {
    if (*p == '>') return p + 1;
    p = skip_space(p);
    if (starts_with_nocase(p, "version") || starts_with_nocase(p, "encoding") || starts_with_nocase(p, "standalone")) {
      p = skip_attribute(p);
    } else {
      while (*p != 0 && *p != '>' && !is_space(*p)) ++p;
    }
  }
  return nullptr;
}

template <size_t N>
const char* skip_past(const char* p, const char (&end)[N]) {
  while (*p != 0 && !(*p == end[0] && starts_with(p, end))) ++p;
  return *p != 0 ? p + (N - 1) : p;
}

}  // namespace

XmlMeasure measure_xml(const char* text, int max_depth, int max_attributes, int max_nodes) {
  XmlMeasure m;
  int level = 0;  // elements whose content the walk is inside
  const char* p = skip_space(text);
  while (p != nullptr && *p != 0) {
    // Every step of this loop reads one node, or ends one element.
    const bool end_tag = level > 0 && p[0] == '<' && p[1] == '/';
    if (!end_tag && ++m.nodes > max_nodes) {
      m.over_limit = true;
      return m;
    }
    if (level > 0 && *p != '<') {
      // Text: up to the next '<', which must not be the last character. Bytes below 0xC2
      // other than '&' are one character each.
      while (p != nullptr && *p != 0 && *p != '<') {
        const auto b = static_cast<unsigned char>(*p);
        p = b < 0xC2 && b != '&' ? p + 1 : next_char(p);
      }
      if (p == nullptr || *p == 0 || p[1] == 0) break;
      continue;
    }
    if (*p != '<') break;  // at the document level anything but markup ends the parse
    if (end_tag) {
      // The end tag of the innermost element: its name, white space and '>'.
      while (*p != 0 && *p != '>') ++p;
      if (*p == 0) break;
      --level;
      p = skip_space(p + 1);
      continue;
    }
    if (p[1] == '?' && starts_with_nocase(p, "<?xml")) {
      p = skip_declaration(p);
    } else if (starts_with(p, "<!--")) {
      p = skip_past(p + 4, "-->");
    } else if (starts_with(p, "<![CDATA[")) {
      p = skip_past(p + 9, "]]>");
      if (*p == 0) break;
    } else if (is_alpha(static_cast<unsigned char>(p[1])) || p[1] == '_') {
      // An element: its level is one below the content it sits in.
      m.depth = std::max(m.depth, level + 1);
      if (m.depth > max_depth) {
        m.over_limit = true;
        return m;
      }
      // TinyXML skips white space (and byte-order marks) between '<' and the name.
      p = read_name(skip_space(p + 1));
      int attributes = 0;
      bool open = false;
      while (p != nullptr) {
        p = skip_space(p);
        if (*p == 0) {
          p = nullptr;
        } else if (*p == '/') {
          p = p[1] == '>' ? p + 2 : nullptr;
          break;
        } else if (*p == '>') {
          open = true;
          ++p;
          break;
        } else {
          m.attributes = std::max(m.attributes, ++attributes);
          if (attributes > max_attributes || ++m.nodes > max_nodes) {
            m.over_limit = true;
            return m;
          }
          p = skip_attribute(p);
        }
      }
      if (open) ++level;
    } else {
      // Other markup ("<!DOCTYPE ...>", "<?pi ...>", "<1"): up to the next '>'.
      while (*p != 0 && *p != '>') ++p;
      if (*p == '>') ++p;
    }
    if (p != nullptr) p = skip_space(p);
  }
  return m;
}

namespace {

// TinyXML's white-space rule is one flag for the whole process: every parse sets it under
// this lock and puts the default back.
std::mutex& parse_lock() {
  static std::mutex parsing;
  return parsing;
}

}  // namespace

XmlTextStatus parse_xml_text(std::string_view bytes, TiXmlDocument* doc, bool keep_white_space) {
  std::string text(bytes.substr(0, std::min(bytes.size(), bytes.find('\0'))));
  // TinyXML may step up to three bytes past the end of the text on a cut UTF-8 sequence.
  text.append(kXmlTextPadding, '\0');
  if (measure_xml(text.c_str()).over_limit) return XmlTextStatus::kTooDeep;
  return parse_measured_xml_text(text.c_str(), doc, keep_white_space);
}

XmlTextStatus parse_measured_xml_text(const char* text, TiXmlDocument* doc, bool keep_white_space) {
  {
    const std::lock_guard<std::mutex> hold(parse_lock());
    TiXmlBase::SetCondenseWhiteSpace(!keep_white_space);
    doc->Parse(text, nullptr, TIXML_ENCODING_UTF8);
    TiXmlBase::SetCondenseWhiteSpace(true);
  }
  return doc->Error() ? XmlTextStatus::kBadXml : XmlTextStatus::kParsed;
}

const char* parse_xml_node(const char* at, TiXmlNode* node, bool keep_white_space) {
  const TiXmlDocument* doc = node->GetDocument();
  const char* end = nullptr;
  {
    const std::lock_guard<std::mutex> hold(parse_lock());
    TiXmlBase::SetCondenseWhiteSpace(!keep_white_space);
    end = node->Parse(at, nullptr, TIXML_ENCODING_UTF8);
    TiXmlBase::SetCondenseWhiteSpace(true);
  }
  return doc == nullptr || doc->Error() ? nullptr : end;
}

}  // namespace sunvex
