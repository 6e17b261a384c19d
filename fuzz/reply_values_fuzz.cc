// Reply readers over arbitrary bytes: the first byte picks a series of typed reads, the rest
// is the reply stream. A table or locator description is read from the same bytes too.
#include <cstddef>
#include <cstdint>

#include "db/catalog/request.h"
#include "db/catalog/table_def.h"
#include "db/catalog/value_cells.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t plan = data[0];
  auto fill = [&](qzd::inproc_request_t& r) {
    r.write_raw(data + 1, size - 1);
    r.rewind();
  };
  {
    qzd::inproc_request_t r;
    fill(r);
    // The value the stream carries are none: every shape, blob or raster index is unknown.
    qzd::qzd_variant_t cell;
    for (int i = 0; i < 64; ++i) {
      const int32_t column_type = 1 + (plan + i) % 12;
      qzd::read_row_cell(r, column_type, cell);
    }
    char16_t buffer[16];
    r.read_wstr_bounded(buffer, 16);
  }
  {
    qzd::inproc_request_t r;
    fill(r);
    qzd::ExtTableDef* table = new qzd::ExtTableDef(nullptr);
    table->read(r);
    table->release();
    qzd::LocatorDef* locator = new qzd::LocatorDef(nullptr);
    locator->read(r);
    locator->release();
  }
  return 0;
}
