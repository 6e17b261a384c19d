// `LayerSelection`: the selected features of one layer, a set of object ids under a lock of
// its own. The map copies of one layer share one selection; the feature layer reads it for
// its highlight pass, the user-interface thread changes it.
#pragma once

#include <cstdint>
#include <set>

#include "platform/sync.h"

class LayerSelection {
 public:
  LayerSelection() = default;
  LayerSelection(const LayerSelection&) = delete;
  LayerSelection& operator=(const LayerSelection&) = delete;

  // The ids; callers hold `Lock()` while they read or change them.
  std::set<int64_t>& Ids() { return ids_; }
  platform::CriticalSection& Lock() { return lock_; }

  bool Empty() {
    platform::CriticalSectionLock hold(lock_);
    return ids_.empty();
  }
  void Add(int64_t id) {
    platform::CriticalSectionLock hold(lock_);
    ids_.insert(id);
  }
  void Clear() {
    platform::CriticalSectionLock hold(lock_);
    ids_.clear();
  }

 private:
  platform::CriticalSection lock_;
  std::set<int64_t> ids_;
};

// Replaces `target` by the selection's ids, taken under the selection's lock.
inline void copy_selection_ids(std::set<int64_t>& target, LayerSelection& selection) {
  platform::CriticalSectionLock hold(selection.Lock());
  target = selection.Ids();
}
