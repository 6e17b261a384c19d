/*
 * Reads XML through TinyXML in two ways. A cursor either parses a whole text into a tree it owns
 * or stands on an element owned elsewhere, and walks it with Enter and Next. The piece reader
 * scans the raw text itself, descends into the elements its visitor calls containers, and builds
 * every other child element on its own, lending it to the visitor through a cursor before freeing
 * it. Each parse answers where the node ended, which is where the scan goes on; a null end stops
 * the whole read.
 */
#include "pushpins/xml_cursor.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "core/xml_text.h"
#include "platform/text_convert.h"

namespace Pexlor::Pushpins {

namespace {

sunvex::str_t decode_utf8(const char* utf8) {
  if (utf8 == nullptr) return sunvex::str_t();
  return sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(utf8)));
}

}  // namespace

XmlCursor::XmlCursor() = default;
XmlCursor::~XmlCursor() = default;

// Unlike Open, this makes no size check of its own and leaves too_large_ false whatever the reason
// for a failure.
bool XmlCursor::OpenMeasured(const char* text) {
  doc_ = std::make_unique<TiXmlDocument>();
  doc_->SetTabSize(0);
  // Cleared before parsing, so after a failed open IsElement and Next answer false and the text
  // getters come back empty.
  current_ = parent_ = nullptr;
  depth_ = 0;
  too_large_ = false;
  if (sunvex::parse_measured_xml_text(text, doc_.get(), true) != sunvex::XmlTextStatus::kParsed) return false;
  TiXmlElement* root = doc_->RootElement();
  if (root == nullptr) return false;
  current_ = root;
  parent_ = doc_.get();
  return true;
}

// Borrows the element: with doc_ empty the cursor frees nothing, so the element's owner must keep
// it alive while the cursor is in use.
void XmlCursor::StandOn(TiXmlNode* element) {
  doc_.reset();
  current_ = element;
  parent_ = element->Parent();
  depth_ = 0;
  too_large_ = false;
}

bool XmlCursor::Open(std::string_view bytes) {
  doc_ = std::make_unique<TiXmlDocument>();
  // No row and column for every node: nothing here reports them, and tracking them is a
  // good part of the parse.
  doc_->SetTabSize(0);
  current_ = parent_ = nullptr;
  depth_ = 0;
  too_large_ = bytes.size() > kMaxKmlBytes;
  if (too_large_) return false;
  const sunvex::XmlTextStatus status = sunvex::parse_xml_text(bytes, doc_.get(), true);
  // Nesting that is too deep is reported through the same flag as too many bytes; other parse
  // failures leave it false.
  too_large_ = status == sunvex::XmlTextStatus::kTooDeep;
  if (status != sunvex::XmlTextStatus::kParsed) return false;
  TiXmlElement* root = doc_->RootElement();
  if (root == nullptr) return false;
  current_ = root;
  parent_ = doc_.get();
  return true;
}

sunvex::str_t XmlCursor::Name() const { return IsElement() ? decode_utf8(current_->Value()) : sunvex::str_t(); }

bool XmlCursor::NameIs(const char* tag) const {
  return IsElement() && tag != nullptr && std::strcmp(current_->Value(), tag) == 0;
}

sunvex::str_t XmlCursor::Attribute(const char* name) const {
  if (!IsElement()) return sunvex::str_t();
  return decode_utf8(current_->ToElement()->Attribute(name));
}

// A null current_ under a set parent_ means "before the first child", so Next must be called
// before anything is read.
void XmlCursor::Enter() {
  parent_ = current_;
  current_ = nullptr;
  ++depth_;
}

// Steps to the next node at this level; at the end it climbs back to the entered element and
// answers false. In <a><b/><c/></a>, Enter on a and then Next gives b, c, and false with the
// cursor on a again, so an outer loop can go on with a's sibling.
bool XmlCursor::Next() {
  if (parent_ == nullptr) return false;
  TiXmlNode* next = current_ == nullptr ? parent_->FirstChild() : current_->NextSibling();
  if (next != nullptr) {
    current_ = next;
    return true;
  }
  current_ = parent_;
  parent_ = current_->Parent();
  --depth_;
  return false;
}

bool XmlCursor::IsElement() const { return current_ != nullptr && current_->ToElement() != nullptr; }

