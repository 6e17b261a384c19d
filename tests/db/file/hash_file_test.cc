// test-label: container
#include "db/file/hash_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace storage_test;
using qzd::hashfile_t;

// Locking is off because several tests open a reader on a file while a writer handle is still
// open, which the locks would refuse.
constexpr int32_t kNewFast = qzd::kHashfileNew | qzd::kHashfileNoLock;
constexpr int32_t kWriterFast = qzd::kHashfileWriter | qzd::kHashfileNoLock;
constexpr int32_t kReader = qzd::kHashfileReader | qzd::kHashfileNoLock;

// Turns a fatal error into an exception that a test can catch, so the process survives and the
// handle can be used again.
[[noreturn]] void throwing_fatal(const char* message) { throw std::runtime_error(message); }

// Owns an open handle.
struct handle_t {
  hashfile_t* file = nullptr;
  explicit handle_t(hashfile_t* f) : file(f) {}
  // Also runs with a null file, after a refused open or when a test has closed the file by hand
  // and cleared the pointer.
  ~handle_t() { qzd::hashfile_close(file); }
  handle_t(const handle_t&) = delete;
  handle_t& operator=(const handle_t&) = delete;
  explicit operator bool() const { return file != nullptr; }
};

// The block size matters only when a file is created. Tests open files of 512-byte blocks with the
// default or with 0, and the size then comes from the stored header.
hashfile_t* open_file(const std::string& path, int32_t flags, int32_t block_size = 16384,
                      int64_t base = 0, qzd::hashfile_fatal_fn fatal = throwing_fatal) {
  return qzd::hashfile_open(wide(path), base, block_size, flags, 0600, fatal);
}

bytes_t key4(uint32_t n) { return le32_bytes(n); }
bytes_t text(const std::string& s) { return bytes_t(s.begin(), s.end()); }

// Empty keys and data are stored from a non-null pointer (a null one is refused).
int store(hashfile_t* f, const bytes_t& key, const bytes_t& data, int32_t flag = qzd::kHashfileReplace) {
  // An empty vector may return null from data(), so the address of this byte stands in; with size
  // 0 it is not part of the record.
  static const uint8_t nothing = 0;
  return qzd::hashfile_store(f, key.empty() ? &nothing : key.data(), static_cast<int32_t>(key.size()),
                             data.empty() ? &nothing : data.data(),
                             static_cast<int32_t>(data.size()), flag);
}

// Copies the record out. A missing key gives nullopt, which stays distinct from a stored record of
// length zero, given as an empty vector.
std::optional<bytes_t> fetch(hashfile_t* f, const bytes_t& key) {
  const qzd::hashfile_datum_t d = qzd::hashfile_fetch(f, key.data(), static_cast<int32_t>(key.size()));
  if (!d) return std::nullopt;
  return bytes_t(d.data.get(), d.data.get() + d.size);
}

int32_t hash_of(const bytes_t& key) { return qzd::hashfile_hash(key.data(), static_cast<int32_t>(key.size())); }

// Header fields read straight from the file bytes.
struct header_view_t {
  // A reference, so the bytes must outlive the view.
  const bytes_t& b;
  // Position of the hashed file inside the bytes; the offsets stored in the file count from here.
  int64_t base;
  int32_t block_size() const { return le32(b, base + 24); }
  int64_t dir() const { return le64(b, base + 32); }
  int32_t dir_size() const { return le32(b, base + 40); }
  int32_t dir_bits() const { return le32(b, base + 44); }
  int32_t bucket_size() const { return le32(b, base + 48); }
  int32_t bucket_elems() const { return le32(b, base + 52); }
  int64_t next_block() const { return le64(b, base + 56); }
  int32_t avail_size() const { return le32(b, base + 64); }
  int32_t avail_count() const { return le32(b, base + 68); }
  int64_t avail_next() const { return le64(b, base + 72); }
  // Entries are 8-byte bucket offsets. The result is relative to base, so a caller adds base
  // before reading the bucket.
  int64_t dir_entry(int64_t i) const { return le64(b, base + dir() + 8 * i); }
};

// A stored element found by walking the file's own structures.
struct stored_element_t {
  // Relative to base, as is data_offset below.
  int64_t bucket;
  int32_t slot;
  int32_t hash;
  // The first four key bytes as copied into the element, separate from the full key in the record.
  bytes_t key_start;
  // Start of the record, where the key comes first and the data follows directly.
  int64_t data_offset;
  int32_t key_size;
  int32_t data_size;
};

