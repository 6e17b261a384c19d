// Reading a renderer's symbol assigner from arbitrary bytes: the first byte is the kind
// (1 simple, 2 class breaks, 3 unique value, 4 field, 5 masked; any other reads nothing),
// the rest the assigner's stored form. Reading ends in an assigner, in null or in a clean
// GisException, never in a crash, a hang or an allocation the bytes do not hold. An
// assigner that was read writes bytes that read back to the same bytes, and answers its
// legend's classes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/archive.h"
#include "core/blob.h"
#include "core/gis_exception.h"
#include "map/assigner_kind.h"

namespace {

std::vector<uint8_t> write(SymbolAssigner* assigner) {
  MemoryArchive archive;
  write_symbol_assigner(assigner, archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

std::unique_ptr<SymbolAssigner> read(const uint8_t* data, size_t size) {
  MemoryArchive in(sunvex::blob_t(data, static_cast<uint32_t>(size)));
  const uint8_t kind = archive_read_u8(in);
  return read_symbol_assigner(kind, in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  std::unique_ptr<SymbolAssigner> assigner;
  try {
    assigner = read(data, size);
  } catch (const Pexlor::GisException&) {
    return 0;
  }
  if (assigner == nullptr) return 0;
  if (auto* legend = query_type<LegendClasses>(assigner.get(), 5014)) {
    for (int32_t i = 0; i < legend->ClassCount(); ++i) {
      legend->ClassSymbol(i);
      legend->ClassLabel(i);
    }
  }
  const std::vector<uint8_t> once = write(assigner.get());
  std::unique_ptr<SymbolAssigner> copy = read(once.data(), once.size());
  if (copy == nullptr || write(copy.get()) != once) std::abort();
  return 0;
}
