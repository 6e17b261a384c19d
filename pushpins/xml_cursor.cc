#include "pushpins/xml_cursor.h"

#include <tinyxml.h>

#include <cstring>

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

void XmlCursor::Enter() {
  parent_ = current_;
  current_ = nullptr;
  ++depth_;
}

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

bool XmlCursor::AppendText(std::u16string& out) const {
  const TiXmlText* text = current_ != nullptr ? current_->ToText() : nullptr;
  if (text == nullptr) return false;
  platform::utf8_to_utf16(text->Value(), decoded_);
  out += decoded_;
  return true;
}

}  // namespace Pexlor::Pushpins
