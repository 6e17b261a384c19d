// Type ids of the symbol assigners and their legend interface. They belong to the map
// model's family (5000-5020); the assigners name them through these constants.
#pragma once

#include <cstdint>

namespace assigner_type_ids {

inline constexpr int32_t kSymbolAssigner = 5003;
inline constexpr int32_t kSimpleSymbolAssigner = 5004;
inline constexpr int32_t kUniqueValueSymbolAssigner = 5005;
inline constexpr int32_t kClassBreaksSymbolAssigner = 5006;
inline constexpr int32_t kLegendClasses = 5014;
inline constexpr int32_t kFieldSymbolAssigner = 5017;
inline constexpr int32_t kMaskedSymbolAssigner = 5018;

}  // namespace assigner_type_ids
