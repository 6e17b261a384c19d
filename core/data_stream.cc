/*
 * Moves bytes through files, memory blocks and windows of another stream, with positions held to
 * 32 bits. File streams leave the current position to the file itself, while memory and window
 * streams count their own. File and memory seeks share one helper that turns a relative move into
 * an absolute target. A window shares its parent's position with whoever else reads that parent,
 * so it checks where the parent stands before reading.
 */
#include "core/data_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace sunvex {
namespace {

using platform::File;

// The absolute target of a seek, or -1 when it leaves 0..INT32_MAX.
int64_t seek_target(int64_t current, int32_t position, bool from_current) {
  // The sum is taken in 64 bits, so 2147483647 plus 1 gives 2147483648 and is rejected instead of
  // overflowing.
  const int64_t target = from_current ? current + position : position;
  return target < 0 || target > INT32_MAX ? -1 : target;
}

}  // namespace

FileInputStream::FileInputStream(const str_t& path) : FileInputStream(path, path) {}

FileInputStream::FileInputStream(const str_t& path, const str_t& name) : path_(path), name_(name) {
  if (path_.empty() || !file_.open(path_.view(), "rb")) return;
  // The size is the position at the end; the file must then rewind, or reading would start there.
  int64_t size = -1;
  if (file_.seek(0, File::Origin::kEnd)) size = file_.tell();
  if (size < 0 || size > INT32_MAX || !file_.seek(0, File::Origin::kBegin)) {
    file_.close();  // too large for 32-bit positions, or not seekable
    return;
  }
  size_ = static_cast<int32_t>(size);
}

int32_t FileInputStream::Read(void* buffer, int32_t n) {
  if (n <= 0) return 0;
  return static_cast<int32_t>(file_.read(buffer, static_cast<size_t>(n)));
}

bool FileInputStream::Seek(int32_t position, bool from_current) {
  if (!file_.is_open()) return false;
  const int64_t target = seek_target(file_.tell(), position, from_current);
  return target >= 0 && file_.seek(target, File::Origin::kBegin);
}

int32_t FileInputStream::Tell() const {
  const int64_t at = file_.tell();
  return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

MemoryInputStream::MemoryInputStream(const uint8_t* data, int32_t size, const str_t& name)
    : data_(data), size_(data != nullptr ? std::max(size, 0) : 0), owns_(false), name_(name) {}

// `owned_` is declared before `data_`, so the vector is already moved in when its pointer and size
// are taken.
MemoryInputStream::MemoryInputStream(std::vector<uint8_t> data, const str_t& name)
    : owned_(std::move(data)),
      data_(owned_.data()),
      size_(static_cast<int32_t>(std::min<size_t>(owned_.size(), INT32_MAX))),
      owns_(true),
      name_(name) {}

int32_t MemoryInputStream::Read(void* buffer, int32_t n) {
  const int32_t count = std::min(std::max(n, 0), size_ - position_);
  if (count <= 0) return 0;
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
  position_ += count;
  return count;
}

bool MemoryInputStream::Seek(int32_t position, bool from_current) {
  const int64_t target = seek_target(position_, position, from_current);
  if (target < 0 || target > size_) return false;
  position_ = static_cast<int32_t>(target);
  return true;
}

SubRangeStream::SubRangeStream(DataStream* parent, int32_t size, const str_t& name)
    : parent_(parent), start_(std::max(parent->Tell(), 0)), name_(name) {
  // With `start_` at 2147483600, a requested size of 100 is cut to 47.
  size_ = std::clamp(size, 0, INT32_MAX - start_);  // the window's end stays a 32-bit position
}

int32_t SubRangeStream::Read(void* buffer, int32_t n) {
  const int32_t count = std::min(std::max(n, 0), size_ - position_);
  if (count <= 0) return 0;
  const int32_t at = start_ + position_;
  // Another window may have moved the parent since the last read; the seek is skipped when reads
  // simply follow on.
  if (parent_->Tell() != at && !parent_->Seek(at, false)) return 0;
  const int32_t got = parent_->Read(buffer, count);
  // A short read advances by what arrived, so the next read resumes at the first missing byte.
  if (got > 0) position_ += got;
  return std::max(got, 0);
}

bool SubRangeStream::Seek(int32_t position, bool from_current) {
  int64_t target = from_current ? int64_t{position_} + position : position;
  if (target < 0) return false;
  if (target > size_) {
    if (!from_current) return false;
    // With size 10 and position 8, a relative move of 5 lands on 10.
    target = size_;
  }
  // The parent moves first, so a refused seek leaves `position_` unchanged.
  if (!parent_->Seek(static_cast<int32_t>(start_ + target), false)) return false;
  position_ = static_cast<int32_t>(target);
  return true;
}

FileOutputStream::FileOutputStream(const str_t& path, bool append) : path_(path) {
  if (path_.empty() || !file_.open(path_.view(), append ? "ab" : "wb")) return;
  int64_t size = -1;
  if (file_.seek(0, File::Origin::kEnd)) size = file_.tell();
  // A failed measurement (-1) is recorded as 0, and a file beyond the 32-bit range as INT32_MAX;
  // the file stays open in both cases.
  size_at_open_ = static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
  file_.seek(0, File::Origin::kBegin);
}

int32_t FileOutputStream::Write(const void* bytes, int32_t n) {
  if (n <= 0) return 0;
  return static_cast<int32_t>(file_.write(bytes, static_cast<size_t>(n)));
}

bool FileOutputStream::Seek(int32_t position, bool from_current) {
  if (!file_.is_open()) return false;
  const int64_t target = seek_target(file_.tell(), position, from_current);
  return target >= 0 && file_.seek(target, File::Origin::kBegin);
}

int32_t FileOutputStream::Tell() const {
  const int64_t at = file_.tell();
  return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

}  // namespace sunvex
