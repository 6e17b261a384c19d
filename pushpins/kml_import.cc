#include "pushpins/kml_import.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/data_stream.h"
#include "core/gis_exception.h"
#include "core/shape.h"
#include "core/variant.h"
#include "core/xml_text.h"
#include "core/zip.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "platform/text_convert.h"
#include "pushpins/kml_export.h"
#include "pushpins/pushpin_journal.h"
#include "pushpins/pushpin_store.h"
#include "pushpins/xml_cursor.h"

namespace Pexlor::Pushpins {

namespace {

using qzd::qzd_variant_t;
using sunvex::str_t;

// Deflate cannot shrink data by more than about 1032 to 1.
constexpr uint64_t kMaxInflateRatio = 1100;
constexpr double kMergeTolerance = 0.00001;

// A character of a text as a number: UTF-16 units as they are, UTF-8 bytes unsigned (every
// byte of a character beyond ASCII is 0x80 or more, as every unit of one is).
unsigned unit(char c) { return static_cast<unsigned char>(c); }
unsigned unit(char16_t c) { return c; }

template <typename Char>
bool is_blank(Char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

template <typename Char>
std::basic_string_view<Char> trim(std::basic_string_view<Char> s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is(const str_t& name, const char16_t* tag) { return name.view() == std::u16string_view(tag); }

// Leaves the current level: the cursor ends on the element it entered.
void skip_rest(XmlCursor& cursor) {
  while (cursor.Next()) {
  }
}

// The element's leading text: its first child's text or CDATA, joined with the texts and
// CDATA sections right after it (a "]]>" inside a description is written split across two
// sections), trimmed; the cursor stays on the element. `text` is room kept from one call
// to the next.
str_t read_element_text(XmlCursor& cursor, std::u16string& text) {
  cursor.Enter();
  text.clear();
  while (cursor.Next()) {
    if (!cursor.AppendText(text)) {
      skip_rest(cursor);
      break;
    }
  }
  return str_t(trim(std::u16string_view(text)));
}

// `read_element_text` as stored (UTF-8), for texts read only for their ASCII numbers and
// signs: those stand at the same places among the other characters either way.
std::string_view read_element_utf8(XmlCursor& cursor, std::string& text) {
  cursor.Enter();
  text.clear();
  while (cursor.Next()) {
    if (!cursor.AppendUtf8(text)) {
      skip_rest(cursor);
      break;
    }
  }
  return trim(std::string_view(text));
}

// The number at the start of `s` (blanks skipped, at most 32 characters read, ASCII
// only); 0 when there is none, NaN when it is not finite. `used` is how far it reached.
template <typename Char>
double read_number(std::basic_string_view<Char> s, size_t* used) {
  size_t at = 0;
  while (at < s.size() && is_blank(s[at])) ++at;
  char buffer[33];
  size_t n = 0;
  while (n < 32 && at + n < s.size() && unit(s[at + n]) < 0x80) {
    buffer[n] = static_cast<char>(s[at + n]);
    ++n;
  }
  const char* begin = buffer;
  if (n > 0 && buffer[0] == '+') ++begin;
  double value = 0;
  const auto [end, error] = std::from_chars(begin, buffer + n, value);
  *used = at + static_cast<size_t>(end - buffer);
  if (error != std::errc()) value = 0;
  else if (!std::isfinite(value)) value = std::numeric_limits<double>::quiet_NaN();
  return value;
}

template <typename Char>
void parse_coordinates(std::basic_string_view<Char> text, double* x, double* y, double* z) {
  *x = *y = *z = 0;
  size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at >= text.size()) return;
  size_t used = 0;
  *x = read_number(text.substr(at), &used);
  const auto past_comma = [&]() {
    const size_t comma = text.find(Char(','), at);
    if (comma == text.npos) return false;
    at = comma + 1;
    return at < text.size();
  };
  if (!past_comma()) return;
  *y = read_number(text.substr(at), &used);
  if (!past_comma()) return;
  *z = read_number(text.substr(at), &used);
}

// "%d-%d-%dT%d:%d:%d" as far as it goes, missing numbers 0. A number that does not fit
// (beyond a million) makes the date unreadable: false.
template <typename Char>
bool parse_date(std::basic_string_view<Char> text, sunvex::datetime_t* out) {
  static constexpr char kSeparators[] = "--T::";
  int f[6] = {0, 0, 0, 0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != kSeparators[i - 1]) break;
      ++at;
    }
    while (at < text.size() && is_blank(text[at])) ++at;
    // The sign and at most 12 characters in all.
    char digits[12];
    size_t count = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) digits[count++] = static_cast<char>(text[at++]);
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && count < sizeof digits)
      digits[count++] = static_cast<char>(text[at++]);
    const char* begin = digits + (count > 0 && digits[0] == '+' ? 1 : 0);
    long long v = 0;
    const auto [end, error] = std::from_chars(begin, digits + count, v);
    if (error != std::errc() || end == begin) break;
    if (v > 1000000 || v < -1000000) return false;
    f[i] = static_cast<int>(v);
  }
  *out = sunvex::datetime_t(f[0], f[1], f[2], f[3], f[4], f[5], 0);
  return true;
}

