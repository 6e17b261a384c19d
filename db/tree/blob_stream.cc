/*
 * Moves large values between memory and chains of data pages, and streams them to a reply. The
 * page functions go through the storage's page cache, while allocation and freeing go to the
 * storage itself. Reading rests on one sequential reader: the extent is tested first, then pages
 * are loaded as bytes are needed and links are followed from the page in the buffer. Chain
 * checking, raster decoding and the blob stream all build on that reader and share its rule that a
 * failure lasts until a rewind, which cannot revive an implausible extent.
 */
#include "db/tree/blob_stream.h"

#include <algorithm>
#include <cstring>

#include "core/engine_error.h"
#include "core/variant.h"
#include "db/tree/page_cache.h"
#include "db/file/page_format.h"
#include "db/file/storage.h"

namespace qzd {

// --- data pages --------------------------------------------------------------------------

// Data pages go through the storage's page cache, which finds relocated pages through the
// remap table and keeps recently read pages.
bool read_data_page(storage& store, uint32_t page, uint8_t* image) {
  return page_buffers(store).read_committed_page(page, image);
}

bool write_data_page(storage& store, uint32_t page, const uint8_t* image) {
  // The cache reports success as 0, which is turned into true here.
  return page_buffers(store).write_committed_page(page, image) == 0;
}

uint32_t new_data_page(storage& store) { return store.alloc_page(); }

int write_blob_page(storage& store, server_trx* trx, uint32_t page, uint32_t kind, bool continuation,
                    const uint8_t* bytes, int32_t length) {
  // A null source is accepted only with length 0, which writes a page with no used bytes. Bad
  // arguments return before the lock is taken or the storage is asked to be writable.
  if (length < 0 || length > store.payload_size() || (length > 0 && bytes == nullptr)) return -1;
  platform::CriticalSectionLock hold(store.lock());
  store.make_writable();
  buffer_cache_t& cache = page_buffers(store);
  std::vector<uint8_t> image(static_cast<size_t>(store.page_size()), 0);
  // The old image is loaded only for its header, so that the chain links survive the rewrite. The
  // buffer is then zeroed, which keeps old payload from remaining behind a shorter new one.
  page_header_t header;
  if (cache.load_page(trx, page, image.data()) == 0) header = read_host_header(image.data());
  std::fill(image.begin(), image.end(), 0);
  // The kind is cut to its low 16 bits, so a caller's value cannot set the continuation flag by
  // accident.
  header.kind_word = (kind & 0xFFFFu) | (continuation ? kPageFlag : 0u);
  header.used = static_cast<uint32_t>(length);
  write_host_header(image.data(), header);
  if (length > 0) std::memcpy(image.data() + kPageHeaderSize, bytes, static_cast<size_t>(length));
  return cache.write_page_image(trx, page, image.data());
}

void delete_data_page(storage& store, uint32_t page) {
  // The cached page is forgotten while its number still belongs to the caller; once freed, the
  // number may be handed out again.
  page_buffers(store).forget_page(page);
  store.free_page(page);
}

// --- reading a value's chain -------------------------------------------------------------

bool chain_extent_ok(storage& store, const value_head_t& head) {
  const int32_t payload = data_payload_size(store.page_size());
  if (payload <= 0 || head.size < 0 || head.start_offset < 0 || head.start_offset >= payload) return false;
  const uint32_t pages = store.page_count();
  const auto first = static_cast<uint32_t>(head.first_page);
  if (head.first_page <= 0 || first >= pages) return false;
  // No value is longer than the file that holds it.
  if (head.size > store.stored_bytes()) return false;
  // Page 0 is the main page, so at most pages - 1 hold data.
  const uint64_t needed = (static_cast<uint64_t>(head.start_offset) + static_cast<uint64_t>(head.size) + payload - 1) /
                          static_cast<uint64_t>(payload);
  // With 8192-byte pages the payload is 8176, so a value of 10000 bytes at offset 8000 takes 176 +
  // 8176 + 1648 bytes: 3 pages, and the storage must count at least 4. The first-page test has
  // already ensured at least 2 pages, so the subtraction cannot wrap.
  return needed <= pages - 1;
}

chain_reader_t::chain_reader_t(storage& store, const value_head_t& head)
    : store_(&store),
      payload_(data_payload_size(store.page_size())),
      page_limit_(store.page_count()),
      first_page_(static_cast<uint32_t>(head.first_page)),
      first_offset_(head.start_offset),
      size_(head.size) {
  if (!chain_extent_ok(store, head)) {
    // The image buffer stays empty on this path, and that is how rewind recognises a reader it
    // must not revive.
    failed_ = true;
    size_ = 0;
    return;
  }
  image_.resize(static_cast<size_t>(store.page_size()));
  rewind();
}

void chain_reader_t::rewind() {
  if (image_.empty()) return;  // an implausible extent stays failed
  page_ = first_page_;
  offset_ = first_offset_;
  remaining_ = size_;
  loaded_ = false;
  failed_ = false;
  // Without this, a second pass would meet its own first page in the set and take it for a loop.
  visited_.clear();
}

bool chain_reader_t::load(uint32_t page) {
  // A link outside the storage, or back to a page of this value, is a damaged chain.
  if (page == 0 || page >= page_limit_ || !visited_.insert(page).second) return false;
  if (!read_data_page(*store_, page, image_.data())) return false;
  return read_host_header(image_.data()).kind() == static_cast<uint16_t>(page_kind::tree_or_blob);
}

bool chain_reader_t::read(uint8_t* destination, size_t n) {
  if (failed_) return false;
  // A request for too many bytes fails whole, before anything is copied. A failure on a later
  // page, however, leaves the bytes of earlier pages in the destination, so callers must discard
  // it.
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(remaining_)) {
    failed_ = true;
    return false;
  }
  while (n > 0) {
    if (!loaded_) {
      if (!load(page_)) {
        failed_ = true;
        return false;
      }
      loaded_ = true;
    }
    const page_header_t header = read_host_header(image_.data());
    const size_t take = std::min(n, static_cast<size_t>(payload_ - offset_));
    // The bytes must lie in the page's used payload.
    if (static_cast<uint64_t>(offset_) + take > header.used) {
      failed_ = true;
      return false;
    }
    std::memcpy(destination, image_.data() + kPageHeaderSize + offset_, take);
    destination += take;
    n -= take;
    offset_ += static_cast<int32_t>(take);
    remaining_ -= static_cast<int64_t>(take);
    // The link is only noted here and is checked when another byte is wanted. A value that ends
    // exactly at the end of its last page therefore succeeds even though the next link is 0.
    if (offset_ == payload_) {
      page_ = header.next;
      offset_ = 0;
      loaded_ = false;
    }
  }
  return true;
}

