// test-label: catalog
#include "db/catalog/blob_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/value_cells.h"
#include "tests/db/catalog/stub_server.h"

namespace {

using Words = std::vector<std::string>;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// A server blob cursor of the stub: request 29 restarts at the first byte when its flag
// is set, then writes pieces of at most 4096 bytes ({int k, k bytes}) and 0 at the end.
struct BlobCursor {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  int32_t piece_limit = 4096;
  bool operator()(qzd::cli_request_t& r) {
    const qzd::cell_word_t* m = r.message();
    if (qzd::cell_int(m[5]) != 0) position = 0;
    int32_t wanted = qzd::cell_int(m[4]);
    while (wanted > 0) {
      const int32_t k = std::min<int32_t>({wanted, piece_limit, static_cast<int32_t>(bytes.size() - position)});
      r.write_int(k);
      if (k <= 0) break;
      r.write_raw(bytes.data() + position, static_cast<size_t>(k));
      position += static_cast<size_t>(k);
      wanted -= k;
    }
    return true;
  }
};

class BlobTest : public testing::Test {
 protected:
  void SetUp() override {
    qzd::new_connection(&connection);
    ASSERT_TRUE(connection->connect(u"stub.db"));
    cursor.bytes = pattern(2500);
    server.replies[29] = [this](qzd::cli_request_t& r) { return cursor(r); };
    // A row whose blob column names server blob 12345 of 2500 bytes.
    server.replies[16] = [](qzd::cli_request_t& r) {
      r.write_blob_ref({12345, 2500});
      return true;
    };
  }
  void TearDown() override {
    connection->disconnect();
    connection->release();
  }

  // A blob-stream cell from a row reply.
  qzd::blob_io_t row_blob() {
    qzd::arena_t arena;
    qzd::request_holder_t reply = connection->send(arena, qzd::request_kind::next_batch, 0, {1, 0, 0});
    qzd::qzd_variant_t cell;
    qzd::read_row_cell(*reply.get(), 9, cell);
    EXPECT_EQ(cell.type(), qzd::variant_type::kBlobStream);
    return cell.Get<qzd::blob_io_t>();
  }

  stub::Server server;
  stub::Engine engine{server};
  BlobCursor cursor;
  qzd::Connection* connection = nullptr;
};

TEST_F(BlobTest, AServerBlobIsFetchedIn1024BytePieces) {
  qzd::blob_io_t stream = row_blob();
  EXPECT_EQ(stream.size(), 2500);
  server.sent.clear();
  std::vector<uint8_t> got(3000);
  EXPECT_EQ(stream.read(got.data(), 3000), 2500u);
  got.resize(2500);
  EXPECT_EQ(got, cursor.bytes);
  const std::vector<Words> expected = {{"29", "10001", "0", "12345", "1024", "1"},
                                       {"29", "10001", "0", "12345", "1024", "0"},
                                       {"29", "10001", "0", "12345", "1024", "0"},
                                       {"29", "10001", "0", "12345", "1024", "0"}};
  EXPECT_EQ(server.sent, expected);  // the last one finds the end
  EXPECT_EQ(stream.read(got.data(), 10), 0u);

  // Reading again from the start restarts the server cursor with the first-piece flag.
  server.sent.clear();
  stream.rewind();
  uint8_t first[100];
  ASSERT_EQ(stream.read(first, 100), 100u);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 100),
            std::vector<uint8_t>(cursor.bytes.begin(), cursor.bytes.begin() + 100));
  EXPECT_EQ(server.sent, (std::vector<Words>{{"29", "10001", "0", "12345", "1024", "1"}}));
}

TEST_F(BlobTest, PiecesLongerThanAskedForStayInTheirBuffer) {
  qzd::blob_io_t stream = row_blob();
  // A server that answers a request for 1024 bytes with one piece of 2500.
  server.replies[29] = [this](qzd::cli_request_t& r) {
    r.write_int(2500);
    r.write_raw(cursor.bytes.data(), 2500);
    r.write_int(0);
    return true;
  };
  std::vector<uint8_t> got(1024);
  EXPECT_EQ(stream.read(got.data(), 1024), 1024u);
  EXPECT_EQ(got, std::vector<uint8_t>(cursor.bytes.begin(), cursor.bytes.begin() + 1024));
  // A reply shorter than it announces ends the piece with what arrived.
  server.replies[29] = [](qzd::cli_request_t& r) {
    r.write_int(500);
    r.write_raw("abc", 3);
    return true;
  };
  uint8_t more[10];
  EXPECT_EQ(stream.read(more, 10), 0u);
}

TEST_F(BlobTest, ReadingAfterDisconnectRaises) {
  qzd::blob_io_t stream = row_blob();
  connection->disconnect();
  uint8_t byte;
  try {
    stream.read(&byte, 1);
    ADD_FAILURE() << "read without a connection";
  } catch (const char* message) {
    EXPECT_STREQ(message, "Connection closed");
  }
}

TEST_F(BlobTest, InlineBlobsAreBytes) {
  server.replies[16] = [](qzd::cli_request_t& r) {
    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    r.write_blob(sunvex::blob_t(bytes, 10));
    return true;
  };
  qzd::arena_t arena;
  qzd::request_holder_t reply = connection->send(arena, qzd::request_kind::next_batch, 0, {1, 0, 0});
  qzd::qzd_variant_t cell;
  qzd::read_row_cell(*reply.get(), 12, cell);
  ASSERT_EQ(cell.type(), qzd::variant_type::kBytes);
  EXPECT_EQ(cell.Get<sunvex::blob_t>().size(), 10u);

  // A local stream of 10 bytes read 4 at a time.
  const uint8_t bytes[10] = {};
  qzd::blob_io_t local = qzd::blob_io_t::from_bytes(bytes);
  uint8_t out[4];
  std::vector<size_t> counts;
  for (int i = 0; i < 4; ++i) counts.push_back(local.read(out, 4));
  EXPECT_EQ(counts, (std::vector<size_t>{4, 4, 2, 0}));
}

}  // namespace
