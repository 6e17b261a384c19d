// test-label: runtime threads
// `OutputTransfer`: what an output takes at once is written without waiting (all of it to
// the null device; the full device's failure at once); a pipe with its reader holding it
// takes one page and no more, the rest goes by `Run` as the reader reads; a cancel wakes a
// `Run` that waits on a full pipe, and a reader that leaves fails it with EPIPE (no SIGPIPE).
// Orderings are decided by latches (the bytes the reader sees), never by time.
#include "platform/output_transfer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Reads until `fd` has given `size` bytes in all (or its writer ended).
void read_until(int fd, std::string& got, size_t size) {
  char buffer[4096];
  while (got.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - got.size()));
    if (n <= 0) return;
    got.append(buffer, static_cast<size_t>(n));
  }
}

struct DeviceCase {
  const char* path;
  bool written;
  int error;
};

TEST(OutputTransfer, ADeviceThatTakesOrRefusesAtOnceIsDoneWithoutAWorker) {
  const DeviceCase cases[] = {{"/dev/null", true, 0}, {"/dev/full", false, ENOSPC}};
  const std::vector<uint8_t> bytes = pattern(100000);
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.path);
    platform::OutputFile out;
    ASSERT_TRUE(out.Open(c.path));
    platform::OutputTransfer transfer(out, bytes);
    EXPECT_TRUE(transfer.WriteReady());
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(transfer.written() == bytes.size(), c.written);
  }
}

// A pipe of one page whose reader holds it.
class HeldPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    ASSERT_GE(::fcntl(ends_[0], F_SETPIPE_SZ, 4096), 4096);
    path_ = "/proc/self/fd/" + std::to_string(ends_[1]);
  }
  void TearDown() override {
    for (int& fd : ends_)
      if (fd >= 0) ::close(fd);
  }
  int ends_[2] = {-1, -1};
  std::string path_;
};

TEST_F(HeldPipe, OnePageGoesAtOnceAndTheRestAsTheReaderReads) {
  const std::vector<uint8_t> bytes = pattern(300000);
  platform::OutputFile out;
  ASSERT_TRUE(out.Open(path_));
  ASSERT_TRUE(out.in_place());
  platform::OutputTransfer transfer(out, bytes);
  EXPECT_FALSE(transfer.WriteReady());  // the pipe is full: the rest would wait
  EXPECT_GT(transfer.written(), 0u);
  EXPECT_LT(transfer.written(), bytes.size());
  std::thread worker([&] { transfer.Run(); });
  std::string got;
  read_until(ends_[0], got, bytes.size());
  worker.join();
  EXPECT_EQ(out.error(), 0);
  EXPECT_EQ(transfer.written(), bytes.size());
  EXPECT_EQ(got, std::string(bytes.begin(), bytes.end()));
}

struct StopCase {
  const char* what;
  bool cancel;  // else the reader leaves
  int error;
};

TEST_F(HeldPipe, ACancelOrTheReadersLeavingStopsAWaitingRun) {
  const StopCase cases[] = {{"cancel", true, ECANCELED}, {"the reader leaves", false, EPIPE}};
  // As the viewer does: a write that meets the reader's leaving fails, it does not end us.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  const std::vector<uint8_t> bytes = pattern(300000);
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    platform::OutputFile out;
    ASSERT_TRUE(out.Open(path_));
    platform::OutputTransfer transfer(out, bytes);
    ASSERT_FALSE(transfer.WriteReady());
    std::thread worker([&] { transfer.Run(); });
    // One page read: the worker has written a second one once it is there to read (so it
    // has run, and waits again on the full pipe).
    std::string got;
    read_until(ends_[0], got, 8192);
    ASSERT_EQ(got.size(), 8192u);
    if (c.cancel) {
      transfer.Cancel();
    } else {
      ::close(ends_[0]);
      ends_[0] = -1;
    }
    worker.join();
    EXPECT_EQ(out.error(), c.error);
    EXPECT_LT(transfer.written(), bytes.size());
  }
  ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
