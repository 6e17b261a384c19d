#include "draw/display_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/scratch_buffer.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kClamp = 500000.0f;

float clamp_device(double v) {
  const float f = static_cast<float>(v);
  return f <= -kClamp ? -kClamp : (f >= kClamp ? kClamp : f);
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
  const double t = rotation * kPi / 180;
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
  const double t = rotation * kPi / 180;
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
  for (int32_t i = 0; i < n; ++i) {
    const double dx = xy[2 * i] - centre[0], dy = xy[2 * i + 1] - centre[1];
    const float u = static_cast<float>(forward[0] * dx + forward[1] * dy);
    const float v = static_cast<float>(forward[2] * dx + forward[3] * dy);
    out[i] = {clamp_device(u + device_centre[0]), clamp_device(v + device_centre[1])};
  }
}

void DisplayTransform::DeviceToMap(int32_t n, double* out_xy, const PointF* in) const {
  for (int32_t i = 0; i < n; ++i) {
    const double u = in[i].x - device_centre[0], v = in[i].y - device_centre[1];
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

int32_t DisplayTransform::ShapePointsToDevice(const double* xy, int32_t n, PointF* out, int32_t general_type) const {
  const int32_t minimum = (general_type == 52 || general_type == 53) ? 0 : (general_type == 50 ? 2 : 4);
  int32_t pad = std::min(n, minimum);
  int32_t written = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double dx = xy[2 * i] - centre[0], dy = xy[2 * i + 1] - centre[1];
    const PointF p{static_cast<float>(forward[0] * dx + forward[1] * dy) + device_centre[0],
                   static_cast<float>(forward[2] * dx + forward[3] * dy) + device_centre[1]};
    if (written == 0 || !(p == out[written - 1])) {
      out[written++] = p;
      --pad;
    }
  }
  for (; pad > 0 && written > 0; --pad, ++written) out[written] = out[written - 1];
  return written;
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
  // The points as aligned doubles (the shape buffer holds them unaligned).
  std::vector<double> xy(2 * static_cast<size_t>(n));
  if (n > 0) std::memcpy(xy.data(), shape.points(), xy.size() * sizeof(double));
  size_t at = 0;
  if (single) {
    out_counts[0] = ShapePointsToDevice(xy.data(), n, out, type);
  } else {
    for (int32_t p = 0; p < part_total; ++p) {
      // Part starts from outside are kept inside the point array.
      const int32_t start = std::clamp(shape.part_start(p), 0, n);
      int32_t size = std::clamp(shape.part_size(p), 0, n - start);
      // Overlapping parts of a damaged shape must not write past the array.
      const size_t left = point_room - at - 4;
      if (static_cast<size_t>(size) > left) size = static_cast<int32_t>(left);
      out_counts[p] = ShapePointsToDevice(xy.data() + 2 * static_cast<size_t>(start), size, out + at, type);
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
