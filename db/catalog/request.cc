#include "db/catalog/request.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "core/wide_format.h"
#include "db/base/engine_services.h"
#include "db/catalog/blob_reader.h"
#include "db/catalog/server_interface.h"

namespace qzd {

// --- request_stream_t ------------------------------------------------------------------

void request_stream_t::reset() {
  bytes_.reset();
  held_.clear();
}

void request_stream_t::truncate(size_t bytes, size_t held) {
  bytes_.truncate(bytes);
  if (held < held_.size()) held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(held), held_.end());
}

void request_stream_t::swap(request_stream_t& other) noexcept {
  bytes_.swap(other.bytes_);
  held_.swap(other.held_);
}

uint32_t request_stream_t::hold_shape(const sunvex::shp_t& shape) {
  held_.push_back(held_t{true, shape, {}});
  return static_cast<uint32_t>(held_.size() - 1);
}

uint32_t request_stream_t::hold_blob(const sunvex::blob_t& blob) {
  held_.push_back(held_t{false, {}, blob});
  return static_cast<uint32_t>(held_.size() - 1);
}

bool request_stream_t::held_shape(uint32_t index, sunvex::shp_t& out) const {
  if (index >= held_.size() || !held_[index].is_shape) return false;
  out = held_[index].shape;
  return true;
}

bool request_stream_t::held_blob(uint32_t index, sunvex::blob_t& out) const {
  if (index >= held_.size() || held_[index].is_shape) return false;
  out = held_[index].blob;
  return true;
}

// --- Writers ---------------------------------------------------------------------------

namespace {

template <class T>
void put(request_stream_t& s, T value) {
  s.write_raw(&value, sizeof value);
}

template <class T>
bool take(request_stream_t& s, T& value) {
  return s.read_exact<sizeof value>(&value);
}

// The tag of the next value; false at the end of the stream.
bool take_tag(request_stream_t& s, uint8_t& tag) { return take(s, tag); }

void tagged(request_stream_t& s, uint8_t tag) { put(s, tag); }

}  // namespace

namespace {

// Widens n ASCII bytes into n little-endian UTF-16 units at `out` (2n bytes), eight at a
// time; false at the first NUL or non-ASCII byte (what was widened by then is garbage).
bool widen_ascii(const uint8_t* bytes, size_t n, uint8_t* out) {
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at `at` checked and widened: a high bit set, or a zero byte, refuses
    // (the bit trick flags a zero byte and nothing else); each half's four bytes spread to
    // four 16-bit units.
    const auto widen8 = [&](size_t at) {
      uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0) return false;
      uint64_t low = word & 0xFFFFFFFFu, high = word >> 32;
      low = (low | (low << 16)) & 0x0000FFFF0000FFFFull;
      low = (low | (low << 8)) & 0x00FF00FF00FF00FFull;
      high = (high | (high << 16)) & 0x0000FFFF0000FFFFull;
      high = (high | (high << 8)) & 0x00FF00FF00FF00FFull;
      std::memcpy(out + 2 * at, &low, sizeof low);
      std::memcpy(out + 2 * at + 8, &high, sizeof high);
      return true;
    };
    if (n >= 8) {
      for (; i + 8 <= n; i += 8)
        if (!widen8(i)) return false;
      // The last few bytes as the eight that end the text (those before them again).
      return i == n || widen8(n - 8);
    }
  }
  for (; i < n; ++i) {
    if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
    out[2 * i] = bytes[i];
    out[2 * i + 1] = 0;
  }
  return true;
}

}  // namespace

