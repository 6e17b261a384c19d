// Card templates as a map's publisher writes them: any text (read as UTF-16 pairs of bytes
// and as narrow text) converts to a script and through the for-in rewrite without
// misbehaving; a text without "for" passes the rewrite unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cards/template_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2 + 1);
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  std::u16string narrow(data, data + size);
  for (const std::u16string* t : {&text, &narrow}) {
    const sunvex::str_t input{std::u16string_view(*t)};
    const sunvex::str_t script = Pexlor::Cards::template_to_script(input);
    const sunvex::str_t rewritten = Pexlor::Cards::rewrite_for_in(script);
    if (input.view().find(u"for") == std::u16string_view::npos &&
        Pexlor::Cards::rewrite_for_in(input).view() != input.view())
      std::abort();
    (void)rewritten;
  }
  return 0;
}
