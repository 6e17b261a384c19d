// The server's table of handles: the 32-bit ids by which server objects (sessions,
// transactions, cursors, statements, blob cursors) are named to clients.
//
// Messages and replies carry these ids instead of object addresses: addresses do not fit
// the 32-bit words of the request format, and an id a client forged or kept after the
// object went away must never reach memory. Every lookup names the kind it expects; an id
// that is unknown, removed or of another kind finds nothing. Ids come from one counter of
// the process, shared by every catalogue's table: they start at 1, grow by one and are not
// given again before the 31-bit range has wrapped (0 is never an id, and ids stay positive
// so that they box as integers). So an id a client kept from a catalogue that closed never
// names an object of the catalogue opened after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace qzd {

enum class handle_kind : uint8_t { session = 1, transaction, cursor, statement, blob };

class handle_table_t {
 public:
  // A new id for the object; 0 for a null object.
  uint32_t add(handle_kind kind, void* object);
  // The object of the id when its kind matches, else null.
  void* find(uint32_t id, handle_kind kind) const;
  template <class T>
  T* find_as(uint32_t id, handle_kind kind) const {
    return static_cast<T*>(find(id, kind));
  }
  // True when the id was known (of that kind) and is gone now.
  bool remove(uint32_t id, handle_kind kind);
  size_t size() const;

 private:
  struct entry_t {
    handle_kind kind;
    void* object;
  };
  mutable std::mutex lock_;
  std::unordered_map<uint32_t, entry_t> entries_;
};

}  // namespace qzd