// TinyXML keeps plain text and CDATA in the same node type, so the CDATA flag has to tell them
// apart.
bool XmlCursor::IsText() const {
  const TiXmlText* text = current_ != nullptr ? current_->ToText() : nullptr;
  return text != nullptr && !text->CDATA();
}

bool XmlCursor::IsCData() const {
  const TiXmlText* text = current_ != nullptr ? current_->ToText() : nullptr;
  return text != nullptr && text->CDATA();
}

sunvex::str_t XmlCursor::Text() const { return IsText() ? decode_utf8(current_->Value()) : sunvex::str_t(); }

sunvex::str_t XmlCursor::CDataText() const { return IsCData() ? decode_utf8(current_->Value()) : sunvex::str_t(); }

// Takes plain text and CDATA alike, so a value split over several nodes can be gathered by calling
// this for each; false means the node is neither and out is unchanged.
bool XmlCursor::AppendText(std::u16string& out) const {
  const TiXmlText* text = current_ != nullptr ? current_->ToText() : nullptr;
  if (text == nullptr) return false;
  if (out.empty()) {
    platform::utf8_to_utf16(text->ValueStr(), out);
  } else {
    out += platform::utf8_to_utf16(text->ValueStr());
  }
  return true;
}

bool XmlCursor::AppendUtf8(std::string& out) const {
  const TiXmlText* text = current_ != nullptr ? current_->ToText() : nullptr;
  if (text == nullptr) return false;
  out += text->ValueStr();
  return true;
}

// The view points into the node's own string and is valid only while that node lives unchanged.
std::string_view XmlCursor::TextUtf8() const {
  const TiXmlText* text = current_ != nullptr ? current_->ToText() : nullptr;
  return text != nullptr && !text->CDATA() ? std::string_view(text->ValueStr()) : std::string_view();
}

namespace {

// TinyXML's white space (its IsWhiteSpace).
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\n' || c == '\r'; }

// TinyXML's SkipWhiteSpace in UTF-8: white space and three byte-order-mark-like sequences.
const char* skip_space(const char* p) {
  for (;;) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // The bytes are tested left to right, so a terminating zero ends the test before anything past
    // it is read.
    if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
      p += 3;
    } else if (*p != 0 && is_space(*p)) {
      ++p;
    } else {
      return p;
    }
  }
}

// Setting bit 0x20 folds upper case to lower, and the unsigned cast makes values below 'a' large:
// 'Q' gives 16 and passes, '[' gives 26 and '@' gives 255, so both fail.
bool is_ascii_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// A byte TinyXML takes inside a name (every byte from 127 up is a letter to it).
bool is_name_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 127 || is_ascii_letter(c) || (b >= '0' && b <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

bool starts_with(const char* p, std::string_view tag) { return std::strncmp(p, tag.data(), tag.size()) == 0; }

// "<?xml" in any letter case, which TinyXML reads as a declaration.
bool starts_declaration(const char* p) {
  static constexpr char kTag[] = "<?xml";
  for (size_t i = 0; i < 5; ++i) {
    const char c = p[i];
    if ((i < 2 ? c : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c)) != kTag[i]) return false;
  }
  return true;
}

class PieceReader {
 public:
  explicit PieceReader(XmlPieceVisitor& visitor) : visitor_(visitor) {}

  // A false answer can come after elements have already reached the visitor, so what it gathered
  // counts only once this returns true.
  bool Read(const char* p) {
    // The document's level: white space, then nodes up to the first that is not markup.
    if (*p == 0) return false;
    bool root = false;
    for (p = skip_space(p); *p == '<'; p = skip_space(p)) {
      if (starts_declaration(p)) {
        p = ParseAlone(new TiXmlDeclaration(), p);
      } else if (starts_with(p, "<!--")) {
        p = ParseAlone(new TiXmlComment(), p);
      } else if (starts_with(p, "<![CDATA[")) {
        // Tested before the general "<!" case, which would otherwise take a CDATA section as
        // unknown markup.
        return false;
      } else if (p[1] == '!') {
        p = ParseAlone(new TiXmlUnknown(), p);
      } else if (is_ascii_letter(p[1]) || p[1] == '_') {
        if (!root) {
          root = true;
          // The first element is always treated as a container, without asking the visitor; later
          // ones at this level are parsed and dropped unseen.
          p = Container(p, TagAt(p), 1);
        } else {
          p = ParseAlone(new TiXmlElement(""), p);
        }
      } else {
        return false;
      }
      if (p == nullptr) return false;
    }
    return root;
  }

