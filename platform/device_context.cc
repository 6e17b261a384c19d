/*
 * Keeps the drawing state that the virtual drawing operations work from. Most setters swap one
 * field of the current state and hand back the old value, so a caller can put it back later.
 * SaveDC copies the whole state, clip region and captured path included, and RestoreDC moves a
 * copy back. Pens, brushes and fonts are shared between the copies, while the surface is a bare
 * pointer that must outlive its use.
 */
#include "platform/device_context.h"

#include <algorithm>
#include <utility>

namespace platform {

PenHandle stock_pen() {
  static const PenHandle pen = std::make_shared<const DcPen>(PenRecord{kDcPenSolid, 1, 0});
  return pen;
}

BrushHandle stock_brush() {
  static const BrushHandle brush = std::make_shared<const DcBrush>(BrushRecord{kDcBrushSolid, 0xFFFFFF});
  return brush;
}

FontHandle stock_font() {
  static const FontHandle font = std::make_shared<const DcFont>(FontRecord{-16, 0, 0, 400, false, false, 0, u"Sans"});
  return font;
}

DeviceContext::DeviceContext(MemorySurface* surface, const DeviceCaps& caps) : caps_(caps) {
  state_.surface = surface;
  // Stock objects fill the handles from the start, and the Select methods turn null away, so
  // neither leaves an empty handle in the state.
  state_.pen = stock_pen();
  state_.brush = stock_brush();
  state_.font = stock_font();
}

MemorySurface* DeviceContext::SelectSurface(MemorySurface* surface) { return std::exchange(state_.surface, surface); }

int32_t DeviceContext::SaveDC() {
  saved_.push_back(state_);
  return static_cast<int32_t>(saved_.size());
}

bool DeviceContext::RestoreDC(int32_t level) {
  const int32_t depth = static_cast<int32_t>(saved_.size());
  // With three states saved, -1 becomes 3 + 1 - 1 = 3, the latest, and -3 becomes 1; -4 becomes 0
  // and is refused below, as is a plain 0.
  if (level < 0) level = depth + 1 + level;
  if (level < 1 || level > depth) return false;
  state_ = std::move(saved_[static_cast<size_t>(level - 1)]);
  // The restored entry goes too: restoring level 2 of 3 leaves one saved state.
  saved_.resize(static_cast<size_t>(level - 1));
  return true;
}

PenHandle DeviceContext::SelectPen(PenHandle pen) {
  if (!pen) return nullptr;
  return std::exchange(state_.pen, std::move(pen));
}

BrushHandle DeviceContext::SelectBrush(BrushHandle brush) {
  if (!brush) return nullptr;
  return std::exchange(state_.brush, std::move(brush));
}

FontHandle DeviceContext::SelectFont(FontHandle font) {
  if (!font) return nullptr;
  return std::exchange(state_.font, std::move(font));
}

void DeviceContext::SelectClipRect(const DcRect& rect) {
  state_.clip = ClipRegion{};
  state_.clip.kind = ClipRegion::Kind::kRect;
  // Corners may come in either order: (10, 5, 2, 8) is kept as (2, 5, 10, 8).
  state_.clip.rect = {std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::max(rect.left, rect.right),
                      std::max(rect.top, rect.bottom)};
}

void DeviceContext::SelectClipPolygons(std::span<const DcPoint> points, std::span<const int32_t> counts) {
  ClipRegion clip;
  clip.kind = ClipRegion::Kind::kPolygons;
  // Only whole rings that the points hold are kept.
  size_t used = 0;
  for (int32_t count : counts) {
    if (count <= 0) continue;
    // The subtraction cannot wrap, because used never passes the number of points. With 5 points
    // and counts 3, 0, 4, the first ring is kept, the 0 is skipped, and 4 exceeds the 2 points
    // left, which ends the loop.
    if (static_cast<size_t>(count) > points.size() - used) break;
    clip.counts.push_back(count);
    used += static_cast<size_t>(count);
  }
  clip.points.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(used));
  // Without a whole ring the kind is still kPolygons, so the result is an empty region and not the
  // absence of one.
  state_.clip = std::move(clip);
}

void DeviceContext::SelectNoClip() { state_.clip = ClipRegion{}; }

int32_t DeviceContext::GetClipBox(DcRect* box) const {
  const ClipRegion& clip = state_.clip;
  switch (clip.kind) {
    case ClipRegion::Kind::kNone:
      return 0;
    case ClipRegion::Kind::kRect:
      *box = clip.rect;
      return 1;
    case ClipRegion::Kind::kPolygons:
      break;
  }
  if (clip.points.empty()) {
    *box = {};
    return 1;
  }
  // Starting from the first point, not from zeros, keeps the origin out of the box when no ring
  // reaches it.
  DcRect r{clip.points[0].x, clip.points[0].y, clip.points[0].x, clip.points[0].y};
  for (const DcPoint& p : clip.points) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  *box = r;
  return 1;
}

DcPoint DeviceContext::SetViewportOrg(DcPoint origin) { return std::exchange(state_.viewport_origin, origin); }
DcPoint DeviceContext::SetBrushOrg(DcPoint origin) { return std::exchange(state_.brush_origin, origin); }
BackgroundMode DeviceContext::SetBkMode(BackgroundMode mode) { return std::exchange(state_.background_mode, mode); }
ColourRef DeviceContext::SetBkColor(ColourRef colour) {
  // Masking keeps the high byte 0: 0xFF102030 is stored as 0x102030.
  return std::exchange(state_.background_colour, colour & 0xFFFFFF);
}
ColourRef DeviceContext::SetTextColor(ColourRef colour) { return std::exchange(state_.text_colour, colour & 0xFFFFFF); }
uint32_t DeviceContext::SetTextAlign(uint32_t align) { return std::exchange(state_.text_align, align); }
FillMode DeviceContext::SetPolyFillMode(FillMode mode) { return std::exchange(state_.fill_mode, mode); }
DcPoint DeviceContext::MoveTo(int32_t x, int32_t y) { return std::exchange(state_.position, DcPoint{x, y}); }

void DeviceContext::BeginPath() {
  state_.path.clear();
  state_.path_open = true;
}

// Only capture stops; the vertices stay in the state for StrokePath.
void DeviceContext::EndPath() { state_.path_open = false; }

void DeviceContext::AbortPath() {
  state_.path.clear();
  state_.path_open = false;
}

}  // namespace platform