// Looks a key up with the test's own reading of the bytes, so that the layout is checked without
// the lookup code under test. It has no bounds checks and expects a well-formed file.
std::optional<stored_element_t> find_stored(const bytes_t& file, int64_t base, const bytes_t& key) {
  const header_view_t h{file, base};
  const int32_t hash = hash_of(key);
  // Hashes have 31 bits, and the top dir_bits of them choose the directory entry. With 11 bits the
  // shift is 20, so hash 0x3660AF38 selects entry 0x366, which is 870.
  const int64_t bucket = h.dir_entry(hash >> (31 - h.dir_bits()));
  const int32_t elems = h.bucket_elems();
  // Linear probing from hash % elems, wrapping at the end of the bucket. The count limits it to
  // one lap, since a full bucket has no free slot to stop at.
  for (int32_t i = 0, slot = hash % elems; i < elems; ++i, slot = (slot + 1) % elems) {
    // Elements of 24 bytes follow the 112-byte bucket head: hash at 0, key start at 4, record
    // offset at 8, key size at 16 and data size at 20.
    const int64_t at = base + bucket + 112 + 24 * slot;
    const int32_t stored_hash = le32(file, at);
    // -1 marks a free slot and ends the probe. It cannot be mistaken for a real hash, because
    // those are not negative.
    if (stored_hash == -1) return std::nullopt;
    const int64_t offset = le64(file, at + 8);
    const int32_t key_size = le32(file, at + 16);
    // Different keys can share a hash, so the size and the whole key in the record are compared
    // too.
    if (stored_hash == hash && key_size == static_cast<int32_t>(key.size()) &&
        std::equal(key.begin(), key.end(), file.begin() + base + offset))
      return stored_element_t{bucket, slot, stored_hash, bytes_t(file.begin() + at + 4, file.begin() + at + 8),
                              offset, key_size, le32(file, at + 20)};
  }
  return std::nullopt;
}

// --- Hash -------------------------------------------------------------------------------------

TEST(HashfileHash, PinnedValues) {
  // The hash picks both the bucket and the slot, so a changed value would make records in existing
  // files impossible to find. That is why exact values are pinned.
  const struct {
    bytes_t key;
    int32_t hash;
  } cases[] = {
      {key4(0), 0x749A60CD},
      {key4(1), 0x3660AF38},
      {key4(2), 0x7826FDA3},
      {key4(255), 0x32D41262},
      {key4(0xFFFFFFFFu), 0x399B1902},  // bytes above 0x7F count as negative
      {text("abc"), 0x4225ADF3},
      {bytes_t{0x80, 0xFF}, 0x1E5C45A3},
      {bytes_t{}, 0x3039},
      {text("The quick brown fox jumps over the lazy dog"), 0x3918BDAF},  // shifts wrap at 24
  };
  for (const auto& c : cases) EXPECT_EQ(hash_of(c.key), c.hash) << ::testing::PrintToString(c.key);
}

// --- New files --------------------------------------------------------------------------------

TEST(HashfileGeometry, NewFileOfBlockSize16384) {
  temp_dir_t dir;
  // The inner scope closes the handle before the bytes are read.
  const std::string path = dir.file("new.db");
  { handle_t f(open_file(path, kNewFast)); ASSERT_TRUE(f); }
  const bytes_t b = read_bytes(path);
  ASSERT_EQ(b.size(), 3u * 16384);  // header, directory, bucket; the bucket's avail block is unwritten
  const bytes_t head = hashed_header_start();
  EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
  const header_view_t h{b, 0};
  EXPECT_EQ(h.block_size(), 16384);
  EXPECT_EQ(le32(b, 28), 0);
  EXPECT_EQ(h.dir(), 16384);
  EXPECT_EQ(h.dir_size(), 16384);
  // The directory fills one block: 16384 / 8 = 2048 entries, which is 2 to the power 11.
  EXPECT_EQ(h.dir_bits(), 11);  // 2048 entries
  EXPECT_EQ(h.bucket_size(), 16384);
  // (16384 - 112) / 24 = 678 elements fit behind the bucket head.
  EXPECT_EQ(h.bucket_elems(), 678);
  // One block past the end of the written bytes, because block 3 is already given to the bucket as
  // its free space.
  EXPECT_EQ(h.next_block(), 4 * 16384);
  // The header block holds 16-byte avail elements from byte 80 on: (16384 - 80) / 16 = 1019.
  EXPECT_EQ(h.avail_size(), 1019);
  EXPECT_EQ(h.avail_count(), 0);
  EXPECT_EQ(h.avail_next(), 0);
  // A bucket with 0 bits tells no hashes apart, so every directory entry leads to it.
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(h.dir_entry(i), 2 * 16384) << i;
  // The bucket: one avail element (a block at 3 x block size), bits 0, no elements.
  const size_t bucket = 2 * 16384;
  // In a bucket the avail count is at 0 and the first avail element at 8, with its size at 8 and
  // its offset at 16. Six such elements fit before the bits at 104 and the element count at 108.
  EXPECT_EQ(le32(b, bucket), 1);
  EXPECT_EQ(le32(b, bucket + 8), 16384);
  EXPECT_EQ(le64(b, bucket + 16), 3 * 16384);
  EXPECT_EQ(le32(b, bucket + 104), 0);
  EXPECT_EQ(le32(b, bucket + 108), 0);
  // Each slot must hold -1 from the start, because a probe for a missing key relies on it to stop.
  for (int i = 0; i < 678; ++i) ASSERT_EQ(le32(b, bucket + 112 + 24 * i), -1) << i;
}

