// mkdb: makes a map database from shapefiles, to open in the viewer, inspect with dbdump and
// query with dbquery.
//
//   mkdb OUT.db SHAPEFILE... [--key HEX] [--page-size N] [--overwrite]
//   mkdb --help
//
// Each shapefile becomes a table named after the file (its base name without extension)
// with its attribute columns, its shapes in the column "Shape" (with the data's extent and
// the .prj file's projection as parameters) and a grid spatial index over them; one
// full-text index covers the text columns of all tables (tools/mapbuild/shapefile_database.h
// has the details). With --key the pages are enciphered with the key's bytes (1 to 48, in
// hexadecimal); N is the page size in bytes (1024 to 16777216, default 8192).
//
// OUT.db is written whole or not at all (through a temporary file beside it); an existing
// OUT.db is replaced only with --overwrite, and never when it is one of the inputs.
//
// Prints one line per table: `<name>\t<rows> rows\t<columns> columns`, and warnings (shapelib's
// messages among them) on standard error, prefixed "mkdb: ". A failure prints its reason,
// naming the file and record, to standard error with status 1 (OUT.db is not written); bad
// arguments give the usage and status 2; --help prints the usage on standard output.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text_convert.h"
#include "tools/command_line.h"
#include "tools/mapbuild/shapefile_database.h"

namespace {

constexpr char kUsage[] = "usage: mkdb OUT.db SHAPEFILE... [--key HEX] [--page-size N] [--overwrite]\n";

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

}  // namespace

int main(int argc, char** argv) {
  mapbuild::shapefile_database_options_t options;
  std::vector<std::string> files;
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
    } else if (a.empty() || a.rfind("--", 0) == 0) {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.size() < 2) return usage();
  const std::string out = files.front();
  files.erase(files.begin());
  try {
    const mapbuild::shapefile_database_t db = mapbuild::build_shapefile_database(out, files, options);
    for (const std::string& w : db.warnings) std::fprintf(stderr, "mkdb: %s\n", w.c_str());
    for (const auto& t : db.tables)
      std::printf("%s\t%zu rows\t%zu columns\n", platform::utf16_to_utf8(t.name).c_str(), t.rows, t.columns.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkdb: %s\n", e.what());
    return 1;
  }
  return 0;
}
