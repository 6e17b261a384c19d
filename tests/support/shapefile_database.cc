/*
 * Turns shapefiles into the bytes of a database. For a path, shapefile_table reads the shapes, the
 * .dbf attributes and the .prj projection into a table spec and fills a summary with the extent.
 * build_shapefile_database gathers those specs, gives each shapefile's table a spatial index whose
 * grid comes from that summary, collects the text cells for one shared full-text index, and passes
 * everything to build_database. The overload with an output path then writes the result to disk.
 * Failures detected here are thrown as shapefile_database_error, while an unreadable projection
 * just adds a warning.
 */
#include "tests/support/shapefile_database.h"

#include <proj.h>
#include <shapefil.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "db/file/page_cipher.h"
#include "platform/text_convert.h"
#include "tests/support/fulltext_writer.h"
#include "tests/support/shapefile_shapes.h"

namespace testsupport {

namespace {

// Widens byte by byte without decoding, so the input must be ASCII, as the number texts passed
// here are.
std::u16string ascii16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Shortest text that reads back as the same double, whatever the C locale says.
std::u16string number_text(double v) {
  // The shortest form of a double needs at most 24 characters, so 64 are enough and the result's
  // error code is not consulted.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return ascii16(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// A .dbf text: UTF-8 when it is well-formed UTF-8, else each byte one Latin-1 character.
std::u16string dbf_text(const char* bytes) { return platform::utf8_or_latin1_to_utf16(bytes); }

// A dot counts as the start of an extension when it comes after the last slash: "data.v1/roads"
// with ".dbf" gives "data.v1/roads.dbf", not "data.dbf".
std::string with_extension(const std::string& shp_path, const char* ext) {
  const size_t slash = shp_path.find_last_of('/');
  const size_t dot = shp_path.find_last_of('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? shp_path.substr(0, dot) : shp_path;
  return stem + ext;
}

// Cuts the folder and the last extension: "maps/roads.v2.shp" gives "roads.v2". A path ending in a
// slash gives an empty name, which shapefile_table refuses.
std::u16string table_name_of(const std::string& shp_path) {
  const size_t slash = shp_path.find_last_of('/');
  const std::string base = slash == std::string::npos ? shp_path : shp_path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  return platform::utf8_to_utf16(dot == std::string::npos || dot == 0 ? base : base.substr(0, dot));
}

// The PROJ.4 definition of a .prj text (WKT); empty when PROJ does not read it.
std::u16string proj4_of_wkt(const std::string& wkt) {
  // A context of its own keeps the silenced logging below from affecting other users of PROJ in
  // the process.
  PJ_CONTEXT* ctx = proj_context_create();
  if (ctx == nullptr) return {};
  proj_log_level(ctx, PJ_LOG_NONE);
  std::u16string out;
  if (PJ* crs = proj_create(ctx, wkt.c_str())) {
    if (const char* def = proj_as_proj_string(ctx, crs, PJ_PROJ_4, nullptr)) {
      // The returned text belongs to crs, so it is copied before proj_destroy.
      std::string text(def);
      // PROJ appends this marker to CRS definitions: "+proj=longlat +datum=WGS84 +no_defs
      // +type=crs" is stored without its last item.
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

// Folds a to z and leaves other characters alone, so "Roads" and "ROADS" count as the same name,
// but names differing in the case of an accented letter stay distinct.
std::u16string upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

// Lets a unique_ptr own the .dbf handle, so it is closed also when a column check throws.
struct dbf_closer {
  void operator()(DBFInfo* h) const { DBFClose(h); }
};

// shapelib's file hooks without its messages on standard error: failures are reported by
// the builder's own errors.
const SAHooks* quiet_hooks() {
  // Filled once, on first use, and kept until the program ends, so the returned pointer stays
  // valid for every caller.
  static const SAHooks hooks = [] {
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.Error = [](const char*) {};
    return h;
  }();
  return &hooks;
}

// Reads exactly 256 bytes from the pointer into a zeroed RC4 state and returns the production
// check value of that state.
uint32_t production_fold(const uint8_t* permutation) {
  qzd::rc4_state_t state{};
  std::copy(permutation, permutation + 256, state.s);
  return qzd::rc4_state_check(state);
}

}  // namespace

std::u16string spatial_index_name(const std::u16string& table) { return table + u"$$" + kShapeColumnName; }

// The shapes decide the number of rows, and the shape column comes last, after the .dbf fields in
// their order. Both info and warnings may be null.
table_spec_t shapefile_table(const std::string& shp_path, shapefile_table_info_t* info,
                             std::vector<std::string>* warnings) {
  // Opened just to report an unreadable file as this builder's error; the shapes themselves are
  // read by read_shapefile below.
  SHPHandle shp = SHPOpenLL(shp_path.c_str(), "rb", const_cast<SAHooks*>(quiet_hooks()));
  if (shp == nullptr) throw shapefile_database_error("cannot read the shapefile " + shp_path);
  SHPClose(shp);
  std::vector<sunvex::shp_t> shapes = shape_test::read_shapefile(shp_path);

  table_spec_t table;
  table.name = table_name_of(shp_path);
  if (table.name.empty()) throw shapefile_database_error("no table name in " + shp_path);

  // Attribute columns from the .dbf; a shapefile without one has none.
  std::unique_ptr<DBFInfo, dbf_closer> dbf(DBFOpenLL(with_extension(shp_path, ".dbf").c_str(), "rb", const_cast<SAHooks*>(quiet_hooks())));
  const int fields = dbf ? DBFGetFieldCount(dbf.get()) : 0;
  const int records = dbf ? DBFGetRecordCount(dbf.get()) : 0;
  // Starting with the shape column's name makes a .dbf field of that name, in any ASCII case, fail
  // as a repeated one.
  std::set<std::u16string> names{upper(kShapeColumnName)};
  for (int f = 0; f < fields; ++f) {
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    int width = 0, decimals = 0;
    DBFGetFieldInfo(dbf.get(), f, name, &width, &decimals);
    const char letter = DBFGetNativeFieldType(dbf.get(), f);
    column_spec_t column;
    column.name = dbf_text(name);
    if (column.name.empty() || !names.insert(upper(column.name)).second)
      throw shapefile_database_error("empty or repeated column name \"" + std::string(name) + "\" in " + shp_path);
    // Nine digits, at most 999999999, fit the int that DBFReadIntegerAttribute returns; ten may
    // not. So a width of 9 without decimals gives type 2, and a width of 10 gives type 6. Field
    // types other than N and F, dates included, become text.
    if (letter == 'N' || letter == 'F') column.type = decimals == 0 && width <= 9 ? 2 : 6;
    else column.type = 7;
    table.columns.push_back(column);
  }

  sunvex::bbox_t extent;
  table.rows.resize(shapes.size());
  for (size_t r = 0; r < shapes.size(); ++r) {
    std::vector<cell_value_t>& row = table.rows[r];
    // One cell more than the attributes, for the shape. Cells not assigned below keep their
    // default value: null attributes, rows beyond the last .dbf record, and shapes without points.
    row.resize(table.columns.size() + 1);
    const int record = static_cast<int>(r);
    for (int f = 0; f < fields && record < records; ++f) {
      if (DBFIsAttributeNULL(dbf.get(), record, f)) continue;
      switch (table.columns[static_cast<size_t>(f)].type) {
        case 2:
          row[static_cast<size_t>(f)] = int64_t{DBFReadIntegerAttribute(dbf.get(), record, f)};
          break;
        case 6:
          row[static_cast<size_t>(f)] = DBFReadDoubleAttribute(dbf.get(), record, f);
          break;
        default:
          row[static_cast<size_t>(f)] = dbf_text(DBFReadStringAttribute(dbf.get(), record, f));
      }
    }
    if (shapes[r].size() == 0 || shapes[r].num_points() == 0) continue;
    // Has to come before the next line, which moves the shape out of the vector.
    extent.expand(shapes[r].extent());
    row.back() = std::move(shapes[r]);
  }

  // The grid of the spatial index and the column's extent: the data's, a flat axis widened.
  if (extent.kind == sunvex::kBoxEmpty) extent = {sunvex::kBoxFinite, 0, 1, 0, 1};
  // A single point at x = 7 gets the range 6.5 to 7.5, so the axis has a width above zero.
  if (!(extent.xmax > extent.xmin)) extent.xmin -= 0.5, extent.xmax += 0.5;
  if (!(extent.ymax > extent.ymin)) extent.ymin -= 0.5, extent.ymax += 0.5;

  std::u16string projection;
  std::ifstream prj(with_extension(shp_path, ".prj"), std::ios::binary);
  if (prj) {
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string wkt((std::istreambuf_iterator<char>(prj)), std::istreambuf_iterator<char>());
    projection = proj4_of_wkt(wkt);
    // The parameter text separates pairs with ';', so a definition cannot hold one.
    if (projection.find(u';') != std::u16string::npos) projection.clear();
    // Reached when a .prj exists but gives no usable definition; a shapefile without one gets no
    // warning.
    if (projection.empty() && warnings)
      warnings->push_back("the projection of " + shp_path + " is not readable; the table has none");
  }
  column_spec_t shape{kShapeColumnName, 8, u""};
  shape.meta = u"xmin=" + number_text(extent.xmin) + u";xmax=" + number_text(extent.xmax) + u";ymin=" +
               number_text(extent.ymin) + u";ymax=" + number_text(extent.ymax) + u";";
  if (!projection.empty()) shape.meta += u"projection_string_proj4=" + projection + u";";
  // Added after the rows are filled, because the loops above take table.columns to hold the
  // attribute columns alone.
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

shapefile_database_t build_shapefile_database(const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options) {
  if (shapefiles.empty()) throw shapefile_database_error("no shapefiles");
  if (options.ncells < 1) throw shapefile_database_error("the grid needs at least one cell per axis");
  if (options.key.size() > static_cast<size_t>(qzd::page_cipher_t::kMaxKeyLength))
    throw shapefile_database_error("the key is longer than the engine takes (48 bytes)");
  shapefile_database_t out;
  database_spec_t spec;
  spec.page_size = options.page_size;
  // With an empty key neither the key nor its fold function is set in the spec.
  if (!options.key.empty()) {
    spec.key = options.key;
    spec.key_fold = production_fold;
  }
  std::set<std::u16string> names, sections;
  for (const std::string& path : shapefiles) {
    shapefile_table_info_t info;
    table_spec_t table = shapefile_table(path, &info, &out.warnings);
    if (!names.insert(upper(table.name)).second)
      throw shapefile_database_error("two shapefiles make the table " + platform::utf16_to_utf8(table.name));
    // Column trees are stored under the table's name cut to 32 units: those must differ.
    if (!sections.insert((u"TAB$$" + table.name).substr(0, 32)).second)
      throw shapefile_database_error("the table name " + platform::utf16_to_utf8(table.name) +
                                     " is too close to another one (the first 27 characters must differ)");
    const sunvex::bbox_t& e = info.extent;
    // The same numbers as in the shape column's parameters, but ymin comes before xmax here. An
    // extent of 0 to 1 on both axes with 16 cells gives "xmin=0;ymin=0;xmax=1;ymax=1;ncells=16;".
    const std::u16string grid = u"xmin=" + number_text(e.xmin) + u";ymin=" + number_text(e.ymin) + u";xmax=" +
                                number_text(e.xmax) + u";ymax=" + number_text(e.ymax) + u";ncells=" +
                                ascii16(std::to_string(options.ncells)) + u";";
    spec.indexes.push_back({spatial_index_name(table.name), 261, 3, grid, {8}, {{table.name, u"", {kShapeColumnName}}}});
    // Moved after the index entry above has copied the table's name.
    spec.tables.push_back(std::move(table));
    out.tables.push_back(std::move(info));
  }

  // One full-text locator over the text columns of the shapefiles' tables.
  index_spec_t fulltext{kFulltextIndexName, 261, 4, u"", {7}, {}};
  std::vector<fulltext_text_t> texts;
  for (const table_spec_t& table : spec.tables) {
    index_table_t on{table.name, u"", {}};
    // The position this table will have in the full-text index, not in spec.tables: tables without
    // text columns are not added and take no number.
    const auto t = static_cast<int32_t>(fulltext.tables.size());
    for (size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].type != 7) continue;
      // Counts text columns alone: in a table of a number followed by two texts, the texts get 0
      // and 1.
      const auto column = static_cast<int32_t>(on.columns.size());
      on.columns.push_back(table.columns[c].name);
      // Row numbers start at 1, so row 0 is recorded as 1. Empty and unset cells add no text.
      for (size_t r = 0; r < table.rows.size(); ++r)
        if (const auto* text = std::get_if<std::u16string>(&table.rows[r][c]); text && !text->empty())
          texts.push_back({t, column, static_cast<int64_t>(r + 1), *text});
    }
    if (!on.columns.empty()) fulltext.tables.push_back(std::move(on));
  }
  // Runs after the texts are collected, so rows it adds or changes do not reach the full-text
  // index.
  if (options.extend) options.extend(spec);
  if (!fulltext.tables.empty()) {
    // Holds fulltext and texts by reference, so build_database must run before this function
    // returns. A callback already set by extend is moved in and runs first.
    spec.more = [&fulltext, &texts, more = std::move(spec.more)](ContainerWriter& writer) {
      if (more) more(writer);
      fulltext_index_spec_t ft;
      ft.name = fulltext.name;
      // The parameters are known once the index is written, so the index record is made after
      // this.
      fulltext.params = write_fulltext_index(writer, ft, texts).params();
      writer.add_section({fulltext.name, 261, 0, 0, index_record(fulltext)});
    };
  }
  try {
    out.bytes = build_database(spec);
  } catch (const shapefile_database_error&) {
    // Passes the builder's own errors on unchanged, without the prefix added below.
    throw;
  } catch (const std::exception& e) {
    // Other exceptions, and the plain character strings caught below, become the one error type
    // callers handle.
    throw shapefile_database_error(std::string("cannot build the database: ") + e.what());
  } catch (const char* e) {
    throw shapefile_database_error(std::string("cannot build the database: ") + e);
  }
  return out;
}

// The database is built completely before the output is opened, so a failed build leaves an
// existing file untouched.
shapefile_database_t build_shapefile_database(const std::string& path_out, const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options) {
  shapefile_database_t out = build_shapefile_database(shapefiles, options);
  std::ofstream file(path_out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.bytes.data()), static_cast<std::streamsize>(out.bytes.size()));
  // Closing flushes the buffered bytes, so the check below also sees a write that fails at the
  // very end.
  file.close();
  if (!file) throw shapefile_database_error("cannot write " + path_out);
  return out;
}

}  // namespace testsupport
