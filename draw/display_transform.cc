#include "draw/display_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/scratch_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr float kClamp = 500000.0f;
// Metres along one degree of a great circle.
constexpr double kMetresPerDegree = 111194.8742964;

// A value at or beyond a bound becomes the bound; NaN stays NaN.
float clamp_device(float f) {
  f = f < -kClamp ? -kClamp : f;
  return f > kClamp ? kClamp : f;
}

// Truncation towards zero of a value first held within +-bound (NaN counts as 0), so that
// a conversion to an integer is always defined.
int64_t trunc_within(double v, double bound) {
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -bound, bound));
}

// round(q / 10000): away from zero at the half, a q of 0 or less rounding down.
template <class I>
I round_1e4(I q) {
  return (q > 0 ? q + 5000 : q - 5000) / 10000;
}

// h2 = trunc(2 x device height). Heights beyond 2^23 pixels are taken as 2^23, so that the
// tilt's integer products stay far inside their range.
int64_t tilt_h2(const RectF& device) {
  return trunc_within(2.0 * (static_cast<double>(device.y1) - device.y0), 16777216.0);
}

// The tilt of a device offset (u, v) from the device centre, in place.
void tilt_forward(float& u, float& v, int64_t h2) {
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  const float hf = static_cast<float>(h2);
  float cu = u, cv = v;
  if (cu < -hf) cu = -hf;
  if (cu > hf) cu = hf;
  if (cv < -2 * hf) cv = -2 * hf;
  if (cv > hf) cv = hf;
  const double y = -static_cast<double>(cv);
  const int64_t a = static_cast<int64_t>(y * 3420 / 10000);
  int64_t b = static_cast<int64_t>(y * 9397 / 10000);
  if (h2 + b == 0) b += 1;
  const int64_t k = h2 * 10000 / (h2 + b);
  u = static_cast<float>(round_1e4(static_cast<int64_t>(cu) * k));
  v = static_cast<float>(-round_1e4(k * a));
}

// Offsets beyond 2^40 lie far outside any device (h2 is at most 2^24). The inverse tilt
// takes larger ones as 2^40, and squares a larger Yr in floating point, so that its integers
// stay inside 128 bits.
constexpr double kInverseBound = 1099511627776.0;

__int128 isqrt(__int128 n) {
  __int128 s = static_cast<__int128>(std::sqrt(static_cast<double>(n)));
  while (s > 0 && s * s > n) --s;
  while ((s + 1) * (s + 1) <= n) ++s;
  return s;
}

// The inverse of `tilt_forward`, in place. A point at or above the horizon (D <= 0) is kept.
void tilt_inverse(float& u, float& v, int64_t h2) {
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  const double y = -static_cast<double>(v);
  const double yc = std::clamp(y, -kInverseBound, kInverseBound);
  const __int128 d = static_cast<__int128>(3420.0 * static_cast<double>(h2) - 9397.0 * yc);
  if (d <= 0) return;
  const __int128 yr = static_cast<__int128>(static_cast<int64_t>(yc)) * 3420 * h2 / d;
  const __int128 x0 = 9397 * yr / 3420;
  const __int128 sign = y >= 0 ? 1 : -1;
  __int128 r;
  if (yr > static_cast<__int128>(kInverseBound) || yr < -static_cast<__int128>(kInverseBound)) {
    r = sign * static_cast<__int128>(std::floor(std::hypot(static_cast<double>(x0), static_cast<double>(yr))));
  } else {
    r = sign * isqrt(x0 * x0 + yr * yr);
  }
  const int64_t limit = 4 * h2;
  const int64_t tu = trunc_within(u, kInverseBound);
  const bool keep_u = h2 == 0 || r > limit || r < -limit || tu > limit || tu < -limit;
  if (!keep_u) {
    const __int128 m = (x0 + h2) * 10000 / h2;
    u = static_cast<float>(static_cast<double>(round_1e4(static_cast<__int128>(tu) * m)));
  }
  v = static_cast<float>(static_cast<double>(-r));
}

}  // namespace

