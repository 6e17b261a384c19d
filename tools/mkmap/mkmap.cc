// mkmap: appends a map to a program file, and shows what a map document holds.
//
//   mkmap OUT PROGRAM DB [--property NAME=FILE ...] [--text NAME=TEXT ...]
//         [--key-block KEYHEX:PASSWORD ...] [--overwrite]
//   mkmap --info DOC [--password P]
//
// The first form writes OUT: the bytes of PROGRAM padded to 512, a property block with one
// byte-array entry per --property (NAME is the entry's name, such as LOGO, and FILE's bytes
// its value) and one text entry per --text (such as MapGUID, the name the viewer keeps the
// map's settings under), one key block per --key-block, and the database file DB (a paged database 16
// bytes before a block boundary, a hashed one on a boundary). A key block lets PASSWORD open
// a database made with `mkdb --key KEYHEX` (16 bytes, 32 hexadecimal digits): its material
// is KEY XOR MD5 of the password's UTF-16LE units. OUT is written whole through a temporary
// file beside it (a device or a pipe as it is, never replaced); an existing OUT is replaced
// only with --overwrite, and never one of the inputs. It then tells on standard error (OUT may
// be standard output) "OUT\tN bytes\tdatabase at OFFSET".
//
// The second form prints the property entries (name, value type, size), the offsets of the
// key blocks and of the database, then opens the map the way the viewer does (with the
// password when one is given) and prints how that went; when it opened, the project
// entries (name, size) and the count of maps and of their layers. Keys, digests and key
// material are never printed.
//
// A failure prints one line to standard error, "mkmap: FILE: what (reason)", with status 1:
// an input that cannot be read, a database that is neither a paged nor a hashed file, a
// database that does not open whole (a damaged page, a file cut short; nothing is written), an OUT
// that cannot be written, and for --info a DOC that cannot be read or whose map does not
// open (no database in it, a key refused, no project). Bad arguments give the usage and
// status 2; --help the usage on standard output and status 0.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/md5.h"
#include "core/property_set.h"
#include "db/file/storage.h"
#include "geodata/db_workspace.h"
#include "map/map_document.h"
#include "platform/text_convert.h"
#include "tools/command_line.h"
#include "tools/mapbuild/map_document_writer.h"

