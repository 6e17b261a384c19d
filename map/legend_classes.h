// `LegendClasses` (type id 5014): the classes an assigner shows in a legend, each a symbol
// and a label. An assigner that has classes answers 5014 with a sub-object of its own; the
// sub-object's `QueryType` answers for the assigner, so the assigner is found from it.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/typed_object.h"
#include "map/map_type_ids.h"

class Symbol;

class LegendClasses : public TypedObject {
 public:
  int32_t TypeId() const override { return map_type_ids::kLegendClasses; }

  virtual int32_t ClassCount() = 0;
  // The class's symbol (owned by the assigner, may be null); null for an index out of range.
  virtual Symbol* ClassSymbol(int32_t index) = 0;
  // The class's label; the empty text for an index out of range.
  virtual sunvex::str_t ClassLabel(int32_t index) = 0;
};

// The legend sub-object of an assigner of class `Owner`, which provides `LegendCount`,
// `LegendSymbol` and `LegendLabel`.
template <class Owner>
class LegendPart final : public LegendClasses {
 public:
  explicit LegendPart(Owner* owner) : owner_(owner) {}
  LegendPart(const LegendPart&) = delete;
  LegendPart& operator=(const LegendPart&) = delete;

  void* QueryType(int32_t id) override { return owner_->QueryType(id); }
  int32_t ClassCount() override { return owner_->LegendCount(); }
  Symbol* ClassSymbol(int32_t index) override { return owner_->LegendSymbol(index); }
  sunvex::str_t ClassLabel(int32_t index) override { return owner_->LegendLabel(index); }

 private:
  Owner* owner_;
};
