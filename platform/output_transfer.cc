/*
 * Sends a span of bytes to an open output, one poll and at most one write per step. Both loops run
 * the same step, one without waiting and one without a time limit, and the atomic count of bytes
 * written is where each resumes, so a worker goes on exactly where the window's thread stopped. An
 * ended step does not tell success from failure: the output's error does.
 */
#include "platform/output_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

OutputTransfer::OutputTransfer(OutputFile& out, std::span<const uint8_t> bytes) : out_(out), bytes_(bytes) {
  struct stat st {};
  pipe_ = out_.fd() >= 0 && ::fstat(out_.fd(), &st) == 0 && S_ISFIFO(st.st_mode);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

OutputTransfer::~OutputTransfer() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void OutputTransfer::Cancel() {
  cancelled_ = true;
  // The byte is never read back out, so every later poll that watches this pipe also returns at
  // once.
  if (wake_[1] >= 0) {
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &one, 1);
  }
}

OutputTransfer::Step OutputTransfer::Next(int timeout_ms) {
  const uint64_t done = written_.load();
  if (out_.error() != 0) return Step::kEnded;
  // Asked before the test for completion, so a cancel seen after the last byte still fails the
  // output.
  if (cancelled_.load()) {
    out_.Fail(ECANCELED);
    return Step::kEnded;
  }
  if (done >= bytes_.size()) return Step::kEnded;
  if (out_.fd() < 0) {
    out_.Fail(EBADF);
    return Step::kEnded;
  }
  pollfd waits[2] = {{out_.fd(), POLLOUT, 0}, {wake_[0], POLLIN, 0}};
  const int ready = ::poll(waits, wake_[0] >= 0 ? 2 : 1, timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return Step::kWouldWait;
    out_.Fail(errno);
    return Step::kEnded;
  }
  if (wake_[0] >= 0 && (waits[1].revents & POLLIN) != 0) {
    out_.Fail(ECANCELED);
    return Step::kEnded;
  }
  if (ready == 0) return Step::kWouldWait;
  // A pipe whose reader has gone: the write would fail with EPIPE (and raise SIGPIPE).
  if (pipe_ && (waits[0].revents & POLLERR) != 0) {
    out_.Fail(EPIPE);
    return Step::kEnded;
  }
  // When each write is taken whole, 10000 bytes go out as 4096, 4096 and 1808; a shorter write
  // advances the count only by what was taken.
  const size_t size = static_cast<size_t>(std::min<uint64_t>(kStep, bytes_.size() - done));
  const ssize_t n = ::write(out_.fd(), bytes_.data() + done, size);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return Step::kWouldWait;
    out_.Fail(errno);
    return Step::kEnded;
  }
  if (n == 0) {
    out_.Fail(-1);
    return Step::kEnded;
  }
  written_ = done + static_cast<uint64_t>(n);
  return Step::kWrote;
}

bool OutputTransfer::WriteReady() {
  for (;;) {
    const Step step = Next(0);
    if (step == Step::kEnded) return true;
    if (step == Step::kWouldWait) return false;
  }
}

void OutputTransfer::Run(const std::function<void()>& on_step) {
  for (;;) {
    const Step step = Next(-1);
    if (step == Step::kEnded) return;
    if (step == Step::kWrote && on_step) on_step();
  }
}

}  // namespace platform
