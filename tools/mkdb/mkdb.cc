// mkdb: makes a map database from shapefiles, to open in the viewer, inspect with dbdump and
// query with dbquery.
//
//   mkdb OUT.db SHAPEFILE... [--key HEX] [--page-size N] [--project NAME=FILE ...]
//        [--raster NAME=IMAGE.jpg --extent X0,Y0,X1,Y1 [--tiers N] [--proj4 DEF] ...] [--overwrite]
//   mkdb --help
//
// Each shapefile becomes a table named after the file (its base name without extension)
// with its attribute columns, its shapes in the column "Shape" (with the data's extent and
// the .prj file's projection as parameters) and a grid spatial index over them; one
// full-text index covers the text columns of all tables (tools/mapbuild/shapefile_database.h
// has the details). With --key the pages are enciphered with the key's bytes (1 to 48, in
// hexadecimal); N is the page size in bytes (1024 to 16777216, default 8192). Each --project
// adds a row to the table "$$Projects$$" named NAME whose body is FILE's bytes (such as an
// XML project), in the order given and after every other row of that table.
//
// Each --raster adds the JPEG image IMAGE.jpg as a raster layer of N pyramid tiers (1 to 16,
// default 1) over the extent that follows it (in the coordinate system of the PROJ.4
// definition DEF when given, without ';'): tile tables named NAME, NAME_1, ... with
// tiles of 256 pixels (tools/mkdb/raster_tiles.h has the details). With --raster the
// shapefiles may be left out, and the page size is 524288 unless --page-size is given (a
// tile is stored uncompressed, and one row must fit a page).
//
// OUT.db is written whole or not at all (through a temporary file beside it); an existing
// OUT.db is replaced only with --overwrite, and never when it is one of the inputs.
//
// Tells one line per table on standard error, `<name>\t<rows> rows\t<columns> columns` (OUT.db
// may be standard output), after the warnings (shapelib's messages among them), prefixed
// "mkdb: ". Stopped by SIGINT, SIGTERM or SIGHUP it removes its unfinished file first. A failure prints its reason,
// naming the file and record, to standard error with status 1 (OUT.db is not written); bad
// arguments give the usage and status 2; --help prints the usage on standard output. A row
// larger than a page is named by its file and record, with a larger --page-size the way out.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/heap_room.h"
#include "platform/text_convert.h"
#include "tools/command_line.h"
#include "tools/mapbuild/map_document_writer.h"
#include "tools/mapbuild/shapefile_database.h"
#include "tools/mkdb/raster_tiles.h"

namespace {

constexpr char kUsage[] =
    "usage: mkdb OUT.db SHAPEFILE... [--key HEX] [--page-size N] [--project NAME=FILE ...]\n"
    "            [--raster NAME=IMAGE.jpg --extent X0,Y0,X1,Y1 [--tiers N] [--proj4 DEF] ...] [--overwrite]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool parse_page_size(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 1024 || v > (1 << 24)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Four numbers "X0,Y0,X1,Y1" with X0 < X1 and Y0 < Y1, all finite.
bool parse_extent(const char* text, double out[4]) {
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != ',') return false;
      ++p;
    }
    char* end = nullptr;
    errno = 0;
    out[i] = std::strtod(p, &end);
    if (end == p || errno != 0 || !std::isfinite(out[i])) return false;
    p = end;
  }
  return *p == '\0' && out[0] < out[2] && out[1] < out[3];
}

// The builder makes and frees a great deal of memory (rows, shapes, pages tried and kept,
// the file's image) while its heap only grows: a fresh 4 KiB page of it costs a fault of
// some 20 µs on its first touch, a fifth of a build's time. So the heap takes its room up
// front and keeps it: blocks of every size come from it, nothing is given back before the
// end, and the room is offered to the kernel as huge pages (one fault per 2 MiB). A build
// holds about three times its input's bytes at its peak (the rows read, their values set
// in the trees' rows, the pages written), so the room is 30 MiB and four times the bytes of
// the files it reads.
void prepare_heap(const std::vector<std::string>& inputs) {
  constexpr uint64_t kBaseRoom = uint64_t{30} << 20, kMostRoom = uint64_t{1} << 30;
  uint64_t read = 0;
  for (const std::string& path : inputs) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec) read += std::min<uint64_t>(size, kMostRoom);
  }
  const uint64_t room = std::min(kBaseRoom + 4 * read, kMostRoom);
  platform::prefer_heap_blocks(static_cast<size_t>(std::max<uint64_t>(room + (uint64_t{32} << 20), uint64_t{128} << 20)));
  platform::reserve_heap_span(static_cast<size_t>(room));
}

