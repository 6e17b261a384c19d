// `XmlCursor`: a pull reader over a parsed XML document, as the KML importer walks it.
//
// The cursor stands on one node at a time. `Enter` makes the current node the parent and
// leaves the cursor before its first child; each `Next` moves to the following child (the
// first one right after `Enter`) and answers true, and when there is none it leaves the
// level, standing on the parent again, and answers false. So
//
//   cursor.Enter();
//   while (cursor.Next()) { ... }
//
// visits every child and ends on the element it entered.
//
// Texts and attributes are decoded from UTF-8 to full code points (a surrogate pair for
// one beyond U+FFFF); an ill-formed sequence becomes U+FFFD. A missing attribute, or an
// attribute asked of a node that is not an element, reads as the empty text.
//
// The document is parsed through the guarded parser (core/xml_text.h): a text nested deeper
// than 256 elements, with more than 1024 attributes on one element or more than 2^20 nodes,
// or longer than `kMaxKmlBytes`, is refused like a text that does not parse (`too_large`
// tells the two apart). Texts keep their inner white space as written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/str.h"

class TiXmlDocument;
class TiXmlNode;

namespace Pexlor::Pushpins {

// The longest KML text read (64 MiB).
inline constexpr size_t kMaxKmlBytes = size_t{64} << 20;

class XmlCursor {
 public:
  XmlCursor();
  ~XmlCursor();
  XmlCursor(const XmlCursor&) = delete;
  XmlCursor& operator=(const XmlCursor&) = delete;

  // Parses the bytes and stands on the root element. False (nothing to read) when the text
  // does not parse, passes the guard's limits, is longer than `kMaxKmlBytes` or has no
  // root element.
  bool Open(std::string_view bytes);
  // `Open` of a text that `sunvex::measure_xml` found within the limits, ending at its
  // first zero byte with `sunvex::kXmlTextPadding` zero bytes after it.
  bool OpenMeasured(const char* text);
  // Stands on an element of a tree the cursor does not own (`read_xml_pieces`); `Next`
  // ends on it.
  void StandOn(TiXmlNode* element);
  // After an `Open` that answered false: whether the text was refused for its size (longer
  // than `kMaxKmlBytes`, or beyond the guard's limits) rather than for its form.
  bool too_large() const { return too_large_; }

  // The current element's tag; empty when the current node is not an element.
  sunvex::str_t Name() const;
  // True when the current node is an element whose tag is `tag` (ASCII): `Name()` equal to
  // it, without decoding the tag.
  bool NameIs(const char* tag) const;
  // The current element's attribute of that name (ASCII), or the empty text.
  sunvex::str_t Attribute(const char* name) const;
  void Enter();
  bool Next();
  bool IsElement() const;
  // A text node that is not a CDATA section.
  bool IsText() const;
  bool IsCData() const;
  // The current node's text when it is of that kind, else the empty text.
  sunvex::str_t Text() const;
  sunvex::str_t CDataText() const;
  // Appends the current node's text to `out` when it is a text or a CDATA section (decoded
  // as `Text` and `CDataText` decode it, without a text of its own); false otherwise.
  bool AppendText(std::u16string& out) const;
  // Appends the current node's text as stored (UTF-8) when it is a text or a CDATA section;
  // false otherwise.
  bool AppendUtf8(std::string& out) const;
  // The current node's text as stored (UTF-8) when it is a text node that is not CDATA,
  // else empty.
  std::string_view TextUtf8() const;
  // How many levels the cursor stands below the root element.
  int Depth() const { return depth_; }

 private:
  std::unique_ptr<TiXmlDocument> doc_;
  TiXmlNode* current_ = nullptr;
  TiXmlNode* parent_ = nullptr;
  int depth_ = 0;
  bool too_large_ = false;
};

// What `read_xml_pieces` hands over.
class XmlPieceVisitor {
 public:
  virtual ~XmlPieceVisitor() = default;
  // True for a tag whose elements are read as containers (the root element always is).
  virtual bool IsContainer(std::string_view tag) = 0;
  // A child element of a container that is no container, parsed on its own with all its
  // content; the cursor stands on it. Its nodes are gone once this returns.
  virtual void Element(XmlCursor& cursor) = 0;
};

// Reads a document one element at a time, so that only one element's nodes are held at
// once, as a parse of the whole text would find them: the containers' own tags and the
// white space between their children are read here, every other element (and comment,
// declaration, other markup) is parsed on its own by TinyXML as the whole parse would
// parse it there, in document order. `text` ends at its first zero byte, is followed by
// `sunvex::kXmlTextPadding` zero bytes and was found within the limits by
// `sunvex::measure_xml`; texts keep their white space. False when the text is not of that
// plain shape (a text, CDATA section or other markup among a container's children, an
// empty container, an entity or a '<' in a container's tag, a container's end tag that is
// not its own, ...) or where TinyXML fails on a part: the caller then reads the text
// whole (`XmlCursor::OpenMeasured`), which decides. What was handed over until then is to be
// dropped.
bool read_xml_pieces(const char* text, XmlPieceVisitor& visitor);

}  // namespace Pexlor::Pushpins