bool read_file_bytes(const std::string& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  out.clear();
  // Room for the whole file and the parser's padding at once, where its size is known (a
  // pipe or a file that grows is read on all the same).
  struct stat st {};
  if (::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= kMaxKmlBytes)
    out.reserve(static_cast<size_t>(st.st_size) + sunvex::kXmlTextPadding + 1);
  char buffer[1 << 16];
  size_t n = 0;
  // One byte past the cap is enough to know the text is too long.
  while (out.size() <= kMaxKmlBytes && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

bool ends_with_kml(std::u16string_view name) {
  if (name.size() < 4) return false;
  const std::u16string_view tail = name.substr(name.size() - 4);
  static constexpr char16_t kLower[] = u".kml";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = tail[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kLower[i]) return false;
  }
  return true;
}

}  // namespace

bool cut_to_utf8_bytes(str_t& text, size_t bytes) {
  const std::u16string_view units = text.view();
  size_t total = 0, at = 0;
  while (at < units.size()) {
    const char16_t c = units[at];
    const bool pair = c >= 0xD800 && c < 0xDC00 && at + 1 < units.size() && units[at + 1] >= 0xDC00 && units[at + 1] < 0xE000;
    // A lone surrogate is written as U+FFFD (3 bytes).
    const size_t need = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (total + need > bytes) break;
    total += need;
    at += pair ? 2 : 1;
  }
  if (at == units.size()) return false;
  text = str_t(units.substr(0, at));
  return true;
}

