// test-label: container
#include "db/file/page_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/file/hash_file.h"
#include "db/file/storage_locator.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/hex_bytes.h"

namespace {

using namespace storage_test;

using test_hex::engine_error_of;

// n must not exceed bytes.size(): the end iterator is formed without a check, and stepping past
// the end is undefined.
bytes_t head(const bytes_t& bytes, size_t n) { return bytes_t(bytes.begin(), bytes.begin() + n); }

// Byte i is (n + i) % 251, so page 2 starts 2, 3, 4 and a page taken from the wrong place does not
// match. Page numbers 251 apart give the same bytes. Pages of plain_page_file are compared with
// this pattern, so both must keep the same formula.
bytes_t page_bytes(uint32_t page_size, uint32_t n) {
  bytes_t page(page_size);
  for (uint32_t i = 0; i < page_size; ++i) page[i] = uint8_t((n + i) % 251);
  return page;
}

// --- Plain page file -------------------------------------------------------------------------

TEST(BasicFileIo, OpensAStandAloneFileAndAdoptsItsPageSize) {
  temp_dir_t dir;
  const std::string path = dir.file("plain.db");
  write_bytes(path, plain_page_file(4096, 4));
  qzd::basic_file_io_t io;
  // The 8192 given here is only a first assumption; the 4096 that the main page states replaces
  // it.
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  EXPECT_EQ(io.page_size(), 4096);
  EXPECT_EQ(io.base(), 0);
  EXPECT_FALSE(io.is_writable());
  bytes_t buffer(8192);
  int32_t length = 0;
  ASSERT_TRUE(io.read_page(2, buffer.data(), 8192, &length));
  EXPECT_EQ(length, 4096);
  EXPECT_EQ(bytes_t(buffer.begin(), buffer.begin() + 4096), page_bytes(4096, 2));
  EXPECT_FALSE(io.read_page(2, buffer.data(), 4095, &length));  // the buffer is too small
  EXPECT_FALSE(io.read_page(4, buffer.data(), 8192, &length));  // beyond the file
  EXPECT_TRUE(io.sync());
  EXPECT_TRUE(io.close());
  EXPECT_FALSE(io.sync());
}

TEST(BasicFileIo, FindsTheMainPageByScanningAndRescansAWrongBase) {
  // This is offset 30719488, the start of 512-byte block 59999. A main page 480 bytes into that
  // block is still found, one 496 bytes into it is not: a page that starts 16 bytes before a
  // boundary counts with the block after it, here block 60000.
  const int64_t far = int64_t{59999} * 512;
  const struct {
    const char* name;
    int64_t prefix;   // where the database begins
    int64_t given;    // the base given to open
    int64_t base;     // the base found, or -2 for "storage::illegal file version"
  } cases[] = {
      {"scan finds an appended file", 4128, qzd::kScanForBase, 4128},
      {"wrong base rescans once", 4128, 512, 4128},
      {"right base", 4128, 4128, 4128},
      {"main page 16 bytes before a block boundary", 512 * 7 - 16, qzd::kScanForBase, 512 * 7 - 16},
      {"last block the scan reaches", far + 480, qzd::kScanForBase, far + 480},
      {"first block beyond the scan's reach", far + 496, qzd::kScanForBase, -2},
  };
  temp_dir_t dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("host.bin");
    const bytes_t db = plain_page_file(4096, 3);
    if (c.prefix > (1 << 20)) {
      // truncate does not create a file, so an empty one must exist first. It then extends the
      // file with zero bytes, which spares building a host of about 30 MB in memory.
      write_bytes(path, {});
      ASSERT_EQ(truncate(path.c_str(), c.prefix), 0);
      patch_bytes(path, c.prefix, db);
    } else {
      bytes_t host = random_bytes(static_cast<size_t>(c.prefix), 8);
      host.insert(host.end(), db.begin(), db.end());
      write_bytes(path, host);
    }
    qzd::basic_file_io_t io;
    // A failing ASSERT_TRUE returns from the lambda only, so the loop body would still go on to
    // the checks below.
    const std::string error = engine_error_of([&] { ASSERT_TRUE(io.open(wide(path), 8192, c.given, false)); });
    if (c.base == -2) {
      EXPECT_EQ(error, "storage::illegal file version");
      continue;
    }
    EXPECT_EQ(error, "");
    // The base found replaces the one given: the second case passes 512 and must end at 4128.
    EXPECT_EQ(io.base(), c.base);
    EXPECT_EQ(io.page_size(), 4096);
    bytes_t buffer(4096);
    int32_t length = 0;
    // Page 1 lies one page behind the base, at 4128 + 4096 = 8224 in the first case. A base that
    // was reported but not added to the read position would fail here.
    ASSERT_TRUE(io.read_page(1, buffer.data(), 4096, &length));
    EXPECT_EQ(buffer, page_bytes(4096, 1));
  }
}