TEST(HashfileGeometry, BlockSizesOfNewFiles) {
  // Requests below 512 become 1024; other sizes must be powers of two within the limit. For 512
  // the directory has 512 / 8 = 64 entries, 6 bits, a bucket holds (512 - 112) / 24 = 16 elements
  // and the header (512 - 80) / 16 = 27 avail elements, both rounded down.
  const struct {
    int32_t requested;
    int32_t block_size;  // 0: refused with error 2
    int32_t dir_bits;
    int32_t elems;
    int32_t avail;
  } cases[] = {
      {16384, 16384, 11, 678, 1019}, {300, 1024, 7, 38, 59}, {0, 1024, 7, 38, 59},
      {-5, 1024, 7, 38, 59},         {512, 512, 6, 16, 27},   {4096, 4096, 9, 166, 251},
      {1000, 0, 0, 0, 0},            {3000, 0, 0, 0, 0},      {16385, 0, 0, 0, 0},
      {1 << 25, 0, 0, 0, 0},
  };
  temp_dir_t dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    // One file per request, so that no case sees what another left behind.
    const std::string path = dir.file("g" + std::to_string(c.requested) + ".db");
    handle_t f(open_file(path, kNewFast, c.requested));
    if (c.block_size == 0) {
      EXPECT_FALSE(f);
      EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileBlockSizeError);
      continue;
    }
    ASSERT_TRUE(f);
    // Read while the handle is still open: the open itself has to put the new file on disk.
    const bytes_t b = read_bytes(path);
    const header_view_t h{b, 0};
    EXPECT_EQ(h.block_size(), c.block_size);
    EXPECT_EQ(h.dir_bits(), c.dir_bits);
    // Eight bytes for each of the 2 to the power dir_bits entries.
    EXPECT_EQ(h.dir_size(), 8 << c.dir_bits);
    EXPECT_EQ(h.bucket_elems(), c.elems);
    EXPECT_EQ(h.avail_size(), c.avail);
  }
}

// --- Records ----------------------------------------------------------------------------------

TEST(HashfileStore, ElementAndRecordLayout) {
  temp_dir_t dir;
  const std::string path = dir.file("layout.db");
  handle_t f(open_file(path, kNewFast));
  ASSERT_TRUE(f);
  ASSERT_EQ(store(f.file, text("abcdefgh"), text("xyz")), 0);
  // The handle is not closed yet, so this also shows that a store reaches the file before it
  // returns.
  const bytes_t b = read_bytes(path);
  const int32_t hash = hash_of(text("abcdefgh"));
  // The bucket is empty, so the element lands in its home slot without probing.
  const size_t element = 2 * 16384 + 112 + 24 * (hash % 678);
  EXPECT_EQ(le32(b, element), hash);
  EXPECT_EQ(bytes_t(b.begin() + element + 4, b.begin() + element + 8), text("abcd"));
  EXPECT_EQ(le64(b, element + 8), 3 * 16384);  // the first space of the bucket's avail block
  EXPECT_EQ(le32(b, element + 16), 8);
  EXPECT_EQ(le32(b, element + 20), 3);
  EXPECT_EQ(bytes_t(b.begin() + 3 * 16384, b.begin() + 3 * 16384 + 11), text("abcdefghxyz"));
  // The rest of the block went back to the bucket's avail list.
  EXPECT_EQ(le32(b, 2 * 16384), 1);
  // The 11 bytes of key and data are cut from the front of the block, and the rest stays one free
  // piece that starts 11 bytes later.
  EXPECT_EQ(le32(b, 2 * 16384 + 8), 16384 - 11);
  EXPECT_EQ(le64(b, 2 * 16384 + 16), 3 * 16384 + 11);
  EXPECT_EQ(le32(b, 2 * 16384 + 108), 1);
}

TEST(HashfileStore, ErrorCodesOfRefusedCalls) {
  temp_dir_t dir;
  const std::string path = dir.file("codes.db");
  {
    handle_t f(open_file(path, kNewFast));
    ASSERT_TRUE(f);
    ASSERT_EQ(store(f.file, key4(7), text("seven")), 0);
    EXPECT_FALSE(fetch(f.file, key4(8)));
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileItemNotFound);
    // Flag 0 inserts only. An existing key gives 1 and keeps its data, whereas refused arguments
    // give -1.
    EXPECT_EQ(store(f.file, key4(7), text("other"), 0), 1);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileCannotReplace);
    EXPECT_EQ(fetch(f.file, key4(7)), text("seven"));
    const uint8_t data[1] = {1};
    EXPECT_EQ(qzd::hashfile_store(f.file, nullptr, 4, data, 1, 1), -1);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileIllegalData);
    // A null pointer is refused even with size 0, which is why store() above passes a real address
    // for empty input.
    EXPECT_EQ(qzd::hashfile_store(f.file, data, 1, nullptr, 0, 1), -1);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileIllegalData);
    // Key and data together would be INT32_MAX + 1 bytes, more than a 32-bit size can hold. The
    // array has one byte, so the refusal must come before any copying.
    EXPECT_EQ(qzd::hashfile_store(f.file, data, 1, data, INT32_MAX, 1), -1);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileIllegalData);
    qzd::hashfile_clear_error();
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileNoError);
  }
  {
    handle_t reader(open_file(path, kReader));
    ASSERT_TRUE(reader);
    EXPECT_EQ(store(reader.file, key4(9), text("nine")), -1);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileReaderCantStore);
  }
  // A reader or plain writer never creates a file.
  for (int32_t flags : {kReader, kWriterFast}) {
    // The path is checked again below, since a failed open must not leave an empty file behind.
    EXPECT_EQ(open_file(dir.file("missing.db"), flags), nullptr);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileOpenError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
  }
  write_bytes(dir.file("empty.db"), {});
  EXPECT_EQ(open_file(dir.file("empty.db"), kReader), nullptr);
  EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileEmptyDatabase);
  // An empty name yields the path of the temporary folder itself.
  EXPECT_EQ(open_file(dir.file(""), kReader), nullptr);  // a folder
  EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileOpenError);
}

