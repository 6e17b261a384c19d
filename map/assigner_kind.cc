/*
 * Stores a symbol assigner as a kind byte plus its own data, and restores it. Writing derives the
 * byte from the object's type ids; reading uses the byte to choose the class to create.
 */
#include "map/assigner_kind.h"

#include "map/class_breaks_assigner.h"
#include "map/unique_value_assigner.h"

AssignerKind assigner_kind_of(SymbolAssigner* assigner) {
  if (assigner == nullptr) return AssignerKind::kNone;
  if (assigner->QueryType(map_type_ids::kMaskedSymbolAssigner) != nullptr) return AssignerKind::kMasked;
  if (assigner->QueryType(map_type_ids::kSimpleSymbolAssigner) != nullptr) return AssignerKind::kSimple;
  if (assigner->QueryType(map_type_ids::kClassBreaksSymbolAssigner) != nullptr) return AssignerKind::kClassBreaks;
  if (assigner->QueryType(map_type_ids::kUniqueValueSymbolAssigner) != nullptr) return AssignerKind::kUniqueValue;
  if (assigner->QueryType(map_type_ids::kFieldSymbolAssigner) != nullptr) return AssignerKind::kField;
  return AssignerKind::kNone;
}

void write_symbol_assigner(SymbolAssigner* assigner, Archive& archive) {
  const AssignerKind kind = assigner_kind_of(assigner);
  // An assigner of a class without a kind is stored like null, as a lone 0, and so comes back as
  // null.
  archive_write_u8(archive, static_cast<uint8_t>(kind));
  if (kind != AssignerKind::kNone) assigner->Write(archive);
}

std::unique_ptr<SymbolAssigner> read_symbol_assigner(uint8_t kind, Archive& archive) {
  std::unique_ptr<SymbolAssigner> assigner;
  switch (static_cast<AssignerKind>(kind)) {
    case AssignerKind::kSimple: assigner = std::make_unique<SimpleSymbolAssigner>(); break;
    case AssignerKind::kClassBreaks: assigner = std::make_unique<ClassBreaksSymbolAssigner>(); break;
    // Returns directly because that function both creates and reads the assigner; going on to the
    // shared `Read` would read a second time.
    case AssignerKind::kUniqueValue: return read_unique_value_assigner(archive);
    case AssignerKind::kField: assigner = std::make_unique<FieldSymbolAssigner>(); break;
    case AssignerKind::kMasked: assigner = std::make_unique<MaskedSymbolAssigner>(); break;
    // Leaves before the shared `Read`, which would otherwise be called on a null pointer.
    default: return nullptr;
  }
  assigner->Read(archive);
  return assigner;
}