// The error text tells which check refused the page. An unrecognized, wrongly versioned or cut
// page gives the version error; only a recognized main page has its stated size judged. A size of
// 48 leaves 32 bytes behind a 16-byte page header, too few for one entry.
TEST(BasicFileIo, RefusesWrongMainPages) {
  const struct {
    const char* name;
    bytes_t file;
    const char* error;
  } cases[] = {
      {"no main page", random_bytes(20000, 4), "storage::illegal file version"},
      {"version 7", main_page(8192, 7), "storage::illegal file version"},
      {"file shorter than a page", head(main_page(8192), 4000),
       "storage::illegal file version"},
      {"page size too small", main_page(8192, 8, 20), "storage::illegal page size"},
      {"page size without room for an entry", main_page(8192, 8, 48), "storage::illegal page size"},
      {"page size huge", main_page(8192, 8, 1u << 30), "storage::illegal page size"},
  };
  temp_dir_t dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir.file("bad.db"), c.file);
    qzd::basic_file_io_t io;
    EXPECT_EQ(engine_error_of([&] { io.open(dir.wfile("bad.db"), 8192, 0, false); }), c.error);
  }
}

TEST(BasicFileIo, ReadingNeverCreatesOrChangesAFile) {
  temp_dir_t dir;
  qzd::basic_file_io_t io;
  // A missing file is a false result, not an engine error. The same object is opened again further
  // down, so a failed open must leave it usable.
  EXPECT_FALSE(io.open(dir.wfile("missing.db"), 8192, 0, false));
  EXPECT_FALSE(io.open(dir.wfile("new/folder/missing.db"), 8192, 0, false));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("new")));

  const std::string path = dir.file("plain.db");
  const bytes_t original = plain_page_file(8192, 5);
  write_bytes(path, original);
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  bytes_t buffer(8192);
  int32_t length = 0;
  for (uint32_t n = 0; n < 5; ++n) ASSERT_TRUE(io.read_page(n, buffer.data(), 8192, &length));
  EXPECT_FALSE(io.write_page(1, buffer.data(), 0));  // not made writable
  EXPECT_EQ(io.append_page(5), 5u);                  // counted, but nothing written
  EXPECT_TRUE(io.sync());
  EXPECT_TRUE(io.close());
  // The comparison comes after close, so a late write by the refused write_page, append_page, sync
  // or close would show here.
  EXPECT_EQ(read_bytes(path), original);
}

