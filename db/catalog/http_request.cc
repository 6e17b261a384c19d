/*
 * Answers HTTP requests read from a transport, with files below its document root or with
 * attachments queued earlier. perform reads and parses the request line, resolves the root and
 * lets serve_file stream the file or, for ".html", pass its text to the page compiler and run the
 * result. Output collects in buffer_ and goes to the transport in pieces. While a page runs,
 * page_flag_ turns write_raw to stream_, so the body's length is known before it is sent. pump
 * answers one further request from the attachments.
 */
#include "db/catalog/http_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "db/base/engine_text.h"
#include "db/base/hash_table.h"
#include "db/base/interface_registry.h"
#include "db/catalog/db_handle.h"
#include "platform/file_system.h"
#include "platform/text_convert.h"

namespace qzd {

namespace {

// Starts with a blank, so the search finds where the URI ends, and it matches both HTTP/1.0 and
// HTTP/1.1.
constexpr char16_t kHttpMarker[] = u" HTTP/1";

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

bool is_alnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 0;
}

// Turns "a+b%21%%" into "a b!%": the plus becomes a blank, 0x21 is "!", and a doubled percent sign
// stands for one. An escape cut short by the end of the text, such as "%4", is copied as it is.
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

// The codes are internal numbers, not HTTP statuses. Any other code, such as the 102 used below,
// gives an empty title.
std::u16string status_line(int32_t code) {
  if (code == 100) return u"400 Bad Request";
  if (code == 101) return u"404 Not Found";
  return u"";
}

std::atomic<http_page_compiler_fn> g_page_compiler{nullptr};

constexpr char16_t kDocumentNotFound[] = u"Document not found";
constexpr char16_t kDocumentNotOpened[] = u"Document not opened";

// A request path that may name a file below the root: no control character (NUL
// included), no "\", no ".." segment, no lone surrogate.
bool plain_request_path(std::u16string_view path) {
  for (const char16_t c : path)
    if (c < 0x20 || c == 0x7F || c == u'\\') return false;
  size_t start = 0;
  // The bound includes path.size() so that the segment after the last slash is looked at too:
  // "/a/" gives "", "a" and "". Whole segments are compared, so "a..b" passes while "a/../b" does
  // not.
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (path.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return platform::utf16_to_utf8_exact(path).has_value();
}

// The transport's document root resolved to an absolute directory, or nothing.
std::optional<std::string> document_root(const http_transport_t* transport) {
  if (!transport || !transport->interface_name() || !transport->instance_name()) return std::nullopt;
  const name_text_map_t* params = itf_params(transport->interface_name(), transport->instance_name());
  const char16_t* root = params ? params->get(u"DocRoot") : nullptr;
  if (!root || !*root) return std::nullopt;
  const std::optional<std::string> text = platform::utf16_to_utf8_exact(root);
  // The root is not empty here, so front() has a character to read. A relative root is refused, as
  // its meaning would depend on the process's working directory.
  if (!text || text->front() != '/') return std::nullopt;
  std::optional<std::string> resolved = platform::resolved_path(*text);
  if (!resolved || !platform::is_directory(*resolved)) return std::nullopt;
  return resolved;
}

}  // namespace

void set_http_page_compiler(http_page_compiler_fn compiler) { g_page_compiler.store(compiler); }

std::u16string html_escape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Each character is replaced once and the output is not scanned again, so text that already
  // holds "&lt;" comes out as "&amp;lt;" and shows as it was written.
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

http_request_t::http_request_t(const char16_t* text, int32_t number, const db_handle_t* holder,
                               http_transport_t* transport, http_logger_t* logger)
    : cli_request_t(nullptr), holder_(holder), transport_(transport), logger_(logger), number_(number) {
  if (text) text_ = text;
  buffer_.reserve(kBufferSize);
}

void http_request_t::send_bytes(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    // The buffer is always left shorter than kBufferSize, so room is at least 1 and the loop moves
    // on. With 4000 of 4096 bytes filled, 200 new bytes split into 96, which fill and flush the
    // buffer, and 104, which stay in it.
    const size_t room = kBufferSize - buffer_.size();
    const size_t piece = count < room ? count : room;
    buffer_.insert(buffer_.end(), bytes, bytes + piece);
    bytes += piece;
    count -= piece;
    if (buffer_.size() == kBufferSize) flush();
  }
}

void http_request_t::flush() {
  // Without a transport the bytes are dropped, but the buffer is still cleared, because send_bytes
  // relies on getting its room back.
  if (!buffer_.empty() && transport_) transport_->send(*this, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void http_request_t::end_output() {
  flush();
  // The end is told by a send of null and 0 bytes. flush never sends an empty piece, so the two
  // cannot be mixed up.
  if (transport_) transport_->send(*this, nullptr, 0);
}

void http_request_t::write_raw(const void* bytes, size_t count) {
  if (!bytes || count == 0) return;
  if (page_flag_) stream_.append(static_cast<const char*>(bytes), count);
  else send_bytes(static_cast<const uint8_t*>(bytes), count);
}

int http_request_t::write_text(std::u16string_view text) {
  // A UTF-16 unit needs at most 3 bytes in UTF-8, so 6 per unit is always enough room.
  std::string bytes(text.size() * 6, '\0');
  const char16_t* source = text.data();
  const size_t written = utf16_to_utf8(bytes.data(), &source, text.size(), bytes.size());
  // The converter moves source forward; if it stops before the end, nothing of the text is sent.
  if (source != text.data() + text.size()) return -1;
  // Goes to the output buffer even while page_flag_ is set, unlike write_raw.
  send_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), written);
  return 0;
}

