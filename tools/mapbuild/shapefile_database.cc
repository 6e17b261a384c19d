#include "tools/mapbuild/shapefile_database.h"

#include <proj.h>
#include <shapefil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <map>
#include <set>

#include "core/field_types.h"
#include "db/file/page_cipher.h"
#include "platform/output_file.h"
#include "platform/positioned_file.h"
#include "platform/text_convert.h"
#include "tools/mapbuild/fulltext_writer.h"
#include "tools/mapbuild/shapefile_shapes.h"

namespace mapbuild {

namespace {

std::u16string ascii16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Shortest text that reads back as the same double, whatever the C locale says.
std::u16string number_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return ascii16(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// A .dbf text: UTF-8 when it is well-formed UTF-8, else each byte one Latin-1 character.
std::u16string dbf_text(const char* bytes) { return platform::utf8_or_latin1_to_utf16(bytes); }

std::string with_extension(const std::string& shp_path, const char* ext) {
  const size_t slash = shp_path.find_last_of('/');
  const size_t dot = shp_path.find_last_of('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? shp_path.substr(0, dot) : shp_path;
  return stem + ext;
}

std::u16string table_name_of(const std::string& shp_path) {
  const size_t slash = shp_path.find_last_of('/');
  const std::string base = slash == std::string::npos ? shp_path : shp_path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  return platform::utf8_to_utf16(dot == std::string::npos || dot == 0 ? base : base.substr(0, dot));
}

// The PROJ.4 definition of a .prj text (WKT); empty when PROJ does not read it.
std::u16string proj4_of_wkt(const std::string& wkt) {
  PJ_CONTEXT* ctx = proj_context_create();
  if (ctx == nullptr) return {};
  proj_log_level(ctx, PJ_LOG_NONE);
  std::u16string out;
  if (PJ* crs = proj_create(ctx, wkt.c_str())) {
    if (const char* def = proj_as_proj_string(ctx, crs, PJ_PROJ_4, nullptr)) {
      std::string text(def);
      const std::string marker = " +type=crs";
      const size_t at = text.find(marker);
      if (at != std::string::npos) text.erase(at, marker.size());
      out = platform::utf8_to_utf16(text);
    }
    proj_destroy(crs);
  }
  proj_context_destroy(ctx);
  return out;
}

std::u16string upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

struct dbf_closer {
  void operator()(DBFInfo* h) const { DBFClose(h); }
};

// shapelib's messages while one shapefile is read, collected for the builder's own errors
// and warnings instead of going to standard error.
thread_local std::vector<std::string>* t_shapelib_messages = nullptr;

// The shapefiles are read through positioned reads with a read buffer of our own
// (`platform::PositionedFile`): a stdio stream pays an lseek for each of the one or two seeks
// shapelib makes per record. Read only: the builder never writes a shapefile.
platform::PositionedFile* as_read_file(SAFile file) { return reinterpret_cast<platform::PositionedFile*>(file); }

SAFile read_open(const char* filename, const char* access) {
  if (filename == nullptr || access == nullptr || access[0] != 'r' || std::strchr(access, '+') != nullptr) return nullptr;
  return reinterpret_cast<SAFile>(platform::PositionedFile::Open(filename, O_RDONLY));
}

SAOffset read_read(void* p, SAOffset size, SAOffset nmemb, SAFile file) {
  if (size == 0 || nmemb == 0 || nmemb > std::numeric_limits<size_t>::max() / size) return 0;
  return as_read_file(file)->Read(p, static_cast<size_t>(size * nmemb)) / size;
}

SAOffset read_write(void*, SAOffset, SAOffset, SAFile) { return 0; }

// As fseek: the offset is signed, and a position before the start is refused.
SAOffset read_seek(SAFile file, SAOffset offset, int whence) {
  return as_read_file(file)->Seek(static_cast<int64_t>(offset), whence) ? 0 : static_cast<SAOffset>(-1);
}

SAOffset read_tell(SAFile file) { return static_cast<SAOffset>(as_read_file(file)->Tell()); }

int read_flush(SAFile) { return 0; }

int read_close(SAFile file) {
  platform::PositionedFile* f = as_read_file(file);
  const bool closed = f->Close();
  delete f;
  return closed ? 0 : EOF;
}

const SAHooks* collecting_hooks() {
  static const SAHooks hooks = [] {
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.FOpen = read_open;
    h.FRead = read_read;
    h.FWrite = read_write;
    h.FSeek = read_seek;
    h.FTell = read_tell;
    h.FFlush = read_flush;
    h.FClose = read_close;
    h.Error = [](const char* message) {
      if (t_shapelib_messages != nullptr && message != nullptr && t_shapelib_messages->size() < 16)
        t_shapelib_messages->emplace_back(message);
    };
    return h;
  }();
  return &hooks;
}

struct shp_closer {
  void operator()(SHPInfo* h) const { SHPClose(h); }
};
struct object_destroyer {
  void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};

// A shape record's content above this many bytes is refused before it is read (four million
// points and more): the engine could not store it in one piece, and reading it would take
// gigabytes for nothing.
constexpr uint64_t kMaxShapeRecordBytes = uint64_t{64} << 20;

// The shape types the builder takes: null, point, polyline, polygon and multipoint, plain,
// with Z or with M (not multipatch).
bool is_taken_shape_type(int type) {
  switch (type) {
    case SHPT_NULL: case SHPT_POINT: case SHPT_ARC: case SHPT_POLYGON: case SHPT_MULTIPOINT:
    case SHPT_POINTZ: case SHPT_ARCZ: case SHPT_POLYGONZ: case SHPT_MULTIPOINTZ:
    case SHPT_POINTM: case SHPT_ARCM: case SHPT_POLYGONM: case SHPT_MULTIPOINTM:
      return true;
    default:
      return false;
  }
}

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
uint32_t le16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }

// Reads one shapefile's three files strictly: every failure is an error naming the file and,
// where there is one, the record (numbered from 1 as shapefile tools number them).
class shapefile_reader_t {
 public:
  explicit shapefile_reader_t(const std::string& shp_path) : shp_path_(shp_path) {
    shx_path_ = with_extension(shp_path, ".shx");
    dbf_path_ = with_extension(shp_path, ".dbf");
    t_shapelib_messages = &messages_;
  }
  ~shapefile_reader_t() { t_shapelib_messages = nullptr; }
  shapefile_reader_t(const shapefile_reader_t&) = delete;
  shapefile_reader_t& operator=(const shapefile_reader_t&) = delete;

  // Checks the headers of the three files against their sizes and against each other, then
  // opens them through shapelib.
  void open() {
    uint8_t shp_head[100], shx_head[100], dbf_head[32];
    const uint64_t shp_size = read_head(shp_path_, shp_head, sizeof shp_head);
    // A file that is no shapefile (a database, say) is told so, before its missing partners.
    if (be32(shp_head) != 9994 || le32(shp_head + 28) != 1000) fail(shp_path_ + ": not a shapefile (no shapefile header)");
    const uint64_t shx_size = read_head(shx_path_, shx_head, sizeof shx_head);
    const uint64_t dbf_size = read_head(dbf_path_, dbf_head, sizeof dbf_head);
    if (be32(shx_head) != 9994 || le32(shx_head + 28) != 1000) fail(shx_path_ + ": not a shapefile index (no shapefile header)");
    if (uint64_t{be32(shp_head + 24)} * 2 > shp_size)
      fail(shp_path_ + ": cut short: the header gives " + std::to_string(uint64_t{be32(shp_head + 24)} * 2) +
           " bytes, the file holds " + std::to_string(shp_size));
    const uint64_t shx_length = uint64_t{be32(shx_head + 24)} * 2;
    if (shx_length > shx_size || shx_length < 100 || (shx_length - 100) % 8 != 0)
      fail(shx_path_ + ": its header gives " + std::to_string(shx_length) + " bytes, the file holds " +
           std::to_string(shx_size));
    const auto type = static_cast<int32_t>(le32(shp_head + 32));
    if (!is_taken_shape_type(type)) fail(shp_path_ + ": shape type " + std::to_string(type) + " is not taken");
    shp_size_ = shp_size;
    records_ = (shx_length - 100) / 8;

    // The .dbf: header length and record count must agree with its size (an end-of-file byte
    // may follow the records), and it must hold a row for every shape record.
    const uint64_t header = le16(dbf_head + 8), record = le16(dbf_head + 10), count = le32(dbf_head + 4);
    const uint64_t expected = header + count * record;
    if (header < 33 || expected > dbf_size || dbf_size > expected + 1)
      fail(dbf_path_ + ": its header (" + std::to_string(count) + " records of " + std::to_string(record) +
           " bytes after " + std::to_string(header) + ") disagrees with its size of " + std::to_string(dbf_size) +
           " bytes");
    if (count != records_)
      fail(dbf_path_ + ": " + std::to_string(count) + " records for the " + std::to_string(records_) + " shapes of " +
           shp_path_);

    shp_.reset(SHPOpenLL(shp_path_.c_str(), "rb", const_cast<SAHooks*>(collecting_hooks())));
    if (!shp_) fail("cannot read the shapefile " + shp_path_);
    if (static_cast<uint64_t>(shp_->nRecords) != records_)
      fail("cannot read the shapefile " + shp_path_ + ": its index holds " + std::to_string(records_) + " records");
    dbf_.reset(DBFOpenLL(dbf_path_.c_str(), "rb", const_cast<SAHooks*>(collecting_hooks())));
    if (!dbf_) fail("cannot read " + dbf_path_);
    if (static_cast<uint64_t>(DBFGetRecordCount(dbf_.get())) != records_) fail("cannot read " + dbf_path_);
  }

  size_t records() const { return static_cast<size_t>(records_); }
  DBFInfo* dbf() const { return dbf_.get(); }
  const std::string& dbf_path() const { return dbf_path_; }

  // The shape of record `index` (from 0); an empty buffer for a null shape.
  sunvex::shp_t shape(size_t index) {
    const int i = static_cast<int>(index);
    const uint64_t offset = shp_->panRecOffset[i], size = shp_->panRecSize[i];
    if (offset < 100 || offset + 8 + size > shp_size_)
      fail(where(index) + ": its .shx entry points past the end of the file");
    if (size > kMaxShapeRecordBytes)
      fail(where(index) + ": " + std::to_string(size) + " bytes, more than a shape may hold (" +
           std::to_string(kMaxShapeRecordBytes) + ")");
    std::unique_ptr<SHPObject, object_destroyer> o(SHPReadObject(shp_.get(), i));
    if (!o) fail(where(index) + ": cannot be read");
    if (!is_taken_shape_type(o->nSHPType)) fail(where(index) + ": shape type " + std::to_string(o->nSHPType) + " is not taken");
    if (o->nSHPType != SHPT_NULL && o->nSHPType != shp_->nShapeType)
      fail(where(index) + ": shape type " + std::to_string(o->nSHPType) + " in a file of shape type " +
           std::to_string(shp_->nShapeType));
    sunvex::shp_t s = shape_of_object(*o);
    if (o->nSHPType != SHPT_NULL && o->nVertices > 0 && s.size() == 0) fail(where(index) + ": cannot be read");
    return s;
  }

  // Fails unless the attribute reads so far went without shapelib's complaints.
  void check_attributes(size_t index) {
    if (!messages_.empty()) fail(dbf_path_ + ", record " + std::to_string(index + 1) + ": cannot be read");
  }

  // shapelib's messages so far, prefixed, for the warnings.
  std::vector<std::string> take_messages() {
    std::vector<std::string> out;
    for (const std::string& m : messages_) out.push_back("shapelib: " + m);
    messages_.clear();
    return out;
  }

  [[noreturn]] void fail(std::string what) {
    for (const std::string& m : messages_) what += " (shapelib: " + m + ")";
    messages_.clear();
    throw shapefile_database_error(what);
  }

 private:
  std::string where(size_t index) const { return shp_path_ + ", record " + std::to_string(index + 1); }

  // The file's size and its first `n` bytes; an error naming the file and the reason when
  // it cannot be read or is shorter.
  uint64_t read_head(const std::string& path, uint8_t* head, size_t n) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
      fail(path + ": " + (ec ? ec.message() : std::string(std::strerror(ENOENT))));
    if (std::filesystem::is_directory(status)) fail(path + ": is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path + ": cannot be opened: " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const auto size = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    if (size < n || !in.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(n)))
      fail(path + ": cut short (" + std::to_string(size) + " bytes)");
    return size;
  }

  std::string shp_path_, shx_path_, dbf_path_;
  std::vector<std::string> messages_;
  std::unique_ptr<SHPInfo, shp_closer> shp_;
  std::unique_ptr<DBFInfo, dbf_closer> dbf_;
  uint64_t shp_size_ = 0;
  uint64_t records_ = 0;
};

uint32_t production_fold(const uint8_t* permutation) {
  qzd::rc4_state_t state{};
  std::copy(permutation, permutation + 256, state.s);
  return qzd::rc4_state_check(state);
}

}  // namespace

std::u16string spatial_index_name(const std::u16string& table) { return table + u"$$" + kShapeColumnName; }

table_spec_t shapefile_table(const std::string& shp_path, shapefile_table_info_t* info,
                             std::vector<std::string>* warnings) {
  table_spec_t table;
  table.name = table_name_of(shp_path);
  if (table.name.empty()) throw shapefile_database_error("no table name in " + shp_path);
  shapefile_reader_t reader(shp_path);
  reader.open();
  if (warnings)
    for (std::string& m : reader.take_messages()) warnings->push_back(std::move(m));
  DBFInfo* dbf = reader.dbf();

  // Attribute columns from the .dbf.
  const int fields = DBFGetFieldCount(dbf);
  std::set<std::u16string> names{upper(kShapeColumnName)};
  for (int f = 0; f < fields; ++f) {
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    int width = 0, decimals = 0;
    DBFGetFieldInfo(dbf, f, name, &width, &decimals);
    const char letter = DBFGetNativeFieldType(dbf, f);
    column_spec_t column;
    column.name = dbf_text(name);
    if (column.name.empty() || !names.insert(upper(column.name)).second)
      reader.fail("empty or repeated column name \"" + std::string(name) + "\" in " + reader.dbf_path());
    // A select names the row ids so: the field's values would be read as the ids.
    if (column.name == qzd::objectid_column_name())
      reader.fail(reader.dbf_path() + ": the field \"" + std::string(name) + "\" has the name a select gives the row ids");
    if (letter == 'N' || letter == 'F') column.type = decimals == 0 && width <= 9 ? 2 : 6;
    else column.type = 7;
    table.columns.push_back(column);
  }

  // Row r holds record r's attributes and record r's shape, whatever else the files hold.
  sunvex::bbox_t extent;
  table.rows.resize(reader.records());
  for (size_t r = 0; r < reader.records(); ++r) {
    std::vector<cell_value_t>& row = table.rows[r];
    row.resize(table.columns.size() + 1);
    const int record = static_cast<int>(r);
    for (int f = 0; f < fields; ++f) {
      if (DBFIsAttributeNULL(dbf, record, f)) continue;
      switch (table.columns[static_cast<size_t>(f)].type) {
        case 2:
          row[static_cast<size_t>(f)] = int64_t{DBFReadIntegerAttribute(dbf, record, f)};
          break;
        case 6:
          row[static_cast<size_t>(f)] = DBFReadDoubleAttribute(dbf, record, f);
          break;
        default: {
          const char* text = DBFReadStringAttribute(dbf, record, f);
          if (text == nullptr) reader.fail(reader.dbf_path() + ", record " + std::to_string(r + 1) + ": cannot be read");
          row[static_cast<size_t>(f)] = dbf_text(text);
        }
      }
    }
    reader.check_attributes(r);
    sunvex::shp_t shape = reader.shape(r);
    if (shape.size() == 0 || shape.num_points() == 0) continue;
    extent.expand(shape.extent());
    row.back() = std::move(shape);
  }
  if (warnings)
    for (std::string& m : reader.take_messages()) warnings->push_back(std::move(m));

  // The grid of the spatial index and the column's extent: the data's, a flat axis widened.
  if (extent.kind == sunvex::kBoxEmpty) extent = {sunvex::kBoxFinite, 0, 1, 0, 1};
  if (!(extent.xmax > extent.xmin)) extent.xmin -= 0.5, extent.xmax += 0.5;
  if (!(extent.ymax > extent.ymin)) extent.ymin -= 0.5, extent.ymax += 0.5;

  std::u16string projection;
  std::ifstream prj(with_extension(shp_path, ".prj"), std::ios::binary);
  if (prj) {
    const std::string wkt((std::istreambuf_iterator<char>(prj)), std::istreambuf_iterator<char>());
    projection = proj4_of_wkt(wkt);
    // The parameter text separates pairs with ';', so a definition cannot hold one.
    if (projection.find(u';') != std::u16string::npos) projection.clear();
    if (projection.empty() && warnings)
      warnings->push_back("the projection of " + shp_path + " is not readable; the table has none");
  }
  column_spec_t shape{kShapeColumnName, 8, u""};
  shape.meta = u"xmin=" + number_text(extent.xmin) + u";xmax=" + number_text(extent.xmax) + u";ymin=" +
               number_text(extent.ymin) + u";ymax=" + number_text(extent.ymax) + u";";
  if (!projection.empty()) shape.meta += u"projection_string_proj4=" + projection + u";";
  table.columns.push_back(shape);

  if (info) {
    info->name = table.name;
    info->rows = table.rows.size();
    info->columns = table.columns;
    info->extent = extent;
    info->projection = projection;
  }
  return table;
}

namespace {

// The database of the shapefiles: its bytes handed to `write` a page at a time where it is
// given, else kept in the result.
shapefile_database_t build_database_of(const std::vector<std::string>& shapefiles,
                                       const shapefile_database_options_t& options,
                                       const std::function<void(std::span<const uint8_t>)>* write) {
  if (shapefiles.empty() && !options.extend) throw shapefile_database_error("no shapefiles");
  if (options.ncells < 1) throw shapefile_database_error("the grid needs at least one cell per axis");
  if (options.key.size() > static_cast<size_t>(qzd::page_cipher_t::kMaxKeyLength))
    throw shapefile_database_error("the key is longer than the engine takes (48 bytes)");
  shapefile_database_t out;
  database_spec_t spec;
  spec.page_size = options.page_size;
  if (!options.key.empty()) {
    spec.key = options.key;
    spec.key_fold = production_fold;
  }
  std::set<std::u16string> names, sections;
  std::map<std::u16string, std::string> sources;  // table, shapefile
  for (const std::string& path : shapefiles) {
    shapefile_table_info_t info;
    table_spec_t table = shapefile_table(path, &info, &out.warnings);
    sources.emplace(table.name, path);
    if (!names.insert(upper(table.name)).second)
      throw shapefile_database_error("two shapefiles make the table " + platform::utf16_to_utf8(table.name));
    // Column trees are stored under the table's name cut to 32 units: those must differ.
    if (!sections.insert((u"TAB$$" + table.name).substr(0, 32)).second)
      throw shapefile_database_error("the table name " + platform::utf16_to_utf8(table.name) +
                                     " is too close to another one (the first 27 characters must differ)");
    const sunvex::bbox_t& e = info.extent;
    const std::u16string grid = u"xmin=" + number_text(e.xmin) + u";ymin=" + number_text(e.ymin) + u";xmax=" +
                                number_text(e.xmax) + u";ymax=" + number_text(e.ymax) + u";ncells=" +
                                ascii16(std::to_string(options.ncells)) + u";";
    spec.indexes.push_back({spatial_index_name(table.name), 261, 3, grid, {8}, {{table.name, u"", {kShapeColumnName}}}});
    spec.tables.push_back(std::move(table));
    out.tables.push_back(std::move(info));
  }

  // One full-text locator over the text columns of the shapefiles' tables.
  index_spec_t fulltext{kFulltextIndexName, 261, 4, u"", {7}, {}};
  std::vector<fulltext_text_t> texts;
  for (const table_spec_t& table : spec.tables) {
    index_table_t on{table.name, u"", {}};
    const auto t = static_cast<int32_t>(fulltext.tables.size());
    for (size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].type != 7) continue;
      const auto column = static_cast<int32_t>(on.columns.size());
      on.columns.push_back(table.columns[c].name);
      for (size_t r = 0; r < table.rows.size(); ++r)
        if (const auto* text = std::get_if<std::u16string>(&table.rows[r][c]); text && !text->empty())
          texts.push_back({t, column, static_cast<int64_t>(r + 1), *text});
    }
    if (!on.columns.empty()) fulltext.tables.push_back(std::move(on));
  }
  if (options.extend) options.extend(spec);
  if (!fulltext.tables.empty()) {
    spec.more = [&fulltext, &texts, more = std::move(spec.more)](ContainerWriter& writer) {
      if (more) more(writer);
      fulltext_index_spec_t ft;
      ft.name = fulltext.name;
      fulltext.params = write_fulltext_index(writer, ft, texts).params();
      writer.add_section({fulltext.name, 261, 0, 0, index_record(fulltext)});
    };
  }
  try {
    if (write != nullptr) build_database(spec, *write);
    else out.bytes = build_database(spec);
  } catch (const shapefile_database_error&) {
    throw;
  } catch (const row_does_not_fit_error& e) {
    // Named by its file and record, with the way out.
    const auto source = sources.find(e.table);
    const std::string where = source != sources.end() ? source->second : "table " + platform::utf16_to_utf8(e.table);
    throw shapefile_database_error(where + ": record " + std::to_string(e.id) + " does not fit a page of " +
                                   std::to_string(spec.page_size) + " bytes (column " + platform::utf16_to_utf8(e.column) +
                                   ", type " + std::to_string(e.type) + "); give a larger --page-size");
  } catch (const std::exception& e) {
    throw shapefile_database_error(std::string("cannot build the database: ") + e.what());
  } catch (const char* e) {
    throw shapefile_database_error(std::string("cannot build the database: ") + e);
  }
  return out;
}

}  // namespace