bool stream_write_ascii_wstr(request_stream_t& s, std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  // Tag, length (as a tagged int) and units straight into the chunk being written when
  // they fit there, else through a piece on the stack once the bytes are known to be ASCII.
  constexpr size_t kHead = 1 + 1 + sizeof(int32_t);
  if (n <= request_stream_t::kPiece) {
    if (uint8_t* room = s.bytes().room(kHead + 2 * n)) {
      if (!widen_ascii(bytes, n, room + kHead)) return false;
      room[0] = kTagString;
      room[1] = kTagInt;
      const auto units = static_cast<int32_t>(n);
      std::memcpy(room + 2, &units, sizeof units);
      s.bytes().commit(kHead + 2 * n);
      return true;
    }
  }
  uint8_t piece[512];
  for (size_t i = 0; i < n; i += sizeof piece / 2)
    if (!widen_ascii(bytes + i, std::min(n - i, sizeof piece / 2), piece)) return false;
  tagged(s, kTagString);
  stream_write_int(s, static_cast<int32_t>(n));
  for (size_t i = 0; i < n; i += sizeof piece / 2) {
    const size_t units = std::min(n - i, sizeof piece / 2);
    widen_ascii(bytes + i, units, piece);
    s.write_raw(piece, 2 * units);
  }
  return true;
}

void stream_write_wstr(request_stream_t& s, const char16_t* text, size_t units) {
  tagged(s, kTagString);
  if (!text) units = 0;
  stream_write_int(s, static_cast<int32_t>(units));
  if (units) s.write_raw(text, units * sizeof(char16_t));
}

void stream_write_wstr(request_stream_t& s, const char16_t* text) {
  stream_write_wstr(s, text, text ? std::char_traits<char16_t>::length(text) : 0);
}

void stream_write_shape(request_stream_t& s, const sunvex::shp_t& shape) {
  tagged(s, kTagShape);
  put(s, s.hold_shape(shape));
}

void stream_write_blob(request_stream_t& s, const sunvex::blob_t& blob) {
  tagged(s, kTagBlob);
  put(s, s.hold_blob(blob));
}

void stream_write_blob_ref(request_stream_t& s, uint32_t handle, int64_t size) {
  tagged(s, kTagBlobRef);
  put(s, handle);
  put(s, size);
}

void stream_write_raster(request_stream_t& s, const raster_record_t& raster) {
  tagged(s, kTagRaster);
  s.write_raw(raster.words, sizeof raster.words);
  put(s, s.hold_blob(raster.samples));
  put(s, s.hold_blob(raster.mask));
}

// --- Readers ---------------------------------------------------------------------------

bool stream_read_tagged_across(request_stream_t& s, void* out, size_t n) {
  uint8_t tag;
  if (!take_tag(s, tag) || tag == kTagNull) return false;
  uint8_t value[8];
  if (n > sizeof value || s.read_raw(value, n) != n) return false;
  std::memcpy(out, value, n);
  return true;
}

namespace {

// The unit count of a string value (after its tag).
bool read_length(request_stream_t& s, int32_t& n) { return stream_read_int(s, n) && n >= 0; }

// The units of a text before its first NUL (all when it has none); `units` may lie at any
// address.
size_t units_before_nul(const uint8_t* units, size_t n) {
  size_t i = 0;
  // Four units at a time while none of them is NUL (the bit trick flags a zero unit and
  // nothing else in a word that has none).
  constexpr uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    std::memcpy(&word, units + 2 * i, sizeof word);
    if (((word - kLow) & ~word & kHigh) != 0) break;
  }
  for (; i < n; ++i) {
    char16_t unit;
    std::memcpy(&unit, units + 2 * i, sizeof unit);
    if (unit == 0) return i;
  }
  return n;
}

}  // namespace