double metres_to_units(int32_t code, double metres) {
  switch (code) {
    case 1: return metres * 39.37;
    case 2: return metres * 39.37 * 72;
    case 3: return metres * 39.37 / 12;
    case 4: return metres * 39.37 / 36;
    case 5: return metres * 39.37 / 63360;
    case 6: return metres * 39.37 / 72963.24;
    case 7: return metres * 1000;
    case 8: return metres * 100;
    case 9: return metres;
    case 10: return metres / 1000;
    case 11: return metres * 8.993220293e-6;
    case 12: return metres * 10;
    default: return metres;
  }
}

DisplayTransform::DisplayTransform(const RectF& device, int32_t units_code, double dpi_value, double scale_value)
    : device_rect(device), scale(scale_value), dpi(dpi_value), units(units_code), frame_rect(device) {
  device_centre[0] = (device.x0 + device.x1) / 2;
  device_centre[1] = (device.y0 + device.y1) / 2;
  UpdateResolution();
}

double DisplayTransform::InchInMapUnits() const {
  if (units == 1) return 1;
  return metres_to_units(units == 0 ? 8 : units, 0.0254000508);
}

void DisplayTransform::UpdateResolution() {
  resolution = InchInMapUnits() * scale / dpi;
  UpdateMatrices();
}

void DisplayTransform::UpdateMatrices() {
  const double k = resolution == 0 ? 1 : 1 / resolution;
  const double t = rotation * std::numbers::pi / 180;
  forward[0] = k * std::cos(t);
  forward[1] = k * std::sin(t);
  forward[2] = k * std::sin(t);
  forward[3] = -k * std::cos(t);
  const double det = forward[0] * forward[3] - forward[1] * forward[2];
  inverse[0] = forward[3] / det;
  inverse[1] = -forward[1] / det;
  inverse[2] = -forward[2] / det;
  inverse[3] = forward[0] / det;
  UpdateVisibleExtent();
}

void DisplayTransform::UpdateVisibleExtent() {
  const PointF corners[4] = {{device_rect.x0, device_rect.y0},
                             {device_rect.x1, device_rect.y0},
                             {device_rect.x1, device_rect.y1},
                             {device_rect.x0, device_rect.y1}};
  double xy[8];
  DeviceToMap(4, xy, corners);
  visible_extent = sunvex::finite_bbox(std::min({xy[0], xy[2], xy[4], xy[6]}), std::min({xy[1], xy[3], xy[5], xy[7]}),
                                       std::max({xy[0], xy[2], xy[4], xy[6]}), std::max({xy[1], xy[3], xy[5], xy[7]}));
}

void DisplayTransform::SetRotation(double degrees) {
  if (degrees != rotation) {
    rotation = degrees;
    UpdateMatrices();
  }
  event_raise(rotation_changed, this);
}

void DisplayTransform::SetDpi(double value) {
  dpi = value;
  UpdateResolution();
  event_raise(dpi_changed, this);
}

void DisplayTransform::SetCentreAndScale(double x, double y, double new_scale) {
  centre[0] = x;
  centre[1] = y;
  if (new_scale > 0 && new_scale != scale) {
    scale = new_scale;
    UpdateResolution();
  } else {
    UpdateVisibleExtent();
  }
  event_raise(extent_changed, this);
}

