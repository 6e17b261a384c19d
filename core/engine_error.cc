#include "core/engine_error.h"

#include <cstring>

namespace qzd {

namespace {

thread_local char error_text[kEngineErrorCapacity];

}  // namespace

void raise_error(const char* message) {
  size_t n = 0;
  if (message != nullptr) n = strnlen(message, kEngineErrorCapacity - 1);
  // The message may already be this thread's buffer (a rethrow of a caught text).
  std::memmove(error_text, message == nullptr ? "" : message, n);
  error_text[n] = '\0';
  throw static_cast<const char*>(error_text);
}

void raise_error_box(const char* message) { raise_error(message); }

}  // namespace qzd
