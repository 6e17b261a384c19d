/*
 * Keeps keyed records in an extendible hash file that may start at some base position inside a
 * host file. The top bits of a key's 31-bit hash pick a directory entry, which names a bucket;
 * probing inside the bucket gives an element that points at the record, key bytes first and data
 * after. Lookups go through find_key, which makes one cached bucket current, and the space and
 * split code then works on that current bucket. An update changes buckets, directory and header in
 * memory and sets flags, and end_update must follow to write what they mark. Damaged structures
 * met after opening end in fatal, ordinary failures in one process-wide error code.
 */
#include "db/file/hash_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "db/file/file_signatures.h"
#include "platform/text_convert.h"

namespace qzd {
namespace {

// Byte sizes of the stored structures (see the layout in the header).
constexpr int32_t kHeaderFixedSize = 80;    // header fields before the avail table
// The block size is among these bytes, so read_header can learn it from them before it knows how
// long the header block is.
constexpr int32_t kHeaderFirstRead = 96;    // the fixed fields and one avail element
constexpr int32_t kAvailElemSize = 16;
// The avail table starts at byte 8 and has six 16-byte places, so bits lies at 8 + 96 = 104, count
// at 108 and the first element at 112.
constexpr int32_t kBucketHeaderSize = 112;  // avail count, avail table, bits, count
constexpr int32_t kElemSize = 24;
constexpr int32_t kStackedHeaderSize = 16;  // capacity, count, next block
// Half a table of 59 places takes 59 * 16 / 2 = 472 bytes; with the extra 32 the block has 504,
// which leaves room for its own 16-byte header.
constexpr int32_t kStackedExtra = 32;       // the stacked block's size beyond half the table
constexpr int32_t kKeyStart = 4;            // key bytes kept in a bucket element
constexpr int32_t kIgnoreSize = 4;          // freed pieces this small are dropped
constexpr int32_t kCacheSize = 100;   // bucket cache entries at most
constexpr int32_t kCacheMinSize = 3;  // a split takes two entries beside the current one
// Bytes the bucket cache may hold (its buckets and the records kept from them): no more
// than the file itself, within these limits.
constexpr int64_t kCacheMinBytes = int64_t{256} << 10;
constexpr int64_t kCacheMaxBytes = int64_t{4} << 20;
constexpr int32_t kMaxDirBits = 27;  // 8 << 27 bytes: the largest directory an i32 size doubles to
constexpr int64_t kDirectoryFloor = int64_t{1} << 20;  // a directory may always grow to 1 MiB

// One code for the whole process, shared by all open files. Relaxed order is enough because no
// other data is handed over with it.
std::atomic<int32_t> g_error{kHashfileNoError};

void set_error(int32_t code) { g_error.store(code, std::memory_order_relaxed); }

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not shift
// into the sign of an int. The bytes 00 00 00 01 give 0x01000000.
int32_t get_i32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}
int64_t get_i64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}
void put_i32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_i64(uint8_t* p, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A free piece of the file. On disk it takes 16 bytes: the size at 0, four zero bytes, the offset
// at 8.
struct avail_elem_t {
  int32_t size = 0;
  int64_t offset = 0;
};

avail_elem_t decode_avail(const uint8_t* p) { return {get_i32(p), get_i64(p + 8)}; }
void encode_avail(const avail_elem_t& e, uint8_t* p) {
  put_i32(p, e.size);
  std::memset(p + 4, 0, 4);
  put_i64(p + 8, e.offset);
}

// A sorted avail table of fixed capacity.
struct avail_table_t {
  // Places from `count` on may hold stale values, because get_elem and adjust_bucket_avail only
  // lower the count; read no element beyond it.
  std::vector<avail_elem_t> elems;  // capacity entries; the first `count` are in use
  int32_t count = 0;

  int32_t capacity() const { return static_cast<int32_t>(elems.size()); }
};

struct bucket_element_t {
  // -1 marks a free slot. A real hash cannot take this value, since hashfile_hash returns 31 bits
  // and so never a negative number.
  int32_t hash = -1;
  uint8_t key_start[kKeyStart] = {};
  int64_t data_offset = 0;
  int32_t key_size = 0;
  int32_t data_size = 0;
};

// `bits` is how many leading hash bits the bucket's records share. With a directory of dir_bits,
// 2^(dir_bits - bits) neighbouring directory entries name the same bucket: bits 1 under dir_bits 3
// means four entries.
struct bucket_t {
  avail_table_t avail;  // capacity kHashfileBucketAvail
  int32_t bits = 0;
  int32_t count = 0;
  std::vector<bucket_element_t> elems;
};

// `next_block` is where the allocated area ends and get_block continues. `avail_next` is the top
// of a linked stack of avail blocks in the file, 0 when there is none.
struct header_t {
  int32_t block_size = 0;
  int64_t dir = 0;
  int32_t dir_size = 0;
  int32_t dir_bits = 0;
  int32_t bucket_size = 0;
  int32_t bucket_elems = 0;
  int64_t next_block = 0;
  avail_table_t avail;
  int64_t avail_next = 0;
};

// The last record read from a cached bucket: its key and data, in the file's order.
struct last_record_t {
  int32_t elem = -1;  // element index, -1 = none
  int32_t hash = -1;
  int32_t key_size = 0;
  int32_t data_size = 0;
  std::vector<uint8_t> bytes;

  void reset() {
    elem = -1;
    hash = -1;
  }
};

// A `changed` entry holds the only current copy of its bucket, so it has to pass through
// write_bucket before the entry is given to another one.
struct cache_entry_t {
  bucket_t bucket;
  int64_t offset = 0;  // the bucket's stored offset; 0 = this entry holds no bucket
  bool changed = false;
  last_record_t last;
};

}  // namespace

// Owns the descriptor: the destructor closes it, which also covers each early return in
// hashfile_open. Stored offsets count from `base`, while `file_size` counts from the start of the
// host file.
struct hashfile_t {
  std::u16string name;
  int32_t mode = kHashfileReader;
  bool fast_write = true;
  bool central_free = false;
  bool coalesce = false;
  bool file_locking = true;
  hashfile_fatal_fn fatal = nullptr;
  int fd = -1;
  int64_t base = 0;
  int64_t file_size = 0;  // bytes in the file (from position 0), kept up to date by writes

  header_t header;
  // One bucket offset for each value of the top dir_bits hash bits, so it has 1 << dir_bits
  // entries.
  std::vector<int64_t> dir;

  std::vector<cache_entry_t> cache;
  // The cache entry taken last. Replacement goes round the cache from here and pays no regard to
  // how recently an entry was used.
  int32_t last_read = -1;
  int64_t record_bytes = 0;  // bytes of the records the cache entries keep
  // Points into `cache`. That vector is sized once, by init_cache, and must not be resized
  // afterwards, or this pointer and the references held during a split would dangle.
  cache_entry_t* entry = nullptr;  // the current bucket's cache entry
  int32_t bucket_dir = 0;

