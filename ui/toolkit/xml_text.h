// Parsing the toolkit's XML texts (the skin and the language documents) with TinyXML,
// guarded against texts that would make the parser recurse too deep or work too long.
//
// TinyXML parses an element's content by recursing into each child element, so a text
// nested a million levels deep would exhaust the stack, and it looks up every attribute of
// an element among the ones before it, so an element with very many attributes would take
// quadratic time. Before the text reaches TinyXML, `measure_xml` walks it once, exactly as
// TinyXML's parser moves through it (text, entities, UTF-8 lead bytes, quoted attribute
// values, comments, CDATA sections, declarations and other markup), and reports the deepest
// element nesting and the most attributes of one element that the parse would reach.
#pragma once

#include <cstddef>
#include <string_view>

class TiXmlDocument;
class TiXmlElement;

namespace Pexlor::UI {

// Deepest element nesting a text may reach (the root element is level 1).
inline constexpr int kMaxXmlDepth = 256;
// Most attributes one element may carry.
inline constexpr int kMaxXmlAttributes = 1024;

struct XmlMeasure {
  int depth = 0;       // deepest element level TinyXML reaches
  int attributes = 0;  // most attributes it reads for one element
  bool over_limit = false;  // the walk stopped early: depth or attributes passed their limit
};

// Walks `text` (which must end in at least 8 zero bytes after its last character, as
// `parse_xml_text` arranges) and stops as soon as a limit is passed.
XmlMeasure measure_xml(const char* text, int max_depth = kMaxXmlDepth, int max_attributes = kMaxXmlAttributes);

enum class XmlTextStatus {
  kParsed,    // the document parsed without error
  kBadXml,    // TinyXML reports an error (an empty text is one)
  kTooDeep,   // nested deeper than kMaxXmlDepth, or an element with more than kMaxXmlAttributes
};

// Parses `bytes` as UTF-8 into `doc`. The text ends at its first zero byte. The document
// is not parsed at all when the text passes the limits.
XmlTextStatus parse_xml_text(std::string_view bytes, TiXmlDocument* doc);

}  // namespace Pexlor::UI
