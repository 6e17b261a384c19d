/*
 * Turns numbers, strings, byte blocks, variants and versioned chunks into bytes and back, and
 * implements the archive that holds such bytes in memory. Writers and readers come in pairs whose
 * layouts must match, since a fixed-width value carries no tag that a reader could check. Counts
 * and lengths read from the data are compared with what the archive still holds before they are
 * used, and failures leave through `archive_fail` as an exception. Chunks wrap a group of writes
 * or reads between a begin and an end call, which patch or follow a stored length. Comparing two
 * objects builds on the same writing path.
 */
#include "core/archive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "core/gis_exception.h"
#include "core/guid.h"
#include "core/shape.h"

namespace {

using sunvex::blob_t;
using sunvex::str_t;

// Largest position or size a memory archive reaches: what its buffer can hold.
constexpr uint64_t kMaxArchiveSize = sunvex::blob_data_t::kMaxCapacity;

// Both byte orders go through here: with `swap_bytes` set, the whole value is reversed as one
// unit, so on a little-endian machine the 16-bit 0x1234 goes out as 12 34 instead of 34 12. A
// reader needs the same flag setting as the writer.
template <class T>
void write_fixed(Archive& archive, T v) {
  if (archive.swap_bytes) {
    archive.WriteReversed(&v, sizeof v);
  } else {
    archive.Write(&v, sizeof v);
  }
}

template <class T>
T read_fixed(Archive& archive) {
  T v;
  if (archive.swap_bytes) {
    archive.ReadReversed(&v, sizeof v);
  } else {
    archive.Read(&v, sizeof v);
  }
  return v;
}

}  // namespace

// Does not return, so callers can use it as the last statement of a function with a result. The
// message is cut to fit the local buffer if `what` is long.
void archive_fail(const char* what, uint64_t offset) {
  char text[160];
  std::snprintf(text, sizeof text, "archive: %s at offset %llu", what, static_cast<unsigned long long>(offset));
  throw Pexlor::GisException(str_t(text));
}

uint64_t Archive::Remaining() {
  const uint64_t size = Size();
  const uint64_t position = Tell();
  // A position at or past the end gives 0; a plain unsigned subtraction would wrap to a huge count
  // and defeat the length checks built on this.
  return position < size ? size - position : 0;
}

// ---- MemoryArchive ----

MemoryArchive::MemoryArchive(const blob_t& stored) : buffer_(stored), size_(stored.size()), stored_(true) {}

// Grows by about a fifth at a time, so that many small writes do not each reallocate. From an
// empty buffer, a need of 10 passes through 1, 2, 3, 4, 5, 7 and 9 to reach 11. The buffer is
// therefore usually larger than `size_`, which alone marks the end of the data.
void MemoryArchive::grow(uint64_t needed) {
  uint64_t capacity = buffer_.size();
  if (capacity >= needed) return;
  while (capacity < needed) capacity = capacity + capacity / 5 + 1;
  // The clamp cannot fall short of `needed`, because both callers reject anything above the limit
  // first.
  buffer_.resize(static_cast<size_t>(std::min(capacity, kMaxArchiveSize)));
}

// Makes room for `n` bytes at the position and moves the position past them before they are
// filled. The caller must fill them at once, as a later growth may move the buffer.
uint8_t* MemoryArchive::reserve_write(uint32_t n) {
  // The sum is taken in 64 bits so that it cannot wrap before the limit is tested.
  const uint64_t end = uint64_t{position_} + n;
  if (end > kMaxArchiveSize) archive_fail("write beyond the largest size", position_);
  grow(end);
  uint8_t* destination = buffer_.buffer() + position_;
  // Nothing else holds the buffer: copies made from it may share it again.
  buffer_.release_buffer();
  position_ = static_cast<uint32_t>(end);
  // Overwriting earlier bytes must not shorten the archive: with size 20, writing 4 bytes at
  // position 4 leaves the position at 8 and the size at 20. Patching a chunk length relies on
  // this.
  size_ = std::max(size_, position_);
  return destination;
}

void MemoryArchive::Write(const void* bytes, uint32_t n) {
  // An empty block may come with a null pointer, which `memcpy` must not be given even for zero
  // bytes.
  if (n == 0) return;
  std::memcpy(reserve_write(n), bytes, n);
}

