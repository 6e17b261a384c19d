// The custom-search table as a map document holds it: rows, cells and counts come from the
// fuzzer. Reading must give captions and field lists (the pushpin entry last), never
// misbehave, whatever the counts say and however short the rows are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/search_results.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0x00 ends a cell, 0x01 ends a row, 0x02 marks an absent (non-text) cell; other
  // bytes are the cells' characters.
  Pexlor::App::CustomSearchRows rows(1);
  std::u16string cell;
  bool absent = false;
  const auto end_cell = [&] {
    rows.back().push_back(absent ? std::nullopt : std::optional<sunvex::str_t>(sunvex::str_t(std::u16string_view(cell))));
    cell.clear();
    absent = false;
  };
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0) {
      end_cell();
    } else if (b == 1) {
      end_cell();
      rows.emplace_back();
    } else if (b == 2) {
      absent = true;
    } else {
      cell.push_back(static_cast<char16_t>(b));
    }
  }
  end_cell();
  const Pexlor::App::CustomSearches out = Pexlor::App::read_custom_searches(rows, nullptr, sunvex::str_t(u"Pushpins"));
  if (out.captions.empty() || out.captions.size() != out.fields.size() + 1) std::abort();
  return 0;
}