namespace {

using sunvex::str_t;

constexpr char kUsage[] =
    "usage: mkmap OUT PROGRAM DB [--property NAME=FILE ...] [--text NAME=TEXT ...] [--key-block KEYHEX:PASSWORD ...] [--overwrite]\n"
    "       mkmap --info DOC [--password P]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool parse_key(const std::string& text, mapbuild::MapKey& key) {
  if (text.size() != 2 * key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char hi = text[2 * i], lo = text[2 * i + 1];
    if (!std::isxdigit(static_cast<unsigned char>(hi)) || !std::isxdigit(static_cast<unsigned char>(lo))) return false;
    key[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  }
  return true;
}

// Opens the database at `path` whole as the viewer would (its main page, registry, free
// list, moved pages and project entries) before a map is made of it: a database that does not
// open, or that ends before what its main page names, makes a map no program opens. A
// database that needs a key is opened with the keys of the key blocks; without any, only
// what can be read without the key is checked. Throws with the file and why.
void check_database_opens(const std::string& path, const std::vector<mapbuild::MapKey>& keys) {
  const str_t wide(platform::utf8_to_utf16(path));
  const qzd::storage_probe_t probe = qzd::probe_storage(wide.view(), 0);
  if (probe.found && probe.cut_short)
    throw std::runtime_error(path + ": the database is cut short (the file ends before the end of its pages)");
  std::string failure;
  Pexlor::GeoDatabase::DbWorkspace* ws = nullptr;
  if (probe.keyed) {
    if (keys.empty()) return;
    for (const mapbuild::MapKey& key : keys) {
      failure.clear();
      ws = Pexlor::GeoDatabase::DbWorkspace::Open(wide, key.data(), static_cast<int32_t>(key.size()), 0, &failure);
      if (ws != nullptr) break;
    }
  } else {
    ws = Pexlor::GeoDatabase::DbWorkspace::Open(wide, nullptr, 0, 0, &failure);
  }
  if (ws == nullptr)
    throw std::runtime_error(path + ": the database does not open: " + map_open_failure_words(failure));
  ws->Close();
}

// The map document written to `path` as a program file (mode 0755): whole through a new
// file beside it, or as it is to a device or a pipe.
void write_whole(const std::string& path, const std::vector<uint8_t>& bytes, bool overwrite) {
  // What stands in the way whatever --overwrite says (a folder) is told before the leave to
  // replace a file.
  if (const std::string problem = tools::output_problem(path); !problem.empty())
    throw std::runtime_error(path + ": cannot write (" + problem + ")");
  if (!overwrite && !platform::output_in_place(path) && ::access(path.c_str(), F_OK) == 0)
    throw std::runtime_error(path + ": exists (--overwrite replaces it)");
  if (const std::string problem = platform::write_output(path, bytes, 0755); !problem.empty())
    throw std::runtime_error(path + ": cannot write (" + problem + ")");
}

int make(const std::vector<std::string>& args, const std::vector<std::string>& properties,
         const std::vector<std::string>& texts, const std::vector<std::string>& key_blocks, bool overwrite) {
  if (args.size() != 3) return usage();
  const std::string& out = args[0];
  mapbuild::map_document_spec_t spec;
  std::vector<std::string> inputs(args.begin() + 1, args.end());
  for (const std::string& p : properties) {
    const size_t eq = p.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == p.size()) return usage();
    inputs.push_back(p.substr(eq + 1));
  }
  if (const std::string refused = tools::output_is_input(out, inputs); !refused.empty()) throw std::runtime_error(refused);
  for (const std::string& p : properties) {
    const size_t eq = p.find('=');
    spec.properties.emplace_back(platform::utf8_to_utf16(p.substr(0, eq)), tools::read_whole_file(p.substr(eq + 1)));
  }
  for (const std::string& t : texts) {
    const size_t eq = t.find('=');
    if (eq == 0 || eq == std::string::npos) return usage();
    spec.text_properties.emplace_back(platform::utf8_to_utf16(t.substr(0, eq)), platform::utf8_to_utf16(t.substr(eq + 1)));
  }
  std::vector<mapbuild::MapKey> keys;
  for (const std::string& k : key_blocks) {
    const size_t colon = k.find(':');
    mapbuild::MapKey key{};
    if (colon == std::string::npos || !parse_key(k.substr(0, colon), key) || colon + 1 == k.size()) return usage();
    spec.key_materials.push_back(mapbuild::map_key_material(key, platform::utf8_to_utf16(k.substr(colon + 1))));
    keys.push_back(key);
    sunvex::wipe_secret(key.data(), key.size());
  }
  spec.program = tools::read_whole_file(args[1]);
  spec.database = tools::read_whole_file(args[2]);
  mapbuild::map_document_t doc;
  try {
    doc = mapbuild::assemble_map_document(spec);
    check_database_opens(args[2], keys);
  } catch (const std::invalid_argument& e) {
    for (mapbuild::MapKey& key : keys) sunvex::wipe_secret(key.data(), key.size());
    throw std::runtime_error(args[2] + ": " + e.what());
  } catch (...) {
    for (mapbuild::MapKey& key : keys) sunvex::wipe_secret(key.data(), key.size());
    throw;
  }
  for (mapbuild::MapKey& key : keys) sunvex::wipe_secret(key.data(), key.size());
  write_whole(out, doc.bytes, overwrite);
  for (auto& material : spec.key_materials) sunvex::wipe_secret(material.data(), material.size());
  std::fprintf(stderr, "%s\t%zu bytes\tdatabase at %lld\n", out.c_str(), doc.bytes.size(), static_cast<long long>(doc.database_base));
  return 0;
}

// The type name and payload size of a property value.
void describe(const qzd::qzd_variant_t& v, std::string& type, size_t& size) {
  switch (v.type()) {
    case qzd::variant_type::kBytes:
      type = "bytes";
      size = v.Get<sunvex::blob_t>().size();
      return;
    case qzd::variant_type::kString:
      type = "string";
      size = v.Get<str_t>().length();
      return;
    default: break;
  }
  MemoryArchive a;
  archive_write_variant(a, v);
  type = "type " + std::to_string(static_cast<int>(v.type()));
  size = a.size() > 0 ? a.size() - 1 : 0;
}

