// Spatial references: coordinate systems given by PROJ.4 definition texts
// ("+proj=merc +ellps=WGS84"), and reprojection of points, rectangles and shapes between them.
//
// References are shared and immutable: `SpatialReferenceCache::Get` hands out one instance
// per definition text for the life of the process, and any thread may reproject with it.
// PROJ objects are never shared between threads: each thread has its own PROJ context and
// its own cache of transformation objects, one per (source, target) pair, created on first
// use (creating one costs milliseconds, running it microseconds). PROJ's own log is
// silenced; failures show only as a false result.
//
// Coordinates of geographic systems are degrees (longitude, latitude) in and out.
//
// Definition texts come from map documents, which anyone may write, so PROJ sees a text only
// when `definition_is_safe` accepts it: a plain list of at most `kMaxDefinitionParameters`
// parameters "+name" or "+name=value" in at most `kMaxDefinitionBytes` bytes, no value that
// names a path, and grid or file parameters only when every grid they name is one PROJ's
// own data provides (a file in PROJ's data folders or a grid its database knows), so that a
// map can never make the viewer open a file of its choosing (or wait forever on a pipe).
// Any other text gives an invalid reference.
//
// Stored form (`Write`): a version-1 chunk holding the definition as an archive string;
// `read_spatial_reference` reads it back into the shared instance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/bbox.h"
#include "core/shape.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "platform/sync.h"

class Archive;

namespace Pexlor::GeoDatabase {

class SpatialReference : public Pexlor::System::StreamSerialize {
 public:
  // Parses the definition with PROJ. An empty text, or one PROJ rejects, gives an invalid
  // reference, which the cache never hands out.
  explicit SpatialReference(const sunvex::str_t& definition);
  // The same reference, its definition parsed by PROJ only when it is first asked about
  // (validity, kind, world box, sameness): a store that only keeps its reference (a
  // shapefile store opened to write pushpins) never loads PROJ.
  struct deferred_t {};
  SpatialReference(const sunvex::str_t& definition, deferred_t);
  ~SpatialReference() override;
  SpatialReference(const SpatialReference&) = delete;
  SpatialReference& operator=(const SpatialReference&) = delete;

  bool IsValid() const { return parsed().valid; }
  const sunvex::str_t& Definition() const { return definition_; }
  // True for a latitude/longitude system, and for an invalid reference.
  bool IsGeographic() const { return parsed().geographic; }
  // The box that holds every place of a valid latitude/longitude system whose longitudes
  // stay within +-180 degrees and latitudes within +-90 (no "over", "lon_wrap", "axis",
  // "pm" or "to_meter" among its parameters): (-180, -90, 180, 90). Empty for any other
  // reference.
  sunvex::bbox_t WorldBox() const;

  void Write(Archive& archive) override;
  // References are read with `read_spatial_reference`: throws GisNotImplementedException.
  void Read(Archive& archive) override;

  // False when the target is null. True for the same object, or when the two definitions
  // use the same parameters: PROJ's list of the parameters it used, without "no_defs",
  // compared as sorted texts (so parameter order, white space and parameters PROJ ignores
  // do not matter).
  static bool IsSameAs(const SpatialReference* target, const SpatialReference* source);

  // Each reprojects from `source` into `target`. A null target (or a null or invalid
  // source) gives false and leaves the data unchanged; `IsSameAs` gives true and leaves it
  // unchanged.
  //
  // One point: false, the point unchanged, when PROJ cannot transform it.
  static bool TransformPoint(const SpatialReference* target, const SpatialReference* source,
                             double* x, double* y);
  // The rectangle becomes the box of its outline reprojected with 10 points per edge
  // (`densify_rect`), which can be larger than the box of the reprojected corners.
  static bool TransformExtent(sunvex::bbox_t& rect, const SpatialReference* target,
                              const SpatialReference* source);
  // Reprojects n interleaved (x, y) pairs in place; a point that cannot be reprojected
  // becomes (+infinity, +infinity) and the others are kept. False (the points unchanged)
  // when there is no transformation between the two.
  static bool TransformPoints(const SpatialReference* target, const SpatialReference* source, double* xy, size_t n);