TEST(BasicFileIo, CreatePathMakesFoldersAndWritesAfterMakeWritable) {
  temp_dir_t dir;
  const std::u16string path = dir.wfile("tmp/sub/new.db");
  qzd::basic_file_io_t io;
  // A new file has no main page to state a size, so the 4096 given here is the page size, as the
  // three appended pages confirm.
  ASSERT_TRUE(io.open(path, 4096, 0, true));
  EXPECT_TRUE(std::filesystem::exists(dir.file("tmp/sub/new.db")));
  EXPECT_FALSE(io.is_writable());
  const bytes_t page0 = main_page(4096);
  // Creating the file does not make this back end writable; writes are refused until make_writable
  // succeeds.
  EXPECT_FALSE(io.write_page(0, page0.data(), 28));
  ASSERT_TRUE(io.make_writable());
  // Asking again on a writable file succeeds too, so a caller need not test is_writable first.
  EXPECT_TRUE(io.make_writable());
  EXPECT_EQ(io.append_page(0), 0u);
  EXPECT_EQ(io.append_page(1), 1u);
  EXPECT_EQ(io.append_page(2), 2u);
  // Each append adds one page of zeros, and the pages can be seen through a separate read of the
  // path before sync is called.
  EXPECT_EQ(read_bytes(dir.file("tmp/sub/new.db")), bytes_t(3 * 4096, 0));
  // The reader below needs a valid main page to open the file, so page 0 must be written before
  // it.
  ASSERT_TRUE(io.write_page(0, page0.data(), 28));
  const bytes_t page2 = page_bytes(4096, 2);
  // The last argument does not shorten the write here: the reader gets all 4096 bytes of page2
  // back although 100 is passed. The hashed back end, in contrast, cuts its record by this count.
  ASSERT_TRUE(io.write_page(2, page2.data(), 100));
  ASSERT_TRUE(io.sync());
  ASSERT_TRUE(io.close());

  qzd::basic_file_io_t reader;
  ASSERT_TRUE(reader.open(path, 8192, 0, false));
  EXPECT_EQ(reader.page_size(), 4096);
  bytes_t buffer(4096);
  int32_t length = 0;
  ASSERT_TRUE(reader.read_page(2, buffer.data(), 4096, &length));
  EXPECT_EQ(buffer, page2);
  // An existing file opened on the create path is opened as it is.
  qzd::basic_file_io_t again;
  ASSERT_TRUE(again.open(path, 4096, 0, true));
  EXPECT_EQ(read_bytes(dir.file("tmp/sub/new.db")).size(), 3u * 4096);
}

TEST(BasicFileIo, MakeWritableReportsWhyItCannotWrite) {
  temp_dir_t dir;
  const std::string path = dir.file("locked.db");
  write_bytes(path, plain_page_file(8192, 2));
  {
    // Another writer holds the file.
    const int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // An flock lock belongs to the open file description, not to the process, so it conflicts with
    // the lock make_writable wants although both are taken in this process.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    qzd::basic_file_io_t io;
    ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
    EXPECT_EQ(engine_error_of([&] { io.make_writable(); }), "this file is read only");
    EXPECT_FALSE(io.is_writable());
    bytes_t buffer(8192);
    int32_t length = 0;
    EXPECT_TRUE(io.read_page(1, buffer.data(), 8192, &length));  // still open for reading
    ::close(other);
    // Closing the other descriptor drops its lock. The same object may then try again, as the
    // earlier refusal leaves no lasting mark.
    EXPECT_TRUE(io.make_writable());
  }
  qzd::basic_file_io_t io;
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  // On POSIX an open descriptor outlives the file's name, so the failure below comes from opening
  // the path a second time.
  std::filesystem::remove(path);
  EXPECT_EQ(engine_error_of([&] { io.make_writable(); }), "Can't reopen file ");
}

// The plain back end over scripted reads: the first `short_reads` attempts come up short.
class scripted_io_t : public qzd::basic_file_io_t {
 public:
  int short_reads = 0;
  int64_t size = 1 << 20;
  int64_t failed_result = 100;  // what a failing read returns (short count or -1)
  std::vector<uint32_t> sleeps;
  int attempts = 0;

 protected:
  int64_t read_at(int64_t position, void* buffer, int64_t n) override {
    ++attempts;
    // The count is raised first, so short_reads = 3 makes attempts 1, 2 and 3 fail and the fourth
    // fill the buffer. A failing attempt leaves the buffer untouched.
    if (attempts <= short_reads) return failed_result;
    std::memset(buffer, 0x5A, static_cast<size_t>(n));
    return n;
  }
  // Lets a case put the end of the file where it likes. With 2 * 8192 + 10 = 16394 bytes, page 2
  // would end at 24576, so waiting cannot complete it and no retry is expected.
  int64_t file_size() override { return size; }
  // Records the wait instead of taking it; a full run of retries would otherwise cost 511 ms.
  void sleep_ms(uint32_t ms) override { sleeps.push_back(ms); }
};

