// test-label: query
// Files and server pages served by the HTTP request object through a recording transport,
// below a document root in a temporary folder with a file beside it: pages compiled on the
// holder's database with the request as their output, files sent unchanged, and every path
// that would leave the root, or name something other than a regular file, answered with
// its error page without the outside file's bytes ever being sent.
#include "db/query/served_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/base/interface_registry.h"
#include "db/catalog/db_handle.h"
#include "db/query/catalog_schema.h"
#include "platform/file_system.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/recording_http_transport.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using testsupport::http_error_page;

constexpr char kSecret[] = "OUTSIDE-SECRET";

std::string page_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\nServer: QZD\nContent-Type: text/html; charset=utf-8\nConnection: Keep-Alive\n"
         "Content-Length: " + std::to_string(body.size()) + "\n\n" + body;
}

std::string text_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return bytes;
}

// root/ index.html (a page), plain.bin (10,000 bytes with NULs), broken.html (does not
// compile), loop.html (never ends), big.html (16 MiB and one byte), inside.txt (a link to
// plain.bin), link.txt (a link to ../outside.txt), pipe.txt (a FIFO), sub/ (a folder);
// outside.txt beside root. The engine serves for the instance "site" of the interface
// "HTTPD", whose "DocRoot" is the root, and "bare", which has none.
class ServedPages : public testing::Test {
 protected:
  void SetUp() override {
    install_query_language();
    ASSERT_EQ(::chmod(dir_.file("").c_str(), 0700), 0);
    testsupport::database_spec_t spec;
    testsupport::table_spec_t numbers{u"NUMBERS", u"", {{u"N", 2, u""}}, {}};
    numbers.rows.push_back({int64_t{7}});
    spec.tables = {numbers};
    storage_test::write_bytes(dir_.file("pages.db"), testsupport::build_database(spec));
    const std::u16string db_path = dir_.wfile("pages.db");
    db_.open(db_path.c_str(), nullptr, 0, 0, 0, 0);

    root = dir_.file("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    text_file(dir_.file("outside.txt"), kSecret);
    text_file(root + "/index.html",
              "<p>é x=<?ttm call http_puts(http_get_param('x')); ?>; "
              "<?ttm call http_puts(exec('select NUMBERS;')); ?></p>");
    std::string binary(10000, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 251);
    plain = text_file(root + "/plain.bin", binary);
    text_file(root + "/broken.html", "<?ttm select ; ?>");
    text_file(root + "/loop.html", "<?ttm var i integer; i := 0; while 1 = 1; { i := i + 1; }; end while; ?>");
    const int big = ::open((root + "/big.html").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(big, 0);
    ASSERT_EQ(::ftruncate(big, (off_t{16} << 20) + 1), 0);
    ::close(big);
    ASSERT_EQ(::symlink("plain.bin", (root + "/inside.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../outside.txt", (root + "/link.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);

    ASSERT_EQ(itf_declare(u"HTTPD", 8), 0);
    for (const char16_t* instance : {u"site", u"bare"})
      ASSERT_EQ(itf_instantiate(u"HTTPD", instance, nullptr, 8, nullptr, nullptr), 0);
    ASSERT_EQ(itf_set_param(u"HTTPD", u"site", u"DocRoot", storage_test::wide(root).c_str()), 0);
  }
  void TearDown() override {
    for (const char16_t* instance : {u"site", u"bare"}) itf_remove_instance(u"HTTPD", instance);
    itf_undeclare(u"HTTPD");
    db_.close();
  }

  // Serves one request line; the transport keeps what was sent.
  int serve(testsupport::recording_http_transport_t& transport, const std::string& line,
            const char16_t* instance = u"site", uint64_t steps = 0) {
    transport.line = line;
    transport.interface = u"HTTPD";
    transport.instance = instance;
    http_request_t request(nullptr, 0, &db_, &transport);
    request.set_statement_limits(steps, 0);
    return request.perform();
  }

  // A path beside the root, outside it.
  std::string beside(const std::string& name) { return dir_.file(name); }

  std::string root;
  std::string plain;

 private:
  storage_test::temp_dir_t dir_;
  db_handle_t db_;
};

TEST_F(ServedPages, RequestLinesGetTheirFileTheirPageOrTheirErrorPage) {
  auto missing = [](const std::string& line) {
    return http_error_page("404 Not Found", "Document not found", "Invalid request", line);
  };
  auto unopened = [](const std::string& line) {
    return http_error_page("404 Not Found", "Document not opened", "Invalid document", line);
  };
  struct case_t {
    const char* what;
    std::string line;
    int result;
    std::string output;
    bool ended;  // the end marker follows
  };
  const std::string nul_line = std::string("GET /plain") + '\0' + ".bin HTTP/1.1";
  const case_t cases[] = {
      {"the root's page", "GET / HTTP/1.1", 0, page_reply("<p>é x=; ok</p>"), false},
      {"the page with a parameter", "GET /?x=1 HTTP/1.1", 0, page_reply("<p>é x=1; ok</p>"), false},
      {"only a query", "GET ?x=2%3C HTTP/1.1", 0, page_reply("<p>é x=2<; ok</p>"), false},
      {"a file", "GET /plain.bin HTTP/1.1", 0, plain, true},
      // No path through a link is served, even one that stays inside.
      {"a link inside the root", "GET /inside.txt HTTP/1.1", -1, missing("GET /inside.txt HTTP/1.1"), true},
      {"a missing file", "GET /nothing.html HTTP/1.1", -1, missing("GET /nothing.html HTTP/1.1"), true},
      {"a parent segment", "GET /../outside.txt HTTP/1.1", -1, missing("GET /../outside.txt HTTP/1.1"), true},
      {"a parent segment further in", "GET /sub/../../outside.txt HTTP/1.1", -1,
       missing("GET /sub/../../outside.txt HTTP/1.1"), true},
      {"a parent segment staying inside", "GET /sub/../plain.bin HTTP/1.1", -1,
       missing("GET /sub/../plain.bin HTTP/1.1"), true},
      {"a backslash", "GET /..\\outside.txt HTTP/1.1", -1, missing("GET /..\\outside.txt HTTP/1.1"), true},
      {"a control character", "GET /plain\x01.bin HTTP/1.1", -1, missing("GET /plain\x01.bin HTTP/1.1"), true},
      {"a link out of the root", "GET /link.txt HTTP/1.1", -1, missing("GET /link.txt HTTP/1.1"), true},
      {"a FIFO", "GET /pipe.txt HTTP/1.1", -1, unopened("GET /pipe.txt HTTP/1.1"), true},
      {"a folder", "GET /sub HTTP/1.1", -1, unopened("GET /sub HTTP/1.1"), true},
      {"a page above 16 MiB", "GET /big.html HTTP/1.1", -1, unopened("GET /big.html HTTP/1.1"), true},
      // A NUL ends the request text, which then lacks its version: a bad request.
      {"a NUL", nul_line, -1, http_error_page("400 Bad Request", "Invalid request", "???", "GET /plain"), true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::recording_http_transport_t transport;
    EXPECT_EQ(serve(transport, c.line), c.result);
    const std::string sent = transport.all();
    // (Only the start of what was sent is shown: the file holds 10,000 binary bytes.)
    EXPECT_TRUE(sent == c.output) << sent.size() << " bytes: " << testing::PrintToString(sent.substr(0, 400));
    EXPECT_EQ(transport.ended(), c.ended);
    EXPECT_EQ(sent.find(kSecret), std::string::npos);
  }
}

// A folder of the root swapped for a link to a folder outside between two requests: the
// second finds nothing, and no outside byte is sent.
TEST_F(ServedPages, AFolderSwappedForALinkOutBetweenRequestsIsNotFollowed) {
  ASSERT_EQ(::mkdir((root + "/docs").c_str(), 0700), 0);
  text_file(root + "/docs/page.txt", "inside");
  ASSERT_EQ(::mkdir(beside("docs").c_str(), 0700), 0);
  text_file(beside("docs") + "/page.txt", kSecret);
  const std::string line = "GET /docs/page.txt HTTP/1.1";
  testsupport::recording_http_transport_t first;
  EXPECT_EQ(serve(first, line), 0);
  EXPECT_EQ(first.all(), "inside");

  ASSERT_EQ(::rename((root + "/docs").c_str(), (root + "/docs.old").c_str()), 0);
  for (const std::string& target : {std::string("../docs"), beside("docs")}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(::symlink(target.c_str(), (root + "/docs").c_str()), 0);
    testsupport::recording_http_transport_t second;
    EXPECT_EQ(serve(second, line), -1);
    EXPECT_EQ(second.all(), http_error_page("404 Not Found", "Document not found", "Invalid request", line));
    EXPECT_EQ(second.all().find(kSecret), std::string::npos);
    ASSERT_EQ(::unlink((root + "/docs").c_str()), 0);
  }
}

// root/a/b/c.txt, and the same names outside holding the secret: a link to the outside
// counterpart put in place of each component in turn (by a relative and by an absolute
// target) is refused as not found, and neither the request nor the open itself reaches
// the outside file.
TEST_F(ServedPages, ALinkAtAnyComponentOfThePathLeadsNowhere) {
  const std::vector<std::string> parts{"a", "a/b", "a/b/c.txt"};
  const std::string out = beside("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((out + "/a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((out + "/a/b").c_str(), 0700), 0);
  text_file(out + "/a/b/c.txt", kSecret);
  const std::string line = "GET /a/b/c.txt HTTP/1.1";
  for (size_t linked = 0; linked < parts.size(); ++linked) {
    for (bool absolute : {false, true}) {
      SCOPED_TRACE(parts[linked] + (absolute ? " (absolute)" : " (relative)"));
      // The tree up to the linked component, then the link.
      for (size_t i = 0; i < linked; ++i) ASSERT_EQ(::mkdir((root + "/" + parts[i]).c_str(), 0700), 0);
      std::string target = absolute ? out + "/" + parts[linked] : "";
      if (!absolute) {
        for (size_t i = 0; i <= linked; ++i) target += "../";
        target += "out/" + parts[linked];
      }
      const std::string place = root + "/" + parts[linked];
      ASSERT_EQ(::symlink(target.c_str(), place.c_str()), 0);
      ASSERT_EQ(::access((place + std::string(linked + 1 < parts.size() ? "/" : "")).c_str(), R_OK), 0)
          << "the link does not reach outside";

      testsupport::recording_http_transport_t transport;
      EXPECT_EQ(serve(transport, line), -1);
      EXPECT_EQ(transport.all(), http_error_page("404 Not Found", "Document not found", "Invalid request", line));
      EXPECT_EQ(transport.all().find(kSecret), std::string::npos);
      // The open refuses by itself, with the kernel's resolution and with the walk.
      const platform::OwnedFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      for (auto open : {platform::open_beneath, platform::open_beneath_walk}) {
        errno = 0;
        const platform::OwnedFd fd(open(folder.get(), "a/b/c.txt", O_RDONLY));
        EXPECT_LT(fd.get(), 0);
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
      }

      ASSERT_EQ(::unlink(place.c_str()), 0);
      for (size_t i = linked; i-- > 0;) ASSERT_EQ(::rmdir((root + "/" + parts[i]).c_str()), 0);
    }
  }
}

TEST_F(ServedPages, FilesGoOutInPiecesOfTheBufferAndPagesAsOneReply) {
  testsupport::recording_http_transport_t transport;
  ASSERT_EQ(serve(transport, "GET /plain.bin HTTP/1.1"), 0);
  // 10,000 bytes: two full buffers, the rest, then the end marker.
  ASSERT_EQ(transport.calls.size(), 4u);
  EXPECT_EQ(transport.calls[0].size(), 4096u);
  EXPECT_EQ(transport.calls[1].size(), 4096u);
  EXPECT_EQ(transport.calls[2].size(), 10000u - 8192u);
  EXPECT_EQ(transport.calls[3], "<end>");
}

TEST_F(ServedPages, PagesThatFailSayWhy) {
  // No document root for the instance, or none that is an absolute folder.
  for (const char16_t* root_value : {u"", u"root", u"/nonexistent-trelmoss-root"}) {
    ASSERT_EQ(itf_set_param(u"HTTPD", u"bare", u"DocRoot", root_value), 0);
    testsupport::recording_http_transport_t transport;
    EXPECT_EQ(serve(transport, "GET / HTTP/1.1", u"bare"), -1);
    EXPECT_EQ(transport.all(), http_error_page("", "Invalid DocRoot", "Server Error", "GET / HTTP/1.1"));
  }
  const std::string file_root = root + "/plain.bin";
  ASSERT_EQ(itf_set_param(u"HTTPD", u"bare", u"DocRoot", storage_test::wide(file_root).c_str()), 0);
  testsupport::recording_http_transport_t file_as_root;
  EXPECT_EQ(serve(file_as_root, "GET / HTTP/1.1", u"bare"), -1);
  EXPECT_EQ(file_as_root.all(), http_error_page("", "Invalid DocRoot", "Server Error", "GET / HTTP/1.1"));

  // A page that does not compile: the closing header, then the parse error page.
  testsupport::recording_http_transport_t broken;
  EXPECT_EQ(serve(broken, "GET /broken.html HTTP/1.1"), 0);
  const std::string header =
      "HTTP/1.0 200 OK\nServer: QZD\nContent-Type: text/html; charset=utf-8\nConnection: close\n\n";
  const std::string page_start = http_error_page("", "Parse Error", "/broken.html", "");
  const std::string sent = broken.all();
  ASSERT_EQ(sent.compare(0, header.size(), header), 0) << sent;
  const std::string up_to_reason = page_start.substr(0, page_start.find("REASON  = '") + 11);
  EXPECT_EQ(sent.compare(header.size(), up_to_reason.size(), up_to_reason), 0) << sent;
  EXPECT_NE(sent.find("syntax error"), std::string::npos) << sent;
  EXPECT_TRUE(broken.ended());

  // A page that never ends is stopped by its step budget: the output ends after the header
  // and the engine error passes to the caller.
  testsupport::recording_http_transport_t loop;
  try {
    serve(loop, "GET /loop.html HTTP/1.1", u"site", 10000);
    ADD_FAILURE() << "the endless page returned";
  } catch (const char* message) {
    EXPECT_STREQ(message, "statement step budget exceeded");
  }
  EXPECT_EQ(loop.all(), "HTTP/1.1 200 OK\nServer: QZD\nContent-Type: text/html; charset=utf-8\nConnection: Keep-Alive\n");
  EXPECT_TRUE(loop.ended());
}

TEST_F(ServedPages, WithoutADatabasePagesDoNotCompile) {
  testsupport::recording_http_transport_t transport;
  transport.line = "GET /index.html HTTP/1.1";
  transport.interface = u"HTTPD";
  transport.instance = u"site";
  http_request_t request(nullptr, 0, nullptr, &transport);
  EXPECT_EQ(request.perform(), 0);
  EXPECT_NE(transport.all().find(http_error_page("", "Parse Error", "/index.html", "no schema to run on")),
            std::string::npos);
}

}  // namespace
