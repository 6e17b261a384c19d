// Format: doc/file-format.md, section 20 'The binary project'.
// Archives: the byte form in which persistent objects write and read themselves.
// The map document's property block, the map project in its binary form and objects stored
// in blob fields of the map database are all in this form, so it is fixed to the byte.
// Every multi-byte number is little-endian (an archive with `swap_bytes` set stores the
// fixed-width numbers big-endian; the system never makes one).
//
//   item        bytes
//   ----------  ---------------------------------------------------------------------------
//   u8/i8       1
//   u16/i16     2
//   u32/i32     4
//   u64/i64     8
//   float       4, IEEE 754 single
//   double      8, IEEE 754 double
//   date-time   8, the signed millisecond count of `datetime_t`
//   vluint7     1 to 5 bytes: 7 bits of the value per byte, lowest group first; bit 7 is
//               set on every byte but the last (0 -> 00, 127 -> 7F, 128 -> 80 01,
//               300 -> AC 02, 16384 -> 80 80 01)
//   string      vluint7 count n of UTF-16 code units, then the n units (2 bytes each)
//   bytes       vluint7 count n, then the n bytes
//   chunk       u8 version, u32 length L, then the body; L counts the 4 length bytes and
//               the body, not the version byte (version 1 holding the byte 07:
//               01 05 00 00 00 07)
//   variant     u8 type, then the payload of that type (see `archive_write_variant`)
//
// Fixed-width numbers go through `Archive::WriteReversed`/`ReadReversed` when `swap_bytes`
// is set; counts, strings, byte blocks and variants' 16-byte values always go through
// `Archive::Write`/`Read`.
//
// A persistent object (`Pexlor::System::StreamSerialize`) writes one chunk of version 1
// holding its fields in a fixed order; a derived class writes its base's whole chunk first,
// inside its own. Reading opens the chunk, reads the fields and closes the chunk with
// `end_chunk_read`, which moves to the chunk's end whatever was read of it, so a newer
// writer may append fields that an older reader skips.
//
// Archives read outside bytes: every read and every reader's seek is checked against the
// bytes the archive holds and fails with a `Pexlor::GisException` ("archive: ...") instead of
// passing the end; counts of strings and byte blocks are checked against the bytes left
// before anything is allocated.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

#include "core/blob.h"
#include "core/datetime.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "core/variant.h"

static_assert(std::endian::native == std::endian::little,
              "archives copy little-endian numbers as they lie in memory");

// A positioned byte store (type id 1000) with the typed helpers below.
class Archive : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == type_ids::kArchive ? this : nullptr; }
  int32_t TypeId() const override { return type_ids::kArchive; }

  // Moves to `offset` from the start (origin 0), from the current position (1) or from
  // the end (2).
  virtual void Seek(int32_t offset, int32_t origin) = 0;
  // The current position.
  virtual uint32_t Tell() = 0;
  virtual void Write(const void* bytes, uint32_t n) = 0;
  virtual void Read(void* destination, uint32_t n) = 0;
  // Stores the n bytes in reverse order.
  virtual void WriteReversed(const void* bytes, uint32_t n) = 0;
  // Reads n bytes and delivers them in reverse order.
  virtual void ReadReversed(void* destination, uint32_t n) = 0;
  // The number of bytes the archive holds: readers check counts and lengths against it.
  virtual uint64_t Size() = 0;

  // Bytes between the position and the end (0 when the position is at or past the end).
  uint64_t Remaining();

  // Set: fixed-width numbers are stored big-endian. Every archive the system makes has it
  // clear.
  uint8_t swap_bytes = 0;
};

// An archive over a growable byte buffer, for writing and reading.
//
// Writing grows the buffer by a factor of 1.2 (capacity c becomes c + c/5 + 1: 1, 2, 3, 4,
// 5, 7, 9, 11, 14, 17, 21, ...), so many small writes do not reallocate each time. The size
// is the highest offset a write or a seek has reached; writing inside the valid bytes (as
// `end_chunk_write` does when it patches a length) keeps it.
class MemoryArchive final : public Archive {
 public:
  // An empty archive to write into.
  MemoryArchive() = default;
  // An archive that reads stored bytes: the buffer shares `stored` (it is copied only when
  // the archive is written to), the size is its size and the position 0. Seeking past the
  // end of such an archive fails instead of growing it.
  explicit MemoryArchive(const sunvex::blob_t& stored);

  MemoryArchive(const MemoryArchive&) = delete;
  MemoryArchive& operator=(const MemoryArchive&) = delete;

  // A target before the start fails. A target past the size fails for an archive over
  // stored bytes; otherwise the buffer grows as for a write and the size becomes the target
  // (the bytes in between are not set). An origin other than 0, 1 and 2 means offset 0.
  void Seek(int32_t offset, int32_t origin) override;
  uint32_t Tell() override { return position_; }
  void Write(const void* bytes, uint32_t n) override;
  void Read(void* destination, uint32_t n) override;
  void WriteReversed(const void* bytes, uint32_t n) override;
  void ReadReversed(void* destination, uint32_t n) override;
  uint64_t Size() override { return size_; }