  // These four flags tell end_update what to write. `second_changed` stands for changed buckets
  // other than the current one, which a split leaves behind.
  bool header_changed = false;
  bool directory_changed = false;
  bool bucket_changed = false;
  bool second_changed = false;

  // Shared by the encoders and get_bucket, so its content lasts only until the next of them runs.
  std::vector<uint8_t> scratch;  // bucket and header images

  hashfile_t() = default;
  hashfile_t(const hashfile_t&) = delete;
  hashfile_t& operator=(const hashfile_t&) = delete;
  ~hashfile_t() {
    if (fd >= 0) ::close(fd);
  }

  bucket_t& bucket() { return entry->bucket; }
  // A 100 KiB database gets the lower limit of 256 KiB, one of 1 MiB gets 1 MiB, and one of 10 MiB
  // stops at 4 MiB.
  int64_t cache_budget() const { return std::clamp(data_size(), kCacheMinBytes, kCacheMaxBytes); }
  // Bytes at and behind the base.
  int64_t data_size() const { return file_size > base ? file_size - base : 0; }
};

namespace {

// The callback may return; raise_error is then what leaves the function, so callers can rely on
// nothing after the call being run.
[[noreturn]] void fatal(hashfile_t* f, const char* message) {
  if (f->fatal != nullptr) f->fatal(message);
  std::string text = "gdbm fatal: ";
  text += message;
  raise_error(text.c_str());
}

// File position of stored offset `offset`, or -1 when it lies before the file or overflows.
int64_t position_of(const hashfile_t* f, int64_t offset, int64_t length) {
  int64_t position = 0, end = 0;
  // Both the start and the end are checked for overflow, so callers may add the length to the
  // result. With base 4096, stored offset 1024 becomes position 5120.
  if (offset < 0 || length < 0 || __builtin_add_overflow(f->base, offset, &position) ||
      __builtin_add_overflow(position, length, &end))
    return -1;
  return position;
}

// Whole-count positional write; the count written, short only on error.
int64_t pwrite_full(int fd, const void* buffer, int64_t n, int64_t position) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    // One pwrite may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and a result of 0 ends the loop, which would otherwise spin.
    const ssize_t put = ::pwrite(fd, p + done, static_cast<size_t>(n - done), position + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
  }
  return done;
}

// Reads `n` bytes at stored offset `offset`; any failure is fatal.
void read_at(hashfile_t* f, int64_t offset, void* buffer, int64_t n) {
  const int64_t position = position_of(f, offset, n);
  if (position < 0) fatal(f, "lseek error");
  if (pread_full(f->fd, buffer, n, position) != n) fatal(f, "read error");
}

// Writes `n` bytes at stored offset `offset`; true when all were written.
bool try_write_at(hashfile_t* f, int64_t offset, const void* buffer, int64_t n) {
  const int64_t position = position_of(f, offset, n);
  if (position < 0) return false;
  const int64_t put = pwrite_full(f->fd, buffer, n, position);
  // Counted even when the write fell short, because the bytes that did arrive may have made the
  // file longer, and the range checks depend on this size.
  if (put > 0) f->file_size = std::max(f->file_size, position + put);
  return put == n;
}

void write_at(hashfile_t* f, int64_t offset, const void* buffer, int64_t n) {
  // Tested here as well only to give a bad offset its own message; try_write_at reports both
  // failures as false.
  if (position_of(f, offset, n) < 0) fatal(f, "lseek error");
  if (!try_write_at(f, offset, buffer, n)) fatal(f, "write error");
}

