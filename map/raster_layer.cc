#include "map/raster_layer.h"

#include "draw/display_transform.h"
#include "draw/symbol_archive.h"
#include "geodata/geodatabase.h"
#include "map/dataset_ref.h"

using Pexlor::GeoDatabase::RasterTileCursor;
using Pexlor::GeoDatabase::SpatialReference;

namespace {

namespace geo_ids = Pexlor::GeoDatabase::geo_type_ids;

// Tiles drawn between two hand-overs of the canvas.
constexpr int32_t kTilesPerYield = 5;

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

sunvex::bbox_t RasterLayer::GetExtent(SpatialReference*) {
  platform::CriticalSectionLock hold(Lock());
  sunvex::bbox_t box;
  for (RasterDataset* tier : tiers_) box.expand(tier->Geo().extent);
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
  RasterDataset* tier = ChooseTier((view.xmax - view.xmin) / device_width);
  Pexlor::GeoDatabase::RasterRequest request;
  const sunvex::bbox_t area = sunvex::bbox_intersect(view, tier->Geo().extent);
  if (!(area.xmax > area.xmin) || !(area.ymax > area.ymin)) return;
  request.Extent = sunvex::finite_bbox(area.xmin, area.ymin, area.xmax, area.ymax);
  request.SpatialReference = tier->Geo().spatial_reference;
  std::unique_ptr<RasterTileCursor> cursor(tier->OpenTileCursor(request));
  if (cursor == nullptr || !cursor->Reset()) return;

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
    auto* tier = query_type<RasterDataset>(read_dataset_ref_chunk(archive), geo_ids::kRasterDataset);
    if (tier != nullptr) tiers_.push_back(tier);
  }
  if (archive_read_u8(archive) == 1) {
    auto renderer = std::make_unique<RasterRGBRenderer>();
    renderer->Read(archive);
    renderer_ = std::move(renderer);
  }
  end_chunk_read(chunk);
}
