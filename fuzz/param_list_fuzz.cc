// Parameter lists on arbitrary bytes: the stream form must be read without passing the
// stream's end and fail only with the engine error; a list read back must write, read,
// turn into text and parse again to the same pairs. The bytes are also parsed as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "db/base/engine_heap.h"
#include "db/base/memory_stream.h"
#include "db/base/param_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzd::memses_t stream;
  stream.write(data, size);
  qzd::param_list_t list;
  try {
    list.read(stream);
  } catch (const char*) {
    if (list.count() != 0) std::abort();
    list.parse(nullptr);
  }
  qzd::memses_t again;
  list.write(again);
  qzd::param_list_t back;
  back.read(again);  // what was written must read back
  if (!(back == list)) std::abort();
  if (char16_t* text = list.to_text()) {
    try {
      // The text form parses to the same pairs in reverse order (each is added in front).
      const qzd::param_list_t parsed(text);
      std::vector<std::pair<std::u16string, std::u16string>> a, b;
      list.for_each([&](const char16_t* n, const char16_t* v) { a.emplace_back(n, v); });
      parsed.for_each([&](const char16_t* n, const char16_t* v) { b.emplace_back(n, v); });
      std::reverse(b.begin(), b.end());
      if (a != b) std::abort();
    } catch (const char*) {
      std::abort();
    }
    qzd::engine_free(text);
  }

  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  try {
    qzd::param_list_t parsed(wide.c_str());
    char16_t* text = parsed.to_text();
    qzd::engine_free(text);
  } catch (const char*) {
  }
  return 0;
}