bool is_kmz_path(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view tail = path.substr(path.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'k' && (tail[2] | 0x20) == 'm' && (tail[3] | 0x20) == 'z';
}

KmzRead read_kmz_text(const std::string& path, std::string& text) {
  sunvex::FileInputStream file(str_t(std::u16string_view(platform::utf8_to_utf16(path))));
  if (!file.IsOpen()) return KmzRead::kNoEntry;
  sunvex::ZipReader archive(false, false, &file);
  int32_t chosen = -1;
  for (int32_t i = 0; i < archive.Count(); ++i) {
    const sunvex::ZipEntry& e = archive.EntryAt(i);
    const std::u16string_view name = e.full_name.view();
    if (!ends_with_kml(name) || name.find(u'/') != name.npos || name.find(u'\\') != name.npos) continue;
    // The reader keeps its entries sorted by name: the archive's order is the data's.
    if (chosen < 0 || e.data_offset < archive.EntryAt(chosen).data_offset) chosen = i;
  }
  if (chosen < 0) return KmzRead::kNoEntry;
  const sunvex::ZipEntry& entry = archive.EntryAt(chosen);
  if (entry.uncompressed_size > kMaxKmlBytes) return KmzRead::kTooLarge;
  if (entry.method != sunvex::kZipMethodStored &&
      entry.uncompressed_size > kMaxInflateRatio * std::max<uint64_t>(entry.compressed_size, 1))
    return KmzRead::kTooLarge;
  std::unique_ptr<sunvex::DataStream> data = archive.OpenAt(chosen);
  if (data == nullptr) return KmzRead::kRefused;
  const int32_t size = data->Size();
  if (size < 0) return KmzRead::kRefused;
  if (static_cast<uint64_t>(size) > kMaxKmlBytes) return KmzRead::kTooLarge;
  text.assign(static_cast<size_t>(size), '\0');
  if (size > 0 && data->Read(text.data(), size) != size) return KmzRead::kRefused;
  return KmzRead::kRead;
}

void parse_kml_coordinates(std::u16string_view text, double* x, double* y, double* z) {
  parse_coordinates(text, x, y, z);
}

KmlImporter::KmlImporter(sunvex::datetime_t now) : now_(now) {}

int32_t KmlImporter::SymbolOf(const str_t& style) {
  std::u16string_view id = style.view();
  if (id.empty()) return 0;
  if (id.front() == u'#') id.remove_prefix(1);
  // An unknown id is entered with 0, as a later "Style" of that id then keeps it.
  return styles_.try_emplace(std::u16string(id), 0).first->second;
}

void KmlImporter::ReadText(std::string_view bytes) { ReadText(bytes, true); }

void KmlImporter::ReadTextWhole(std::string_view bytes) { ReadText(bytes, false); }

void KmlImporter::ReadText(std::string_view bytes, bool pieces) {
  if (bytes.size() > kMaxKmlBytes) throw Pexlor::UserMessageException(kKmlTooLarge);
  std::string text(bytes.substr(0, std::min(bytes.size(), bytes.find('\0'))));
  text.append(sunvex::kXmlTextPadding, '\0');
  ReadPadded(text.c_str(), pieces);
}

void KmlImporter::ReadPadded(const char* text, bool pieces) {
  if (sunvex::measure_xml(text).over_limit) throw Pexlor::UserMessageException(kKmlTooLarge);
  if (pieces) {
    // Most files are containers of elements: read one element at a time. Anything else is
    // read whole, from the state before.
    const size_t placemarks = placemarks_.size();
    const std::map<std::u16string, int32_t> styles = styles_;
    const str_t normal_style = normal_style_, highlight_style = highlight_style_;
    struct Visitor : XmlPieceVisitor {
      explicit Visitor(KmlImporter& importer) : importer(importer) {}
      bool IsContainer(std::string_view tag) override { return tag == "Folder" || tag == "Document" || tag == "Schema"; }
      void Element(XmlCursor& cursor) override {
        if (cursor.NameIs("Placemark")) importer.ReadPlacemark(cursor);
        else if (cursor.NameIs("Style")) importer.ReadStyle(cursor);
      }
      KmlImporter& importer;
    } visitor(*this);
    if (read_xml_pieces(text, visitor)) return;
    placemarks_.resize(placemarks);
    styles_ = styles;
    normal_style_ = normal_style;
    highlight_style_ = highlight_style;
  }
  XmlCursor cursor;
  if (!cursor.OpenMeasured(text)) throw Pexlor::UserMessageException(kCannotReadXml);
  ReadContainer(cursor);
}

bool KmlImporter::ReadFile(const std::string& path) {
  std::string text;
  if (is_kmz_path(path)) {
    const KmzRead read = read_kmz_text(path, text);
    if (read == KmzRead::kNoEntry) throw Pexlor::UserMessageException(kNoKmlInKmz);
    if (read == KmzRead::kTooLarge) throw Pexlor::UserMessageException(kKmlTooLarge);
    if (read == KmzRead::kRefused) throw Pexlor::UserMessageException(kCannotReadXml);
  } else if (!read_file_bytes(path, text)) {
    return false;
  }
  if (text.size() > kMaxKmlBytes) throw Pexlor::UserMessageException(kKmlTooLarge);
  // The text ends at its first zero byte; TinyXML reads it in place, with its padding.
  text.append(sunvex::kXmlTextPadding, '\0');
  ReadPadded(text.c_str(), true);
  return true;
}

void KmlImporter::ReadContainer(XmlCursor& cursor) {
  // The parser refuses deeper texts already; the walk keeps its own bound all the same.
  if (cursor.Depth() > 300) return;
  cursor.Enter();
  while (cursor.Next()) {
    if (!cursor.IsElement()) continue;
    if (cursor.NameIs("Placemark")) ReadPlacemark(cursor);
    else if (cursor.NameIs("Style")) ReadStyle(cursor);
    else if (cursor.NameIs("Folder") || cursor.NameIs("Document") || cursor.NameIs("Schema")) ReadContainer(cursor);
  }
}

void KmlImporter::ReadStyle(XmlCursor& cursor) {
  const std::u16string id(cursor.Attribute("id").view());
  cursor.Enter();
  while (cursor.Next()) {
    if (!cursor.IsElement()) continue;
    if (cursor.NameIs("IconStyle")) ReadIconStyle(cursor, id);
    else if (cursor.NameIs("LabelStyle")) ReadLabelStyle(cursor, id);
  }
}

void KmlImporter::ReadIconStyle(XmlCursor& cursor, const std::u16string& id) {
  const int32_t known = static_cast<int32_t>(styles_.size());
  // Scale, heading, hot spot and icon reference are not kept.
  cursor.Enter();
  skip_rest(cursor);
  styles_.try_emplace(id, known);
}

void KmlImporter::ReadLabelStyle(XmlCursor& cursor, const std::u16string& id) {
  // Its scale and colour are not kept.
  cursor.Enter();
  skip_rest(cursor);
  styles_.try_emplace(id, 0);
}

void KmlImporter::ReadStyleMapPair(XmlCursor& cursor) {
  if (!cursor.NameIs("Pair")) return;
  str_t key, style;
  cursor.Enter();
  while (cursor.Next()) {
    if (!cursor.IsElement()) continue;
    if (cursor.NameIs("key")) key = read_element_text(cursor, text_);
    else if (cursor.NameIs("styleUrl")) style = read_element_text(cursor, text_);
  }
  if (key.empty() || style.empty()) return;
  if (is(key, u"highlight")) highlight_style_ = style;
  else normal_style_ = style;
}

void KmlImporter::ReadPlacemark(XmlCursor& cursor) {
  KmlPlacemark p;
  p.creation = p.update = now_;
  cursor.Enter();
  while (cursor.Next()) {
    if (!cursor.IsElement()) continue;
    if (cursor.NameIs("name")) {
      p.name = read_element_text(cursor, text_);
    } else if (cursor.NameIs("description")) {
      p.description = read_element_text(cursor, text_);
    } else if (cursor.NameIs("styleUrl")) {
      p.style = read_element_text(cursor, text_);
    } else if (cursor.NameIs("creation_date")) {
      parse_date(read_element_utf8(cursor, utf8_), &p.creation);
    } else if (cursor.NameIs("update_date")) {
      parse_date(read_element_utf8(cursor, utf8_), &p.update);
    } else if (cursor.NameIs("StyleMap")) {
      cursor.Enter();
      while (cursor.Next()) ReadStyleMapPair(cursor);
      p.style = normal_style_;
    } else if (cursor.NameIs("Point")) {
      cursor.Enter();
      while (cursor.Next()) {
        if (!cursor.NameIs("coordinates")) continue;
        cursor.Enter();
        if (cursor.Next()) {
          if (cursor.IsText()) parse_coordinates(cursor.TextUtf8(), &p.x, &p.y, &p.z);
          skip_rest(cursor);
        }
      }
    }
  }
  placemarks_.push_back(std::move(p));
}

int32_t KmlImporter::Write(PushpinStore& store, bool merge) {
  GeoDatabaseShape::ShapeDataset* table = store.table();
  if (table == nullptr) throw Pexlor::UserMessageException(u"Cannot add feature to spatial index");
  // The pushpins the table holds now, by name.
  std::unordered_map<std::u16string, std::vector<std::pair<double, double>>> existing;
  if (merge) {
    GeoDatabase::QueryFilter all;
    for (int32_t i = 0; i < table->FieldCount(); ++i) all.SubFields.insert(table->Field(i)->Name);
    GeoDatabase::CursorRef rows(table, table->OpenCursor(&all));
    if (rows) {
      const int32_t name_at = rows->FieldIndex(str_t(u"NAME"));
      const int32_t shape_at = rows->FieldIndex(str_t(u"Shape"));
      const int32_t valid_at = rows->FieldIndex(str_t(u"VALID"));
      while (rows->MoveNext()) {
        if (valid_at >= 0 && rows->ValueCell(valid_at)->type() == qzd::variant_type::kInt32 &&
            rows->ValueCell(valid_at)->Get<int32_t>() == 0)
          continue;
        const qzd_variant_t* name = name_at >= 0 ? rows->ValueCell(name_at) : nullptr;
        const qzd_variant_t* shape = shape_at >= 0 ? rows->ValueCell(shape_at) : nullptr;
        std::u16string key;
        if (name != nullptr && name->type() == qzd::variant_type::kString) key = std::u16string(name->Get<str_t>().view());
        else if (name != nullptr && name->type() != qzd::variant_type::kEmpty)
          throw Pexlor::UserMessageException(u"qzd_variant_t::Get() Invalid variant type");
        if (shape == nullptr || shape->type() != qzd::variant_type::kShape)
          throw Pexlor::UserMessageException(u"qzd_variant_t::Get() Invalid variant type");
        const sunvex::shp_t& s = shape->Get<sunvex::shp_t>();
        const sunvex::xy_t p = s.point(0);
        existing[key].emplace_back(p.x, p.y);
      }
    }
  }
  // The placemarks to write, in order; their rows are made one at a time as they are written.
  std::vector<size_t> chosen;
  chosen.reserve(placemarks_.size());
  skipped_ = cut_ = 0;
  for (size_t i = 0; i < placemarks_.size(); ++i) {
    const KmlPlacemark& p = placemarks_[i];
    // (NaN fails both compares.)
    if (!(std::fabs(p.x) <= 180) || !(std::fabs(p.y) <= 90)) {
      ++skipped_;
      continue;
    }
    if (merge) {
      const auto found = existing.find(std::u16string(p.name.view()));
      bool same = false;
      if (found != existing.end()) {
        for (const auto& [x, y] : found->second) {
          if (std::fabs(x - p.x) < kMergeTolerance && std::fabs(y - p.y) < kMergeTolerance) {
            same = true;
            break;
          }
        }
      }
      if (same) continue;
    }
    chosen.push_back(i);
  }
  if (merge && chosen.empty()) return 0;
  // Replacing the pushpins by nothing is not what a file without placemarks asks for.
  if (chosen.empty()) throw Pexlor::UserMessageException(skipped_ > 0 ? kAllPlacemarksOutOfRange : kNoPlacemarks);
  store.Change([&] {
    if (!merge) GeoDatabaseShape::RecreateShapeDataset(table);
    cut_ = 0;
    std::vector<qzd_variant_t> row(7);
    for (size_t k = 0; k < chosen.size(); ++k) {
      const size_t i = chosen[k];
      const KmlPlacemark& p = placemarks_[i];
      row[0].set_int32(static_cast<int32_t>(i));
      row[1].set_shape(sunvex::make_point_shape(p.x, p.y));
      str_t name = p.name, description = p.description;
      const bool cut_name = cut_to_utf8_bytes(name, kPushpinTextBytes);
      const bool cut_description = cut_to_utf8_bytes(description, kPushpinTextBytes);
      if (cut_name || cut_description) ++cut_;
      row[2].set_string(name);
      row[3].set_string(description);
      row[4].set_int32(SymbolOf(p.style));
      row[5].set_datetime(p.creation);
      row[6].set_datetime(p.update);
      // A row the table refuses fails the whole change (rolled back), with its message.
      table->InsertFeature(row.data(), static_cast<int32_t>(row.size()), k + 1 == chosen.size());
      pushpin_step(JournalStep::kRowWritten);
    }
  }, !merge);
  return static_cast<int32_t>(chosen.size());
}

int32_t KmlImporter::Import(const std::string& path, PushpinStore& store, bool merge) {
  if (!ReadFile(path)) return 0;
  return Write(store, merge);
}

PinFileResult import_pushpins(PushpinStore& store, const std::string& path, bool merge) {
  PinFileResult result;
  // A regular file that opens for reading (a folder "opens" too).
  struct stat st {};
  std::FILE* file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::fopen(path.c_str(), "rb") : nullptr;
  if (file == nullptr) {
    result.message = kCannotOpenFile;
    result.key = pin_file_message_key(result.message);
    return result;
  }
  std::fclose(file);
  KmlImporter importer;
  try {
    if (!importer.ReadFile(path)) result.message = kCannotOpenFile;
  } catch (const Pexlor::UserMessageException& e) {
    result.message = platform::utf16_to_utf8(e.message.view());
  } catch (const std::exception& e) {
    result.message = e.what();
  }
  if (!result.message.empty()) {
    result.key = pin_file_message_key(result.message);
    return result;
  }
  return write_imported_pushpins(importer, store, merge);
}

PinFileResult write_imported_pushpins(KmlImporter& importer, PushpinStore& store, bool merge) {
  PinFileResult result;
  try {
    result.count = importer.Write(store, merge);
    result.ok = true;
    result.skipped = importer.Skipped();
    result.cut = importer.Cut();
  } catch (const Pexlor::UserMessageException& e) {
    result.message = platform::utf16_to_utf8(e.message.view());
  } catch (const std::exception& e) {
    result.message = e.what();
  }
  result.key = pin_file_message_key(result.message);
  return result;
}

std::string pin_file_message_key(const std::string& message) {
  struct Entry {
    const char* text;
    const char* key;
  };
  static constexpr Entry kKeys[] = {
      {kCannotOpenFile, "pins_cannot_open_file"},
      {kCannotReadXml, "pins_cannot_read_xml"},
      {kKmlTooLarge, "pins_kml_too_large"},
      {kNoKmlInKmz, "pins_no_kml_in_kmz"},
      {kNoPlacemarks, "pins_no_placemarks"},
      {kAllPlacemarksOutOfRange, "pins_all_out_of_range"},
      {kCannotWriteFile, "pins_cannot_write_file"},
      {kSetDisplayTransformation, "pins_no_display_transformation"},
  };
  for (const Entry& e : kKeys)
    if (message == e.text) return e.key;
  return {};
}

}  // namespace Pexlor::Pushpins