TEST(HashfileStore, AdvisoryLocksExcludeWritersAndReaders) {
  temp_dir_t dir;
  const std::string path = dir.file("locks.db");
  { handle_t f(open_file(path, kNewFast)); ASSERT_TRUE(f); }
  {
    handle_t writer(open_file(path, qzd::kHashfileWriter));
    ASSERT_TRUE(writer);
    // The lock belongs to the open handle and not to the process, so a second open in the same
    // test is refused too.
    EXPECT_EQ(open_file(path, qzd::kHashfileWriter), nullptr);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileCantBeWriter);
    EXPECT_EQ(open_file(path, qzd::kHashfileReader), nullptr);
    EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileCantBeReader);
    handle_t unlocked(open_file(path, kReader));  // locking switched off
    EXPECT_TRUE(unlocked);
  }
  // The writer went out of scope above and released its lock. Readers share theirs, so both opens
  // succeed.
  handle_t reader1(open_file(path, qzd::kHashfileReader));
  handle_t reader2(open_file(path, qzd::kHashfileReader));
  EXPECT_TRUE(reader1);
  EXPECT_TRUE(reader2);
}

TEST(HashfileStore, HeadersOfOtherFilesAreRefused) {
  temp_dir_t dir;
  const std::string path = dir.file("valid.db");
  { handle_t f(open_file(path, kNewFast, 512)); ASSERT_TRUE(f); }
  // Three blocks of 512 bytes: the header, the directory at 512 and the bucket at 1024, 1536 bytes
  // in all.
  const bytes_t valid = read_bytes(path);
  // Each case damages one thing, and the expected error tells how far the open got. A field that
  // contradicts the geometry is a bad header, such as 17 elements where 16 fit or 28 avail
  // elements where 27 fit. A field that is plausible but leads past the end is a read error: a
  // directory at 1100 would end at 1612 in a file of 1536 bytes.
  const struct {
    const char* name;
    // Offset in the file where the bytes below are written over the valid ones.
    size_t at;
    bytes_t bytes;
    size_t truncate;  // 0: keep the size
    int32_t error;
  } cases[] = {
      {"format word", 20, le32_bytes(0x02000000), 0, qzd::kHashfileBadMagic},
      {"magic", 16, le32_bytes(0x13579acf), 0, qzd::kHashfileBadMagic},
      {"short header", 0, {}, 50, qzd::kHashfileReadError},
      {"header block beyond the file", 0, {}, 300, qzd::kHashfileReadError},
      {"block size not a power of two", 24, le32_bytes(768), 0, qzd::kHashfileBadHeader},
      {"block size too small", 24, le32_bytes(256), 0, qzd::kHashfileBadHeader},
      {"block size huge", 24, le32_bytes(1u << 30), 0, qzd::kHashfileBadHeader},
      {"block size beyond the file", 24, le32_bytes(1u << 20), 0, qzd::kHashfileReadError},
      {"directory bits", 44, le32_bytes(40), 0, qzd::kHashfileBadHeader},
      {"directory size", 40, le32_bytes(1024), 0, qzd::kHashfileBadHeader},
      {"directory before the file", 32, le64_bytes(uint64_t(-512)), 0, qzd::kHashfileSeekError},
      {"directory beyond the file", 32, le64_bytes(1100), 0, qzd::kHashfileReadError},
      {"elements per bucket", 52, le32_bytes(17), 0, qzd::kHashfileBadHeader},
      {"bucket size", 48, le32_bytes(100), 0, qzd::kHashfileBadHeader},
      {"avail capacity", 64, le32_bytes(28), 0, qzd::kHashfileBadHeader},
      {"avail count", 68, le32_bytes(28), 0, qzd::kHashfileBadHeader},
      {"next free block", 56, le64_bytes(0), 0, qzd::kHashfileBadHeader},
      {"stacked avail block", 72, le64_bytes(uint64_t(-1)), 0, qzd::kHashfileBadHeader},
      {"avail element in the header block", 68,
       bytes_t{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
       qzd::kHashfileBadHeader},
      {"directory entry in the header", 512 + 8 * 5, le64_bytes(0), 0, qzd::kHashfileBadHeader},
      {"directory entry beyond the file", 512, le64_bytes(1024 + 8), 0, qzd::kHashfileBadHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the valid bytes, so that damage from one case does not carry over into the
    // next.
    bytes_t b = valid;
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.at);
    if (c.truncate != 0) b.resize(c.truncate);
    write_bytes(path, b);
    // The open itself must refuse the file; no lookup is needed to find the damage.
    EXPECT_EQ(open_file(path, kReader), nullptr);
    EXPECT_EQ(qzd::hashfile_error(), c.error);
  }
}

TEST(HashfileStore, ReplacingKeepsTheSpaceOfTheSameSizeAndMovesOtherSizes) {
  temp_dir_t dir;
  const std::string path = dir.file("replace.db");
  handle_t f(open_file(path, kNewFast));
  ASSERT_TRUE(f);
  const bytes_t key = text("page-key");
  ASSERT_EQ(store(f.file, key, text("1111")), 0);
  const auto first = find_stored(read_bytes(path), 0, key);
  ASSERT_TRUE(first);
  ASSERT_EQ(fetch(f.file, key), text("1111"));  // now the bucket's last read record

  // The same size again, so the record can be overwritten where it lies.
  ASSERT_EQ(store(f.file, key, text("2222")), 0);
  const auto same = find_stored(read_bytes(path), 0, key);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->data_offset, first->data_offset);
  // The record was cached by the fetch above. A store that updated only the file would still give
  // 1111 here.
  EXPECT_EQ(fetch(f.file, key), text("2222"));

  // Two bytes longer than before: the record grows from 12 to 14 bytes and needs another place.
  ASSERT_EQ(store(f.file, key, text("333333")), 0);
  const auto moved = find_stored(read_bytes(path), 0, key);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->data_offset, first->data_offset);
  EXPECT_EQ(moved->data_size, 6);
  EXPECT_EQ(fetch(f.file, key), text("333333"));
}