void MemoryArchive::WriteReversed(const void* bytes, uint32_t n) {
  if (n == 0) return;
  uint8_t* destination = reserve_write(n);
  std::reverse_copy(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n, destination);
}

void MemoryArchive::check_read(uint32_t n) const {
  // The position is kept at or below `size_`, so the subtraction cannot wrap, whereas adding `n`
  // to the position could.
  if (n > size_ - position_) archive_fail("read beyond the end", position_);
}

void MemoryArchive::Read(void* destination, uint32_t n) {
  if (n == 0) return;
  check_read(n);
  std::memcpy(destination, buffer_.data() + position_, n);
  position_ += n;
}

void MemoryArchive::ReadReversed(void* destination, uint32_t n) {
  if (n == 0) return;
  check_read(n);
  const uint8_t* source = buffer_.data() + position_;
  std::reverse_copy(source, source + n, static_cast<uint8_t*>(destination));
  position_ += n;
}

// Origins are 0 for the start, 1 for the current position and 2 for the end; any other value goes
// to the start. Moving past the end fails for an archive built over stored bytes, but extends one
// that is being written.
void MemoryArchive::Seek(int32_t offset, int32_t origin) {
  int64_t target = 0;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = int64_t{position_} + offset; break;
    case 2: target = int64_t{size_} + offset; break;
    default: break;
  }
  if (target < 0) archive_fail("seek before the start", position_);
  if (static_cast<uint64_t>(target) > size_) {
    if (stored_) archive_fail("seek beyond the end", position_);
    if (static_cast<uint64_t>(target) > kMaxArchiveSize) archive_fail("seek beyond the largest size", position_);
    grow(static_cast<uint64_t>(target));
    size_ = static_cast<uint32_t>(target);
  }
  position_ = static_cast<uint32_t>(target);
}

// ---- fixed-width numbers ----

void archive_write_u8(Archive& archive, uint8_t v) { archive.Write(&v, 1); }
void archive_write_u16(Archive& archive, uint16_t v) { write_fixed(archive, v); }
void archive_write_i16(Archive& archive, int16_t v) { write_fixed(archive, v); }
void archive_write_u32(Archive& archive, uint32_t v) { write_fixed(archive, v); }
void archive_write_i32(Archive& archive, int32_t v) { write_fixed(archive, v); }
void archive_write_u64(Archive& archive, uint64_t v) { write_fixed(archive, v); }
void archive_write_i64(Archive& archive, int64_t v) { write_fixed(archive, v); }
void archive_write_float(Archive& archive, float v) { write_fixed(archive, v); }
void archive_write_double(Archive& archive, double v) { write_fixed(archive, v); }

uint8_t archive_read_u8(Archive& archive) {
  uint8_t v;
  archive.Read(&v, 1);
  return v;
}
uint16_t archive_read_u16(Archive& archive) { return read_fixed<uint16_t>(archive); }
int16_t archive_read_i16(Archive& archive) { return read_fixed<int16_t>(archive); }
uint32_t archive_read_u32(Archive& archive) { return read_fixed<uint32_t>(archive); }
int32_t archive_read_i32(Archive& archive) { return read_fixed<int32_t>(archive); }
uint64_t archive_read_u64(Archive& archive) { return read_fixed<uint64_t>(archive); }
int64_t archive_read_i64(Archive& archive) { return read_fixed<int64_t>(archive); }
float archive_read_float(Archive& archive) { return read_fixed<float>(archive); }
double archive_read_double(Archive& archive) { return read_fixed<double>(archive); }

void archive_write_datetime(Archive& archive, sunvex::datetime_t v) { write_fixed(archive, v.value); }

// Reads the bare 64-bit `value`, so the field written by the counterpart must keep that width.
sunvex::datetime_t archive_read_datetime(Archive& archive) {
  return sunvex::datetime_t::from_value(read_fixed<int64_t>(archive));
}

// ---- variable-length data ----

void archive_write_vluint7(Archive& archive, uint32_t v) {
  // Seven bits go into each byte, so 32 bits need at most five.
  uint8_t bytes[5];
  uint32_t n = 0;
  // The low seven bits go first, and the high bit says that more follow: 300 becomes AC 02, since
  // 300 & 0x7F is 0x2C and 300 >> 7 is 2.
  while (v >= 0x80) {
    bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<uint8_t>(v);
  archive.Write(bytes, n);
}

uint32_t archive_read_vluint7(Archive& archive) {
  // Kept so that a failure names where the count begins, not where reading stopped.
  const uint32_t start = archive.Tell();
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t byte;
    archive.Read(&byte, 1);
    v |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) return v;
  }
  archive_fail("count longer than 5 bytes", start);
}

