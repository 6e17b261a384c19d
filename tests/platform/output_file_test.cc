// test-label: runtime
#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <string>
#include <thread>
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

// A new file gets its writer's mode less the umask, never more; a replaced file keeps its
// mode and owner whatever mode its writer names. (Rows that need a file of another user are
// left out where the test is not root.)
TEST_F(OutputFileTest, ANewFileTakesTheUmaskAndAReplacedOneKeepsItsModeAndOwner) {
  const bool root = ::geteuid() == 0;
  if (!root) std::printf("not root: the rows over a file of another user are left out\n");
  const struct {
    const char* what;
    int old_mode;  // -1: no file before
    bool foreign;  // the file before is user 65534's
    int mode;      // asked of the output
    mode_t umask_bits;
    int expected;
  } cases[] = {
      {"new, the user's mode", -1, false, platform::kUserFileMode, 022, 0644},
      {"new, the user's mode, umask 0", -1, false, platform::kUserFileMode, 0, 0666},
      {"new, a database under umask 077", -1, false, 0644, 077, 0600},
      {"new, a program under umask 077", -1, false, 0755, 077, 0700},
      {"new, a program under umask 027", -1, false, 0755, 027, 0750},
      {"replaced, a private file kept private", 0600, false, 0644, 022, 0600},
      {"replaced, a program's mode kept under umask 077", 0751, false, platform::kUserFileMode, 077, 0751},
      {"replaced, another user's private file", 0600, true, 0755, 022, 0600},
      {"replaced, another user's file with its set-user bit", 04750, true, 0644, 022, 04750},
  };
  for (const auto& c : cases) {
    if (c.foreign && !root) continue;
    SCOPED_TRACE(c.what);
    const std::string path = file("out");
    std::filesystem::remove(path);
    if (c.old_mode >= 0) {
      std::ofstream(path) << "old";
      if (c.foreign) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    const mode_t before = ::umask(c.umask_bits);
    const std::string reason = platform::write_output(path, bytes("new"), c.mode);
    ::umask(before);
    ASSERT_EQ(reason, "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.expected) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, c.foreign ? 65534u : ::geteuid());
    EXPECT_EQ(st.st_gid, c.foreign ? 65534u : ::getegid());
    EXPECT_EQ(bytes_of(path), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"out"});
  }
}

// A plain user who may not give a new file the owner of the file it would replace (another
// user's, in a folder the plain user may write) is told so, and the file is kept. Run in a
// child that is "nobody" when the test runs as root.
TEST_F(OutputFileTest, AFileWhoseOwnerCannotBeKeptIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no file of another user can be made here";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  std::ofstream(file("root.txt")) << "root's";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (::access(dir_.c_str(), W_OK | X_OK) != 0) ::_exit(11);
    if (platform::output_error(file("root.txt")) != platform::kOwnerNotKept) ::_exit(1);
    if (platform::write_output(file("root.txt"), bytes("nobody's")) != platform::output_error_text(platform::kOwnerNotKept))
      ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 10) GTEST_SKIP() << "the user nobody cannot write in the test's folder here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the child's exits)";
  EXPECT_EQ(bytes_of(file("root.txt")), "root's");
  EXPECT_EQ(names(), std::vector<std::string>{"root.txt"});
}

// Makes this process a writer that may not keep set-user and set-group bits: "nobody" when
// root and the user nobody can write in `folder`, else root without the capability that
// keeps them (CAP_FSETID); a plain user already is one. False when neither can be done.
bool become_plain_writer(const std::string& folder) {
  if (::geteuid() != 0) return true;
  if (::setegid(65534) == 0 && ::seteuid(65534) == 0) {
    const bool reaches = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (::seteuid(0) != 0 || ::setegid(0) != 0) return false;
    if (reaches) return ::setgid(65534) == 0 && ::setuid(65534) == 0;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_FSETID / 32].effective &= ~(1u << (CAP_FSETID % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A plain user's replace of their own file keeps its set-user and set-group bits, as root's
// does: the mode is given after the last write, which clears them for any writer but root.
// Run in a child that is "nobody" (or root without CAP_FSETID where nobody cannot write in
// the test's folder) when the test runs as root, else the test's own user.
TEST_F(OutputFileTest, APlainUsersReplaceKeepsTheSetUserAndSetGroupBits) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const int modes[] = {04755, 02755, 06755, 0751};
  for (const int mode : modes) {
    SCOPED_TRACE(std::to_string(mode));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!become_plain_writer(dir_)) ::_exit(10);
      const std::string path = file("program");
      std::filesystem::remove(path);
      std::ofstream(path) << "old";
      if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) ::_exit(12);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || static_cast<int>(st.st_mode & 07777) != mode) ::_exit(13);
      // Written as a library writes: through the descriptor, then through Write.
      OutputFile out;
      if (!out.Open(path, 0644)) ::_exit(1);
      if (::write(out.fd(), "new ", 4) != 4 || !out.Write(bytes("program"))) ::_exit(2);
      if (!out.Commit()) ::_exit(3);
      if (::stat(path.c_str(), &st) != 0) ::_exit(4);
      if (bytes_of(path) != "new program") ::_exit(5);
      ::_exit(static_cast<int>(st.st_mode & 07777) == mode ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "root, and neither nobody nor a root without CAP_FSETID can be had here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the child's exits; 6: the mode was not kept)";
  }
  EXPECT_EQ(names(), std::vector<std::string>{"program"});
}