bool chain_reader_t::read_growing(std::vector<uint8_t>& out, size_t n) {
  constexpr size_t kStep = size_t{1} << 16;
  while (n > 0) {
    // 150000 bytes are read as 65536, 65536 and 18928. On failure the output keeps the last step's
    // full length, including bytes that were never read.
    const size_t take = std::min(n, kStep);
    const size_t at = out.size();
    out.resize(at + take);
    if (!read(out.data() + at, take)) return false;
    n -= take;
  }
  return true;
}

void check_value_chain(storage& store, const value_head_t& head) {
  // This test cannot be left to the reader: for an implausible extent it has 0 bytes remaining, so
  // the loop below would not run and the damage would pass unnoticed.
  if (!chain_extent_ok(store, head)) raise_error("blob: value beyond the file");
  chain_reader_t reader(store, head);
  std::vector<uint8_t> piece(static_cast<size_t>(data_payload_size(store.page_size())));
  while (reader.remaining() > 0) {
    const auto n = static_cast<size_t>(std::min<int64_t>(reader.remaining(), static_cast<int64_t>(piece.size())));
    if (!reader.read(piece.data(), n)) raise_error("blob: chain damaged");
  }
}

bool may_allocate_before_reading(storage& store, int64_t size) {
  return size >= 0 && size <= store.stored_bytes();
}

bool blob_read_chain(storage& store, const value_head_t& head, uint8_t* destination) {
  chain_reader_t reader(store, head);
  // An implausible extent also asks for 0 bytes here, but read tests its failed state first and
  // returns false. A plausible empty value succeeds without loading a page.
  return reader.read(destination, static_cast<size_t>(reader.remaining()));
}

