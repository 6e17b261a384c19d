// Number text from arbitrary bytes: narrow through text_to_double, and the same bytes read
// as UTF-16 units through wcs_to_double. Neither may read past the text or yield NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/wide_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string narrow(reinterpret_cast<const char*>(data), size);
  if (std::isnan(sunvex::text_to_double(narrow.c_str()))) __builtin_trap();

  std::u16string wide(size / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * sizeof(char16_t));
  if (std::isnan(sunvex::wcs_to_double(wide.c_str()))) __builtin_trap();
  return 0;
}