TEST(BasicFileIo, ShortReadsAreRetriedWithDoublingSleeps) {
  // Nine sleeps lie between ten attempts: nine short reads still end in success at the tenth, a
  // hundred make the read give up after the 256 ms sleep.
  const std::vector<uint32_t> all = {1, 2, 4, 8, 16, 32, 64, 128, 256};
  const struct {
    const char* name;
    int64_t base;
    uint32_t page;
    int short_reads;
    int64_t failed_result;
    int64_t size;
    bool ok;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"whole page at once", 0, 1, 0, 100, 1 << 20, true, {}},
      {"three short reads", 0, 1, 3, 100, 1 << 20, true, {1, 2, 4}},
      {"read errors are retried too", 0, 3, 2, -1, 1 << 20, true, {1, 2}},
      {"success at the last retry", 0, 1, 9, 100, 1 << 20, true, all},
      {"never a whole page", 0, 1, 100, 100, 1 << 20, false, all},
      {"file offset 0 is not retried", 0, 0, 1, 100, 1 << 20, false, {}},
      {"page 0 behind a base is retried", 512, 0, 1, 100, 1 << 20, true, {1}},
      {"a page the end of the file cuts is not retried", 0, 2, 100, 100, 2 * 8192 + 10, false, {}},
      {"a page past the end of the file is not retried", 0, 9, 100, 0, 2 * 8192, false, {}},
  };
  temp_dir_t dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_io_t io;
    ASSERT_TRUE(io.open(dir.wfile("scripted.db"), 8192, c.base, true));
    // The script is set after open, but attempts is not reset. The expected sleeps therefore also
    // require that open made no read_at call, since such a call would use up one of the short
    // reads.
    io.short_reads = c.short_reads;
    io.failed_result = c.failed_result;
    io.size = c.size;
    bytes_t buffer(8192);
    int32_t length = 0;
    EXPECT_EQ(io.read_page(c.page, buffer.data(), 8192, &length), c.ok);
    // The plain back end reports the page size even when the read fails, so only the return value
    // tells success.
    EXPECT_EQ(length, 8192);
    EXPECT_EQ(io.sleeps, c.sleeps);
  }
}

// --- Hashed key/value back end --------------------------------------------------------------

bytes_t page_record(uint32_t n, int32_t used) {
  // The tests write page n with pattern n * 7, and this must match. As 251 is prime, the 60 pages
  // used all differ.
  bytes_t page = page_bytes(8192, n * 7);
  // A record is the 16-byte page header plus the used payload, so used = 5900 gives 5916 bytes.
  // Beyond 8192 the resize would pad with zeros instead of cutting.
  page.resize(static_cast<size_t>(used) + 16);
  return page;
}

