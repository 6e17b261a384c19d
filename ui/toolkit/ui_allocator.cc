/*
 * Hands out one shared container allocator, built by a thread-safe static local.
 */
#include "ui/toolkit/ui_allocator.h"

namespace Pexlor::UI {

sunvex::BasicChildAllocator* ui_default_allocator() {
  static auto* const allocator = new sunvex::BasicChildAllocator(crt_general_allocator());
  return allocator;
}

}  // namespace Pexlor::UI
