#include "map/label_engine.h"

#include <algorithm>
#include <cmath>

#include "draw/display_transform.h"
#include "draw/text_symbol.h"
#include "map/line_label_strategy.h"
#include "map/point_label_strategy.h"

uint32_t text_hash(const char16_t* text, int32_t length) {
  uint32_t h = 0xDEADBEEFu;
  if (length <= 0) return h;
  const int32_t step = length / 16 + 1;
  for (int32_t i = 0; i <= length - step; i += step) h += text[i];
  return h;
}

CandidateExtent candidate_extent(const LabelCandidate& candidate) {
  bool any = false;
  int64_t minx = 0, maxx = 0, miny = 0, maxy = 0;
  for (const GlyphBox& b : candidate.boxes) {
    if (b.x < 0 || b.y < 0 || b.x > 10000 || b.y > 10000) return {};
    const double c = std::cos(b.angle * 3.141592653589793 / 180), s = std::sin(b.angle * 3.141592653589793 / 180);
    const double w = b.width, h = b.height;
    const double xs[4] = {0, w * c, h * s, w * c + h * s};
    const double ys[4] = {0, w * s, -h * c, w * s - h * c};
    for (int i = 0; i < 4; ++i) {
      const int64_t x = static_cast<int64_t>(std::trunc(std::clamp(b.x + xs[i], -4e18, 4e18)));
      const int64_t y = static_cast<int64_t>(std::trunc(std::clamp(b.y + ys[i], -4e18, 4e18)));
      if (!any) {
        minx = maxx = x;
        miny = maxy = y;
        any = true;
      }
      minx = std::min(minx, x);
      maxx = std::max(maxx, x);
      miny = std::min(miny, y);
      maxy = std::max(maxy, y);
    }
  }
  if (!any) return {};
  auto fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {fit((minx + maxx) / 2), fit((miny + maxy) / 2), fit(std::max(maxx - minx, maxy - miny))};
}

void LabelEngine::Reset() {
  measurers_.clear();
  grid_.Clear();
  labels_.clear();
  walk_ = 0;
  placed_texts_.clear();
  context_ = nullptr;
  candidates_tried_ = 0;
}

void LabelEngine::SetDrawContext(DrawContext* ctx) {
  Reset();
  context_ = ctx;
  if (ctx != nullptr && ctx->transformation != nullptr) {
    const RectF& r = ctx->transformation->device_rect;
    auto side = [](float v) {
      return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, 0.0f, 1.0e9f)) : 0;
    };
    grid_.Resize(side(r.x1 - r.x0), side(r.y1 - r.y0));
  }
}

void LabelEngine::AddFeatureLabel(const sunvex::str_t& text, const sunvex::shp_t& shape, TextSymbol* symbol,
                                  int32_t layer_label_index, const LabelingOptions* options) {
  sunvex::str_t trimmed = text;
  trimmed.trim();
  if (trimmed.length() <= 0 || context_ == nullptr || symbol == nullptr) return;
  Ref<LabelGeometry> geometry = label_geometry_from_shape(*context_, shape);
  if (!geometry) return;
  Ref<TextMeasurer>& measurer = measurers_[symbol];
  if (!measurer) measurer = Ref<TextMeasurer>(new TextMeasurer(context_->canvas, symbol));

  Ref<CandidateStrategy> strategy;
  switch (geometry->Kind()) {
    case kLabelPoint:
      strategy = Ref<CandidateStrategy>(new PointLabelStrategy(
          options != nullptr ? options->PointLabelLocation : PointLabelStrategy::kDefaultPriorities));
      break;
    case kLabelLine: {
      const int32_t orientation = options != nullptr ? options->LineLabelOrientation : 0;
      if (orientation == 0 || orientation == 3) {
        strategy = Ref<CandidateStrategy>(new LineHorizontalStrategy(10.0));
      } else if (orientation == 1 || orientation == 2) {
        strategy = Ref<CandidateStrategy>(new LineFollowStrategy(10.0));
      } else {
        strategy = Ref<CandidateStrategy>(new SingleAnchorStrategy());
      }
      break;
    }
    case kLabelPolygon: {
      const bool outside = options == nullptr || options->PolygonAllowLabelOutside != 0;
      const bool along_axis = options != nullptr && (options->PolygonAlongAxis & 0xFF) != 0;
      if (along_axis) {
        strategy = Ref<CandidateStrategy>(new PolygonAxisStrategy(outside, 10.0));
      } else {
        strategy = Ref<CandidateStrategy>(new PolygonScanStrategy(outside, 10.0));
      }
      break;
    }
    default: return;
  }

  Ref<LabelItem> item(new LabelItem());
  item->text = trimmed;
  item->geometry = geometry;
  item->measurer = measurer;
  item->priority = options != nullptr ? options->LabelPriority : 0;
  item->layer_index = layer_label_index;
  item->strategy = strategy;
  item->duplicate_rule = options != nullptr ? options->DuplicateStrategy : 0;

  // Too short for its line: the line's box is one point, or its longer side is below
  // 10/14 of the text's width.
  if (geometry->Kind() == kLabelLine) {
    const auto& points = static_cast<const LabelLine&>(*geometry).points;
    int64_t minx = points.front().x, maxx = minx, miny = points.front().y, maxy = miny;
    for (const LabelXY& p : points) {
      minx = std::min<int64_t>(minx, p.x);
      maxx = std::max<int64_t>(maxx, p.x);
      miny = std::min<int64_t>(miny, p.y);
      maxy = std::max<int64_t>(maxy, p.y);
    }
    if (minx == maxx && miny == maxy) return;
    int32_t width = 0, height = 0;
    measurer->Measure(trimmed, &width, &height);
    if (std::max(maxx - minx, maxy - miny) < int64_t{width} * 10 / 14) return;
  }
  labels_.push_back(std::move(item));
}

