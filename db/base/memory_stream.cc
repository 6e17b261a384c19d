#include "db/base/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <type_traits>

#include "core/engine_error.h"
#include "db/base/engine_heap.h"
#include "db/base/engine_text.h"

namespace qzd {

void sess_t::write_cstr(sess_t& stream, const char* text) {
  if (text) stream.write(text, std::strlen(text));
}

// Streams are often short-lived (a request and its reply take one chunk each): each thread
// keeps a few freed chunks for its next streams instead of giving them back to the heap and
// asking for (and zero-filling) a new one every time.
//
// The pool is a plain thread-local value, emptied at the thread's end by a thread-specific
// key's destructor. A thread-local object with a destructor of its own would register that
// destructor on first use, which takes the dynamic loader's lock: a thread starting its first
// stream would then wait for any library being loaded on another thread (for tens of
// milliseconds at start-up).
class memses_t::chunk_pool_t {
 public:
  // A chunk with an empty header (its data bytes are not cleared: only `used` bytes count).
  chunk_t* take() {
    if (count_ == 0 || gone_) return static_cast<chunk_t*>(engine_alloc(sizeof(chunk_t)));
    chunk_t* c = free_[--count_];
    c->used = 0;
    c->read_offset = 0;
    c->next = nullptr;
    return c;
  }
  void give(chunk_t* c) {
    if (count_ < kKept && !gone_ && Register()) free_[count_++] = c;
    else engine_free(c);
  }

 private:
  // Streams ended after the pool was emptied (during the thread's exit) use the heap directly.
  static void Empty(void* pool) {
    auto* self = static_cast<chunk_pool_t*>(pool);
    self->gone_ = true;
    for (size_t i = 0; i < self->count_; ++i) engine_free(self->free_[i]);
    self->count_ = 0;
  }
  static pthread_key_t* Key() {
    static pthread_key_t* const key = [] {
      static pthread_key_t k;
      return pthread_key_create(&k, &chunk_pool_t::Empty) == 0 ? &k : nullptr;
    }();
    return key;
  }
  // Arranges for the pool to be emptied at the thread's end; false (nothing is kept) when it
  // cannot be.
  bool Register() {
    if (registered_) return true;
    pthread_key_t* key = Key();
    registered_ = key != nullptr && pthread_setspecific(*key, this) == 0;
    return registered_;
  }

  static constexpr size_t kKept = 8;
  chunk_t* free_[kKept];
  size_t count_;
  bool registered_;
  bool gone_;
};

memses_t::chunk_pool_t& memses_t::pool() {
  static_assert(std::is_trivially_destructible_v<chunk_pool_t>);
  thread_local chunk_pool_t pool{};
  return pool;
}

memses_t::~memses_t() { reset(); }

void memses_t::reset() {
  if (first_) {
    chunk_pool_t& kept = pool();
    for (chunk_t* c = first_; c;) {
      chunk_t* next = c->next;
      kept.give(c);
      c = next;
    }
  }
  first_ = writing_ = reading_ = nullptr;
  size_ = 0;
}

size_t memses_t::write_across(const void* bytes, size_t count) {
  const auto* src = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < count) {
    while (writing_ && writing_->used == kChunkData && writing_->next) writing_ = writing_->next;
    if (!writing_ || writing_->used == kChunkData) {
      chunk_t* c = pool().take();
      if (!c) break;
      if (writing_) {
        writing_->next = c;
      } else {
        first_ = reading_ = c;
      }
      writing_ = c;
    }
    const size_t n = std::min(count - done, kChunkData - writing_->used);
    std::memcpy(writing_->data + writing_->used, src + done, n);
    writing_->used += static_cast<uint32_t>(n);
    done += n;
  }
  size_ += done;
  return done;
}

size_t memses_t::read_across(void* buffer, size_t count) {
  auto* dst = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  chunk_t* c = reading_;
  while (c && done < count) {
    const size_t avail = c->used - c->read_offset;
    if (avail == 0) {
      // Stay on the last chunk: bytes written later are read from there.
      if (!c->next) break;
      c = c->next;
      continue;
    }
    const size_t n = std::min(count - done, avail);
    std::memcpy(dst + done, c->data + c->read_offset, n);
    c->read_offset += static_cast<uint32_t>(n);
    done += n;
  }
  reading_ = c;
  return done;
}

void memses_t::seek_read(size_t n) {
  size_t start = 0;
  reading_ = nullptr;
  for (chunk_t* c = first_; c; c = c->next) {
    if (start + c->used <= n) {
      c->read_offset = c->used;
    } else {
      c->read_offset = static_cast<uint32_t>(n > start ? n - start : 0);
      if (!reading_) reading_ = c;
    }
    start += c->used;
    if (!c->next && !reading_) reading_ = c;
  }
}

void memses_t::truncate(size_t n) {
  if (n >= size_) {
    seek_read(0);
    return;
  }
  if (n == 0) {
    reset();
    return;
  }
  // The chunk that holds byte n - 1 becomes the last one.
  size_t start = 0;
  chunk_t* c = first_;
  while (start + c->used < n) {
    start += c->used;
    c = c->next;
  }
  c->used = static_cast<uint32_t>(n - start);
  chunk_pool_t& kept = pool();
  for (chunk_t* rest = c->next; rest;) {
    chunk_t* next = rest->next;
    kept.give(rest);
    rest = next;
  }
  c->next = nullptr;
  writing_ = c;
  size_ = n;
  seek_read(0);
}

