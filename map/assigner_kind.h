// Format: doc/file-format.md, section 20 'The binary project'.
// The kind byte before a renderer's symbol assigner in the stored map project, and the
// reader and writer of an assigner behind it:
//   0 none (nothing follows) | 1 simple | 2 class breaks | 3 unique value | 4 field
//   | 5 masked
// Kinds 1, 2, 4 and 5 create the assigner and let it read its own chunk; kind 3 hands over
// to `read_unique_value_assigner`, which reads its value-kind byte first. Any other kind
// reads nothing more and gives no assigner.
#pragma once

#include <cstdint>
#include <memory>

#include "map/symbol_assigner.h"

enum class AssignerKind : uint8_t {
  kNone = 0,
  kSimple = 1,
  kClassBreaks = 2,
  kUniqueValue = 3,
  kField = 4,
  kMasked = 5,
};

// The kind of an assigner (masked tested before simple, which it derives from); kNone for
// null and for classes without a kind.
AssignerKind assigner_kind_of(SymbolAssigner* assigner);
// Writes the kind byte and, unless it is kNone, the assigner's chunk.
void write_symbol_assigner(SymbolAssigner* assigner, Archive& archive);
// Reads the assigner stored under `kind` (read before, by the caller); null for kind 0 and
// unknown kinds.
std::unique_ptr<SymbolAssigner> read_symbol_assigner(uint8_t kind, Archive& archive);
