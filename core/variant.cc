/*
 * Carries out the type-dependent work of a variant through tables of function pointers indexed by
 * type code. payload_of gives the C++ type for a code, payload_ops forms the functions for that
 * type, and kOps collects them at compile time. Assignment, and setters that cannot copy a number
 * directly, go through set_payload, which assigns in place for an equal type and otherwise
 * replaces the payload. Each table function casts the raw bytes without checking them, so type_
 * must name the object living in payload_; the order in which the two change keeps this true.
 */
#include "core/variant.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "core/engine_error.h"
#include "core/value_visitor.h"

namespace qzd {

namespace {

using sunvex::blob_t;
using sunvex::datetime_t;
using sunvex::guid_t;
using sunvex::shp_t;
using sunvex::str_t;

// The payload type of each variant type code, in code order; type 0 has none.
struct no_payload {};

// Left undefined, so a code without a specialisation fails to compile when the tables are built.
// The mapping must agree with detail::variant_type_of, which the setters and Get use in the other
// direction.
template <int32_t Code> struct payload_of;
template <> struct payload_of<0> { using type = no_payload; };
template <> struct payload_of<1> { using type = int16_t; };
template <> struct payload_of<2> { using type = int32_t; };
template <> struct payload_of<3> { using type = int64_t; };
template <> struct payload_of<4> { using type = float; };
template <> struct payload_of<5> { using type = double; };
template <> struct payload_of<6> { using type = str_t; };
template <> struct payload_of<7> { using type = shp_t; };
template <> struct payload_of<8> { using type = blob_t; };
template <> struct payload_of<9> { using type = guid_t; };
template <> struct payload_of<10> { using type = datetime_t; };
template <> struct payload_of<11> { using type = raster_record_t; };
template <> struct payload_of<12> { using type = blob_io_t; };

template <class T>
T* as(void* p) {
  // The payload is a byte array in which objects of different types are created in turn; launder
  // makes the pointer refer to the object living there now.
  return std::launder(static_cast<T*>(p));
}
template <class T>
const T* as(const void* p) {
  return std::launder(static_cast<const T*>(p));
}

// Three-way results of the comparisons.
template <class T>
int compare_ordered(const T& l, const T& r) {  // integers, date-times
  // Comparing instead of subtracting avoids overflow: -2147483648 against 1 gives -1.
  return l < r ? -1 : (r < l ? 1 : 0);
}
template <class T>
int compare_floating(T l, T r) {  // equal 0, less -1, otherwise (NaN included) 1
  // Both tests fail for NaN, so NaN against 1.0, 1.0 against NaN and NaN against itself all give
  // 1.
  return l == r ? 0 : (l < r ? -1 : 1);
}
template <class T>
int compare_by_operators(const T& l, const T& r) {  // texts, shapes, byte buffers
  return l == r ? 0 : (l < r ? -1 : 1);
}

int compare_payload(const no_payload&, const no_payload&) { return 0; }
int compare_payload(int16_t l, int16_t r) { return compare_ordered(l, r); }
int compare_payload(int32_t l, int32_t r) { return compare_ordered(l, r); }
int compare_payload(int64_t l, int64_t r) { return compare_ordered(l, r); }
int compare_payload(float l, float r) { return compare_floating(l, r); }
int compare_payload(double l, double r) { return compare_floating(l, r); }
int compare_payload(const str_t& l, const str_t& r) { return compare_by_operators(l, r); }
int compare_payload(const shp_t& l, const shp_t& r) { return compare_by_operators(l, r); }
int compare_payload(const blob_t& l, const blob_t& r) { return compare_by_operators(l, r); }
int compare_payload(const guid_t& l, const guid_t& r) {
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  const int c = std::memcmp(l.bytes, r.bytes, sizeof l.bytes);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
int compare_payload(const datetime_t& l, const datetime_t& r) { return compare_ordered(l.value, r.value); }
// The contents are not looked at: operator== holds for any two rasters, whatever their sizes or
// pixels. Blob streams behave the same way.
int compare_payload(const raster_record_t&, const raster_record_t&) { return 0; }
int compare_payload(const blob_io_t&, const blob_io_t&) { return 0; }

void visit_payload(const no_payload*, BaseVisitor& v) { v.visit_empty(); }
void visit_payload(const int16_t* p, BaseVisitor& v) { v.visit_int16(p); }
void visit_payload(const int32_t* p, BaseVisitor& v) { v.visit_int32(p); }
void visit_payload(const int64_t* p, BaseVisitor& v) { v.visit_int64(p); }
void visit_payload(const float* p, BaseVisitor& v) { v.visit_float(p); }
void visit_payload(const double* p, BaseVisitor& v) { v.visit_double(p); }
void visit_payload(const str_t* p, BaseVisitor& v) { v.visit_string(p); }
void visit_payload(const shp_t* p, BaseVisitor& v) { v.visit_shape(p); }
void visit_payload(const blob_t* p, BaseVisitor& v) { v.visit_bytes(p); }
void visit_payload(const guid_t* p, BaseVisitor& v) { v.visit_guid(p); }
void visit_payload(const datetime_t* p, BaseVisitor& v) { v.visit_datetime(p); }
void visit_payload(const raster_record_t* p, BaseVisitor& v) { v.visit_raster(p); }
void visit_payload(const blob_io_t* p, BaseVisitor& v) { v.visit_blob_stream(p); }

// The per-type operations on a payload's storage.
template <int32_t Code>
struct payload_ops {
  using T = typename payload_of<Code>::type;

  static void accept(const void* payload, BaseVisitor& visitor) { visit_payload(as<T>(payload), visitor); }
  static void assign(void* destination, const void* source) {
    // An empty payload type has no state to copy, so neither side is touched.
    if constexpr (!std::is_empty_v<T>) *as<T>(destination) = *as<T>(source);
  }
  static int compare(const void* left, const void* right) {
    return compare_payload(*as<T>(left), *as<T>(right));
  }
  static void destroy(void* payload) {
    // Numbers need no cleanup, and neither does type 0, whose storage may never have held an
    // object.
    if constexpr (!std::is_trivially_destructible_v<T>) as<T>(payload)->~T();
  }
  static void construct(void* destination, const void* source) {
    if (destination == nullptr) return;
    // Type 0 is built without reading the source, which may be uninitialised bytes of an empty
    // variant.
    if constexpr (std::is_empty_v<T>) {
      ::new (destination) T();
    } else {
      ::new (destination) T(*as<T>(source));
    }
  }
  // Defined after kOps because it looks up the new type's constructor there, while kOps itself
  // stores its address.
  static void change_type(void* payload, variant_type new_type, const void* source);
};

// The operation tables, indexed by variant type code.
struct variant_op_tables {
  std::array<void (*)(const void*, BaseVisitor&), kVariantTypeCount> accept;
  std::array<void (*)(void*, variant_type, const void*), kVariantTypeCount> change_type;
  // Has the same function type as construct, so swapping the two in make_tables would still
  // compile, yet assign needs a live destination object and construct needs raw storage.
  std::array<void (*)(void*, const void*), kVariantTypeCount> assign;
  std::array<int (*)(const void*, const void*), kVariantTypeCount> compare;
  std::array<void (*)(void*), kVariantTypeCount> destroy;
  std::array<void (*)(void*, const void*), kVariantTypeCount> construct;
};

template <int32_t... Codes>
constexpr variant_op_tables make_tables(std::integer_sequence<int32_t, Codes...>) {
  // The initialisers follow the member order of variant_op_tables, and the pack expansion puts the
  // function for code n at index n.
  return variant_op_tables{
      {&payload_ops<Codes>::accept...},  {&payload_ops<Codes>::change_type...},
      {&payload_ops<Codes>::assign...},  {&payload_ops<Codes>::compare...},
      {&payload_ops<Codes>::destroy...}, {&payload_ops<Codes>::construct...},
  };
}

// The sequence runs over codes 0 to 12. Being constexpr, the tables are ready before any dynamic
// initialisation runs.
constexpr variant_op_tables kOps = make_tables(std::make_integer_sequence<int32_t, kVariantTypeCount>{});

// Releases what the current payload owns, then copy-constructs the new type's value.
template <int32_t Code>
void payload_ops<Code>::change_type(void* payload, variant_type new_type, const void* source) {
  // The old type is fixed by Code and the new one is found at run time, so one entry per old type
  // serves every change.
  destroy(payload);
  kOps.construct[code_of(new_type)](payload, source);
}

// No range check: the code must lie in 0 to 12.
size_t index(variant_type t) { return static_cast<size_t>(t); }

}  // namespace

qzd_variant_t::qzd_variant_t(const qzd_variant_t& other) {
  // If this copy throws, the constructor is left and the destructor does not run on the half-made
  // variant.
  kOps.construct[index(other.type_)](payload_, other.payload_);
  type_ = other.type_;
}

qzd_variant_t::~qzd_variant_t() { kOps.destroy[index(type_)](payload_); }

qzd_variant_t& qzd_variant_t::operator=(const qzd_variant_t& other) {
  // The full payload size is passed because the other's type is known only at run time. Assigning
  // a variant to itself ends in the equal-type branch of set_payload.
  set_payload(other.type_, other.payload_, sizeof(payload_));
  return *this;
}

qzd_variant_t qzd_variant_t::from_datetime(const datetime_t& value) {
  qzd_variant_t v;
  v.set_datetime(value);
  return v;
}

qzd_variant_t qzd_variant_t::from_shape(const shp_t& value) {
  qzd_variant_t v;
  v.set_shape(value);
  return v;
}

void qzd_variant_t::clear() {
  const variant_type old = type_;
  // Marked empty before the release, so the destructor will not release the same payload again.
  type_ = variant_type::kEmpty;
  kOps.destroy[index(old)](payload_);
}

void qzd_variant_t::set_payload(variant_type type, const void* source, size_t source_size) {
  if (type == type_) {
    kOps.assign[index(type)](payload_, source);
    return;
  }
  // A source inside this payload (a member of the value held now) would be destroyed
  // before it is copied: copy it out first.
  const auto s = reinterpret_cast<uintptr_t>(source);
  const auto p = reinterpret_cast<uintptr_t>(payload_);
  // Tests whether two byte ranges overlap. With the payload at 1000 and 128 bytes long, a 24-byte
  // source at 1032 overlaps, as 1056 > 1000 and 1032 < 1128. This happens when a raster variant is
  // given its own samples through set_blob.
  if (s + source_size > p && s < p + sizeof(payload_)) {
    qzd_variant_t copy;
    // The copy's type is set only after this succeeds; if it throws, both the copy and this
    // variant remain valid, and this one keeps its value.
    kOps.construct[index(type)](copy.payload_, source);
    copy.type_ = type;
    // The copy lies outside this payload, so the nested call goes straight to the type change and
    // does not recurse again.
    set_payload(type, copy.payload_, sizeof(copy.payload_));
    return;
  }
  // Empty while the payload changes: if the copy throws, the variant stays empty.
  const variant_type old = type_;
  type_ = variant_type::kEmpty;
  // Indexed by the old type, since that is the object to destroy; type_ already says empty here.
  kOps.change_type[index(old)](payload_, type, source);
  type_ = type;
}

void qzd_variant_t::raise_wrong_type() {
  raise_error("qzd_variant_t::Get() Invalid variant type");
}

void qzd_variant_t::accept(BaseVisitor& visitor) const { kOps.accept[index(type_)](payload_, visitor); }

int qzd_variant_t::compare(const qzd_variant_t& other) const {
  // Must come before the table call, which casts both payloads to one type. An int16 5 against an
  // int32 3 gives -1, because code 1 is below code 2 and the values are not consulted.
  if (type_ != other.type_) return code_of(type_) < code_of(other.type_) ? -1 : 1;
  return kOps.compare[index(type_)](payload_, other.payload_);
}

}  // namespace qzd