void memses_t::swap(memses_t& other) noexcept {
  std::swap(first_, other.first_);
  std::swap(writing_, other.writing_);
  std::swap(reading_, other.reading_);
  std::swap(size_, other.size_);
}

size_t memses_t::copy_to(sess_t& other, size_t n) {
  uint8_t piece[kChunkData];
  size_t done = 0;
  while (done < n) {
    const size_t got = read(piece, std::min(n - done, kChunkData));
    if (got == 0) break;
    other.write(piece, got);
    done += got;
  }
  return done;
}

size_t memses_t::copy_out(void* buffer, int64_t n) const {
  const size_t want = n < 0 ? size_ : std::min(size_, static_cast<size_t>(n));
  auto* dst = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  for (const chunk_t* c = first_; c && done < want; c = c->next) {
    const size_t k = std::min<size_t>(want - done, c->used);
    std::memcpy(dst + done, c->data, k);
    done += k;
  }
  return done;
}

void memses_t::for_each_chunk(chunk_fn fn, void* context) const {
  for (const chunk_t* c = first_; c; c = c->next) fn(c->data, c->used, context);
}

size_t encode_vluint7(uint64_t value, uint8_t* out) {
  size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value);
  return n;
}

void write_vluint7(uint32_t value, sess_t& stream) { write_vluint7_64(value, stream); }

void write_vluint7_64(uint64_t value, sess_t& stream) {
  uint8_t bytes[10];
  stream.write(bytes, encode_vluint7(value, bytes));
}

int write_vl_u32(sess_t& stream, uint32_t value) {
  write_vluint7(value, stream);
  return 0;
}

int write_vl_u64(sess_t& stream, uint64_t value) {
  write_vluint7_64(value, stream);
  return 0;
}

namespace {

[[noreturn]] void corrupted_number() { raise_error("readVluint7: corrupted value"); }
[[noreturn]] void corrupted_text() { raise_error("read_vl_wstr: corrupted value"); }

// Reads a number of at most `width` bits (32 or 64): at most ceil(width / 7) bytes, and the
// last of them may carry only the bits that remain.
uint64_t read_vluint7(sess_t& stream, int width) {
  const int max_bytes = (width + 6) / 7;
  uint64_t value = 0;
  for (int k = 0;; ++k) {
    uint8_t byte;
    if (stream.read(&byte, 1) != 1) corrupted_number();
    const uint64_t group = byte & 0x7F;
    const int shift = 7 * k;
    if (k == max_bytes - 1 && ((byte & 0x80) || (group >> (width - shift)) != 0))
      corrupted_number();
    value |= group << shift;
    if (!(byte & 0x80)) return value;
  }
}

}  // namespace

uint64_t readVluint7(sess_t& stream) { return read_vluint7(stream, 64); }

int read_vl_u32(sess_t& stream, uint32_t* out) {
  *out = static_cast<uint32_t>(read_vluint7(stream, 32));
  return 0;
}

int read_vl_u64(sess_t& stream, uint64_t* out) {
  *out = read_vluint7(stream, 64);
  return 0;
}

char16_t* read_vl_wstr(sess_t& stream) {
  const auto length = static_cast<uint32_t>(read_vluint7(stream, 32));
  if (length & 0x80000000u) return nullptr;

  // Short texts are read on the stack. Longer ones grow a heap buffer only as the stream
  // actually delivers bytes, so a corrupt length cannot make a large allocation.
  constexpr size_t kInline = 512;
  char inline_bytes[kInline];
  std::unique_ptr<char[]> heap_bytes;
  char* bytes = inline_bytes;
  if (length <= kInline) {
    if (stream.read(bytes, length) != length) corrupted_text();
  } else {
    size_t have = 0;
    size_t room = kInline;
    while (have < length) {
      if (have == room) {
        const size_t grown = std::min<size_t>(room * 2, length);
        std::unique_ptr<char[]> next(new char[grown]);
        std::memcpy(next.get(), bytes, have);
        heap_bytes = std::move(next);
        bytes = heap_bytes.get();
        room = grown;
      }
      const size_t got = stream.read(bytes + have, room - have);
      if (got == 0) corrupted_text();
      have += got;
    }
  }

  const int64_t counted = utf8_count_chars(bytes, length);
  if (counted < 0) corrupted_text();
  const auto units = static_cast<size_t>(counted);
  auto* text = static_cast<char16_t*>(engine_alloc(2 * units + 2));
  if (!text) raise_error("read_vl_wstr: out of memory");
  const char* cursor = bytes;
  utf8_to_utf16(text, &cursor, length, 2 * units);
  text[units] = 0;
  return text;
}

int write_vl_wstr(sess_t& stream, const char16_t* text) {
  const size_t size = utf8_size_of_wstr(text);
  if (size > 0x7FFFFFFF) return -1;
  if (size == 0) {
    write_vluint7(0, stream);
    return 0;
  }
  // Length and bytes go out in one write; one spare byte lets the encoder fill the text.
  constexpr size_t kInline = 512;
  uint8_t inline_buffer[kInline];
  std::unique_ptr<uint8_t[]> heap_buffer;
  const size_t need = 5 + size + 1;
  uint8_t* buffer = inline_buffer;
  if (need > kInline) {
    heap_buffer.reset(new uint8_t[need]);
    buffer = heap_buffer.get();
  }
  const size_t head = encode_vluint7(size, buffer);
  const char16_t* cursor = text;
  const size_t written = utf16_to_utf8(reinterpret_cast<char*>(buffer + head), &cursor,
                                       std::char_traits<char16_t>::length(text), size + 1);
  stream.write(buffer, head + written);
  return 0;
}

}  // namespace qzd