void LabelEngine::SortLabels() {
  std::sort(labels_.begin(), labels_.end(), [](const Ref<LabelItem>& a, const Ref<LabelItem>& b) {
    if (a->priority != b->priority) return a->priority < b->priority;
    return a->layer_index > b->layer_index;
  });
  walk_ = 0;
}

bool LabelEngine::NextPlacedLabel(LabelItem** placed) {
  *placed = nullptr;
  if (walk_ >= labels_.size()) return false;
  LabelItem& label = *labels_[walk_++];
  const std::u16string key(label.text.c_str(), static_cast<size_t>(label.text.length()));
  if (label.duplicate_rule == 1 && placed_texts_.count(key) != 0) return true;
  label.strategy->Setup(label.text, label.geometry, label.measurer);
  if (!label.candidate) label.candidate = Ref<LabelCandidate>(new LabelCandidate());
  LabelCandidate& candidate = *label.candidate;
  if (!label.strategy->Next(candidate)) return true;
  for (int32_t tried = 1; tried <= kMaxCandidates; ++tried) {
    ++candidates_tried_;
    const CandidateExtent here = candidate_extent(candidate);
    bool refused = false;
    if (label.duplicate_rule == 2) {
      const auto range = placed_texts_.equal_range(key);
      for (auto it = range.first; it != range.second && !refused; ++it) {
        const double distance = std::hypot(static_cast<double>(it->second.x) - here.x, static_cast<double>(it->second.y) - here.y);
        if (distance - std::max(it->second.extent, here.extent) < kDuplicateDistance) refused = true;
      }
    }
    if (!refused && grid_.IsFree(candidate.boxes)) {
      label.placed = true;
      grid_.Mark(candidate.boxes);
      placed_texts_.emplace(key, PlacedText{here.x, here.y, here.extent});
      *placed = &label;
      return true;
    }
    if (tried == kMaxCandidates || !label.strategy->Next(candidate)) break;
  }
  return true;
}

void LabelEngine::DrawLabels(DrawContext* ctx, DrawProgress* progress) {
  drawing_context_ = ctx;
  SortLabels();
  int64_t visited = 0;
  LabelItem* placed = nullptr;
  while (NextPlacedLabel(&placed)) {
    ++visited;
    if (visited % 10 == 0 && progress != nullptr && !progress->Poll()) break;
    if (placed != nullptr && ctx != nullptr && ctx->canvas != nullptr) DrawLabel(*ctx, *placed);
  }
}

void LabelEngine::DrawLabel(DrawContext& ctx, const LabelItem& label) {
  TextSymbol* symbol = label.measurer->Symbol();
  const LabelCandidate* candidate = label.candidate.get();
  if (symbol == nullptr || candidate == nullptr) return;
  const sunvex::str_t saved_text = symbol->Text();
  const Font saved_font = symbol->TextFont;
  symbol->TextFont.v_align = 3;
  symbol->TextFont.h_align = 0;
  ctx.canvas->Lock();
  try {
    const size_t n = std::min(candidate->boxes.size(), candidate->ranges.size());
    for (size_t i = 0; i < n; ++i) {
      const GlyphBox& box = candidate->boxes[i];
      const TextRange& range = candidate->ranges[i];
      if (range.count == 0) continue;
      symbol->SetText(label.text.mid(range.first, range.count));
      if (box.angle != symbol->TextFont.angle) symbol->TextFont.angle = box.angle;
      DisplayTransform* t = ctx.transformation;
      const double reference = t != nullptr ? t->reference_scale : 0;
      if (t != nullptr && reference != 0) t->reference_scale = 0;
      const PointF at{static_cast<float>(box.x), static_cast<float>(box.y)};
      const int32_t one = 1;
      symbol->DrawDevice(ctx, &at, &one, 1);
      if (t != nullptr && reference != 0) t->reference_scale = reference;
    }
  } catch (...) {
    ctx.canvas->Unlock();
    symbol->TextFont = saved_font;
    symbol->SetText(saved_text);
    throw;
  }
  ctx.canvas->Unlock();
  symbol->TextFont = saved_font;
  symbol->SetText(saved_text);
}