// The files a build reads: each shapefile's .shp and .dbf, the projects' files and the
// images.
std::vector<std::string> read_files(const std::vector<std::string>& shapefiles,
                                    const std::vector<std::pair<std::string, std::string>>& projects,
                                    const std::vector<mkdb::raster_source_t>& rasters) {
  std::vector<std::string> out;
  for (const std::string& shp : shapefiles) {
    out.push_back(shp);
    const size_t slash = shp.find_last_of('/'), dot = shp.find_last_of('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    out.push_back((has_ext ? shp.substr(0, dot) : shp) + ".dbf");
  }
  for (const auto& project : projects) out.push_back(project.second);
  for (const mkdb::raster_source_t& r : rasters) out.push_back(r.image);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  platform::watch_output_signals();
  mapbuild::shapefile_database_options_t options;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> projects;  // name, file
  std::vector<mkdb::raster_source_t> rasters;
  bool keyed = false, sized = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--overwrite") {
      options.overwrite = true;
    } else if (a == "--key") {
      if (keyed || i + 1 >= argc || !tools::parse_hex_key(argv[++i], options.key)) return usage();
      keyed = true;
    } else if (a == "--page-size") {
      if (sized || i + 1 >= argc || !parse_page_size(argv[++i], &options.page_size)) return usage();
      sized = true;
    } else if (a == "--project") {
      if (i + 1 >= argc) return usage();
      const std::string p = argv[++i];
      const size_t eq = p.find('=');
      if (eq == 0 || eq == std::string::npos || eq + 1 == p.size()) return usage();
      projects.emplace_back(p.substr(0, eq), p.substr(eq + 1));
    } else if (a == "--raster") {
      if (i + 1 >= argc) return usage();
      const std::string p = argv[++i];
      const size_t eq = p.find('=');
      if (eq == 0 || eq == std::string::npos || eq + 1 == p.size()) return usage();
      mkdb::raster_source_t source;
      source.name = p.substr(0, eq);
      source.image = p.substr(eq + 1);
      if (i + 2 >= argc || std::string(argv[i + 1]) != "--extent" || !parse_extent(argv[i + 2], source.extent))
        return usage();
      i += 2;
      if (i + 2 < argc && std::string(argv[i + 1]) == "--tiers") {
        char* end = nullptr;
        const long n = std::strtol(argv[i + 2], &end, 10);
        if (*end != '\0' || n < 1 || n > mkdb::kMaxTiers) return usage();
        source.tiers = static_cast<int>(n);
        i += 2;
      }
      if (i + 2 < argc && std::string(argv[i + 1]) == "--proj4") {
        source.proj4 = argv[i + 2];
        if (source.proj4.empty() || source.proj4.find(';') != std::string::npos) return usage();
        i += 2;
      }
      rasters.push_back(source);
    } else if (a.empty() || a.rfind("--", 0) == 0) {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || (files.size() < 2 && rasters.empty())) return usage();
  // An uncompressed tile and its mask (256 KiB) must fit one page.
  if (!rasters.empty() && !sized) options.page_size = mkdb::kRasterPageSize;
  const std::string out = files.front();
  files.erase(files.begin());
  prepare_heap(read_files(files, projects, rasters));
  try {
    // The shapefiles are checked by the builder; the projects' files and the images here.
    std::vector<std::string> inputs;
    for (const auto& project : projects) inputs.push_back(project.second);
    for (const mkdb::raster_source_t& r : rasters) inputs.push_back(r.image);
    if (const std::string refused = tools::output_is_input(out, inputs); !refused.empty())
      throw std::runtime_error(refused);
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> entries;
    for (const auto& [name, file] : projects) entries.emplace_back(platform::utf8_to_utf16(name), tools::read_whole_file(file));
    std::vector<mkdb::rgb_image_t> images;
    for (const mkdb::raster_source_t& r : rasters) images.push_back(mkdb::load_jpeg(r.image));
    std::vector<std::pair<std::u16string, size_t>> tiers;
    if (!entries.empty() || !rasters.empty())
      options.extend = [&entries, &rasters, &images, &tiers](mapbuild::database_spec_t& spec) {
        for (size_t i = 0; i < rasters.size(); ++i) {
          for (auto& made : mkdb::add_raster_tiers(spec, rasters[i], images[i])) tiers.push_back(std::move(made));
        }
        for (const auto& [name, body] : entries) mapbuild::add_project_entry(spec, name, body);
      };
    const mapbuild::shapefile_database_t db = mapbuild::build_shapefile_database(out, files, options);
    for (const std::string& w : db.warnings) std::fprintf(stderr, "mkdb: %s\n", w.c_str());
    for (const auto& t : db.tables)
      std::fprintf(stderr, "%s\t%zu rows\t%zu columns\n", platform::utf16_to_utf8(t.name).c_str(), t.rows, t.columns.size());
    for (const auto& [name, rows] : tiers)
      std::fprintf(stderr, "%s\t%zu rows\t2 columns\n", platform::utf16_to_utf8(name).c_str(), rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkdb: %s\n", e.what());
    return 1;
  }
  return 0;
}
