// test-label: app
// One copy per program file: the rendezvous name, a second copy that asks the first to come
// forward, a socket left behind by a killed copy, a peer that sends garbage, and folders that
// must not be used.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/program_path.h"
#include "platform/text_convert.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using platform::SingleInstance;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = storage_test::temp_root() + "/trelmoss-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Connects to `path` and sends `bytes`; the connected socket (closed by the caller).
  static int send_to(const std::string& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (!bytes.empty()) EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    return fd;
  }

  std::string dir_;
};

TEST(RendezvousName, LowerCasedWithoutSeparatorsAndCut) {
  EXPECT_EQ(platform::rendezvous_name(u"C:\\Maps\\Viewer.exe"), u"c:mapsviewer.exe");
  EXPECT_EQ(platform::rendezvous_name(u"/opt/Maps/Trelmoss"), u"optmapstrelmoss");
  EXPECT_EQ(platform::rendezvous_name(u"/A\u00c9/b"), u"a\u00c9b");  // A to Z only
  EXPECT_EQ(platform::rendezvous_name(u"/" + std::u16string(300, u'X')), std::u16string(260, u'x'));
  // Another folder, another name; the socket path stays short.
  EXPECT_NE(platform::rendezvous_socket_path("/run/user/1000", u"c:mapsviewer.exe"),
            platform::rendezvous_socket_path("/run/user/1000", u"c:maps2viewer.exe"));
  EXPECT_EQ(platform::rendezvous_socket_path("/run/user/1000", std::u16string(260, u'x')).size(),
            std::string("/run/user/1000/trelmoss/").size() + 16 + 5);
  // The Linux form: the name of the file /proc/self/exe names.
  const auto exe = platform::program_path();
  ASSERT_TRUE(exe);
  std::u16string expected;
  for (char c : *exe)
    if (c != '/') expected += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  EXPECT_EQ(platform::rendezvous_name(platform::utf8_to_utf16(*exe)), expected.substr(0, 260));
}

TEST_F(SingleInstanceTest, ASecondCopyAsksTheFirstToComeForward) {
  SingleInstance first;
  ASSERT_EQ(first.Claim(dir_, u"optmapsviewer"), SingleInstance::Outcome::kFirst);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/trelmoss").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int activations = 0;
  EXPECT_EQ(first.Poll([&] { ++activations; }), 0);

  {
    SingleInstance second;
    EXPECT_EQ(second.Claim(dir_, u"optmapsviewer"), SingleInstance::Outcome::kOtherRuns);
    EXPECT_FALSE(second.listening());
  }
  EXPECT_EQ(first.Poll([&] { ++activations; }), 1);
  EXPECT_EQ(activations, 1);
  // A copy of another program file runs beside it.
  SingleInstance other;
  EXPECT_EQ(other.Claim(dir_, u"optmaps2viewer"), SingleInstance::Outcome::kFirst);
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
  const std::string path = platform::rendezvous_socket_path(dir_, u"optmapsviewer");
  ASSERT_EQ(::mkdir((dir_ + "/trelmoss").c_str(), 0700), 0);
  // A killed copy: bound and listening once, then closed without removing its socket.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));

  SingleInstance copy;
  EXPECT_EQ(copy.Claim(dir_, u"optmapsviewer"), SingleInstance::Outcome::kFirst);
  SingleInstance second;
  EXPECT_EQ(second.Claim(dir_, u"optmapsviewer"), SingleInstance::Outcome::kOtherRuns);
  EXPECT_EQ(copy.Poll({}), 1);
}

TEST_F(SingleInstanceTest, GarbageFromAPeerIsIgnored) {
  SingleInstance first;
  ASSERT_EQ(first.Claim(dir_, u"optmapsviewer"), SingleInstance::Outcome::kFirst);
  const std::string message(platform::kActivateMessage);
  const std::string cases[] = {"", "hello\n", message.substr(0, 5), message + "more", std::string(4096, 'x')};
  for (const std::string& bytes : cases) {
    const int fd = send_to(first.socket_path(), bytes);
    if (bytes.size() < 100) ::shutdown(fd, SHUT_WR);
    int activations = 0;
    EXPECT_EQ(first.Poll([&] { ++activations; }), 0) << bytes.size();
    EXPECT_EQ(activations, 0);
    ::close(fd);
  }
  // Still listening: a real request is answered afterwards.
  const int fd = send_to(first.socket_path(), message);
  ::close(fd);
  EXPECT_EQ(first.Poll({}), 1);
}

