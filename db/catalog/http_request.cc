#include "db/catalog/http_request.h"

#include <cstring>

#include "db/base/engine_text.h"

namespace qzd {

namespace {

constexpr char16_t kHttpMarker[] = u" HTTP/1";

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

bool is_alnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 0;
}

std::u16string url_decode(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'+') {
      out += u' ';
    } else if (c == u'%' && i + 1 < value.size() && value[i + 1] == u'%') {
      out += u'%';
      ++i;
    } else if (c == u'%' && i + 2 < value.size() && is_alnum(value[i + 1])) {
      out += static_cast<char16_t>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string status_line(int32_t code) {
  if (code == 100) return u"400 Bad Request";
  if (code == 101) return u"404 Not Found";
  return u"";
}

}  // namespace

std::u16string html_escape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

http_request_t::http_request_t(const char16_t* text, int32_t number, http_transport_t* transport,
                               http_logger_t* logger)
    : cli_request_t(nullptr), transport_(transport), logger_(logger), number_(number) {
  if (text) text_ = text;
  buffer_.reserve(kBufferSize);
}

void http_request_t::send_bytes(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const size_t room = kBufferSize - buffer_.size();
    const size_t piece = count < room ? count : room;
    buffer_.insert(buffer_.end(), bytes, bytes + piece);
    bytes += piece;
    count -= piece;
    if (buffer_.size() == kBufferSize) flush();
  }
}

void http_request_t::flush() {
  if (!buffer_.empty() && transport_) transport_->send(*this, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void http_request_t::end_output() {
  flush();
  if (transport_) transport_->send(*this, nullptr, 0);
}

void http_request_t::write_raw(const void* bytes, size_t count) {
  if (!bytes || count == 0) return;
  if (page_flag_) stream_.append(static_cast<const char*>(bytes), count);
  else send_bytes(static_cast<const uint8_t*>(bytes), count);
}

int http_request_t::write_text(std::u16string_view text) {
  std::string bytes(text.size() * 6, '\0');
  const char16_t* source = text.data();
  const size_t written = utf16_to_utf8(bytes.data(), &source, text.size(), bytes.size());
  if (source != text.data() + text.size()) return -1;
  send_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), written);
  return 0;
}

void http_request_t::error_reply(int32_t code, const char16_t* uri, const char16_t* message, const char16_t* reason) {
  auto text = [](const char16_t* t) { return html_escape(t ? std::u16string_view(t) : std::u16string_view()); };
  std::u16string page = u"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n<html>\n  <head>\n    <title>";
  page += status_line(code);
  page += u"</title>\n  </head>\n  <body><xmp>\n    ";
  page += text(message);
  page += u"\n    URI  = '";
  page += text(uri);
  page += u"'\n    REASON  = '";
  page += text(reason);
  page += u"'\n  </xmp></body>\n</html>\n";
  write_text(page);
  end_output();
}

void http_request_t::reject() {
  if (logger_) logger_->log_text("ERROR: incorrect request");
  error_reply(100, u"???", u"Invalid request", text_.c_str());
}

const std::u16string* http_request_t::parse_request() {
  path_.clear();
  params_.clear();
  const std::u16string_view line(text_);
  if (!line.starts_with(u"GET ") && !line.starts_with(u"POST ")) {
    reject();
    return nullptr;
  }
  size_t start = 4;
  while (start < line.size() && is_blank(line[start])) ++start;
  const size_t marker = line.find(kHttpMarker, start);
  if (marker == std::u16string_view::npos) {
    reject();
    return nullptr;
  }
  size_t end = marker;
  while (end > start && is_blank(line[end - 1])) --end;
  const std::u16string_view uri = line.substr(start, end - start);

  const size_t question = uri.find(u'?');
  path_ = std::u16string(uri.substr(0, question));
  if (question != std::u16string_view::npos) {
    const std::u16string_view query = uri.substr(question + 1);
    size_t pos = 0;
    while (pos < query.size()) {
      const size_t eq = query.find(u'=', pos);
      if (eq == std::u16string_view::npos) break;
      const size_t amp = query.find(u'&', eq + 1);
      const size_t slash = query.find(u'/', eq + 1);
      const size_t stop = slash < amp ? slash : amp;  // npos when neither
      const size_t value_end = stop == std::u16string_view::npos ? query.size() : stop;
      params_.insert(params_.begin(), {std::u16string(query.substr(pos, eq - pos)),
                                       url_decode(query.substr(eq + 1, value_end - eq - 1))});
      if (stop == std::u16string_view::npos) break;
      pos = stop + 1;
    }
  }
  return &path_;
}

int http_request_t::perform() {
  std::string line;
  text_.clear();
  if (transport_ && transport_->read_line(line)) {
    const char* source = line.data();
    std::u16string wide(line.size() + 1, u'\0');
    const int64_t bytes = utf8_to_utf16(wide.data(), &source, line.size(), wide.size() * sizeof(char16_t));
    if (bytes > 0) text_.assign(wide.data(), static_cast<size_t>(bytes / 2));
  }
  page_flag_ = false;
  if (!parse_request()) return -1;
  // No document root is configured in this system, so no file is ever served.
  error_reply(102, u"Server Error", u"Invalid DocRoot", text_.c_str());
  return -1;
}

std::u16string http_request_t::get_param(std::u16string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return value;
  return std::u16string();
}

void http_request_t::write_page_text(std::u16string_view text) {
  write_raw(text.data(), text.size() * sizeof(char16_t));
}

std::u16string http_request_t::page_text() const {
  std::u16string text(stream_.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), stream_.data(), text.size() * sizeof(char16_t));
  return text;
}

}  // namespace qzd
