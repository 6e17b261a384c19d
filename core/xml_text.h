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
class TiXmlNode;

namespace sunvex {

// Deepest element nesting a text may reach (the root element is level 1).
inline constexpr int kMaxXmlDepth = 256;
// Most attributes one element may carry.
inline constexpr int kMaxXmlAttributes = 1024;
// Most nodes a text may hold.
inline constexpr int kMaxXmlNodes = 1 << 20;
// Zero bytes a text handed to TinyXML carries after its end (it may step up to three bytes
// past the end of the text on a cut UTF-8 sequence).
inline constexpr size_t kXmlTextPadding = 8;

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

// `parse_xml_text` of a text that ends at its first zero byte, followed by at least
// `kXmlTextPadding` zero bytes, that `measure_xml` found within the limits.
XmlTextStatus parse_measured_xml_text(const char* text, TiXmlDocument* doc, bool keep_white_space);

// Parses one node of such a text on its own, as the parse of the whole text parses it from
// `at` (an element with all its content, a comment, ...). `node` (a new node of the kind
// TinyXML would make there) must be a child of a document, which takes TinyXML's error.
// Answers where the node ends, or null where TinyXML stops there or reports an error.
const char* parse_xml_node(const char* at, TiXmlNode* node, bool keep_white_space);

}  // namespace sunvex
