// The per-user settings of a map document and the ones all maps share, read into the
// process-wide `AppSettings` when a document has opened and written back at the end of the
// run, over the settings store (platform/settings_store.h) in place of the registry.
//
// Two keys: the per-map key "SOFTWARE\Brindlex\Trelmoss\Maps\" followed by the document's
// "MapGUID" text property, with "LastExtent", "BookmarkFileName" and "BookmarkFilePath";
// and the common key (`settings_common_key`) with "GPSMode", "GPSCOMPortName",
// "GPSBaudRate", "BritishUnits", "FirstRun", "GotoDegrees", "KeyLangName", "PrintPaper" and
// "PrintResolution".
//
//   value               type            content
//   LastExtent          bytes, 68       i32 kind (bit 31 Z valid, bit 30 M valid), then
//                                       xmin, xmax, ymin, ymax, zmin, zmax, mmin, mmax as
//                                       little-endian doubles, written field by field
//   BookmarkFileName    text            the pushpin file's name
//   BookmarkFilePath    text            the pushpin file's folder
//   GPSMode             number          carried unchanged
//   GPSCOMPortName      text            the GPS receiver's serial port
//   GPSBaudRate         number          its speed
//   BritishUnits        number          0 or 1 (any non-zero reads as 1)
//   FirstRun            number          written as 1; 0 or missing: a first run
//   GotoDegrees         number          0 or 1; missing reads as 1 and never spoils validity
//   KeyLangName         text            the current language's name
//   PrintPaper          number          the last print's paper: 0 A4, 1 Letter
//   PrintResolution     number          the last print's dots per inch: 150, 300 or 600
//
// The "MapGUID" comes from the document, which is outside input, and names a settings key
// (and the map's pushpin folder): it is percent-encoded outside [0-9A-Za-z{}._-], and "."
// and "..", an empty text and one longer than 255 characters once encoded are refused. A
// document without a usable "MapGUID" (missing, not a text, refused) runs without per-map
// settings: nothing per-map is read or written, the common values are, and the fact is
// logged once per process.
//
// `load_settings` reads each value on its own: a usable value is taken, a missing or
// unusable one (wrong type or size, an extent not finite and ordered) takes its default, so
// one bad value never costs the user the others, in this run or when they are written back.
// The record is marked valid only when every value ("GotoDegrees" excepted) read well. A
// per-map key that does not exist yet is created (a first run of that map, whatever the
// common "FirstRun" says); the shared values are read all the same. `save_settings` writes the store's file atomically; a write that fails
// is logged and the old file stays. User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bbox.h"
#include "core/datetime.h"
#include "core/property_set.h"
#include "core/str.h"

namespace Pexlor::UI {

inline constexpr size_t kLastExtentBytes = 68;
// The most units an encoded "MapGUID" may have.
inline constexpr size_t kMaxMapGuidUnits = 255;

// The "MapGUID" as a key or folder name: percent-encoded (UTF-8 bytes as %XX) outside
// [0-9A-Za-z{}._-]; nothing for "." and "..", the empty text and a result longer than
// `kMaxMapGuidUnits`.
std::optional<std::u16string> encode_map_guid(std::u16string_view guid);

// The per-map key for a document with these properties (null: none); the empty text when
// the document has no usable "MapGUID".
sunvex::str_t map_settings_key(const PropertySet* document_properties);

// The 68-byte stored form of an extent, and its reader (a shorter value leaves the later
// fields as they were).
std::vector<uint8_t> extent_bytes(const sunvex::bbox_t& extent);
void read_extent_bytes(std::span<const uint8_t> bytes, sunvex::bbox_t& extent);

// Fills `app_settings()` from the store.
void load_settings(const PropertySet* document_properties);
// Writes `app_settings()` to the store and saves the store's file. False (and logged) when
// the file could not be written.
bool save_settings(const PropertySet* document_properties);

// True when the extent is one a view can be fitted to: finite numbers with xmin < xmax and
// ymin < ymax (the stored bytes are outside input).
bool usable_last_extent(const sunvex::bbox_t& extent);

// The zoom limits of the map window: never closer than 1:kMinimumViewScale when the map's
// units are known, never farther out than kFarthestOutFactor times the full-map scale.
inline constexpr double kMinimumViewScale = 100;
inline constexpr double kFarthestOutFactor = 7;

// True when a stored extent may be restored on a view whose device rectangle is `device_w` x
// `device_h` and whose full-map scale (the scale showing `full` whole) is `full_scale`: the
// extent is usable, meets the full extent, spans at least a billionth of it (finer is below
// what the coordinates resolve) and, fitted to the view, its scale lies within the zoom
// limits (the lower one only with known `units`).
bool restorable_extent(const sunvex::bbox_t& last, const sunvex::bbox_t& full, double device_w, double device_h,
                       double full_scale, int32_t units);

// Typed getters of a named property of the map document: a flag (a 16-bit value), a text,
// a double and a date-time. A missing name throws `GisNotExistsException`; a value of
// another type raises the engine error "qzd_variant_t::Get() Invalid variant type". With no
// property holder the text is empty and the date the empty date; the flag and the double
// throw `GisNotExistsException`.
void get_map_property(const PropertySet* properties, std::u16string_view name, int16_t& flag);
void get_map_property(const PropertySet* properties, std::u16string_view name, sunvex::str_t& text);
void get_map_property(const PropertySet* properties, std::u16string_view name, double& value);
void get_map_property(const PropertySet* properties, std::u16string_view name, sunvex::datetime_t& date);

}  // namespace Pexlor::UI
