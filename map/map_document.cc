#include "map/map_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/md5.h"
#include "db/file/file_signatures.h"
#include "db/file/storage.h"
#include "db/file/storage_locator.h"
#include "geodata/db_workspace.h"
#include "map/dataset_ref.h"
#include "map/layer_collection.h"
#include "map/xml_project.h"
#include "platform/heap_room.h"

using sunvex::str_t;

namespace map_document_detail {

// Block windows over a byte source: a block and the 8 bytes behind it (the engine's match
// window), zeros past the end of the file, read 64 KiB at a time.
class BlockWindow {
 public:
  explicit BlockWindow(const qzd::blob_source_t& file) : file_(file), size_(std::max<int64_t>(file.size(), 0)) {}

  // Loads the block at `offset` (a multiple of the block size); the number of its bytes
  // the file holds (0 at or past the end).
  int64_t load(int64_t offset, const uint8_t** window) {
    if (offset >= size_) return 0;
    if (start_ < 0 || offset < start_ || offset + kWindow > start_ + static_cast<int64_t>(buffer_.size())) {
      // Whole blocks up to the chunk size, and the window's bytes behind the last of them.
      const int64_t blocks = std::min(kChunk, (size_ - offset + kDocumentBlockSize - 1) / kDocumentBlockSize * kDocumentBlockSize);
      buffer_.assign(static_cast<size_t>(blocks + kWindow - kDocumentBlockSize), 0);
      const size_t got = file_.read_at(offset, buffer_.data(), buffer_.size());
      std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(got, buffer_.size())), buffer_.end(), 0);
      start_ = offset;
    }
    *window = buffer_.data() + (offset - start_);
    return std::min<int64_t>(kDocumentBlockSize, size_ - offset);
  }

  int64_t size() const { return size_; }

 private:
  static constexpr int64_t kChunk = 64 * 1024;
  static constexpr int64_t kWindow = qzd::kMatchWindowWords * 4;

  const qzd::blob_source_t& file_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = -1;
};

}  // namespace map_document_detail

using map_document_detail::BlockWindow;

namespace {

// The two block tags as little-endian words, masked: the program never holds them whole.
volatile uint32_t g_tag_mask = 0x5A5A5A5Au;
constexpr uint32_t kMaskedPropertyTag = 0x494D5243u ^ 0x5A5A5A5Au;  // "CRMI"
constexpr uint32_t kMaskedKeyTag = 0x504D5243u ^ 0x5A5A5A5Au;       // "CRMP"

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct block_tags_t {
  uint32_t property = kMaskedPropertyTag ^ g_tag_mask;
  uint32_t key = kMaskedKeyTag ^ g_tag_mask;
  uint32_t main_page = load_le32(qzd::main_page_tag().data());
  uint32_t hashed_magic = qzd::hashed_file_magic();
};

bool is_database_start(const block_tags_t& tags, const uint8_t* window, int64_t n) {
  if (n >= 5 && load_le32(window) == tags.main_page && window[4] < 10) return true;
  if (n >= 21 && load_le32(window + 16) == tags.hashed_magic && window[20] < 2) return true;
  int position = 0;
  return qzd::match_storage_header(window, &position) != 0;
}

uint64_t load_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

// The end of a 64-bit little-endian ELF image: the furthest of its header tables, its
// segments' file bytes and its sections' file bytes. 0 for anything else, and for a header
// whose tables or contents pass the end of the file (then the whole file is scanned).
int64_t executable_image_end(const qzd::blob_source_t& file) {
  const int64_t size = file.size();
  uint8_t h[64];
  if (size < 64 || file.read_at(0, h, sizeof h) != sizeof h) return 0;
  if (std::memcmp(h, "\x7F" "ELF", 4) != 0 || h[4] != 2 || h[5] != 1) return 0;
  const uint64_t phoff = load_le(h + 0x20, 8), shoff = load_le(h + 0x28, 8);
  const uint64_t phentsize = load_le(h + 0x36, 2), phnum = load_le(h + 0x38, 2);
  const uint64_t shentsize = load_le(h + 0x3A, 2), shnum = load_le(h + 0x3C, 2);
  const auto usize = static_cast<uint64_t>(size);
  // Each table is read whole; both are at most 65,535 entries and must lie in the file.
  const auto table = [&](uint64_t offset, uint64_t count, uint64_t entry, uint64_t least,
                         std::vector<uint8_t>& bytes) {
    if (count == 0) return true;
    if (entry < least || offset > usize || count * entry > usize - offset) return false;
    bytes.resize(static_cast<size_t>(count * entry));
    return file.read_at(static_cast<int64_t>(offset), bytes.data(), bytes.size()) == bytes.size();
  };
  std::vector<uint8_t> ph, sh;
  if (!table(phoff, phnum, phentsize, 56, ph) || !table(shoff, shnum, shentsize, 64, sh)) return 0;
  uint64_t end = 64;
  if (phnum != 0) end = std::max(end, phoff + phnum * phentsize);
  if (shnum != 0) end = std::max(end, shoff + shnum * shentsize);
  const auto reach = [&](uint64_t offset, uint64_t length) {
    if (offset > usize || length > usize - offset) return false;
    end = std::max(end, offset + length);
    return true;
  };
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint8_t* e = ph.data() + i * phentsize;
    if (!reach(load_le(e + 8, 8), load_le(e + 32, 8))) return 0;  // p_offset, p_filesz
  }
  constexpr uint64_t kNoBits = 8;  // SHT_NOBITS: no bytes in the file
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint8_t* e = sh.data() + i * shentsize;
    if (load_le(e + 4, 4) == kNoBits) continue;
    if (!reach(load_le(e + 24, 8), load_le(e + 32, 8))) return 0;  // sh_offset, sh_size
  }
  return static_cast<int64_t>(end);
}

