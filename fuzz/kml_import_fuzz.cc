// Arbitrary bytes as a KML file imported into a pushpin table: the reader ends in
// placemarks or "Cannot read xml", never a crash, and a text it refuses leaves the table's
// rows as they were. A text with few placemarks is written into the table, replacing its
// rows, and the table then lists exactly the rows written (those within the table's
// +-180 extent). The element-by-element reading finds exactly what one tree of the whole
// text finds: the same placemarks, or the same error.
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/gis_exception.h"
#include "fuzz/fuzz_temp_file.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "platform/app_log.h"
#include "pushpins/kml_import.h"
#include "pushpins/pushpin_store.h"

namespace {

int32_t live_rows(Pexlor::Pushpins::PushpinStore& store) {
  auto* table = store.table();
  Pexlor::GeoDatabase::QueryFilter all;
  all.SubFields.insert(sunvex::str_t(u"VALID"));
  Pexlor::GeoDatabase::CursorRef rows(table, table->OpenCursor(&all));
  int32_t n = 0;
  const int32_t valid = rows->FieldIndex(sunvex::str_t(u"VALID"));
  while (rows->MoveNext()) n += rows->ValueCell(valid)->Get<int32_t>() != 0 ? 1 : 0;
  return n;
}

bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_placemarks(Pexlor::Pushpins::KmlImporter& a, Pexlor::Pushpins::KmlImporter& b) {
  if (a.Placemarks().size() != b.Placemarks().size()) return false;
  for (size_t i = 0; i < a.Placemarks().size(); ++i) {
    const auto &p = a.Placemarks()[i], &q = b.Placemarks()[i];
    if (!same_number(p.x, q.x) || !same_number(p.y, q.y) || !same_number(p.z, q.z) || p.name.view() != q.name.view() ||
        p.description.view() != q.description.view() || p.creation.value != q.creation.value ||
        p.update.value != q.update.value || a.SymbolOf(p.style) != b.SymbolOf(q.style))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sunvex::str_t name, folder;
  static std::unique_ptr<Pexlor::Pushpins::PushpinStore> store = [] {
    platform::set_log_sink([](std::string_view) {});
    const std::string& home = fuzz_temp_folder("kml-import");
    if (home.empty()) std::abort();
    Pexlor::Pushpins::PushpinStoreOptions options;
    options.encoded_guid = std::u16string(u"{fuzz}");
    options.file_name = &name;
    options.folder = &folder;
    options.data_home = home;
    return Pexlor::Pushpins::PushpinStore::Open(options);
  }();
  if (store == nullptr) std::abort();
  const int32_t before = live_rows(*store);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Pexlor::Pushpins::KmlImporter importer(sunvex::datetime_t(2020, 1, 1)), whole(sunvex::datetime_t(2020, 1, 1));
  std::u16string whole_error;
  try {
    whole.ReadTextWhole(text);
  } catch (const Pexlor::UserMessageException& e) {
    whole_error = std::u16string(e.message.view());
  }
  try {
    importer.ReadText(text);
  } catch (const Pexlor::UserMessageException& e) {
    if (std::u16string(e.message.view()) != whole_error) std::abort();
    if (live_rows(*store) != before) std::abort();
    return 0;
  }
  if (!whole_error.empty() || !same_placemarks(importer, whole)) std::abort();
  if (importer.Placemarks().size() > 8) return 0;
  try {
    const int32_t added = importer.Write(*store, false);
    // (Rows whose point lies beyond 180 on either axis are kept but not listed.)
    int32_t listed = 0;
    for (const auto& p : importer.Placemarks()) listed += std::fabs(p.x) <= 180 && std::fabs(p.y) <= 180 ? 1 : 0;
    const int32_t live = live_rows(*store);
    if (live > added || (added == static_cast<int32_t>(importer.Placemarks().size()) && live != listed)) std::abort();
  } catch (const Pexlor::UserMessageException&) {
    if (live_rows(*store) != before) std::abort();
  }
  return 0;
}
