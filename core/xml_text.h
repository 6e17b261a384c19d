// Parsing outside XML texts (the skin and language documents, the map project) with TinyXML,
// guarded against texts that would make the parser recurse too deep, work too long or build
// too many nodes.
//
// TinyXML parses an element's content by recursing into each child element, so a text
// nested a million levels deep would exhaust the stack, and it looks up every attribute of
// an element among the ones before it, so an element with very many attributes would take
// quadratic time. Before the text reaches TinyXML, `measure_xml` walks it once, exactly as
// TinyXML's parser moves through it (text, entities, UTF-8 lead bytes, quoted attribute
// values, comments, CDATA sections, declarations and other markup), and reports the deepest
// element nesting, the most attributes of one element and the number of nodes (elements,
// attributes, texts, comments, declarations, other markup) that the parse would reach. TinyXML keeps an
// object of about a hundred bytes per node, so a text of tiny nodes ("<a/>") asks for many
// times its own size; the node count bounds that.
#pragma once

#include <cstddef>
#include <string_view>

class TiXmlDocument;
class TiXmlElement;

namespace sunvex {

// Deepest element nesting a text may reach (the root element is level 1).
inline constexpr int kMaxXmlDepth = 256;
// Most attributes one element may carry.
inline constexpr int kMaxXmlAttributes = 1024;
// Most nodes a text may hold.
inline constexpr int kMaxXmlNodes = 1 << 20;

struct XmlMeasure {
  int depth = 0;       // deepest element level TinyXML reaches
  int attributes = 0;  // most attributes it reads for one element
  int nodes = 0;       // nodes it reads (white space between markup counted as a text, attributes as nodes)
  bool over_limit = false;  // the walk stopped early: a count passed its limit
};

// Walks `text` (which must end in at least 8 zero bytes after its last character, as
// `parse_xml_text` arranges) and stops as soon as a limit is passed.
XmlMeasure measure_xml(const char* text, int max_depth = kMaxXmlDepth, int max_attributes = kMaxXmlAttributes,
                       int max_nodes = kMaxXmlNodes);

enum class XmlTextStatus {
  kParsed,    // the document parsed without error
  kBadXml,    // TinyXML reports an error (an empty text is one)
  kTooDeep,   // nested deeper than kMaxXmlDepth, an element with more than kMaxXmlAttributes,
              // more than kMaxXmlNodes nodes (attributes count as nodes)
};

// Parses `bytes` as UTF-8 into `doc`. The text ends at its first zero byte. The document
// is not parsed at all when the text passes the limits. Texts have their runs of white
// space condensed to one space, unless `keep_white_space` (then they keep them as written;
// texts of white space only between elements are dropped either way).
XmlTextStatus parse_xml_text(std::string_view bytes, TiXmlDocument* doc, bool keep_white_space = false);

}  // namespace sunvex
