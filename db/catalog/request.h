// Engine requests: the message a client sends, the byte stream that carries parameter
// values and the reply, and the in-process request object.
//
// Message: one 0x21 word array in the client's arena (db/base/arena.h). Word 0 is the
// request kind, word 1 the session handle, word 2 the transaction handle (0 = none); both
// handles and counts are boxed integer words (inline for -9999..9999, else the address of
// a 0x23 cell). Strings are addresses of 0x25 cells, lists of strings addresses of 0x21
// arrays of them, a missing string is 0. Further words by kind:
//
//   kind  operation                 further words                      reply
//    1    open session              -                                  raw word: session
//    2    close session             -                                  -
//    3    begin transaction         -                                  raw word: transaction
//    4    commit                    -                                  -
//    5    rollback                  -                                  -
//    6    list tables               w3 text (unused)                   int n, n tables
//    7    describe table            w3 name                            int 1 + table | int 0
//    8    create table              w3 name, w4 meta, w5 n, w6 n x {name, type, meta}
//    9-11 open insert/update/delete w3 table                           raw word: cursor
//   12    open select               w3 table, w4 n, w5 names, w6-w9 0  raw word: cursor
//   13    select by extent          as 12, w6 index name, w7 4 x 0x26 doubles (bit patterns)
//   14    select by ids             as 12, w8 n, w9 n x 0x24 {low, high}
//   15    execute cursor            w3 cursor, w4 parameter count, w5 client arena or 0
//   16    next batch                w3 cursor, w4 0, w5 0
//   17    close cursor              w3 cursor
//   18    select by other ids       w3 cursor, w4 rows wanted, w5 n,   as 16 (first batch)
//                                   w6 n x 0x24 {low, high}
//   19    create index              w3 table, w4 n, w5 names, w6 parameter text
//   20    alter column meta         w3 table, w4 column name, w5 column number, w6 meta
//   21    alter table meta          w3 table, w4 meta
//   22    prepare                   w3 text, w4 server-page flag       prepare reply
//   23    list locators             w3 text (unused)                   int n, n locators
//   24    get locator               w3 name                            int 1 + locator | int 0
//   26    get view                  w3 name                            int 1 + view | int 0
//   27    create view               w3 name, w4 query text, w5 meta
//   29    read blob piece           w3 blob, w4 bytes wanted, w5 first-piece flag
//                                                                      {int k, k raw bytes}...
// Kind 18 is the engine's own: its client sends it only to a select by ids it opened (the
// table keeps that record set to give it its next ids in one request). Kinds 25, 28 and any
// outside 1..29 have no meaning and produce no reply. Server
// objects (sessions, transactions, cursors, statements, blobs) are named by 32-bit ids of
// the server's handle table (db/catalog/handle_table.h), never by addresses.
//
// Reply values (little-endian), each a tag byte and a payload:
//   0x23 '#'  int32             4 bytes
//   0x24 '$'  int64             8 bytes
//   0x26 '&'  double            8 bytes
//   0x25 '%'  wide string       a '#' integer n (UTF-16 units), then 2n bytes
//   0x28 '('  null              -
//   0x36 '6'  shape             u32 index of the shape held by the stream
//   0x30 '0'  blob              u32 index of the byte buffer held by the stream
//   0x37 '7'  raster value      8 x i32 header words, then two u32 buffer indexes
//   0x31 '1'  server blob       u32 blob handle, then its i64 size
// Shapes, buffers and rasters stay in process: the stream keeps a shared copy of each
// value it carries (released when the stream is emptied), and the reader takes its own
// copy. Untagged values also occur: raw 32-bit words (handles) and raw byte runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/blob.h"
#include "core/blob_io.h"
#include "core/shape.h"
#include "core/str.h"
#include "core/variant.h"
#include "db/base/arena.h"
#include "db/base/memory_stream.h"

