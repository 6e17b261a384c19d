// test-label: persist threads
#include "core/engine_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Raises and returns the caught text (copied), failing the test when nothing is thrown.
std::string caught_text(void (*raise)(const char*), const char* message) {
  try {
    raise(message);
  } catch (const char* text) {
    return text;
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(EngineError, ThrowsTheMessageAsConstCharPointer) {
  EXPECT_EQ(caught_text(qzd::raise_error, "illegal col index"), "illegal col index");
  EXPECT_EQ(caught_text(qzd::raise_error_box, "storage::illegal file version"),
            "storage::illegal file version");
  EXPECT_EQ(caught_text(qzd::raise_error, ""), "");
  EXPECT_EQ(caught_text(qzd::raise_error, nullptr), "");
}

TEST(EngineError, LongMessagesAreCutTo127Bytes) {
  struct Case {
    size_t length;
    size_t expected;
  } const cases[] = {{126, 126}, {127, 127}, {128, 127}, {300, 127}};
  for (const Case& c : cases) {
    std::string message;
    for (size_t i = 0; i < c.length; ++i) message += static_cast<char>('a' + i % 26);
    const std::string text = caught_text(qzd::raise_error, message.c_str());
    EXPECT_EQ(text, message.substr(0, c.expected)) << "length " << c.length;
  }
}

TEST(EngineError, TheTextOutlivesTheCallersMessage) {
  const char* seen = nullptr;
  try {
    std::string message = "blob reading failed";
    qzd::raise_error(message.c_str());
  } catch (const char* text) {
    seen = text;
  }
  ASSERT_NE(seen, nullptr);
  EXPECT_STREQ(seen, "blob reading failed");
}

TEST(EngineError, RaisingTheCaughtTextAgainKeepsIt) {
  try {
    try {
      qzd::raise_error("storage::page not found");
    } catch (const char* text) {
      qzd::raise_error(text);  // the source is the thread's own buffer
    }
  } catch (const char* text) {
    EXPECT_STREQ(text, "storage::page not found");
  }
}

TEST(EngineError, EachThreadKeepsItsOwnText) {
  // Every thread raises, then waits until all threads have raised before it reads its
  // caught text: with one shared buffer the texts would overwrite each other.
  constexpr int kThreads = 4;
  std::atomic<int> raised{0};
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &raised, &seen] {
      const std::string message = "error of thread " + std::to_string(t);
      try {
        qzd::raise_error(message.c_str());
      } catch (const char* text) {
        raised.fetch_add(1);
        while (raised.load() < kThreads) std::this_thread::yield();
        seen[t] = text;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], "error of thread " + std::to_string(t));
}

}  // namespace
