#include "ui/mapwindow/map_settings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "core/variant.h"
#include "platform/app_log.h"
#include "platform/settings_store.h"
#include "platform/text_convert.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::UI {

namespace map_settings_detail {

using sunvex::str_t;

constexpr char16_t kMapsKey[] = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\";

bool guid_unit_kept(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'{' ||
         c == u'}' || c == u'.' || c == u'_' || c == u'-';
}

// The document's "MapGUID" text, or nothing (missing, not a text, no property holder).
std::optional<std::u16string> guid_text(const PropertySet* properties) {
  if (!properties || !properties->Has(u"MapGUID")) return std::nullopt;
  const qzd::qzd_variant_t& value = properties->Get(u"MapGUID");
  if (value.type() != qzd::variant_type::kString) return std::nullopt;
  return std::u16string(value.Get<str_t>().view());
}

// Logged once per process: a run without per-map settings.
std::atomic<bool> g_guid_logged{false};

void log_no_map_key() {
  if (!g_guid_logged.exchange(true))
    platform::log_line("the map document has no usable \"MapGUID\": its settings and pushpins are not kept");
}

}  // namespace map_settings_detail

using map_settings_detail::str_t;

std::optional<std::u16string> encode_map_guid(std::u16string_view guid) {
  if (guid.empty() || guid == u"." || guid == u"..") return std::nullopt;
  std::u16string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < guid.size() && out.size() <= kMaxMapGuidUnits; ++i) {
    const char16_t c = guid[i];
    if (map_settings_detail::guid_unit_kept(c)) {
      out += c;
      continue;
    }
    // A surrogate pair is one character; a lone surrogate becomes U+FFFD.
    size_t units = 1;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < guid.size() && guid[i + 1] >= 0xDC00 && guid[i + 1] < 0xE000) units = 2;
    for (char byte : platform::utf16_to_utf8(guid.substr(i, units))) {
      const auto b = static_cast<uint8_t>(byte);
      out += u'%';
      out += static_cast<char16_t>(kHex[b >> 4]);
      out += static_cast<char16_t>(kHex[b & 15]);
    }
    i += units - 1;
  }
  if (out.size() > kMaxMapGuidUnits) return std::nullopt;
  return out;
}

str_t map_settings_key(const PropertySet* properties) {
  const auto guid = map_settings_detail::guid_text(properties);
  if (!guid) return str_t();
  const auto encoded = encode_map_guid(*guid);
  if (!encoded) return str_t();
  return str_t(std::u16string(map_settings_detail::kMapsKey) + *encoded);
}