namespace qzd {

using sunvex::str_t;

class Connection;

enum class request_kind : int32_t {
  open_session = 1,
  close_session = 2,
  begin = 3,
  commit = 4,
  rollback = 5,
  list_tables = 6,
  describe_table = 7,
  create_table = 8,
  open_insert = 9,
  open_update = 10,
  open_delete = 11,
  open_select = 12,
  open_select_extent = 13,
  open_select_ids = 14,
  execute_cursor = 15,
  next_batch = 16,
  close_cursor = 17,
  // A select by ids given other ids (words 3 cursor, 4 rows wanted, 5 id count, 6 one
  // 0x24 {low, high} cell per id): executed at once, the reply as request 16's.
  execute_ids = 18,
  create_index = 19,
  alter_column_meta = 20,
  alter_table_meta = 21,
  prepare = 22,
  list_locators = 23,
  get_locator = 24,
  get_view = 26,
  create_view = 27,
  read_blob = 29,
  // Sets the step and byte budgets of the session's statements (words 3 and 4, 0 for the
  // defaults); answers false for an invalid session.
  set_statement_budget = 30,
};

constexpr cell_word_t kind_word(request_kind kind) { return static_cast<cell_word_t>(kind); }

// Reply tags.
inline constexpr uint8_t kTagInt = 0x23;
inline constexpr uint8_t kTagInt64 = 0x24;
inline constexpr uint8_t kTagString = 0x25;
inline constexpr uint8_t kTagDouble = 0x26;
inline constexpr uint8_t kTagNull = 0x28;
inline constexpr uint8_t kTagBlob = 0x30;
inline constexpr uint8_t kTagBlobRef = 0x31;
inline constexpr uint8_t kTagShape = 0x36;
inline constexpr uint8_t kTagRaster = 0x37;

// The class tag of in-process requests: the bytes "INPR".
inline constexpr uint32_t kInprocRequestKind = 0x52504E49;

// The byte stream of a request, with the in-process values it carries.
class request_stream_t {
 public:
  static constexpr size_t kPiece = memses_t::kChunkData;

  // Empties the bytes and drops the carried values.
  void reset();
  // Drops the bytes from `bytes` on and the carried values from index `held` on (a reply
  // cut back to its last whole row); the next read starts at the beginning.
  void truncate(size_t bytes, size_t held);
  size_t held_count() const { return held_.size(); }
  // Exchanges bytes, read positions and carried values with another stream.
  void swap(request_stream_t& other) noexcept;
  void rewind() { bytes_.seek_read(0); }
  size_t size() const { return bytes_.size(); }
  memses_t& bytes() { return bytes_; }

  void write_raw(const void* bytes, size_t count) { bytes_.write(bytes, count); }
  size_t read_raw(void* out, size_t count) { return bytes_.read(out, count); }
  template <size_t N>
  bool read_exact(void* out) { return bytes_.read_exact<N>(out); }

  // A carried value: its index for the stream; the readers validate indexes and kinds.
  uint32_t hold_shape(const sunvex::shp_t& shape);
  uint32_t hold_blob(const sunvex::blob_t& blob);
  bool held_shape(uint32_t index, sunvex::shp_t& out) const;
  bool held_blob(uint32_t index, sunvex::blob_t& out) const;

