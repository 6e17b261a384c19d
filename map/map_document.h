// Format: doc/file-format.md, section 1 'The program file and its map document'.
// The map document appended to the program file, and the two entry points that read it:
// `read_overlay_properties` (the property block) and `load_map_project` (the database and
// its project, as map objects).
// The file is examined in blocks of 512 bytes from offset 0 (a short final block is
// examined at its own start like a full one), or, in a program file (a 64-bit ELF image),
// from the block that holds the image's last byte: the program's own bytes, which hold no
// signature, are not read. Numbers are little-endian.
//
//   property block ("CRMI")        offset  size  content
//                                  0       4     "CRMI"
//                                  4       4     u32 body length L
//                                  8       L     a PropertySet chunk (core/property_set.h)
//   key block ("CRMP")             0       4     "CRMP"
//                                  4       16    key material
//
// The property block may run over several blocks; the database follows it at a later
// block. A block starts the database when
//   - it begins with "STRG" and its byte 4 is below 10 (a paged file's main page that
//     starts 16 bytes before the block), or
//   - its u32 at offset 16 is 0x13579ACE and its byte 20 is below 2 (a hashed file on the
//     block), or
//   - the engine's own test (`qzd::match_storage_header`) sees a database at any 16-byte
//     position of the block (a paged file starting on the block has "STRG" at 16).
// The property block is looked for only before the database. Key blocks may stand at any
// block of the file; each one turns the password's digest into a key to try:
//   key[i] = digest[i] XOR material[i]     (digest: MD5 of the password's UTF-16LE units)
// No signature is kept whole in the program: they are put together at run time, so the
// scan of the program's own file never finds the program.
//
// Project entries: the entry named "BinaryProject" holds one `MapObject` chunk; without
// one, the last entry is an XML project (UTF-8, map/xml_project.h).
// Keys, digests and derived keys are never logged; derived keys are wiped after use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/blob_io.h"
#include "core/property_set.h"
#include "core/str.h"
#include "map/map_object.h"

namespace Pexlor::GeoDatabase {
class Workspace;
}

inline constexpr int64_t kDocumentBlockSize = 512;
inline constexpr int kMapKeySize = 16;

// What a scan of the whole document finds.
struct MapDocumentLayout {
  int64_t property_block = -1;  // offset of the "CRMI" block before the database, or -1
  uint32_t property_length = 0;  // its L (checked against the bytes the file holds)
  int64_t database_block = -1;  // the first block that starts the database, or -1
  std::vector<int64_t> key_blocks;  // offsets of the "CRMP" blocks, in file order
};

// The end of the ELF image a program file begins with (the furthest of its header tables,
// segments and sections), or 0 when the file is no 64-bit little-endian ELF file or its
// header points past the file's end.
int64_t executable_image_end(const qzd::blob_source_t& file);
// The offset the block scans start at: the block holding the image's last byte, or 0.
int64_t document_scan_start(const qzd::blob_source_t& file);

// Scans the document. A property block whose body passes the end of the file is not taken.
MapDocumentLayout scan_map_document(const qzd::blob_source_t& file);
// Scans as the loader does: up to the database's first block (key blocks behind it are not
// looked for).
MapDocumentLayout scan_map_document_to_database(const qzd::blob_source_t& file);

// The document's property block, or null when the file cannot be read, when no property
// block comes before the database or the end of the file, or when the block's length
// passes the end of the file or its property set cannot be read.
std::unique_ptr<PropertySet> read_overlay_properties(const sunvex::str_t& path);
std::unique_ptr<PropertySet> read_overlay_properties(const qzd::blob_source_t& file);

// The key blocks of a document, walked from its start.
class MapKeyBlocks {
 public:
  explicit MapKeyBlocks(const qzd::blob_source_t& file);
  ~MapKeyBlocks();
  MapKeyBlocks(const MapKeyBlocks&) = delete;
  MapKeyBlocks& operator=(const MapKeyBlocks&) = delete;
  // Finds the next key block from the current position on and writes the key it derives
  // from `digest`; false at the end of the file. The position stays after the block.
  bool combine_map_key(const uint8_t digest[kMapKeySize], uint8_t key[kMapKeySize]);
  int64_t position() const { return position_; }

 private:
  class Window;
  std::unique_ptr<Window> blocks_;
  int64_t position_ = 0;
};

