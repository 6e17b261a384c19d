// test-label: cards
// Opening links: only http, https and mailto URLs reach the launcher, each as the one
// argument of xdg-open; everything else is refused and logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/app_log.h"
#include "platform/open_url.h"

namespace {

// Runs open_url against a recording launcher and log sink, so no real program starts while they
// are installed. An accepted link adds one argument vector to launched, and a refused one adds a
// line to logged; the tests clear these between URLs when they need a count for each. The last
// test removes the launcher to reach the default lookup of xdg-open.
class OpenUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_url_launcher([this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return true;
    });
    platform::set_log_sink([this](std::string_view line) { logged.emplace_back(line); });
  }
  // Both callbacks capture this, so they must be removed before the fixture is destroyed.
  void TearDown() override {
    platform::set_url_launcher({});
    platform::set_log_sink({});
  }
  std::vector<std::vector<std::string>> launched;
  std::vector<std::string> logged;
};

TEST_F(OpenUrlTest, WebAndMailLinksOpenAsOneArgument) {
  const char16_t* const urls[] = {u"http://x", u"https://x", u"mailto:a@b", u"HTTPS://Example.org/A",
                                  u"http://x; rm -rf ~", u"https://x/\"$(id)\"`id`|&>"};
  for (const char16_t* url : urls) {
    launched.clear();
    EXPECT_TRUE(platform::open_url(url));
    ASSERT_EQ(launched.size(), 1u);
    std::string expected;
    // Narrowing each unit is exact here because the URLs are all ASCII.
    for (const char16_t* p = url; *p; ++p) expected.push_back(static_cast<char>(*p));
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", expected}));
  }
  // The log is not cleared in the loop, so this covers every URL above.
  EXPECT_TRUE(logged.empty());
}

TEST_F(OpenUrlTest, MailLinksOpenWithoutTheirQuery) {
  struct Case {
    const char16_t* url;
    const char* opened;
  };
  // The cut is at the question mark and the scheme keeps its case. A mailto with nothing before
  // its query still opens, as a bare mailto:.
  const Case cases[] = {
      {u"mailto:a@b?attach=/home/u/.ssh/id_rsa", "mailto:a@b"},
      {u"MAILTO:a@b?subject=x&body=y", "MAILTO:a@b"},
      {u"mailto:a@b,c@d?cc=e@f", "mailto:a@b,c@d"},
      {u"mailto:?to=a@b", "mailto:"},
      // Web links keep theirs.
      {u"https://x/?a=1&b=2", "https://x/?a=1&b=2"},
  };
  for (const Case& c : cases) {
    launched.clear();
    EXPECT_TRUE(platform::open_url(c.url));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", c.opened}));
  }
}

TEST_F(OpenUrlTest, EverythingElseIsRefusedAndLogged) {
  // Near misses count too: a leading space, a newline inside an http link, and mailto without its
  // colon.
  const char16_t* const urls[] = {u"file:///etc/passwd", u"C:\\x.exe", u".\\run.sh", u"javascript:x",
                                  u"./run.sh", u"/usr/bin/xterm", u"\\\\server\\share\\x.exe", u"-e http://x",
                                  u"", u"ftp://x", u"http://x\nsecond", u"mailto", u" http://x"};
  for (const char16_t* url : urls) {
    logged.clear();
    EXPECT_FALSE(platform::open_url(url));
    EXPECT_EQ(logged.size(), 1u);
  }
  EXPECT_TRUE(launched.empty());
  // The log shows no control character.
  platform::open_url(u"file:x\ny");
  EXPECT_EQ(logged.back().find('\n'), std::string::npos);
}

TEST_F(OpenUrlTest, WithoutXdgOpenTheLinkIsOnlyLogged) {
  // An empty launcher brings back the default one, which needs xdg-open to be found.
  platform::set_url_launcher({});
  const char* old = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", "/nonexistent-folder-for-this-test", 1);
  EXPECT_FALSE(platform::open_url(u"https://example.org/"));
  // Restored before the assertions, since a failing ASSERT returns early and would leave later
  // tests with the wrong PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("xdg-open"), std::string::npos);
}

}  // namespace