 private:
  struct held_t {
    bool is_shape;
    sunvex::shp_t shape;
    sunvex::blob_t blob;
  };
  memses_t bytes_;
  std::vector<held_t> held_;
};

// The server blob reference of a 0x31 value.
struct blob_ref_t {
  uint32_t handle = 0;
  int64_t size = 0;
};

// Writers and readers of reply values on any request stream. Readers answer false at the
// null tag or when the stream ends early; an unexpected tag makes the typed readers read
// the payload of the kind they expect (the tag's kind is not checked), the value readers
// (shape, blob, raster, blob reference) answer false.
// The fixed-size values are written inline, the tag and the payload in one write: a row is
// written a value at a time.
template <class T>
inline void stream_write_tagged(request_stream_t& s, uint8_t tag, T value) {
  uint8_t bytes[1 + sizeof(T)];
  bytes[0] = tag;
  std::memcpy(bytes + 1, &value, sizeof(T));
  if (uint8_t* room = s.bytes().room(sizeof bytes)) {
    std::memcpy(room, bytes, sizeof bytes);
    s.bytes().commit(sizeof bytes);
    return;
  }
  s.write_raw(bytes, sizeof bytes);
}
inline void stream_write_null(request_stream_t& s) {
  if (uint8_t* room = s.bytes().room(1)) {
    *room = kTagNull;
    s.bytes().commit(1);
    return;
  }
  s.write_raw(&kTagNull, 1);
}
inline void stream_write_word(request_stream_t& s, uint32_t word) { s.write_raw(&word, sizeof word); }
inline void stream_write_int(request_stream_t& s, int32_t value) { stream_write_tagged(s, kTagInt, value); }
inline void stream_write_int64(request_stream_t& s, int64_t value) { stream_write_tagged(s, kTagInt64, value); }
inline void stream_write_double(request_stream_t& s, double value) { stream_write_tagged(s, kTagDouble, value); }
// Stored text of ASCII bytes other than NUL as a wide string (each byte one unit): false,
// with nothing written, when a byte is NUL or not ASCII.
bool stream_write_ascii_wstr(request_stream_t& s, std::string_view bytes);
// A null text is written with length 0.
void stream_write_wstr(request_stream_t& s, const char16_t* text);
void stream_write_wstr(request_stream_t& s, const char16_t* text, size_t units);
void stream_write_shape(request_stream_t& s, const sunvex::shp_t& shape);
void stream_write_blob(request_stream_t& s, const sunvex::blob_t& blob);
void stream_write_blob_ref(request_stream_t& s, uint32_t handle, int64_t size);
void stream_write_raster(request_stream_t& s, const raster_record_t& raster);

// A tag other than null and n payload bytes into `out` read piece by piece (the value lies
// across two chunks, or the stream ends early).
bool stream_read_tagged_across(request_stream_t& s, void* out, size_t n);
// A tag other than null and a payload of T: inline when the chunk being read holds both.
template <class T>
inline bool stream_read_tagged(request_stream_t& s, T& out) {
  if (const uint8_t* p = s.bytes().peek(1 + sizeof(T)); p != nullptr && p[0] != kTagNull) {
    std::memcpy(&out, p + 1, sizeof(T));
    s.bytes().skip_read(1 + sizeof(T));
    return true;
  }
  return stream_read_tagged_across(s, &out, sizeof(T));
}
inline bool stream_read_word(request_stream_t& s, uint32_t& out) { return s.read_exact<sizeof out>(&out); }
inline bool stream_read_int(request_stream_t& s, int32_t& out) { return stream_read_tagged(s, out); }
inline bool stream_read_int64(request_stream_t& s, int64_t& out) { return stream_read_tagged(s, out); }
inline bool stream_read_double(request_stream_t& s, double& out) { return stream_read_tagged(s, out); }
bool stream_read_wstr(request_stream_t& s, str_t& out);
// At most capacity - 1 units into `buffer`, terminated; the units that do not fit are read
// and dropped so that the stream stays aligned.
bool stream_read_wstr_bounded(request_stream_t& s, char16_t* buffer, size_t capacity);
bool stream_read_shape(request_stream_t& s, sunvex::shp_t& out);
bool stream_read_blob(request_stream_t& s, sunvex::blob_t& out);
bool stream_read_raster(request_stream_t& s, raster_record_t& out);
// Tag 0x31 fills `ref` (and leaves `local` empty); tag 0x30 fills `local` (ref.handle 0).
bool stream_read_blob_ref(request_stream_t& s, blob_ref_t& ref, sunvex::blob_t& local);

// A request: the message, its stream and the connection that issued it. Writers take an
// optional target stream (null: the request's own).
class cli_request_t {
 public:
  virtual ~cli_request_t() = default;

