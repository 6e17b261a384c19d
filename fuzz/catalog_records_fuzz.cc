// The registry bodies of table and index definitions: the first byte picks the form (table,
// index 261 or index 260), the rest is the body.
#include <cstddef>
#include <cstdint>

#include "db/base/memory_stream.h"
#include "db/catalog/schema_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qzd::memses_t body;
  body.write(data + 1, size - 1);
  const uint32_t length = static_cast<uint32_t>(size - 1);
  try {
    switch (data[0] % 3) {
      case 0:
        qzd::TableDef::read_record(body, length);
        break;
      case 1:
        qzd::MultiIndexDef::read_record(qzd::kIndexSection, body, length);
        break;
      default:
        qzd::MultiIndexDef::read_record(qzd::kIndexSectionOld, body, length);
        break;
    }
  } catch (const char*) {
  }
  return 0;
}
