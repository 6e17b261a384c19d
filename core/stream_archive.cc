/*
 * Carries archive reads and seeks out on a blob stream, whose own position is the only one kept.
 * Every byte goes through the stream's read, whether it is delivered or dropped by a seek. Bounds
 * are checked first, and failures leave through archive_fail with a stream position.
 */
#include "core/stream_archive.h"

#include <algorithm>
#include <cstdint>

#include "core/gis_exception.h"

StreamArchive::StreamArchive(qzd::blob_io_t& stream) : stream_(&stream) { stream_->rewind(); }

uint32_t StreamArchive::Tell() { return static_cast<uint32_t>(stream_->position()); }

uint64_t StreamArchive::Size() {
  // Archive positions are 32-bit: a longer stream is read up to the last position they reach.
  return static_cast<uint64_t>(std::clamp<int64_t>(stream_->size(), 0, UINT32_MAX));
}

void StreamArchive::Read(void* destination, uint32_t n) {
  if (n == 0) return;
  const int64_t position = stream_->position();
  // Checked before the stream is touched, so a read that is too long leaves the position and the
  // destination as they were.
  if (n > Remaining()) archive_fail("read beyond the end", static_cast<uint64_t>(position));
  if (stream_->read(destination, n) != n) archive_fail("read beyond the end", static_cast<uint64_t>(position));
}

void StreamArchive::ReadReversed(void* destination, uint32_t n) {
  Read(destination, n);
  // Reverses all n bytes as one unit (01 02 03 04 becomes 04 03 02 01), so each call must cover a
  // single value.
  std::reverse(static_cast<uint8_t*>(destination), static_cast<uint8_t*>(destination) + n);
}

void StreamArchive::Write(const void*, uint32_t) { throw Pexlor::GisNotImplementedException(); }

void StreamArchive::WriteReversed(const void*, uint32_t) { throw Pexlor::GisNotImplementedException(); }

void StreamArchive::skip(uint64_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    // Skipping 10000 bytes takes pieces of 4096, 4096 and 1808.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
    if (stream_->read(scratch, piece) != piece)
      archive_fail("seek beyond the end", static_cast<uint64_t>(stream_->position()));
    n -= piece;
  }
}

void StreamArchive::Seek(int32_t offset, int32_t origin) {
  const int64_t current = stream_->position();
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = current + offset; break;
    default: throw Pexlor::GisNotImplementedException();
  }
  if (target < 0) archive_fail("seek before the start", static_cast<uint64_t>(current));
  // A target equal to the size is allowed and leaves the archive at the end.
  if (static_cast<uint64_t>(target) > Size()) archive_fail("seek beyond the end", static_cast<uint64_t>(current));
  if (target == current) return;
  // From position 100, a seek to 40 rewinds and drops 40 bytes; a seek to 140 just drops 40.
  if (target < current) {
    stream_->rewind();
    skip(static_cast<uint64_t>(target));
  } else {
    skip(static_cast<uint64_t>(target - current));
  }
}
