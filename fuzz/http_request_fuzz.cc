// The HTTP request object over arbitrary request lines (UTF-8 bytes): parsing, URL
// decoding, parameter lookup and the error page; then the same line served below a fixed
// document root, beside which lies a file whose bytes must never be sent (the root holds a
// file, a folder, a page and a link out to that file). The secret holds "<" and ">", which
// every error page escapes, so a request line that spells it cannot make it appear.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/base/interface_registry.h"
#include "db/catalog/http_request.h"
#include "fuzz/fuzz_temp_file.h"
#include "platform/text_convert.h"

namespace {

constexpr char kSecret[] = "<secret beside the root>";

struct sink_t final : qzd::http_transport_t {
  void send(qzd::http_request_t&, const uint8_t* bytes, size_t count) override {
    if (bytes) sent.append(reinterpret_cast<const char*>(bytes), count);
  }
  bool read_line(std::string& out) override {
    out = line;
    return true;
  }
  const char16_t* interface_name() const override { return u"HTTPD"; }
  const char16_t* instance_name() const override { return u"site"; }
  std::string sent;
  std::string line;
};

void write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  ::close(fd);
}

// The root and the serving instance that names it, made once.
bool serving_ready() {
  static const bool ready = [] {
    const std::string& folder = fuzz_temp_folder("http-request-fuzz");
    if (folder.empty()) return false;
    const std::string root = folder + "/root";
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/sub").c_str(), 0700);
    write_file(folder + "/secret.txt", kSecret);
    write_file(root + "/a.txt", "a");
    write_file(root + "/sub/b.txt", "b");
    write_file(root + "/index.html", "<p><?ttm call http_puts('x'); ?></p>");
    ::symlink("../secret.txt", (root + "/out").c_str());
    qzd::itf_registry_startup();
    qzd::itf_declare(u"HTTPD", 8);
    qzd::itf_instantiate(u"HTTPD", u"site", nullptr, 8, nullptr, nullptr);
    qzd::itf_set_param(u"HTTPD", u"site", u"DocRoot", platform::utf8_to_utf16(root).c_str());
    return true;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string line = platform::utf8_to_utf16(bytes);
  sink_t sink;
  qzd::http_request_t request(line.c_str(), 0, nullptr, &sink);
  if (request.parse_request()) {
    for (const auto& [name, value] : request.params()) (void)request.get_param(name);
  }
  request.write_page_text(line);
  (void)request.page_text();

  if (serving_ready()) {
    sink_t served;
    served.line = bytes;
    qzd::http_request_t serving(nullptr, 0, nullptr, &served);
    serving.perform();
    if (served.sent.find(kSecret) != std::string::npos) abort();
  }
  return 0;
}