TEST(HashfileFind, KeysOfUpToFourBytesAreMatchedFromTheElementAlone) {
  temp_dir_t dir;
  const std::string path = dir.file("short.db");
  // The short key has four bytes and fits into the element whole; the long one has only its first
  // four there.
  const bytes_t short_key = key4(12), long_key = text("longer key");
  {
    handle_t f(open_file(path, kNewFast));
    ASSERT_TRUE(f);
    ASSERT_EQ(store(f.file, short_key, text("short data")), 0);
    ASSERT_EQ(store(f.file, long_key, text("long data")), 0);
  }
  // Damage the first key byte of both records.
  const bytes_t b = read_bytes(path);
  for (const bytes_t& key : {short_key, long_key}) {
    const auto e = find_stored(b, 0, key);
    ASSERT_TRUE(e);
    // Changes the key in the record and leaves the copy in the element alone. The XOR with 0xFF
    // guarantees a different byte.
    patch_bytes(path, e->data_offset, {uint8_t(key[0] ^ 0xFF)});
  }
  handle_t f(open_file(path, kReader));
  ASSERT_TRUE(f);
  // Found although its record no longer starts with the right key, because hash, size and the four
  // bytes in the element already decide the match.
  EXPECT_EQ(fetch(f.file, short_key), text("short data"));
  // Hash, size and key start still agree, so the rest of the key has to be read from the record,
  // where the comparison fails.
  EXPECT_FALSE(fetch(f.file, long_key));
}

TEST(HashfileFind, AFullBucketWithoutAFreeSlotEndsTheProbeAfterOneLap) {
  temp_dir_t dir;
  const std::string path = dir.file("full.db");
  handle_t f(open_file(path, kNewFast, 512));  // 16 elements per bucket
  ASSERT_TRUE(f);
  // Exactly as many keys as the bucket has slots. The split comes with the next store, so the
  // bucket stays full here.
  for (uint32_t k = 0; k < 16; ++k) ASSERT_EQ(store(f.file, key4(k), key4(k * 3)), 0);
  const bytes_t b = read_bytes(path);
  ASSERT_EQ(le32(b, header_view_t{b, 0}.dir_entry(0) + 108), 16);
  // No slot holds -1 now, so the probe has to count its steps or it would circle forever.
  EXPECT_FALSE(fetch(f.file, key4(1000)));
  EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileItemNotFound);
  EXPECT_EQ(fetch(f.file, key4(15)), key4(45));
}

// --- Splits -----------------------------------------------------------------------------------

TEST(HashfileSplit, The679thKeySplitsTheOnlyBucket) {
  temp_dir_t dir;
  const std::string path = dir.file("split.db");
  handle_t f(open_file(path, kNewFast));
  ASSERT_TRUE(f);
  // Fills the bucket to its limit of 678 without a split.
  for (uint32_t k = 0; k < 678; ++k) ASSERT_EQ(store(f.file, key4(k), key4(~k)), 0);
  {
    const bytes_t b = read_bytes(path);
    const header_view_t h{b, 0};
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(h.dir_entry(i), 2 * 16384);
    EXPECT_EQ(le32(b, 2 * 16384 + 108), 678);
  }
  // The bucket is full when this key arrives, so it is split before the key is placed.
  ASSERT_EQ(store(f.file, key4(678), key4(~678u)), 0);
  const bytes_t b = read_bytes(path);
  const header_view_t h{b, 0};
  EXPECT_EQ(h.dir_bits(), 11);  // the bucket distinguished fewer bits than the directory
  // The bucket goes from 0 to 1 bit, so the highest bit of the directory index now decides:
  // entries 0 to 1023 lead to one half and 1024 to 2047 to the other.
  const int64_t lower = h.dir_entry(0), upper = h.dir_entry(1024);
  EXPECT_NE(lower, upper);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(h.dir_entry(i), i < 1024 ? lower : upper) << i;
  EXPECT_EQ(le32(b, lower + 104), 1);
  EXPECT_EQ(le32(b, upper + 104), 1);
  // A split moves elements and must neither lose nor repeat one: 678 old keys and the new one.
  EXPECT_EQ(le32(b, lower + 108) + le32(b, upper + 108), 679);
  for (uint32_t k = 0; k <= 678; ++k) {
    const auto e = find_stored(b, 0, key4(k));
    ASSERT_TRUE(e) << k;
    // Hashes have 31 bits, so a shift by 30 leaves just the top bit, the one the split used.
    EXPECT_EQ(e->bucket, (hash_of(key4(k)) >> 30) == 0 ? lower : upper);
  }
  // A second handle has none of the writer's cached buckets, so these records come from the file.
  handle_t reader(open_file(path, kReader));
  for (uint32_t k = 0; k <= 678; ++k) ASSERT_EQ(fetch(reader.file, key4(k)), key4(~k)) << k;
}

