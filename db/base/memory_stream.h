// Engine byte streams: the stream interface, its chunked in-memory implementation and the
// encodings of numbers and texts on streams.
//
// vluint7 (unsigned integer): groups of 7 bits, lowest group first; each group is one byte
// whose bit 7 is set when another byte follows.
//   0 -> 00     127 -> 7F     128 -> 80 01     300 -> AC 02
// A 64-bit value takes at most 10 bytes (the tenth holds only bit 63); a 32-bit value at
// most 5. Readers raise the engine error "readVluint7: corrupted value" on a stream that
// ends inside a number and on a number longer or larger than the width read.
//
// Text: the vluint7 byte length, then that many UTF-8 bytes (no terminator); the empty and
// the null text are both written as length 0. Readers raise "read_vl_wstr: corrupted
// value" when the stream holds fewer bytes than the length says or the bytes do not
// decode. A length with bit 31 set reads as the null text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qzd {

// A byte stream.
class sess_t {
 public:
  // Drops all content.
  virtual void reset() = 0;
  // Appends bytes; returns the number written.
  virtual size_t write(const void* bytes, size_t count) = 0;
  // Reads up to count bytes; returns the number read (0 at the end).
  virtual size_t read(void* buffer, size_t count) = 0;
  virtual ~sess_t() = default;

  // Writes narrow text without its terminator (nothing for null).
  static void write_cstr(sess_t& stream, const char* text);
};

// A stream in memory: chunks of 4088 data bytes filled in order, read from a read position
// of its own.
class memses_t final : public sess_t {
 public:
  static constexpr size_t kChunkData = 4088;

  memses_t() = default;
  ~memses_t() override;
  memses_t(const memses_t&) = delete;
  memses_t& operator=(const memses_t&) = delete;

  // Frees every chunk; the stream is empty.
  void reset() override;
  // Appends; returns count (fewer only when memory ran out).
  size_t write(const void* bytes, size_t count) override {
    // Most writes are a few bytes that fit the chunk being written.
    if (count != 0 && writing_ && kChunkData - writing_->used >= count) {
      std::memcpy(writing_->data + writing_->used, bytes, count);
      writing_->used += static_cast<uint32_t>(count);
      size_ += count;
      return count;
    }
    return write_across(bytes, count);
  }
  // Copies from the read position on; returns the bytes copied.
  size_t read(void* buffer, size_t count) override {
    if (count != 0 && reading_ && reading_->used - reading_->read_offset >= count) {
      std::memcpy(buffer, reading_->data + reading_->read_offset, count);
      reading_->read_offset += static_cast<uint32_t>(count);
      return count;
    }
    return read_across(buffer, count);
  }
  // `read` of exactly N bytes, N known where it is called (a request's fixed-size fields:
  // a row's tags, numbers and lengths): the copy is one move of that size, not a call.
  // False when fewer than N bytes were left (those are read, as `read` reads them).
  template <size_t N>
  [[gnu::always_inline]] bool read_exact(void* buffer) {
    if (reading_ && reading_->used - reading_->read_offset >= N) {
      std::memcpy(buffer, reading_->data + reading_->read_offset, N);
      reading_->read_offset += static_cast<uint32_t>(N);
      return true;
    }
    return read_across(buffer, N) == N;
  }
  // The next n bytes from the read position when the chunk being read holds them all (null
  // when it does not: `read` them). Nothing is read: `skip_read` moves past bytes looked at.
  const uint8_t* peek(size_t n) const {
    return reading_ && reading_->used - reading_->read_offset >= n ? reading_->data + reading_->read_offset : nullptr;
  }
  // Moves the read position on by n bytes, all of which a `peek` of at least n showed.
  void skip_read(size_t n) { reading_->read_offset += static_cast<uint32_t>(n); }
  // Room for n bytes at the end of the chunk being written, when it has that much (null
  // otherwise: `write` them). Bytes put there count once `commit` is told how many.
  uint8_t* room(size_t n) {
    return writing_ && kChunkData - writing_->used >= n ? writing_->data + writing_->used : nullptr;
  }
  // Appends the first n bytes of the last `room` (n at most the room asked for).
  void commit(size_t n) {
    writing_->used += static_cast<uint32_t>(n);
    size_ += n;
  }

  // Total bytes written.
  size_t size() const { return size_; }
  // Drops the bytes from n on (nothing when n is not below the size); the next read starts
  // at byte 0.
  void truncate(size_t n);
  // Exchanges the contents and read positions of two streams.
  void swap(memses_t& other) noexcept;
  // The next read starts at byte n (at the end when n is beyond it).
  void seek_read(size_t n);
  // Reads up to n bytes from the read position and writes them to the other stream in
  // pieces of at most 4088 bytes; returns the bytes passed on.
  size_t copy_to(sess_t& other, size_t n);
  // Copies the first n bytes (all when n < 0), whatever the read position, into a flat
  // buffer; returns the bytes copied.
  size_t copy_out(void* buffer, int64_t n) const;

  using chunk_fn = void (*)(const uint8_t* data, size_t used, void* context);
  // Calls fn with each chunk's bytes in order.
  void for_each_chunk(chunk_fn fn, void* context) const;

 private:
  struct chunk_t {
    uint8_t data[kChunkData];
    uint32_t used;
    uint32_t read_offset;
    chunk_t* next;
  };
  class chunk_pool_t;
  static chunk_pool_t& pool();
  size_t write_across(const void* bytes, size_t count);
  size_t read_across(void* buffer, size_t count);

  chunk_t* first_ = nullptr;
  chunk_t* writing_ = nullptr;
  chunk_t* reading_ = nullptr;
  size_t size_ = 0;
};

// Writers: one stream write of the encoded bytes each.
void write_vluint7(uint32_t value, sess_t& stream);
void write_vluint7_64(uint64_t value, sess_t& stream);
int write_vl_u32(sess_t& stream, uint32_t value);
int write_vl_u64(sess_t& stream, uint64_t value);

// Readers: raise the engine error on a short, overlong or too large number.
uint64_t readVluint7(sess_t& stream);
int read_vl_u32(sess_t& stream, uint32_t* out);
int read_vl_u64(sess_t& stream, uint64_t* out);

// Encodes a value into out (10 bytes are always enough); returns the byte count.
size_t encode_vluint7(uint64_t value, uint8_t* out);

// A new zero-terminated text from the engine heap (the caller frees it with engine_free),
// or null for a length with bit 31 set.
char16_t* read_vl_wstr(sess_t& stream);
// Writes the text (null writes length 0); 0, or -1 when its UTF-8 form is 2 GiB or more
// (nothing is written then).
int write_vl_wstr(sess_t& stream, const char16_t* text);

}  // namespace qzd
