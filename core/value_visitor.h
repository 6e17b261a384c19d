// Value visitors: engine values turned into numbers and texts.
//
// A variant calls the one visit operation that matches its type with a pointer to its
// payload (`qzd_variant_t::accept`), and the visitor keeps the result.
//
//   slot  operation          payload                  variant type
//   ----  -----------------  -----------------------  ------------
//     0   visit_blob_stream  qzd::blob_io_t            12
//     1   visit_raster       qzd::raster_record_t      11
//     2   visit_datetime     sunvex::datetime_t        10
//     3   visit_rect         sunvex::bbox_t            none (rectangles are visited directly)
//     4   visit_guid         sunvex::guid_t             9
//     5   visit_int64        int64_t                    3
//     6   visit_bytes        sunvex::blob_t             8
//     7   visit_shape        sunvex::shp_t              7
//     8   visit_string       sunvex::str_t              6
//     9   visit_double       double                     5
//    10   visit_float        float                      4
//    11   visit_int32        int32_t                    2
//    12   visit_int16        int16_t                    1
//    13   visit_empty        (no value)                 0
//
// Three visitors exist: `Pexlor::DoubleVisitor` (a field value as a double, for number
// formats), `Pexlor::NumericVisitor<int>` (a field value as an integer code) and
// `Pexlor::ToStrVisitor` (the display text of a field value for labels and cards).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/bbox.h"
#include "core/variant.h"

namespace qzd {

class BaseVisitor {
 public:
  virtual void visit_blob_stream(const blob_io_t* value) = 0;
  virtual void visit_raster(const raster_record_t* value) = 0;
  virtual void visit_datetime(const sunvex::datetime_t* value) = 0;
  virtual void visit_rect(const sunvex::bbox_t* value) = 0;
  virtual void visit_guid(const sunvex::guid_t* value) = 0;
  virtual void visit_int64(const int64_t* value) = 0;
  virtual void visit_bytes(const sunvex::blob_t* value) = 0;
  virtual void visit_shape(const sunvex::shp_t* value) = 0;
  virtual void visit_string(const sunvex::str_t* value) = 0;
  virtual void visit_double(const double* value) = 0;
  virtual void visit_float(const float* value) = 0;
  virtual void visit_int32(const int32_t* value) = 0;
  virtual void visit_int16(const int16_t* value) = 0;
  virtual void visit_empty() = 0;

 protected:
  ~BaseVisitor() = default;
};

}  // namespace qzd

namespace Pexlor {

// A numeric value as a double: integers, floats and doubles convert; the empty value
// gives NaN; every other value leaves the result as it was.
class DoubleVisitor : public qzd::BaseVisitor {
 public:
  double result = std::numeric_limits<double>::quiet_NaN();

  void visit_blob_stream(const qzd::blob_io_t*) override {}
  void visit_raster(const qzd::raster_record_t*) override {}
  void visit_datetime(const sunvex::datetime_t*) override {}
  void visit_rect(const sunvex::bbox_t*) override {}
  void visit_guid(const sunvex::guid_t*) override {}
  void visit_int64(const int64_t* value) override { result = static_cast<double>(*value); }
  void visit_bytes(const sunvex::blob_t*) override {}
  void visit_shape(const sunvex::shp_t*) override {}
  void visit_string(const sunvex::str_t*) override {}
  void visit_double(const double* value) override { result = *value; }
  void visit_float(const float* value) override { result = *value; }
  void visit_int32(const int32_t* value) override { result = *value; }
  void visit_int16(const int16_t* value) override { result = *value; }
  void visit_empty() override { result = std::numeric_limits<double>::quiet_NaN(); }
};

// A numeric value as an integer of type T: smaller integers keep their value (16-bit ones
// sign-extended), a 64-bit integer gives its low bits (its low 32 bits for int), floats
// and doubles are truncated toward zero. A floating value that does not fit saturates:
// NaN gives 0, values at or beyond the limits of T give T's minimum or maximum (so +inf
// and 1e300 give INT_MAX for int). The empty value gives 0; any other value leaves the
// result as it was.
template <class T>
class NumericVisitor : public qzd::BaseVisitor {
  static_assert(std::is_integral_v<T>, "NumericVisitor converts to integers");

 public:
  T result = 0;

  // Truncation toward zero with the saturation described above.
  static T from_double(double value) {
    constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());  // exact
    constexpr double kHigh = kLow < 0 ? -kLow : 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2) + 1);
    if (std::isnan(value)) return 0;
    if (value >= kHigh) return std::numeric_limits<T>::max();
    if (value < kLow) return std::numeric_limits<T>::min();
    return static_cast<T>(value);
  }

  void visit_blob_stream(const qzd::blob_io_t*) override {}
  void visit_raster(const qzd::raster_record_t*) override {}
  void visit_datetime(const sunvex::datetime_t*) override {}
  void visit_rect(const sunvex::bbox_t*) override {}
  void visit_guid(const sunvex::guid_t*) override {}
  void visit_int64(const int64_t* value) override { result = static_cast<T>(*value); }
  void visit_bytes(const sunvex::blob_t*) override {}
  void visit_shape(const sunvex::shp_t*) override {}
  void visit_string(const sunvex::str_t*) override {}
  void visit_double(const double* value) override { result = from_double(*value); }
  void visit_float(const float* value) override { result = from_double(*value); }
  void visit_int32(const int32_t* value) override { result = static_cast<T>(*value); }
  void visit_int16(const int16_t* value) override { result = static_cast<T>(*value); }
  void visit_empty() override { result = 0; }
};

extern template class NumericVisitor<int>;

// The display text of a value:
//   blob stream, bytes      "<blob>"
//   raster record           (the text is left as it was)
//   date-time               "5.3.2012" at midnight, "2012.03.05 14:07:09" with a time,
//                           "2012.03.05 14:07:09.250" with milliseconds
//   rectangle               "{xmin;ymin;xmax;ymax}", each number as "%20.20lf"; an
//                           empty rectangle gives the empty text
//   GUID                    sunvex::guid_to_text
//   integers                decimal ("%d"; all 64 bits for an i64)
//   shape                   "<shape>"
//   string                  the string itself (a shared copy)
//   double, float           "%20.20lf" (a float widened to double)
//   empty                   the empty text
class ToStrVisitor : public qzd::BaseVisitor {
 public:
  // A copy of the text built so far.
  sunvex::str_t Result() const { return result_; }

  void visit_blob_stream(const qzd::blob_io_t* value) override;
  void visit_raster(const qzd::raster_record_t* value) override;
  void visit_datetime(const sunvex::datetime_t* value) override;
  void visit_rect(const sunvex::bbox_t* value) override;
  void visit_guid(const sunvex::guid_t* value) override;
  void visit_int64(const int64_t* value) override;
  void visit_bytes(const sunvex::blob_t* value) override;
  void visit_shape(const sunvex::shp_t* value) override;
  void visit_string(const sunvex::str_t* value) override;
  void visit_double(const double* value) override;
  void visit_float(const float* value) override;
  void visit_int32(const int32_t* value) override;
  void visit_int16(const int16_t* value) override;
  void visit_empty() override;

 private:
  sunvex::str_t result_;
};

}  // namespace Pexlor
