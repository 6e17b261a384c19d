// The pushpin file operations the settings window and `tools/pins` call:
//
//   import_pushpins(store, path, merge)         the KML or KMZ file into the map's table
//   export_pushpins(layer, transform, path)     the pushpin layer to a KML or KMZ file
//
// Both answer whether they did it, with the count of pushpins and, when not, the message
// to show (UTF-8); a failed call leaves the table, or the target, as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

class DisplayTransform;
class MapLayer;

namespace platform {
class OutputFile;
}

namespace Pexlor::Pushpins {

class KmlImporter;
class PushpinStore;

// How the bytes of an output written in place (a device or a pipe) are written, for a
// writer that must not wait on the reader itself: true when all were written, else false
// with the output failed (`platform::OutputFile::Fail`, ECANCELED for a cancel).
using InPlaceWriter = std::function<bool(platform::OutputFile& out, std::span<const uint8_t> bytes)>;

struct PinFileResult {
  bool ok = false;
  int32_t count = 0;
  std::string message;
  // The language key of `message` (`pin_file_message_key`), which the window shows in the
  // user's language; empty when the message is no text of ours (a table's own error).
  std::string key;
  // An import's notes beside its count: placemarks left out for their coordinates, and
  // placemarks whose name or description was cut to fit (the window says them in the
  // user's language).
  int32_t skipped = 0;
  int32_t cut = 0;
  // Why a file could not be written: the file system's reason ("No space left on device");
  // empty when none is known. `error`: its error number (0: none known), for the user's words.
  std::string reason;
  int error = 0;
};

// Merge keeps the table's pushpins and adds those that are new (an equal name within
// 0.00001 on both axes is the same pushpin); without it the file's pushpins replace them.
// A file that is not a regular readable file: "Cannot open file"; a text that does not
// parse: "Cannot read xml"; one beyond the reader's limits: a message that says it is too
// large; a ".kmz" without a KML document, a replacing import without placemarks, and one
// whose every placemark lies out of range (the table left as it was): their own messages.
PinFileResult import_pushpins(PushpinStore& store, const std::string& path, bool merge);

// The second half of `import_pushpins`: writes what `importer` read into `store` (merged or
// replacing), with the count, the notes and the message of a refused write.
PinFileResult write_imported_pushpins(KmlImporter& importer, PushpinStore& store, bool merge);

// `transform` gives the DPI of the icons (its absence: "Set display transformation before
// export"); an unwritable target: "Cannot write file". `writer`: how a device or a pipe
// is written (none: here).
PinFileResult export_pushpins(MapLayer* layer, DisplayTransform* transform, const std::string& path,
                              InPlaceWriter writer = {});

// The language key of one of the messages above (the English text is that key's English
// entry); empty for any other text.
std::string pin_file_message_key(const std::string& message);

}  // namespace Pexlor::Pushpins
