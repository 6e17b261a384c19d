// `SymbolList` (4016): a persistent list of owned symbols; `LineDecoration` (4017): the list
// that every line symbol carries, placing its marker symbols at fractions of the length of
// each part of a line, turned along the line.
//
// Stored form (core/archive.h conventions):
//   SymbolList      chunk version 1: count n; n symbol references (draw/symbol_archive.h)
//   LineDecoration  chunk version 1: the SymbolList chunk; then for each listed symbol, in
//                   list order: count m; m f64 positions; bool ReverseAtStart; bool ReverseAll
// Reading a list skips references that read as null.
#pragma once

#include <cstdint>
#include <vector>

#include "core/shape.h"
#include "core/typed_object.h"
#include "draw/symbol.h"

class SymbolList : public Pexlor::System::StreamSerialize {
 public:
  SymbolList() = default;
  SymbolList(const SymbolList&) = delete;
  SymbolList& operator=(const SymbolList&) = delete;
  ~SymbolList() override = default;

  // Answers 4016 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kSymbolList; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // Places the markers on a shape in map coordinates.
  virtual void PlaceMarkers(const sunvex::shp_t& shape) = 0;
  // Draws the placed markers and forgets them.
  virtual void DrawMarkers(DrawContext& ctx) = 0;
  // Appends an owned symbol; null is ignored.
  virtual void Add(SymbolPtr symbol);

  int32_t Count() const { return static_cast<int32_t>(symbols_.size()); }
  Symbol* At(int32_t i) const { return symbols_[static_cast<size_t>(i)].get(); }

 protected:
  std::vector<SymbolPtr> symbols_;
};

class LineDecoration final : public SymbolList {
 public:
  // One marker placed on a line, not yet drawn.
  struct Placement {
    int32_t symbol;
    double x;
    double y;
    double angle;  // degrees
  };

  LineDecoration();

  // Answers 4017, 4016 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kLineDecoration; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  void PlaceMarkers(const sunvex::shp_t& shape) override;
  void DrawMarkers(DrawContext& ctx) override;
  // Appends the symbol with no positions and both flags cleared.
  void Add(SymbolPtr symbol) override;

  // Fractions of a part's length (0 start, 1 end) of symbol i, in placement order.
  std::vector<double>& Positions(int32_t i) { return entries_[static_cast<size_t>(i)].positions; }
  // Turn a marker placed at a part's start by 180 degrees.
  void SetReverseAtStart(int32_t i, bool on) { entries_[static_cast<size_t>(i)].reverse_at_start = on; }
  // Turn every marker not at a start by 180 degrees (and leave the start marker forward).
  void SetReverseAll(int32_t i, bool on) { entries_[static_cast<size_t>(i)].reverse_all = on; }
  bool ReverseAtStart(int32_t i) const { return entries_[static_cast<size_t>(i)].reverse_at_start; }
  bool ReverseAll(int32_t i) const { return entries_[static_cast<size_t>(i)].reverse_all; }
  const std::vector<Placement>& Placements() const { return placements_; }
  // Work bound: the markers placed on one shape (over all its parts and symbols); stored
  // positions beyond it, many per pixel of any line a device can show, are left out.
  static constexpr size_t kMaxPlacementsPerShape = 1 << 14;

 private:
  struct Entry {
    std::vector<double> positions;
    bool reverse_at_start = false;
    bool reverse_all = false;
    std::vector<double> gaps;  // working: distances between successive placements
    double last_angle = 0;     // working: angle already added to the marker
  };

  std::vector<Entry> entries_;
  std::vector<Placement> placements_;
  sunvex::shp_t point_shape_;
};