TEST(HashfileSplit, AFullBucketAtTheDirectoryDepthDoublesTheDirectory) {
  // 679 keys whose hashes share their top 11 bits all fall into one bucket.
  auto top_bits = [](uint32_t k) {
    const uint8_t key[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
    // 31 - 11 = 20, the same shift that the lookup uses for a directory of 2048 entries.
    return qzd::hashfile_hash(key, 4) >> 20;
  };
  // Counts keys per directory entry until one entry has 679, one more than a bucket holds. The
  // search must end, since 2048 * 678 + 1 keys cannot be spread any thinner.
  std::vector<int> counts(2048, 0);
  int32_t group = -1;
  for (uint32_t k = 0; group < 0; ++k)
    if (++counts[top_bits(k)] == 679) group = top_bits(k);
  std::vector<uint32_t> keys;
  // Runs through the keys again in the same order and keeps those of the chosen entry.
  for (uint32_t k = 0; keys.size() < 679; ++k)
    if (top_bits(k) == group) keys.push_back(k);
  temp_dir_t dir;
  const std::string path = dir.file("deep.db");
  {
    handle_t f(open_file(path, kNewFast));
    ASSERT_TRUE(f);
    for (uint32_t k : keys) ASSERT_EQ(store(f.file, key4(k), key4(k + 1)), 0);
  }
  const bytes_t b = read_bytes(path);
  const header_view_t h{b, 0};
  // At least 12, not exactly: if all the keys shared the next bit too, one more doubling would be
  // needed.
  EXPECT_GE(h.dir_bits(), 12);
  EXPECT_EQ(h.dir_size(), 8 << h.dir_bits());
  // The doubled directory no longer fits its old block and is written elsewhere.
  EXPECT_NE(h.dir(), 16384);  // the directory moved
  const auto e = find_stored(b, 0, key4(keys[0]));
  ASSERT_TRUE(e);
  // The bucket must now tell more bits apart than the 11 that these keys share.
  EXPECT_GE(le32(b, e->bucket + 104), 12);
  handle_t reader(open_file(path, kReader));
  for (uint32_t k : keys) ASSERT_EQ(fetch(reader.file, key4(k)), key4(k + 1)) << k;
}

TEST(HashfileSplit, ABucketNoSplitCanDivideEndsInTheFatalError) {
  temp_dir_t dir;
  const std::string path = dir.file("same-hash.db");
  {
    handle_t f(open_file(path, kNewFast, 512));
    ASSERT_TRUE(f);
    // Fills all 16 slots, so that the next new key forces a split.
    for (uint32_t k = 0; k < 16; ++k) ASSERT_EQ(store(f.file, key4(k), key4(k)), 0);
  }
  // Give every element of the full bucket the hash of the next key.
  const bytes_t next = key4(1000);
  const bytes_t b = read_bytes(path);
  const int64_t bucket = header_view_t{b, 0}.dir_entry(0);
  // The hash is the first field of an element. The keys stay different, so the new key is not
  // found and has to be inserted, but each split sends all 16 elements to the same half.
  for (int slot = 0; slot < 16; ++slot) patch_bytes(path, bucket + 112 + 24 * slot, le32_bytes(uint32_t(hash_of(next))));
  handle_t f(open_file(path, kWriterFast));
  ASSERT_TRUE(f);
  try {
    store(f.file, next, text("data"));
    ADD_FAILURE() << "no fatal error";
  } catch (const std::runtime_error& error) {
    // The directory is doubled again and again without gaining a free slot, until it may not grow
    // further.
    EXPECT_STREQ(error.what(), "directory overflow");
  }
}

// --- Many operations ------------------------------------------------------------------------

// Applies a fixed sequence of stores (with replacements of other sizes) to a file.
void apply_operations(hashfile_t* f, std::map<bytes_t, bytes_t>& model, uint32_t seed, int count,
                      const std::function<void(int)>& after = nullptr) {
  // The same seed gives the same operations, which the comparison of two files at different base
  // offsets depends on.
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    // Lengths from 1 to 12 cover both keys that fit into an element and keys that have to be read
    // from the record.
    bytes_t key(1 + rng() % 12);
    for (auto& byte : key) byte = static_cast<uint8_t>(rng() % 40);  // few distinct keys
    // About a quarter of the records have 400 to 2199 bytes, often more than a 512-byte block; the
    // others have 0 to 63, so empty data occurs too. Replacing one kind with the other frees and
    // splits space of many sizes.
    const size_t size = rng() % 4 == 0 ? 400 + rng() % 1800 : rng() % 64;
    bytes_t data(size);
    for (auto& byte : data) byte = static_cast<uint8_t>(rng());
    ASSERT_EQ(store(f, key, data), 0);
    model[key] = data;
    // Reads between the stores bring older buckets back into use. The map is ordered, so the
    // record chosen depends on the seed alone.
    if (rng() % 8 == 0) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_EQ(fetch(f, it->first), it->second);
    }
    if (after) after(i);
  }
}

