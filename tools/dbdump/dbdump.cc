// dbdump: prints a database file as text, the way people inspect map files.
//
//   dbdump [--offset N] [--key HEX] FILE [--tree ROOT --columns CODES [--mode M] | --tables | --table NAME
//          | --page N]
//
// Opens the database the way the viewer does (scanning the file for it, from byte N) and
// prints one `name: value` line each: back end, base offset, page size, storage id, format
// version, registry root, second root, key check value, free pages, remap pairs, then one
// line per registry entry, in registry order:
//   section: <name>\t<section kind>\t<root page>\t<third number>\t<body length>
//
// With --tree it prints instead the rows of the tree whose root page is ROOT, read the way
// the engine reads them (through the page cache and the remap table), in tree order, one
// row per line with the values tab-separated. CODES are the tree's column type codes,
// comma-separated (1..12); M is the storage mode of its layout (1..3; default: the
// storage's). Values: integers in decimal; floats and doubles as "%.17g" prints them;
// strings in UTF-8 (a stored surrogate pair as its character's one sequence, bytes that do
// not decode as U+FFFD); blobs and serialized objects as "<blob N bytes>",
// shapes as "<shape N bytes>", rasters as "<raster N bytes>", rectangles as
// "<rect x0 x1 y0 y1>" (grid cells); a null value as NULL.
//
// With --tables it opens the database through the catalogue and prints one line per table,
// in registry order:
//   table: <name>\t<column>:<type name>,...\t<row count>
// where the row count is the number of object ids the table has given out. With --table
// it prints the rows of one table through a select, one line per row: the object id, then
// every column in order, tab-separated and formatted as for --tree.
//
// With --page it prints one page as the engine reads it (deciphered when --key is given; the
// page numbered N in the file, whatever the remap table says): the header fields
//   page: <N>  kind: <kind>  flag: <0|1>  used: <used>  next: <next>  previous: <previous>
// one `name: value` line each, then every byte of the page image with its header words
// big-endian as stored (doc/file-format.md, section 'Paged storage file'), 16 a line:
//   <offset, 8 hex digits>  <16 bytes in hex>  |<the bytes as ASCII, '.' for others>|
// a run of lines equal to the one before it printed as one line "*", and a last line with
// the page size in 8 hex digits. N must lie below the storage's page count ("page N beyond
// the file (M pages)" otherwise); a page that cannot be read gives "CANT READ <N in hex>".
//
// --offset N applies to every form: the scan for the database begins at byte N.
//
// The scan reaches 120,000 blocks of 512 bytes (61,440,000 bytes) from where it begins: a
// database further into its file is found only with --offset (the database's offset as
// mkmap prints it, or any 16-byte boundary before it within that reach).
//
// On failure one line goes to standard error, the tool's name, the file and the engine's
// error text, and the exit status is 1; a file that cannot be opened gives the reason, as in
// "dbdump: nc.db: Can't open storage (No such file or directory)", and --table a table the
// database does not hold names it: "dbdump: nc.db: no table named NOPE". Bad arguments give
// the usage and status 2, --help the usage on standard output. The output is stable: tests
// and people rely on it.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.h"
#include "core/field_types.h"
#include "db/base/engine_text.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/select_cursor.h"
#include "db/codecs/coder_factory.h"
#include "db/tree/blob_stream.h"
#include "db/tree/btree.h"
#include "db/file/page_cipher.h"
#include "db/file/page_format.h"
#include "db/file/page_io.h"
#include "db/tree/record_layout.h"
#include "db/file/storage.h"
#include "platform/text_convert.h"
#include "tools/command_line.h"

