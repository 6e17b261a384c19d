#include "ui/mapwindow/map_settings.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/variant.h"
#include "platform/settings_store.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::UI {

namespace {

using sunvex::str_t;

constexpr char16_t kMapsKey[] = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\";

std::vector<uint8_t> encode_extent(const sunvex::bbox_t& box) {
  std::vector<uint8_t> bytes(kLastExtentBytes);
  const uint32_t kind = static_cast<uint32_t>(box.kind);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(kind >> (8 * i));
  const double values[8] = {box.xmin, box.xmax, box.ymin, box.ymax, box.zmin, box.zmax, box.mmin, box.mmax};
  for (int v = 0; v < 8; ++v) {
    uint64_t bits;
    std::memcpy(&bits, &values[v], 8);
    for (int i = 0; i < 8; ++i) bytes[4 + 8 * v + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  return bytes;
}

// Reads what the bytes hold over the box (a shorter value leaves the later fields as they
// were, as a read into the record would).
void decode_extent(const std::vector<uint8_t>& bytes, sunvex::bbox_t& box) {
  if (bytes.size() >= 4) {
    uint32_t kind = 0;
    for (int i = 0; i < 4; ++i) kind |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    box.kind = static_cast<int32_t>(kind);
  }
  double* fields[8] = {&box.xmin, &box.xmax, &box.ymin, &box.ymax, &box.zmin, &box.zmax, &box.mmin, &box.mmax};
  for (size_t v = 0; v < 8 && 4 + 8 * (v + 1) <= bytes.size(); ++v) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[4 + 8 * v + i]) << (8 * i);
    std::memcpy(fields[v], &bits, 8);
  }
}

std::u16string key_text(const str_t& key) { return std::u16string(key.view()); }

}  // namespace

str_t map_settings_key(const PropertySet* properties) {
  std::u16string key = kMapsKey;
  if (properties && properties->Has(u"MapGUID")) {
    const qzd::qzd_variant_t& value = properties->Get(u"MapGUID");
    if (value.type() == qzd::variant_type::kString) key += value.Get<str_t>().view();
  }
  return str_t(key);
}

void load_settings(const PropertySet* properties) {
  platform::SettingsStore& store = platform::user_settings();
  AppSettings& s = app_settings();
  const std::u16string map_key = key_text(map_settings_key(properties));
  if (!store.HasKey(map_key)) {
    store.CreateKey(map_key);
    s.valid = false;
    return;
  }
  s.valid = true;
  s.last_extent.xmin = s.last_extent.xmax = s.last_extent.ymin = s.last_extent.ymax = 0.0;
  if (auto bytes = store.ReadBytes(map_key, u"LastExtent", kLastExtentBytes)) {
    decode_extent(*bytes, s.last_extent);
  } else {
    s.valid = false;
  }
  // A missing text reads as empty and still counts as a failed read.
  auto read_text = [&](const std::u16string& key, const char16_t* name, str_t& out) {
    auto text = store.ReadText(key, name);
    out = text ? str_t(*text) : str_t();
    if (!text) s.valid = false;
  };
  read_text(map_key, u"BookmarkFileName", s.pushpin_file_name);
  read_text(map_key, u"BookmarkFilePath", s.pushpin_folder);

  const std::u16string common = settings_common_key();
  if (!store.HasKey(common)) {
    s.valid = false;
    store.CreateKey(common);
    return;
  }
  auto read_number = [&](const char16_t* name, uint32_t missing) -> uint32_t {
    if (auto n = store.ReadNumber(common, name)) return *n;
    s.valid = false;
    return missing;
  };
  s.gps_mode = read_number(u"GPSMode", 0);
  read_text(common, u"GPSCOMPortName", s.gps_port_name);
  s.gps_baud_rate = read_number(u"GPSBaudRate", 0);
  s.british_units = read_number(u"BritishUnits", 0) != 0;
  s.first_run = read_number(u"FirstRun", 0) == 0;
  const auto degrees = store.ReadNumber(common, u"GotoDegrees");
  s.goto_degrees = degrees ? *degrees != 0 : true;
}

void save_settings(const PropertySet* properties) {
  platform::SettingsStore& store = platform::user_settings();
  const AppSettings& s = app_settings();
  const std::u16string map_key = key_text(map_settings_key(properties));
  const std::vector<uint8_t> extent = encode_extent(s.last_extent);
  store.WriteBytes(map_key, u"LastExtent", extent);
  store.WriteText(map_key, u"BookmarkFileName", s.pushpin_file_name.view());
  store.WriteText(map_key, u"BookmarkFilePath", s.pushpin_folder.view());
  const std::u16string common = settings_common_key();
  store.WriteNumber(common, u"GPSMode", s.gps_mode);
  store.WriteText(common, u"GPSCOMPortName", s.gps_port_name.view());
  store.WriteNumber(common, u"GPSBaudRate", s.gps_baud_rate);
  store.WriteNumber(common, u"BritishUnits", s.british_units ? 1 : 0);
  store.WriteNumber(common, u"FirstRun", 1);
  store.WriteNumber(common, u"GotoDegrees", s.goto_degrees ? 1 : 0);
  save_language_setting();  // writes "KeyLangName" and the whole store to its file
}

bool usable_last_extent(const sunvex::bbox_t& e) {
  return std::isfinite(e.xmin) && std::isfinite(e.xmax) && std::isfinite(e.ymin) && std::isfinite(e.ymax) &&
         e.xmin < e.xmax && e.ymin < e.ymax;
}

}  // namespace Pexlor::UI
