// Blob values that stay on the server: a reply value of tag 0x31 names a server blob
// cursor and its size, and the client reads the bytes later, in pieces of 1024 bytes,
// through request 29 {29, session, transaction, blob handle, bytes wanted, first-piece
// flag}. The reply holds pieces, each a '#' integer k and k raw bytes, until k < 1 or the
// bytes wanted have arrived.
//
// `server_blob_source_t` is the byte source of a blob stream (`blob_io_t`, core/blob_io.h)
// over such a value. It keeps the last piece it fetched; a read at the position where the
// server cursor stands asks for the next piece, a read before the kept piece restarts the
// server cursor (the first-piece flag is sent again) and reads forward from there. The
// stream holds a reference on its connection, so the connection outlives it; without a
// connection implementation (disconnected) reading raises "Connection closed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/blob_io.h"

namespace qzd {

class Connection;

class server_blob_source_t final : public blob_source_t {
 public:
  static constexpr size_t kChunk = 1024;

  server_blob_source_t(Connection* connection, uint32_t transaction, uint32_t handle, int64_t size);
  ~server_blob_source_t() override;

  int64_t size() const override { return size_; }
  size_t read_at(int64_t offset, void* destination, size_t n) const override;

  uint32_t handle() const { return handle_; }
  uint32_t transaction() const { return transaction_; }

 private:
  // One request 29 for up to n bytes; the bytes received.
  size_t read_chunk(uint8_t* destination, size_t n) const;

  Connection* connection_;
  uint32_t transaction_;
  uint32_t handle_;
  int64_t size_;

  mutable std::mutex lock_;
  mutable uint8_t buffer_[kChunk];
  mutable size_t fill_ = 0;
  mutable int64_t buffer_start_ = 0;  // stream offset of buffer_[0]
  mutable bool first_ = true;         // the next request restarts the server cursor
};

}  // namespace qzd
