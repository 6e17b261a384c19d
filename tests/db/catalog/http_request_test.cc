// test-label: query
// The HTTP request object: request-line parsing and URL decoding, parameters, the error
// page (with request text escaped), the output buffer towards the transport, the memory
// stream of server pages, and `perform` without a document root. Serving files and pages
// below a document root is tested with the query language (tests/db/query).
#include "db/catalog/http_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text_convert.h"
#include "tests/support/recording_http_transport.h"

namespace {

using namespace qzd;

using recording_transport_t = testsupport::recording_http_transport_t;
using recording_logger_t = testsupport::recording_http_logger_t;
using testsupport::http_error_page;

std::string params_of(const http_request_t& r) {
  std::string out;
  for (const auto& [name, value] : r.params())
    out += platform::utf16_to_utf8(name) + "=" + platform::utf16_to_utf8(value) + ";";
  return out;
}

TEST(HttpRequest, RequestLinesParseIntoPathAndDecodedParameters) {
  struct case_t {
    const char16_t* line;
    const char* path;
    const char* params;  // newest first
  };
  const case_t cases[] = {
      {u"GET /a/b.html?x=1&y=%41+b HTTP/1.1", "/a/b.html", "y=A b;x=1;"},
      {u"POST   /form  HTTP/1.0", "/form", ""},
      {u"GET / HTTP/1.1", "/", ""},
      {u"GET ?q=1 HTTP/1.1", "", "q=1;"},
      // A "/" after the "=" ends a pair when it comes before any "&".
      {u"GET /p?a=1/b=2&c=3 HTTP/1.1", "/p", "c=3;b=2;a=1;"},
      // "%%" is a percent sign; "%" before a non-alphanumeric or too near the end stays.
      {u"GET /p?v=100%%&w=%-1&z=%4 HTTP/1.1", "/p", "z=%4;w=%-1;v=100%;"},
      // Names are not decoded.
      {u"GET /p?a+b=c+d HTTP/1.1", "/p", "a+b=c d;"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.line));
    http_request_t r(c.line, 0);
    const std::u16string* path = r.parse_request();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(platform::utf16_to_utf8(*path), c.path);
    EXPECT_EQ(params_of(r), c.params);
  }
  http_request_t r(u"GET /a?x=1&y=2&x=3 HTTP/1.1", 7);
  ASSERT_NE(r.parse_request(), nullptr);
  EXPECT_EQ(r.get_param(u"x"), u"3");  // the newest pair of a name is found first
  EXPECT_EQ(r.get_param(u"missing"), u"");
  EXPECT_EQ(r.get_param(u"X"), u"");
  EXPECT_EQ(r.number(), 7);
  EXPECT_EQ(r.kind(), 0x50545448u);
}

TEST(HttpRequest, RejectedLinesLogAndSendTheEscapedBadRequestPage) {
  const char16_t* rejected[] = {u"HEAD / HTTP/1.1", u"PUT /x HTTP/1.1", u"get / HTTP/1.1", u"GET  HTTP/1.1",
                                u"GET /no-version", u""};
  for (const char16_t* line : rejected) {
    SCOPED_TRACE(platform::utf16_to_utf8(line));
    recording_transport_t transport;
    recording_logger_t logger;
    http_request_t r(line, 0, nullptr, &transport, &logger);
    EXPECT_EQ(r.parse_request(), nullptr);
    EXPECT_EQ(logger.lines, (std::vector<std::string>{"ERROR: incorrect request"}));
    EXPECT_EQ(transport.all(), http_error_page("400 Bad Request", "Invalid request", "???", platform::utf16_to_utf8(line)));
    ASSERT_FALSE(transport.calls.empty());
    EXPECT_EQ(transport.calls.back(), "<end>");
  }
  // Request text cannot close the block and add markup.
  recording_transport_t transport;
  http_request_t r(u"DELETE /</xmp><script>alert('x&y')</script>", 0, nullptr, &transport);
  EXPECT_EQ(r.parse_request(), nullptr);
  EXPECT_EQ(transport.all(),
            http_error_page("400 Bad Request", "Invalid request", "???",
                       "DELETE /&lt;/xmp&gt;&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt;"));
}

TEST(HttpRequest, ErrorPagesCarryTheStatusOfTheirCode) {
  struct case_t {
    int32_t code;
    const char* status;
  };
  for (const case_t& c : {case_t{100, "400 Bad Request"}, case_t{101, "404 Not Found"}, case_t{102, ""}}) {
    recording_transport_t transport;
    http_request_t r(nullptr, 0, nullptr, &transport);
    r.error_reply(c.code, u"/u", u"Message", u"why");
    EXPECT_EQ(transport.all(), http_error_page(c.status, "Message", "/u", "why"));
  }
}

