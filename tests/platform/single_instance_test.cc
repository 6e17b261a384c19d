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

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/program_path.h"
#include "platform/text_convert.h"

namespace {

using platform::SingleInstance;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trelmoss-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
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

}  // namespace
