// test-label: engine threads
#include "db/base/engine_services.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(EngineMutex, ReentrantAndExclusive) {
  qzd::mutex_t m;
  EXPECT_EQ(qzd::mutex_init(&m), 0);
  EXPECT_EQ(qzd::mutex_lock(&m), 0);
  EXPECT_EQ(qzd::mutex_lock(&m), 0);  // the owner may enter again
  // A plain bool is enough: it is read only after join(), which orders the two threads.
  bool other_entered = false;
  std::thread other([&] {
    // Asked from a second thread because the owner itself could enter again; try_lock returns
    // false instead of waiting.
    other_entered = m.section().try_lock();
    if (other_entered) m.section().unlock();
  });
  other.join();
  EXPECT_FALSE(other_entered);
  EXPECT_EQ(qzd::mutex_unlock(&m), 0);
  // Two locks need two unlocks before another thread can enter.
  EXPECT_EQ(qzd::mutex_unlock(&m), 0);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        qzd::mutex_hold_t hold(&m);
        // A plain int, so increments that overlapped could be lost and the total fall short of 4 *
        // 1000.
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(qzd::mutex_destroy(&m), 0);
}

void collect(void* instance, void* context) {
  static_cast<std::vector<void*>*>(context)->push_back(instance);
}

TEST(InterfaceRegistry, VisitsInstancesOfOneInterfaceInOrder) {
  // Only the addresses matter, as three distinct instances.
  int a, b, c;
  std::vector<void*> seen;
  qzd::itf_for_each_instance(u"TEST-ITF", collect, &seen);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(qzd::itf_add_instance(u"TEST-ITF", &a), 0);
  ASSERT_EQ(qzd::itf_add_instance(u"OTHER-ITF", &b), 0);
  ASSERT_EQ(qzd::itf_add_instance(u"TEST-ITF", &c), 0);
  qzd::itf_for_each_instance(u"TEST-ITF", collect, &seen);
  // Instances come back in the order they were added, without b, which belongs to the other name.
  EXPECT_EQ(seen, (std::vector<void*>{&a, &c}));
  EXPECT_EQ(qzd::itf_drop_instance(u"TEST-ITF", &a), 0);
  EXPECT_EQ(qzd::itf_drop_instance(u"TEST-ITF", &a), -1);
  EXPECT_EQ(qzd::itf_drop_instance(u"TEST-ITF", &b), -1);  // listed under another name
  seen.clear();
  qzd::itf_for_each_instance(u"test-itf", collect, &seen);  // names compare exactly
  EXPECT_TRUE(seen.empty());
  qzd::itf_for_each_instance(u"TEST-ITF", collect, &seen);
  EXPECT_EQ(seen, (std::vector<void*>{&c}));
  // The registry outlives the test, so what was added is taken out again.
  EXPECT_EQ(qzd::itf_drop_instance(u"TEST-ITF", &c), 0);
  EXPECT_EQ(qzd::itf_drop_instance(u"OTHER-ITF", &b), 0);
  EXPECT_EQ(qzd::itf_add_instance(nullptr, &a), -1);
  EXPECT_EQ(qzd::itf_add_instance(u"TEST-ITF", nullptr), -1);
}

class CountingSchema : public qzd::memory_releaser_t {
 public:
  void release_memory() override { ++releases; }
  int releases = 0;
};

TEST(InterfaceRegistry, MemoryReleaseReachesEveryServerCatalogue) {
  CountingSchema first, second;
  // The fourth member is the object to release. The middle server has none and must be passed
  // over.
  qzd::server_instance_t servers[3] = {{nullptr, nullptr, nullptr, &first},
                                      {nullptr, nullptr, nullptr, nullptr},
                                      {nullptr, nullptr, nullptr, &second}};
  // The reference matters: the registry gets the address of the array element, where a loop copy
  // would be gone after its round.
  for (auto& s : servers) ASSERT_EQ(qzd::itf_add_instance(u"SERVER", &s), 0);
  qzd::engine_release_memory();
  qzd::engine_release_memory();
  EXPECT_EQ(first.releases, 2);
  EXPECT_EQ(second.releases, 2);
  for (auto& s : servers) EXPECT_EQ(qzd::itf_drop_instance(u"SERVER", &s), 0);
  qzd::engine_release_memory();
  // Dropped servers are no longer visited, so the count stays at 2.
  EXPECT_EQ(first.releases, 2);
}

struct Captured {
  std::vector<std::pair<bool, std::u16string>> lines;
};

void capture(bool error, const char16_t* line, void* context) {
  // Stores a copy of the text, so it can be checked after the call.
  static_cast<Captured*>(context)->lines.push_back({error, line});
}

TEST(EngineLog, LinesReachTheInstalledSinkOnly) {
  qzd::engine_log_line(true, u"dropped %d", 1);  // default: no sink, nothing happens
  Captured captured;
  // Returns the sink that was installed before; null shows there was none.
  EXPECT_EQ(qzd::set_log_sink(capture, &captured), nullptr);
  qzd::engine_log_line(true, u"page %d of %ls", 7, u"tree");
  qzd::engine_log_line(false, u"plain");
  const std::u16string long_text(5000, u'x');
  qzd::engine_log_line(false, u"%ls", long_text.c_str());
  EXPECT_EQ(qzd::set_log_sink(nullptr, nullptr), &capture);
  qzd::engine_log_line(false, u"after");
  ASSERT_EQ(captured.lines.size(), 3u);
  // The sink gets the formatted message without timestamp or error ending; the flag travels
  // separately.
  EXPECT_EQ(captured.lines[0], (std::pair<bool, std::u16string>{true, u"page 7 of tree"}));
  EXPECT_EQ(captured.lines[1], (std::pair<bool, std::u16string>{false, u"plain"}));
  EXPECT_EQ(captured.lines[2].second.size(), 4096u);  // a line holds at most 4096 units
}

}  // namespace
