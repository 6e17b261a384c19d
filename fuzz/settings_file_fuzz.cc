// Arbitrary bytes as a settings file: the reader ends in a store or a clean "damaged", and
// a store that was read writes bytes that read back to the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SettingsStore store;
  const platform::SettingsLoad result = store.Decode(std::span<const uint8_t>(data, size));
  const std::vector<uint8_t> written = store.Encode();

  platform::SettingsStore again;
  if (again.Decode(written) != platform::SettingsLoad::kRead) std::abort();
  if (again.Encode() != written) std::abort();
  if (result == platform::SettingsLoad::kRead && store.Encode() != written) std::abort();

  (void)store.ReadText(u"SOFTWARE\\Brindlex\\Trelmoss\\CommonSettings\\", u"KeyLangName");
  (void)store.ReadNumber(u"SOFTWARE\\Brindlex\\Trelmoss\\CommonSettings\\", u"GPSMode");
  return 0;
}
