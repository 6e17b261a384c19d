// Type ids of the map model's family (5000-5020): layers, renderers, symbol assigners, the
// legend classes and the layer interfaces. Collections of layers store these ids before
// each element, so they are part of the map project's stored form.
#pragma once

#include <cstdint>

namespace map_type_ids {

inline constexpr int32_t kMapLayer = 5000;
inline constexpr int32_t kFeatureLayer = 5001;
inline constexpr int32_t kGroupLayer = 5002;
inline constexpr int32_t kSymbolAssigner = 5003;
inline constexpr int32_t kSimpleSymbolAssigner = 5004;
inline constexpr int32_t kUniqueValueSymbolAssigner = 5005;
inline constexpr int32_t kClassBreaksSymbolAssigner = 5006;
inline constexpr int32_t kRenderer = 5007;
inline constexpr int32_t kShapeRenderer = 5008;
inline constexpr int32_t kLabelRenderer = 5009;
inline constexpr int32_t kLabelBinding = 5010;
inline constexpr int32_t kRasterLayer = 5011;
inline constexpr int32_t kRasterRenderer = 5012;
inline constexpr int32_t kRasterRGBRenderer = 5013;
inline constexpr int32_t kLegendClasses = 5014;
inline constexpr int32_t kLegendNode = 5015;
inline constexpr int32_t kLayerLegendNode = 5016;
inline constexpr int32_t kFieldSymbolAssigner = 5017;
inline constexpr int32_t kMaskedSymbolAssigner = 5018;
inline constexpr int32_t kDatasetLayer = 5019;
inline constexpr int32_t kIdentifiable = 5020;

}  // namespace map_type_ids
