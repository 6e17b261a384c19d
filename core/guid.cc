#include "core/guid.h"

namespace sunvex {

str_t guid_to_text(const guid_t& guid) {
  // Written directly rather than through the formatter: the layout is fixed (38 units).
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  char16_t text[39];
  int n = 0;
  const auto put_hex = [&](uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[n++] = kHex[(value >> shift) & 0xF];
  };
  text[n++] = u'{';
  put_hex(guid.data1(), 8);
  text[n++] = u'-';
  put_hex(guid.data2(), 4);
  text[n++] = u'-';
  put_hex(guid.data3(), 4);
  text[n++] = u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text[n++] = u'-';
    put_hex(guid.data4()[i], 2);
  }
  text[n++] = u'}';
  text[n] = u'\0';
  return str_t(text, n);
}

}  // namespace sunvex
