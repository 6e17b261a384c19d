/*
 * Serves reads at any offset of a server-side value from a cursor that only moves forward. read_at
 * copies from the one kept piece and, when the wanted position lies past it, has read_chunk fetch
 * pieces until one covers it. The kept piece, its offset and the first-piece flag together tell
 * where the server cursor stands, so they change only under the lock.
 */
#include "db/catalog/blob_reader.h"

#include <algorithm>
#include <cstring>

#include "core/engine_error.h"
#include "db/base/arena.h"
#include "db/catalog/connection.h"

namespace qzd {

server_blob_source_t::server_blob_source_t(Connection* connection, uint32_t transaction,
                                           uint32_t handle, int64_t size)
    : connection_(connection), transaction_(transaction), handle_(handle), size_(size) {
  if (connection_) connection_->add_ref();
}

server_blob_source_t::~server_blob_source_t() {
  if (connection_) connection_->release();
}

size_t server_blob_source_t::read_chunk(uint8_t* destination, size_t n) const {
  if (!connection_ || !connection_->is_connected()) raise_error("Connection closed");
  arena_t arena;
  const cell_word_t first = first_ ? 1 : 0;
  first_ = false;
  request_holder_t request =
      connection_->send(arena, request_kind::read_blob, transaction_,
                        {arena.box_int(static_cast<int32_t>(handle_)),
                         arena.box_int(static_cast<int32_t>(n)), first});
  if (!request) return 0;
  size_t received = 0;
  uint8_t scratch[512];
  int32_t k = 0;
  // Room is tested first, so no further length is read once n bytes have arrived. With n = 1024
  // and pieces of 700 and 500, the second gives 324 bytes and its other 176 are read and dropped.
  while (received < n && request->read_int(k) && k >= 1) {
    // A piece longer than the room left is taken as far as it fits; the rest is read past.
    size_t piece = static_cast<size_t>(k);
    bool complete = true;
    while (piece > 0) {
      const size_t want = std::min(piece, sizeof scratch);
      if (!request->read_raw(scratch, want)) {
        complete = false;
        break;
      }
      const size_t keep = std::min(want, n - received);
      std::memcpy(destination + received, scratch, keep);
      received += keep;
      piece -= want;
    }
    if (!complete) break;
  }
  request.release();
  return received;
}

size_t server_blob_source_t::read_at(int64_t offset, void* destination, size_t n) const {
  if (offset < 0 || n == 0) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  auto* out = static_cast<uint8_t*>(destination);
  size_t delivered = 0;
  while (delivered < n) {
    const int64_t position = offset + static_cast<int64_t>(delivered);
    const int64_t buffer_end = buffer_start_ + static_cast<int64_t>(fill_);
    if (position >= buffer_start_ && position < buffer_end) {
      const size_t from = static_cast<size_t>(position - buffer_start_);
      const size_t count = std::min(n - delivered, fill_ - from);
      std::memcpy(out + delivered, buffer_ + from, count);
      delivered += count;
      continue;
    }
    if (position < buffer_start_) {
      // Behind the kept piece: the server cursor starts again from the first byte.
      first_ = true;
      buffer_start_ = 0;
      fill_ = 0;
      continue;
    }
    // At or beyond the server cursor: fetch the next piece (skipped pieces are dropped).
    const int64_t next = buffer_end;
    // On a fresh source a read at 1500 fetches 0..1023, then 1024..2047 if both pieces come full,
    // and copies from index 476.
    fill_ = read_chunk(buffer_, kChunk);
    buffer_start_ = next;
    // An empty piece ends the read with a short count; size_ is not consulted.
    if (fill_ == 0) break;
  }
  return delivered;
}

}  // namespace qzd
