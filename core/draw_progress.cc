/*
 * The callback runs before the flag is read, so its stop request counts at once.
 */
#include "core/draw_progress.h"

#include "platform/tick.h"

bool DrawProgress::Poll() {
  if (callback != nullptr) {
    const uint32_t now = platform::tick_count();
    if (now - last_tick >= interval) {
      callback(user_data);
      last_tick = now;
    }
  }
  return keep_going.load() != 0;
}
