// `OutputTransfer`: the bytes of an output written in place (a device or a pipe, see
// output_file.h) so that a window's thread never waits on the output's reader. The window's
// thread writes what the output takes at once (`WriteReady`); a worker writes the rest
// (`Run`), waiting on the output and on a cancel together, so that `Cancel` from any thread
// stops it between two steps, never in the middle of a wait. A step writes at most
// `kStep` bytes, and only once the output has room (a pipe's write of up to PIPE_BUF bytes
// with room never blocks). A cancel fails the output with ECANCELED; a reader that leaves
// fails it with EPIPE (a write that meets its leaving raises SIGPIPE, which the viewer
// ignores).
//
// `written` and `total` may be read from any thread while it runs. The output itself is
// touched by one thread at a time: the window's thread before the worker starts and after it
// is joined.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/output_file.h"

namespace platform {

class OutputTransfer {
 public:
  static constexpr size_t kStep = 4096;

  // `out` is open; `bytes` stay valid while the transfer lives.
  OutputTransfer(OutputFile& out, std::span<const uint8_t> bytes);
  ~OutputTransfer();
  OutputTransfer(const OutputTransfer&) = delete;
  OutputTransfer& operator=(const OutputTransfer&) = delete;

  // Writes what the output takes without waiting. True when nothing is left to do (all
  // written, or the output failed: its error says why).
  bool WriteReady();
  // The worker's part: writes the rest, waiting for room or for a cancel; `on_step` after
  // each write.
  void Run(const std::function<void()>& on_step = {});
  // Any thread: asks the transfer to stop; a worker waiting on the output wakes at once.
  void Cancel();
  bool cancelled() const { return cancelled_.load(); }

  uint64_t written() const { return written_.load(); }
  uint64_t total() const { return bytes_.size(); }

 private:
  enum class Step { kWrote, kWouldWait, kEnded };
  // One write once the output has room, waiting at most `timeout_ms` (-1: without limit).
  Step Next(int timeout_ms);

  OutputFile& out_;
  std::span<const uint8_t> bytes_;
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> cancelled_{false};
  bool pipe_ = false;
  int wake_[2] = {-1, -1};  // a byte in it wakes the worker's wait
};

}  // namespace platform
