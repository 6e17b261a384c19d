// Opening a database file made of arbitrary bytes (a plain page file or a hashed key/value
// file, found by the scan) and reading its registry, free list, remap and the chains the
// registry names: every run ends in success or an engine error, and the file is never
// changed. Seeds are small files of both kinds, with and without the key below.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/file/storage.h"
#include "fuzz/fuzz_temp_file.h"

namespace {

const uint8_t kKey[] = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y'};

const std::string& file_path() { return fuzz_temp_file("storage_open_fuzz"); }

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
  }
  return bytes;
}

void walk(bool keyed) {
  qzd::storage_params_t params;
  params.path = sunvex::str_t(file_path().c_str());
  if (keyed) {
    params.key = kKey;
    params.key_length = sizeof kKey;
  }
  qzd::storage s(nullptr, params);
  std::vector<uint8_t> image(static_cast<size_t>(s.page_size()));
  for (uint32_t page = 0; page < 8; ++page) s.read_page(page, image.data());
  for (const qzd::registry_entry_t* entry : s.sections()) {
    std::vector<uint8_t> chain;
    s.read_chain(entry->root.committed_root, chain);
  }
  s.is_page_free(1);
  s.remap_pairs();
  s.checkpoint();
  s.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = file_path();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  for (bool keyed : {false, true}) {
    try {
      walk(keyed);
    } catch (const char*) {
      // The engine's error: a damaged file, or the other key.
    }
  }
  // Nothing on the way of reading writes.
  const std::vector<uint8_t> after = file_bytes(path);
  if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0)) abort();
  return 0;
}
