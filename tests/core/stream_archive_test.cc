// test-label: persist
#include "core/stream_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pexlor::GisException;
using Pexlor::GisNotImplementedException;

// The bytes 0, 1, 2, ... with a log of every read the stream asks of it.
class LoggingSource final : public qzd::blob_source_t {
 public:
  // Each byte's value equals its offset while the size stays within 256, so the value a test reads
  // back tells where in the stream it came from.
  explicit LoggingSource(size_t size) {
    for (size_t i = 0; i < size; ++i) bytes_.push_back(static_cast<uint8_t>(i));
  }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  // The offset is logged before the range check, so a request at or past the end still shows up in
  // the log. Near the end the count is cut short: with 8 bytes, offset 6 and n = 4 copy 2 bytes
  // and return 2. The log is mutable because this method is const.
  size_t read_at(int64_t offset, void* destination, size_t n) const override {
    reads.push_back(offset);
    if (offset >= size()) return 0;
    const size_t count = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(destination, bytes_.data() + offset, count);
    return count;
  }
  mutable std::vector<int64_t> reads;  // offsets asked for

 private:
  std::vector<uint8_t> bytes_;
};

// The fallback text makes a call that throws nothing show up as a plain mismatch against the
// expected message. An exception outside the GisException family is not caught here and goes on to
// the test framework.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const GisException& e) {
    return e.message.narrow();
  }
  return "<nothing thrown>";
}

TEST(StreamArchive, RewindsTheStreamWhenMade) {
  auto source = std::make_shared<LoggingSource>(8);
  qzd::blob_io_t stream(source);
  uint8_t skipped[3];
  // Moves the stream to offset 3 first; otherwise a constructor that kept the current position
  // would pass the checks below too.
  stream.read(skipped, 3);
  StreamArchive archive(stream);
  EXPECT_EQ(archive.Tell(), 0u);
  EXPECT_EQ(archive.Size(), 8u);
  EXPECT_EQ(archive.TypeId(), 1000);
  EXPECT_EQ(archive.QueryType(1000), static_cast<Archive*>(&archive));
  // The first two bytes are 00 01, low byte first, which makes 0x0100. The stream itself then
  // stands at 2, so the archive moves the stream it was given.
  EXPECT_EQ(archive_read_u16(archive), 0x0100);
  EXPECT_EQ(stream.position(), 2);
}

TEST(StreamArchive, SeekingBackRewindsAndReadsAgain) {
  auto source = std::make_shared<LoggingSource>(64);
  qzd::blob_io_t stream(source);
  StreamArchive archive(stream);
  archive.Seek(10, 0);
  EXPECT_EQ(archive.Tell(), 10u);
  // Drops the entries made by the seek to 10, so the log holds only what the next seek causes.
  source->reads.clear();
  archive.Seek(4, 0);
  EXPECT_EQ(source->reads, (std::vector<int64_t>{0}));  // from the start again
  EXPECT_EQ(archive.Tell(), 4u);
  EXPECT_EQ(archive_read_u8(archive), 4);

  source->reads.clear();
  // The one-byte read at offset 4 left the position at 5, so a relative 0 and an absolute 5 both
  // name the current place.
  archive.Seek(0, 1);  // the same place: nothing is read
  archive.Seek(5, 0);
  EXPECT_TRUE(source->reads.empty());
  archive.Seek(3, 1);  // ahead: reads and drops from the current position
  EXPECT_EQ(source->reads, (std::vector<int64_t>{5}));
  EXPECT_EQ(archive_read_u8(archive), 8);
  // The read of value 8 left the position at 9, and 9 - 4 = 5.
  archive.Seek(-4, 1);
  EXPECT_EQ(archive_read_u8(archive), 5);
}

TEST(StreamArchive, UnsupportedOperationsThrowNotImplemented) {
  qzd::blob_io_t stream = qzd::blob_io_t::from_bytes(test_hex::bytes("01 02 03"));
  StreamArchive archive(stream);
  const uint8_t byte = 0;
  // Origins 0 (absolute) and 1 (relative) work elsewhere in these tests; 2 is refused even with
  // offset 0.
  EXPECT_THROW(archive.Seek(0, 2), GisNotImplementedException);
  EXPECT_THROW(archive.Seek(0, 3), GisNotImplementedException);
  EXPECT_THROW(archive.Write(&byte, 1), GisNotImplementedException);
  EXPECT_THROW(archive.WriteReversed(&byte, 1), GisNotImplementedException);
  EXPECT_THROW(archive_write_u8(archive, 1), GisNotImplementedException);
  // A refused operation must leave the position where it was.
  EXPECT_EQ(archive.Tell(), 0u);
}