bool stream_read_wstr(request_stream_t& s, str_t& out) {
  // The common short text lying whole in the chunk being read goes from there into the
  // string at once: tag, the length as a tagged int, the units.
  constexpr size_t kHead = 1 + 1 + sizeof(int32_t);
  if (const uint8_t* head = s.bytes().peek(kHead); head != nullptr && head[0] != kTagNull && head[1] != kTagNull) {
    int32_t length;
    std::memcpy(&length, head + 2, sizeof length);
    const size_t bytes = 2 * static_cast<size_t>(length);
    if (length >= 0 && (reinterpret_cast<uintptr_t>(head + kHead) & 1) == 0 &&
        s.bytes().peek(kHead + bytes) != nullptr) {
      const auto* units = reinterpret_cast<const char16_t*>(head + kHead);
      out.assign(std::u16string_view(units, units_before_nul(head + kHead, static_cast<size_t>(length))));
      s.bytes().skip_read(kHead + bytes);
      return true;
    }
  }
  uint8_t tag;
  int32_t n;
  if (!take_tag(s, tag) || tag == kTagNull || !read_length(s, n)) return false;
  // Read piece by piece, so that a length the stream does not hold allocates nothing.
  char16_t piece[512];
  size_t left = static_cast<size_t>(n);
  if (left <= 512) {
    // The common short text goes from the piece into the string at once.
    const size_t got = s.read_raw(piece, left * sizeof(char16_t));
    if (got != left * sizeof(char16_t)) return false;
    // The text ends at its first NUL, as a string made from the units would.
    const std::u16string_view units(piece, left);
    out.assign(units.substr(0, units.find(u'\0')));
    return true;
  }
  std::u16string text;
  while (left > 0) {
    const size_t want = left < 512 ? left : 512;
    const size_t got = s.read_raw(piece, want * sizeof(char16_t));
    text.append(piece, got / sizeof(char16_t));
    if (got != want * sizeof(char16_t)) return false;
    left -= want;
  }
  out = str_t(text.c_str(), static_cast<int>(text.size()));
  return true;
}

bool stream_read_wstr_bounded(request_stream_t& s, char16_t* buffer, size_t capacity) {
  uint8_t tag;
  int32_t n;
  if (!buffer || capacity == 0) return false;
  if (!take_tag(s, tag) || tag == kTagNull || !read_length(s, n)) return false;
  const size_t units = static_cast<size_t>(n);
  const size_t keep = units < capacity - 1 ? units : capacity - 1;
  const size_t got = s.read_raw(buffer, keep * sizeof(char16_t)) / sizeof(char16_t);
  buffer[got] = 0;
  if (got != keep) return false;
  // The rest is read and dropped so that the next value is where the reader expects it.
  char16_t drop[256];
  for (size_t left = units - keep; left > 0;) {
    const size_t want = left < 256 ? left : 256;
    if (s.read_raw(drop, want * sizeof(char16_t)) != want * sizeof(char16_t)) return false;
    left -= want;
  }
  return true;
}

bool stream_read_shape(request_stream_t& s, sunvex::shp_t& out) {
  out = sunvex::shp_t();
  uint8_t tag;
  uint32_t index;
  if (!take_tag(s, tag) || tag != kTagShape || !take(s, index)) return false;
  return s.held_shape(index, out);
}

bool stream_read_blob(request_stream_t& s, sunvex::blob_t& out) {
  out = sunvex::blob_t();
  uint8_t tag;
  uint32_t index;
  if (!take_tag(s, tag) || tag != kTagBlob || !take(s, index)) return false;
  return s.held_blob(index, out);
}

bool stream_read_raster(request_stream_t& s, raster_record_t& out) {
  out = raster_record_t();
  uint8_t tag;
  raster_record_t value;
  uint32_t samples, mask;
  if (!take_tag(s, tag) || tag != kTagRaster) return false;
  if (s.read_raw(value.words, sizeof value.words) != sizeof value.words) return false;
  if (!take(s, samples) || !take(s, mask)) return false;
  if (!s.held_blob(samples, value.samples) || !s.held_blob(mask, value.mask)) return false;
  out = value;
  return true;
}

