#include "platform/tick.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

using source_fn = std::function<uint32_t()>;

// The replacement clock, or null for the monotonic one. A reader loads the pointer and
// calls through it: no lock and no copy. Sources once set are kept until the process
// ends, so that a reader still holding a replaced one never calls into freed memory (only
// tests replace the clock, a handful of times).
std::atomic<const source_fn*> g_source{nullptr};

std::mutex& retired_lock() {
  static std::mutex m;
  return m;
}
std::vector<std::unique_ptr<source_fn>>& retired() {
  static std::vector<std::unique_ptr<source_fn>> kept;
  return kept;
}

uint32_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t tick_count() {
  const source_fn* s = g_source.load(std::memory_order_acquire);
  return s != nullptr ? (*s)() : monotonic_ms();
}

void set_tick_source(std::function<uint32_t()> s) {
  std::lock_guard<std::mutex> g(retired_lock());
  const source_fn* fresh = nullptr;
  if (s) {
    retired().push_back(std::make_unique<source_fn>(std::move(s)));
    fresh = retired().back().get();
  }
  g_source.store(fresh, std::memory_order_release);
}

ManualTickSource::ManualTickSource(uint32_t start) : now_(new std::atomic<uint32_t>(start)) {
  auto* p = now_;
  set_tick_source([p] { return p->load(); });
}

ManualTickSource::~ManualTickSource() {
  set_tick_source({});
  delete now_;
}

void ManualTickSource::advance(uint32_t ms) { now_->fetch_add(ms); }  // wraps like the real count
void ManualTickSource::set(uint32_t now) { now_->store(now); }
uint32_t ManualTickSource::now() const { return now_->load(); }

}  // namespace platform
