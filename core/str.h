// Wide strings: `sunvex::str_t`, the one text type of the system.
//
// A `str_t` is a handle {record, allocator} over a reference-counted, copy-on-write record
// of UTF-16 units (`str_data_t`). Copies share the record while it is shareable; every
// modifying operation first gives the handle a record of its own. `str_t::buffer` hands out a
// raw write pointer and marks the record unshareable, so later copies copy the text; the
// record becomes shareable again only when its block is regrown.
//
// Records may be shared between threads: the reference count is atomic, a shared record is
// never written, and the cached narrow (UTF-8) copy is built under a lock and published
// atomically, so several threads may read one shared record at once. A handle itself is used
// by one thread at a time.
//
// Narrow text is UTF-8 throughout (the "ANSI" code page of this platform) and is converted
// with platform/text_convert.h. The engine's own UTF-8 form of stored texts (one unit per
// sequence, see core/unicode.h) is reached through `assign_utf8`, `to_utf8`, `utf8_length`.
//
// Growth is exact (no doubling): callers that append repeatedly reserve first. The record
// keeps the length while no write pointer is out; after `buffer` it is found by scanning.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer_allocator.h"

namespace sunvex {

// Output of the core wide formatter.
class out_str_stream {
 public:
  // Emits a NUL-terminated text; null emits nothing.
  virtual void write(const char16_t* text) = 0;
  // Emits one unit.
  virtual void put(char16_t unit) = 0;

 protected:
  ~out_str_stream() = default;
};

// Writes into a caller's array of `capacity` units, keeping the last place for a terminator
// that it never writes itself: units beyond `capacity` - 1 are dropped silently.
class out_str_stream_buf : public out_str_stream {
 public:
  out_str_stream_buf(char16_t* destination, int32_t size) : chars(destination), capacity(size) {}
  void write(const char16_t* text) override;
  void put(char16_t unit) override {
    if (count < capacity - 1) chars[count++] = unit;
  }

  char16_t* chars;
  int32_t count = 0;  // units written so far
  int32_t capacity;
};

// Counts the units it is given and stores nothing.
class out_str_stream_count : public out_str_stream {
 public:
  void write(const char16_t* text) override;
  void put(char16_t) override { ++count; }

  int32_t count = 0;
};

// The shared record behind `str_t` handles.
//
// A record is made in one allocation together with its first block, which follows the
// record; a block regrown later is allocated on its own. Everything is released through the
// record's own allocator.
struct str_data_t {
  char16_t* chars = nullptr;             // NUL-terminated block of capacity + 1 units
  uint32_t capacity = 0;                 // characters the block holds, without the terminator
  uint32_t cached_length = 0;            // length of the text; trusted only while shareable
  char* narrow = nullptr;                // cached UTF-8 copy, or null
  std::atomic<uint8_t> narrow_valid{0};  // 1 when `narrow` reflects the current text
  uint8_t shareable = 1;                 // 0 while a write pointer from str_t::buffer may be in use
  std::atomic<int32_t> refcount{1};      // handles sharing the record
  BufferAllocator* alloc;                // allocator of the record, its blocks and narrow copy;
                                         // null: the global heap

  // The largest capacity a record takes (lengths fit an int, block sizes 32 bits).
  static constexpr uint32_t kMaxCapacity = 0x7FFFFFF0;

  // A new record holding `length` units of `text` (null: none yet) in a block of `capacity`
  // (>= length) units. Throws std::bad_alloc when memory cannot be had.
  static str_data_t* make(BufferAllocator* alloc, const char16_t* text, uint32_t length, uint32_t capacity);

  str_data_t(const str_data_t&) = delete;
  str_data_t& operator=(const str_data_t&) = delete;