// The count is in UTF-16 units, not bytes. The units go out in memory order whatever `swap_bytes`
// says, and the reader takes them the same way.
void archive_write_string(Archive& archive, const str_t& s) {
  const std::u16string_view units = s.view();
  archive_write_vluint7(archive, static_cast<uint32_t>(units.size()));
  if (!units.empty()) archive.Write(units.data(), static_cast<uint32_t>(units.size() * sizeof(char16_t)));
}

str_t archive_read_string(Archive& archive) {
  const uint32_t n = archive_read_vluint7(archive);
  if (n == 0) return str_t();
  // Checked before allocating, so a damaged count cannot ask for a huge buffer. The product is
  // 64-bit because a count of 0x80000000 would wrap to 0 bytes in 32 bits and pass.
  if (uint64_t{n} * sizeof(char16_t) > archive.Remaining())
    archive_fail("string longer than the bytes left", archive.Tell());
  // Short names and values (the usual case) need no buffer of their own.
  char16_t local[128];
  std::unique_ptr<char16_t[]> heap;
  char16_t* units = local;
  if (n > std::size(local)) {
    heap = std::make_unique<char16_t[]>(n);
    units = heap.get();
  }
  archive.Read(units, n * static_cast<uint32_t>(sizeof(char16_t)));
  // The text ends at the first null unit, but all `n` units have been consumed, so the next value
  // is still read from the right place.
  const size_t length = std::u16string_view(units, n).find(u'\0');
  return str_t(std::u16string_view(units, length == std::u16string_view::npos ? n : length));
}

void archive_write_bytes(Archive& archive, const void* bytes, uint32_t n) {
  archive_write_vluint7(archive, n);
  archive.Write(bytes, n);
}

blob_t archive_read_blob(Archive& archive) {
  const uint32_t n = archive_read_vluint7(archive);
  if (n == 0) return blob_t();
  // Tested before the blob is allocated, for the same reason as in the string reader.
  if (n > archive.Remaining()) archive_fail("byte block longer than the bytes left", archive.Tell());
  blob_t blob(static_cast<size_t>(n));
  archive.Read(blob.buffer(), n);
  blob.release_buffer();
  return blob;
}

// ---- variants ----

void archive_write_variant(Archive& archive, const qzd::qzd_variant_t& v) {
  using qzd::variant_type;
  // The tag is written for every type, including those without a payload below; these come back as
  // empty variants. A new type needs a matching case in the reader, or its payload would be taken
  // for the next value.
  archive_write_u8(archive, static_cast<uint8_t>(qzd::code_of(v.type())));
  switch (v.type()) {
    case variant_type::kInt16: archive_write_i16(archive, v.Get<int16_t>()); break;
    case variant_type::kInt32: archive_write_i32(archive, v.Get<int32_t>()); break;
    case variant_type::kInt64: archive_write_i64(archive, v.Get<int64_t>()); break;
    case variant_type::kFloat: archive_write_float(archive, v.Get<float>()); break;
    case variant_type::kDouble: archive_write_double(archive, v.Get<double>()); break;
    case variant_type::kString: archive_write_string(archive, v.Get<str_t>()); break;
    case variant_type::kShape: {
      const sunvex::shp_t& shape = v.Get<sunvex::shp_t>();
      archive_write_bytes(archive, shape.data(), shape.size());
      break;
    }
    case variant_type::kBytes: {
      const blob_t& bytes = v.Get<blob_t>();
      archive_write_bytes(archive, bytes.data(), bytes.size());
      break;
    }
    case variant_type::kGuid: archive.Write(v.Get<sunvex::guid_t>().bytes, 16); break;
    case variant_type::kDateTime: archive_write_datetime(archive, v.Get<sunvex::datetime_t>()); break;
    case variant_type::kEmpty:
    case variant_type::kRaster:
    case variant_type::kBlobStream: break;
  }
}