void DisplayTransform::FitExtent(const sunvex::bbox_t& extent) {
  if (!(extent.kind & sunvex::kBoxFinite) || extent.xmax == extent.xmin || extent.ymax == extent.ymin ||
      device_rect.IsEmpty())
    return;
  const double cx = (extent.xmin + extent.xmax) / 2, cy = (extent.ymin + extent.ymax) / 2;
  const double t = rotation * std::numbers::pi / 180;
  const double r00 = std::cos(t), r01 = std::sin(t), r10 = std::sin(t), r11 = -std::cos(t);
  const double xs[4] = {extent.xmin, extent.xmax, extent.xmax, extent.xmin};
  const double ys[4] = {extent.ymin, extent.ymin, extent.ymax, extent.ymax};
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int i = 0; i < 4; ++i) {
    const double dx = xs[i] - cx, dy = ys[i] - cy;
    const double u = r00 * dx + r01 * dy, v = r10 * dx + r11 * dy;
    if (i == 0 || u < x0) x0 = u;
    if (i == 0 || u > x1) x1 = u;
    if (i == 0 || v < y0) y0 = v;
    if (i == 0 || v > y1) y1 = v;
  }
  auto ratio = [](double a, double b) { return std::fabs(a / (b == 0 ? 1 : b)); };
  const double r = std::max({ratio(x0, device_rect.x0 - device_centre[0]), ratio(x1, device_rect.x1 - device_centre[0]),
                             ratio(y0, device_rect.y0 - device_centre[1]), ratio(y1, device_rect.y1 - device_centre[1])});
  scale = r * dpi / InchInMapUnits();
  resolution = r;
  centre[0] = cx;
  centre[1] = cy;
  UpdateMatrices();
  event_raise(extent_changed, this);
}

void DisplayTransform::MapToDevice(const double* xy, int32_t n, PointF* out) const {
  const double f0 = forward[0], f1 = forward[1], f2 = forward[2], f3 = forward[3];
  const double cx = centre[0], cy = centre[1];
  const float dcx = device_centre[0], dcy = device_centre[1];
  if (!tilted) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Two points at a time, with the same operations in the same order as the loop below
    // (so the same results to the bit); the processor's min and max make the clamp, which
    // the compiler's own vector code builds from compares and masks, at twice the time.
    const __m128d vcx = _mm_set1_pd(cx), vcy = _mm_set1_pd(cy);
    const __m128d v0 = _mm_set1_pd(f0), v1 = _mm_set1_pd(f1), v2 = _mm_set1_pd(f2), v3 = _mm_set1_pd(f3);
    const __m128 vdc = _mm_set_ps(dcy, dcx, dcy, dcx);
    const __m128 lo = _mm_set1_ps(-kClamp), hi = _mm_set1_ps(kClamp);
    for (; i + 2 <= n; i += 2) {
      const __m128d a = _mm_loadu_pd(xy + 2 * i), b = _mm_loadu_pd(xy + 2 * i + 2);
      const __m128d dx = _mm_sub_pd(_mm_unpacklo_pd(a, b), vcx), dy = _mm_sub_pd(_mm_unpackhi_pd(a, b), vcy);
      const __m128 u = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(v0, dx), _mm_mul_pd(v1, dy)));
      const __m128 v = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(v2, dx), _mm_mul_pd(v3, dy)));
      // max(lo, p) and min(hi, p) answer p itself for a NaN p, as `clamp_device` does.
      const __m128 p = _mm_min_ps(hi, _mm_max_ps(lo, _mm_add_ps(_mm_unpacklo_ps(u, v), vdc)));
      _mm_storeu_ps(&out[i].x, p);
    }
#endif
    for (; i < n; ++i) {
      const double dx = xy[2 * i] - cx, dy = xy[2 * i + 1] - cy;
      const float u = static_cast<float>(f0 * dx + f1 * dy);
      const float v = static_cast<float>(f2 * dx + f3 * dy);
      out[i] = {clamp_device(u + dcx), clamp_device(v + dcy)};
    }
    return;
  }
  const int64_t h2 = tilt_h2(device_rect);
  for (int32_t i = 0; i < n; ++i) {
    const double dx = xy[2 * i] - cx, dy = xy[2 * i + 1] - cy;
    float u = static_cast<float>(f0 * dx + f1 * dy);
    float v = static_cast<float>(f2 * dx + f3 * dy);
    tilt_forward(u, v, h2);
    out[i] = {clamp_device(u + dcx), clamp_device(v + dcy)};
  }
}

