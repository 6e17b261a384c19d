// Format: doc/file-format.md, section 20 'The binary project'.
// `UniqueValueSymbolAssigner` (type id 5005): the symbol of the entry whose value equals the
// feature's value in one field, else a default symbol.
// Five variants differ only in the type of their entry values and of the row values they
// match; a row value of another type never matches (it gets the default symbol), numbers
// compare exactly, and among equal entries the first one added wins.
//
//   variant                                     kind  entry values `AddEntry` accepts
//   UniqueValueSymbolAssigner<sunvex::str_t>    6     strings (case-sensitive; null = empty)
//   UniqueValueSymbolAssigner<int32_t>          2     i32; strings read as a decimal number
//                                                     and truncated toward zero (saturating)
//   UniqueValueSymbolAssigner<int16_t>          1     i16; strings read and truncated as for
//                                                     i32, then cut to their low 16 bits
//   UniqueValueSymbolAssigner<float>            4     float; strings read, rounded to float
//   UniqueValueSymbolAssigner<double>           5     double; strings read as a number
// Strings are read as numbers without regard to the locale (`text_to_double`: "12.9" gives
// 12 in the i32 variant, text without digits 0). Any other value type adds nothing, and the
// symbol given with it is deleted.
//
// Stored form (core/archive.h), an outer chunk of version 1:
//   u8 value kind (table above)
//   nested chunk, version 1: symbol reference default symbol | string default label
//                            | string field name
//   vluint7 entry count
//   per entry: string label | symbol reference | variant value (type byte and payload)
// An i32 assigner on field "F" without default symbol or label, with one entry 7 labelled
// "a" and no symbol:
//   01 29000000 | 02 | 01 11000000 05 08000000 00000000 00 01 4600 | 01
//   | 01 6100 05 08000000 00000000 02 07000000                               (42 bytes)
// The class's own `Read` does not read this form (it throws `GisNotImplementedException`):
// `read_unique_value_assigner` reads it, creating the variant of the stored kind (1 i16,
// 2 i32, 4 float, 5 double, any other the string variant) and adding each entry through
// `AddEntry`, so a kind 3 (i64) form reads back as a string variant without its entries.
// The nested chunk is read field by field; its length is not used. The entry count is
// checked against the bytes left before anything is read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/variant.h"
#include "map/symbol_assigner.h"

class UniqueValueSymbolAssignerBase : public SymbolAssigner {
 public:
  ~UniqueValueSymbolAssignerBase() override;

  // Answers 5005, 5003, 1002 and, with its legend, 5014.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kUniqueValueSymbolAssigner; }
  void Write(Archive& archive) override;
  // Throws `GisNotImplementedException`: the form is read by `read_unique_value_assigner`.
  void Read(Archive& archive) override;

  // Adds the field name and forgets the field index.
  void PrepareFields(FieldSet& fields) override;
  // Flushes the entries' symbols from the last entry to the first, then the default symbol.
  void Flush(DrawContext& ctx, DrawProgress* progress) override;

  // Appends an entry when the value's type is accepted (table above) and says whether it
  // did; the symbol is kept only then.
  virtual bool AddEntry(const qzd::qzd_variant_t& value, const sunvex::str_t& label, SymbolPtr symbol) = 0;
  virtual int32_t EntryCount() const = 0;
  // Label, symbol and value of an entry; the empty text, null and the empty variant for an
  // index out of range.
  virtual sunvex::str_t EntryLabel(int32_t index) const = 0;
  virtual Symbol* EntrySymbol(int32_t index) const = 0;
  virtual qzd::qzd_variant_t EntryValue(int32_t index) const = 0;
  // The stored value kind: the variant type code of the entry values.
  virtual uint8_t ValueKind() const = 0;

  Symbol* GetDefaultSymbol() const { return default_symbol_.get(); }
  void SetDefaultSymbol(SymbolPtr symbol) { default_symbol_ = std::move(symbol); }

  sunvex::str_t DefaultLabel;
  sunvex::str_t FieldName;

  // The legend: with a default symbol, class 0 is the default and class i + 1 entry i;
  // without one, class i is entry i.
  int32_t LegendCount();
  Symbol* LegendSymbol(int32_t index);
  sunvex::str_t LegendLabel(int32_t index);

 protected:
  UniqueValueSymbolAssignerBase() = default;

  int32_t field_index_ = -1;
  SymbolPtr default_symbol_;

 private:
  LegendPart<UniqueValueSymbolAssignerBase> legend_{this};
};

template <class T>
class UniqueValueSymbolAssigner final : public UniqueValueSymbolAssignerBase {
 public:
  UniqueValueSymbolAssigner() = default;
  // Deletes every entry's symbol, then (in the base) the default symbol.
  ~UniqueValueSymbolAssigner() override = default;

  // The symbol of the first entry equal to the row's value, else the default symbol.
  Symbol* SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) override;

  using UniqueValueSymbolAssignerBase::AddEntry;
  bool AddEntry(const qzd::qzd_variant_t& value, const sunvex::str_t& label, SymbolPtr symbol) override;
  // Appends an entry of the variant's own type.
  void AddEntry(const T& value, const sunvex::str_t& label, SymbolPtr symbol);
  int32_t EntryCount() const override { return static_cast<int32_t>(entries_.size()); }
  sunvex::str_t EntryLabel(int32_t index) const override;
  Symbol* EntrySymbol(int32_t index) const override;
  qzd::qzd_variant_t EntryValue(int32_t index) const override;
  uint8_t ValueKind() const override;

 private:
  struct Entry {
    T value;
    sunvex::str_t label;
    SymbolPtr symbol;
  };
  const Entry* entry(int32_t index) const {
    return index >= 0 && index < EntryCount() ? &entries_[static_cast<size_t>(index)] : nullptr;
  }

  std::vector<Entry> entries_;
};

extern template class UniqueValueSymbolAssigner<sunvex::str_t>;
extern template class UniqueValueSymbolAssigner<int32_t>;
extern template class UniqueValueSymbolAssigner<int16_t>;
extern template class UniqueValueSymbolAssigner<float>;
extern template class UniqueValueSymbolAssigner<double>;

// A new variant for a stored value kind: 1 i16, 2 i32, 4 float, 5 double, any other string.
std::unique_ptr<UniqueValueSymbolAssignerBase> make_unique_value_assigner(uint8_t kind);
// Reads the stored form above into a new assigner.
std::unique_ptr<UniqueValueSymbolAssignerBase> read_unique_value_assigner(Archive& archive);
