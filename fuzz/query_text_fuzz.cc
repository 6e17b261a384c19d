// Query-language scanner, parser and statement compiler, and the SQL WHERE translator, over
// arbitrary text.
// The first byte chooses: 0 plain code, 1 server-page text, 2 WHERE clause (the rest as
// UTF-16 units, two bytes each), 3 WHERE clause whose translation is parsed as a condition.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/query/sqlwhere_driver.h"
#include "db/query/ttm_driver.h"
#include "db/query/ttm_session.h"
#include "db/query/ttm_tree.h"
#include "tests/support/memory_table.h"

namespace {

// A schema with one small table "T" for the compiler to resolve names against.
test_support::memory_schema_t& schema() {
  static test_support::memory_schema_t* s = [] {
    auto* made = new test_support::memory_schema_t;
    auto& t = made->add(std::make_unique<test_support::memory_table_t>(
        u"T", std::vector<test_support::memory_column_t>{{u"ID", 2}, {u"NAME", 7}, {u"X", 6}}));
    t.add(1, {test_support::value_t(int64_t{1}), test_support::value_t(std::u16string(u"a")), test_support::value_t(0.5)});
    return made;
  }();
  return *s;
}

void parse_text(std::string_view text, qzd::ttm_scan_mode mode) {
  qzd::ttm_driver d;
  d.set_text_utf8(text);
  d.set_scan_mode(mode);
  if (d.parse() != 0) return;
  (void)qzd::dump_ttm_program(d.program());
  // Texts that parse are compiled too (not run: a text may loop for ever).
  qzd::ttm_session_t session(schema());
  session.set_text_utf8(text);
  if (mode == qzd::ttm_scan_mode::page) (void)session.compile_page(nullptr);
  else (void)session.compile(nullptr);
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