// A pipe that is swapped for a regular file between its check and its opening: the file is
// replaced whole by a new file, never written over from its start with its old bytes left
// after the new ones.
TEST_F(OutputFileTest, APipeSwappedForAFileBeforeTheOpeningIsReplacedWhole) {
  static std::string swapped;
  swapped = file("target");
  ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
  ASSERT_TRUE(platform::output_in_place(swapped));
  platform::set_output_open_hook([](const std::string&) {
    std::filesystem::remove(swapped);
    std::ofstream(swapped) << "the old bytes, longer than the new";
    ::chmod(swapped.c_str(), 0640);
  });
  OutputFile out;
  const bool opened = out.Open(swapped, 0666);
  platform::set_output_open_hook(nullptr);
  ASSERT_TRUE(opened) << out.reason();
  EXPECT_FALSE(out.in_place());
  EXPECT_TRUE(out.Write(bytes("new")));
  EXPECT_TRUE(out.Commit()) << out.reason();
  EXPECT_EQ(bytes_of(swapped), "new");
  struct stat st {};
  ASSERT_EQ(::stat(swapped.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its mode";
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

// However many outputs and listed folders a program holds, an end signal takes every one
// away: more than any fixed list would hold. Each row runs in a child.
TEST_F(OutputFileTest, AnEndSignalRemovesEveryOutputHoweverMany) {
  for (const int count : {1, 64, 65, 300}) {
    SCOPED_TRACE(count);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGTERM, SIG_DFL);
      platform::watch_output_signals();
      std::vector<std::unique_ptr<OutputFile>> outputs;
      for (int i = 0; i < count; ++i) {
        auto out = std::make_unique<OutputFile>();
        if (!out->Open(file("out" + std::to_string(i)))) ::_exit(1);
        if (!out->Write(bytes("part"))) ::_exit(2);
        outputs.push_back(std::move(out));
        const std::string folder = file("folder" + std::to_string(i));
        if (::mkdir(folder.c_str(), 0755) != 0) ::_exit(3);
        std::ofstream(folder + "/icon.png") << "icon";
        if (platform::remove_on_signal(folder) < 0) ::_exit(4);
      }
      ::raise(SIGTERM);
      ::_exit(5);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::vector<std::string> left = names();
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << (left.empty() ? "" : left.front());
    std::filesystem::remove_all(dir_);
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  }
}

// A handler that was there before (the window system's, which makes SIGINT and SIGTERM a
// quit and puts itself back with signal()) still gets the signal while no output is open;
// while one is, the signal takes it away and ends the program. Each row runs in a child.
volatile sig_atomic_t g_quits = 0;
void quit_handler(int signal_number) {
  ::signal(signal_number, quit_handler);
  g_quits = g_quits + 1;
}

TEST_F(OutputFileTest, AnEarlierHandlerGetsTheSignalWhileNoOutputIsOpen) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sigaction quit {};
      quit.sa_handler = quit_handler;
      sigemptyset(&quit.sa_mask);
      ::sigaction(signal_number, &quit, nullptr);
      platform::watch_output_signals();
      // Twice: the earlier handler put itself back the first time.
      ::raise(signal_number);
      ::raise(signal_number);
      if (g_quits != 2) ::_exit(1);
      OutputFile out;
      if (!out.Open(file("out")) || !out.Write(bytes("part"))) ::_exit(2);
      ::raise(signal_number);
      ::_exit(3);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : std::to_string(status));
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

// Two steps held together on one thread (a folder made, then listed) are not parted by a
// signal that another thread takes between them: it waits for the hold to go, and then takes
// the folder away. The order is decided by latches; the row runs in a child.
TEST_F(OutputFileTest, ASignalOnAnotherThreadWaitsForAHeldStep) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGTERM, SIG_DFL);
    platform::watch_output_signals();
    std::latch made(1), signalled(1);
    std::thread holder([&] {
      const platform::EndSignalsHeld held;
      if (::mkdir(file("images").c_str(), 0755) != 0) ::_exit(1);
      made.count_down();
      signalled.wait();
      if (platform::remove_on_signal(file("images")) < 0) ::_exit(2);
    });
    made.wait();
    ::raise(SIGTERM);  // taken by this thread, which holds nothing
    signalled.count_down();
    holder.join();
    ::_exit(3);  // not reached: the hold's end raised the signal again
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : std::to_string(status));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// A program that watches its outputs' signals: an end signal removes the new file not yet in
// place (and a folder listed for removal, with all in it) before the program ends with that
// signal; a write past the file-size limit is a failed write (EFBIG), not the end of the
// program by SIGXFSZ. Each row runs in a child.
TEST_F(OutputFileTest, AnEndSignalRemovesTheNewFileAndASizeLimitFailsTheWrite) {
  const int kSizeLimit = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, kSizeLimit}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      if (signal_number != 0) ::signal(signal_number, SIG_DFL);
      platform::watch_output_signals();
      if (signal_number == kSizeLimit) {
        const struct rlimit limit {512, 512};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
      }
      if (::mkdir(file("folder").c_str(), 0755) != 0 || ::mkdir(file("folder/inner").c_str(), 0755) != 0) ::_exit(11);
      std::ofstream(file("folder/inner/a")) << "a";
      const int listed = platform::remove_on_signal(file("folder"));
      if (listed < 0) ::_exit(12);
      OutputFile out;
      if (!out.Open(file("out"))) ::_exit(13);
      const std::string block(4096, 'x');
      const bool written = out.Write(bytes(block));
      if (signal_number != kSizeLimit) {
        ::raise(signal_number);
        ::_exit(14);  // not reached
      }
      if (written || out.error() != EFBIG || out.Commit() || out.reason() != "File too large") ::_exit(1);
      platform::keep_on_signal(listed);
      std::filesystem::remove_all(file("folder"));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (signal_number == kSizeLimit) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the child's exits)";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    }
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

}  // namespace