namespace {

struct Options {
  int64_t offset = 0;
  std::vector<uint8_t> key;
  std::string file;
  bool tree = false;
  bool tables = false;
  std::string table;
  uint32_t root = 0;
  std::vector<int32_t> columns;
  int32_t mode = 0;
  bool page = false;
  uint32_t page_number = 0;
};

constexpr char kUsage[] =
    "usage: dbdump [--offset N] [--key HEX] FILE [--tree ROOT --columns CODES [--mode M] | --tables | --table NAME"
    " | --page N]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A whole number in [low, high], decimal or with a 0x prefix.
bool parse_number(const char* text, long long low, long long high, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

// Comma-separated column type codes 1..12.
bool parse_columns(const std::string& text, std::vector<int32_t>& out) {
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    long long code = 0;
    if (!parse_number(item.c_str(), 1, 12, &code)) return false;
    out.push_back(static_cast<int32_t>(code));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out.empty() && out.size() <= static_cast<size_t>(qzd::aggr_t::kMaxColumns);
}

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--offset" && i + 1 < argc) {
      char* end = nullptr;
      const long long v = std::strtoll(argv[++i], &end, 0);
      if (!end || *end || v < 0) return false;
      o.offset = v;
    } else if (a == "--key" && i + 1 < argc) {
      if (!o.key.empty() || !tools::parse_hex_key(argv[++i], o.key)) return false;
    } else if (a == "--tree" && i + 1 < argc) {
      long long root = 0;
      if (!parse_number(argv[++i], 1, UINT32_MAX, &root)) return false;
      o.tree = true;
      o.root = static_cast<uint32_t>(root);
    } else if (a == "--page" && i + 1 < argc) {
      long long page = 0;
      if (o.page || !parse_number(argv[++i], 0, UINT32_MAX, &page)) return false;
      o.page = true;
      o.page_number = static_cast<uint32_t>(page);
    } else if (a == "--tables") {
      o.tables = true;
    } else if (a == "--table" && i + 1 < argc) {
      o.table = argv[++i];
      if (o.table.empty()) return false;
    } else if (a == "--columns" && i + 1 < argc) {
      if (!o.columns.empty() || !parse_columns(argv[++i], o.columns)) return false;
    } else if (a == "--mode" && i + 1 < argc) {
      long long mode = 0;
      if (!parse_number(argv[++i], 1, 3, &mode)) return false;
      o.mode = static_cast<int32_t>(mode);
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return false;
    }
  }
  // The columns and the mode belong to a tree, which needs its columns.
  if (o.tree != !o.columns.empty() || (o.mode != 0 && !o.tree)) return false;
  if ((o.tables ? 1 : 0) + (o.tree ? 1 : 0) + (o.table.empty() ? 0 : 1) + (o.page ? 1 : 0) > 1) return false;
  return !o.file.empty();
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One value of a row as text. A blob or raster value in data pages has its chain checked
// before its size is printed.
void print_value(qzd::storage& db, const qzd::aggr_t& layout, const qzd::row_t& row, int32_t column) {
  void* slot = nullptr;
  if (!layout.value_ptr(row, column, &slot)) {
    std::fputs("NULL", stdout);
    return;
  }
  switch (layout.column_type(column)) {
    case 3:
      std::printf("%lld", static_cast<long long>(*static_cast<const int64_t*>(slot)));
      break;
    case 6:
      std::printf("%.17g", static_cast<const qzd::double_value_t*>(slot)->value);
      break;
    case 7: {
      // Stored text keeps each UTF-16 unit by itself: decoded and written as UTF-8, a
      // character beyond U+FFFF is its one four-byte sequence.
      const auto* text = static_cast<const qzd::bytes_value_t*>(slot);
      if (text->data != nullptr && text->length > 0) {
        const std::string utf8 = platform::utf16_to_utf8(qzd::stored_text_to_utf16(
            std::string_view(reinterpret_cast<const char*>(text->data), static_cast<size_t>(text->length))));
        std::fwrite(utf8.data(), 1, utf8.size(), stdout);
      }
      break;
    }
    case 8:
      std::printf("<shape %d bytes>", static_cast<const qzd::shape_handle_t*>(slot)->size);
      break;
    case 9:
    case 12: {
      const auto* blob = static_cast<const qzd::blob_handle_t*>(slot);
      if (blob->in_pages) qzd::check_value_chain(db, *blob);
      std::printf("<blob %d bytes>", blob->size);
      break;
    }
    case 10: {
      const auto* raster = static_cast<const qzd::raster_handle_t*>(slot);
      if (raster->in_pages) qzd::check_value_chain(db, *raster);
      std::printf("<raster %d bytes>", raster->size);
      break;
    }
    case 11: {
      const auto* rect = static_cast<const qzd::grid_rect_t*>(slot);
      std::printf("<rect %u %u %u %u>", rect->x0, rect->x1, rect->y0, rect->y1);
      break;
    }
    default:
      std::fputs("NULL", stdout);
      break;
  }
}

// Opens the database through the catalogue, from the scan offset and with the key given;
// an open failure names the file and the reason.
void open_handle(qzd::db_handle_t& handle, const Options& o) {
  qzd::storage_params_t params;
  params.path = sunvex::str_t(platform::utf8_to_utf16(o.file).c_str());
  params.scan_from = o.offset;
  params.key = o.key.empty() ? nullptr : o.key.data();
  params.key_length = static_cast<int32_t>(o.key.size());
  params.buffer_count = 64;
  try {
    handle.open_params(params);
  } catch (const char* message) {
    throw std::runtime_error(tools::open_failure(o.file, message, o.offset, !o.key.empty()));
  }
}