qzd::qzd_variant_t archive_read_variant(Archive& archive) {
  using qzd::variant_type;
  qzd::qzd_variant_t v;
  const uint8_t type = archive_read_u8(archive);
  switch (static_cast<variant_type>(type)) {
    case variant_type::kInt16: v.set_int16(archive_read_i16(archive)); break;
    case variant_type::kInt32: v.set_int32(archive_read_i32(archive)); break;
    case variant_type::kInt64: v.set_int64(archive_read_i64(archive)); break;
    case variant_type::kFloat: v.set_float(archive_read_float(archive)); break;
    case variant_type::kDouble: v.set_double(archive_read_double(archive)); break;
    case variant_type::kString: v.set_string(archive_read_string(archive)); break;
    case variant_type::kShape: {
      // Remembered before the block is read, so that a failure points to its start.
      const uint32_t at = archive.Tell();
      const blob_t bytes = archive_read_blob(archive);
      sunvex::shp_t shape;
      // An empty block stands for a default shape and skips the check; other bytes must pass it
      // before the variant receives the shape.
      if (!bytes.empty()) {
        shape.assign_bytes(bytes.data(), bytes.size());
        if (!shape.check()) archive_fail("shape bytes that are not a valid shape", at);
      }
      v.set_shape(shape);
      break;
    }
    case variant_type::kBytes: v.set_blob(archive_read_blob(archive)); break;
    case variant_type::kGuid: {
      sunvex::guid_t guid;
      archive.Read(guid.bytes, 16);
      v.set_guid(guid);
      break;
    }
    case variant_type::kDateTime: v.set_datetime(archive_read_datetime(archive)); break;
    default: break;  // 0, 11, 12 and unknown types: empty, nothing more to read
  }
  return v;
}

// ---- chunks ----

ChunkMarker begin_chunk_write(uint8_t version, Archive& archive) {
  archive_write_u8(archive, version);
  ChunkMarker marker;
  marker.archive = &archive;
  marker.length_position = archive.Tell();
  // A placeholder that holds the four bytes until the end call knows the length.
  archive_write_u32(archive, 0);
  return marker;
}

// Must be called with the position at the end of the payload, because the length is measured from
// there. With nested chunks, the inner one is closed first. For a version byte at 0 and 10 payload
// bytes, the length field is at 1, the end at 15, and the stored length is 14.
void end_chunk_write(const ChunkMarker& marker) {
  Archive& archive = *marker.archive;
  const uint32_t end = archive.Tell();
  archive.Seek(static_cast<int32_t>(marker.length_position), 0);
  archive_write_u32(archive, end - marker.length_position);
  // Returns to the end so that the next write follows the chunk instead of overwriting its
  // payload.
  archive.Seek(static_cast<int32_t>(end), 0);
}

ChunkMarker begin_chunk_read(Archive& archive) {
  ChunkMarker marker;
  marker.archive = &archive;
  marker.version = archive_read_u8(archive);
  marker.length_position = archive.Tell();
  marker.length = archive_read_u32(archive);
  // The length counts its own four bytes, and the chunk lies within the archive.
  if (marker.length < 4) archive_fail("chunk length below 4", marker.length_position);
  if (uint64_t{marker.length_position} + marker.length > archive.Size())
    archive_fail("chunk passes the end", marker.length_position);
  return marker;
}

// Moves to the chunk's end wherever reading stopped, so a reader may leave trailing fields unread
// and the data after the chunk stays aligned.
void end_chunk_read(const ChunkMarker& marker) {
  Archive& archive = *marker.archive;
  const uint64_t end = uint64_t{marker.length_position} + marker.length;
  // `Seek` takes a signed 32-bit offset, so a larger end would turn negative; an end past the size
  // would extend a writable memory archive.
  if (end > archive.Size() || end > INT32_MAX) archive_fail("chunk passes the end", marker.length_position);
  archive.Seek(static_cast<int32_t>(end), 0);
}

// ---- comparing objects by their bytes ----

bool serialized_equal(Pexlor::System::StreamSerialize& a, Pexlor::System::StreamSerialize& b) {
  MemoryArchive written_b;
  b.Write(written_b);
  MemoryArchive written_a;
  a.Write(written_a);
  // Sizes are compared first because `std::equal` is given no end for the second range and would
  // read past a shorter one.
  if (written_a.size() != written_b.size()) return false;
  return std::equal(written_b.bytes().begin(), written_b.bytes().end(), written_a.bytes().begin());
}