std::string file_system_path(std::u16string_view name) {
  std::string path = platform::utf16_to_utf8(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// --- Header, directory and bucket images ------------------------------------------------

void encode_header(const header_t& h, std::vector<uint8_t>& out) {
  // Fills the whole block with zeros first, so unused avail places and the gaps between fields are
  // written as zeros.
  out.assign(static_cast<size_t>(h.block_size), 0);
  uint8_t* p = out.data();
  const auto signature = hashed_file_text_signature();
  std::memcpy(p, signature.data(), signature.size());
  put_i32(p + 16, static_cast<int32_t>(hashed_file_magic()));
  put_i32(p + 20, static_cast<int32_t>(hashed_file_format_word()));
  put_i32(p + 24, h.block_size);
  put_i64(p + 32, h.dir);
  put_i32(p + 40, h.dir_size);
  put_i32(p + 44, h.dir_bits);
  put_i32(p + 48, h.bucket_size);
  put_i32(p + 52, h.bucket_elems);
  put_i64(p + 56, h.next_block);
  put_i32(p + 64, h.avail.capacity());
  put_i32(p + 68, h.avail.count);
  put_i64(p + 72, h.avail_next);
  for (int32_t i = 0; i < h.avail.count; ++i)
    encode_avail(h.avail.elems[i], p + kHeaderFixedSize + i * kAvailElemSize);
}

void encode_directory(const std::vector<int64_t>& dir, std::vector<uint8_t>& out) {
  out.resize(dir.size() * 8);
  for (size_t i = 0; i < dir.size(); ++i) put_i64(out.data() + i * 8, dir[i]);
}

void encode_bucket(const bucket_t& b, int32_t bucket_size, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(bucket_size), 0);
  uint8_t* p = out.data();
  put_i32(p, b.avail.count);
  for (int32_t i = 0; i < b.avail.count; ++i) encode_avail(b.avail.elems[i], p + 8 + i * kAvailElemSize);
  put_i32(p + 104, b.bits);
  put_i32(p + 108, b.count);
  // Writes the free slots too. Left as zeros they would read back as hash 0, which counts as an
  // occupied slot; their -1 has to be in the file.
  for (size_t i = 0; i < b.elems.size(); ++i) {
    const bucket_element_t& e = b.elems[i];
    uint8_t* q = p + kBucketHeaderSize + i * kElemSize;
    put_i32(q, e.hash);
    std::memcpy(q + 4, e.key_start, kKeyStart);
    put_i64(q + 8, e.data_offset);
    put_i32(q + 16, e.key_size);
    put_i32(q + 20, e.data_size);
  }
}

// Free space never lies in the header block (nothing there is ever freed), which also keeps
// offset 0 free to mean "no bucket".
bool avail_fits(const header_t& h, const avail_elem_t& e) {
  // The upper limit of 2^62 leaves enough room that adding an i32 size to the offset cannot
  // overflow.
  return e.size >= 0 && e.offset >= h.block_size && e.offset <= (int64_t{1} << 62);
}

// Decodes a bucket image; false when its counts or bits cannot belong to this file.
bool decode_bucket(const uint8_t* p, const header_t& h, bucket_t& b) {
  const int32_t av_count = get_i32(p);
  const int32_t bits = get_i32(p + 104);
  const int32_t count = get_i32(p + 108);
  // A bucket cannot tell records apart by more bits than the directory has, so bits above dir_bits
  // means damage. The counts are checked before they serve as loop limits over the image.
  if (av_count < 0 || av_count > kHashfileBucketAvail || bits < 0 || bits > h.dir_bits ||
      count < 0 || count > h.bucket_elems)
    return false;
  b.avail.elems.assign(kHashfileBucketAvail, avail_elem_t{});
  b.avail.count = av_count;
  for (int32_t i = 0; i < av_count; ++i) {
    const avail_elem_t e = decode_avail(p + 8 + i * kAvailElemSize);
    if (!avail_fits(h, e)) return false;
    b.avail.elems[i] = e;
  }
  b.bits = bits;
  b.count = count;
  // All slots are decoded, not just `count` of them, since the records are scattered by their
  // hash. Record offsets and sizes are not judged here; element_fits does that before a record is
  // read.
  b.elems.resize(static_cast<size_t>(h.bucket_elems));
  for (int32_t i = 0; i < h.bucket_elems; ++i) {
    const uint8_t* q = p + kBucketHeaderSize + i * kElemSize;
    bucket_element_t& e = b.elems[i];
    e.hash = get_i32(q);
    std::memcpy(e.key_start, q + 4, kKeyStart);
    e.data_offset = get_i64(q + 8);
    e.key_size = get_i32(q + 16);
    e.data_size = get_i32(q + 20);
  }
  return true;
}

void new_bucket(bucket_t& b, int32_t bits, int32_t elems) {
  b.avail.elems.assign(kHashfileBucketAvail, avail_elem_t{});
  b.avail.count = 0;
  b.bits = bits;
  b.count = 0;
  b.elems.assign(static_cast<size_t>(elems), bucket_element_t{});
}

// --- Avail lists ---------------------------------------------------------------------------

// Takes the first element of at least `size` bytes; size 0 when there is none.
avail_elem_t get_elem(int32_t size, avail_table_t& table) {
  // The table is sorted by size, so the first piece that is large enough is also the smallest such
  // piece. From sizes 16, 64 and 512, a request for 40 takes 64. Size 0 takes the first element,
  // which adjust_bucket_avail uses to get the smallest.
  int32_t index = 0;
  while (index < table.count && table.elems[index].size < size) ++index;
  if (index >= table.count) return {};
  const avail_elem_t value = table.elems[index];
  table.count -= 1;
  for (; index < table.count; ++index) table.elems[index] = table.elems[index + 1];
  return value;
}

// Inserts an element in size order (neighbours are never merged); tiny pieces are dropped.
void put_av_elem(hashfile_t* f, const avail_elem_t& elem, avail_table_t& table) {
  if (elem.size <= kIgnoreSize) return;
  // Making room is the caller's task; this function never moves anything out of a full table.
  if (table.count >= table.capacity()) fatal(f, "avail table overflow");
  int32_t index = 0;
  while (index < table.count && table.elems[index].size < elem.size) ++index;
  // Moves the tail up from its end, so that no element is overwritten before it has been copied.
  for (int32_t i = table.count - 1; i >= index; --i) table.elems[i + 1] = table.elems[i];
  table.elems[index] = elem;
  table.count += 1;
}

// A new area at the end of the allocated file area, whole blocks.
avail_elem_t get_block(hashfile_t* f, int32_t size) {
  header_t& h = f->header;
  // Rounds up in 64 bits: with blocks of 1024, a size of 1500 gives (1500 + 1023) / 1024 = 2
  // blocks, or 2048 bytes. A size of 0 still takes one block. The file itself grows only when
  // something is written there.
  const int64_t blocks = std::max<int64_t>(1, (int64_t{size} + h.block_size - 1) / h.block_size);
  const int64_t bytes = blocks * h.block_size;
  if (bytes > INT32_MAX) fatal(f, "malloc error");
  avail_elem_t value{static_cast<int32_t>(bytes), h.next_block};
  h.next_block += bytes;
  f->header_changed = true;
  return value;
}

// Declared ahead because free_space and push_avail_block call each other.
void free_space(hashfile_t* f, int64_t offset, int32_t size);

// Moves every other element of the full header table into a new stacked block.
void push_avail_block(hashfile_t* f) {
  header_t& h = f->header;
  const int32_t block_bytes = h.avail.capacity() * kAvailElemSize / 2 + kStackedExtra;
  // The block's own space comes from the table being emptied if a piece fits, and from the end of
  // the file otherwise.
  avail_elem_t location = get_elem(block_bytes, h.avail);
  if (location.size == 0) location = get_block(f, block_bytes);
  const int64_t block_offset = location.offset;

  std::vector<avail_elem_t> moved;
  // Taking alternate elements of a sorted table leaves small and large pieces on both sides, both
  // still in order. Of sizes 10, 20, 30 and 40 the header keeps 10 and 30, and 20 and 40 move.
  // Index 0 stays where it is, so the loop starts at 1.
  for (int32_t index = 1; index < h.avail.count; ++index) {
    if (index & 1)
      moved.push_back(h.avail.elems[index]);
    else
      h.avail.elems[index >> 1] = h.avail.elems[index];
  }
  h.avail.count >>= 1;

  std::vector<uint8_t> image(static_cast<size_t>(block_bytes), 0);
  put_i32(image.data(), h.avail.capacity());
  put_i32(image.data() + 4, static_cast<int32_t>(moved.size()));
  put_i64(image.data() + 8, h.avail_next);
  for (size_t i = 0; i < moved.size(); ++i)
    encode_avail(moved[i], image.data() + kStackedHeaderSize + i * kAvailElemSize);
  h.avail_next = block_offset;
  f->header_changed = true;

  // The unused end of the area is freed only after the table was halved; with the table still
  // full, free_space would come straight back here.
  free_space(f, location.offset + block_bytes, location.size - block_bytes);
  write_at(f, block_offset, image.data(), block_bytes);
}

// Takes the top stacked block back into the header table, and frees its space.
void pop_avail_block(hashfile_t* f) {
  header_t& h = f->header;
  // The block's size is not stored in it, so this formula has to stay the same as the one in
  // push_avail_block.
  const avail_elem_t block{h.avail.capacity() * kAvailElemSize / 2 + kStackedExtra, h.avail_next};
  std::vector<uint8_t> image(static_cast<size_t>(block.size));
  // The offset comes from the file, so the whole block is checked to lie behind the header block
  // and inside the file before it is read.
  if (block.offset < h.block_size || position_of(f, block.offset, block.size) < 0 ||
      block.offset + block.size > f->data_size())
    fatal(f, "corrupt avail block");
  read_at(f, block.offset, image.data(), block.size);
  const int32_t count = get_i32(image.data() + 4);
  const int64_t next = get_i64(image.data() + 8);
  // Everything must fit the header table: the block's elements and the block itself.
  if (count < 0 || kStackedHeaderSize + int64_t{count} * kAvailElemSize > block.size ||
      int64_t{h.avail.count} + count + 1 > h.avail.capacity() || next < 0)
    fatal(f, "corrupt avail block");
  for (int32_t i = 0; i < count; ++i) {
    const avail_elem_t e = decode_avail(image.data() + kStackedHeaderSize + i * kAvailElemSize);
    if (!avail_fits(h, e)) fatal(f, "corrupt avail block");
    put_av_elem(f, e, h.avail);
  }
  h.avail_next = next;
  f->header_changed = true;
  // The emptied block becomes ordinary free space. It goes in last, into the one extra place that
  // the check above reserved for it.
  put_av_elem(f, block, h.avail);
}

// Keeps the current bucket's avail list between 2 and 4 elements where the header allows.
void adjust_bucket_avail(hashfile_t* f) {
  constexpr int32_t kThird = kHashfileBucketAvail / 3;
  header_t& h = f->header;
  bucket_t& b = f->bucket();
  if (b.avail.count < kThird) {
    // Gives the bucket the header's last element, which is its largest piece, and just one in each
    // call.
    if (h.avail.count > 0) {
      h.avail.count -= 1;
      put_av_elem(f, h.avail.elems[h.avail.count], b.avail);
      f->bucket_changed = true;
    }
    return;
  }
  // Sends the smallest pieces back to the header. The header needs no flag here, because
  // free_space calls this function only when header_changed is already set.
  while (b.avail.count > kHashfileBucketAvail - kThird && h.avail.count < h.avail.capacity()) {
    put_av_elem(f, get_elem(0, b.avail), h.avail);
    f->bucket_changed = true;
  }
}

void free_space(hashfile_t* f, int64_t offset, int32_t size) {
  if (size <= kIgnoreSize) return;
  header_t& h = f->header;
  const avail_elem_t elem{size, offset};
  // Pieces smaller than a block stay with the current bucket, which is rewritten by the update
  // anyway. No flag is set for it here: hashfile_store and split_bucket set bucket_changed
  // themselves, and a new caller has to do the same.
  if (size < h.block_size && !f->central_free && f->bucket().avail.count < kHashfileBucketAvail) {
    put_av_elem(f, elem, f->bucket().avail);
  } else {
    if (h.avail.count == h.avail.capacity()) push_avail_block(f);
    put_av_elem(f, elem, h.avail);
    f->header_changed = true;
  }
  if (f->header_changed) adjust_bucket_avail(f);
}

// Looks in the current bucket's list, then in the header table, then past the end of the allocated
// area. If 100 bytes are asked for and the piece found is 300 bytes at 5000, the result is 5000
// and the 200 bytes at 5100 are freed again. A rest of 4 bytes or less is dropped.
int64_t alloc_space(hashfile_t* f, int32_t size) {
  header_t& h = f->header;
  avail_elem_t elem = get_elem(size, f->bucket().avail);
  if (elem.size == 0) {
    // A stacked block holds about half a table, so it is fetched only when the header table is at
    // most half full; otherwise pop_avail_block could find no room for it.
    if (h.avail.count <= (h.avail.capacity() >> 1) && h.avail_next != 0) pop_avail_block(f);
    elem = get_elem(size, h.avail);
    if (elem.size == 0) elem = get_block(f, size);
    f->header_changed = true;
  }
  const int64_t offset = elem.offset;
  free_space(f, elem.offset + size, elem.size - size);
  return offset;
}

// --- Bucket cache ----------------------------------------------------------------------------

void write_bucket(hashfile_t* f, cache_entry_t& ce) {
  encode_bucket(ce.bucket, f->header.bucket_size, f->scratch);
  write_at(f, ce.offset, f->scratch.data(), f->header.bucket_size);
  ce.changed = false;
  ce.last.reset();
}

void init_cache(hashfile_t* f) {
  // As many buckets as the byte budget holds, within the entry limits.
  const int64_t fit = f->cache_budget() / std::max(f->header.bucket_size, 1);
  const auto entries = static_cast<size_t>(std::clamp<int64_t>(fit, kCacheMinSize, kCacheSize));
  try {
    f->cache = std::vector<cache_entry_t>(entries);
  } catch (const std::bad_alloc&) {
    fatal(f, "couldn't init cache");
  }
  f->last_read = -1;
  // This entry has offset 0 and so holds no bucket yet, but from here on `entry` is never null.
  f->entry = &f->cache[0];
}

// Makes the bucket of directory entry `dir_index` current, reading it when not cached.
void get_bucket(hashfile_t* f, int32_t dir_index) {
  // Set even when the bucket is cached, since split_bucket works out the range of directory
  // entries from it.
  f->bucket_dir = dir_index;
  const int64_t offset = f->dir[static_cast<size_t>(dir_index)];
  // This also keeps an offset of 0 from matching a cache entry that holds no bucket.
  if (offset < f->header.block_size) fatal(f, "corrupt directory");
  if (f->cache.empty()) init_cache(f);
  if (f->entry->offset == offset) return;
  for (cache_entry_t& ce : f->cache) {
    if (ce.offset == offset) {
      f->entry = &ce;
      return;
    }
  }
  f->last_read = (f->last_read + 1) % static_cast<int32_t>(f->cache.size());
  cache_entry_t& ce = f->cache[static_cast<size_t>(f->last_read)];
  // The bucket pushed out is saved before its entry is reused. write_bucket fills scratch, so the
  // new image may be read into scratch only after this.
  if (ce.changed) write_bucket(f, ce);
  ce.offset = 0;  // until the bucket is read and checked
  ce.changed = false;
  ce.last.reset();
  f->entry = &ce;
  f->scratch.resize(static_cast<size_t>(f->header.bucket_size));
  read_at(f, offset, f->scratch.data(), f->header.bucket_size);
  if (!decode_bucket(f->scratch.data(), f->header, ce.bucket)) fatal(f, "corrupt bucket");
  ce.offset = offset;
}

// The element's record must lie inside the file.
bool element_fits(const hashfile_t* f, const bucket_element_t& e) {
  if (e.key_size < 0 || e.data_size < 0 || e.data_offset < 0) return false;
  const int64_t length = int64_t{e.key_size} + e.data_size;
  // Subtracts from the file size instead of adding to the offset, because a damaged offset near
  // the i64 limit would overflow the sum.
  return length <= INT32_MAX && e.data_offset <= f->data_size() - length;
}

// Loads the record of element `elem` of the current bucket into its cache entry.
const last_record_t& read_entry(hashfile_t* f, int32_t elem) {
  last_record_t& last = f->entry->last;
  if (last.elem == elem) return last;
  const bucket_element_t& e = f->bucket().elems[static_cast<size_t>(elem)];
  if (!element_fits(f, e)) fatal(f, "corrupt record");
  // Cleared before anything can fail and marked with its element only after the read, so the entry
  // never claims a record it does not hold in full.
  last.reset();
  const int64_t length = int64_t{e.key_size} + e.data_size;
  // The records the entries keep stay within the cache's byte budget: the other entries
  // let go of theirs when this one would pass it.
  f->record_bytes -= static_cast<int64_t>(last.bytes.capacity());
  // Swapping with an empty vector gives the memory back, which clear() need not do; the byte count
  // is based on capacity.
  std::vector<uint8_t>().swap(last.bytes);
  if (f->record_bytes + length > f->cache_budget()) {
    for (cache_entry_t& other : f->cache) {
      other.last.reset();
      std::vector<uint8_t>().swap(other.last.bytes);
    }
    f->record_bytes = 0;
  }
  try {
    // At least one byte, so that data() is a real pointer even for an empty record.
    last.bytes.resize(static_cast<size_t>(std::max<int64_t>(length, 1)));
  } catch (const std::bad_alloc&) {
    fatal(f, "malloc error");
  }
  f->record_bytes += static_cast<int64_t>(last.bytes.capacity());
  read_at(f, e.data_offset, last.bytes.data(), length);
  last.key_size = e.key_size;
  last.data_size = e.data_size;
  last.hash = e.hash;
  last.elem = elem;
  return last;
}

// Finds the key in its bucket (which becomes current): the element index, or -1.
int32_t find_key(hashfile_t* f, const uint8_t* key, int32_t key_size, int32_t* hash_out) {
  const int32_t hash = hashfile_hash(key, key_size);
  *hash_out = hash;
  // The hash has 31 bits, so this shift leaves its top dir_bits. With dir_bits 3, hash 0x50000000
  // shifted right by 28 gives directory entry 5.
  get_bucket(f, hash >> (31 - f->header.dir_bits));

  const last_record_t& last = f->entry->last;
  // A repeated lookup of the same key is answered from the kept record, with neither a probe nor a
  // read.
  if (last.elem != -1 && last.hash == hash && last.key_size == key_size &&
      (key_size == 0 || std::memcmp(last.bytes.data(), key, static_cast<size_t>(key_size)) == 0))
    return last.elem;

  const bucket_t& b = f->bucket();
  const int32_t elems = f->header.bucket_elems;
  const int32_t home = hash % elems;
  int32_t loc = home;
  // One lap at most: a bucket without an empty slot ends the probe where it began.
  do {
    const bucket_element_t& e = b.elems[static_cast<size_t>(loc)];
    // free_slot fills the first free slot on the same path, and nothing in this code empties a
    // slot, so a free one proves that the key is absent.
    if (e.hash == -1) return -1;
    // Hash, size and the first key bytes are all in the bucket, so most other keys are ruled out
    // without reading their records.
    if (e.hash == hash && e.key_size == key_size &&
        std::memcmp(e.key_start, key, static_cast<size_t>(std::min(kKeyStart, key_size))) == 0) {
      if (!element_fits(f, e)) fatal(f, "corrupt record");
      // A key of up to 4 bytes is all in the element; a longer one is compared in full.
      if (key_size <= kKeyStart) return loc;
      // The record stays in the cache entry, and hashfile_fetch then takes the data from it
      // without a second read.
      const last_record_t& record = read_entry(f, loc);
      if (std::memcmp(record.bytes.data(), key, static_cast<size_t>(key_size)) == 0) return loc;
    }
    loc = (loc + 1) % elems;
  } while (loc != home);
  return -1;
}

// The first free slot from the hash's home slot on; fatal when the bucket has none.
int32_t free_slot(hashfile_t* f, const bucket_t& b, int32_t hash) {
  const int32_t elems = f->header.bucket_elems;
  const int32_t home = hash % elems;
  int32_t loc = home;
  // Must walk the slots in the same order as find_key, or stored keys would not be found again.
  // With 38 slots, hash 113 starts at 113 % 38 = 37 and goes on to slot 0 if that is taken.
  while (b.elems[static_cast<size_t>(loc)].hash != -1) {
    loc = (loc + 1) % elems;
    if (loc == home) fatal(f, "corrupt bucket");
  }
  return loc;
}

// Splits the current bucket until the one that `next_insert` selects has a free slot.
void split_bucket(hashfile_t* f, int32_t next_insert) {
  header_t& h = f->header;
  std::vector<avail_elem_t> old_dirs;
  if (f->cache.empty()) init_cache(f);

  // One split may send all the records to the same half. If that is the half the new key needs, it
  // is still full and is split again.
  while (f->bucket().count == h.bucket_elems) {
    const int32_t old_bits = f->bucket().bits;
    if (old_bits >= 31) fatal(f, "bucket split overflow");
    auto take_entry = [f]() -> cache_entry_t& {
      // Skips the current entry, which is still needed as the source. As the cache has at least
      // three entries, two calls in a row give two different ones. A changed half from an earlier
      // round is written before its entry is taken again.
      do {
        f->last_read = (f->last_read + 1) % static_cast<int32_t>(f->cache.size());
      } while (&f->cache[static_cast<size_t>(f->last_read)] == f->entry);
      cache_entry_t& ce = f->cache[static_cast<size_t>(f->last_read)];
      if (ce.changed) write_bucket(f, ce);
      return ce;
    };
    cache_entry_t& c0 = take_entry();
    cache_entry_t& c1 = take_entry();
    const int32_t new_bits = old_bits + 1;
    for (cache_entry_t* ce : {&c0, &c1}) {
      new_bucket(ce->bucket, new_bits, h.bucket_elems);
      ce->offset = 0;
      ce->last.reset();
    }
    // Space comes from the old bucket's avail list while it is still current.
    c0.offset = alloc_space(f, h.bucket_size);
    c1.offset = alloc_space(f, h.bucket_size);

    // A bucket with fewer bits than the directory is named by several entries, which the halves
    // can share. Only when it has a single entry must the directory double.
    if (h.dir_bits == old_bits) {
      // The directory stays a small part of the file: hashes that no split can tell apart
      // (a damaged bucket) end here instead of doubling it towards gigabytes.
      const int64_t room = std::max<int64_t>(kDirectoryFloor, 4 * f->data_size());
      if (h.dir_bits >= kMaxDirBits || int64_t{h.dir_size} * 2 > room) fatal(f, "directory overflow");
      const int32_t dir_size = h.dir_size * 2;
      const int64_t dir_offset = alloc_space(f, dir_size);
      std::vector<int64_t> doubled;
      try {
        doubled.resize(f->dir.size() * 2);
      } catch (const std::bad_alloc&) {
        fatal(f, "malloc error");
      }
      // Each entry is repeated beside itself, so A, B becomes A, A, B, B: one more hash bit is
      // used, and both of its values still lead to the old bucket. The current index doubles to
      // match.
      for (size_t i = 0; i < f->dir.size(); ++i) doubled[2 * i] = doubled[2 * i + 1] = f->dir[i];
      old_dirs.push_back({h.dir_size, h.dir});
      h.dir = dir_offset;
      h.dir_size = dir_size;
      h.dir_bits = new_bits;
      f->dir.swap(doubled);
      f->header_changed = true;
      f->bucket_dir *= 2;
    }

    bucket_t& old = f->bucket();
    bucket_t* halves[2] = {&c0.bucket, &c1.bucket};
    for (const bucket_element_t& e : old.elems) {
      // The bucket is full by its count, so each slot should hold a record; a free one here means
      // the stored count was wrong.
      if (e.hash < 0) fatal(f, "corrupt bucket");
      // Picks the first bit that the old bucket did not tell apart. With new_bits 3 this is bit 28
      // of the hash: 0 goes to the first half, 1 to the second.
      bucket_t& target = *halves[(e.hash >> (31 - new_bits)) & 1];
      target.elems[static_cast<size_t>(free_slot(f, target, e.hash))] = e;
      target.count += 1;
    }

    // Comes before the old list is copied, because this allocation may take its space from that
    // very list.
    c1.bucket.avail.elems[0] = {h.block_size, alloc_space(f, h.block_size)};
    c1.bucket.avail.count = 1;
    int32_t first = 0;
    // A full list gives its smallest piece to the second half. The first half then starts with one
    // place free, which the old bucket's own space may need below.
    if (old.avail.count == kHashfileBucketAvail) {
      put_av_elem(f, old.avail.elems[0], c1.bucket.avail);
      first = 1;
    }
    for (int32_t i = first; i < old.avail.count; ++i)
      c0.bucket.avail.elems[static_cast<size_t>(c0.bucket.avail.count++)] = old.avail.elems[i];

    const int32_t shift = h.dir_bits - new_bits;
    // Finds the entries that named the old bucket and cuts them in two. With dir_bits 4, new_bits
    // 2 and bucket_dir 5 the shift is 2, so start1 = ((5 >> 2) | 1) << 2 = 4, end = 8 and start0 =
    // 0: entries 0 to 3 get the first half, 4 to 7 the second.
    int64_t start1 = (int64_t{f->bucket_dir} >> shift) | 1;
    const int64_t end = (start1 + 1) << shift;
    start1 <<= shift;
    const int64_t start0 = start1 - (end - start1);
    for (int64_t i = start0; i < start1; ++i) f->dir[static_cast<size_t>(i)] = c0.offset;
    for (int64_t i = start1; i < end; ++i) f->dir[static_cast<size_t>(i)] = c1.offset;

    c0.changed = true;
    c1.changed = true;
    f->bucket_changed = true;
    f->directory_changed = true;
    f->second_changed = true;

    f->bucket_dir = next_insert >> (31 - h.dir_bits);
    const avail_elem_t old_space{h.bucket_size, f->entry->offset};
    // The old bucket is dropped without being written, as both halves now hold its content. Its
    // space goes into the list of the half that does not become current.
    f->entry->offset = 0;
    f->entry->changed = false;
    f->entry->last.reset();
    if (((next_insert >> (31 - new_bits)) & 1) == 0) {
      f->entry = &c0;
      put_av_elem(f, old_space, c1.bucket.avail);
    } else {
      f->entry = &c1;
      put_av_elem(f, old_space, c0.bucket.avail);
    }
  }

  // Old directory areas are kept until the loop is over; freed earlier, they could be handed out
  // by an allocation in the next round.
  for (const avail_elem_t& d : old_dirs) free_space(f, d.offset, d.size);
}

void sync_file(hashfile_t* f) { ::fsync(f->fd); }

// Writes what one update changed: buckets, directory, header.
void end_update(hashfile_t* f) {
  if (f->bucket_changed && f->entry != nullptr) {
    write_bucket(f, *f->entry);
    f->bucket_changed = false;
  }
  if (f->second_changed) {
    for (cache_entry_t& ce : f->cache)
      if (ce.changed) write_bucket(f, ce);
    f->second_changed = false;
  }
  if (f->directory_changed) {
    encode_directory(f->dir, f->scratch);
    write_at(f, f->header.dir, f->scratch.data(), f->header.dir_size);
    f->directory_changed = false;
  }
  if (f->header_changed) {
    encode_header(f->header, f->scratch);
    write_at(f, 0, f->scratch.data(), f->header.block_size);
    f->header_changed = false;
  }
  // In fast mode the data is left to the system until hashfile_close, which syncs each file opened
  // for writing.
  if (!f->fast_write) sync_file(f);
}

// --- Opening ---------------------------------------------------------------------------------

bool is_power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Reads and checks the header and directory of an existing file: an error code, or 0.
int32_t read_header(hashfile_t* f) {
  const int64_t available = f->data_size();
  uint8_t first[kHeaderFirstRead];
  if (available < kHeaderFirstRead) return kHashfileReadError;
  read_at(f, 0, first, kHeaderFirstRead);
  // The magic and the format word decide; the text signature in the first 16 bytes is not
  // compared.
  if (static_cast<uint32_t>(get_i32(first + 16)) != hashed_file_magic() ||
      static_cast<uint32_t>(get_i32(first + 20)) != hashed_file_format_word())
    return kHashfileBadMagic;

  header_t& h = f->header;
  h.block_size = get_i32(first + 24);
  // Checked before the block is allocated and read, since the size comes straight from the file.
  if (!is_power_of_two(h.block_size) || h.block_size < kHashfileMinBlockSize ||
      h.block_size > kHashfileMaxBlockSize)
    return kHashfileBadHeader;
  if (h.block_size > available) return kHashfileReadError;
  std::vector<uint8_t> block(static_cast<size_t>(h.block_size));
  std::memcpy(block.data(), first, kHeaderFirstRead);
  read_at(f, kHeaderFirstRead, block.data() + kHeaderFirstRead, h.block_size - kHeaderFirstRead);
  const uint8_t* p = block.data();
  h.dir = get_i64(p + 32);
  h.dir_size = get_i32(p + 40);
  h.dir_bits = get_i32(p + 44);
  h.bucket_size = get_i32(p + 48);
  h.bucket_elems = get_i32(p + 52);
  h.next_block = get_i64(p + 56);
  const int32_t avail_capacity = get_i32(p + 64);
  h.avail.count = get_i32(p + 68);
  h.avail_next = get_i64(p + 72);

  // dir_bits is checked first because the shift after it needs a valid range; dir_bits 7 calls for
  // a directory of 8 << 7 = 1024 bytes. The element and avail limits make sure that later indexing
  // stays inside one bucket or header block.
  if (h.dir_bits < 0 || h.dir_bits > kMaxDirBits || h.dir_size != (int64_t{8} << h.dir_bits) ||
      h.bucket_size < kBucketHeaderSize + kElemSize || h.bucket_size > kHashfileMaxBlockSize ||
      h.bucket_elems < 1 || h.bucket_elems > (h.bucket_size - kBucketHeaderSize) / kElemSize ||
      avail_capacity < 1 || avail_capacity > (h.block_size - kHeaderFixedSize) / kAvailElemSize ||
      h.avail.count < 0 || h.avail.count > avail_capacity || h.next_block < h.block_size ||
      h.next_block > (int64_t{1} << 62) || h.avail_next < 0 || h.avail_next > (int64_t{1} << 62))
    return kHashfileBadHeader;
  h.avail.elems.assign(static_cast<size_t>(avail_capacity), avail_elem_t{});
  for (int32_t i = 0; i < h.avail.count; ++i) {
    const avail_elem_t e = decode_avail(p + kHeaderFixedSize + i * kAvailElemSize);
    if (!avail_fits(h, e)) return kHashfileBadHeader;
    h.avail.elems[static_cast<size_t>(i)] = e;
  }

  if (h.dir < 0) return kHashfileSeekError;
  if (h.dir > available - h.dir_size) return kHashfileReadError;
  std::vector<uint8_t> image(static_cast<size_t>(h.dir_size));
  read_at(f, h.dir, image.data(), h.dir_size);
  f->dir.resize(static_cast<size_t>(h.dir_size / 8));
  for (size_t i = 0; i < f->dir.size(); ++i) {
    const int64_t offset = get_i64(image.data() + i * 8);
    // A bucket never lies in the header block, and lies wholly inside the file.
    if (offset < h.block_size || offset > available - h.bucket_size) return kHashfileBadHeader;
    f->dir[i] = offset;
  }
  return kHashfileNoError;
}

// Writes the header, directory and first bucket of a new file: an error code, or 0.
int32_t create_file(hashfile_t* f, int32_t block_size) {
  if (block_size < kHashfileMinBlockSize) block_size = 1024;
  if (block_size > kHashfileMaxBlockSize) return kHashfileBlockSizeError;
  header_t& h = f->header;
  h.block_size = block_size;
  h.dir_size = 8 * 8;
  h.dir_bits = 3;
  // Doubles the directory until it fills one block. For 1024 it goes 64, 128, 256, 512, 1024 and
  // dir_bits from 3 to 7. A size of 1500 ends at 2048 and is refused below, so only powers of two
  // pass.
  while (h.dir_size < block_size) {
    h.dir_size <<= 1;
    h.dir_bits += 1;
  }
  if (h.dir_size != block_size) return kHashfileBlockSizeError;
  h.dir = block_size;
  h.bucket_size = block_size;
  // 136 is the bucket header plus one element. A block of 1024 gives 888 / 24 + 1 = 38 elements,
  // and 112 + 38 * 24 fills it exactly.
  h.bucket_elems = (block_size - 136) / kElemSize + 1;
  h.avail.elems.assign(static_cast<size_t>((block_size - kHeaderFirstRead) / kAvailElemSize + 1),
                       avail_elem_t{});
  h.avail.count = 0;
  h.avail_next = 0;
  // The first four blocks are the header, the directory, the first bucket and a free one, which
  // that bucket's avail list receives.
  h.next_block = int64_t{4} * block_size;

  bucket_t first;
  new_bucket(first, 0, h.bucket_elems);
  first.avail.elems[0] = {block_size, int64_t{3} * block_size};
  first.avail.count = 1;
  // The first bucket has bits 0, so it serves all hashes and each directory entry names it.
  f->dir.assign(static_cast<size_t>(h.dir_size / 8), int64_t{2} * block_size);

  encode_header(h, f->scratch);
  // A failed write here becomes an error code for the caller of hashfile_open, while write_at
  // would be fatal.
  if (!try_write_at(f, 0, f->scratch.data(), block_size)) return kHashfileWriteError;
  encode_directory(f->dir, f->scratch);
  if (!try_write_at(f, h.dir, f->scratch.data(), h.dir_size)) return kHashfileWriteError;
  encode_bucket(first, h.bucket_size, f->scratch);
  if (!try_write_at(f, int64_t{2} * block_size, f->scratch.data(), h.bucket_size))
    return kHashfileWriteError;
  sync_file(f);
  return kHashfileNoError;
}

}  // namespace