void DisplayTransform::DeviceToMap(int32_t n, double* out_xy, const PointF* in) const {
  const bool tilt = tilted;
  const int64_t h2 = tilt ? tilt_h2(device_rect) : 0;
  for (int32_t i = 0; i < n; ++i) {
    float u = in[i].x - device_centre[0], v = in[i].y - device_centre[1];
    if (tilt) tilt_inverse(u, v, h2);
    out_xy[2 * i] = inverse[0] * u + inverse[1] * v + centre[0];
    out_xy[2 * i + 1] = inverse[2] * u + inverse[3] * v + centre[1];
  }
}

RectF DisplayTransform::MapRectToDevice(const sunvex::bbox_t& box) const {
  const double xy[8] = {box.xmin, box.ymin, box.xmax, box.ymin, box.xmax, box.ymax, box.xmin, box.ymax};
  PointF p[4];
  MapToDevice(xy, 4, p);
  return {std::min({p[0].x, p[1].x, p[2].x, p[3].x}), std::min({p[0].y, p[1].y, p[2].y, p[3].y}),
          std::max({p[0].x, p[1].x, p[2].x, p[3].x}), std::max({p[0].y, p[1].y, p[2].y, p[3].y})};
}

namespace {

// The map pairs of one part: aligned doubles, or the unaligned 16-byte points of a shape
// buffer (read in place, without a copy).
struct AlignedPoints {
  const double* xy;
  double x(int32_t i) const { return xy[2 * i]; }
  double y(int32_t i) const { return xy[2 * i + 1]; }
};
struct ShapeBufferPoints {
  const uint8_t* bytes;
  double x(int32_t i) const {
    double v;
    std::memcpy(&v, bytes + 16 * static_cast<size_t>(i), 8);
    return v;
  }
  double y(int32_t i) const {
    double v;
    std::memcpy(&v, bytes + 16 * static_cast<size_t>(i) + 8, 8);
    return v;
  }
};

// Device points of one part (not clamped), consecutive duplicates dropped, padded with the
// last point up to the minimum count of the shape type.
template <bool Tilted, class Points>
int32_t part_to_device(const DisplayTransform& t, Points in, int32_t n, PointF* out, int32_t general_type) {
  const int32_t minimum = (general_type == 52 || general_type == 53) ? 0 : (general_type == 50 ? 2 : 4);
  const double f0 = t.forward[0], f1 = t.forward[1], f2 = t.forward[2], f3 = t.forward[3];
  const double cx = t.centre[0], cy = t.centre[1];
  const float dcx = t.device_centre[0], dcy = t.device_centre[1];
  const int64_t h2 = Tilted ? tilt_h2(t.device_rect) : 0;
  int32_t pad = std::min(n, minimum);
  int32_t written = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double dx = in.x(i) - cx, dy = in.y(i) - cy;
    float u = static_cast<float>(f0 * dx + f1 * dy);
    float v = static_cast<float>(f2 * dx + f3 * dy);
    if (Tilted) tilt_forward(u, v, h2);
    const PointF p{u + dcx, v + dcy};
    if (written == 0 || !(p == out[written - 1])) {
      out[written++] = p;
      --pad;
    }
  }
  for (; pad > 0 && written > 0; --pad, ++written) out[written] = out[written - 1];
  return written;
}

template <class Points>
int32_t part_to_device(const DisplayTransform& t, Points in, int32_t n, PointF* out, int32_t general_type) {
  return t.tilted ? part_to_device<true>(t, in, n, out, general_type)
                      : part_to_device<false>(t, in, n, out, general_type);
}

}  // namespace

int32_t DisplayTransform::ShapePointsToDevice(const double* xy, int32_t n, PointF* out, int32_t general_type) const {
  return part_to_device(*this, AlignedPoints{xy}, n, out, general_type);
}

