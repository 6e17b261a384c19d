// The HTTP request object over arbitrary request lines (UTF-8 bytes): parsing, URL
// decoding, parameter lookup and the error page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/catalog/http_request.h"
#include "platform/text_convert.h"

namespace {

struct sink_t final : qzd::http_transport_t {
  void send(qzd::http_request_t&, const uint8_t*, size_t count) override { bytes += count; }
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string line =
      platform::utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
  sink_t sink;
  qzd::http_request_t request(line.c_str(), 0, &sink);
  if (request.parse_request()) {
    for (const auto& [name, value] : request.params()) (void)request.get_param(name);
  }
  request.write_page_text(line);
  (void)request.page_text();
  return 0;
}