void http_request_t::error_reply(int32_t code, const char16_t* uri, const char16_t* message, const char16_t* reason) {
  // The URI and the reason may carry the client's own text, so all three values are escaped before
  // they enter the page. Null counts as empty.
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

// Splits "GET /a.html?x=1&y=b+c HTTP/1.1" into the path "/a.html" and the parameters y = "b c" and
// x = "1". The result points to path_ and holds until the next parse; null means that the error
// reply has already been sent.
const std::u16string* http_request_t::parse_request() {
  path_.clear();
  params_.clear();
  const std::u16string_view line(text_);
  if (!line.starts_with(u"GET ") && !line.starts_with(u"POST ")) {
    reject();
    return nullptr;
  }
  // Index 4 is just past "GET "; for "POST " it is the blank itself, which the loop below skips.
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
  // The path is kept undecoded; url_decode is applied to parameter values alone. "GET ?x=1
  // HTTP/1.1" leaves it empty.
  path_ = std::u16string(uri.substr(0, question));
  if (question != std::u16string_view::npos) {
    const std::u16string_view query = uri.substr(question + 1);
    size_t pos = 0;
    while (pos < query.size()) {
      const size_t eq = query.find(u'=', pos);
      if (eq == std::u16string_view::npos) break;
      const size_t amp = query.find(u'&', eq + 1);
      const size_t slash = query.find(u'/', eq + 1);
      // A slash ends a value just as "&" does. npos is the largest size_t, so the comparison picks
      // whichever separator is present.
      const size_t stop = slash < amp ? slash : amp;  // npos when neither
      const size_t value_end = stop == std::u16string_view::npos ? query.size() : stop;
      // Inserting at the front makes the last of several equal names win in get_param: "x=1&x=2"
      // gives "2".
      params_.insert(params_.begin(), {std::u16string(query.substr(pos, eq - pos)),
                                       url_decode(query.substr(eq + 1, value_end - eq - 1))});
      if (stop == std::u16string_view::npos) break;
      pos = stop + 1;
    }
  }
  return &path_;
}

bool http_request_t::read_request_line() {
  std::string line;
  text_.clear();
  if (!transport_ || !transport_->read_line(line)) return false;
  // The request text is a zero-ended text: a NUL in the line ends it.
  const char* source = line.data();
  // One UTF-8 byte gives at most one UTF-16 unit, so the line's size plus 1 is enough. The
  // converter takes its room in bytes and returns bytes, hence the division by 2 below.
  std::u16string wide(line.size() + 1, u'\0');
  const int64_t bytes = utf8_to_utf16(wide.data(), &source, line.size(), wide.size() * sizeof(char16_t));
  if (bytes > 0) text_.assign(wide.data(), static_cast<size_t>(bytes / 2));
  return true;
}

int http_request_t::perform() {
  // The result can be ignored: a failed read leaves text_ empty, and parse_request then rejects
  // it.
  read_request_line();
  page_flag_ = false;
  if (!parse_request()) return -1;
  const std::optional<std::string> root = document_root(transport_);
  if (!root) {
    error_reply(102, u"Server Error", u"Invalid DocRoot", text_.c_str());
    return -1;
  }
  return serve_file(*root);
}

int http_request_t::serve_file(const std::string& root) {
  // An empty path and "/" both lead to the index page. Other folders have no such default:
  // "/docs/" opens as a directory and is refused by the type check.
  const std::u16string name = path_.empty() ? u"index.html" : path_ == u"/" ? u"/index.html" : path_;
  auto refuse = [&](const char16_t* uri, const char16_t* message) {
    error_reply(101, uri, message, text_.c_str());
    return -1;
  };
  if (!plain_request_path(name)) return refuse(u"Invalid request", kDocumentNotFound);
  // The file is opened relative to the root in one step that no component can lead out of
  // (a link anywhere on the path, or a folder swapped for one, fails the open itself). It
  // never blocks: a FIFO opens at once and is refused by its type.
  const platform::OwnedFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return refuse(u"Invalid request", kDocumentNotFound);
  std::string relative = platform::utf16_to_utf8(name);
  // The name must be relative to the opened folder, so "/a.html" becomes "a.html".
  relative.erase(0, relative.find_first_not_of('/'));
  const platform::OwnedFd fd(platform::open_beneath(folder.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    // What is missing or leads elsewhere is not found; what is there but cannot be read is
    // not opened.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV || error == ENAMETOOLONG)
      return refuse(u"Invalid request", kDocumentNotFound);
    return refuse(u"Invalid document", kDocumentNotOpened);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
    return refuse(u"Invalid document", kDocumentNotOpened);
  // The match is case-sensitive: "A.HTML" is streamed as a plain file.
  const bool page = std::u16string_view(name).ends_with(u".html");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A page is held in memory as a whole, so its size is capped. Other files pass through the small
  // buffer and need no limit.
  if (page && size > kMaxPageBytes) return refuse(u"Invalid document", kDocumentNotOpened);

  // Reads of 4096 bytes, never past the size the file had when it was opened.
  std::string text;
  uint8_t chunk[kBufferSize];
  // A file of 10000 bytes takes reads of 4096, 4096 and 1808. What is appended meanwhile is not
  // sent, and if the file shrinks, read returns 0 and the loop ends early.
  for (uint64_t left = size; left > 0;) {
    const ssize_t n = ::read(fd.get(), chunk, static_cast<size_t>(std::min<uint64_t>(left, sizeof chunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
    if (page) text.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    else send_bytes(chunk, static_cast<size_t>(n));
  }
  if (!page) {
    end_output();
    return 0;
  }
  serve_page(text);
  return 0;
}

void http_request_t::serve_page(std::string_view text) {
  const http_page_compiler_fn compiler = g_page_compiler.load();
  Schema* schema = holder_ ? holder_->schema() : nullptr;
  // Stands as the reason when the compiler was not called, be it for want of a schema or of an
  // installed compiler.
  std::u16string error = u"no schema to run on";
  std::unique_ptr<http_page_t> page;
  if (compiler && schema) page = compiler(*schema, text, *this, error);
  if (!page) {
    // This reply carries no Content-Length, so it announces that the connection closes, which is
    // how the client finds the end of the body.
    write_text(u"HTTP/1.0 200 OK\nServer: QZD\nContent-Type: text/html; charset=utf-8\nConnection: close\n\n");
    error_reply(102, path_.c_str(), u"Parse Error", error.c_str());
    flush();
    return;
  }
  // The header stays open, without its blank line, until the page has run and Content-Length can
  // be added.
  write_text(u"HTTP/1.1 200 OK\nServer: QZD\nContent-Type: text/html; charset=utf-8\nConnection: Keep-Alive\n");
  page_flag_ = true;
  try {
    page->run();
  } catch (...) {
    // Both the flag and the collected text must be reset before the exception goes on, or later
    // output of this request would land in stream_ behind the broken page.
    page_flag_ = false;
    stream_.clear();
    end_output();
    throw;
  }
  page_flag_ = false;
  // The page's text is kept as UTF-16; it goes out as the UTF-8 the header names.
  const std::string body = platform::utf16_to_utf8(page_text());
  stream_.clear();
  write_text(u"Content-Length: " + platform::utf8_to_utf16(std::to_string(body.size())) + u"\n\n");
  send_bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  // The reply announces Keep-Alive, so the output is flushed without the end mark, and pump can
  // answer further requests on the same transport.
  flush();
}

// Queues bytes for pump, which compares the name with the whole request path: a request for
// "/p.png" needs the name with its leading slash.
void http_request_t::add_attachment(std::u16string name, std::string content_type, std::vector<uint8_t> bytes) {
  attachments_.push_back({std::move(name), std::move(content_type), std::move(bytes)});
}

int http_request_t::pump() {
  // The queue is tested first, so with nothing to hand out no line is read from the transport.
  if (attachments_.empty() || !read_request_line()) return -1;
  if (!parse_request()) return -1;
  for (auto it = attachments_.begin(); it != attachments_.end(); ++it) {
    if (it->name != path_) continue;
    // Moved out before the erase, which destroys the element. Each queued attachment is thus
    // served once.
    const attachment_t attachment = std::move(*it);
    attachments_.erase(it);
    write_text(u"HTTP/1.1 200 OK\nServer: QZD\nConnection: Keep-Alive\nCache-control:no-store\n");
    write_text(u"Content-Type: " + platform::utf8_to_utf16(attachment.content_type) + u"\n");
    write_text(u"Content-Length: " + platform::utf8_to_utf16(std::to_string(attachment.bytes.size())) + u"\n\n");
    send_bytes(attachment.bytes.data(), attachment.bytes.size());
    flush();
    return 0;
  }
  flush();
  return -1;
}

// A missing parameter and one with an empty value both give an empty text.
std::u16string http_request_t::get_param(std::u16string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return value;
  return std::u16string();
}

void http_request_t::write_page_text(std::u16string_view text) {
  write_raw(text.data(), text.size() * sizeof(char16_t));
}

std::u16string http_request_t::page_text() const {
  // stream_ holds raw bytes, two for each UTF-16 unit, as write_page_text stored them. The
  // division drops an odd last byte: 5 bytes give 2 units.
  std::u16string text(stream_.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), stream_.data(), text.size() * sizeof(char16_t));
  return text;
}

}  // namespace qzd