// The rows of the tree under `root`, in order.
void dump_tree(qzd::storage& db, const Options& o) {
  qzd::install_column_coders();
  qzd::root_desc_t root;
  root.committed_root = o.root;
  qzd::ABTreeEntry* tree =
      qzd::open_tree(db, nullptr, &root, static_cast<int32_t>(o.columns.size()), o.columns.data(), o.mode);
  const qzd::aggr_t& layout = tree->layout();
  const qzd::row_t* entry = nullptr;
  qzd::tree_path_t* path = nullptr;
  try {
    for (bool more = tree->first(nullptr, &entry, &path); more; more = tree->next(nullptr, &entry, &path, false)) {
      for (int32_t column = 0; column < layout.column_count(); ++column) {
        if (column > 0) std::fputc('\t', stdout);
        print_value(db, layout, *entry, column);
      }
      std::fputc('\n', stdout);
    }
  } catch (...) {
    tree->release_path(nullptr, &path);
    qzd::close_tree(db, tree);
    throw;
  }
  tree->release_path(nullptr, &path);
  qzd::close_tree(db, tree);
}

// One line per table of the catalogue.
void dump_tables(const Options& o) {
  qzd::db_handle_t handle;
  open_handle(handle, o);
  for (const qzd::TableDef* table : handle.schema()->tables()) {
    std::string columns;
    for (int32_t i = 0; i < table->column_count(); ++i) {
      const qzd::column_def_t* c = table->column(i);
      if (i) columns += ',';
      const char16_t* type = qzd::type_name(c->type);
      columns += platform::utf16_to_utf8(c->name) + ':' + platform::utf16_to_utf8(type ? type : u"?");
    }
    std::printf("table: %s\t%s\t%lld\n", platform::utf16_to_utf8(table->name()).c_str(), columns.c_str(),
                static_cast<long long>(table->ids_given_out()));
  }
  handle.close();
}

// The rows of one table through a select of the object id and every column.
void dump_table_rows(const Options& o) {
  qzd::db_handle_t handle;
  open_handle(handle, o);
  qzd::Schema& schema = *handle.schema();
  const std::u16string name = platform::utf8_to_utf16(o.table);
  const qzd::TableDef* table = schema.find_table(name);
  if (!table) throw std::runtime_error(o.file + ": no table named " + o.table);
  std::vector<std::u16string> columns{u"$OBJECTID$"};
  std::vector<int32_t> types{4};
  for (int32_t i = 0; i < table->column_count(); ++i) {
    columns.push_back(table->column(i)->name);
    types.push_back(table->column(i)->type);
  }
  {
    qzd::select_cursor_t cursor(schema, 0, name, columns, nullptr);
    qzd::inproc_request_t reply;
    for (bool more = cursor.execute(reply); more; more = cursor.fetch(reply)) {
      int32_t flag = 0;
      if (!reply.read_int(flag) || flag <= 0) break;
      std::string line;
      for (size_t i = 0; i < types.size(); ++i) {
        if (i) line += '\t';
        std::string value = "NULL";
        char number[64];
        switch (types[i]) {
          case 1:
          case 2: {
            int32_t v = 0;
            if (reply.read_int(v)) value = std::to_string(v);
            break;
          }
          case 3:
          case 4: {
            int64_t v = 0;
            if (reply.read_int64(v)) value = std::to_string(v);
            break;
          }
          case 5:
          case 6: {
            double v = 0;
            if (reply.read_double(v)) {
              std::snprintf(number, sizeof number, "%.17g", v);
              value = number;
            }
            break;
          }
          case 7: {
            sunvex::str_t v;
            if (reply.read_wstr(v)) value = platform::utf16_to_utf8(v.view());
            break;
          }
          case 8: {
            sunvex::shp_t v;
            if (reply.read_shape(v)) value = "<shape " + std::to_string(v.size()) + " bytes>";
            break;
          }
          case 9:
          case 12: {
            // Paged values arrive as a server blob stream with their size.
            qzd::blob_ref_t ref;
            sunvex::blob_t v;
            if (qzd::stream_read_blob_ref(reply.stream(), ref, v))
              value = "<blob " + std::to_string(ref.handle != 0 ? ref.size : static_cast<int64_t>(v.size())) + " bytes>";
            break;
          }
          default: {
            int32_t ignored = 0;
            reply.read_int(ignored);  // the null marker
            break;
          }
        }
        line += value;
      }
      std::printf("%s\n", line.c_str());
    }
  }
  handle.close();
}

