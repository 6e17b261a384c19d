// The per-user settings of a map document and the ones all maps share, read into the
// process-wide `AppSettings` when a document has opened and written back at the end of the
// run, over the settings store (platform/settings_store.h) in place of the registry.
//
// Two keys: the per-map key "SOFTWARE\Brindlex\Trelmoss\Maps\" followed by the document's
// "MapGUID" text property (empty when the document has no property block or no such text),
// with "LastExtent" (68 bytes: i32 kind, then xmin, xmax, ymin, ymax, zmin, zmax, mmin, mmax
// as little-endian doubles), "BookmarkFileName" and "BookmarkFilePath"; and the common key
// (`settings_common_key`) with "GPSMode", "GPSCOMPortName", "GPSBaudRate", "BritishUnits",
// "FirstRun", "GotoDegrees" and "KeyLangName".
//
// `load_settings` marks the record valid only when every value it reads ("GotoDegrees"
// excepted) was present with the right type and size; a per-map key that does not exist yet
// is created and nothing else is read (a first run of that map). The map window applies the
// record only when it is valid, and the last extent only when `usable_last_extent` accepts
// it. User-interface thread only.
#pragma once

#include "core/bbox.h"
#include "core/property_set.h"
#include "core/str.h"

namespace Pexlor::UI {

inline constexpr size_t kLastExtentBytes = 68;

// The per-map key for a document with these properties (null: none).
sunvex::str_t map_settings_key(const PropertySet* document_properties);

// Fills `app_settings()` from the store.
void load_settings(const PropertySet* document_properties);
// Writes `app_settings()` to the store and saves the store's file (results ignored).
void save_settings(const PropertySet* document_properties);

// True when the extent is one a view can be fitted to: finite numbers with xmin < xmax and
// ymin < ymax (the stored bytes are outside input).
bool usable_last_extent(const sunvex::bbox_t& extent);

}  // namespace Pexlor::UI