  // The box of the rectangle's whole area reprojected: a grid of `kAreaSamples` x
  // `kAreaSamples` points over it, edges and interior (so a pole or a bulge inside the
  // rectangle is not missed, as it can be from the outline alone). Points that cannot be
  // reprojected (beyond the projection's reach) are left out, and the box of the rest is
  // then grown by a tenth of its width and height on each side, so that what lies between
  // the last good samples and the reach is kept. A point whose way back lands elsewhere lies
  // beyond the edge of the source's world (a world map's area east of its antimeridian),
  // where PROJ wraps it round to the other side: it is left out too, and the edge between it
  // and its neighbours that come back is found by halving and taken into the box (so a
  // whole-world view reaches +-180 degrees, no more and no less). False, the rectangle
  // unchanged, when there is no transformation or no point can be reprojected.
  static bool TransformArea(sunvex::bbox_t& rect, const SpatialReference* target, const SpatialReference* source);
  static constexpr int32_t kAreaSamples = 21;

  // Reprojects x, y (and z when the shape has them) in place. Points PROJ cannot
  // transform are dropped, with the parts that lose all their points; M values, curves
  // and part types do not survive such a rebuild. When every point fails the shape becomes
  // the null shape and the result is false, except that a shape of one point stays
  // unchanged (with false).
  static bool TransformShape(const SpatialReference* target, const SpatialReference* source,
                             sunvex::shp_t& shape);

  // The key of this reference in the per-thread caches of transformation objects.
  uint64_t serial() const { return serial_; }
  // The definition as PROJ reads it (UTF-8, marked as a coordinate system).
  const std::string& crs_text() const { return crs_text_; }

 private:
  // What PROJ makes of the definition.
  struct parsed_t {
    std::string parameters;  // PROJ's used parameters, sorted, joined by spaces
    bool valid = false;
    bool geographic = true;
    bool world_bounded = false;  // see WorldBox
  };
  const parsed_t& parsed() const;
  void parse() const;

  sunvex::str_t definition_;
  std::string crs_text_;
  std::string base_;  // the definition's words without "+type=crs"
  uint64_t serial_ = 0;
  mutable std::once_flag parse_once_;
  mutable parsed_t parsed_;
};

inline constexpr size_t kMaxDefinitionBytes = 2048;
inline constexpr size_t kMaxDefinitionParameters = 64;

// Whether a definition text (UTF-8) may be handed to PROJ (see above).
bool definition_is_safe(std::string_view text);

// The closed polygon (type 5, one part) of 4 * per_edge + 1 points around the rectangle:
// per_edge points along each edge, counter-clockwise from (xmin, ymin), then that point
// again. Its extent is computed.
sunvex::shp_t densify_rect(const sunvex::bbox_t& rect, int32_t per_edge);

// The process-wide cache of shared references, keyed by the definition text with leading
// and trailing white space removed (compared exactly, case-sensitively).
class SpatialReferenceCache {
 public:
  static SpatialReferenceCache& Instance();

  // The shared reference for the definition, made on first use; null for a definition
  // PROJ rejects (nothing is cached then, so a later call tries again). PROJ runs outside
  // the cache's lock, so a slow definition never holds up other threads' lookups; when two
  // threads make the same reference at once, the first stored is kept.
  SpatialReference* Get(const sunvex::str_t& definition);
  // "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs", never null: made without PROJ,
  // which parses it on the first question about it (where PROJ is missing it is invalid
  // then, as `Get` would refuse it).
  SpatialReference* DefaultGeographic();

  SpatialReferenceCache(const SpatialReferenceCache&) = delete;
  SpatialReferenceCache& operator=(const SpatialReferenceCache&) = delete;

 private:
  SpatialReferenceCache() = default;

  platform::CriticalSection lock_;
  std::map<std::u16string, std::unique_ptr<SpatialReference>> references_;
};

inline constexpr char16_t kDefaultGeographicDefinition[] =
    u"+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs";

// Reads the chunk `SpatialReference::Write` makes and returns the shared reference of its
// text (null when PROJ rejects it).
SpatialReference* read_spatial_reference(Archive& archive);

}  // namespace Pexlor::GeoDatabase