// What `load_map_project` did.
enum class MapLoadOutcome {
  Opened,             // `count` maps
  NoDatabase,         // the file cannot be read or holds no database
  KeyRefused,         // a protected database (its storage says a key is needed) that no key given opened
  NoProject,          // the database has no project entry, or its entry has no data
  ProjectUnreadable,  // the project does not parse or failed while it was read
  Damaged,            // the database did not open for another reason than its key (a damaged page)
  CutShort,           // the database did not open, and its file ends before what its main page names
};
const char* map_load_outcome_text(MapLoadOutcome outcome);
// The engine's reason for a database that did not open, in words, then the engine's own
// text in brackets: "its registry of tables and indexes cannot be read (storage::Can't
// load registry)".
std::string map_open_failure_words(const std::string& engine_text);

// Builds `count` maps from an XML project's bytes (UTF-8, not terminated) over the document
// workspace; false when the text is not a map project.
using XmlProjectReader = bool (*)(std::span<const uint8_t> text, Pexlor::GeoDatabase::Workspace* workspace,
                                  int32_t count, std::vector<std::unique_ptr<MapObject>>& maps);
// Installs a reader of XML projects in place of `read_xml_project` over the document
// workspace (null gives that one back).
void set_xml_project_reader(XmlProjectReader reader);

// Opens the database of the document at `path` with the key (the password's 16-byte
// digest; length 0 for no password), and when that fails with a key, with the key of each
// key block in file order. The workspace that opens becomes the document workspace and is
// stored in `*workspace` (else null), and the document's folder becomes the one in which
// the project's stored paths are resolved (`set_document_folder`); then `count`
// independent maps are built from the project into `maps` (cleared first). Nothing is thrown: the outcome tells what happened,
// and only `KeyRefused` asks for another password: it is given only when the database's
// storage says a key is needed and no key given opened it. A database that needs no key is
// opened without one, whatever key was given. Any other failure to open the database is
// `Damaged`, or `CutShort` when its file ends before what its main page names; `reason`
// (when given) then receives the engine's text, as it does for `ProjectUnreadable`.
MapLoadOutcome load_map_project(std::vector<std::unique_ptr<MapObject>>& maps, const sunvex::str_t& path,
                                Pexlor::GeoDatabase::Workspace** workspace, int32_t count, const uint8_t* key,
                                int32_t key_length, std::string* reason = nullptr);

// A document loaded as `load_map_project` loads it without a key, on a thread of its own,
// while the program sets up its window. The program starts one before it opens anything
// else and installs it with `set_document_preload`; the first `take_preloaded_document`
// for the same path and count waits for the load and gets its maps and outcome. The
// destructor waits for the thread (and frees maps nobody took).
class MapDocumentPreload {
 public:
  MapDocumentPreload(const sunvex::str_t& path, int32_t count);
  ~MapDocumentPreload();
  MapDocumentPreload(const MapDocumentPreload&) = delete;
  MapDocumentPreload& operator=(const MapDocumentPreload&) = delete;

  // Waits for the load and moves its result out, once: false for another path or count,
  // after the first take, and when the load raised an error (the taker loads the document
  // itself).
  bool Take(const sunvex::str_t& path, int32_t count, std::vector<std::unique_ptr<MapObject>>& maps,
            MapLoadOutcome* outcome, std::string* reason = nullptr);

 private:
  const sunvex::str_t path_;
  const int32_t count_;
  std::vector<std::unique_ptr<MapObject>> maps_;
  MapLoadOutcome outcome_ = MapLoadOutcome::NoDatabase;
  std::string reason_;
  std::mutex lock_;
  bool taken_ = false;
  bool failed_ = false;  // set by the thread before it ends
  std::thread thread_;
};

// Installs the preload `take_preloaded_document` looks at (null: none). The preload must
// outlive its installation.
void set_document_preload(MapDocumentPreload* preload);
// The installed preload's result for `path` and `count` (see `MapDocumentPreload::Take`).
bool take_preloaded_document(const sunvex::str_t& path, int32_t count, std::vector<std::unique_ptr<MapObject>>& maps,
                             MapLoadOutcome* outcome, std::string* reason = nullptr);

// The file at a UTF-8 path as a byte source read with pread; null when it cannot be opened
// (or is a folder).
std::unique_ptr<qzd::blob_source_t> open_document_file(const std::string& utf8_path);