  // The length of the text: cached while shareable, else found by scanning (a caller may
  // have written through the buffer).
  uint32_t text_length() const;
  // Ends the text after n units.
  void set_length(uint32_t n) {
    chars[n] = 0;
    cached_length = n;
  }
  void add_ref() { refcount.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one frees the block, the narrow copy and the record.
  void release();
  // Makes room for n characters (exact); a regrown block makes the record shareable again.
  void reserve(uint32_t n);
  // The narrow copy, built on first use after each change of the text.
  const char* narrow_text();
  void invalidate_narrow() { narrow_valid.store(0, std::memory_order_relaxed); }

 private:
  explicit str_data_t(BufferAllocator* a) : alloc(a) {}
  ~str_data_t() = default;
  char16_t* inline_block() { return reinterpret_cast<char16_t*>(this + 1); }
};

class str_t {
 public:
  // Constructors take an optional allocator last; null means the string default.
  str_t() noexcept;
  explicit str_t(BufferAllocator* alloc) noexcept;
  str_t(const char16_t* text, BufferAllocator* alloc = nullptr);
  // At most `max_length` units of `text` (negative: all of it).
  str_t(const char16_t* text, int max_length, BufferAllocator* alloc = nullptr);
  // Narrow (UTF-8) text, at most `max_length` bytes (negative: up to the terminator).
  explicit str_t(const char* text, int max_length = -1, BufferAllocator* alloc = nullptr);
  explicit str_t(std::u16string_view text, BufferAllocator* alloc = nullptr);
  str_t(const str_t& other);
  str_t(str_t&& other) noexcept;
  ~str_t();

  str_t& operator=(const str_t& other);
  str_t& operator=(str_t&& other) noexcept;
  str_t& operator=(const char16_t* text);
  str_t& operator=(const char* text);
  // Replaces the text by `text` (all its units, as the view constructor takes them). A
  // record this handle alone holds keeps its block when the text fits: a string refilled
  // row after row allocates nothing.
  str_t& assign(std::u16string_view text);
  void swap(str_t& other) noexcept;

  // The process-wide allocator that handles made without one receive. Installed once at
  // start-up, before other threads exist.
  static void set_default_allocator(BufferAllocator* alloc);
  static BufferAllocator* get_default_allocator();

  // Reading.
  int length() const;
  bool empty() const;
  const char16_t* c_str() const;  // never null
  const char16_t* at(int index) const { return c_str() + index; }
  std::u16string_view view() const;
  const char* narrow() const;     // UTF-8 copy, cached in the record; never null

  // Comparison. Case-sensitive compares give exactly -1, 0 or 1 (ordinal on UTF-16 units);
  // case-insensitive ones compare through `char_to_upper` and give a signed difference.
  // A null text is less than any non-empty string and equal to an empty one.
  int compare(const char16_t* text, bool case_sensitive = true) const;
  int compare(const str_t& other, bool case_sensitive = true) const;
  int compare(const char* narrow_text, bool case_sensitive = true) const;
  bool equals(const char16_t* text, bool case_sensitive = true) const { return compare(text, case_sensitive) == 0; }
  bool equals(const str_t& other, bool case_sensitive = true) const { return compare(other, case_sensitive) == 0; }
  bool operator==(const char16_t* text) const { return compare(text) == 0; }
  bool operator==(const str_t& other) const { return compare(other) == 0; }
  bool operator==(const char* narrow_text) const { return compare(narrow_text) == 0; }
  bool operator<(const str_t& other) const { return compare(other) < 0; }
  bool operator>(const str_t& other) const { return compare(other) > 0; }
  bool operator<=(const str_t& other) const { return compare(other) <= 0; }
  bool operator>=(const str_t& other) const { return compare(other) >= 0; }

  // Searching: the index of the first occurrence at or after `start`, or -1 (also for a
  // null or empty needle, an empty string, or a start outside 0..length).
  int find(const char16_t* needle, int start = 0) const;
  int find(const str_t& needle, int start = 0) const;
  int find(const char* narrow_needle, int start = 0) const;
  // Writes the index only when found.
  bool find(const char16_t* needle, int start, int* index) const;
  int rfind(char16_t unit) const;
  int rfind(char narrow_char) const;

  // Substrings: new strings with the string default allocator, or copies of this one
  // (sharing its record) when they cover all of it.
  str_t mid(int start, int count = -1) const;  // count -1: to the end
  str_t left(int n) const { return mid(0, n); }
  str_t right(int n) const;                    // negative n: all
  str_t span_excluding(const char16_t* set) const;

