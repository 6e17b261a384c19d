#include "map/raster_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/gis_exception.h"
#include "draw/display_transform.h"
#include "draw/symbol_archive.h"
#include "geodata/geodatabase.h"
#include "geodata/spatial_reference.h"
#include "map/dataset_ref.h"

using Pexlor::GeoDatabase::RasterTileCursor;
using Pexlor::GeoDatabase::SpatialReference;

namespace {

namespace geo_ids = Pexlor::GeoDatabase::geo_type_ids;

// Tiles drawn between two hand-overs of the canvas.
constexpr int32_t kTilesPerYield = 5;

// A reprojected view: the tier's pixels under the view are first gathered into one mosaic
// in the tier's reference (at most this many pixels, so that a coarse view of a fine tier
// costs a bounded amount), then each view pixel is sampled from it.
constexpr int64_t kMaxMosaicPixels = int64_t{4096} * 2048;
// View pixels are reprojected exactly at the corners of cells of this many pixels and
// interpolated inside; a cell with a corner beyond the tier's reach is done pixel by pixel.
constexpr int32_t kGridStep = 8;

bool must_reproject(const SpatialReference* tier, const SpatialReference* view) {
  return tier != nullptr && view != nullptr && !SpatialReference::IsSameAs(tier, view);
}

[[noreturn]] void throw_untransformable() {
  throw Pexlor::GisException(u"its coordinate system cannot be reprojected into the map's");
}

// The tier's pixels over `area` (tier units) at `res` units per pixel: 32-bit blue, green,
// red, alpha, rows top-down; alpha 0 where no tile lies.
struct Mosaic {
  sunvex::bbox_t area;
  double res = 1;
  double inverse_res = 1;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;

  // Copies the tile's samples (three 8-bit bands, an optional mask) under its extent,
  // nearest sample per mosaic pixel.
  void Place(const qzd::raster_record_t& raster, const sunvex::bbox_t& ext) {
    if (raster.kind() != 1 || raster.bands() != 3 || raster.bits() != 24) return;
    const int32_t tw = raster.width(), th = raster.height();
    if (tw <= 0 || th <= 0 || !(ext.xmax > ext.xmin) || !(ext.ymax > ext.ymin)) return;
    const size_t count = static_cast<size_t>(tw) * static_cast<size_t>(th);
    const sunvex::blob_t& samples = raster.pixels();
    const sunvex::blob_t& mask = raster.mask_r();
    if (samples.size() != count * 3 || (mask.size() != 0 && mask.size() != count)) return;
    const auto column = [&](double x) { return (x - area.xmin) / res; };
    const auto row = [&](double y) { return (area.ymax - y) / res; };
    const int32_t i0 = std::max(0, static_cast<int32_t>(std::floor(column(ext.xmin))));
    const int32_t i1 = std::min(width, static_cast<int32_t>(std::ceil(column(ext.xmax))));
    const int32_t j0 = std::max(0, static_cast<int32_t>(std::floor(row(ext.ymax))));
    const int32_t j1 = std::min(height, static_cast<int32_t>(std::ceil(row(ext.ymin))));
    const double sx = tw / (ext.xmax - ext.xmin), sy = th / (ext.ymax - ext.ymin);
    for (int32_t j = j0; j < j1; ++j) {
      const double y = area.ymax - (j + 0.5) * res;
      const auto ty = static_cast<int64_t>(std::floor((ext.ymax - y) * sy));
      if (ty < 0 || ty >= th) continue;
      for (int32_t i = i0; i < i1; ++i) {
        const double x = area.xmin + (i + 0.5) * res;
        const auto tx = static_cast<int64_t>(std::floor((x - ext.xmin) * sx));
        if (tx < 0 || tx >= tw) continue;
        const size_t from = static_cast<size_t>(ty * tw + tx);
        uint8_t* to = &pixels[4 * (static_cast<size_t>(j) * width + i)];
        to[0] = samples.data()[3 * from];
        to[1] = samples.data()[3 * from + 1];
        to[2] = samples.data()[3 * from + 2];
        to[3] = mask.size() != 0 ? mask.data()[from] : 255;
      }
    }
  }

