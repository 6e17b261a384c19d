// dbdump: prints a database file as text, the way people inspect map files.
//
//   dbdump [--offset N] [--key HEX] FILE
//
// Opens the database the way the viewer does (scanning the file for it, from byte N) and
// prints one `name: value` line each: back end, base offset, page size, storage id, format
// version, registry root, second root, key check value, free pages, remap pairs, then one
// line per registry entry, in registry order:
//   section: <name>\t<section kind>\t<root page>\t<third number>\t<body length>
// On failure the engine's error text goes to standard error and the exit status is 1.
// The output is stable: tests and people rely on it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "db/storage/page_cipher.h"
#include "db/storage/page_format.h"
#include "db/storage/page_io.h"
#include "db/storage/storage.h"
#include "db/storage/storage_locator.h"
#include "platform/text_convert.h"

namespace {

struct Options {
  int64_t offset = 0;
  std::vector<uint8_t> key;
  std::string file;
};

int usage() {
  std::fputs("usage: dbdump [--offset N] [--key HEX] FILE\n", stderr);
  return 2;
}

bool parse_hex(const char* text, std::vector<uint8_t>& out) {
  const size_t n = std::strlen(text);
  if (n == 0 || n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    unsigned v = 0;
    if (std::sscanf(text + i, "%2x", &v) != 1 || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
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
      if (!parse_hex(argv[++i], o.key)) return false;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return false;
    }
  }
  return !o.file.empty();
}

// Finds the database from byte `offset` on, as the viewer's scan does from the file's start.
bool locate_from(const std::string& path, int64_t offset, int64_t* base, int32_t* kind) {
  if (offset == 0) return qzd::locate_storage(path, base, kind) == 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool found = qzd::scan_for_storage_from(fd, offset, qzd::kLocateBlockLimit, false, base, kind);
  ::close(fd);
  return found;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void dump(const Options& o) {
  int64_t base = 0;
  int32_t kind = 0;
  if (!locate_from(o.file, o.offset, &base, &kind)) qzd::raise_error("Can't open storage");

  qzd::storage_params_t params;
  params.path = sunvex::str_t(platform::utf8_to_utf16(o.file).c_str());
  params.base = base;
  params.buffer_count = 64;
  params.key = o.key.empty() ? nullptr : o.key.data();
  params.key_length = static_cast<int32_t>(o.key.size());
  std::unique_ptr<qzd::basic_io_t> back_end;
  if (kind == 2)
    back_end = std::make_unique<qzd::gdbm_file_io_t>();
  else
    back_end = std::make_unique<qzd::basic_file_io_t>();
  qzd::storage db(nullptr, params, std::move(back_end));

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
  Options o;
  if (!parse_args(argc, argv, o)) return usage();
  int status = 0;
  try {
    dump(o);
  } catch (const char* message) {
    std::fprintf(stderr, "%s\n", message);
    status = 1;
  }
  qzd::wipe_bytes(o.key.data(), o.key.size());
  std::fflush(stdout);
  return status;
}
