#include "platform/tick.h"

#include <ctime>
#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex& source_lock() {
  static std::mutex m;
  return m;
}
std::function<uint32_t()>& source() {
  static std::function<uint32_t()> s;
  return s;
}

uint32_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t tick_count() {
  std::function<uint32_t()> s;
  {
    std::lock_guard<std::mutex> g(source_lock());
    s = source();
  }
  return s ? s() : monotonic_ms();
}

void set_tick_source(std::function<uint32_t()> s) {
  std::lock_guard<std::mutex> g(source_lock());
  source() = std::move(s);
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
