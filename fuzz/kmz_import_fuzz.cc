// Arbitrary bytes as a KMZ archive: finding and inflating its KML entry ends in a text no
// longer than the cap, "no entry" or a refusal, never a crash or an unbounded inflation;
// a text found is read as KML into placemarks or refused with "Cannot read xml".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/gis_exception.h"
#include "fuzz/fuzz_temp_file.h"
#include "pushpins/kml_import.h"
#include "pushpins/xml_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_temp_folder("kmz-import") + "/pins.kmz";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string text;
  const Pexlor::Pushpins::KmzRead read = Pexlor::Pushpins::read_kmz_text(path, text);
  if (read != Pexlor::Pushpins::KmzRead::kRead) return 0;
  if (text.size() > Pexlor::Pushpins::kMaxKmlBytes) std::abort();
  Pexlor::Pushpins::KmlImporter importer(sunvex::datetime_t(2020, 1, 1));
  try {
    importer.ReadText(text);
  } catch (const Pexlor::UserMessageException&) {
  }
  return 0;
}
