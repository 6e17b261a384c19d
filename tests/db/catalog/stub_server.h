// A SERVER implementation for client tests: it records every message it receives, with
// its words rendered as text, and answers with canned replies.
//
// Rendering of a message word: an inline integer as its number; otherwise by the cell it
// addresses: 0x25 text as 'text', 0x23 as its number, 0x24 as (low,high), 0x26 as &bits in
// hex, 0x21 as [words...]. 0 stays "0".
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "db/base/arena.h"
#include "db/catalog/engine_start.h"
#include "db/catalog/request.h"
#include "db/catalog/server_interface.h"

namespace stub {

inline std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

inline std::string render(qzd::cell_word_t word) {
  if (word >= -qzd::kBoxedLimit && word <= qzd::kBoxedLimit) return std::to_string(word);
  const void* cell = reinterpret_cast<const void*>(word);
  switch (qzd::cell_type(cell)) {
    case qzd::kCellText:
      return "'" + narrow(static_cast<const char16_t*>(cell)) + "'";
    case qzd::kCellBoxedInt:
      return std::to_string(*static_cast<const int32_t*>(cell));
    case qzd::kCellIntPair: {
      const auto* pair = static_cast<const int32_t*>(cell);
      return "(" + std::to_string(pair[0]) + "," + std::to_string(pair[1]) + ")";
    }
    case qzd::kCellInt64: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "&%llx", *static_cast<const unsigned long long*>(cell));
      return hex;
    }
    case qzd::kCellIntArray: {
      const auto* words = static_cast<const qzd::cell_word_t*>(cell);
      std::string out = "[";
      for (size_t i = 0; i < qzd::int_array_count(words); ++i)
        out += (i ? " " : "") + render(words[i]);
      return out + "]";
    }
    default:
      return "?";
  }
}

// A message as its rendered words.
inline std::vector<std::string> render_message(const qzd::cell_word_t* message) {
  std::vector<std::string> words;
  for (size_t i = 0; i < qzd::int_array_count(message); ++i) words.push_back(render(message[i]));
  return words;
}

class Server final : public qzd::server_stub_t {
 public:
  using Reply = std::function<bool(qzd::cli_request_t&)>;

  bool open_session(uint32_t* session) override {
    *session = session_;
    return true;
  }
  bool close_session(uint32_t* session) override {
    *session = 0;
    return true;
  }

  bool perform(qzd::cli_request_t& request) override {
    qzd::cell_word_t* message = request.message();
    if (!message) return false;
    sent.push_back(render_message(message));
    const int32_t kind = qzd::cell_int(message[0]);
    bool result = true;
    request.reset();
    auto reply = replies.find(kind);
    if (reply != replies.end()) {
      result = reply->second(request);
    } else if (kind == 1) {
      request.write_word(session_);
    } else if (kind == 3) {
      request.write_word(next_transaction_++);
    }
    request.rewind();
    return result;
  }

  std::vector<std::vector<std::string>> sent;
  std::map<int32_t, Reply> replies;

 private:
  uint32_t session_ = 10001;  // boxed in messages
  uint32_t next_transaction_ = 42;
};

// The engine started with the stub registered as the SERVER implementation "stub.db".
class Engine {
 public:
  explicit Engine(Server& server) {
    qzd::engine_start();
    qzd::engine_start_clients();
    qzd::server_itf_register(u"stub.db", &server, nullptr);
  }
  ~Engine() {
    qzd::server_itf_unregister(u"stub.db");
    qzd::engine_stop_clients();
    qzd::engine_stop();
  }
};

}  // namespace stub
