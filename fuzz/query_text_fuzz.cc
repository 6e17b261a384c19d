// Query-language scanner and parser, and the SQL WHERE translator, over arbitrary text.
// The first byte chooses: 0 plain code, 1 server-page text, 2 WHERE clause (the rest as
// UTF-16 units, two bytes each), 3 WHERE clause whose translation is parsed as a condition.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/query/sqlwhere_driver.h"
#include "db/query/ttm_driver.h"
#include "db/query/ttm_tree.h"

namespace {

void parse_text(std::string_view text, qzd::ttm_scan_mode mode) {
  qzd::ttm_driver d;
  d.set_text_utf8(text);
  d.set_scan_mode(mode);
  if (d.parse() == 0) (void)qzd::dump_ttm_program(d.program());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      parse_text(rest, qzd::ttm_scan_mode::code);
      break;
    case 1:
      parse_text(rest, qzd::ttm_scan_mode::page);
      break;
    default: {
      std::u16string clause;
      for (size_t i = 0; i + 1 < rest.size(); i += 2)
        clause += static_cast<char16_t>(static_cast<uint8_t>(rest[i]) | static_cast<uint8_t>(rest[i + 1]) << 8);
      qzd::SQLWhereDriver w;
      w.set_input(clause);
      std::u16string out;
      if (w.translate(out) && data[0] % 4 == 3) {
        std::string text = "select \"T\" where ";
        for (char16_t u : out) text += u < 0x80 ? static_cast<char>(u) : '?';
        text += ";";
        parse_text(text, qzd::ttm_scan_mode::code);
      }
    }
  }
  return 0;
}
