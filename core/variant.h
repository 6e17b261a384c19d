// `qzd_variant_t`: the tagged field value of the database engine.
//
// Single field values travel in variants between the engine, its record sets and the
// application (property sets, record-set readers, importers). A variant is a 32-bit type
// code and a payload held in place:
//
//   type  payload                       type  payload
//   ----  ----------------------------  ----  ------------------------------------------
//     0   none (empty)                    7   sunvex::shp_t  shape
//     1   int16_t                         8   sunvex::blob_t bytes
//     2   int32_t                         9   sunvex::guid_t 16 raw bytes
//     3   int64_t                        10   sunvex::datetime_t
//     4   float                          11   raster_record_t
//     5   double                         12   blob_io_t      blob stream
//     6   sunvex::str_t  text
//
// The codes are stored (archives write the type as one byte before the payload), so they
// never change. Copy, assignment, comparison, destruction and visiting go through per-type
// operation tables (variant.cc). Variants are not shared between threads without the
// caller's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/blob.h"
#include "core/blob_io.h"
#include "core/datetime.h"
#include "core/guid.h"
#include "core/shape.h"
#include "core/str.h"

namespace qzd {

enum class variant_type : int32_t {
  kEmpty = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kFloat = 4,
  kDouble = 5,
  kString = 6,
  kShape = 7,
  kBytes = 8,
  kGuid = 9,
  kDateTime = 10,
  kRaster = 11,
  kBlobStream = 12,
};

inline constexpr int32_t kVariantTypeCount = 13;

constexpr int32_t code_of(variant_type t) { return static_cast<int32_t>(t); }
constexpr bool is_variant_type(int32_t code) { return code >= 0 && code < kVariantTypeCount; }

// The variant type that carries a value of a column type code out of the engine:
// 1, 2 -> i32; 3, 4 -> i64; 5 -> float; 6 -> double; 7 -> string; 8 -> shape;
// 9, 12 -> bytes; 10 -> raster. Code 11 (rect) and codes that are not column types
// have none: the result is empty.
constexpr variant_type variant_type_of_field(int32_t code) {
  switch (code) {
    case 1: case 2: return variant_type::kInt32;
    case 3: case 4: return variant_type::kInt64;
    case 5: return variant_type::kFloat;
    case 6: return variant_type::kDouble;
    case 7: return variant_type::kString;
    case 8: return variant_type::kShape;
    case 9: case 12: return variant_type::kBytes;
    case 10: return variant_type::kRaster;
    default: return variant_type::kEmpty;
  }
}

// A decoded raster value: the eight header words w0..w7 and two byte buffers. The words'
// meaning belongs to the raster column coder (w0 width, w1 height, w2 samples per pixel,
// w3 bits per pixel, w5 colour model or kind, 1 by default, w6 compression; w4 and w7 are
// passed through).
struct raster_record_t {
  int32_t words[8] = {0, 0, 0, 0, 0, 1, 0, 0};
  sunvex::blob_t samples;  // raw samples or the coded tile stream
  sunvex::blob_t mask;     // one byte per pixel, or the coded mask; may be empty

  int32_t width() const { return words[0]; }
  void set_width(int32_t v) { words[0] = v; }
  int32_t height() const { return words[1]; }
  void set_height(int32_t v) { words[1] = v; }
  int32_t bands() const { return words[2]; }
  void set_bands(int32_t v) { words[2] = v; }
  int32_t bits() const { return words[3]; }
  void set_bits(int32_t v) { words[3] = v; }
  int32_t word4() const { return words[4]; }
  void set_word4(int32_t v) { words[4] = v; }
  int32_t kind() const { return words[5]; }
  void set_kind(int32_t v) { words[5] = v; }
  int32_t word6() const { return words[6]; }
  void set_word6(int32_t v) { words[6] = v; }
  int32_t word7() const { return words[7]; }
  void set_word7(int32_t v) { words[7] = v; }
  const sunvex::blob_t& pixels() const { return samples; }
  sunvex::blob_t& pixels_w() { return samples; }
  const sunvex::blob_t& mask_r() const { return mask; }
  sunvex::blob_t& mask_w() { return mask; }