TEST(GdbmFileIo, StoresEachPageAsOneRecord) {
  temp_dir_t dir;
  const std::string path = dir.file("pages.gdb");
  {
    qzd::gdbm_file_io_t io;
    ASSERT_TRUE(io.open(wide(path), 8192, 0, true));
    // Unlike the plain back end, a hashed file opened on the create path is writable at once.
    EXPECT_TRUE(io.is_writable());
    // The number given comes straight back, although none of the pages before 41 is stored yet.
    EXPECT_EQ(io.append_page(41), 41u);
    for (uint32_t n = 0; n < 60; ++n) {
      const bytes_t page = page_bytes(8192, n * 7);
      ASSERT_TRUE(io.write_page(n, page.data(), int32_t(n * 100)));
    }
    // A negative count is refused. Page 1 already has its record, and the fetch below finds that
    // record unchanged.
    EXPECT_FALSE(io.write_page(1, page_bytes(8192, 0).data(), -1));
    EXPECT_TRUE(io.sync());
    EXPECT_TRUE(io.close());
    EXPECT_FALSE(io.sync());
  }
  // The records as stored: key = the page number as 4 little-endian bytes.
  qzd::hashfile_t* f = qzd::hashfile_open(wide(path), 0, 0, qzd::kHashfileReader | qzd::kHashfileNoLock, 0, nullptr);
  ASSERT_NE(f, nullptr);
  // These are the shortest record, the one the refused write aimed at, and the longest.
  for (uint32_t n : {0u, 1u, 59u}) {
    const bytes_t key = le32_bytes(n);
    const qzd::hashfile_datum_t d = qzd::hashfile_fetch(f, key.data(), 4);
    ASSERT_TRUE(d);
    EXPECT_EQ(bytes_t(d.data.get(), d.data.get() + d.size), page_record(n, int32_t(n * 100)));
  }
  const bytes_t header = read_bytes_prefix(path, 32);
  // The header word at offset 24 holds 16384 although open was given 8192, so it does not follow
  // the page size. The test of damaged files counts in the same unit when it patches a bucket.
  EXPECT_EQ(le32(header, 24), 16384);
  qzd::hashfile_close(f);

  qzd::gdbm_file_io_t io;
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  EXPECT_FALSE(io.is_writable());
  bytes_t buffer(8192);
  int32_t length = 0;
  for (uint32_t n = 0; n < 60; ++n) {
    ASSERT_TRUE(io.read_page(n, buffer.data(), 8192, &length));
    // The length is that of the record, not the page size, and only that much of the buffer is
    // compared.
    ASSERT_EQ(length, int32_t(n * 100 + 16));
    ASSERT_EQ(bytes_t(buffer.begin(), buffer.begin() + length), page_record(n, int32_t(n * 100)));
  }
  EXPECT_FALSE(io.read_page(60, buffer.data(), 8192, &length));  // no such record
  EXPECT_FALSE(io.read_page(59, buffer.data(), 5915, &length));  // longer than the buffer
  EXPECT_TRUE(io.read_page(59, buffer.data(), 5916, &length));
}

TEST(GdbmFileIo, ReadingNeverCreatesOrChangesAFile) {
  temp_dir_t dir;
  qzd::gdbm_file_io_t io;
  EXPECT_FALSE(io.open(dir.wfile("missing.gdb"), 8192, 0, false));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.gdb")));
  // The create path never overwrites a file that is not a hashed file.
  const bytes_t other = random_bytes(5000, 2);
  write_bytes(dir.file("other.bin"), other);
  EXPECT_FALSE(io.open(dir.wfile("other.bin"), 8192, 0, true));
  EXPECT_EQ(read_bytes(dir.file("other.bin")), other);

  const std::string path = dir.file("pages.gdb");
  {
    qzd::gdbm_file_io_t writer;
    ASSERT_TRUE(writer.open(wide(path), 8192, 0, true));
    for (uint32_t n = 0; n < 10; ++n) ASSERT_TRUE(writer.write_page(n, page_bytes(8192, n).data(), 500));
  }
  // The snapshot must wait for the end of the writer's scope, as the writer is not closed
  // explicitly and its destructor has to finish the file.
  const bytes_t original = read_bytes(path);
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  bytes_t buffer(8192);
  int32_t length = 0;
  for (uint32_t n = 0; n < 10; ++n) ASSERT_TRUE(io.read_page(n, buffer.data(), 8192, &length));
  EXPECT_FALSE(io.write_page(3, buffer.data(), 10));  // a reader refuses to store
  EXPECT_TRUE(io.sync());
  EXPECT_TRUE(io.close());
  EXPECT_EQ(read_bytes(path), original);

  // Made writable, it stores.
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  ASSERT_TRUE(io.make_writable());
  EXPECT_TRUE(io.is_writable());
  // The 516-byte record of page 3 is replaced by one of 10 + 16 = 26 bytes, and the read below
  // sees the new length without a sync in between.
  ASSERT_TRUE(io.write_page(3, page_bytes(8192, 99).data(), 10));
  ASSERT_TRUE(io.read_page(3, buffer.data(), 8192, &length));
  EXPECT_EQ(length, 26);
  EXPECT_EQ(head(buffer, 26), head(page_bytes(8192, 99), 26));
  io.close();
  // A file that has gone away cannot be reopened for writing.
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  std::filesystem::remove(path);
  EXPECT_EQ(engine_error_of([&] { io.make_writable(); }), "Can't reopen file ");
  // After the failed reopen the object no longer serves reads, whereas the plain back end stays
  // readable when a lock refuses it.
  EXPECT_FALSE(io.read_page(0, buffer.data(), 8192, &length));
}