TEST_F(SingleInstanceTest, FoldersAndFilesItMustNotUse) {
  SingleInstance copy;
  EXPECT_EQ(copy.Claim("", u"x"), SingleInstance::Outcome::kSkipped);
  EXPECT_EQ(copy.Claim("relative/dir", u"x"), SingleInstance::Outcome::kSkipped);
  // A shared folder (mode 0755) is not used.
  ASSERT_EQ(::mkdir((dir_ + "/trelmoss").c_str(), 0755), 0);
  EXPECT_EQ(copy.Claim(dir_, u"x"), SingleInstance::Outcome::kSkipped);
  // A plain file where the socket goes is left alone.
  ASSERT_EQ(::chmod((dir_ + "/trelmoss").c_str(), 0700), 0);
  const std::string path = platform::rendezvous_socket_path(dir_, u"x");
  std::ofstream(path) << "keep";
  EXPECT_EQ(copy.Claim(dir_, u"x"), SingleInstance::Outcome::kSkipped);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // The socket is removed when the copy ends.
  std::string made;
  {
    SingleInstance mine;
    ASSERT_EQ(mine.Claim(dir_, u"y"), SingleInstance::Outcome::kFirst);
    made = mine.socket_path();
    EXPECT_TRUE(std::filesystem::exists(made));
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

// Peers that send slowly: Poll never waits for them; a message completed later is answered
// at a later Poll, and a peer that never completes it is dropped after kPeerPolls polls.
TEST_F(SingleInstanceTest, SlowPeersNeverHoldUpThePoll) {
  SingleInstance first;
  ASSERT_EQ(first.Claim(dir_, u"optmapsviewer"), SingleInstance::Outcome::kFirst);
  const std::string message(platform::kActivateMessage);
  const auto t0 = std::chrono::steady_clock::now();
  const int slow = send_to(first.socket_path(), message.substr(0, 5));
  std::vector<int> dribbling;
  int activations = 0;
  // 40 peers that send one byte each, in batches the listening queue (8) takes.
  for (int batch = 0; batch < 5; ++batch) {
    for (int i = 0; i < 7; ++i) dribbling.push_back(send_to(first.socket_path(), "t"));
    EXPECT_EQ(first.Poll([&] { ++activations; }), 0);
  }
  for (int i = 0; i < 5; ++i) dribbling.push_back(send_to(first.socket_path(), "t"));
  EXPECT_EQ(first.Poll([&] { ++activations; }), 0);
  // Nothing in Poll waits on a peer: 41 silent peers and 6 polls take no peer wait at all.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(first.pending_peers(), SingleInstance::kMaxPendingPeers);
  // The slow peer completes its message: the next Poll answers it.
  ASSERT_EQ(::send(slow, message.data() + 5, message.size() - 5, MSG_NOSIGNAL),
            static_cast<ssize_t>(message.size() - 5));
  EXPECT_EQ(first.Poll([&] { ++activations; }), 1);
  EXPECT_EQ(activations, 1);
  // The others are dropped after their polls; then new peers are taken again.
  for (int round = 0; round < SingleInstance::kPeerPolls + 16; ++round) first.Poll({});
  for (int fd : dribbling) ::close(fd);
  ::close(slow);
  for (int round = 0; round < SingleInstance::kPeerPolls + 2; ++round) first.Poll({});
  EXPECT_EQ(first.pending_peers(), 0u);
  ::close(send_to(first.socket_path(), message));
  EXPECT_EQ(first.Poll({}), 1);
}

TEST_F(SingleInstanceTest, WithoutTheRuntimeVariableAPrivateFolderIsUsed) {
  // The folder is made private, and refused when it is not.
  const std::string made = platform::private_runtime_folder(dir_);
  ASSERT_EQ(made, dir_ + "/trelmoss-" + std::to_string(::geteuid()));
  struct stat st {};
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
  EXPECT_EQ(platform::private_runtime_folder(dir_), "");
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((elsewhere + "/base").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (elsewhere + "/base/trelmoss-" + std::to_string(::geteuid())).c_str()), 0);
  EXPECT_EQ(platform::private_runtime_folder(elsewhere + "/base"), "");  // a link is no folder
  EXPECT_EQ(platform::private_runtime_folder("relative"), "");

  // Two copies of this program without $XDG_RUNTIME_DIR: the second finds the first.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = old != nullptr ? old : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  {
    SingleInstance a, b;
    EXPECT_EQ(a.ClaimForThisProgram(), SingleInstance::Outcome::kFirst);
    EXPECT_EQ(b.ClaimForThisProgram(), SingleInstance::Outcome::kOtherRuns);
    EXPECT_EQ(a.socket_path().rfind(platform::private_runtime_folder() + "/", 0), 0u) << a.socket_path();
    EXPECT_EQ(a.Poll({}), 1);
  }
  if (old != nullptr) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

}  // namespace