bool stream_read_blob_ref(request_stream_t& s, blob_ref_t& ref, sunvex::blob_t& local) {
  ref = blob_ref_t();
  local = sunvex::blob_t();
  uint8_t tag;
  if (!take_tag(s, tag)) return false;
  if (tag == kTagBlobRef) return take(s, ref.handle) && take(s, ref.size) && ref.size >= 0;
  uint32_t index;
  if (tag != kTagBlob || !take(s, index)) return false;
  return s.held_blob(index, local);
}

// --- cli_request_t / inproc_request_t ----------------------------------------------------

cli_request_t::cli_request_t(cell_word_t* message) : message_(message) {
  if (message && int_array_count(message) > 2) transaction_ = static_cast<uint32_t>(cell_int(message[2]));
}

inproc_request_t::inproc_request_t(cell_word_t* message, client_instance_t* client,
                                   server_instance_t* server, log_instance_t* log)
    : cli_request_t(message), client_(client), server_(server), log_(log) {}

inproc_request_t::inproc_request_t() : cli_request_t(nullptr) {}

int inproc_request_t::perform() {
  if (!server_ || !server_->server) return -1;
  return static_cast<server_stub_t*>(server_->server)->perform(*this) ? 1 : 0;
}

int64_t inproc_request_t::append_stream(sess_t& source) {
  uint8_t piece[request_stream_t::kPiece];
  int64_t total = 0;
  for (;;) {
    const size_t got = source.read(piece, sizeof piece);
    if (got == 0) return total;
    stream_.write_raw(piece, got);
    total += static_cast<int64_t>(got);
  }
}

bool inproc_request_t::read_blob_ref(blob_io_t& out) {
  blob_ref_t ref;
  sunvex::blob_t local;
  if (!stream_read_blob_ref(stream_, ref, local)) {
    out = blob_io_t();
    return false;
  }
  if (ref.handle != 0) {
    out = blob_io_t(std::make_shared<server_blob_source_t>(connection(), transaction(), ref.handle,
                                                           ref.size));
  } else {
    out = blob_io_t::from_bytes(local.view());
  }
  return true;
}

void inproc_request_t::error_reply(int32_t code, const char16_t* uri, const char16_t* message,
                                   const char16_t* reason) {
  const char16_t* status = code == 100 ? u"Bad Request" : code == 101 ? u"Not Found" : u"";
  char16_t line[4096];
  format_wide_bounded(line, 4096, u"%ls %ls %ls %ls", status, message ? message : u"",
                      uri ? uri : u"", reason ? reason : u"");
  stream_write_wstr(stream_, line);
  stream_.rewind();
}

inproc_request_t* new_inproc_request(cell_word_t* message, client_instance_t* client,
                                     server_instance_t* server, log_instance_t* log) {
  auto* request = new (std::nothrow) inproc_request_t(message, client, server, log);
  if (request && !request->valid()) {
    delete request;
    return nullptr;
  }
  return request;
}

void release_inproc_request(cli_request_t** holder) {
  if (!holder || !*holder) return;
  delete *holder;
  *holder = nullptr;
}

void pump_request(cli_request_t& request) {
  while (request.pump() >= 0) {
  }
}

namespace {

class bounded_units_t final : public sunvex::wide_sink {
 public:
  bounded_units_t(char16_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void write(const char16_t* units, size_t count) override {
    const size_t room = capacity_ - 1 - length_;
    if (count > room) count = room;
    std::memcpy(out_ + length_, units, count * sizeof(char16_t));
    length_ += count;
  }
  size_t finish() {
    out_[length_] = 0;
    return length_;
  }

 private:
  char16_t* out_;
  size_t capacity_;
  size_t length_ = 0;
};

}  // namespace

size_t format_wide_bounded(char16_t* buffer, size_t capacity, const char16_t* format, ...) {
  if (!buffer || capacity == 0) return 0;
  bounded_units_t sink(buffer, capacity);
  va_list args;
  va_start(args, format);
  sunvex::vformat_wide(sink, format, args);
  va_end(args);
  return sink.finish();
}

}  // namespace qzd
