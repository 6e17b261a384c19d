// Spatial-reference definition texts from arbitrary bytes (as a map document stores them):
// the check either refuses a text or lets PROJ build a reference from it, and PROJ is never
// handed a text that names a path; a reference that PROJ builds reprojects a point and a
// small line from and to geographic degrees without crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/shape.h"
#include "core/str.h"
#include "geodata/spatial_reference.h"
#include "platform/text_convert.h"

using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = platform::utf8_to_utf16(bytes);
  const sunvex::str_t definition(std::u16string_view(wide.data(), wide.size()));
  const std::string text = platform::utf16_to_utf8(definition.view());
  const bool safe = Pexlor::GeoDatabase::definition_is_safe(text);
  if (safe && (text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
               text.size() > Pexlor::GeoDatabase::kMaxDefinitionBytes)) {
    std::abort();  // a path or an overlong text got through
  }
  // Built directly, not through the cache, which keeps every reference for the process.
  SpatialReference reference(definition);
  if (reference.IsValid() != (safe && reference.IsValid())) std::abort();
  if (!reference.IsValid()) return 0;
  SpatialReference* geographic = SpatialReferenceCache::Instance().DefaultGeographic();
  double x = 10, y = 50;
  SpatialReference::TransformPoint(&reference, geographic, &x, &y);
  x = 1000, y = 1000;
  SpatialReference::TransformPoint(geographic, &reference, &x, &y);
  sunvex::shp_t line;
  const double xy[] = {-10, 40, 0, 45, 10, 50};
  if (line.create(3, 3, 1, 0)) {
    line.set_points(xy);
    line.refresh();
    line.update_extent();
    SpatialReference::TransformShape(&reference, geographic, line);
  }
  return 0;
}