bool raster_decode_handle(storage* store, const raster_handle_t& handle, raster_record_t& record) {
  std::memcpy(record.words, handle.words, sizeof record.words);
  record.release();
  const int32_t samples = handle.sample_size;
  const int32_t mask = handle.mask_size;
  if (handle.size < 0 || samples < 0 || samples > handle.size) return false;
  // For size 1000 and 900 sample bytes, a mask size of 100 fits and 50 is refused. A mask size
  // below 1 means no mask, and the remaining 100 bytes are ignored.
  if (mask >= 1 && mask != handle.size - samples) return false;
  const int32_t mask_bytes = mask >= 1 ? mask : 0;

  if (handle.in_pages) {
    if (store == nullptr || !chain_extent_ok(*store, handle)) return false;
    chain_reader_t reader(*store, handle);
    const int64_t total = int64_t{samples} + mask_bytes;
    std::vector<uint8_t> bytes;
    if (!may_allocate_before_reading(*store, total)) {
      if (!reader.read_growing(bytes, static_cast<size_t>(total))) return false;
      reader.rewind();
    }
    record.samples.resize(static_cast<size_t>(samples));
    if (mask_bytes > 0) record.mask.resize(static_cast<size_t>(mask_bytes) + 16);
    bool ok;
    if (!bytes.empty()) {
      std::memcpy(record.samples.buffer(), bytes.data(), static_cast<size_t>(samples));
      if (mask_bytes > 0) std::memcpy(record.mask.buffer(), bytes.data() + samples, static_cast<size_t>(mask_bytes));
      ok = true;
    } else {
      // Samples must be read before the mask, because the reader only moves forward and the mask
      // starts where the samples end.
      ok = (samples == 0 || reader.read(record.samples.buffer(), static_cast<size_t>(samples))) &&
           (mask_bytes == 0 || reader.read(record.mask.buffer(), static_cast<size_t>(mask_bytes)));
    }
    if (!ok) {
      record.release();
      return false;
    }
  } else {
    if (handle.data == nullptr && samples > 0) return false;
    // Without a mask pointer of its own, the mask is taken from directly behind the samples.
    const uint8_t* mask_source = handle.mask != nullptr ? handle.mask : handle.data + samples;
    if (mask_bytes > 0 && mask_source == nullptr) return false;
    record.samples.resize(static_cast<size_t>(samples));
    if (samples > 0) std::memcpy(record.samples.buffer(), handle.data, static_cast<size_t>(samples));
    if (mask_bytes > 0) {
      record.mask.resize(static_cast<size_t>(mask_bytes) + 16);
      std::memcpy(record.mask.buffer(), mask_source, static_cast<size_t>(mask_bytes));
    }
  }
  if (mask_bytes > 0) std::memset(record.mask.buffer() + mask_bytes, 0, 16);
  record.samples.release_buffer();
  record.mask.release_buffer();
  return true;
}

// --- the server's blob stream ------------------------------------------------------------

blobio_t::blobio_t(schema_base_t* schema, const aggr_t* layout, const blob_handle_t& handle)
    : cursor_t(schema, layout), size_(handle.size > 0 ? handle.size : 0) {
  if (handle.in_pages) {
    // Without a storage to read from the value cannot be read.
    storage* store = schema != nullptr ? schema->main_storage() : nullptr;
    if (store != nullptr) chain_ = std::make_unique<chain_reader_t>(*store, handle);
    // An implausible extent (a negative size among them) cannot be read either.
    unreadable_ = store == nullptr || chain_->failed();
  } else if (handle.data != nullptr && size_ > 0) {
    value_ = sunvex::blob_t(handle.data, static_cast<size_t>(size_));
  } else {
    // A missing in-memory value counts as empty, not unreadable, so streaming it succeeds with no
    // pieces.
    size_ = 0;
  }
}

blobio_t::~blobio_t() = default;

void blobio_t::rewind() {
  position_ = 0;
  // The reader keeps its own position, which must go back together with the stream's.
  if (chain_) chain_->rewind();
}

bool blobio_t::read_chunk(void* destination, int32_t requested, int32_t* copied) {
  *copied = 0;
  const int64_t left = size_ - position_;
  if (requested <= 0 || left <= 0 || unreadable_) return false;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(requested, left));
  if (chain_) {
    // On failure the position stays put and the count stays 0, though the destination may already
    // be partly overwritten.
    if (!chain_->read(static_cast<uint8_t*>(destination), static_cast<size_t>(n))) return false;
  } else {
    std::memcpy(destination, value_.data() + position_, static_cast<size_t>(n));
  }
  position_ += n;
  *copied = n;
  return true;
}

bool blobio_t::stream(reply_output_t& out) {
  // The reply is begun even for an unreadable value, so a false result does not mean that the
  // output is untouched.
  out.begin();
  if (unreadable_) return false;
  std::vector<uint8_t> piece(kPieceSize);
  // Streaming continues from the current position without rewinding. From the start, 10000 bytes
  // go out as 4096, 4096 and 1808.
  while (position_ < size_) {
    int32_t n = 0;
    if (!read_chunk(piece.data(), kPieceSize, &n)) return false;
    out.size(n);
    out.write(piece.data(), n);
  }
  return true;
}

}  // namespace qzd
