// The request object of HTTP requests and the output sink of server pages.
//
// A server page ("http_bra" ... "http_ket" around the page's code) writes its text into
// the object's memory stream: `write_raw` appends there while the page flag is set (from
// construction, and while a page runs), and `page_text` reads the stream back as UTF-16
// text. Otherwise bytes go through a 4096-byte output buffer to the transport, which
// receives them whenever the buffer fills, at `rewind`, and at the end of output (the
// buffer's bytes, then a null pointer with count 0).
//
// Request lines: "GET " or "POST " (exact case), blanks, the URI, blanks, " HTTP/1...". The
// URI splits at its first "?" into the path and the parameters "name=value", a pair ending
// at the next "&" after its "=" (or at a "/" that comes first), the last at the end. Values
// are URL-decoded ("%%" -> "%", "%" and two characters -> the byte of those hex digits,
// "+" -> blank; names are not); each pair goes to the head of the list, so the last pair
// of the line is found first by a scan of the list. A rejected line logs "ERROR:
// incorrect request" and sends the 400 error page.
//
// Error page (line feeds alone end its lines):
//   <!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML//EN">
//   <html>
//     <head>
//       <title>STATUS</title>
//     </head>
//     <body><xmp>
//       MESSAGE
//       URI  = 'URI'
//       REASON  = 'REASON'
//     </xmp></body>
//   </html>
// STATUS is "400 Bad Request" for code 100, "404 Not Found" for 101, else empty. MESSAGE,
// URI and REASON are HTML-escaped (& < > " ') before they are put in, so request text
// cannot end the block and add markup of its own.
//
// Serving (`perform`): a transport hands over one request line and names the interface
// instance it serves for; that instance's parameter "DocRoot" (db/base/interface_registry.h)
// is the document root, resolved once to an absolute directory ("Invalid DocRoot", code
// 102, when it is missing, empty or not one). The file is the root, "/" unless the path
// begins with one, and the path; an empty path is "index.html" and "/" is "/index.html".
// The file never leaves the root: a path with a ".." segment, a "\", a NUL or any other
// control character, or whose resolution (symbolic links included) leaves the root, gets
// "Document not found" (101). Only a regular file is sent, opened without blocking; any
// other ("Document not opened", 101) is never read. A file whose name does not end
// exactly in ".html" goes out unchanged, with no header line, in reads of 4096 bytes and
// then the end of output. An ".html" file of at most 16 MiB is compiled as a server page on
// the holder's schema and run under the statement budgets with this request as its output
// (its parameters are the request's): "HTTP/1.1 200 OK" with "Connection: Keep-Alive",
// "Content-Length: <n>" and the page's text as n bytes of UTF-8, the charset the header
// names. A page that does not compile gets the "HTTP/1.0 200 OK" header with "Connection:
// close" and the error page (102, the path, "Parse Error", the compile error). An engine
// error while the page runs ends the output and passes to the caller.
//
// Attachments (`pump`): entries added by name are served to the request line that names
// one as its path, with their content type and length, and removed. In this system no
// transport exists and nothing adds an attachment, so only tests reach either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/catalog/request.h"

namespace qzd {

class Schema;
class db_handle_t;
class http_request_t;

// Where an HTTP reply goes and where request lines come from.
class http_transport_t {
 public:
  virtual ~http_transport_t() = default;
  // Bytes of the reply; a null pointer with count 0 ends the output.
  virtual void send(http_request_t& request, const uint8_t* bytes, size_t count) = 0;
  // The next request line (UTF-8); false when there is none.
  virtual bool read_line(std::string& line) {
    (void)line;
    return false;
  }
  // The interface and the implementation whose parameters ("DocRoot") configure the
  // serving; null when there is none.
  virtual const char16_t* interface_name() const { return nullptr; }
  virtual const char16_t* instance_name() const { return nullptr; }
};

// A server page compiled for one request; the query language makes them (installed with
// it, see set_http_page_compiler).
class http_page_t {
 public:
  virtual ~http_page_t() = default;
  // Runs the page, whose text goes to the request's memory stream. Engine errors pass.
  virtual void run() = 0;
};

// Compiles the page (UTF-8 text) on the schema with `output` as the page's output; null
// with the compile error in `error`.
using http_page_compiler_fn = std::unique_ptr<http_page_t> (*)(Schema& schema, std::string_view text,
                                                               http_request_t& output, std::u16string& error);
void set_http_page_compiler(http_page_compiler_fn compiler);

class http_logger_t {
 public:
  virtual ~http_logger_t() = default;
  virtual void log_text(const char* text) = 0;
};

class http_request_t final : public cli_request_t {
 public:
  static constexpr uint32_t kKind = 0x50545448;  // the bytes "HTTP"
  static constexpr size_t kBufferSize = 4096;
  // The largest ".html" file compiled as a page.
  static constexpr uint64_t kMaxPageBytes = uint64_t{16} << 20;

  // `text`: the request line (null: none); `number` is answered by `number()`; `holder`
  // holds the schema pages run on. The holder, the transport and the logger may be null
  // (pages then do not compile; output and log lines are dropped).
  http_request_t(const char16_t* text, int32_t number, const db_handle_t* holder = nullptr,
                 http_transport_t* transport = nullptr, http_logger_t* logger = nullptr);
  ~http_request_t() override = default;

