/*
 * Implements a UTF-16 string whose handles share a reference-counted record holding the units, a
 * cached length and a lazily built UTF-8 copy. An empty string normally has no record at all.
 * Assignments build a fresh record before dropping the old one, while in-place edits first make
 * the record private and then invalidate the UTF-8 copy. Handing out a writable pointer marks the
 * record unshareable: from then on copies duplicate the units and the length is found by scanning.
 * Searching, splitting, UTF-8 conversion and file name helpers are built on views of that record.
 */
#include "core/str.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "core/unicode.h"
#include "platform/file_system.h"
#include "platform/text_convert.h"

namespace sunvex {
namespace {

using traits = std::char_traits<char16_t>;

// Null means that no default was set. The release store in the setter pairs with the acquire load
// below, so a thread that sees the pointer also sees the allocator as it was set up before.
std::atomic<BufferAllocator*> g_str_default_allocator{nullptr};

// An explicit allocator wins, then the one set as default, then `default_string_allocator()`.
// Strings resolve this once at construction, so a later change of default does not reach strings
// that already exist.
BufferAllocator* resolve_str_allocator(BufferAllocator* alloc) {
  if (alloc) return alloc;
  BufferAllocator* d = g_str_default_allocator.load(std::memory_order_acquire);
  return d ? d : default_string_allocator();
}

void* str_raw_alloc(BufferAllocator* alloc, size_t bytes) {
  // The allocator takes a 32-bit size. Without this test a request of 0x100000004 bytes would be
  // cut to 4 and then overrun.
  if (bytes > UINT32_MAX) throw std::bad_alloc();
  void* p = alloc->alloc(static_cast<uint32_t>(bytes));
  if (!p) throw std::bad_alloc();
  return p;
}

// A block of n + 1 units. At least 4 bytes, so that allocators which align by request size
// (the pool aligns requests below 4 bytes to 1) still align it for 16-bit units.
char16_t* alloc_units(BufferAllocator* alloc, uint32_t n) {
  if (!alloc) return new char16_t[size_t{n} + 1];
  const size_t bytes = std::max<size_t>((size_t{n} + 1) * sizeof(char16_t), 4);
  return static_cast<char16_t*>(str_raw_alloc(alloc, bytes));
}

// `alloc` must be the one the block came from, null included, because null selects `new[]` and
// `delete[]`.
void free_units(BufferAllocator* alloc, char16_t* p) {
  if (!p) return;
  if (alloc) alloc->free(p);
  else delete[] p;
}

char* alloc_bytes(BufferAllocator* alloc, size_t n) {
  return alloc ? static_cast<char*>(str_raw_alloc(alloc, n)) : new char[n];
}

void free_bytes(BufferAllocator* alloc, char* p) {
  if (!p) return;
  if (alloc) alloc->free(p);
  else delete[] p;
}

// The gate from 64-bit sizes to the record's 32-bit fields; lengths computed by adding or
// replacing pass through here before memory is requested.
uint32_t checked_capacity(size_t n) {
  if (n > str_data_t::kMaxCapacity) throw std::bad_alloc();
  return static_cast<uint32_t>(n);
}

// Narrow copies are built under one of a few locks chosen by the record's address, so that
// threads reading one shared record build and publish its copy once.
std::mutex& narrow_lock(const void* record) {
  // The shift drops the low address bits, which hardly differ between heap blocks. A record at
  // 0x1230 gives 0x123 = 291, and 291 % 64 picks lock 35. Two records may share a lock, which
  // costs waiting but not correctness.
  constexpr size_t kStripes = 64;
  static std::mutex* const locks = new std::mutex[kStripes];  // never destroyed: see allocators
  return locks[(reinterpret_cast<uintptr_t>(record) >> 4) % kStripes];
}

std::u16string narrow_to_wide(const char* text) {
  return text ? platform::utf8_to_utf16(text) : std::u16string();
}

// Tests the bound before reading, so `text` needs no terminator when it holds at least `max`
// units.
size_t bounded_length(const char16_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n]) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Output sinks

void out_str_stream_buf::write(const char16_t* text) {
  if (!text) return;
  for (; *text; ++text) put(*text);
}

void out_str_stream_count::write(const char16_t* text) {
  if (text) count += static_cast<int32_t>(traits::length(text));
}

// ---------------------------------------------------------------------------------------
// Record

str_data_t* str_data_t::make(BufferAllocator* alloc, const char16_t* text, uint32_t length, uint32_t capacity) {
  // One allocation: the record, then its first block rounded up to 8 bytes.
  const size_t block_bytes = ((size_t{capacity} + 1) * sizeof(char16_t) + 7) & ~size_t{7};
  // For capacity 5 the block needs 6 units or 12 bytes, rounded up to 16. The extra unit is room
  // for the terminator.
  const size_t bytes = sizeof(str_data_t) + block_bytes;
  void* memory = alloc ? str_raw_alloc(alloc, bytes) : ::operator new(bytes);
  str_data_t* r = new (memory) str_data_t(alloc);
  r->chars = r->inline_block();
  r->capacity = capacity;
  // `text` may be null when `length` is 0: callers use that to get an unfilled block, write the
  // units themselves and then call `set_length`.
  if (length) std::memcpy(r->chars, text, length * sizeof(char16_t));
  r->set_length(length);
  return r;
}

// Once a raw pointer has been handed out the cached length cannot be relied on, so an unshareable
// record is scanned up to its terminator.
uint32_t str_data_t::text_length() const {
  return shareable ? cached_length : static_cast<uint32_t>(traits::length(chars));
}

void str_data_t::release() {
  // `fetch_sub` returns the count before the decrement, so 1 means this was the last reference.
  // The acquire-release order makes what other threads did with the record visible before it is
  // destroyed.
  if (refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Copied out because the record is destroyed before its own memory is given back.
  BufferAllocator* const a = alloc;
  // The inline block is part of the record's allocation; only a block that `reserve` put in its
  // place is freed separately.
  if (chars != inline_block()) free_units(a, chars);
  free_bytes(a, narrow);
  this->~str_data_t();
  if (a) a->free(this);
  else ::operator delete(this);
}

// Grows the block while the record keeps its address. It modifies the record without checking the
// reference count; `ensure_private` calls it only for a sole owner. An inline block that is
// replaced stays unused until the record is released.
void str_data_t::reserve(uint32_t n) {
  if (capacity >= n) return;
  // Must be read before `chars` and `shareable` change, since an unshareable record finds its
  // length by scanning the old block.
  const uint32_t len = text_length();
  char16_t* block = alloc_units(alloc, n);
  std::memcpy(block, chars, len * sizeof(char16_t));
  if (chars != inline_block()) free_units(alloc, chars);
  chars = block;
  capacity = n;
  set_length(len);
  // Pointers handed out earlier refer to the old block, so the new one may be shared again. A
  // caller that wants the former flag kept has to save it, as `append_units` does.
  shareable = 1;
  invalidate_narrow();
}

const char* str_data_t::narrow_text() {
  // The fast path takes no lock: this acquire load pairs with the release store below, so a set
  // flag guarantees that `narrow` and its bytes are visible.
  if (narrow_valid.load(std::memory_order_acquire)) return narrow;
  std::lock_guard<std::mutex> hold(narrow_lock(this));
  // Another thread may have built the copy while this one waited. The mutex already orders the
  // accesses, so a relaxed load is enough.
  if (narrow_valid.load(std::memory_order_relaxed)) return narrow;
  const std::string utf8 = chars ? platform::utf16_to_utf8(chars) : std::string();
  char* copy = alloc_bytes(alloc, utf8.size() + 1);
  std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
  // An older copy is freed only after the new one is complete, so a failed conversion or
  // allocation leaves the record unchanged. Pointers to that older copy end here.
  free_bytes(alloc, narrow);
  narrow = copy;
  narrow_valid.store(1, std::memory_order_release);
  return narrow;
}

// ---------------------------------------------------------------------------------------
// Construction and assignment

void str_t::set_default_allocator(BufferAllocator* alloc) {
  g_str_default_allocator.store(alloc, std::memory_order_release);
}

BufferAllocator* str_t::get_default_allocator() { return resolve_str_allocator(nullptr); }

str_t::str_t() noexcept : data_(nullptr), alloc_(resolve_str_allocator(nullptr)) {}

str_t::str_t(BufferAllocator* alloc) noexcept : data_(nullptr), alloc_(resolve_str_allocator(alloc)) {}

str_t::str_t(const char16_t* text, BufferAllocator* alloc) : data_(nullptr), alloc_(resolve_str_allocator(alloc)) {
  if (text) assign_units(text, traits::length(text));
}

str_t::str_t(const char16_t* text, int max_length, BufferAllocator* alloc) : data_(nullptr), alloc_(resolve_str_allocator(alloc)) {
  // A negative limit takes the whole text, 0 gives an empty string, and a positive one counts
  // units and stops earlier at a terminator.
  if (!text || max_length == 0) return;
  assign_units(text, max_length < 0 ? traits::length(text) : bounded_length(text, max_length));
}

str_t::str_t(const char* text, int max_length, BufferAllocator* alloc) : data_(nullptr), alloc_(resolve_str_allocator(alloc)) {
  if (!text || max_length == 0) return;
  // Here the limit counts bytes, not characters: a limit of 1 on a text starting with a two-byte
  // character passes just its first byte to the conversion.
  const size_t n = max_length < 0 ? std::strlen(text) : strnlen(text, max_length);
  const std::u16string wide = platform::utf8_to_utf16(std::string_view(text, n));
  assign_units(wide.data(), wide.size());
}

str_t::str_t(std::u16string_view text, BufferAllocator* alloc) : data_(nullptr), alloc_(resolve_str_allocator(alloc)) {
  assign_units(text.data(), text.size());
}

str_t::str_t(const str_t& other) : data_(nullptr), alloc_(other.alloc_) {
  if (!other.data_) return;
  // Sharing only takes a reference. An unshareable record may still be written through a pointer
  // from `buffer()`, so its units are copied to keep the two strings independent. Either way the
  // copy takes over the other string's allocator.
  if (other.data_->shareable) {
    other.data_->add_ref();
    data_ = other.data_;
  } else {
    const std::u16string_view text = other.view();
    assign_units(text.data(), text.size());
  }
}

str_t::str_t(str_t&& other) noexcept : data_(other.data_), alloc_(other.alloc_) { other.data_ = nullptr; }

str_t::~str_t() {
  if (data_) data_->release();
}

str_t& str_t::operator=(const str_t& other) {
  // Nothing to do for the same object, the same record, or two empty strings where this one has no
  // record. In these cases the allocator is kept too; otherwise it comes from `other` with the
  // swap.
  if (this == &other || (data_ && data_ == other.data_) || (!data_ && other.empty())) return *this;
  // If making the copy throws, this string is untouched. After the swap `copy` holds the old
  // record and releases it on return.
  str_t copy(other);
  swap(copy);
  return *this;
}

str_t& str_t::operator=(str_t&& other) noexcept {
  if (this != &other && (data_ || other.data_)) {
    str_t taken(std::move(other));
    swap(taken);
  }
  return *this;
}

str_t& str_t::operator=(const char16_t* text) {
  assign_units(text, text ? traits::length(text) : 0);
  return *this;
}

str_t& str_t::operator=(const char* text) {
  const std::u16string wide = narrow_to_wide(text);
  assign_units(wide.data(), wide.size());
  return *this;
}

void str_t::swap(str_t& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(alloc_, other.alloc_);
}

// Replaces the record by a new one holding the units (no record for none). The new record
// is made before the old one is released, so the units may come from the old one.
str_t& str_t::assign(std::u16string_view text) {
  const size_t n = text.size();
  // Reuses the block when nobody else refers to the record, it is shareable and the units fit.
  // Zero units take the other path, which drops the record.
  if (n != 0 && data_ && data_->shareable && n <= data_->capacity &&
      data_->refcount.load(std::memory_order_acquire) == 1) {
    // `memmove` because `text` may be a view into this very block.
    std::memmove(data_->chars, text.data(), n * sizeof(char16_t));
    data_->set_length(static_cast<uint32_t>(n));
    data_->invalidate_narrow();
    return *this;
  }
  assign_units(text.data(), n);
  return *this;
}

void str_t::assign_units(const char16_t* units, size_t n) {
  str_data_t* fresh = nullptr;
  if (n) {
    const uint32_t len = checked_capacity(n);
    // Made before the release below, both because `units` may point into the old record and so
    // that a failed allocation leaves the string as it was. The capacity is exact, with no spare
    // room for later appends.
    fresh = str_data_t::make(alloc_, units, len, len);
  }
  if (data_) data_->release();
  data_ = fresh;
}

// ---------------------------------------------------------------------------------------
// Reading

int str_t::length() const { return data_ ? static_cast<int>(data_->text_length()) : 0; }

// Looks at the first unit rather than the length, so a record whose text was cleared through
// `buffer()` counts as empty as well.
bool str_t::empty() const { return !data_ || data_->chars[0] == 0; }

const char16_t* str_t::c_str() const { return data_ ? data_->chars : u""; }

std::u16string_view str_t::view() const {
  return data_ ? std::u16string_view(data_->chars, data_->text_length()) : std::u16string_view();
}

const char* str_t::narrow() const { return data_ ? data_->narrow_text() : ""; }

// ---------------------------------------------------------------------------------------
// Comparison

int str_t::compare(const char16_t* text, bool case_sensitive) const {
  // A null text compares like an empty one.
  if (!text) return empty() ? 0 : 1;
  if (empty()) return text[0] ? -1 : 0;
  const char16_t* s = data_->chars;
  if (case_sensitive) {
    for (;; ++s, ++text) {
      if (*s != *text) return *s < *text ? -1 : 1;
      if (!*s) return 0;
    }
  }
  for (;; ++s, ++text) {
    // The folding comparison returns a difference of units, not -1 or 1, so use only its sign:
    // "ab" against "a" reaches 'b' against the terminator and gives 98.
    if (!*s || !*text) return static_cast<int>(*s) - static_cast<int>(*text);
    const char16_t a = char_to_upper(*s), b = char_to_upper(*text);
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
  }
}

int str_t::compare(const str_t& other, bool case_sensitive) const {
  if (other.empty()) return empty() ? 0 : 1;
  if (empty()) return -1;
  if (case_sensitive) {
    // Compares by length, so units after an embedded zero count here, whereas the folding path
    // below stops at the first zero.
    const int c = view().compare(other.view());  // both lengths are known
    return (c > 0) - (c < 0);
  }
  return compare(other.data_->chars, false);
}

int str_t::compare(const char* narrow_text, bool case_sensitive) const {
  // The cast selects the UTF-16 overload; a bare `nullptr` would fit both pointer overloads.
  if (!narrow_text) return compare(static_cast<const char16_t*>(nullptr), case_sensitive);
  return compare(narrow_to_wide(narrow_text).c_str(), case_sensitive);
}

// ---------------------------------------------------------------------------------------
// Searching

int str_t::find(const char16_t* needle, int start) const {
  // An empty needle is never found, unlike in the standard library, where it matches at the start
  // position.
  if (!needle || !*needle || empty() || start < 0) return -1;
  const std::u16string_view text = view();
  if (static_cast<size_t>(start) > text.size()) return -1;
  const size_t at = text.find(needle, start);
  return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

int str_t::find(const str_t& needle, int start) const { return find(needle.c_str(), start); }

int str_t::find(const char* narrow_needle, int start) const {
  if (!narrow_needle) return -1;
  return find(narrow_to_wide(narrow_needle).c_str(), start);
}

bool str_t::find(const char16_t* needle, int start, int* index) const {
  const int at = find(needle, start);
  if (at < 0) return false;
  // `index` is written only on success, so a caller's earlier value survives a failed search.
  if (index) *index = at;
  return true;
}

int str_t::rfind(char16_t unit) const {
  const size_t at = view().rfind(unit);
  return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

int str_t::rfind(char narrow_char) const {
  const std::u16string wide = platform::utf8_to_utf16(std::string_view(&narrow_char, 1));
  // The conversion of a single byte may yield nothing; the test keeps `wide[0]` from being taken
  // as a unit to look for.
  return wide.empty() ? -1 : rfind(wide[0]);
}

// ---------------------------------------------------------------------------------------
// Substrings

str_t str_t::mid(int start, int count) const {
  const int len = length();
  // A negative start is moved to 0 without shortening the count: `mid(-2, 3)` of "abcdef" gives
  // "abc".
  if (start < 0) start = 0;
  if (start >= len) return str_t();
  const int available = len - start;
  // Comparing with what is left avoids computing `start + count`, which could overflow. With
  // length 6, start 4 and count 5, two units are available and two are taken.
  const int n = count < 0 || count > available ? available : count;
  // The whole text shares the record and keeps the allocator, while a real part is a new string
  // with the default allocator.
  if (start == 0 && n == len) return *this;
  return str_t(std::u16string_view(data_->chars + start, n));
}

str_t str_t::right(int n) const {
  const int len = length();
  // A negative `n` returns the whole string. An empty string also leaves here, since `n >= 0`
  // holds for it, so `data_` is not null below.
  if (n < 0 || n >= len) return *this;
  return str_t(std::u16string_view(data_->chars + (len - n), n));
}

str_t str_t::span_excluding(const char16_t* set) const {
  if (!set || !*set) return *this;
  const std::u16string_view text = view();
  const size_t at = text.find_first_of(set);
  if (at == std::u16string_view::npos) return *this;
  return str_t(text.substr(0, at));
}

// ---------------------------------------------------------------------------------------
// Modifying

void str_t::ensure_private(uint32_t capacity, uint32_t length) {
  // Afterwards `data_` is not null, has one reference and holds at least `capacity` units. A sole
  // owner grows in place and ignores `length`; otherwise the units are copied into a new record,
  // which an empty string gets too.
  if (data_ && data_->refcount.load(std::memory_order_acquire) == 1) {
    data_->reserve(capacity);
    return;
  }
  str_data_t* fresh = str_data_t::make(alloc_, c_str(), length, std::max(capacity, length));
  if (data_) data_->release();
  data_ = fresh;
}

// A string without a record stays without one, so callers make sure there is text before they use
// `data_` afterwards.
void str_t::make_unique() {
  if (data_ && data_->refcount.load(std::memory_order_acquire) != 1) {
    const uint32_t len = static_cast<uint32_t>(length());
    ensure_private(len, len);
  }
}

char16_t* str_t::buffer() {
  ensure_private(0, static_cast<uint32_t>(length()));
  // Later writes through the pointer go unnoticed, so copies must duplicate the units from now on.
  // The UTF-8 copy is invalidated only at this moment: finish writing before calling `narrow()`.
  data_->shareable = 0;
  data_->invalidate_narrow();
  return data_->chars;
}

void str_t::reserve(int n) {
  // Enough capacity ends the call even when the record is shared, so reserving does not by itself
  // make the string private.
  if (n <= 0 || (data_ && data_->capacity >= static_cast<uint32_t>(n))) return;
  ensure_private(checked_capacity(n), static_cast<uint32_t>(length()));
}

void str_t::trim_spaces(bool trailing) {
  const std::u16string_view text = view();
  size_t lead = 0;
  while (lead < text.size() && char_is_space(text[lead])) ++lead;
  size_t end = text.size();
  while (trailing && end > lead && char_is_space(text[end - 1])) --end;
  // Getting past this test means the text was not empty, so `data_` exists.
  if (lead == 0 && end == text.size()) return;
  const size_t keep = end - lead;
  // May move the text to another record, after which `text` must not be read; `lead` and `keep`
  // are plain counts and stay valid. For "  ab " with trailing trimming, lead is 2, end is 4 and
  // two units are kept.
  make_unique();
  std::memmove(data_->chars, data_->chars + lead, keep * sizeof(char16_t));
  data_->set_length(static_cast<uint32_t>(keep));
  data_->invalidate_narrow();
}

void str_t::to_upper() {
  if (empty()) return;
  // Other strings sharing the record must not see the change. The length is not set again, so the
  // conversion has to map each unit to exactly one unit.
  make_unique();
  wcs_to_upper(data_->chars);
  data_->invalidate_narrow();
}

void str_t::to_lower() {
  if (empty()) return;
  make_unique();
  wcs_to_lower(data_->chars);
  data_->invalidate_narrow();
}

void str_t::append_units(const char16_t* units, size_t n) {
  if (n == 0) return;
  const auto at = reinterpret_cast<uintptr_t>(units);
  // Detects units lying in this string's own block. Addresses are compared as integers because
  // ordering pointers into different arrays is unspecified. The copy lies outside the block, so
  // the recursion goes one level deep.
  if (data_ && at >= reinterpret_cast<uintptr_t>(data_->chars) &&
      at <= reinterpret_cast<uintptr_t>(data_->chars + data_->capacity)) {
    const std::u16string own(units, n);  // the block may move while it grows
    append_units(own.data(), n);
    return;
  }
  const size_t len = static_cast<size_t>(length());
  const uint32_t total = checked_capacity(len + n);
  // Growing in `reserve` marks the record shareable, so the flag is saved here and put back below:
  // a string opened through `buffer()` stays unshareable after an append.
  const uint8_t shareable = data_ ? data_->shareable : 1;
  // Asks for exactly the new length, so a series of appends reallocates each time unless `reserve`
  // was called first.
  ensure_private(total, static_cast<uint32_t>(len));
  std::memcpy(data_->chars + len, units, n * sizeof(char16_t));
  data_->set_length(total);
  data_->shareable = shareable;
  data_->invalidate_narrow();
}

void str_t::append(char16_t unit) {
  // A zero unit is ignored, as it would end the text.
  if (unit) append_units(&unit, 1);
}

void str_t::append(const char16_t* text) {
  if (text) append_units(text, traits::length(text));
}

void str_t::append(const str_t& text) {
  // A record shared with `text` outlives the unsharing below; this string's own block
  // (appending to itself) is handled by append_units.
  const std::u16string_view units = text.view();
  append_units(units.data(), units.size());
}

void str_t::append(const char* narrow_text) {
  const std::u16string wide = narrow_to_wide(narrow_text);
  append_units(wide.data(), wide.size());
}

str_t str_t::concat(std::u16string_view a, std::u16string_view b) {
  // The result uses the default allocator, whatever the operands use.
  BufferAllocator* const alloc = resolve_str_allocator(nullptr);
  const uint32_t total = checked_capacity(a.size() + b.size());
  if (total == 0) return str_t();
  str_data_t* r = str_data_t::make(alloc, a.data(), static_cast<uint32_t>(a.size()), total);
  if (!b.empty()) std::memcpy(r->chars + a.size(), b.data(), b.size() * sizeof(char16_t));
  r->set_length(total);
  return str_t(r, alloc);
}

str_t str_t::operator+(const char16_t* text) const {
  return concat(view(), text ? std::u16string_view(text) : std::u16string_view());
}

str_t str_t::operator+(const str_t& text) const { return concat(view(), text.view()); }

str_t str_t::operator+(const char* narrow_text) const { return concat(view(), narrow_to_wide(narrow_text)); }

str_t operator+(char16_t unit, const str_t& s) { return str_t::concat(std::u16string_view(&unit, unit ? 1 : 0), s.view()); }

str_t operator+(const char* narrow_text, const str_t& s) {
  return str_t::concat(narrow_to_wide(narrow_text), s.view());
}

str_t operator+(const char16_t* text, const str_t& s) {
  return str_t::concat(text ? std::u16string_view(text) : std::u16string_view(), s.view());
}

int str_t::replace(char16_t from, char16_t to) {
  // Searching first keeps a string without a match shared and shareable. A zero `from` is refused
  // because it is the terminator.
  if (from == to || from == 0 || rfind(from) < 0) return 0;
  // Rewrites through the buffer: the record stays unshareable afterwards.
  char16_t* p = buffer();
  int count = 0;
  // Replacing by zero cuts the text, since the length is then found by scanning: '-' to 0 in "a-b"
  // leaves "a" and returns 1.
  for (; *p; ++p) {
    if (*p == from) {
      *p = to;
      ++count;
    }
  }
  return count;
}

int str_t::replace(char from, char to) {
  if (from == to) return 0;
  const std::u16string a = platform::utf8_to_utf16(std::string_view(&from, 1));
  const std::u16string b = platform::utf8_to_utf16(std::string_view(&to, 1));
  // Indexing an empty `std::u16string` at 0 reads its terminator, so a `from` that converts to
  // nothing becomes 0 and replaces nothing.
  return replace(a[0], b[0]);
}

int str_t::replace(const str_t& from_text, const str_t& to_text) {
  if (from_text == to_text) return 0;
  // Hold both texts: either may be this string.
  const str_t from(from_text), to(to_text);
  const std::u16string_view f = from.view(), t = to.view();
  if (f.empty()) return 0;
  const std::u16string_view text = view();
  size_t at = text.find(f);
  if (at == std::u16string_view::npos) return 0;

  const uint8_t shareable = data_->shareable;
  int count = 0;
  if (f.size() == t.size()) {
    make_unique();
    char16_t* const chars = data_->chars;
    // `make_unique` may have moved the text, so the search goes on in the current block; `at` is
    // an offset and still holds. Each search starts behind the replacement, so inserted text is
    // not matched again.
    const std::u16string_view own(chars, text.size());
    for (; at != std::u16string_view::npos; at = own.find(f, at + f.size())) {
      std::memcpy(chars + at, t.data(), t.size() * sizeof(char16_t));
      ++count;
    }
    data_->invalidate_narrow();
  } else {
    std::vector<size_t> hits;
    for (; at != std::u16string_view::npos; at = text.find(f, at + f.size())) hits.push_back(at);
    count = static_cast<int>(hits.size());
    // Matches do not overlap, so the subtraction cannot go below zero. Replacing "aa" by "b" in
    // "aaa" finds one match and gives 3 - 2 + 1 = 2 units, "ba".
    const size_t out_len = text.size() - hits.size() * f.size() + hits.size() * t.size();
    BufferAllocator* const alloc = resolve_str_allocator(nullptr);
    // A record is made even when nothing remains, so restoring the flag through `data_` at the end
    // works for an empty result too.
    str_data_t* r = str_data_t::make(alloc, nullptr, 0, checked_capacity(out_len));
    char16_t* out = r->chars;
    size_t from_pos = 0;
    for (size_t hit : hits) {
      out = std::copy(text.data() + from_pos, text.data() + hit, out);
      out = std::copy(t.begin(), t.end(), out);
      from_pos = hit + f.size();
    }
    std::copy(text.data() + from_pos, text.data() + text.size(), out);
    r->set_length(static_cast<uint32_t>(out_len));
    *this = str_t(r, alloc);
  }
  data_->shareable = shareable;
  return count;
}

std::vector<str_t> str_t::split(const str_t& separator, int flags) const {
  std::vector<str_t> out;
  if (empty()) return out;
  // Bit 0 treats the separator as a set of single units, bit 1 drops empty pieces, bit 2 trims
  // pieces. Splitting "a, b" by ", " gives "a" and "b", but as a set it gives "a", an empty piece
  // and "b".
  const bool set_mode = flags & 1, drop_empty = flags & 2, trim_pieces = flags & 4;
  const std::u16string_view text = view(), sep = separator.view();
  const size_t step = set_mode ? 1 : sep.size();

  auto add = [&](std::u16string_view piece) {
    if (piece.empty()) {
      if (!drop_empty) out.emplace_back();
      return;
    }
    str_t s(piece);
    if (trim_pieces) s.trim();
    // Tested again after trimming, so a piece of spaces is dropped only when both flags are set.
    if (!(drop_empty && s.empty())) out.push_back(std::move(s));
  };

  size_t pos = 0;
  // An empty separator skips the loop and the whole text becomes one piece.
  while (!sep.empty()) {
    const size_t at = set_mode ? text.find_first_of(sep, pos) : text.find(sep, pos);
    if (at == std::u16string_view::npos) break;
    add(text.substr(pos, at - pos));
    pos = at + step;
    if (pos >= text.size()) {
      // A separator at the very end is followed by one more empty piece: "a,b," gives "a", "b" and
      // "".
      if (!drop_empty && !out.empty()) out.emplace_back();
      return out;
    }
  }
  add(text.substr(pos));
  return out;
}

// ---------------------------------------------------------------------------------------
// UTF-8

int64_t str_t::assign_utf8(const char* utf8) {
  // Null leaves the string unchanged, whereas text that cannot be decoded empties it and returns
  // -1. Otherwise the result is the number of UTF-16 bytes, twice the number of units.
  if (!utf8) return 0;
  const size_t bytes = std::strlen(utf8);
  // Short texts are decoded once into a scratch area; longer ones are counted first so
  // that the record gets its exact size.
  constexpr size_t kScratch = 256;
  if (bytes <= kScratch) {
    char16_t scratch[kScratch + 1];
    const char* in = utf8;
    // The scratch area is large enough because UTF-8 never has fewer bytes than the UTF-16 text
    // has units: 256 bytes give at most 256 units.
    const int64_t produced = utf8_decode(scratch, &in, bytes, sizeof scratch);
    if (produced < 0) {
      assign_units(nullptr, 0);
      return -1;
    }
    assign_units(scratch, static_cast<size_t>(produced / 2));
    return produced;
  }
  const char* in = utf8;
  const int64_t counted = utf8_decode(nullptr, &in, bytes, 0);
  if (counted < 0) {
    assign_units(nullptr, 0);
    return -1;
  }
  const uint32_t units = checked_capacity(static_cast<size_t>(counted / 2));
  str_data_t* fresh = nullptr;
  if (units) {
    fresh = str_data_t::make(alloc_, nullptr, 0, units);
    in = utf8;
    utf8_decode(fresh->chars, &in, bytes, (size_t{units} + 1) * sizeof(char16_t));
    fresh->set_length(units);
  }
  // Released only after decoding, so `utf8` may be this string's own `narrow()` text.
  if (data_) data_->release();
  data_ = fresh;
  return counted;
}

size_t str_t::utf8_length() const { return utf8_byte_count(c_str()); }

size_t str_t::to_utf8(char* out, size_t size) const {
  if (!out || size == 0) return 0;
  const std::u16string_view text = view();
  const char16_t* in = text.data();
  const char16_t* const end = in + text.size();
  // One byte is kept for the terminator, so the output is always terminated and the returned count
  // leaves it out.
  const size_t room = size - 1;
  size_t n = utf8_encode(out, &in, text.size(), room);
  // The codec writes a multi-byte sequence only when it ends before the last byte of its
  // output; one that ends exactly at the end of the room still fits here.
  if (in < end) {
    char tail[4];
    const char16_t* one = in;
    const size_t k = utf8_encode(tail, &one, 1, sizeof tail);
    // With "a" and a two-byte character in a room of 3, the codec stops at n = 1; k is 2 and 1 + 2
    // fills the room exactly. A larger sum means the character does not fit and the output ends
    // before it.
    if (n + k == room) {
      std::memcpy(out + n, tail, k);
      n += k;
    }
  }
  out[n] = 0;
  return n;
}

str_t string_from_utf8(const char* utf8) {
  str_t s;
  s.assign_utf8(utf8);
  return s;
}

str_t string_from_utf8_system(const char* utf8) {
  if (!utf8) return str_t();
  return str_t(std::u16string_view(platform::utf8_to_utf16(utf8)));
}

std::string to_utf8_std_string(const str_t& s) {
  std::string out(s.utf8_length(), '\0');
  // The room is exactly the encoded length, so a text ending in a multi-byte character depends on
  // the last step of `to_utf8` to come out whole.
  s.to_utf8(out.data(), out.size() + 1);  // the string's own terminator takes the NUL
  return out;
}

// ---------------------------------------------------------------------------------------
// File names

namespace {
constexpr std::u16string_view kSeparators = u"/\\";
}

bool str_t::is_directory() const { return !empty() && platform::is_directory(narrow()); }

bool str_t::file_exists() const { return !empty() && platform::file_exists(narrow()); }

str_t str_t::file_name() const {
  const size_t at = view().find_last_of(kSeparators);
  // A name ending in a separator gives an empty string, because `mid` then starts at the length.
  return at == std::u16string_view::npos ? *this : mid(static_cast<int>(at) + 1);
}

str_t str_t::directory(bool with_separator) const {
  const std::u16string_view text = view();
  const size_t at = text.find_last_of(kSeparators);
  if (at != std::u16string_view::npos) return left(static_cast<int>(at) + (with_separator ? 1 : 0));
  // Without a slash a colon ends the directory part and is kept whatever `with_separator` says:
  // "C:x" gives "C:".
  const size_t colon = text.rfind(u':');
  return colon == std::u16string_view::npos ? str_t() : left(static_cast<int>(colon) + 1);
}

str_t str_t::extension() const {
  // Searching the file name alone ignores dots in directories, so "a.b/c" has no extension. The
  // result includes the dot: "a.tar.gz" gives ".gz".
  const str_t name = file_name();
  const int dot = name.rfind(u'.');
  return dot < 0 ? str_t() : name.mid(dot);
}

}  // namespace sunvex
