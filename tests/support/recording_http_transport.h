// A transport for the HTTP request object's tests: it hands over one request line, names
// the serving instance whose parameters hold the document root, and records what is sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/catalog/http_request.h"

namespace testsupport {

struct recording_http_transport_t final : qzd::http_transport_t {
  // Each send is one entry; the end marker is "<end>".
  void send(qzd::http_request_t&, const uint8_t* bytes, size_t count) override {
    calls.push_back(bytes ? std::string(reinterpret_cast<const char*>(bytes), count) : std::string("<end>"));
  }
  bool read_line(std::string& out) override {
    if (!line) return false;
    out = *line;
    return true;
  }
  const char16_t* interface_name() const override { return interface; }
  const char16_t* instance_name() const override { return instance; }

  // Everything sent, without the end markers.
  std::string all() const {
    std::string out;
    for (const std::string& c : calls)
      if (c != "<end>") out += c;
    return out;
  }
  bool ended() const { return !calls.empty() && calls.back() == "<end>"; }

  std::vector<std::string> calls;
  std::optional<std::string> line;  // none: no request line
  const char16_t* interface = nullptr;
  const char16_t* instance = nullptr;
};

struct recording_http_logger_t final : qzd::http_logger_t {
  void log_text(const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// The error page the request object sends (its texts already escaped).
inline std::string http_error_page(const std::string& status, const std::string& message, const std::string& uri,
                                   const std::string& reason) {
  return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n<html>\n  <head>\n    <title>" + status +
         "</title>\n  </head>\n  <body><xmp>\n    " + message + "\n    URI  = '" + uri + "'\n    REASON  = '" +
         reason + "'\n  </xmp></body>\n</html>\n";
}

}  // namespace testsupport
