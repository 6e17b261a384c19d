// Locks and counters in place of the operating system's critical sections and
// interlocked operations. Critical sections are re-entrant for the owning thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

using CriticalSection = std::recursive_mutex;
using CriticalSectionLock = std::lock_guard<std::recursive_mutex>;
using AtomicCount = std::atomic<int32_t>;

}  // namespace platform