  // The SERVER instance's answer for the request; -1 without a server.
  virtual int perform() = 0;
  virtual void reset() = 0;
  // Drives a remote exchange: negative when there is nothing more (always in process).
  virtual int pump() = 0;
  // Appends what `source` holds from its read position, in pieces of at most 4088 bytes;
  // answers the bytes appended.
  virtual int64_t append_stream(sess_t& source) = 0;
  virtual void write_raw(const void* bytes, size_t count) = 0;
  virtual void write_null(request_stream_t* target = nullptr) = 0;
  virtual void write_word(uint32_t word, request_stream_t* target = nullptr) = 0;
  virtual void write_int(int32_t value, request_stream_t* target = nullptr) = 0;
  virtual void write_int64(int64_t value, request_stream_t* target = nullptr) = 0;
  virtual void write_double(double value, request_stream_t* target = nullptr) = 0;
  virtual void write_wstr(const char16_t* text, request_stream_t* target = nullptr) = 0;
  // The first `units` units of `text`, whose length is known (no terminator looked for).
  virtual void write_wstr_units(const char16_t* text, size_t units, request_stream_t* target = nullptr) = 0;
  virtual void write_shape(const sunvex::shp_t& shape, request_stream_t* target = nullptr) = 0;
  virtual void write_blob(const sunvex::blob_t& blob, request_stream_t* target = nullptr) = 0;
  // The server handle and size of a blob reference.
  virtual void write_blob_ref(const blob_ref_t& ref, request_stream_t* target = nullptr) = 0;
  virtual void write_raster(const raster_record_t& raster, request_stream_t* target = nullptr) = 0;
  virtual void rewind() = 0;
  // True when all `count` bytes were read.
  virtual bool read_raw(void* out, size_t count) = 0;
  virtual bool read_word(uint32_t& out) = 0;
  virtual bool read_int(int32_t& out) = 0;
  virtual bool read_int64(int64_t& out) = 0;
  virtual bool read_double(double& out) = 0;
  virtual bool read_wstr(str_t& out) = 0;
  virtual bool read_wstr_bounded(char16_t* buffer, size_t capacity) = 0;
  // The old value is released first.
  virtual bool read_shape(sunvex::shp_t& out) = 0;
  virtual bool read_blob(sunvex::blob_t& out) = 0;
  // A blob stream bound to this request's connection and transaction (0x31), or over the
  // local bytes (0x30).
  virtual bool read_blob_ref(blob_io_t& out) = 0;
  virtual bool read_raster(raster_record_t& out) = 0;
  virtual uint32_t kind() const = 0;
  // Writes "<status> <message> <uri> <reason>" as one string (status "Bad Request" for code
  // 100, "Not Found" for 101, else empty) and rewinds.
  virtual void error_reply(int32_t code, const char16_t* uri, const char16_t* message,
                           const char16_t* reason) = 0;

  // The message (null for a stream-only request); the server unboxes words in place.
  cell_word_t* message() const { return message_; }
  // Word 2 of the message, unboxed (0 without a message).
  uint32_t transaction() const { return transaction_; }
  uint32_t session() const { return session_; }
  Connection* connection() const { return connection_; }
  void set_origin(uint32_t session, Connection* connection) {
    session_ = session;
    connection_ = connection;
  }
  virtual request_stream_t& stream() = 0;

 protected:
  explicit cli_request_t(cell_word_t* message);

 private:
  cell_word_t* message_;
  uint32_t transaction_ = 0;
  uint32_t session_ = 0;
  Connection* connection_ = nullptr;
};

struct server_instance_t;
struct client_instance_t;
struct log_instance_t;

class inproc_request_t final : public cli_request_t {
 public:
  // A request of a message, performed by the SERVER instance.
  inproc_request_t(cell_word_t* message, client_instance_t* client, server_instance_t* server,
                   log_instance_t* log);
  // A stream-only request: no message, no instances.
  inproc_request_t();