  // Modifying: each first gives the handle a record of its own.
  void make_unique();
  // Writable pointer to the units; the record stops being shareable.
  char16_t* buffer();
  char16_t* buffer_at(int index) { return buffer() + index; }
  void reserve(int n);
  // White space as `char_is_space` (core/unicode.h); trim never counts the trailing run
  // past the leading one.
  void trim_left() { trim_spaces(false); }
  void trim() { trim_spaces(true); }
  void to_upper();
  void to_lower();
  void append(char16_t unit);
  void append(const char16_t* text);
  void append(const str_t& text);
  void append(const char* narrow_text);
  str_t& operator+=(char16_t unit) { append(unit); return *this; }
  str_t& operator+=(const char16_t* text) { append(text); return *this; }
  str_t& operator+=(const str_t& text) { append(text); return *this; }
  str_t operator+(const char16_t* text) const;
  str_t operator+(const str_t& text) const;
  str_t operator+(const char* narrow_text) const;
  // Replace every occurrence; return the count.
  int replace(char16_t from, char16_t to);
  int replace(char from, char to);
  int replace(const str_t& from, const str_t& to);
  // flags: 1 the separator is a set of units, 2 drop empty pieces, 4 trim each piece.
  std::vector<str_t> split(const str_t& separator, int flags = 0) const;

  // Formatting; each replaces the text and returns the string. Defined with the core
  // formatter in core/wide_format.cc.
  str_t& printf(const char16_t* format, ...);
  str_t& format(const char16_t* format, ...);
  str_t& format_narrow(const char* format, ...);

  // The engine's UTF-8 form (see core/unicode.h).
  // Replaces the text by the decoding of a NUL-terminated UTF-8 text and returns the bytes of
  // UTF-16 produced (2 per unit). Null changes nothing and gives 0; text that does not
  // decode leaves the string empty and gives -1.
  int64_t assign_utf8(const char* utf8);
  size_t utf8_length() const;
  // Writes the longest part of the UTF-8 form that ends at a sequence boundary within
  // `size` - 1 bytes, and a terminator; returns the bytes written without the terminator.
  size_t to_utf8(char* out, size_t size) const;

  // On a string holding a path; both '/' and '\' separate.
  bool is_directory() const;
  bool file_exists() const;
  str_t file_name() const;
  // The part before the last separator (with it when `with_separator`); without one, the
  // part up to and including the last ':', or empty.
  str_t directory(bool with_separator = false) const;
  str_t extension() const;  // of file_name(), from the last '.' on; empty without one

  // The record and allocator (for inspection).
  const str_data_t* record() const { return data_; }
  BufferAllocator* allocator() const { return alloc_; }

 private:
  // Gives the handle a private record with room for `capacity` units, keeping the first
  // `length` units (the current text).
  void ensure_private(uint32_t capacity, uint32_t length);
  void append_units(const char16_t* units, size_t n);
  void trim_spaces(bool trailing);
  void assign_units(const char16_t* units, size_t n);
  // Adopts a record made for this handle.
  str_t(str_data_t* record, BufferAllocator* alloc) noexcept : data_(record), alloc_(alloc) {}
  // A new string (string default allocator) holding a followed by b.
  static str_t concat(std::u16string_view a, std::u16string_view b);
  friend str_t operator+(char16_t unit, const str_t& s);
  friend str_t operator+(const char* narrow_text, const str_t& s);
  friend str_t operator+(const char16_t* text, const str_t& s);

  str_data_t* data_;
  BufferAllocator* alloc_;
};

str_t operator+(char16_t unit, const str_t& s);
str_t operator+(const char* narrow_text, const str_t& s);
str_t operator+(const char16_t* text, const str_t& s);

// A string from the engine's UTF-8 form (`str_t::assign_utf8`); null gives an empty string.
str_t string_from_utf8(const char* utf8);
// A string from standard UTF-8 (surrogate pairs, U+FFFD for ill-formed input).
str_t string_from_utf8_system(const char* utf8);
// The engine's UTF-8 form of a string, exactly `str_t::utf8_length` bytes.
std::string to_utf8_std_string(const str_t& s);

}  // namespace sunvex
