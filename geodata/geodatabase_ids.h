// Type ids of the geodatabase family (3000-3012) and of its two implementations.
#pragma once

#include <cstdint>

namespace Pexlor::GeoDatabase::geo_type_ids {

inline constexpr int32_t kDataset = 3000;
inline constexpr int32_t kTable = 3001;
inline constexpr int32_t kFeatureClass = 3002;
inline constexpr int32_t kQueryFilter = 3003;
// A `SpatialFilter` answers this id and `kQueryFilter` alike in `QueryType`, so only a request for
// this one tells the two filters apart.
inline constexpr int32_t kSpatialFilter = 3004;
inline constexpr int32_t kRasterDataset = 3005;
// 3006 is not used.
inline constexpr int32_t kGeoDataset = 3007;
inline constexpr int32_t kFreeTextLocator = 3008;
inline constexpr int32_t kWorkspace = 3009;
inline constexpr int32_t kDomain = 3010;
inline constexpr int32_t kDomainSet = 3011;
inline constexpr int32_t kCodedValueDomain = 3012;
// The ids from here on lie outside the 3000-3012 block, so a range test on that block does not
// match them.
inline constexpr int32_t kDbWorkspace = 8000;
inline constexpr int32_t kShapeWorkspace = 11000;
inline constexpr int32_t kShapeDataset = 11001;

}  // namespace Pexlor::GeoDatabase::geo_type_ids
