// Format: doc/file-format.md, section 'Data pages'.
// Large values in data pages: reading and writing the chains that hold blob, raster and
// shape values too large for their tree page, and the server's blob stream.
//
// Data page (a raw page of the storage file, db/file/page_format.h; P = page size - 16):
//   +0   kind word   0 (page kind 0; bit 31 is left clear by this system and ignored)
//   +4   used        P: the whole payload is in use
//   +8   next        the next page of the chain (0 = none)
//   +12  previous    0 (not kept)
//   +16  payload     P bytes of value data
//
// Value placement. The large values of one tree page lie back to back, in row order, in
// the payload areas of one chain of data pages. A value starts at its start offset in its
// first page, runs through the following pages of the chain and ends in its last page;
// its end offset is (start offset + size) mod P, so a value that fills its last page to
// the end has end offset 0. The next value of the same tree page normally starts where
// the previous one ended. Values up to the inline limit T = (page size >> 3) * 3 bytes
// live in the tree page's bit stream instead (3072 for 8192-byte pages).
//
// Reading checks what the stored handle says before using it: the size is not negative,
// the start offset lies inside the payload, the first page exists, the pages the value
// needs are no more than the storage holds, every link stays inside the storage and
// never returns to a page already read, every page read is a page of kind 0 whose used
// payload covers the bytes taken from it. A value that fails any of these, or whose page
// cannot be read, is not read: no byte of another page, nor a stale buffer, is taken for
// it.
//
// Every page goes through the storage's page calls below; they are the one place that
// decides how a data page reaches memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/blob.h"
#include "db/tree/cursor.h"
#include "db/tree/value_handle.h"

namespace qzd {

class server_trx;

class storage;
struct raster_record_t;

// --- data pages --------------------------------------------------------------------------

// Payload bytes of a data page, and the inline limit T, for a page size.
constexpr int32_t data_payload_size(int32_t page_size) { return page_size - 16; }
constexpr int32_t inline_value_limit(int32_t page_size) { return (page_size >> 3) * 3; }

// Reads data page `page` into `image` (page size bytes, header words in host order).
// False when the page cannot be read.
bool read_data_page(storage& store, uint32_t page, uint8_t* image);
// Writes a data page image (header words in host order). False when it cannot be
// written; raises "this file is read only" on a read-only storage.
bool write_data_page(storage& store, uint32_t page, const uint8_t* image);
// A new page for data (its image is the caller's to write); raises the storage's error
// when none can be had.
uint32_t new_data_page(storage& store);
// Writes `length` bytes as the payload of page `page` as the transaction sees it (null: the
// committed page): kind word `kind` with bit 31 set for a continuation, used = length, the
// page's chain links kept as they were. 0, or -1 for a length outside the payload size or
// a page that cannot be written; raises "this file is read only" on a read-only storage
// before anything is read or written.
int write_blob_page(storage& store, server_trx* trx, uint32_t page, uint32_t kind, bool continuation,
                    const uint8_t* bytes, int32_t length);
// Gives a data page back to the storage's free pages.
void delete_data_page(storage& store, uint32_t page);

// --- reading a value's chain -------------------------------------------------------------

// Whether the stored extent of a paged value is plausible for the storage: size not
// negative, start offset in 0..P-1, first page in 1..page count - 1, and no more pages
// needed than the storage holds. Readers check this before allocating for the value.
bool chain_extent_ok(storage& store, const value_head_t& head);

// Reads one value's bytes from its chain in order, from its first byte on. Each page is
// read once: the current page stays in the reader's buffer until it is used up.
class chain_reader_t {
 public:
  // A reader at the value's start (`start_offset` in `first_page`, `size` bytes).
  chain_reader_t(storage& store, const value_head_t& head);