TEST(HashfileModel, SplitsAndAvailListsKeepEveryRecord) {
  temp_dir_t dir;
  const std::string path = dir.file("model.db");
  std::map<bytes_t, bytes_t> model;
  bool stacked = false;
  {
    handle_t f(open_file(path, kNewFast, 512));
    ASSERT_TRUE(f);
    apply_operations(f.file, model, 1234, 3000, [&](int i) {
      if (i % 50 == 0) {
        // 96 bytes reach past the last header field read here, which ends at byte 80, and spare
        // reading the whole file each time.
        bytes_t b = read_bytes_prefix(path, 96);
        const header_view_t h{b, 0};
        // Collected over the run, because a stacked block can be taken back later and the last
        // state need not show it.
        stacked |= h.avail_next() != 0;
        ASSERT_LE(h.avail_count(), h.avail_size());
      }
    });
    for (const auto& [key, data] : model) ASSERT_EQ(fetch(f.file, key), data);
  }
  EXPECT_TRUE(stacked);  // the header's avail table overflowed onto the stack
  const bytes_t b = read_bytes(path);
  // A file of 512-byte blocks starts with 6 bits, so more means that the directory has doubled.
  EXPECT_GT((header_view_t{b, 0}.dir_bits()), 6);
  handle_t reader(open_file(path, kReader));
  ASSERT_TRUE(reader);
  for (const auto& [key, data] : model) ASSERT_EQ(fetch(reader.file, key), data);
  // Reopened as a writer, the file takes further records.
  qzd::hashfile_close(reader.file);
  // Cleared so that the destructor does not close the same file twice.
  reader.file = nullptr;
  handle_t writer(open_file(path, kWriterFast));
  ASSERT_TRUE(writer);
  // Goes on with the same model, so new stores also replace records written before the file was
  // closed.
  apply_operations(writer.file, model, 99, 500);
  for (const auto& [key, data] : model) ASSERT_EQ(fetch(writer.file, key), data);
}

TEST(HashfileBase, AFileAtBaseOffsetIsTheFileAtZeroShifted) {
  temp_dir_t dir;
  const std::string at_zero = dir.file("zero.db"), hosted = dir.file("host.bin");
  // Not a multiple of the 512-byte block, so code that assumed aligned file positions would fail.
  constexpr int64_t kBase = 1000;
  const bytes_t prefix = random_bytes(kBase, 5);
  // The host holds only the prefix, so the new file starts exactly at its end.
  write_bytes(hosted, prefix);
  std::map<bytes_t, bytes_t> model_a, model_b;
  {
    handle_t a(open_file(at_zero, kNewFast, 512));
    // Creates the hashed file inside an existing file, whose first 1000 bytes must survive.
    handle_t b(open_file(hosted, qzd::kHashfileWriterCreate | qzd::kHashfileNoLock, 512, kBase));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    apply_operations(a.file, model_a, 77, 1500);
    apply_operations(b.file, model_b, 77, 1500);
  }
  const bytes_t a = read_bytes(at_zero), b = read_bytes(hosted);
  ASSERT_EQ(b.size(), a.size() + kBase);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), b.begin()));
  // Equal bytes mean that every stored offset counts from the base; absolute offsets would differ
  // by 1000.
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + kBase));
  handle_t reader(open_file(hosted, kReader, 0, kBase));
  ASSERT_TRUE(reader);
  for (const auto& [key, data] : model_b) ASSERT_EQ(fetch(reader.file, key), data);
  // At offset 0 lie the random bytes of the prefix, which are no header.
  EXPECT_EQ(open_file(hosted, kReader, 0, 0), nullptr);
  EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileBadMagic);
}

// --- Damaged files after the open ------------------------------------------------------------