hashfile_t* hashfile_open(std::u16string_view name, int64_t base, int32_t block_size,
                          int32_t flags, int32_t mode, hashfile_fatal_fn fatal_callback) {
  hashfile_clear_error();
  auto f = std::make_unique<hashfile_t>();
  f->name.assign(name);
  f->fast_write = (flags & kHashfileSync) == 0;
  f->file_locking = (flags & kHashfileNoLock) == 0;
  f->fatal = fatal_callback;
  f->base = base;
  f->mode = flags & 7;

  int open_flags = O_CLOEXEC;
  switch (f->mode) {
    case kHashfileReader: open_flags |= O_RDONLY; break;
    case kHashfileWriter: open_flags |= O_RDWR; break;
    case kHashfileWriterCreate:
    case kHashfileNew: open_flags |= O_RDWR | O_CREAT; break;
    default: set_error(kHashfileOpenError); return nullptr;
  }
  const std::string path = file_system_path(name);
  f->fd = ::open(path.c_str(), open_flags, static_cast<mode_t>(mode));
  struct stat st {};
  if (f->fd < 0 || ::fstat(f->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    set_error(kHashfileOpenError);
    return nullptr;
  }
  f->file_size = st.st_size;
  // The database starts at `base`, so a file that ends at or before it has none, even if the host
  // file has bytes.
  const bool empty = f->file_size <= std::max<int64_t>(base, 0);
  if (f->mode == kHashfileReader && empty) {
    set_error(kHashfileEmptyDatabase);
    return nullptr;
  }
  // Readers share the lock and a writer needs it alone; nobody waits. It is taken before the
  // truncation below, so a database that another process has locked is not cut off.
  if (f->file_locking &&
      ::flock(f->fd, (f->mode == kHashfileReader ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    set_error(f->mode == kHashfileReader ? kHashfileCantBeReader : kHashfileCantBeWriter);
    return nullptr;
  }
  if (base < 0) fatal(f.get(), "lseek error");
  if (f->mode == kHashfileNew && !empty) {
    // Cuts at the base, so the host file's own bytes in front of the database stay.
    if (::ftruncate(f->fd, base) != 0) fatal(f.get(), "write error");
    f->file_size = base;
  }

  const int32_t error = f->data_size() > 0 ? read_header(f.get()) : create_file(f.get(), block_size);
  if (error != kHashfileNoError) {
    set_error(error);
    return nullptr;
  }
  return f.release();
}

// Accepts null. The unlock runs before `owned` goes out of scope, and only then does the
// destructor close the descriptor.
void hashfile_close(hashfile_t* file) {
  if (file == nullptr) return;
  std::unique_ptr<hashfile_t> owned(file);
  if (file->mode != kHashfileReader) ::fsync(file->fd);
  if (file->file_locking) ::flock(file->fd, LOCK_UN);
}

// Returns 0 when the data was copied, 1 when the key is absent and -1 when the data is larger than
// `capacity`. `size` is set only for 0, and -1 leaves the error code as it was. The data goes
// straight into the caller's buffer.
int hashfile_fetch_into(hashfile_t* file, const void* key, int32_t key_size, void* buffer,
                        int32_t capacity, int32_t* size) {
  if (key == nullptr || key_size < 0) {
    set_error(kHashfileItemNotFound);
    return 1;
  }
  int32_t hash = 0;
  const int32_t elem = find_key(file, static_cast<const uint8_t*>(key), key_size, &hash);
  if (elem < 0) {
    set_error(kHashfileItemNotFound);
    return 1;
  }
  const bucket_element_t& e = file->bucket().elems[static_cast<size_t>(elem)];
  if (!element_fits(file, e)) fatal(file, "corrupt record");
  // The stored size is checked before a byte is read or allocated.
  if (e.data_size > capacity) return -1;
  read_at(file, e.data_offset + e.key_size, buffer, e.data_size);
  *size = e.data_size;
  return 0;
}

int64_t hashfile_record_count(hashfile_t* file) {
  // Every bucket the directory names, once; each is read and checked as a lookup would.
  std::vector<int64_t> offsets(file->dir.begin(), file->dir.end());
  // Several directory entries may name one bucket; sorting brings equal offsets together so that
  // unique can drop the repeats.
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<uint8_t> image(static_cast<size_t>(file->header.bucket_size));
  bucket_t bucket;
  int64_t records = 0;
  for (const int64_t offset : offsets) {
    if (offset < file->header.block_size) fatal(file, "corrupt directory");
    // Reads past the cache and leaves the current bucket alone. This sees all records because
    // end_update has written each changed bucket by the time hashfile_store returns.
    read_at(file, offset, image.data(), file->header.bucket_size);
    if (!decode_bucket(image.data(), file->header, bucket)) fatal(file, "corrupt bucket");
    for (const bucket_element_t& e : bucket.elems) records += e.hash != -1 ? 1 : 0;
  }
  return records;
}

int64_t hashfile_data_size(const hashfile_t* file) { return file->data_size(); }

int64_t hashfile_cache_bytes(const hashfile_t* file) {
  int64_t bytes = 0;
  for (const cache_entry_t& entry : file->cache)
    bytes += (entry.offset != 0 ? file->header.bucket_size : 0) + static_cast<int64_t>(entry.last.bytes.capacity());
  return bytes;
}

hashfile_datum_t hashfile_fetch(hashfile_t* file, const void* key, int32_t key_size) {
  hashfile_datum_t result;
  if (key == nullptr || key_size < 0) {
    set_error(kHashfileItemNotFound);
    return result;
  }
  int32_t hash = 0;
  const int32_t elem = find_key(file, static_cast<const uint8_t*>(key), key_size, &hash);
  if (elem < 0) {
    set_error(kHashfileItemNotFound);
    return result;
  }
  const last_record_t& record = read_entry(file, elem);
  const int32_t size = record.data_size;
  try {
    // A stored record without data still gets a pointer that is not null, which sets it apart from
    // a missing key.
    result.data.reset(new uint8_t[static_cast<size_t>(std::max(size, 1))]);
  } catch (const std::bad_alloc&) {
    fatal(file, "malloc error");
  }
  std::memcpy(result.data.get(), record.bytes.data() + record.key_size, static_cast<size_t>(size));
  result.size = size;
  return result;
}

// Returns 0 when stored, 1 when the key exists and `flag` is not kHashfileReplace, and -1 when the
// file is open for reading or the arguments are refused.
int hashfile_store(hashfile_t* file, const void* key, int32_t key_size, const void* data,
                   int32_t data_size, int32_t flag) {
  if (file->mode == kHashfileReader) {
    set_error(kHashfileReaderCantStore);
    return -1;
  }
  // A record's space is whole blocks at most the size of an i32.
  if (key == nullptr || data == nullptr || key_size < 0 || data_size < 0 ||
      int64_t{key_size} + data_size > int64_t{INT32_MAX} - file->header.block_size) {
    set_error(kHashfileIllegalData);
    return -1;
  }
  hashfile_clear_error();
  const auto* key_bytes = static_cast<const uint8_t*>(key);
  int32_t hash = 0;
  int32_t elem = find_key(file, key_bytes, key_size, &hash);

  int64_t offset = 0;
  const int32_t new_size = key_size + data_size;
  if (elem != -1) {
    if (flag != kHashfileReplace) {
      set_error(kHashfileCannotReplace);
      return 1;
    }
    const bucket_element_t& e = file->bucket().elems[static_cast<size_t>(elem)];
    // The sum cannot overflow, because find_key accepted this element only after element_fits had
    // limited it to an i32.
    const int32_t old_size = e.key_size + e.data_size;
    if (old_size != new_size)
      free_space(file, e.data_offset, old_size);
    else
      offset = e.data_offset;
  }
  // 0 means that no place was chosen yet. A record of unchanged size is overwritten where it lies;
  // otherwise the old space was freed first, so the new record may use it again.
  if (offset == 0) offset = alloc_space(file, new_size);

  if (elem == -1) {
    // The split makes the half for this hash current, so the bucket must be fetched again
    // afterwards; a reference taken before would be to the old one.
    if (file->bucket().count == file->header.bucket_elems) split_bucket(file, hash);
    bucket_t& b = file->bucket();
    elem = free_slot(file, b, hash);
    b.count += 1;
    bucket_element_t& e = b.elems[static_cast<size_t>(elem)];
    e.hash = hash;
    std::memset(e.key_start, 0, kKeyStart);
    std::memcpy(e.key_start, key_bytes, static_cast<size_t>(std::min(kKeyStart, key_size)));
  }
  bucket_element_t& e = file->bucket().elems[static_cast<size_t>(elem)];
  e.data_offset = offset;
  e.key_size = key_size;
  e.data_size = data_size;

  // The record is written before end_update writes the bucket element that points to it.
  write_at(file, offset, key_bytes, key_size);
  write_at(file, offset + key_size, data, data_size);
  file->entry->changed = true;
  file->bucket_changed = true;
  end_update(file);
  return 0;
}

int32_t hashfile_error() { return g_error.load(std::memory_order_relaxed); }

void hashfile_clear_error() { set_error(kHashfileNoError); }

// The result decides where records lie in existing files, so any change here would make their keys
// unreachable. An empty key gives 0 and then 12345, which with dir_bits 7 and 38 elements means
// directory entry 0 and slot 33.
int32_t hashfile_hash(const void* bytes, int32_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t value = 0x238F13AFu * static_cast<uint32_t>(length);
  for (int64_t i = 0; i < length; ++i) {
    // Each byte counts as a signed 8-bit number.
    const auto byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
    // The shift runs through 0, 5, 10, 15, 20, 1, 6 and so on, always below 24. A byte of 0xFF
    // counts as -1 and therefore subtracts; the mask drops the sign bit after each step.
    value = (value + (byte << ((i * 5) % 24))) & 0x7FFFFFFFu;
  }
  return static_cast<int32_t>((1103515243u * value + 12345u) & 0x7FFFFFFFu);
}

// Returns fewer than `n` bytes at the end of the file or on an error, so callers have to compare
// the result with `n`. The descriptor's own file position is not moved.
int64_t pread_full(int fd, void* buffer, int64_t n, int64_t position) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, p + done, static_cast<size_t>(n - done), position + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

}  // namespace qzd