int64_t document_scan_start(const qzd::blob_source_t& file) {
  return executable_image_end(file) / kDocumentBlockSize * kDocumentBlockSize;
}

namespace {

enum class ScanExtent { PropertyBlock, Database, Whole };

MapDocumentLayout scan(const qzd::blob_source_t& file, ScanExtent extent) {
  static const block_tags_t tags;
  MapDocumentLayout out;
  BlockWindow blocks(file);
  bool property_searched = false;
  // Blocks before this offset lie inside the property body: they are only looked at as key
  // blocks, which may stand anywhere in the file.
  int64_t body_end = 0;
  // Each step moves on by one block, so the loop ends at the end of the file.
  for (int64_t offset = document_scan_start(file);; offset += kDocumentBlockSize) {
    const uint8_t* w = nullptr;
    const int64_t n = blocks.load(offset, &w);
    if (n == 0) break;
    const uint32_t tag = n >= 4 ? load_le32(w) : 0;
    if (tag == tags.key && n >= 4 + kMapKeySize) out.key_blocks.push_back(offset);
    if (out.database_block >= 0 || offset < body_end) continue;
    if (is_database_start(tags, w, n)) {
      out.database_block = offset;
      if (extent != ScanExtent::Whole) break;
      continue;
    }
    if (property_searched || tag != tags.property || n < 8) continue;
    property_searched = true;
    const uint32_t length = load_le32(w + 4);
    // The body must be in the file: nothing is read or allocated for a longer one.
    if (static_cast<int64_t>(length) > blocks.size() - (offset + 8)) continue;
    out.property_block = offset;
    out.property_length = length;
    if (extent == ScanExtent::PropertyBlock) break;
    // The database is searched for from the block after the body.
    body_end = offset + 8 + static_cast<int64_t>(length);
  }
  return out;
}

// A file read with pread.
class FileBlobSource final : public qzd::blob_source_t {
 public:
  FileBlobSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~FileBlobSource() override { ::close(fd_); }
  FileBlobSource(const FileBlobSource&) = delete;
  FileBlobSource& operator=(const FileBlobSource&) = delete;

