// The hashed key/value file over arbitrary bytes: opening it as a reader and fetching keys
// must end in a record, "not found" or the engine's error, never a crash, an endless probe or
// an allocation beyond the file. Inputs whose last byte is odd are then opened as a writer
// too: stores on a damaged file must end the same way.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/file/hash_file.h"
#include "db/file/page_io.h"

namespace {

// One memory-backed file for the whole run, refilled for every input.
int memory_file() {
  static const int fd = memfd_create("hash_file_fuzz", MFD_CLOEXEC);
  return fd;
}

std::u16string memory_file_path() {
  const std::string path = "/proc/self/fd/" + std::to_string(memory_file());
  return std::u16string(path.begin(), path.end());
}

int64_t memory_file_size() {
  struct stat st {};
  return fstat(memory_file(), &st) == 0 ? st.st_size : -1;
}

void fetch_keys(qzd::hashfile_t* f) {
  for (uint32_t k = 0; k < 40; ++k) {
    const uint8_t key[4] = {uint8_t(k), uint8_t(k >> 8), 0, 0};
    try {
      const qzd::hashfile_datum_t d = qzd::hashfile_fetch(f, key, 4);
      if (d && d.size < 0) std::abort();
    } catch (const char*) {
    }
  }
  try {
    qzd::hashfile_fetch(f, "gamma-longer-key", 16);
  } catch (const char*) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16 || memory_file() < 0) return 0;
  if (ftruncate(memory_file(), 0) != 0) return 0;
  if (size > 0 && pwrite(memory_file(), data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::u16string path = memory_file_path();

  qzd::hashfile_t* reader = nullptr;
  try {
    reader = qzd::hashfile_open(path, 0, 0, qzd::kHashfileReader | qzd::kHashfileNoLock, 0600,
                                qzd::hashfile_fatal_error);
  } catch (const char*) {
  }
  if (reader != nullptr) {
    fetch_keys(reader);
    qzd::hashfile_close(reader);
  }

  if (size == 0 || (data[size - 1] & 1) == 0) return 0;
  qzd::hashfile_t* writer = nullptr;
  try {
    writer = qzd::hashfile_open(path, 0, 512, qzd::kHashfileWriter | qzd::kHashfileNoLock, 0600,
                                qzd::hashfile_fatal_error);
  } catch (const char*) {
  }
  if (writer == nullptr) return 0;
  for (uint32_t k = 0; k < 24 && memory_file_size() < (1 << 24); ++k) {
    const uint8_t key[4] = {uint8_t(k * 7), 0, 0, 0};
    const uint8_t record[40] = {uint8_t(k)};
    try {
      qzd::hashfile_store(writer, key, 4, record, 1 + int32_t(k % 3) * 19, qzd::kHashfileReplace);
    } catch (const char*) {
    }
  }
  if (memory_file_size() < (1 << 24)) fetch_keys(writer);
  qzd::hashfile_close(writer);
  return 0;
}