// One page: its header fields, then its bytes as stored (header words big-endian).
void dump_page(qzd::storage& db, const Options& o) {
  const uint32_t page = o.page_number;
  const uint32_t count = db.page_count();
  if (page >= count) {
    throw std::runtime_error(o.file + ": page " + std::to_string(page) + " beyond the file (" + std::to_string(count) +
                             " pages)");
  }
  std::vector<uint8_t> image(static_cast<size_t>(db.page_size()));
  if (db.read_page(page, image.data()) != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "CANT READ %x", page);
    throw std::runtime_error(o.file + ": " + text);
  }
  const qzd::page_header_t header = qzd::read_host_header(image.data());
  qzd::header_to_disk(image.data());
  std::printf("page: %u\nkind: %u\nflag: %d\nused: %u\nnext: %u\nprevious: %u\n", page,
              static_cast<unsigned>(header.kind()), header.flag() ? 1 : 0, header.used, header.next, header.previous);
  bool starred = false;
  for (size_t at = 0; at < image.size(); at += 16) {
    const size_t n = std::min<size_t>(16, image.size() - at);
    if (at >= 16 && n == 16 && std::memcmp(image.data() + at, image.data() + at - 16, 16) == 0) {
      if (!starred) std::puts("*");
      starred = true;
      continue;
    }
    starred = false;
    std::printf("%08zx ", at);
    for (size_t i = 0; i < 16; ++i) {
      if (i < n) std::printf(" %02x", image[at + i]);
      else std::fputs("   ", stdout);
    }
    std::fputs("  |", stdout);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = image[at + i];
      std::fputc(c >= 0x20 && c < 0x7f ? c : '.', stdout);
    }
    std::fputs("|\n", stdout);
  }
  std::printf("%08zx\n", image.size());
}

void dump(const Options& o) {
  if (o.tables) {
    dump_tables(o);
    return;
  }
  if (!o.table.empty()) {
    dump_table_rows(o);
    return;
  }
  // Opened exactly as the engine opens a map: the scan finds the base and the back end,
  // with the engine's default parameters.
  qzd::storage_params_t params;
  params.path = sunvex::str_t(platform::utf8_to_utf16(o.file).c_str());
  params.scan_from = o.offset;
  params.key = o.key.empty() ? nullptr : o.key.data();
  params.key_length = static_cast<int32_t>(o.key.size());
  std::unique_ptr<qzd::storage> opened;
  try {
    opened = std::make_unique<qzd::storage>(nullptr, params);
  } catch (const char* message) {
    throw std::runtime_error(tools::open_failure(o.file, message, o.offset, !o.key.empty()));
  }
  qzd::storage& db = *opened;
  const int32_t kind = db.back_end_kind();
  if (o.tree) {
    dump_tree(db, o);
    db.close();
    return;
  }
  if (o.page) {
    dump_page(db, o);
    db.close();
    return;
  }

  std::vector<uint8_t> main_page(static_cast<size_t>(db.page_size()));
  if (db.read_page(0, main_page.data()) != 0) qzd::raise_error("storage::Can't read main page");
  const uint32_t version = be32(main_page.data() + qzd::kPageHeaderSize + 4);

  std::printf("backend: %s\n", kind == 2 ? "hashed" : "plain");
  std::printf("base: %lld\n", static_cast<long long>(db.base_offset()));
  std::printf("page_size: %d\n", db.page_size());
  std::printf("storage_id: %u\n", db.storage_id());
  std::printf("format_version: %u\n", version);
  std::printf("registry_root: %u\n", db.registry_root());
  std::printf("second_root: %u\n", db.second_root());
  std::printf("key_check: %u\n", db.check_value());
  uint32_t free_pages = 0;  // set bits of the free list
  for (uint32_t page = 0, bits = db.free_list_count(); page < bits; ++page) free_pages += db.is_page_free(page);
  std::printf("free_pages: %u\n", free_pages);
  std::printf("remap_pairs: %zu\n", db.remap_pairs().size());
  for (const qzd::registry_entry_t* e : db.sections()) {
    std::printf("section: %s\t%d\t%u\t%d\t%zu\n", platform::utf16_to_utf8(e->name).c_str(), e->kind,
                e->root.committed_root, e->third, e->body.size());
  }
  db.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (!parse_args(argc, argv, o)) return usage();
  int status = 0;
  try {
    dump(o);
  } catch (const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "dbdump: %s: %s\n", o.file.c_str(), tools::engine_words(message, !o.key.empty()).c_str());
    status = 1;
  } catch (const std::runtime_error& e) {
    // Its own failures name the file already.
    std::fflush(stdout);
    std::fprintf(stderr, "dbdump: %s\n", e.what());
    status = 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "dbdump: %s: %s\n", o.file.c_str(), e.what());
    status = 1;
  }
  qzd::wipe_bytes(o.key.data(), o.key.size());
  std::fflush(stdout);
  return status;
}