TEST(GdbmFileIo, OpensAHashedFileLocatedInsideAHostFile) {
  temp_dir_t dir;
  const std::string path = dir.file("viewer.bin");
  // 70048 is a multiple of 16 but not of 512, so the database starts 416 bytes into a block and
  // the locator cannot rely on block starts.
  constexpr int64_t kBase = 70000 + 16 * 3;
  write_bytes(path, random_bytes(kBase, 21));
  {
    qzd::hashfile_t* f = qzd::hashfile_open(wide(path), kBase, 16384,
                                            qzd::kHashfileWriterCreate | qzd::kHashfileNoLock, 0600, nullptr);
    ASSERT_NE(f, nullptr);
    for (uint32_t n = 0; n < 5; ++n) {
      const bytes_t key = le32_bytes(n);
      const bytes_t data = page_record(n, 300);
      // The records go in through the hash file layer, not through gdbm_file_io_t, so the back end
      // is not merely reading its own output.
      ASSERT_EQ(qzd::hashfile_store(f, key.data(), 4, data.data(), int32_t(data.size()), 1), 0);
    }
    qzd::hashfile_close(f);
  }
  const bytes_t original = read_bytes(path);
  int64_t base = 0;
  int32_t kind = 0;
  ASSERT_EQ(qzd::locate_storage(path, &base, &kind), 0);
  EXPECT_EQ(base, kBase);
  EXPECT_EQ(kind, qzd::kStorageKindHashed);
  qzd::gdbm_file_io_t io;
  ASSERT_TRUE(io.open(wide(path), 8192, base, false));
  bytes_t buffer(8192);
  int32_t length = 0;
  for (uint32_t n = 0; n < 5; ++n) {
    ASSERT_TRUE(io.read_page(n, buffer.data(), 8192, &length));
    EXPECT_EQ(bytes_t(buffer.begin(), buffer.begin() + length), page_record(n, 300));
  }
  io.close();
  EXPECT_EQ(read_bytes(path), original);
}

TEST(GdbmFileIo, DamagedFilesRaiseTheEngineError) {
  temp_dir_t dir;
  const std::string path = dir.file("damaged.gdb");
  {
    qzd::gdbm_file_io_t writer;
    ASSERT_TRUE(writer.open(wide(path), 8192, 0, true));
    ASSERT_TRUE(writer.write_page(0, page_bytes(8192, 0).data(), 28));
  }
  // Every directory entry names the first bucket, at 2 x 16384: claim too many elements.
  patch_bytes(path, 2 * 16384 + 108, le32_bytes(5000));
  qzd::gdbm_file_io_t io;
  // The header is still intact, so the open succeeds; the damage is met only when a read needs the
  // bucket.
  ASSERT_TRUE(io.open(wide(path), 8192, 0, false));
  bytes_t buffer(8192);
  int32_t length = 0;
  EXPECT_EQ(engine_error_of([&] { io.read_page(0, buffer.data(), 8192, &length); }), "GDBM fatal error");
  // The reason passed in does not reach the error text, which is the same for a bad bucket and a
  // read error.
  EXPECT_EQ(engine_error_of([] { qzd::hashfile_fatal_error("read error"); }), "GDBM fatal error");
  // A damaged header is no hashed file: the open fails.
  patch_bytes(path, 44, le32_bytes(60));
  // Both modes return false instead of raising, and the create path does not start a new database
  // over the damaged one.
  EXPECT_FALSE(io.open(wide(path), 8192, 0, false));
  EXPECT_FALSE(io.open(wide(path), 8192, 0, true));
}

}  // namespace