void DisplayTransform::ShapeToDevice(const sunvex::shp_t& shape, PointF** points, int32_t** counts, int32_t* parts) {
  const int32_t n = std::max(shape.num_points(), 0);
  const int32_t type = shape.general_type();
  const bool single = type == 52 || type == 53 || shape.num_parts() <= 0;
  const int32_t part_total = single ? 1 : shape.num_parts();
  // Padding adds at most 4 points per part.
  const size_t point_room = static_cast<size_t>(n) + 4 * static_cast<size_t>(part_total);
  auto* out = static_cast<PointF*>(thread_scratch_buffer(static_cast<uint32_t>(point_room * sizeof(PointF)), points_key++));
  auto* out_counts = static_cast<int32_t*>(
      thread_scratch_buffer(static_cast<uint32_t>(std::max(part_total, 1) * sizeof(int32_t)), parts_key++));
  const uint8_t* xy = shape.points();
  if (xy == nullptr) {
    // Nothing to read: every part is empty.
    for (int32_t p = 0; p < part_total; ++p) out_counts[p] = 0;
  } else if (single) {
    out_counts[0] = part_to_device(*this, ShapeBufferPoints{xy}, n, out, type);
  } else {
    size_t at = 0;
    for (int32_t p = 0; p < part_total; ++p) {
      // Part starts from outside are kept inside the point array.
      const int32_t start = std::clamp(shape.part_start(p), 0, n);
      int32_t size = std::clamp(shape.part_size(p), 0, n - start);
      // Overlapping parts of a damaged shape must not write past the array.
      const size_t left = point_room - at - 4;
      if (static_cast<size_t>(size) > left) size = static_cast<int32_t>(left);
      out_counts[p] = part_to_device(*this, ShapeBufferPoints{xy + 16 * static_cast<size_t>(start)}, size, out + at, type);
      at += static_cast<size_t>(out_counts[p]);
    }
  }
  *points = out;
  *counts = out_counts;
  *parts = part_total;
}

void DisplayTransform::ReleaseShapeBuffers() {
  if (points_key > kPointsKeyBase) --points_key;
  if (parts_key > kPartsKeyBase) --parts_key;
}

void DisplayTransform::SetDeviceRect(const RectF& rect, int32_t mode) {
  if (mode == 0 || mode == 1) {
    // Signed sides: from the empty value (0, 0, -1, -1) the old minimum is -1.
    const float new_min = std::min(rect.x1 - rect.x0, rect.y1 - rect.y0);
    const float old_min = std::min(device_rect.x1 - device_rect.x0, device_rect.y1 - device_rect.y0);
    const sunvex::bbox_t previous = visible_extent;
    device_rect = rect;
    device_centre[0] = (rect.x0 + rect.x1) / 2;
    device_centre[1] = (rect.y0 + rect.y1) / 2;
    if (mode == 1 && new_min != 0 && old_min != 0 && new_min != old_min) {
      scale = scale * old_min / new_min;
      UpdateResolution();
    } else if (mode == 1 && new_min != 0 && old_min == 0 && (previous.kind & sunvex::kBoxFinite)) {
      // The extent first follows the new rectangle, in case the fit refuses it.
      UpdateVisibleExtent();
      FitExtent(previous);
    } else {
      UpdateVisibleExtent();
    }
  }
  event_raise(device_rect_changed, this);
}

double spherical_distance(double lat1, double lon1, double lat2, double lon2) {
  const double e = std::cos(lat1 + lat2);
  const double f = std::cos(lat1 - lat2);
  const double g = std::cos(lon2 - lon1);
  // Rounding can carry the cosine of two equal or nearly equal points past 1 (acos would
  // give NaN): the argument is clamped to [-1, 1].
  return std::acos(std::clamp((g * (f + e) + (f - e)) * 0.5, -1.0, 1.0));
}

double spherical_distance_deg(double lat1, double lon1, double lat2, double lon2) {
  const double k = std::numbers::pi / 180;
  return spherical_distance(lat1 * k, lon1 * k, lat2 * k, lon2 * k) * (180 / std::numbers::pi) * kMetresPerDegree;
}