TEST(StreamArchive, ReadsAndSeeksStayWithinTheStream) {
  qzd::blob_io_t stream = qzd::blob_io_t::from_bytes(test_hex::bytes("01 02 03 04 05"));
  StreamArchive archive(stream);
  uint8_t out[4];
  // Consumes the next three bytes, 01 02 03, and stores them last to first.
  archive.ReadReversed(out, 3);
  EXPECT_EQ(test_hex::text(std::span<const uint8_t>(out, 3)), "03 02 01");
  // Two bytes remain and the read needs four. The message carries the position at which the read
  // was tried.
  EXPECT_EQ(failure_of([&] { archive_read_u32(archive); }), "archive: read beyond the end at offset 3");
  EXPECT_EQ(archive.Tell(), 3u);  // nothing was consumed
  // Target 6 is one past the size of 5. Further down, 3 - 4 = -1 falls before the start. Neither
  // failure may move the position.
  EXPECT_EQ(failure_of([&] { archive.Seek(6, 0); }), "archive: seek beyond the end at offset 3");
  EXPECT_EQ(failure_of([&] { archive.Seek(-4, 1); }), "archive: seek before the start at offset 3");
  EXPECT_EQ(archive.Tell(), 3u);
  archive.Seek(5, 0);  // the end itself is a valid place
  EXPECT_EQ(archive.Remaining(), 0u);
}

// Counts are checked against the stream's size before anything is allocated.
TEST(StreamArchive, CountsBeyondTheStreamFail) {
  // Both failures are reported at offset 5, so the length takes up the first five bytes and only
  // two, 61 00, are left for the content.
  qzd::blob_io_t stream = qzd::blob_io_t::from_bytes(test_hex::bytes("FF FF FF FF 0F 61 00"));
  StreamArchive archive(stream);
  EXPECT_EQ(failure_of([&] { archive_read_string(archive); }),
            "archive: string longer than the bytes left at offset 5");
  // The failed string read has already consumed the length, so the same bytes are read again from
  // the start, this time as a block.
  archive.Seek(0, 0);
  EXPECT_EQ(failure_of([&] { archive_read_blob(archive); }),
            "archive: byte block longer than the bytes left at offset 5");
}

TEST(StreamArchive, ReadsChunksFrontToBack) {
  // Two chunks: the reader of the first looks at one byte of it only.
  qzd::blob_io_t stream = qzd::blob_io_t::from_bytes(test_hex::bytes("01 07 00 00 00 0A 0B 0C  02 05 00 00 00 0D"));
  StreamArchive archive(stream);
  // A chunk is a version byte, then a four-byte length that counts itself: 7 = 4 + 3 bytes of
  // content. Measured from offset 1, where the length begins, the first chunk ends at 1 + 7 = 8.
  const ChunkMarker first = begin_chunk_read(archive);
  EXPECT_EQ(archive_read_u8(archive), 0x0A);
  // Skips the unread 0B 0C and lands on offset 8. Without this call the next begin_chunk_read
  // would take 0B for a version.
  end_chunk_read(first);
  const ChunkMarker second = begin_chunk_read(archive);
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(archive_read_u8(archive), 0x0D);
  end_chunk_read(second);
  EXPECT_EQ(archive.Tell(), 14u);

  qzd::blob_io_t cut = qzd::blob_io_t::from_bytes(test_hex::bytes("01 09 00 00 00 0A"));
  StreamArchive cut_archive(cut);
  // The length 9 counted from offset 1 would end at 10, but the stream has 6 bytes. The failure
  // comes when the chunk is opened, before its content is read.
  EXPECT_EQ(failure_of([&] { begin_chunk_read(cut_archive); }), "archive: chunk passes the end at offset 1");
}

}  // namespace
