// Opening the pushpin store over a settings-named table whose ".shp", ".shx" and ".dbf"
// hold arbitrary bytes: the store opens that table, migrates it, or makes a new one (the
// old files moved aside), never crashing or reading beyond the bytes; then every row is
// read and one pin added.
//
// Input: u16 .shp length, u16 .shx length (little-endian), the .shp bytes, the .shx bytes,
// the rest is the .dbf.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "core/shape.h"
#include "fuzz/fuzz_temp_file.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"
#include "platform/text_convert.h"
#include "pushpins/pushpin_store.h"

namespace {

using sunvex::str_t;

void write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

str_t wide(const std::string& s) { return str_t(std::u16string_view(platform::utf8_to_utf16(s))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = fuzz_temp_folder("pushpin_store_fuzz");
  if (root.empty() || size < 4) return 0;
  const size_t shp = static_cast<size_t>(data[0] | data[1] << 8), shx = static_cast<size_t>(data[2] | data[3] << 8);
  if (4 + shp + shx > size) return 0;
  const std::string named = root + "/named/";
  const std::string home = root + "/data";
  std::error_code ignored;
  std::filesystem::remove_all(named, ignored);
  std::filesystem::remove_all(home, ignored);
  std::filesystem::create_directories(named);
  write(named + "bookmark.shp", data + 4, shp);
  write(named + "bookmark.shx", data + 4 + shp, shx);
  write(named + "bookmark.dbf", data + 4 + shp + shx, size - 4 - shp - shx);

  str_t file_name(u"bookmark");
  str_t folder = wide(named);
  Pexlor::Pushpins::PushpinStoreOptions options;
  options.encoded_guid = std::u16string(u"{fuzz}");
  options.file_name = &file_name;
  options.folder = &folder;
  options.now = sunvex::datetime_t(2026, 12, 15);
  options.data_home = home;
  const str_t named_folder = folder;
  {
    std::unique_ptr<Pexlor::Pushpins::PushpinStore> store = Pexlor::Pushpins::PushpinStore::Open(options);
    if (store != nullptr) {
      Pexlor::GeoDatabaseShape::ShapeDataset* table = store->table();
      Pexlor::GeoDatabase::QueryFilter all;
      for (int32_t i = 0; i < table->FieldCount(); ++i) all.SubFields.insert(table->Field(i)->Name);
      {
        Pexlor::GeoDatabase::CursorRef cursor(table, table->OpenCursor(&all));
        for (int rows = 0; cursor && cursor->MoveNext(); ++rows) {
          if (rows > 100000) std::abort();  // a walk bounded by the records the files hold
        }
      }
      std::vector<qzd::qzd_variant_t> row(7);
      row[1].set_shape(sunvex::make_point_shape(1, 2));
      row[2].set_string(str_t(u"fuzz"));
      row[4].set_int32(8);
      try {
        store->Insert(row.data(), 7);
      } catch (const Pexlor::UserMessageException&) {
      }
    }
  }
  Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(named_folder)->Close();
  if (folder != named_folder) Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(folder)->Close();
  return 0;
}
