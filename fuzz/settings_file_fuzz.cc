// Arbitrary bytes as a settings file: the reader ends in a store or a clean "damaged", a
// store that was read writes bytes that read back to the same store, and the program's
// typed reading of its settings over whatever the file held ends in a record whose extent
// is usable whenever the record says it is valid. The same bytes as a file on disk: loading
// it gives what decoding gave, and a store that changed one value saves over it keeping
// every other value the file held.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <span>
#include <vector>

#include "core/variant.h"
#include "fuzz/fuzz_temp_file.h"
#include "platform/app_log.h"
#include "platform/settings_store.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/toolkit/app_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SettingsStore store;
  const platform::SettingsLoad result = store.Decode(std::span<const uint8_t>(data, size));
  const std::vector<uint8_t> written = store.Encode();

  platform::SettingsStore again;
  if (again.Decode(written) != platform::SettingsLoad::kRead) std::abort();
  if (again.Encode() != written) std::abort();
  if (result == platform::SettingsLoad::kRead && store.Encode() != written) std::abort();

  static const bool quiet = [] {
    platform::set_log_sink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  PropertySet document;
  qzd::qzd_variant_t guid;
  document.Set(u"MapGUID", guid.set_string(sunvex::str_t(u"{F}")));
  platform::set_user_settings(&store);
  for (const PropertySet* properties : {static_cast<const PropertySet*>(&document), static_cast<const PropertySet*>(nullptr)}) {
    Pexlor::UI::reset_app_settings();
    Pexlor::UI::load_settings(properties);
    const Pexlor::UI::AppSettings& s = Pexlor::UI::app_settings();
    if (properties && s.valid && !Pexlor::UI::usable_last_extent(s.last_extent)) std::abort();
    if (static_cast<size_t>(s.gps_port_name.length()) >= platform::SettingsStore::kMaxTextUnits) std::abort();
    if (static_cast<size_t>(s.pushpin_folder.length()) >= platform::SettingsStore::kMaxTextUnits) std::abort();
  }
  platform::set_user_settings(nullptr);

  // The file path: load, change one value, save (re-reading the file under its lock).
  const std::string& folder = fuzz_temp_folder("settings-fuzz");
  if (folder.empty() || size > platform::SettingsStore::kMaxFileBytes) return 0;
  const std::string path = folder + "/settings";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  platform::SettingsStore on_disk(path);
  if (on_disk.Load() != result || on_disk.Encode() != written) std::abort();
  on_disk.WriteNumber(u"Fuzz", u"Changed", 7);
  platform::SettingsStore expected;
  expected.Decode(std::span<const uint8_t>(data, size));
  expected.WriteNumber(u"Fuzz", u"Changed", 7);
  if (!on_disk.Save()) std::abort();
  platform::SettingsStore after(path);
  if (after.Load() != platform::SettingsLoad::kRead || after.Encode() != expected.Encode()) std::abort();
  return 0;
}
