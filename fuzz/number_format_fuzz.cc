// Number formats read from outside bytes (a field's settings in a map document): reading
// must end in a format, null or a clean framework error, and whatever was read must format
// any value without misbehaving.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/archive.h"
#include "core/blob.h"
#include "core/gis_exception.h"
#include "core/number_format.h"

namespace {

volatile size_t g_sink;  // keeps the texts from being optimised away

constexpr double kValues[] = {0.0,     -0.0,    1234.5, -2.75,  0.001,  1e-10, 2e15, 1e300,
                              -1e-300, 5e-324,  0.5,    2.5,    1e14,   -1e14,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};

void format_all(const NumberFormat& format) {
  for (const double v : kValues) {
    qzd::qzd_variant_t value;
    value.set_double(v);
    g_sink = g_sink + static_cast<size_t>(format.Format(value).length());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const sunvex::blob_t bytes(data, size);
  // A sequence of stored formats, as field settings hold them, until the bytes run out or
  // fail.
  try {
    MemoryArchive archive(bytes);
    for (int i = 0; i < 16 && archive.Tell() < archive.size(); ++i) {
      std::unique_ptr<NumberFormat> format = read_number_format(archive);
      if (format) {
        format_all(*format);
        // What was read writes and reads back to the same bytes.
        MemoryArchive copy;
        write_number_format(format.get(), copy);
        MemoryArchive again(sunvex::blob_t(copy.bytes().data(), copy.bytes().size()));
        std::unique_ptr<NumberFormat> back = read_number_format(again);
        if (!back || !serialized_equal(*back, *format)) __builtin_trap();
      }
    }
  } catch (const Pexlor::GisException&) {
  }
  return 0;
}