  int64_t size() const override { return size_; }
  size_t read_at(int64_t offset, void* destination, size_t n) const override {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(destination);
    while (done < n) {
      const ssize_t got = ::pread(fd_, out + done, n - done, offset + static_cast<int64_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
  int64_t size_;
};

std::atomic<XmlProjectReader> g_xml_reader{nullptr};

// The whole body of a project entry, as many bytes as it really holds.
std::vector<uint8_t> read_body(qzd::blob_io_t& body) {
  std::vector<uint8_t> out;
  body.rewind();
  uint8_t buffer[64 * 1024];
  for (;;) {
    const size_t got = body.read(buffer, sizeof buffer);
    if (got == 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// A derived key, wiped when it goes out of scope.
struct SecretKey {
  uint8_t bytes[kMapKeySize] = {};
  ~SecretKey() { sunvex::wipe_secret(bytes, sizeof bytes); }
};

}  // namespace

std::unique_ptr<qzd::blob_source_t> open_document_file(const std::string& utf8_path) {
  const int fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileBlobSource>(fd, static_cast<int64_t>(st.st_size));
}

MapDocumentLayout scan_map_document(const qzd::blob_source_t& file) { return scan(file, ScanExtent::Whole); }
MapDocumentLayout scan_map_document_to_database(const qzd::blob_source_t& file) {
  return scan(file, ScanExtent::Database);
}

std::unique_ptr<PropertySet> read_overlay_properties(const qzd::blob_source_t& file) {
  const MapDocumentLayout layout = scan(file, ScanExtent::PropertyBlock);
  if (layout.property_block < 0) return nullptr;
  std::vector<uint8_t> body(layout.property_length);
  if (file.read_at(layout.property_block + 8, body.data(), body.size()) != body.size()) return nullptr;
  auto set = std::make_unique<PropertySet>();
  try {
    MemoryArchive archive(sunvex::blob_t(body.data(), body.size()));
    set->Read(archive);
  } catch (const Pexlor::GisException&) {
    return nullptr;
  }
  return set;
}

std::unique_ptr<PropertySet> read_overlay_properties(const str_t& path) {
  const std::unique_ptr<qzd::blob_source_t> file = open_document_file(path.narrow());
  if (file == nullptr) return nullptr;
  return read_overlay_properties(*file);
}

class MapKeyBlocks::Window : public map_document_detail::BlockWindow {
 public:
  using BlockWindow::BlockWindow;
};

MapKeyBlocks::MapKeyBlocks(const qzd::blob_source_t& file)
    : blocks_(std::make_unique<Window>(file)), position_(document_scan_start(file)) {}
MapKeyBlocks::~MapKeyBlocks() = default;

bool MapKeyBlocks::combine_map_key(const uint8_t digest[kMapKeySize], uint8_t key[kMapKeySize]) {
  static const block_tags_t tags;
  for (;;) {
    const uint8_t* w = nullptr;
    const int64_t n = blocks_->load(position_, &w);
    if (n == 0) return false;
    position_ += kDocumentBlockSize;
    if (n < 4 + kMapKeySize || load_le32(w) != tags.key) continue;
    for (int i = 0; i < kMapKeySize; ++i) key[i] = static_cast<uint8_t>(w[4 + i] ^ digest[i]);
    return true;
  }
}

const char* map_load_outcome_text(MapLoadOutcome outcome) {
  switch (outcome) {
    case MapLoadOutcome::Opened: return "opened";
    case MapLoadOutcome::NoDatabase: return "no database in the file";
    case MapLoadOutcome::KeyRefused: return "the database refuses the key";
    case MapLoadOutcome::NoProject: return "no project entry";
    case MapLoadOutcome::ProjectUnreadable: return "the project cannot be read";
    case MapLoadOutcome::Damaged: return "the database is damaged";
    case MapLoadOutcome::CutShort: return "the database is cut short";
  }
  return "unknown";
}

std::string map_open_failure_words(const std::string& engine_text) {
  struct known_t {
    const char* engine;
    const char* words;
  };
  static constexpr known_t kKnown[] = {
      {"storage::Can't load registry", "its registry of tables and indexes cannot be read"},
      {"storage::Can't load freelist", "its list of free pages cannot be read"},
      {"storage::Can't load remap", "its table of moved pages cannot be read"},
      {"storage::illegal file version", "its main page is not that of a database this program reads"},
      {"storage::illegal vendor key", "the key does not open it"},
      {"Can't open storage", "its database cannot be opened"},
  };
  for (const known_t& k : kKnown)
    if (engine_text == k.engine) return std::string(k.words) + " (" + engine_text + ")";
  if (engine_text.empty()) return "its database cannot be opened";
  // Anything else was met on a page read while it opened (its project table's, among them).
  return "a page of it cannot be read (" + engine_text + ")";
}

void set_xml_project_reader(XmlProjectReader reader) { g_xml_reader.store(reader); }

namespace {

using Pexlor::GeoDatabase::DbWorkspace;
using Pexlor::GeoDatabase::Workspace;

// Opens the workspace with the caller's key, then with each key block's key. On failure
// `*failure` keeps why: the first reason that is not the key's refusal (a key that opened
// the storage, whose pages then failed), else the refusal.
DbWorkspace* open_document_workspace(const str_t& path, const qzd::blob_source_t& file, int64_t database_block,
                                     const uint8_t* key, int32_t key_length, std::string* failure) {
  static const std::string refused = "storage::illegal vendor key";
  const auto keep = [failure](const std::string& why) {
    if (failure->empty() || *failure == refused) *failure = why;
  };
  std::string why;
  DbWorkspace* ws = DbWorkspace::Open(path, key_length > 0 ? key : nullptr, key_length > 0 ? key_length : 0,
                                      database_block, &why);
  if (ws != nullptr) return ws;
  keep(why);
  if (key == nullptr || key_length <= 0) return nullptr;
  // Key blocks turn the 16-byte digest into further keys.
  if (key_length != kMapKeySize) return nullptr;
  MapKeyBlocks blocks(file);
  SecretKey derived;
  while (blocks.combine_map_key(key, derived.bytes)) {
    why.clear();
    ws = DbWorkspace::Open(path, derived.bytes, kMapKeySize, database_block, &why);
    if (ws != nullptr) return ws;
    keep(why);
  }
  return nullptr;
}

// Builds the maps from the chosen entry.
MapLoadOutcome read_project(Workspace& ws, std::vector<std::unique_ptr<MapObject>>& maps, int32_t count) {
  ws.FirstEntry();
  if (!ws.NextEntry()) return MapLoadOutcome::NoProject;
  std::vector<uint8_t> last;  // the body of the last entry visited
  bool last_has_body = false;
  // Bounded by the project table's rows: each step reads one.
  for (;;) {
    const str_t* name = ws.EntryName();
    qzd::blob_io_t* body = ws.EntryBody();
    const bool has_body = body != nullptr && body->source() != nullptr;
    if (name != nullptr && name->view() == u"BinaryProject") {
      if (!has_body) return MapLoadOutcome::NoProject;
      // The body is read whole first: reading the maps opens their datasets on the same
      // connection, which ends the walk of the project entries and its body stream.
      const std::vector<uint8_t> bytes = read_body(*body);
      for (int32_t i = 0; i < count; ++i) {
        auto map = std::make_unique<MapObject>();
        MemoryArchive archive(sunvex::blob_t(bytes.data(), bytes.size()));
        map->Read(archive);
        // The layers whose datasets did not open are told as the XML project's are (a copy
        // of a map made in the program, such as one whose pushpin table is not there yet,
        // is not the document's project and tells nothing).
        std::vector<MapLayer*> all;
        collect_layers(all, map->GetLayers(), true);
        for (MapLayer* layer : all)
          for (const LayerFault& fault : layer->LeftOut()) map->NoteFault(fault);
        maps.push_back(std::move(map));
      }
      return MapLoadOutcome::Opened;
    }
    last_has_body = has_body;
    if (has_body) last = read_body(*body);
    else last.clear();
    if (!ws.NextEntry()) break;
  }
  if (!last_has_body) return MapLoadOutcome::NoProject;
  const XmlProjectReader reader = g_xml_reader.load();
  const bool read = reader != nullptr ? reader(last, &ws, count, maps) : read_xml_project(last, &ws, count, maps);
  if (!read) return MapLoadOutcome::ProjectUnreadable;
  return MapLoadOutcome::Opened;
}

}  // namespace

MapLoadOutcome load_map_project(std::vector<std::unique_ptr<MapObject>>& maps, const str_t& path,
                                Workspace** workspace, int32_t count, const uint8_t* key, int32_t key_length,
                                std::string* reason) {
  maps.clear();
  if (reason != nullptr) reason->clear();
  if (workspace != nullptr) *workspace = nullptr;
  const std::string utf8 = path.narrow();
  const std::unique_ptr<qzd::blob_source_t> file = open_document_file(utf8);
  if (file == nullptr) return MapLoadOutcome::NoDatabase;
  const MapDocumentLayout layout = scan(*file, ScanExtent::Database);
  int64_t base = 0;
  int32_t kind = 0;
  if (layout.database_block < 0 || qzd::locate_storage_from(utf8, layout.database_block, &base, &kind) != 0)
    return MapLoadOutcome::NoDatabase;

  std::string failure;
  DbWorkspace* ws = open_document_workspace(path, *file, layout.database_block, key, key_length, &failure);
  if (ws == nullptr) {
    // Only the storage knows whether a key is needed: a password is asked for only then, and
    // only when the key was what it refused.
    const qzd::storage_probe_t probe = qzd::probe_storage(path.view(), layout.database_block);
    if (probe.found && !probe.keyed && key_length > 0) {
      // A map without a password opens without one, whatever was given.
      failure.clear();
      ws = DbWorkspace::Open(path, nullptr, 0, layout.database_block, &failure);
    }
    if (ws == nullptr) {
      if (probe.keyed && failure == "storage::illegal vendor key") return MapLoadOutcome::KeyRefused;
      if (reason != nullptr) *reason = failure;
      return probe.cut_short ? MapLoadOutcome::CutShort : MapLoadOutcome::Damaged;
    }
  }
  DbWorkspace::SetCurrentMap(ws);
  // Paths the project names are resolved in the document's own folder.
  const size_t slash = utf8.rfind('/');
  set_document_folder(slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : utf8.substr(0, slash));
  if (workspace != nullptr) *workspace = ws;

  MapLoadOutcome outcome = MapLoadOutcome::ProjectUnreadable;
  std::string why;
  // A damaged project stops here, whatever it raises.
  try {
    outcome = read_project(*ws, maps, std::max(count, 0));
  } catch (const Pexlor::GisException& e) {
    why = e.message.narrow();
  } catch (const Pexlor::UserMessageException& e) {
    why = e.message.narrow();
  } catch (const char* e) {
    why = e != nullptr ? e : "";
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (outcome == MapLoadOutcome::ProjectUnreadable && reason != nullptr) *reason = why;
  try {
    ws->EndEntries();
  } catch (const char*) {
  }
  if (outcome != MapLoadOutcome::Opened) maps.clear();
  return outcome;
}

MapDocumentPreload::MapDocumentPreload(const str_t& path, int32_t count)
    : path_(path), count_(count), thread_([this] {
        // Opening the database and reading the maps make most of start-up's blocks.
        platform::reserve_heap_room(size_t{16} << 20);
        // An error escaping the load (out of memory) is left to the taker's own load, where it
        // is raised as it would have been without the preload.
        try {
          outcome_ = load_map_project(maps_, path_, nullptr, count_, nullptr, 0, &reason_);
        } catch (...) {
          maps_.clear();
          failed_ = true;
          return;
        }
        // The map's full extent builds the transformations it needs (those of layers in other
        // references, unless the map's own layers cover its whole world), which every later
        // thread then clones instead of building. Only a head start: an error here is met
        // again where the extent is needed.
        try {
          if (outcome_ == MapLoadOutcome::Opened && !maps_.empty()) (void)maps_.front()->GetFullExtent();
        } catch (...) {
        }
      }) {}

MapDocumentPreload::~MapDocumentPreload() {
  if (thread_.joinable()) thread_.join();
}

bool MapDocumentPreload::Take(const str_t& path, int32_t count, std::vector<std::unique_ptr<MapObject>>& maps,
                              MapLoadOutcome* outcome, std::string* reason) {
  std::lock_guard hold(lock_);
  if (taken_ || count != count_ || path.view() != path_.view()) return false;
  taken_ = true;
  if (thread_.joinable()) thread_.join();
  if (failed_) return false;
  maps = std::move(maps_);
  if (outcome != nullptr) *outcome = outcome_;
  if (reason != nullptr) *reason = reason_;
  return true;
}

namespace {
std::atomic<MapDocumentPreload*> g_document_preload{nullptr};
}  // namespace

void set_document_preload(MapDocumentPreload* preload) { g_document_preload.store(preload); }

bool take_preloaded_document(const str_t& path, int32_t count, std::vector<std::unique_ptr<MapObject>>& maps,
                             MapLoadOutcome* outcome, std::string* reason) {
  MapDocumentPreload* preload = g_document_preload.load();
  return preload != nullptr && preload->Take(path, count, maps, outcome, reason);
}
