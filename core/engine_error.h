// Engine errors.
//
// Inside the database engine an error is raised as a C++ exception of type `const char*`
// that points at a short English message ("illegal col index", "storage::illegal file
// version"). Engine code catches `const char*` to undo partial work and rethrows with
// `throw;`; public engine objects turn the message into a return code and a log line.
//
// The message is copied into a 128-byte buffer of the raising thread (at most 127 bytes
// and a terminator), so the pointer stays valid after the caller's text is gone. Each
// thread has its own buffer: errors raised on several threads at once never overwrite
// each other's text. A second raise on the same thread, before the first exception is
// handled, does overwrite the text the first pointer shows.
#pragma once

#include <cstddef>

namespace qzd {

// Size of the per-thread message buffer, terminator included.
inline constexpr size_t kEngineErrorCapacity = 128;

// Throws the message (cut to its first 127 bytes) as a `const char*`. A null message
// throws the empty text.
[[noreturn]] void raise_error(const char* message);

// The same for errors the engine also shows the user; this system has no message box at
// this level, so it behaves exactly as `raise_error`.
[[noreturn]] void raise_error_box(const char* message);

}  // namespace qzd