 private:
  static std::string_view TagAt(const char* p) {
    const char* end = p + 1;
    while (is_name_byte(*end)) ++end;
    return std::string_view(p + 1, static_cast<size_t>(end - p - 1));
  }

  // Parses the node at `p` on its own and drops it; where it ends, or null.
  const char* ParseAlone(TiXmlNode* node, const char* p) {
    // Linking hands the node to scratch_, and RemoveChild deletes it; the end pointer stays valid
    // because it points into the text, not the node.
    scratch_.LinkEndChild(node);
    const char* end = sunvex::parse_xml_node(p, node, true);
    scratch_.RemoveChild(node);
    return end;
  }

  // The container element whose tag `tag` starts at `p`; where it ends, or null.
  const char* Container(const char* p, std::string_view tag, int depth) {
    // Bounds the recursion; the root container counts as depth 1.
    if (depth > sunvex::kMaxXmlDepth) return nullptr;
    // Its start tag: up to the first '>' outside quotes, without entities or '<'.
    const char* q = p + 1 + tag.size();
    char quote = 0;
    for (;; ++q) {
      const char c = *q;
      if (c == 0 || c == '<' || c == '&') return nullptr;
      if (quote != 0) {
        if (c == quote) quote = 0;
        else if (c == '>') return nullptr;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // A self-closed container such as <a/> is refused, since the loop below expects an end tag.
    if (q[-1] == '/') return nullptr;
    // TinyXML judges the start tag (its name, its attributes), closed at once.
    std::string alone(p, static_cast<size_t>(q + 1 - p));
    alone.append("</").append(tag).append(">");
    // Measured before the zero padding is added, so the parse must end exactly after the made-up
    // end tag: <a> becomes <a></a>, and the end must be at 7.
    const size_t size = alone.size();
    alone.append(sunvex::kXmlTextPadding, '\0');
    if (ParseAlone(new TiXmlElement(""), alone.c_str()) != alone.c_str() + size) return nullptr;
    // Its content: white space, comments and elements, up to its own end tag.
    for (p = skip_space(q + 1); *p == '<'; p = skip_space(p)) {
      if (p[1] == '/') {
        // The prefix match is enough because only white space may follow before '>': </a > closes
        // a, while </ab> fails at the b.
        if (!starts_with(p + 2, tag)) return nullptr;
        p = skip_space(p + 2 + tag.size());
        return *p == '>' ? p + 1 : nullptr;
      }
      if (starts_declaration(p)) return nullptr;
      if (starts_with(p, "<!--")) {
        p = ParseAlone(new TiXmlComment(), p);
      } else if (is_ascii_letter(p[1]) || p[1] == '_') {
        const std::string_view child = TagAt(p);
        if (visitor_.IsContainer(child)) {
          p = Container(p, child, depth + 1);
        } else {
          auto* element = new TiXmlElement("");
          scratch_.LinkEndChild(element);
          const char* end = sunvex::parse_xml_node(p, element, true);
          if (end != nullptr) {
            XmlCursor cursor;
            // The cursor goes out of scope before the element is deleted, so a visitor must copy
            // what it needs and keep neither the cursor nor views into it.
            cursor.StandOn(element);
            visitor_.Element(cursor);
          }
          scratch_.RemoveChild(element);
          p = end;
        }
      } else {
        return nullptr;
      }
      if (p == nullptr) return nullptr;
    }
    // Reached when something other than '<' follows, so loose text inside a container, or the end
    // of the input before its end tag, fails the read.
    return nullptr;
  }

  XmlPieceVisitor& visitor_;
  // The parent of the node being parsed: it takes TinyXML's error.
  TiXmlDocument scratch_;
};

}  // namespace

bool read_xml_pieces(const char* text, XmlPieceVisitor& visitor) {
  PieceReader reader(visitor);
  return reader.Read(text);
}

}  // namespace Pexlor::Pushpins