  // Bilinear sample at (x, y) in tier units into `out` (blue, green, red, alpha), with
  // weights in 256ths as the canvases' own bilinear filter has them; the colours are
  // weighted by their alpha so that transparent neighbours do not darken an edge.
  void Sample(double x, double y, uint8_t* out) const {
    const double u = (x - area.xmin) * inverse_res - 0.5, v = (area.ymax - y) * inverse_res - 0.5;
    if (!(u >= -0.5 && u <= width - 0.5 && v >= -0.5 && v <= height - 0.5)) {
      std::memset(out, 0, 4);
      return;
    }
    const double fu = std::floor(u), fv = std::floor(v);
    const auto iu = static_cast<int32_t>(fu), iv = static_cast<int32_t>(fv);
    const auto wu = static_cast<uint32_t>((u - fu) * 256 + 0.5), wv = static_cast<uint32_t>((v - fv) * 256 + 0.5);
    const size_t x0 = static_cast<size_t>(std::max(iu, 0)), x1 = static_cast<size_t>(std::min(iu + 1, width - 1));
    const size_t y0 = static_cast<size_t>(std::max(iv, 0)), y1 = static_cast<size_t>(std::min(iv + 1, height - 1));
    const size_t w = static_cast<size_t>(width);
    const uint8_t* p[4] = {&pixels[4 * (y0 * w + x0)], &pixels[4 * (y0 * w + x1)], &pixels[4 * (y1 * w + x0)],
                           &pixels[4 * (y1 * w + x1)]};
    const uint32_t k[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};  // sum 65536
    if ((p[0][3] & p[1][3] & p[2][3] & p[3][3]) == 255) {
      for (int b = 0; b < 3; ++b)
        out[b] = static_cast<uint8_t>((k[0] * p[0][b] + k[1] * p[1][b] + k[2] * p[2][b] + k[3] * p[3][b] + 32768) >> 16);
      out[3] = 255;
      return;
    }
    uint64_t alpha = 0, c[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const uint64_t a = uint64_t{k[i]} * p[i][3];
      alpha += a;
      for (int b = 0; b < 3; ++b) c[b] += a * p[i][b];
    }
    if (alpha == 0) {
      std::memset(out, 0, 4);
      return;
    }
    for (int b = 0; b < 3; ++b) out[b] = static_cast<uint8_t>((c[b] + alpha / 2) / alpha);
    out[3] = static_cast<uint8_t>((alpha + 32768) >> 16);
  }
};

// Reprojects view points (interleaved x, y) into the tier's reference; a point that fails,
// or that does not come back to where it was (a projection that wraps around instead of
// failing), becomes infinite.
void view_to_tier(std::vector<double>& xy, std::vector<double>& check, const SpatialReference* tier,
                  const SpatialReference* view, double tolerance) {
  const size_t n = xy.size() / 2;
  check = xy;
  if (!SpatialReference::TransformPoints(tier, view, xy.data(), n)) throw_untransformable();
  std::vector<double> back = xy;
  SpatialReference::TransformPoints(view, tier, back.data(), n);
  for (size_t i = 0; i < n; ++i) {
    const bool home = std::fabs(back[2 * i] - check[2 * i]) <= tolerance &&
                      std::fabs(back[2 * i + 1] - check[2 * i + 1]) <= tolerance;
    if (!home) xy[2 * i] = xy[2 * i + 1] = HUGE_VAL;
  }
}

bool finite_point(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// A tile walk that ended on an engine error, or met a tile that does not decode, is a read
// error of the layer's tier table (kept by the map as the layer's fault).
void throw_if_cut(Pexlor::GeoDatabase::RasterDataset& tier, const RasterTileCursor& cursor) {
  if (!cursor.Error().empty()) throw LayerReadError(tier.Name(), cursor.Error());
}

}  // namespace

RasterLayer::~RasterLayer() = default;

void* RasterLayer::QueryType(int32_t id) {
  if (id == map_type_ids::kRasterLayer) return this;
  return DatasetLayer::QueryType(id);
}

bool RasterLayer::IsValid() {
  platform::CriticalSectionLock hold(Lock());
  return !tiers_.empty() && renderer_ != nullptr;
}

sunvex::bbox_t RasterLayer::GetExtent(SpatialReference* target) {
  platform::CriticalSectionLock hold(Lock());
  sunvex::bbox_t box;
  for (RasterDataset* tier : tiers_) box.expand(tier->Geo().extent);
  if (box.kind != sunvex::kBoxFinite || tiers_.empty()) return box;
  SpatialReference* own = tiers_.front()->Geo().spatial_reference;
  if (must_reproject(own, target) && !SpatialReference::TransformExtent(box, target, own)) box.clear();
  return box;
}

SpatialReference* RasterLayer::GetSpatialReference() {
  platform::CriticalSectionLock hold(Lock());
  return tiers_.empty() ? nullptr : tiers_.front()->Geo().spatial_reference;
}

void RasterLayer::SetRenderer(std::unique_ptr<RasterRenderer> renderer) {
  platform::CriticalSectionLock hold(Lock());
  renderer_ = std::move(renderer);
}

RasterRenderer* RasterLayer::GetRenderer() {
  platform::CriticalSectionLock hold(Lock());
  return renderer_.get();
}

void RasterLayer::AddTier(RasterDataset* tier) {
  if (tier == nullptr) return;
  platform::CriticalSectionLock hold(Lock());
  tiers_.push_back(tier);
}

int32_t RasterLayer::TierCount() {
  platform::CriticalSectionLock hold(Lock());
  return static_cast<int32_t>(tiers_.size());
}

RasterLayer::RasterDataset* RasterLayer::TierAt(int32_t index) {
  platform::CriticalSectionLock hold(Lock());
  if (index < 0 || static_cast<size_t>(index) >= tiers_.size()) return nullptr;
  return tiers_[static_cast<size_t>(index)];
}

RasterLayer::RasterDataset* RasterLayer::ChooseTier(double resolution) {
  platform::CriticalSectionLock hold(Lock());
  if (tiers_.empty()) return nullptr;
  RasterDataset* chosen = nullptr;
  for (RasterDataset* tier : tiers_) {
    if (!(tier->Resolution < resolution)) continue;
    if (chosen == nullptr || tier->Resolution > chosen->Resolution) chosen = tier;
  }
  return chosen != nullptr ? chosen : tiers_.front();
}

void RasterLayer::DrawContent(uint32_t, DrawContext& ctx, DrawProgress* progress) {
  platform::CriticalSectionLock hold(Lock());
  if (renderer_ == nullptr || tiers_.empty() || ctx.transformation == nullptr) return;
  const DisplayTransform& t = *ctx.transformation;
  const double device_width = static_cast<double>(t.device_rect.x1) - t.device_rect.x0;
  if (!(device_width > 0)) return;
  const sunvex::bbox_t& view = t.visible_extent;
  if (must_reproject(tiers_.front()->Geo().spatial_reference, t.spatial_reference)) {
    DrawReprojected(ctx, progress);
    return;
  }
  RasterDataset* tier = ChooseTier((view.xmax - view.xmin) / device_width);
  Pexlor::GeoDatabase::RasterRequest request;
  const sunvex::bbox_t area = sunvex::bbox_intersect(view, tier->Geo().extent);
  if (!(area.xmax > area.xmin) || !(area.ymax > area.ymin)) return;
  request.Extent = sunvex::finite_bbox(area.xmin, area.ymin, area.xmax, area.ymax);
  request.SpatialReference = tier->Geo().spatial_reference;
  std::unique_ptr<RasterTileCursor> cursor(tier->OpenTileCursor(request));
  if (cursor == nullptr) return;
  if (!cursor->Reset()) {
    throw_if_cut(*tier, *cursor);
    return;
  }

  Canvas* canvas = ctx.canvas;
  if (canvas != nullptr) canvas->Lock();
  struct Release {
    Canvas* canvas;
    ~Release() {
      if (canvas != nullptr) canvas->Unlock();
    }
  } release{canvas};
  int32_t drawn = 0;
  while (cursor->MoveNext()) {
    renderer_->DrawTile(*cursor, ctx);
    if (++drawn % kTilesPerYield != 0) continue;
    if (canvas != nullptr) {
      canvas->Unlock();
      canvas->Lock();
    }
    if (progress != nullptr && !progress->Poll()) break;
  }
  // The tiles that could be read are drawn; a walk cut short or a tile that did not decode
  // is the layer's read error, as for a feature layer.
  throw_if_cut(*tier, *cursor);
}

void RasterLayer::DrawReprojected(DrawContext& ctx, DrawProgress* progress) {
  const DisplayTransform& t = *ctx.transformation;
  SpatialReference* own = tiers_.front()->Geo().spatial_reference;
  SpatialReference* view = t.spatial_reference;
  const auto* rgb = query_type<RasterRGBRenderer>(renderer_.get(), map_type_ids::kRasterRGBRenderer);
  if (rgb == nullptr) return;

  // The view's area in the tier's reference; when none of it can be reprojected, either the
  // view lies beyond the imagery's reach (nothing to draw) or the two references have no
  // transformation at all (an error).
  sunvex::bbox_t area = t.visible_extent;
  if (!SpatialReference::TransformArea(area, own, view)) {
    sunvex::bbox_t whole;
    for (RasterDataset* tier : tiers_) whole.expand(tier->Geo().extent);
    if (whole.kind == sunvex::kBoxFinite && !SpatialReference::TransformArea(whole, view, own)) throw_untransformable();
    return;
  }
  const double device_w = static_cast<double>(t.device_rect.x1) - t.device_rect.x0;
  const double device_h = static_cast<double>(t.device_rect.y1) - t.device_rect.y0;
  if (!(device_w >= 1) || !(device_h >= 1)) return;
  // The tier's units per view pixel, the finer of the two directions.
  const double wanted = std::min((area.xmax - area.xmin) / device_w, (area.ymax - area.ymin) / device_h);
  RasterDataset* tier = ChooseTier(wanted);
  const sunvex::bbox_t a = sunvex::bbox_intersect(area, tier->Geo().extent);
  if (!(a.xmax > a.xmin) || !(a.ymax > a.ymin)) return;

  std::string cut;  // why the tile walk ended early, told once the rest is drawn
  Mosaic mosaic;
  mosaic.area = sunvex::finite_bbox(a.xmin, a.ymin, a.xmax, a.ymax);
  mosaic.res = tier->Resolution > 0 && std::isfinite(tier->Resolution) ? tier->Resolution : wanted;
  if (!(mosaic.res > 0)) return;
  const double span_w = a.xmax - a.xmin, span_h = a.ymax - a.ymin;
  if (span_w / mosaic.res * (span_h / mosaic.res) > static_cast<double>(kMaxMosaicPixels))
    mosaic.res = std::sqrt(span_w * span_h / static_cast<double>(kMaxMosaicPixels));
  mosaic.inverse_res = 1 / mosaic.res;
  mosaic.width = std::max(1, static_cast<int32_t>(std::ceil(span_w / mosaic.res)));
  mosaic.height = std::max(1, static_cast<int32_t>(std::ceil(span_h / mosaic.res)));
  mosaic.pixels.assign(4 * static_cast<size_t>(mosaic.width) * static_cast<size_t>(mosaic.height), 0);

  Pexlor::GeoDatabase::RasterRequest request;
  request.Extent = mosaic.area;
  request.SpatialReference = own;
  {
    std::unique_ptr<RasterTileCursor> cursor(tier->OpenTileCursor(request));
    if (cursor == nullptr) return;
    if (!cursor->Reset()) {
      throw_if_cut(*tier, *cursor);
      return;
    }
    int32_t placed = 0;
    while (cursor->MoveNext()) {
      const qzd::raster_record_t* raster = cursor->Raster();
      const sunvex::bbox_t* ext = cursor->TileExtent();
      if (raster != nullptr && ext != nullptr) mosaic.Place(*raster, *ext);
      if (++placed % kTilesPerYield == 0 && progress != nullptr && !progress->Poll()) return;
    }
    cut = cursor->Error();
  }

  // The view pixels the imagery can cover: the mosaic's area reprojected into the view.
  int32_t x0 = static_cast<int32_t>(std::floor(t.device_rect.x0)), y0 = static_cast<int32_t>(std::floor(t.device_rect.y0));
  int32_t x1 = static_cast<int32_t>(std::ceil(t.device_rect.x1)), y1 = static_cast<int32_t>(std::ceil(t.device_rect.y1));
  if (sunvex::bbox_t covered = mosaic.area; t.rotation == 0 && !t.IsTilted() &&
                                            SpatialReference::TransformArea(covered, view, own)) {
    const RectF d = t.MapRectToDevice(covered);
    x0 = std::max(x0, static_cast<int32_t>(std::floor(std::min(d.x0, d.x1))) - 1);
    x1 = std::min(x1, static_cast<int32_t>(std::ceil(std::max(d.x0, d.x1))) + 1);
    y0 = std::max(y0, static_cast<int32_t>(std::floor(std::min(d.y0, d.y1))) - 1);
    y1 = std::min(y1, static_cast<int32_t>(std::ceil(std::max(d.y0, d.y1))) + 1);
  }
  const int32_t w = x1 - x0, h = y1 - y0;
  const auto tell_cut = [&] {
    if (!cut.empty()) throw LayerReadError(tier->Name(), cut);
  };
  if (w <= 0 || h <= 0) return tell_cut();

  // The grid's corners reprojected exactly, each checked by the way back.
  const int32_t gw = (w + kGridStep - 1) / kGridStep + 1, gh = (h + kGridStep - 1) / kGridStep + 1;
  std::vector<PointF> nodes(static_cast<size_t>(gw) * gh);
  for (int32_t j = 0; j < gh; ++j) {
    for (int32_t i = 0; i < gw; ++i) {
      nodes[static_cast<size_t>(j) * gw + i] = PointF{static_cast<float>(x0 + std::min(i * kGridStep, w)),
                                                      static_cast<float>(y0 + std::min(j * kGridStep, h))};
    }
  }
  std::vector<double> grid(2 * nodes.size()), check;
  t.DeviceToMap(static_cast<int32_t>(nodes.size()), grid.data(), nodes.data());
  // A point counts as coming back when it lands within a tenth of a view pixel.
  const double tolerance = t.resolution * 0.1;
  view_to_tier(grid, check, own, view, tolerance);

  Bitmap out;
  out.width = w;
  out.height = h;
  out.format = kBitmap32;
  std::vector<uint8_t> picture(4 * static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  out.pixels = picture.data();
  std::vector<double> exact;
  std::vector<PointF> cell_pixels;
  for (int32_t gj = 0; gj + 1 < gh; ++gj) {
    for (int32_t gi = 0; gi + 1 < gw; ++gi) {
      const int32_t px0 = gi * kGridStep, py0 = gj * kGridStep;
      const int32_t px1 = std::min(px0 + kGridStep, w), py1 = std::min(py0 + kGridStep, h);
      const double* c00 = &grid[2 * (static_cast<size_t>(gj) * gw + gi)];
      const double* c10 = &grid[2 * (static_cast<size_t>(gj) * gw + gi + 1)];
      const double* c01 = &grid[2 * (static_cast<size_t>(gj + 1) * gw + gi)];
      const double* c11 = &grid[2 * (static_cast<size_t>(gj + 1) * gw + gi + 1)];
      const bool whole = finite_point(c00) && finite_point(c10) && finite_point(c01) && finite_point(c11);
      if (whole) {
        const double cw = px1 - px0, ch = py1 - py0;
        for (int32_t py = py0; py < py1; ++py) {
          const double fy = (py + 0.5 - py0) / ch;
          uint8_t* row = &picture[4 * (static_cast<size_t>(py) * w)];
          for (int32_t px = px0; px < px1; ++px) {
            const double fx = (px + 0.5 - px0) / cw;
            const double sx = (1 - fy) * ((1 - fx) * c00[0] + fx * c10[0]) + fy * ((1 - fx) * c01[0] + fx * c11[0]);
            const double sy = (1 - fy) * ((1 - fx) * c00[1] + fx * c10[1]) + fy * ((1 - fx) * c01[1] + fx * c11[1]);
            mosaic.Sample(sx, sy, row + 4 * px);
          }
        }
        continue;
      }
      cell_pixels.clear();
      for (int32_t py = py0; py < py1; ++py) {
        for (int32_t px = px0; px < px1; ++px)
          cell_pixels.push_back(PointF{static_cast<float>(x0 + px + 0.5), static_cast<float>(y0 + py + 0.5)});
      }
      exact.resize(2 * cell_pixels.size());
      t.DeviceToMap(static_cast<int32_t>(cell_pixels.size()), exact.data(), cell_pixels.data());
      view_to_tier(exact, check, own, view, tolerance);
      size_t k = 0;
      for (int32_t py = py0; py < py1; ++py) {
        uint8_t* row = &picture[4 * (static_cast<size_t>(py) * w)];
        for (int32_t px = px0; px < px1; ++px, ++k) {
          if (finite_point(&exact[2 * k])) mosaic.Sample(exact[2 * k], exact[2 * k + 1], row + 4 * px);
        }
      }
    }
  }

  Canvas* canvas = ctx.canvas;
  if (canvas == nullptr) return tell_cut();
  canvas->Lock();
  canvas->DrawBitmap(&out, RectF{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                                 static_cast<float>(y1)},
                     true, rgb->GetOpacity());
  canvas->Unlock();
  out.pixels = nullptr;
  tell_cut();
}

void RasterLayer::Write(Archive& archive) {
  platform::CriticalSectionLock hold(Lock());
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  MapLayer::Write(archive);
  archive_write_vluint7(archive, static_cast<uint32_t>(tiers_.size()));
  for (RasterDataset* tier : tiers_) write_dataset_ref(archive, tier);
  archive_write_bool(archive, renderer_ != nullptr);
  if (renderer_ != nullptr) renderer_->Write(archive);
  end_chunk_write(chunk);
}

void RasterLayer::Read(Archive& archive) {
  platform::CriticalSectionLock hold(Lock());
  const ChunkMarker chunk = begin_chunk_read(archive);
  MapLayer::Read(archive);
  // A dataset reference holds at least its 5-byte chunk header and its kind byte.
  const uint32_t n = archive_read_count(archive, 6);
  for (uint32_t i = 0; i < n; ++i) {
    DatasetRefMiss miss;
    Pexlor::GeoDatabase::Dataset* dataset = read_dataset_ref_chunk(archive, &miss);
    auto* tier = query_type<RasterDataset>(dataset, geo_ids::kRasterDataset);
    if (tier != nullptr) tiers_.push_back(tier);
    // A tier that did not open is told as the project loader tells a raster it leaves out.
    if (miss.missed) NoteLeftOut(miss.name, miss.workspace_opened ? "the map's database holds no such raster, or it does not open" : miss.reason);
    else if (dataset != nullptr && tier == nullptr) NoteLeftOut(dataset->Name(), "the dataset is no raster");
  }
  if (archive_read_u8(archive) == 1) {
    auto renderer = std::make_unique<RasterRGBRenderer>();
    renderer->Read(archive);
    renderer_ = std::move(renderer);
  }
  end_chunk_read(chunk);
}
