// Coordinate texts as a user types them into the go-to window: any units (read as UTF-16
// pairs of bytes) must give a number or NaN, never misbehave; a finite result is bounded by
// what three pieces of at most 32 characters can say.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/goto_xy_wnd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2 + 1);
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  // The bytes as narrow text too: most interesting inputs are plain ASCII.
  std::u16string narrow(data, data + size);
  for (const std::u16string* t : {&text, &narrow}) {
    const double v = Pexlor::App::parse_coordinate_text(*t);
    if (!std::isnan(v) && !(std::fabs(v) < 1e33)) std::abort();
    (void)Pexlor::App::is_numeric_text(*t);
  }
  return 0;
}