  // Copies exactly n bytes from the position on. False, with nothing more to read, when
  // the value has fewer bytes left or its chain is damaged or unreadable (see the header).
  bool read(uint8_t* destination, size_t n);
  // The same, appending to `out`, which grows only a little ahead of the pages read: for
  // values whose size the storage cannot bound.
  bool read_growing(std::vector<uint8_t>& out, size_t n);
  // Back to the value's first byte.
  void rewind();

  int64_t position() const { return size_ - remaining_; }
  int64_t remaining() const { return remaining_; }
  bool failed() const { return failed_; }

 private:
  bool load(uint32_t page);

  storage* store_;
  int32_t payload_;
  uint32_t page_limit_;
  uint32_t first_page_;
  int32_t first_offset_;
  int64_t size_;
  // Position.
  uint32_t page_ = 0;     // page of the next byte
  int32_t offset_ = 0;    // its offset in the payload
  int64_t remaining_ = 0;
  bool loaded_ = false;   // image_ holds page_
  bool failed_ = false;
  std::vector<uint8_t> image_;
  std::unordered_set<uint32_t> visited_;
};

// The bytes of a paged value into `destination` (at least `head.size` bytes): false when
// the extent is implausible or the chain cannot be read.
bool blob_read_chain(storage& store, const value_head_t& head, uint8_t* destination);

// Checks a paged value against the file before its size is reported without its bytes
// being read (tools, blob streams): raises "blob: value beyond the file" for an extent
// that fails `chain_extent_ok`, "blob: chain damaged" for a chain that loops, leaves the
// file, meets a page of another kind or ends before the value does. Reads every page of
// the chain once.
void check_value_chain(storage& store, const value_head_t& head);

// Whether a buffer for a paged value of `size` bytes may be allocated before its pages
// are read: when the file really holds that many bytes. Other values are read with
// `chain_reader_t::read_growing`, which allocates only as pages arrive.
bool may_allocate_before_reading(storage& store, int64_t size);

// The eight header words and the still coded bytes of a raster value: the record's
// first buffer gets the sample stream, and when the mask size is at least 1 the second
// buffer gets the mask bytes followed by 16 zero bytes. False when a paged value cannot
// be read or the handle's sizes do not fit together (sample-stream size within the
// value's size, mask size = size - sample-stream size); the record is then emptied.
bool raster_decode_handle(storage* store, const raster_handle_t& handle, raster_record_t& record);

// --- the server's blob stream ------------------------------------------------------------

// Where a request's reply goes (implemented by the request layer): `begin` starts the
// reply, `size` announces the length of the next piece, `write` appends its bytes.
class reply_output_t {
 public:
  virtual void begin() = 0;
  virtual void size(int32_t n) = 0;
  virtual void write(const void* bytes, int32_t n) = 0;

 protected:
  ~reply_output_t() = default;
};

// A blob value read in pieces: an in-memory value is copied into the stream when it is
// opened, a paged value is read from the schema's storage as the pieces are asked for.
class blobio_t : public cursor_t {
 public:
  // Pieces the stream writes to a reply.
  static constexpr int32_t kPieceSize = 4096;

  blobio_t(schema_base_t* schema, const aggr_t* layout, const blob_handle_t& handle);
  ~blobio_t() override;

  // Back to the value's first byte.
  virtual void rewind();
  // Writes the value to the output: `begin`, then per piece of at most 4096 bytes its
  // size and its bytes. A piece that cannot be read is neither announced nor written;
  // the stream stops there and returns false.
  virtual bool stream(reply_output_t& out);

  // The next piece: copies min(requested, bytes left) bytes and advances. True with the
  // count copied; false with 0 when nothing is left or the value's pages cannot be read.
  bool read_chunk(void* destination, int32_t requested, int32_t* copied);

  int64_t size() const { return size_; }
  int64_t position() const { return position_; }
  bool in_pages() const { return chain_ != nullptr || unreadable_; }

 private:
  sunvex::blob_t value_;  // an in-memory value
  std::unique_ptr<chain_reader_t> chain_;
  bool unreadable_ = false;  // a paged value without a storage
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace qzd