TEST(HttpRequest, PerformWithoutADocumentRootServesNoFiles) {
  // A transport that names no serving instance has no document root: a request line that
  // parses is answered with the "Invalid DocRoot" page, whatever path it names.
  recording_transport_t transport;
  transport.line = "GET /../../etc/passwd HTTP/1.1";
  http_request_t r(nullptr, 0, nullptr, &transport);
  EXPECT_EQ(r.perform(), -1);
  EXPECT_EQ(transport.all(), http_error_page("", "Invalid DocRoot", "Server Error", "GET /../../etc/passwd HTTP/1.1"));
  EXPECT_FALSE(r.page_flag());
  // Without a request line from the transport the empty line is rejected.
  recording_transport_t silent;
  http_request_t empty(nullptr, 0, nullptr, &silent);
  EXPECT_EQ(empty.perform(), -1);
  EXPECT_EQ(silent.all(), http_error_page("400 Bad Request", "Invalid request", "???", ""));
  EXPECT_EQ(empty.pump(), -1);
}

// Attachments are served once each, to the request line whose path names them.
TEST(HttpRequest, PumpServesTheAttachmentThePathNames) {
  recording_transport_t transport;
  http_request_t r(nullptr, 0, nullptr, &transport);
  transport.line = "GET /a.png HTTP/1.1";
  EXPECT_EQ(r.pump(), -1);  // none added: nothing read, nothing sent
  EXPECT_TRUE(transport.calls.empty());

  r.add_attachment(u"/a.png", "image/png", {1, 0, 2});
  r.add_attachment(u"/b.css", "text/css", {'b'});
  auto reply = [](const std::string& type, const std::string& bytes) {
    return "HTTP/1.1 200 OK\nServer: QZD\nConnection: Keep-Alive\nCache-control:no-store\nContent-Type: " + type +
           "\nContent-Length: " + std::to_string(bytes.size()) + "\n\n" + bytes;
  };
  struct case_t {
    std::optional<std::string> line;
    int result;
    std::string output;
    size_t left;
  };
  const case_t cases[] = {
      {"GET /c.png HTTP/1.1", -1, "", 2},
      {"GET /a.png?size=2 HTTP/1.1", 0, reply("image/png", std::string("\x01\x00\x02", 3)), 1},
      {"GET /a.png HTTP/1.1", -1, "", 1},  // removed once served
      {"HEAD /b.css HTTP/1.1", -1, http_error_page("400 Bad Request", "Invalid request", "???", "HEAD /b.css HTTP/1.1"), 1},
      {std::nullopt, -1, "", 1},
      {"POST /b.css HTTP/1.0", 0, reply("text/css", "b"), 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.line.value_or("(no line)"));
    transport.calls.clear();
    transport.line = c.line;
    EXPECT_EQ(r.pump(), c.result);
    EXPECT_EQ(transport.all(), c.output);
    EXPECT_EQ(r.attachment_count(), c.left);
  }
}

TEST(HttpRequest, OutputGoesToThePageStreamOrThroughTheBufferToTheTransport) {
  recording_transport_t transport;
  http_request_t r(nullptr, 0, nullptr, &transport);
  // From construction raw output goes into the memory stream, as UTF-16 page text.
  r.write_page_text(u"<p>ü</p>");
  r.write_page_text(u"x");
  EXPECT_EQ(r.page_text(), u"<p>ü</p>x");
  EXPECT_TRUE(transport.calls.empty());

  // Otherwise bytes are sent in pieces of 4096 as the buffer fills, the rest on flush.
  r.set_page_flag(false);
  const std::string big(10000, 'a');
  r.write_raw(big.data(), big.size());
  ASSERT_EQ(transport.calls.size(), 2u);
  EXPECT_EQ(transport.calls[0].size(), 4096u);
  EXPECT_EQ(transport.calls[1].size(), 4096u);
  r.rewind();
  ASSERT_EQ(transport.calls.size(), 3u);
  EXPECT_EQ(transport.calls[2].size(), 10000u - 8192u);
  // Text is sent as UTF-8; the end of output sends the rest, then the end marker.
  EXPECT_EQ(r.write_text(u"é€"), 0);
  r.end_output();
  EXPECT_EQ(transport.calls[3], "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(transport.calls[4], "<end>");
  // Typed values are not part of an HTTP reply.
  r.write_int(5);
  r.write_wstr(u"no");
  r.rewind();
  EXPECT_EQ(transport.calls.size(), 5u);
}

}  // namespace