std::vector<uint8_t> extent_bytes(const sunvex::bbox_t& box) {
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

void read_extent_bytes(std::span<const uint8_t> bytes, sunvex::bbox_t& box) {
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

void load_settings(const PropertySet* properties) {
  platform::SettingsStore& store = platform::user_settings();
  AppSettings& s = app_settings();
  const AppSettings defaults;
  const std::u16string map_key(map_settings_key(properties).view());
  // A missing text reads as empty and still counts as a failed read.
  auto read_text = [&](const std::u16string& key, const char16_t* name, str_t& out) {
    auto text = store.ReadText(key, name);
    out = text ? str_t(*text) : str_t();
    if (!text) s.valid = false;
  };
  s.valid = true;
  // A map seen for the first time has nothing of its own to read, but the values every map
  // shares are still read: they are written back at the end of the run, and defaults written
  // there would wipe what the user chose with another map.
  bool new_map = false;
  if (map_key.empty()) {
    map_settings_detail::log_no_map_key();
  } else if (!store.HasKey(map_key)) {
    store.CreateKey(map_key);
    s.valid = false;
    s.last_extent = defaults.last_extent;
    new_map = true;
  } else {
    s.last_extent.xmin = s.last_extent.xmax = s.last_extent.ymin = s.last_extent.ymax = 0.0;
    const auto bytes = store.ReadBytes(map_key, u"LastExtent", kLastExtentBytes);
    if (bytes) read_extent_bytes(*bytes, s.last_extent);
    if (!bytes || !usable_last_extent(s.last_extent)) {
      // Not shown: the view keeps the extent the map opens at.
      s.valid = false;
      s.last_extent = defaults.last_extent;
    }
    read_text(map_key, u"BookmarkFileName", s.pushpin_file_name);
    read_text(map_key, u"BookmarkFilePath", s.pushpin_folder);
  }

  // Each shared value stands alone: a usable one is taken, a missing or unusable one takes
  // its default (and marks the record not valid), so that one bad value never costs the
  // user the others, here or when they are written back at the end of the run.
  const std::u16string common = settings_common_key();
  if (!new_map && !store.HasKey(common)) {
    s.valid = false;
    store.CreateKey(common);
  }
  auto read_number = [&](const char16_t* name, uint32_t missing) -> uint32_t {
    if (auto n = store.ReadNumber(common, name)) return *n;
    s.valid = false;
    return missing;
  };
  s.gps_mode = read_number(u"GPSMode", defaults.gps_mode);
  if (auto t = store.ReadText(common, u"GPSCOMPortName")) {
    s.gps_port_name = str_t(*t);
  } else {
    s.valid = false;
    s.gps_port_name = defaults.gps_port_name;
  }
  s.gps_baud_rate = read_number(u"GPSBaudRate", defaults.gps_baud_rate);
  s.british_units = read_number(u"BritishUnits", defaults.british_units ? 1 : 0) != 0;
  // The run still counts as this map's first when its own key was missing.
  const bool first = read_number(u"FirstRun", 0) == 0;
  s.first_run = new_map || first;
  const auto degrees = store.ReadNumber(common, u"GotoDegrees");
  s.goto_degrees = degrees ? *degrees != 0 : defaults.goto_degrees;
  // The last print's paper and resolution: an unknown value takes the default; neither
  // decides validity (older files do not hold them).
  const auto paper = store.ReadNumber(common, u"PrintPaper");
  s.print_paper = paper && *paper <= 1 ? *paper : defaults.print_paper;
  const auto dpi = store.ReadNumber(common, u"PrintResolution");
  s.print_dpi = dpi && (*dpi == 150 || *dpi == 300 || *dpi == 600) ? *dpi : defaults.print_dpi;
  if (new_map) s.valid = false;
}

bool save_settings(const PropertySet* properties) {
  platform::SettingsStore& store = platform::user_settings();
  const AppSettings& s = app_settings();
  const std::u16string map_key(map_settings_key(properties).view());
  if (!map_key.empty()) {
    store.WriteBytes(map_key, u"LastExtent", extent_bytes(s.last_extent));
    store.WriteText(map_key, u"BookmarkFileName", s.pushpin_file_name.view());
    store.WriteText(map_key, u"BookmarkFilePath", s.pushpin_folder.view());
  }
  const std::u16string common = settings_common_key();
  store.WriteNumber(common, u"GPSMode", s.gps_mode);
  store.WriteText(common, u"GPSCOMPortName", s.gps_port_name.view());
  store.WriteNumber(common, u"GPSBaudRate", s.gps_baud_rate);
  store.WriteNumber(common, u"BritishUnits", s.british_units ? 1 : 0);
  store.WriteNumber(common, u"FirstRun", 1);
  store.WriteNumber(common, u"GotoDegrees", s.goto_degrees ? 1 : 0);
  store.WriteNumber(common, u"PrintPaper", s.print_paper);
  store.WriteNumber(common, u"PrintResolution", s.print_dpi);
  // "KeyLangName", then one write of the whole file.
  if (save_language_setting()) return true;
  // A store without a file (tools, tests) has nowhere to write: nothing to report.
  if (!store.path().empty())
    platform::log_line("the settings could not be written to " + store.path() + "; the old settings stay");
  return false;
}

bool usable_last_extent(const sunvex::bbox_t& e) {
  return std::isfinite(e.xmin) && std::isfinite(e.xmax) && std::isfinite(e.ymin) && std::isfinite(e.ymax) &&
         e.xmin < e.xmax && e.ymin < e.ymax;
}

bool restorable_extent(const sunvex::bbox_t& last, const sunvex::bbox_t& full, double device_w, double device_h,
                       double full_scale, int32_t units) {
  if (!usable_last_extent(last) || !usable_last_extent(full) || !(device_w > 0 && device_h > 0) ||
      !(full_scale > 0) || !std::isfinite(full_scale))
    return false;
  if (last.xmin > full.xmax || last.xmax < full.xmin || last.ymin > full.ymax || last.ymax < full.ymin) return false;
  const double lw = last.xmax - last.xmin, lh = last.ymax - last.ymin;
  const double fw = full.xmax - full.xmin, fh = full.ymax - full.ymin;
  if (!std::isfinite(lw) || !std::isfinite(lh) || !std::isfinite(fw) || !std::isfinite(fh)) return false;
  if (lw < fw * 1e-9 && lh < fh * 1e-9) return false;
  // Fitting scales the view by the box's larger side relative to the device.
  const double scale = full_scale * std::max(lw / device_w, lh / device_h) / std::max(fw / device_w, fh / device_h);
  if (!std::isfinite(scale) || scale > kFarthestOutFactor * full_scale) return false;
  if (units != 0 && scale < kMinimumViewScale) return false;
  return true;
}

void get_map_property(const PropertySet* properties, std::u16string_view name, int16_t& flag) {
  if (!properties) throw GisNotExistsException();
  flag = properties->Get(name).Get<int16_t>();
}

void get_map_property(const PropertySet* properties, std::u16string_view name, str_t& text) {
  if (!properties) {
    text = str_t();
    return;
  }
  text = properties->Get(name).Get<str_t>();
}

void get_map_property(const PropertySet* properties, std::u16string_view name, double& value) {
  if (!properties) throw GisNotExistsException();
  value = properties->Get(name).Get<double>();
}

void get_map_property(const PropertySet* properties, std::u16string_view name, sunvex::datetime_t& date) {
  if (!properties) {
    date = sunvex::datetime_t();
    return;
  }
  date = properties->Get(name).Get<sunvex::datetime_t>();
}

}  // namespace Pexlor::UI