TEST(HashfileCorrupt, DamagedBucketsAndRecordsGoThroughTheFatalCallback) {
  temp_dir_t dir;
  const std::string path = dir.file("damaged.db");
  const bytes_t key = key4(3);
  {
    handle_t f(open_file(path, kNewFast, 512));
    ASSERT_TRUE(f);
    ASSERT_EQ(store(f.file, key, text("three")), 0);
  }
  const bytes_t valid = read_bytes(path);
  const auto e = find_stored(valid, 0, key);
  ASSERT_TRUE(e);
  const size_t bucket = static_cast<size_t>(e->bucket);
  // Address of the key's element, for the cases that damage the record fields and leave the bucket
  // head intact.
  const size_t element = bucket + 112 + 24 * e->slot;
  // The limits come from the 512-byte geometry: 16 elements in a bucket, 6 directory bits, which
  // the bucket's bits may not exceed, and 6 avail elements. Each case goes just past a limit or
  // uses a negative or far too large value.
  const struct {
    const char* name;
    size_t at;
    bytes_t bytes;
    const char* message;
  } cases[] = {
      {"element count", bucket + 108, le32_bytes(17), "corrupt bucket"},
      {"negative element count", bucket + 108, le32_bytes(uint32_t(-1)), "corrupt bucket"},
      {"bucket bits", bucket + 104, le32_bytes(7), "corrupt bucket"},
      {"avail count", bucket, le32_bytes(7), "corrupt bucket"},
      {"avail element in the header block", bucket + 16, le64_bytes(100), "corrupt bucket"},
      {"data offset", element + 8, le64_bytes(1u << 20), "corrupt record"},
      {"negative data offset", element + 8, le64_bytes(uint64_t(-8)), "corrupt record"},
      {"data size", element + 20, le32_bytes(0x7FFFFFFF), "corrupt record"},
      {"negative data size", element + 20, le32_bytes(uint32_t(-2)), "corrupt record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes_t b = valid;
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.at);
    write_bytes(path, b);
    {
      handle_t f(open_file(path, kReader));
      // The header and the directory are intact, so the open succeeds and the damage is met only
      // by the fetch.
      ASSERT_TRUE(f);
      try {
        fetch(f.file, key);
        ADD_FAILURE() << "no fatal error";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), c.message);
      }
      // The handle stays usable after the error: the damaged bucket is not kept.
      EXPECT_THROW(fetch(f.file, key), std::runtime_error);
    }
    // Without a callback the engine error carries the message.
    handle_t f(open_file(path, kReader, 0, 0, nullptr));
    ASSERT_TRUE(f);
    try {
      fetch(f.file, key);
      // Reached only if the fetch returned normally.
      ADD_FAILURE() << "no engine error";
    } catch (const char* message) {
      EXPECT_EQ(std::string(message), std::string("gdbm fatal: ") + c.message);
    }
  }
}

// A record longer than the caller's buffer is refused from its bucket element, before any
// of it is read; one that fits is copied whole.
TEST(HashfileFetch, RecordSizesAreCheckedBeforeCopying) {
  temp_dir_t dir;
  const std::string path = dir.file("sizes.db");
  handle_t f(open_file(path, kNewFast, 1024));
  ASSERT_TRUE(f);
  ASSERT_EQ(store(f.file, key4(1), bytes_t(300, 0x11)), 0);
  // One byte too short for the record, and filled with a value that the record does not contain,
  // so a partial copy would show.
  bytes_t buffer(299, 0xEE);
  int32_t size = -1;
  EXPECT_EQ(qzd::hashfile_fetch_into(f.file, key4(1).data(), 4, buffer.data(), 299, &size), -1);
  // Both outputs stay as they were when the record is refused.
  EXPECT_EQ(size, -1);
  EXPECT_EQ(buffer, bytes_t(299, 0xEE));
  buffer.assign(300, 0);
  EXPECT_EQ(qzd::hashfile_fetch_into(f.file, key4(1).data(), 4, buffer.data(), 300, &size), 0);
  EXPECT_EQ(size, 300);
  EXPECT_EQ(buffer, bytes_t(300, 0x11));
  // A missing key gives 1, unlike the -1 for a record that is too long.
  EXPECT_EQ(qzd::hashfile_fetch_into(f.file, key4(2).data(), 4, buffer.data(), 300, &size), 1);
  EXPECT_EQ(qzd::hashfile_error(), qzd::kHashfileItemNotFound);
}

// A directory whose entries name thousands of distinct buckets of 64 KiB (all empty) in a
// file of 1.3 MB: lookups all over it keep no more buckets than the file holds bytes.
TEST(HashfileCache, TheBucketCacheIsBoundedInBytes) {
  temp_dir_t dir;
  const std::string path = dir.file("buckets.db");
  {
    handle_t f(open_file(path, kNewFast, 65536));
    ASSERT_TRUE(f);
  }
  bytes_t b = read_bytes(path);
  const header_view_t h{b, 0};
  ASSERT_EQ(h.bucket_size(), 65536);
  // Start of the zero bytes appended below. A bucket read from there has no elements and 0 bits.
  const int64_t zeros = static_cast<int64_t>(b.size());
  // The last bucket starts 16 * 4095 = 65520 bytes into the zeros and needs 65536 more, well
  // within the added 1 MiB.
  b.resize(b.size() + (1 << 20), 0);
  // The 8192 entries name 4096 offsets, each twice. The buckets lie only 16 bytes apart and
  // overlap, which is how a small file can name so many.
  for (int64_t i = 0; i < h.dir_size() / 8; ++i) {
    const bytes_t offset = le64_bytes(static_cast<uint64_t>(zeros + 16 * (i % 4096)));
    std::copy(offset.begin(), offset.end(), b.begin() + h.dir() + 8 * i);
  }
  write_bytes(path, b);
  handle_t f(open_file(path, kReader));
  ASSERT_TRUE(f);
  // The multiplier wraps in 32 bits and spreads the keys over the directory. Up to 400 buckets of
  // 65536 bytes would take 25 MiB if all were kept, while the file size leaves room for 19.
  for (uint32_t k = 0; k < 400; ++k) EXPECT_FALSE(fetch(f.file, key4(k * 2654435761u)));
  // Shows that buckets are cached at all; without this the upper bound would hold for an empty
  // cache.
  EXPECT_GT(qzd::hashfile_cache_bytes(f.file), 0);
  EXPECT_LE(qzd::hashfile_cache_bytes(f.file), static_cast<int64_t>(b.size()));
}

}  // namespace