  int perform() override;
  void reset() override { stream_.reset(); }
  int pump() override { return -1; }
  int64_t append_stream(sess_t& source) override;
  void write_raw(const void* bytes, size_t count) override { stream_.write_raw(bytes, count); }
  void write_null(request_stream_t* t = nullptr) override { stream_write_null(target(t)); }
  void write_word(uint32_t w, request_stream_t* t = nullptr) override { stream_write_word(target(t), w); }
  void write_int(int32_t v, request_stream_t* t = nullptr) override { stream_write_int(target(t), v); }
  void write_int64(int64_t v, request_stream_t* t = nullptr) override { stream_write_int64(target(t), v); }
  void write_double(double v, request_stream_t* t = nullptr) override { stream_write_double(target(t), v); }
  void write_wstr(const char16_t* text, request_stream_t* t = nullptr) override {
    stream_write_wstr(target(t), text);
  }
  void write_wstr_units(const char16_t* text, size_t units, request_stream_t* t = nullptr) override {
    stream_write_wstr(target(t), text, units);
  }
  void write_shape(const sunvex::shp_t& v, request_stream_t* t = nullptr) override {
    stream_write_shape(target(t), v);
  }
  void write_blob(const sunvex::blob_t& v, request_stream_t* t = nullptr) override {
    stream_write_blob(target(t), v);
  }
  void write_blob_ref(const blob_ref_t& ref, request_stream_t* t = nullptr) override {
    stream_write_blob_ref(target(t), ref.handle, ref.size);
  }
  void write_raster(const raster_record_t& v, request_stream_t* t = nullptr) override {
    stream_write_raster(target(t), v);
  }
  void rewind() override { stream_.rewind(); }
  bool read_raw(void* out, size_t count) override { return stream_.read_raw(out, count) == count; }
  bool read_word(uint32_t& out) override { return stream_read_word(stream_, out); }
  bool read_int(int32_t& out) override { return stream_read_int(stream_, out); }
  bool read_int64(int64_t& out) override { return stream_read_int64(stream_, out); }
  bool read_double(double& out) override { return stream_read_double(stream_, out); }
  bool read_wstr(str_t& out) override { return stream_read_wstr(stream_, out); }
  bool read_wstr_bounded(char16_t* buffer, size_t capacity) override {
    return stream_read_wstr_bounded(stream_, buffer, capacity);
  }
  bool read_shape(sunvex::shp_t& out) override { return stream_read_shape(stream_, out); }
  bool read_blob(sunvex::blob_t& out) override { return stream_read_blob(stream_, out); }
  bool read_blob_ref(blob_io_t& out) override;
  bool read_raster(raster_record_t& out) override { return stream_read_raster(stream_, out); }
  uint32_t kind() const override { return kInprocRequestKind; }
  void error_reply(int32_t code, const char16_t* uri, const char16_t* message,
                   const char16_t* reason) override;
  request_stream_t& stream() override { return stream_; }

  server_instance_t* server() const { return server_; }
  client_instance_t* client() const { return client_; }
  log_instance_t* log() const { return log_; }
  bool valid() const { return valid_; }

 private:
  request_stream_t& target(request_stream_t* t = nullptr) { return t ? *t : stream_; }

  request_stream_t stream_;
  client_instance_t* client_ = nullptr;
  server_instance_t* server_ = nullptr;
  log_instance_t* log_ = nullptr;
  bool valid_ = true;
};

// A new request object, or null when it could not be made.
inproc_request_t* new_inproc_request(cell_word_t* message, client_instance_t* client,
                                     server_instance_t* server, log_instance_t* log);
// Destroys the request a holder points to and nulls the holder (nothing for null).
void release_inproc_request(cli_request_t** holder);
// Calls pump until it answers a negative value.
void pump_request(cli_request_t& request);

// Wide formatting into `capacity` units (cut, always terminated); answers the units written.
size_t format_wide_bounded(char16_t* buffer, size_t capacity, const char16_t* format, ...);

}  // namespace qzd