shapefile_database_t build_shapefile_database(const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options) {
  return build_database_of(shapefiles, options, nullptr);
}

shapefile_database_t build_shapefile_database(const std::string& path_out, const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options) {
  namespace fs = std::filesystem;
  const fs::path out(path_out);
  std::error_code ec;
  // A device or a pipe (/dev/stdout) is written as it is: there is no file to replace.
  if (!platform::output_in_place(path_out) && (fs::exists(fs::symlink_status(out, ec)) || fs::exists(out, ec))) {
    for (const std::string& shp : shapefiles)
      for (const char* ext : {".shp", ".shx", ".dbf", ".prj"}) {
        const std::string input = ext == std::string(".shp") ? shp : with_extension(shp, ext);
        std::error_code same_ec;
        if (fs::equivalent(out, input, same_ec))
          throw shapefile_database_error(path_out + ": is one of the inputs (" + input + "); nothing written");
      }
    if (fs::is_directory(out, ec)) throw shapefile_database_error(path_out + ": is a folder");
    if (!options.overwrite)
      throw shapefile_database_error(path_out + ": already exists; nothing written (--overwrite replaces it)");
  }
  // Written beside the output and renamed over it only once all of it is on disk: a failed
  // build never leaves a partial file, and never takes away the one that was there (a device
  // or a pipe is written as it is). The pages go to the file as they are laid out, so the
  // file is never held whole.
  platform::OutputFile file;
  if (!file.Open(path_out, 0644)) throw shapefile_database_error(path_out + ": cannot write (" + file.reason() + ")");
  // Pages are gathered into writes of 256 KiB.
  Bytes buffer;
  buffer.reserve(size_t{256} << 10);
  const std::function<void(std::span<const uint8_t>)> write = [&](std::span<const uint8_t> bytes) {
    if (buffer.size() + bytes.size() > buffer.capacity()) {
      file.Write(buffer.data(), buffer.size());
      buffer.clear();
    }
    if (bytes.size() > buffer.capacity()) file.Write(bytes);
    else buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  };
  // A failed build drops the new file (the output object's end), never what was at the path.
  shapefile_database_t built = build_database_of(shapefiles, options, &write);
  file.Write(buffer.data(), buffer.size());
  if (!file.Commit()) throw shapefile_database_error(path_out + ": cannot write (" + file.reason() + ")");
  return built;
}

}  // namespace mapbuild