  // The valid bytes (the first `size` bytes of the buffer).
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return buffer_.size(); }
  std::span<const uint8_t> bytes() const { return {buffer_.data(), size_}; }

 private:
  // Room for the bytes in [position, position + n); returns where they go.
  uint8_t* reserve_write(uint32_t n);
  // Grows the buffer until it holds at least `needed` bytes.
  void grow(uint64_t needed);
  // Fails unless n bytes can be read from the position.
  void check_read(uint32_t n) const;

  sunvex::blob_t buffer_;  // its size is the capacity
  uint32_t position_ = 0;
  uint32_t size_ = 0;
  bool stored_ = false;  // over stored bytes: seeks never grow the archive
};

// Fixed-width numbers (reversed when `swap_bytes` is set).
void archive_write_u8(Archive& archive, uint8_t v);
void archive_write_u16(Archive& archive, uint16_t v);
void archive_write_i16(Archive& archive, int16_t v);
void archive_write_u32(Archive& archive, uint32_t v);
void archive_write_i32(Archive& archive, int32_t v);
void archive_write_u64(Archive& archive, uint64_t v);
void archive_write_i64(Archive& archive, int64_t v);
void archive_write_float(Archive& archive, float v);
void archive_write_double(Archive& archive, double v);
uint8_t archive_read_u8(Archive& archive);
uint16_t archive_read_u16(Archive& archive);
int16_t archive_read_i16(Archive& archive);
uint32_t archive_read_u32(Archive& archive);
int32_t archive_read_i32(Archive& archive);
uint64_t archive_read_u64(Archive& archive);
int64_t archive_read_i64(Archive& archive);
float archive_read_float(Archive& archive);
double archive_read_double(Archive& archive);

// A date-time as its 8-byte millisecond count.
void archive_write_datetime(Archive& archive, sunvex::datetime_t v);
sunvex::datetime_t archive_read_datetime(Archive& archive);

// Counts: 1 to 5 bytes. A count whose fifth byte still has bit 7 set fails; bits of the
// fifth byte beyond the 32 a count holds are dropped.
void archive_write_vluint7(Archive& archive, uint32_t v);
uint32_t archive_read_vluint7(Archive& archive);

// Strings: the unit count, then the units. Reading keeps the units before the first
// U+0000 (a stored a, U+0000, b reads back as "a").
void archive_write_string(Archive& archive, const sunvex::str_t& s);
sunvex::str_t archive_read_string(Archive& archive);

// Byte blocks: the count, then the bytes. Reading gives exactly the stored bytes (an
// empty blob for count 0).
void archive_write_bytes(Archive& archive, const void* bytes, uint32_t n);
sunvex::blob_t archive_read_blob(Archive& archive);

// Throws the `Pexlor::GisException` of corrupt or truncated archive bytes:
// "archive: <what> at offset <offset>". Readers of persistent classes raise it for values
// they cannot accept.
[[noreturn]] void archive_fail(const char* what, uint64_t offset);

// Variants: the type code as one byte, then the payload:
//   0 nothing | 1 i16 | 2 i32 | 3 i64 | 4 float | 5 double | 6 string
//   | 7 shape: the shape buffer as a byte block (0 bytes: the null shape)
//   | 8 byte block | 9 the 16 bytes of the GUID as they lie in memory (never reversed)
//   | 10 date-time | 11 raster and 12 blob stream: nothing
// Reading gives the empty variant, and reads nothing more, for 0, 11, 12 and any type
// above 12. Shape bytes that do not pass the whole shape-buffer check fail.
void archive_write_variant(Archive& archive, const qzd::qzd_variant_t& v);
qzd::qzd_variant_t archive_read_variant(Archive& archive);

// What a persistent class keeps on its stack while it writes or reads one chunk.
struct ChunkMarker {
  Archive* archive = nullptr;
  uint32_t length_position = 0;  // offset of the chunk's u32 length
  uint32_t length = 0;           // the length read (reading only)
  uint8_t version = 0;           // the version byte read (reading only)
};

// Writes the version byte and a length placeholder.
ChunkMarker begin_chunk_write(uint8_t version, Archive& archive);
// Patches the length to cover everything written since `begin_chunk_write` and moves back
// to the end.
void end_chunk_write(const ChunkMarker& marker);
// Reads the version byte and the length. A length below 4, or one that passes the end of
// the archive, fails.
ChunkMarker begin_chunk_read(Archive& archive);
// Moves to the chunk's end: skips what the reader did not read, and moves a reader that
// read past its chunk back to the chunk's end.
void end_chunk_read(const ChunkMarker& marker);

// Whether two objects write the same bytes: b is written into one new memory archive and a
// into another; false when the sizes differ, otherwise true exactly when the bytes match.
bool serialized_equal(Pexlor::System::StreamSerialize& a, Pexlor::System::StreamSerialize& b);
