// Format: doc/file-format.md, section 20 'The binary project'.
// `ClassBreaksSymbolAssigner` (type id 5006): classifies each feature by the numeric value
// of one field. The value must lie above the minimum (or on it, when the minimum is
// included); the first break, in stored order, whose maximum bounds it (on it too, when the
// maximum is included) gives the symbol. Values below the minimum or above every break,
// values that are not numbers (strings too, even "12") and features without the field get
// the default symbol. Breaks are used as stored, never sorted: the author stores them in
// ascending order of maximum.
// Stored form (core/archive.h), one chunk of version 1:
//   string field name | f64 minimum | u8 minimum included (1 = true)
//   | symbol reference default symbol | string default label | vluint7 break count
//   | per break: f64 maximum | u8 maximum included (1 = true) | symbol reference
//               | string label | string description
// Field "F", minimum 0 included, no default, one break (10 included, label "a", no symbol):
//   01 31000000 | 01 4600 | 00x8 | 01 | 05 08000000 00000000 | 00 | 01
//   | 0000000000002440 | 01 | 05 08000000 00000000 | 01 6100 | 00         (50 bytes)
// `Read` replaces the other fields and appends the stored breaks to those held. The break
// count is checked against the bytes left before anything is read.
#pragma once

#include <cstdint>
#include <vector>

#include "map/symbol_assigner.h"

class ClassBreaksSymbolAssigner final : public SymbolAssigner {
 public:
  struct Break {
    double MaximumValue = 0;
    bool MaximumIncluded = true;
    sunvex::str_t Label;
    sunvex::str_t Description;  // stored, not shown
    SymbolPtr symbol;
  };

  ClassBreaksSymbolAssigner() = default;
  // Deletes the default symbol and every break's symbol.
  ~ClassBreaksSymbolAssigner() override = default;

  // Answers 5006, 5003, 1002 and, with its legend, 5014.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kClassBreaksSymbolAssigner; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  Symbol* SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) override;
  // Adds the field name, when it is not empty, and forgets the field index.
  void PrepareFields(FieldSet& fields) override;
  // Flushes the breaks' symbols from the last break to the first, then the default symbol.
  void Flush(DrawContext& ctx, DrawProgress* progress) override;

  void AddBreak(double maximum, bool maximum_included, const sunvex::str_t& label,
                const sunvex::str_t& description, SymbolPtr symbol);
  int32_t BreakCount() const { return static_cast<int32_t>(breaks_.size()); }
  const Break& GetBreak(int32_t index) const { return breaks_[static_cast<size_t>(index)]; }

  Symbol* GetDefaultSymbol() const { return default_symbol_.get(); }
  void SetDefaultSymbol(SymbolPtr symbol) { default_symbol_ = std::move(symbol); }

  sunvex::str_t FieldName;
  double MinimumValue = 0;
  bool MinimumIncluded = true;
  sunvex::str_t DefaultLabel;

  // The legend: with a default symbol, class 0 is the default and class i + 1 break i;
  // without one, class i is break i. A break shows its label.
  int32_t LegendCount();
  Symbol* LegendSymbol(int32_t index);
  sunvex::str_t LegendLabel(int32_t index);

 private:
  const Break* break_at(int32_t index) const {
    return index >= 0 && index < BreakCount() ? &breaks_[static_cast<size_t>(index)] : nullptr;
  }

  std::vector<Break> breaks_;
  SymbolPtr default_symbol_;
  int32_t field_index_ = -1;
  LegendPart<ClassBreaksSymbolAssigner> legend_{this};
};
