// Format: doc/file-format.md, section 'Hashed key/value file'.
// The hashed key/value file.
//
// Records (a key and a data block, both byte strings) in an extendible hash: a header block,
// a directory of bucket offsets indexed by the top bits of a 31-bit key hash, buckets of a
// fixed number of elements, and data areas managed through free-space ("avail") lists. The
// storage keeps each page as one record (db/file/page_io.h).
//
// All integers are little-endian. Every offset stored in the file is relative to the base
// offset: stored offset x lies at file position base + x.
//
// Header block (block size bytes, at offset 0):
//    0  16          signature: the text "vse propalo!", zero-filled
//   16  u32         magic 0x13579ace
//   20  u32         format word 0x1000000 (the bytes 00 00 00 01)
//   24  i32         block size (a power of two, 512 ... 16 MiB)
//   28  4           padding
//   32  i64         directory offset
//   40  i32         directory size in bytes (8 << directory bits)
//   44  i32         directory bits
//   48  i32         bucket size in bytes (the block size in files made here)
//   52  i32         elements per bucket ((bucket size - 136) / 24 + 1)
//   56  i64         next free block: the end of the allocated area
//   64  i32         avail table capacity ((block size - 96) / 16 + 1)
//   68  i32         avail table count
//   72  i64         offset of the next stacked avail block (0 = none)
//   80  16 x cap.   avail elements, sorted by ascending size
//
// Avail element (16 bytes): i32 size, 4 bytes padding, i64 offset.
// Directory: 2^bits i64 bucket offsets; neighbouring entries may name one bucket.
//
// Bucket (bucket size bytes):
//    0  i32         avail count (0 ... 6)
//    4  4           padding
//    8  6 x 16      avail elements
//  104  i32         bucket bits (the hash bits this bucket distinguishes)
//  108  i32         element count
//  112  24 x elems  elements
//
// Bucket element (24 bytes): i32 hash (-1 = empty slot), the first min(4, key size) bytes of
// the key, i64 data offset, i32 key size, i32 data size. The record at the data offset is the
// key followed directly by the data.
//
// Stacked avail block: i32 capacity (the header table's), i32 count, i64 next stacked block,
// then count avail elements; it takes capacity * 16 / 2 + 32 bytes.
//
// Every field read from the file is checked before use (header geometry, directory entries,
// bucket counts and bits, element sizes and offsets, avail blocks); a damaged file gives an
// error code at open or the fatal error afterwards, never a read outside what was read.
//
// The error code of the last call is process-wide. Fatal errors (failed I/O, damaged buckets
// or records found after the open) call the fatal callback given at open; when it returns,
// or when there is none, the engine error "gdbm fatal: <message>" is raised. The process is
// never ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace qzd {

struct hashfile_t;

// Open modes (bits 0-2 of the flags) and flag bits.
inline constexpr int32_t kHashfileReader = 0;
inline constexpr int32_t kHashfileWriter = 1;
inline constexpr int32_t kHashfileWriterCreate = 2;
inline constexpr int32_t kHashfileNew = 3;
inline constexpr int32_t kHashfileSync = 0x20;    // clears fast writing: every update syncs
inline constexpr int32_t kHashfileNoLock = 0x40;  // no advisory file lock

// `hashfile_store` flag: replace an existing record.
inline constexpr int32_t kHashfileReplace = 1;

// Error codes.
inline constexpr int32_t kHashfileNoError = 0;
inline constexpr int32_t kHashfileAllocError = 1;
inline constexpr int32_t kHashfileBlockSizeError = 2;
inline constexpr int32_t kHashfileOpenError = 3;
inline constexpr int32_t kHashfileWriteError = 4;
inline constexpr int32_t kHashfileSeekError = 5;
inline constexpr int32_t kHashfileReadError = 6;
inline constexpr int32_t kHashfileBadMagic = 7;
inline constexpr int32_t kHashfileEmptyDatabase = 8;
inline constexpr int32_t kHashfileCantBeReader = 9;
inline constexpr int32_t kHashfileCantBeWriter = 10;
inline constexpr int32_t kHashfileReaderCantStore = 12;
inline constexpr int32_t kHashfileItemNotFound = 15;
inline constexpr int32_t kHashfileCannotReplace = 17;
inline constexpr int32_t kHashfileIllegalData = 18;
// The header's magic is right but its geometry is not (block size, directory, bucket or
// avail table sizes, offsets outside the file).
inline constexpr int32_t kHashfileBadHeader = 21;

// Geometry of new files.
inline constexpr int32_t kHashfileBucketAvail = 6;
inline constexpr int32_t kHashfileMinBlockSize = 512;   // smaller requests become 1024
inline constexpr int32_t kHashfileMaxBlockSize = 1 << 24;

using hashfile_fatal_fn = void (*)(const char* message);

// A fetched record's data: a fresh copy (at least 1 byte allocated), or null when missing.
struct hashfile_datum_t {
  std::unique_ptr<uint8_t[]> data;
  int32_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};

// Opens the hashed file `name` whose header lies at `base`. `flags`: the mode in bits 0-2,
// kHashfileSync, kHashfileNoLock. A reader opens the file read-only and never creates it;
// writer-create and new create a missing file with permission bits `mode`, and new empties
// an existing one (down to the base). An empty file (nothing at or behind the base) opened
// as a writer gets a new header, directory and bucket. Null with the error code set on
// failure.
hashfile_t* hashfile_open(std::u16string_view name, int64_t base, int32_t block_size,
                          int32_t flags, int32_t mode, hashfile_fatal_fn fatal);
// Syncs a writer, releases the lock, closes the file and frees the handle. Null is ignored.
void hashfile_close(hashfile_t* file);

// The data stored under the key, or null with error kHashfileItemNotFound.
hashfile_datum_t hashfile_fetch(hashfile_t* file, const void* key, int32_t key_size);
// The data stored under the key copied into `buffer` of `capacity` bytes: 0 with *size
// set; 1 when the key is missing (error kHashfileItemNotFound); -1 when the stored data is
// longer than `capacity` (found out from the bucket before anything is read).
int hashfile_fetch_into(hashfile_t* file, const void* key, int32_t key_size, void* buffer,
                        int32_t capacity, int32_t* size);
// The records the file holds, counted in its buckets (each distinct bucket read once).
int64_t hashfile_record_count(hashfile_t* file);
// The bytes at and behind the base.
int64_t hashfile_data_size(const hashfile_t* file);
// The bytes the bucket cache holds: its buckets and the records it keeps. The cache holds
// no more than the file itself (at least 256 KiB, at most 4 MiB), and 3 to 100 buckets.
int64_t hashfile_cache_bytes(const hashfile_t* file);
// 0 stored; 1 when the key exists and `flag` is not kHashfileReplace (error
// kHashfileCannotReplace); -1 for a reader (kHashfileReaderCantStore) or a null or oversized
// key or data (kHashfileIllegalData).
int hashfile_store(hashfile_t* file, const void* key, int32_t key_size, const void* data,
                   int32_t data_size, int32_t flag);

// The error code of the last call, and its reset.
int32_t hashfile_error();
void hashfile_clear_error();

// The 31-bit key hash.
int32_t hashfile_hash(const void* bytes, int32_t length);

// Whole-count positional read: the count read, short only at the end of the file or on error
// (an interrupted call is retried).
int64_t pread_full(int fd, void* buffer, int64_t n, int64_t position);

}  // namespace qzd