  // Drops both buffers; the header words stay.
  void release() {
    samples.clear(true);
    mask.clear(true);
  }
};

class BaseVisitor;

class qzd_variant_t;

namespace detail {

template <class T>
struct variant_type_of;
template <> struct variant_type_of<int16_t> { static constexpr variant_type value = variant_type::kInt16; };
template <> struct variant_type_of<int32_t> { static constexpr variant_type value = variant_type::kInt32; };
template <> struct variant_type_of<int64_t> { static constexpr variant_type value = variant_type::kInt64; };
template <> struct variant_type_of<float> { static constexpr variant_type value = variant_type::kFloat; };
template <> struct variant_type_of<double> { static constexpr variant_type value = variant_type::kDouble; };
template <> struct variant_type_of<sunvex::str_t> { static constexpr variant_type value = variant_type::kString; };
template <> struct variant_type_of<sunvex::shp_t> { static constexpr variant_type value = variant_type::kShape; };
template <> struct variant_type_of<sunvex::blob_t> { static constexpr variant_type value = variant_type::kBytes; };
template <> struct variant_type_of<sunvex::guid_t> { static constexpr variant_type value = variant_type::kGuid; };
template <> struct variant_type_of<sunvex::datetime_t> { static constexpr variant_type value = variant_type::kDateTime; };
template <> struct variant_type_of<raster_record_t> { static constexpr variant_type value = variant_type::kRaster; };
template <> struct variant_type_of<blob_io_t> { static constexpr variant_type value = variant_type::kBlobStream; };

template <class... T>
constexpr size_t max_of(size_t first, T... rest) {
  size_t m = first;
  ((m = rest > m ? rest : m), ...);
  return m;
}

inline constexpr size_t kPayloadSize =
    max_of(sizeof(int64_t), sizeof(double), sizeof(sunvex::str_t), sizeof(sunvex::shp_t),
           sizeof(sunvex::blob_t), sizeof(sunvex::guid_t), sizeof(sunvex::datetime_t),
           sizeof(raster_record_t), sizeof(blob_io_t));
inline constexpr size_t kPayloadAlign =
    max_of(alignof(int64_t), alignof(double), alignof(sunvex::str_t), alignof(sunvex::shp_t),
           alignof(sunvex::blob_t), alignof(sunvex::guid_t), alignof(sunvex::datetime_t),
           alignof(raster_record_t), alignof(blob_io_t));

}  // namespace detail

class qzd_variant_t {
 public:
  // An empty variant (type 0).
  qzd_variant_t() noexcept = default;
  qzd_variant_t(const qzd_variant_t& other);
  ~qzd_variant_t();

  // The same type is assigned in place; otherwise the old payload is released and a copy
  // of the other's payload takes its place.
  qzd_variant_t& operator=(const qzd_variant_t& other);

  // New variants holding a copy of the value.
  static qzd_variant_t from_datetime(const sunvex::datetime_t& value);
  static qzd_variant_t from_shape(const sunvex::shp_t& value);

  // Setters: a variant of the same type assigns the value in place; any other releases
  // its payload and takes a copy of the value. Each returns the variant.
  qzd_variant_t& set_int16(int16_t value) { return set_value(value); }
  qzd_variant_t& set_int32(int32_t value) { return set_value(value); }
  qzd_variant_t& set_int64(int64_t value) { return set_value(value); }
  qzd_variant_t& set_float(float value) { return set_value(value); }
  qzd_variant_t& set_double(double value) { return set_value(value); }
  qzd_variant_t& set_string(const sunvex::str_t& value) { return set_value(value); }
  qzd_variant_t& set_shape(const sunvex::shp_t& value) { return set_value(value); }
  qzd_variant_t& set_blob(const sunvex::blob_t& value) { return set_value(value); }
  qzd_variant_t& set_guid(const sunvex::guid_t& value) { return set_value(value); }
  qzd_variant_t& set_datetime(const sunvex::datetime_t& value) { return set_value(value); }
  qzd_variant_t& set_raster(const raster_record_t& value) { return set_value(value); }
  qzd_variant_t& set_blob_stream(const blob_io_t& value) { return set_value(value); }

  // Releases the payload; the variant becomes empty.
  void clear();

  variant_type type() const { return type_; }
  bool empty() const { return type_ == variant_type::kEmpty; }

  // The payload as T when the variant holds a T; otherwise raises the engine error
  // "qzd_variant_t::Get() Invalid variant type". T is one of the payload types above.
  template <class T>
  T& Get() {
    check_type(detail::variant_type_of<T>::value);
    return *payload<T>();
  }
  template <class T>
  const T& Get() const {
    check_type(detail::variant_type_of<T>::value);
    return *payload<T>();
  }

  // Calls the visitor's operation for the current type with a pointer to the payload.
  void accept(BaseVisitor& visitor) const;

  // -1, 0 or 1. Variants of one type compare by their payloads: numbers by value (a NaN
  // is unequal to everything and compares as 1), texts, shapes and byte buffers by their
  // own order, GUIDs bytewise, empty, raster and blob-stream values always 0. Variants of
  // different types order by their type codes.
  int compare(const qzd_variant_t& other) const;
  // Same type and a payload compare of 0.
  bool operator==(const qzd_variant_t& other) const {
    return type_ == other.type_ && compare(other) == 0;
  }

 private:
  template <class T>
  qzd_variant_t& set_value(const T& value) {
    // A plain number over one of its own type is a copy (record-set cells are refilled so
    // for every row); anything else goes through the payload operations.
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (type_ == detail::variant_type_of<T>::value) {
        std::memcpy(payload_, &value, sizeof(T));
        return *this;
      }
    }
    set_payload(detail::variant_type_of<T>::value, &value, sizeof(T));
    return *this;
  }
  // Assigns (same type) or changes the type to `type` with a copy of `source`.
  void set_payload(variant_type type, const void* source, size_t source_size);
  void check_type(variant_type expected) const {
    if (type_ != expected) [[unlikely]] raise_wrong_type();
  }
  [[noreturn]] static void raise_wrong_type();

  template <class T>
  T* payload() {
    return std::launder(reinterpret_cast<T*>(payload_));
  }
  template <class T>
  const T* payload() const {
    return std::launder(reinterpret_cast<const T*>(payload_));
  }

  variant_type type_ = variant_type::kEmpty;
  alignas(detail::kPayloadAlign) unsigned char payload_[detail::kPayloadSize];
};

}  // namespace qzd
