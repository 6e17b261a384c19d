/*
 * Builds the display text of a field value, one operation per payload type, and holds the compiled
 * int instance of the number visitor. A variant's accept picks the operation for its current type
 * and passes a pointer into its payload; the operation leaves its text in result_, and the caller
 * reads it through Result() afterwards. The pointer is used only during the call, and result_ is
 * the only state.
 */
#include "core/value_visitor.h"

namespace Pexlor {

// Pairs with the extern template declaration in the header; dropping either one alone changes
// where the members are compiled.
template class NumericVisitor<int>;

void ToStrVisitor::visit_blob_stream(const qzd::blob_io_t*) { result_ = u"<blob>"; }

void ToStrVisitor::visit_raster(const qzd::raster_record_t*) {}

void ToStrVisitor::visit_datetime(const sunvex::datetime_t* value) {
  const int hour = value->hour(), minute = value->minute(), second = value->second();
  const int millisecond = value->millisecond();
  // Milliseconds count too: 00:00:00.005 keeps its time part, while exact midnight shows as a bare
  // date.
  if (hour == 0 && minute == 0 && second == 0 && millisecond == 0) {
    result_.printf(u"%d.%d.%d", value->day(), value->month(), value->year());
  } else if (millisecond != 0) {
    // Three digits, so that 5 ms reads ".005" and not as 50 ms.
    result_.printf(u"%04d.%02d.%02d %02d:%02d:%02d.%03d", value->year(), value->month(),
                   value->day(), hour, minute, second, millisecond);
  } else {
    result_.printf(u"%04d.%02d.%02d %02d:%02d:%02d", value->year(), value->month(), value->day(),
                   hour, minute, second);
  }
}

void ToStrVisitor::visit_rect(const sunvex::bbox_t* value) {
  if (sunvex::bbox_base_kind(value->kind) == sunvex::kBoxEmpty) {
    result_ = sunvex::str_t();
    return;
  }
  sunvex::str_t xmin, ymin, xmax, ymax;
  // Twenty decimals already exceed the width of 20, so finite numbers get no padding: 1.5 becomes
  // 22 characters.
  xmin.printf(u"%20.20lf", value->xmin);
  ymin.printf(u"%20.20lf", value->ymin);
  xmax.printf(u"%20.20lf", value->xmax);
  ymax.printf(u"%20.20lf", value->ymax);
  result_.printf(u"{%ls;%ls;%ls;%ls}", xmin.c_str(), ymin.c_str(), xmax.c_str(), ymax.c_str());
}

void ToStrVisitor::visit_guid(const sunvex::guid_t* value) { result_ = sunvex::guid_to_text(*value); }

void ToStrVisitor::visit_int64(const int64_t* value) { result_.printf(u"%ld", *value); }

void ToStrVisitor::visit_bytes(const sunvex::blob_t*) { result_ = u"<blob>"; }

void ToStrVisitor::visit_shape(const sunvex::shp_t*) { result_ = u"<shape>"; }

void ToStrVisitor::visit_string(const sunvex::str_t* value) { result_ = *value; }

void ToStrVisitor::visit_double(const double* value) { result_.printf(u"%20.20lf", *value); }

void ToStrVisitor::visit_float(const float* value) {
  // Widening exposes the float's stored value: 0.1f reads 0.10000000149011611938.
  result_.printf(u"%20.20f", static_cast<double>(*value));
}

void ToStrVisitor::visit_int32(const int32_t* value) { result_.printf(u"%d", *value); }

void ToStrVisitor::visit_int16(const int16_t* value) { result_.printf(u"%d", static_cast<int>(*value)); }

void ToStrVisitor::visit_empty() { result_ = sunvex::str_t(); }

}  // namespace Pexlor
