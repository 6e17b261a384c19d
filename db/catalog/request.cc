#include "db/catalog/request.h"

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

void stream_write_null(request_stream_t& s) { tagged(s, kTagNull); }
void stream_write_word(request_stream_t& s, uint32_t word) { put(s, word); }

void stream_write_int(request_stream_t& s, int32_t value) {
  tagged(s, kTagInt);
  put(s, value);
}

void stream_write_int64(request_stream_t& s, int64_t value) {
  tagged(s, kTagInt64);
  put(s, value);
}

void stream_write_double(request_stream_t& s, double value) {
  tagged(s, kTagDouble);
  put(s, value);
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

bool stream_read_word(request_stream_t& s, uint32_t& out) { return take(s, out); }

namespace {

// A tag other than null, then a payload of T.
template <class T>
bool read_tagged(request_stream_t& s, T& out) {
  uint8_t tag;
  if (!take_tag(s, tag) || tag == kTagNull) return false;
  T value;
  if (!take(s, value)) return false;
  out = value;
  return true;
}

// The unit count of a string value (after its tag).
bool read_length(request_stream_t& s, int32_t& n) { return stream_read_int(s, n) && n >= 0; }

}  // namespace

bool stream_read_int(request_stream_t& s, int32_t& out) { return read_tagged(s, out); }
bool stream_read_int64(request_stream_t& s, int64_t& out) { return read_tagged(s, out); }
bool stream_read_double(request_stream_t& s, double& out) { return read_tagged(s, out); }

bool stream_read_wstr(request_stream_t& s, str_t& out) {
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
