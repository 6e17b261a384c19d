// Readable streams over large binary values (`qzd::blob_io_t`).
//
// A blob stream is what a record set hands out for a blob column whose value is read in
// pieces rather than all at once; it is also the payload of a variant of type 12. The
// stream is a small copyable handle: it shares a read-only byte source and keeps its own
// read position, so a copy reads on from the same place without disturbing the original.
//
// Sources: the in-memory source below (a value held locally), and the engine's server
// side, which implements `blob_source_t` over the stored value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace qzd {

// The bytes behind a blob stream. Sources are shared by every copy of a stream and are
// never written after they are made; a source shared by handles on several threads must
// allow concurrent reads.
class blob_source_t {
 public:
  virtual ~blob_source_t() = default;
  // Total size of the value in bytes.
  virtual int64_t size() const = 0;
  // Copies up to n bytes from `offset` on into `destination`; returns how many were
  // copied: fewer than n only at the end of the value, 0 from the end on.
  virtual size_t read_at(int64_t offset, void* destination, size_t n) const = 0;
};

// A value held in memory.
class memory_blob_source_t final : public blob_source_t {
 public:
  explicit memory_blob_source_t(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  size_t read_at(int64_t offset, void* destination, size_t n) const override {
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes_.size()) return 0;
    const size_t count = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    if (count > 0) std::memcpy(destination, bytes_.data() + offset, count);
    return count;
  }

 private:
  std::vector<uint8_t> bytes_;
};

class blob_io_t {
 public:
  // A stream without a value: size 0, every read gives 0 bytes.
  blob_io_t() = default;
  explicit blob_io_t(std::shared_ptr<const blob_source_t> source) : source_(std::move(source)) {}

  // A stream over a copy of the given bytes.
  static blob_io_t from_bytes(std::span<const uint8_t> bytes) {
    return blob_io_t(std::make_shared<memory_blob_source_t>(
        std::vector<uint8_t>(bytes.begin(), bytes.end())));
  }

  // Back to the first byte.
  void rewind() { position_ = 0; }

  // Copies up to n bytes from the read position and advances it by the count returned:
  // fewer than n only at the end of the value, 0 there.
  size_t read(void* destination, size_t n) {
    if (source_ == nullptr || n == 0) return 0;
    const size_t count = source_->read_at(position_, destination, n);
    position_ += static_cast<int64_t>(count);
    return count;
  }

  // Bytes read since the last rewind.
  int64_t position() const { return position_; }
  // Total size of the value in bytes.
  int64_t size() const { return source_ == nullptr ? 0 : source_->size(); }

  const std::shared_ptr<const blob_source_t>& source() const { return source_; }

 private:
  std::shared_ptr<const blob_source_t> source_;
  int64_t position_ = 0;
};

}  // namespace qzd
