// Card templates run for a feature of an in-memory map: any template ends, within the
// processor-time budget and the heap cap, with an output or an error text, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cards/script_host.h"
#include "tests/cards/card_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static card_test::CardMap* fixture = new card_test::CardMap();
  Pexlor::Cards::script_set_budget(20000);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const sunvex::str_t text = sunvex::string_from_utf8(bytes.c_str());
  Pexlor::Cards::ScriptContext context{&fixture->map, fixture->roads_layer, 12, nullptr};
  sunvex::str_t out;
  (void)Pexlor::Cards::script_eval(text, context, size > 0 && data[0] == '!' ? 0 : 1, out);
  fixture->roads.filters.clear();
  fixture->rivers.filters.clear();
  fixture->attachments.filters.clear();
  return 0;
}
