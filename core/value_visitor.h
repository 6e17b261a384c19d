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
#pragma once

#include <cstdint>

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