int info(const std::string& path, const std::string* password) {
  // A device, a pipe or an empty file holds no document: said for what it is.
  if (const std::string problem = tools::document_problem(path); !problem.empty())
    throw std::runtime_error(path + ": cannot read (" + problem + ")");
  const std::unique_ptr<qzd::blob_source_t> file = open_document_file(path);
  if (file == nullptr) {
    const std::string problem = tools::input_problem(path);
    throw std::runtime_error(path + ": cannot read (" + (problem.empty() ? "cannot open" : problem) + ")");
  }
  const MapDocumentLayout layout = scan_map_document(*file);
  if (layout.property_block >= 0) {
    std::printf("property block\t%lld\t%u bytes\n", static_cast<long long>(layout.property_block), layout.property_length);
    if (std::unique_ptr<PropertySet> set = read_overlay_properties(*file)) {
      for (const auto& [name, value] : set->entries()) {
        std::string type;
        size_t size = 0;
        describe(value, type, size);
        std::printf("property\t%s\t%s\t%zu\n", platform::utf16_to_utf8(name.view()).c_str(), type.c_str(), size);
      }
    } else {
      std::printf("property block unreadable\n");
    }
  }
  for (const int64_t k : layout.key_blocks) std::printf("key block\t%lld\n", static_cast<long long>(k));
  if (layout.database_block >= 0) std::printf("database block\t%lld\n", static_cast<long long>(layout.database_block));

  uint8_t digest[sunvex::kMd5DigestSize] = {};
  const bool keyed = password != nullptr && sunvex::md5_of_units(platform::utf8_to_utf16(*password), digest);
  std::vector<std::unique_ptr<MapObject>> maps;
  Pexlor::GeoDatabase::Workspace* ws = nullptr;
  std::string reason;
  const MapLoadOutcome outcome = load_map_project(maps, str_t(platform::utf8_to_utf16(path)), &ws, 6,
                                                  keyed ? digest : nullptr, keyed ? 16 : 0, &reason);
  sunvex::wipe_secret(digest, sizeof digest);
  std::printf("open\t%s\n", map_load_outcome_text(outcome));
  if (ws != nullptr) {
    ws->FirstEntry();
    // Bounded by the project table's rows.
    while (ws->NextEntry()) {
      const str_t* name = ws->EntryName();
      const qzd::blob_io_t* body = ws->EntryBody();
      std::printf("project entry\t%s\t%lld bytes\n", name ? platform::utf16_to_utf8(name->view()).c_str() : "",
                  static_cast<long long>(body ? body->size() : 0));
    }
    ws->EndEntries();
  }
  if (outcome == MapLoadOutcome::Opened && !maps.empty()) {
    std::vector<MapLayer*> layers;
    collect_layers(layers, maps[0]->GetLayers(), true);
    std::printf("maps: %zu; layers: %zu\n", maps.size(), layers.size());
  }
  maps.clear();
  if (ws != nullptr) ws->Close();
  if (outcome == MapLoadOutcome::Opened) return 0;
  // The map did not open: the line above says how, and the failure says it with the file.
  if (outcome == MapLoadOutcome::NoDatabase)
    std::fprintf(stderr, "mkmap: %s: not a map document (%s)\n", path.c_str(), map_load_outcome_text(outcome));
  else if (outcome == MapLoadOutcome::Damaged || outcome == MapLoadOutcome::CutShort)
    std::fprintf(stderr, "mkmap: %s: the map does not open (%s: %s)\n", path.c_str(), map_load_outcome_text(outcome),
                 map_open_failure_words(reason).c_str());
  else
    std::fprintf(stderr, "mkmap: %s: the map does not open (%s)\n", path.c_str(), map_load_outcome_text(outcome));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::watch_output_signals();
  std::vector<std::string> args, properties, texts, key_blocks;
  std::string password, info_path;
  bool has_password = false, overwrite = false, info_mode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--property" && i + 1 < argc) {
      properties.push_back(argv[++i]);
    } else if (a == "--text" && i + 1 < argc) {
      texts.push_back(argv[++i]);
    } else if (a == "--key-block" && i + 1 < argc) {
      key_blocks.push_back(argv[++i]);
    } else if (a == "--password" && i + 1 < argc && !has_password) {
      password = argv[++i];
      has_password = true;
    } else if (a == "--info" && i + 1 < argc && !info_mode) {
      info_path = argv[++i];
      info_mode = true;
    } else if (a == "--overwrite") {
      overwrite = true;
    } else if (a.empty() || a.rfind("--", 0) == 0) {
      return usage();
    } else {
      args.push_back(a);
    }
  }
  try {
    if (info_mode) {
      if (!args.empty() || !properties.empty() || !texts.empty() || !key_blocks.empty() || overwrite) return usage();
      return info(info_path, has_password ? &password : nullptr);
    }
    if (has_password) return usage();
    return make(args, properties, texts, key_blocks, overwrite);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkmap: %s\n", e.what());
    return 1;
  }
}
