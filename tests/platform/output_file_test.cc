// test-label: runtime
#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::OutputFile;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/trelmoss-output-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  static std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
};

std::span<const uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A regular file (as named, or the file a link names) is replaced whole by a new file; the
// link stays a link. An output that fails keeps the file that was there and leaves nothing
// beside it; a folder is refused.
TEST_F(OutputFileTest, AFileIsReplacedWholeOrKeptAsItWas) {
  std::ofstream(file("old.txt")) << "old";
  ASSERT_EQ(::symlink("old.txt", file("link.txt").c_str()), 0);
  EXPECT_EQ(platform::write_output(file("new.txt"), bytes("new")), "");
  EXPECT_EQ(bytes_of(file("new.txt")), "new");
  EXPECT_EQ(platform::write_output(file("link.txt"), bytes("through the link")), "");
  EXPECT_TRUE(std::filesystem::is_symlink(file("link.txt")));
  EXPECT_EQ(bytes_of(file("old.txt")), "through the link");
  const std::vector<std::string> before = names();
  for (const char* name : {"old.txt", "link.txt"}) {
    SCOPED_TRACE(name);
    OutputFile out;
    ASSERT_TRUE(out.Open(file(name), 0644));
    EXPECT_FALSE(out.in_place());
    EXPECT_TRUE(out.Write(bytes("half a fi")));
    out.Fail(ENOSPC);  // as a library that wrote through the descriptor would tell it
    EXPECT_FALSE(out.Write(bytes("le")));
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(out.reason(), "No space left on device");
    EXPECT_EQ(bytes_of(file("old.txt")), "through the link");
    EXPECT_EQ(names(), before);
  }
  EXPECT_EQ(platform::write_output(dir_, bytes("x")), "a folder");
  EXPECT_EQ(platform::write_output(file("missing/x"), bytes("x")), "No such file or directory");
  EXPECT_EQ(platform::output_error(file("missing/x")), ENOENT);
  EXPECT_EQ(names(), before);
}

// A pipe is written as it is: opened, never made, emptied or replaced.
TEST_F(OutputFileTest, APipeIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
  // No program reads it: refused at once with its reason, never waited on. The opening runs
  // in a child that an alarm ends, so that an opening that waits fails the test.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    OutputFile waiting;
    const bool opened = waiting.Open(file("pipe"));
    ::_exit(opened ? 1 : waiting.error() == ENXIO && platform::output_reason(waiting.error()) ==
                                                         platform::OutputReason::kNoReader
                                    ? 0
                                    : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the opening waited for a reader";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const int reader = ::open(file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platform::output_error(file("pipe")), 0);
  OutputFile out;
  ASSERT_TRUE(out.Open(file("pipe")));
  EXPECT_TRUE(out.in_place());
  EXPECT_EQ(::fcntl(out.fd(), F_GETFL) & O_NONBLOCK, 0) << "the writes wait as any write does";
  EXPECT_TRUE(out.Write(bytes("through")));
  EXPECT_TRUE(out.Commit()) << out.reason();
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_EQ(std::string(got), "through");
  ::close(reader);
  struct stat st {};
  ASSERT_EQ(::lstat(file("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

// One of the process's own open files named through /proc/self/fd or /dev/fd (what
// /dev/stdout is) is written through that descriptor: where it stands and in its append
// mode, the file neither emptied nor replaced.
TEST_F(OutputFileTest, AnOpenFileOfTheProcessIsWrittenWhereItStands) {
  std::ofstream(file("log.txt")) << "head ";
  const int fd = ::open(file("log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ASSERT_EQ(::stat(file("log.txt").c_str(), &before), 0);
  for (const std::string& path : {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd)}) {
    SCOPED_TRACE(path);
    OutputFile out;
    ASSERT_TRUE(out.Open(path)) << out.reason();
    EXPECT_TRUE(out.in_place());
    EXPECT_TRUE(out.Write(bytes("tail ")));
    EXPECT_TRUE(out.Commit()) << out.reason();
  }
  ::close(fd);
  EXPECT_EQ(bytes_of(file("log.txt")), "head tail tail ");
  struct stat after {};
  ASSERT_EQ(::stat(file("log.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(names(), std::vector<std::string>{"log.txt"});
}

// A plain user writes to /dev/null and /dev/stdout: only where a file is made is its folder
// asked to take one, and a plain user makes none in /dev. Run in a child that is "nobody"
// when the test runs as root, else the test's own user.
TEST_F(OutputFileTest, APlainUserWritesToTheNullDeviceAndStandardOutput) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (platform::output_error("/dev/null") != 0) ::_exit(1);
    if (platform::output_error("/dev/stdout") != 0) ::_exit(2);
    if (!platform::write_output("/dev/null", bytes("nothing")).empty()) ::_exit(3);
    // The null device stays what it is.
    struct stat st {};
    if (::stat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode)) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "the child could not become the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the child's exits)";
}

// A full device takes no byte: the write fails with its reason, told as no space left.
TEST_F(OutputFileTest, AFullDeviceIsAFailedWriteThatSaysNoSpace) {
  OutputFile out;
  ASSERT_TRUE(out.Open("/dev/full")) << out.reason();
  EXPECT_TRUE(out.in_place());
  EXPECT_FALSE(out.Write(bytes("more")));
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_EQ(platform::output_reason(out.error()), platform::OutputReason::kNoSpace);
  struct stat st {};
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
