/*
 * Keeps an ordered list of owned symbols and, for line decorations, spreads them along the parts
 * of a line. A `LineDecoration` holds one entry per symbol at the same index, so both vectors must
 * change together. `PlaceMarkers` only walks the geometry and queues placements that name their
 * symbol by index; it can run for several shapes before `DrawMarkers` turns and draws the queued
 * markers and empties the queue.
 */
#include "draw/symbol_list.h"

#include <cmath>
#include <cstring>

#include "core/archive.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/symbol_archive.h"

void* SymbolList::QueryType(int32_t id) {
  return id == type_ids::kSymbolList || id == type_ids::kStreamSerialize ? this : nullptr;
}

void SymbolList::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_vluint7(archive, static_cast<uint32_t>(symbols_.size()));
  for (const SymbolPtr& symbol : symbols_) write_symbol_ref(symbol.get(), archive);
  end_chunk_write(chunk);
}

void SymbolList::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  symbols_.clear();
  // Every reference is a chunk of at least 5 bytes.
  const uint32_t n = archive_read_count(archive, 5);
  for (uint32_t i = 0; i < n; ++i) {
    // `Add` is virtual: reading a `LineDecoration` runs its override here, so each kept symbol
    // gets an entry as well.
    if (SymbolPtr symbol = read_symbol(archive)) Add(std::move(symbol));
  }
  end_chunk_read(chunk);
}

void SymbolList::Add(SymbolPtr symbol) {
  if (symbol != nullptr) symbols_.push_back(std::move(symbol));
}

LineDecoration::LineDecoration() : point_shape_(sunvex::make_point_shape(0, 0)) {}

void* LineDecoration::QueryType(int32_t id) {
  return id == type_ids::kLineDecoration ? this : SymbolList::QueryType(id);
}

void LineDecoration::Add(SymbolPtr symbol) {
  // Null has to be caught here: the base class would drop it, but an entry would still be appended
  // and fall out of step with `symbols_`.
  if (symbol == nullptr) return;
  SymbolList::Add(std::move(symbol));
  entries_.emplace_back();
}

void LineDecoration::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  SymbolList::Write(archive);
  for (const Entry& entry : entries_) {
    archive_write_vluint7(archive, static_cast<uint32_t>(entry.positions.size()));
    for (const double p : entry.positions) archive_write_double(archive, p);
    archive_write_bool(archive, entry.reverse_at_start);
    archive_write_bool(archive, entry.reverse_all);
  }
  end_chunk_write(chunk);
}

void LineDecoration::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  entries_.clear();
  // Queued placements hold indices into the old list, so they go with it.
  placements_.clear();
  SymbolList::Read(archive);
  entries_.resize(symbols_.size());
  for (Entry& entry : entries_) {
    const uint32_t m = archive_read_count(archive, 8);
    entry.positions.resize(m);
    for (double& p : entry.positions) p = archive_read_finite(archive);
    entry.reverse_at_start = archive_read_bool(archive);
    entry.reverse_all = archive_read_bool(archive);
  }
  end_chunk_read(chunk);
}