  int32_t number() const { return number_; }
  // Reads a request line from the transport and serves it (see the header comment): 0, or
  // -1 after an error page.
  int perform() override;
  void reset() override {}
  // Reads a request line and serves the attachment its path names: 0, or -1 when there
  // are no attachments, no line, or no attachment of that name.
  int pump() override;
  int64_t append_stream(sess_t&) override { return 0; }
  void write_raw(const void* bytes, size_t count) override;
  // Typed values cannot be written to an HTTP reply, nor read from it.
  void write_null(request_stream_t* = nullptr) override {}
  void write_word(uint32_t, request_stream_t* = nullptr) override {}
  void write_int(int32_t, request_stream_t* = nullptr) override {}
  void write_int64(int64_t, request_stream_t* = nullptr) override {}
  void write_double(double, request_stream_t* = nullptr) override {}
  void write_wstr(const char16_t*, request_stream_t* = nullptr) override {}
  void write_wstr_units(const char16_t*, size_t, request_stream_t* = nullptr) override {}
  void write_shape(const sunvex::shp_t&, request_stream_t* = nullptr) override {}
  void write_blob(const sunvex::blob_t&, request_stream_t* = nullptr) override {}
  void write_blob_ref(const blob_ref_t&, request_stream_t* = nullptr) override {}
  void write_raster(const raster_record_t&, request_stream_t* = nullptr) override {}
  // Flushes the output buffer to the transport.
  void rewind() override { flush(); }
  bool read_raw(void*, size_t) override { return true; }
  bool read_word(uint32_t&) override { return true; }
  bool read_int(int32_t&) override { return true; }
  bool read_int64(int64_t&) override { return true; }
  bool read_double(double&) override { return true; }
  bool read_wstr(str_t&) override { return true; }
  bool read_wstr_bounded(char16_t*, size_t) override { return true; }
  bool read_shape(sunvex::shp_t&) override { return true; }
  bool read_blob(sunvex::blob_t&) override { return true; }
  bool read_blob_ref(blob_io_t&) override { return true; }
  bool read_raster(raster_record_t&) override { return true; }
  uint32_t kind() const override { return kKind; }
  // Sends the error page (texts escaped) and ends the output.
  void error_reply(int32_t code, const char16_t* uri, const char16_t* message, const char16_t* reason) override;
  request_stream_t& stream() override { return unused_; }

  // Sends the text as UTF-8 through the output buffer; -1 (nothing sent) when it does not
  // convert, else 0.
  int write_text(std::u16string_view text);
  // Sends what the buffer holds, then the end marker.
  void end_output();
  void flush();
  // Parses the request text; the path, or null (after the 400 page) when it does not parse.
  const std::u16string* parse_request();

  // The value of the first parameter of that name in the list, else the empty text.
  std::u16string get_param(std::u16string_view name) const;
  const std::vector<std::pair<std::u16string, std::u16string>>& params() const { return params_; }
  const std::u16string& path() const { return path_; }

  // Server pages: text appended to the memory stream (while the page flag is set) and the
  // stream read back as text.
  void write_page_text(std::u16string_view text);
  std::u16string page_text() const;
  bool page_flag() const { return page_flag_; }
  void set_page_flag(bool on) { page_flag_ = on; }

  // The step and byte limits of the pages this request runs (0: the statement defaults).
  void set_statement_limits(uint64_t steps, uint64_t bytes) {
    statement_steps_ = steps;
    statement_bytes_ = bytes;
  }
  uint64_t statement_steps() const { return statement_steps_; }
  uint64_t statement_bytes() const { return statement_bytes_; }

  // An attachment served by `pump` to the request whose path equals `name`.
  void add_attachment(std::u16string name, std::string content_type, std::vector<uint8_t> bytes);
  size_t attachment_count() const { return attachments_.size(); }

 private:
  struct attachment_t {
    std::u16string name;
    std::string content_type;
    std::vector<uint8_t> bytes;
  };

  void send_bytes(const uint8_t* bytes, size_t count);
  void reject();
  // Reads the request line from the transport into the request text.
  bool read_request_line();
  // Serves the file the path names below the resolved root.
  int serve_file(const std::string& root);
  // Compiles and runs an ".html" page's text.
  void serve_page(std::string_view text);

  std::string stream_;  // the memory stream
  bool page_flag_ = true;
  std::u16string text_;
  std::u16string path_;
  std::vector<std::pair<std::u16string, std::u16string>> params_;  // newest first
  std::vector<uint8_t> buffer_;
  std::vector<attachment_t> attachments_;
  const db_handle_t* holder_;
  http_transport_t* transport_;
  http_logger_t* logger_;
  int32_t number_;
  uint64_t statement_steps_ = 0;
  uint64_t statement_bytes_ = 0;
  request_stream_t unused_;
};

// Text with & < > " ' replaced by their HTML entities.
std::u16string html_escape(std::u16string_view text);

}  // namespace qzd