void LineDecoration::PlaceMarkers(const sunvex::shp_t& shape) {
  if (symbols_.empty()) return;
  const int32_t parts = shape.num_parts();
  const int32_t total = shape.num_points();
  const uint8_t* raw = shape.points();
  if (raw == nullptr) return;
  auto point = [raw](int32_t i, double* x, double* y) {
    // A point is 16 bytes, x then y; copying avoids reading doubles through a byte pointer that
    // may be unaligned.
    std::memcpy(x, raw + 16 * static_cast<size_t>(i), 8);
    std::memcpy(y, raw + 16 * static_cast<size_t>(i) + 8, 8);
  };
  // The bound counts from what is already queued, so each shape gets its own allowance.
  const size_t limit = placements_.size() + kMaxPlacementsPerShape;
  for (int32_t part = 0; part < parts && placements_.size() < limit; ++part) {
    const int32_t start = shape.part_start(part);
    const int32_t end = part + 1 < parts ? shape.part_start(part + 1) : total;
    if (start < 0 || end > total || end - start < 2) continue;
    double length = 0;
    for (int32_t i = start; i + 1 < end; ++i) {
      double ax, ay, bx, by;
      point(i, &ax, &ay);
      point(i + 1, &bx, &by);
      length += std::hypot(bx - ax, by - ay);
    }
    for (size_t k = 0; k < entries_.size() && placements_.size() < limit; ++k) {
      Entry& entry = entries_[k];
      if (entry.positions.empty()) continue;
      entry.gaps.resize(entry.positions.size());
      double before = 0;
      for (size_t j = 0; j < entry.positions.size(); ++j) {
        // Turns positions into distances from one marker to the next: with length 200, positions
        // 0, 0.5 and 1 give gaps 0, 100 and 100.
        entry.gaps[j] = length * entry.positions[j] - before;
        before += entry.gaps[j];
      }
      size_t next = 1;
      double remaining = entry.gaps[0];
      bool finished = false;
      for (int32_t i = start; i + 1 < end && !finished; ++i) {
        double ax, ay, bx, by;
        point(i, &ax, &ay);
        point(i + 1, &bx, &by);
        const double t = segment_direction(ax, ay, bx, by);
        double cx = ax, cy = ay;
        // One segment can take several markers, each measured on from the last. The tolerance
        // keeps a marker at position 1 from being lost when rounding leaves the walked distance
        // slightly short.
        while (std::hypot(bx - cx, by - cy) >= remaining - 0.00001) {
          const double px = cx + remaining * std::cos(t), py = cy + remaining * std::sin(t);
          const bool at_start = i == start && std::fabs(px - cx) < 0.00001 && std::fabs(py - cy) < 0.00001;
          // When both flags are set, the marker at the start stays forward and the others are
          // turned.
          const bool reverse = (at_start && entry.reverse_at_start && !entry.reverse_all) ||
                               (!at_start && entry.reverse_all);
          double angle = t;
          if (reverse) angle = angle > 0 ? angle - 3.141592653589793 : angle + 3.141592653589793;
          placements_.push_back({static_cast<int32_t>(k), px, py, -57.29577951308232 * angle});
          if (next >= entry.gaps.size() || placements_.size() >= limit) {
            finished = true;
            break;
          }
          remaining = entry.gaps[next++];
          cx = px;
          cy = py;
        }
        // Carries the rest of the gap into the next segment: with a gap of 100 and segments of 60
        // and 140, 40 remains and the marker lands 40 into the second.
        if (!finished) remaining -= std::hypot(bx - cx, by - cy);
      }
    }
  }
}

void LineDecoration::DrawMarkers(DrawContext& ctx) {
  for (const Placement& placement : placements_) {
    Symbol* symbol = symbols_[static_cast<size_t>(placement.symbol)].get();
    Entry& entry = entries_[static_cast<size_t>(placement.symbol)];
    const double a = placement.angle;
    // A marker keeps the line's angle between draws, so the previous one is taken off before the
    // new one is added: an own angle of 10 drawn at -90 becomes -80, and then at 45 it becomes -80
    // + 90 + 45 = 55. `last_angle` must therefore change together with `Angle`.
    if (!near_equal_1e5(a, entry.last_angle)) {
      if (auto* multi = symbol_as<MultiLayerSymbol>(symbol, type_ids::kMultiLayerSymbol)) {
        for (int32_t i = 0; i < multi->Count(); ++i) {
          if (auto* marker = symbol_as<MarkerSymbol>(multi->Child(i), type_ids::kMarkerSymbol)) {
            marker->Angle = a + (marker->Angle - entry.last_angle);
            marker->SetDirty();
          }
        }
        multi->SetDirty();
      } else if (auto* marker = symbol_as<MarkerSymbol>(symbol, type_ids::kMarkerSymbol)) {
        marker->Angle = marker->Angle - entry.last_angle + a;
        marker->SetDirty();
      }
      entry.last_angle = a;
    }
    const double xy[2] = {placement.x, placement.y};
    point_shape_.set_points(xy);
    symbol->Draw(ctx, point_shape_);
  }
  placements_.clear();
}
