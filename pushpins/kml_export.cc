/*
 * Turns a layer tree into KML text and PNG icons, and stores both as separate files or one
 * archive. `DocumentText` resets the exporter's state and walks the layers. For each feature
 * layer, the legend symbols become styles first, filling `styles_` and `icons_`, and the rows that
 * follow find their style through `StyleOf`. `Export` picks the form from the target's name,
 * builds the text, and then hands text and `icons_` to the zip functions or writes them through
 * `OutputFile` objects with an undo path. `export_pushpins` wraps one such run and turns
 * exceptions into a result.
 */
#include "pushpins/kml_export.h"

#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/shape.h"
#include "core/variant.h"
#include "core/zip.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/shape_io.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/legend_classes.h"
#include "map/renderer.h"
#include "platform/output_file.h"
#include "platform/text_convert.h"

namespace Pexlor::Pushpins {

namespace {

using qzd::qzd_variant_t;
using sunvex::str_t;

std::string text_utf8(const str_t& text) { return platform::utf16_to_utf8(text.view()); }

// "%f": six decimals, "." whatever the locale.
std::string fixed6(double value) {
  // The largest double has 309 digits before the point, so with sign, point and six decimals it
  // fits in 400. `to_chars` writes no terminator, hence the string built from the range.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return error == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

// "%.2x%.2x%.2x%.2x" of alpha, blue, green, red (the colour keeps red in its low byte).
std::string kml_colour(uint32_t c) {
  // The high byte comes first: 0x800000FF, a half-transparent red, gives "800000ff".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const int shift : {24, 16, 8, 0}) {
    const uint32_t b = (c >> shift) & 0xFF;
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Millimetres to whole pixels: truncated at the transform's DPI, floor(mm + 0.5) without
// one or for 0.
int32_t whole_pixels(double mm, const DisplayTransform* t) {
  // 0.03937 is inches per millimetre: 0.5 mm at 96 DPI is 1.89 and becomes 1 pixel.
  double px = (t != nullptr && mm != 0) ? mm * t->dpi * 0.03937 : std::floor(mm + 0.5);
  if (!std::isfinite(px)) return 0;
  // Converting a float outside the range of int32_t is undefined, so the value is bounded before
  // the cast; NaN and infinity have already left as 0.
  px = std::clamp(px, -100000.0, 100000.0);
  return static_cast<int32_t>(static_cast<float>(px));
}

// The symbol that decides a style's form: a multi-layer symbol's first picture marker, or
// its first layer.
Symbol* style_symbol(Symbol* symbol) {
  // A picture marker wins wherever it stands among the layers. A multi-layer symbol without layers
  // gives null, for which `StyleText` writes nothing.
  auto* multi = symbol_as<MultiLayerSymbol>(symbol, type_ids::kMultiLayerSymbol);
  if (multi == nullptr) return symbol;
  for (int32_t i = 0; i < multi->Count(); ++i) {
    if (symbol_as<Symbol>(multi->Child(i), type_ids::kPictureMarkerSymbol) != nullptr) return multi->Child(i);
  }
  return multi->Count() > 0 ? multi->Child(0) : nullptr;
}

std::string line_style(LineSymbol* line, const DisplayTransform* t) {
  return "<LineStyle>\n<color>" + kml_colour(line->Color) + "</color>\n<width>" +
         std::to_string(whole_pixels(line->Width, t)) + "</width>\n</LineStyle>\n";
}

// libpng's output into a byte vector.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  // The pointer is the vector that `encode_icon` registered with `png_set_write_fn`; each call
  // adds the next piece at its end.
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// The bytes go straight into the vector, so a flush has nothing to do.
void png_no_flush(png_structp) {}

// The 32-bit bottom-up picture as an RGBA PNG with sBIT 8 and the "Description" text.
bool encode_icon(const Bitmap& bitmap, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(2000);
  if (bitmap.format != kBitmap32 || bitmap.pixels == nullptr || bitmap.width <= 0 || bitmap.height <= 0) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // PNG wants the top row first while the bitmap stores the bottom row first: with height 3, row 0
  // points at stored row 2. The vector is built before `setjmp`, so a jump back from libpng skips
  // neither its construction nor its destructor.
  std::vector<png_bytep> rows(static_cast<size_t>(bitmap.height));
  const size_t stride = bitmap.Stride();
  for (int32_t r = 0; r < bitmap.height; ++r)
    rows[static_cast<size_t>(r)] = bitmap.pixels + stride * static_cast<size_t>(bitmap.height - 1 - r);
  // libpng reports an error by jumping back here with a nonzero value. Both structs are freed and
  // the partial output is dropped, so a false result comes with an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.clear();
    return false;
  }
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width), static_cast<png_uint_32>(bitmap.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color_8 bits{};
  bits.red = bits.green = bits.blue = bits.alpha = 8;
  png_set_sBIT(png, info, &bits);
  char key[] = "Description";
  char text[] = "raiiDC::savePng() Data";
  png_text chunk{};
  chunk.compression = PNG_TEXT_COMPRESSION_NONE;
  chunk.key = key;
  chunk.text = text;
  // The length leaves out the terminating zero that `sizeof` counts.
  chunk.text_length = sizeof text - 1;
  png_set_text(png, info, &chunk, 1);
  png_write_info(png, info);
  // The pixels lie in memory as blue, green, red, alpha; libpng swaps them while writing. Such
  // transformations have to be set after `png_write_info` and before the first row.
  png_set_bgr(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The folder part of a path, with its closing '/' ("" for a bare name).
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string kml_escape_name(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Working byte by byte is correct for UTF-8, because the bytes of a multi-byte character are all
  // 0x80 or above and cannot match these four.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string kml_cdata(const std::string& text) {
  // "]]>" would end the section: it is split into "]]" and ">" in two sections.
  std::string out = "<![CDATA[";
  // `from` is the first byte not yet copied. After a split it stands on the ">", which opens the
  // next section: "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
  size_t from = 0;
  for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
    out.append(text, from, at + 2 - from);
    out += "]]><![CDATA[";
    from = at + 2;
  }
  out.append(text, from, std::string::npos);
  out += "]]>";
  return out;
}

PinIcon render_pin_icon(Symbol* symbol, DisplayTransform* transform) {
  PinIcon icon;
  auto* marker = symbol_as<MarkerSymbol>(symbol, type_ids::kMarkerSymbol);
  double size = marker != nullptr ? marker->Size : 0;
  // A 4.5 mm marker at 96 DPI measures 17.008, is cut to 17 and made even below: 18 pixels, with a
  // scale of 18 / 33 = "0.545455".
  double px = (transform != nullptr && size != 0) ? size * transform->dpi * 0.03937 : std::floor(size + 0.5);
  // NaN has to go before the clamp, which cannot order it, and before the integer cast.
  if (!std::isfinite(px)) px = 0;
  int32_t side = static_cast<int32_t>(static_cast<float>(std::clamp(px, 0.0, 1024.0)));
  if (side % 2 != 0) ++side;
  int32_t w = side, h = side;
  // A picture marker takes its picture's own pixel size, in place of the size in millimetres, and
  // this is not rounded to even.
  if (auto* picture = symbol_as<PictureMarkerSymbol>(symbol, type_ids::kPictureMarkerSymbol);
      picture != nullptr && picture->Picture() != nullptr) {
    w = std::clamp(picture->Picture()->width, 0, 1024);
    h = std::clamp(picture->Picture()->height, 0, 1024);
  }
  icon.width = w;
  icon.height = h;
  icon.scale = fixed6(static_cast<double>(std::max(w, h)) / 33);
  // The scale is already set here, so an icon without area still returns one, with an empty `png`.
  if (w <= 0 || h <= 0) return icon;
  BitmapCanvas canvas(static_cast<float>(w), static_cast<float>(h), true);
  canvas.Clear(kTransparentWhite, nullptr);
  // The shape the symbol's kind takes in a swatch.
  Symbol* kind = symbol;
  if (auto* multi = symbol_as<MultiLayerSymbol>(symbol, type_ids::kMultiLayerSymbol); multi != nullptr && multi->Count() > 0)
    kind = multi->Child(0);
  // Marker: the centre point. Line: a horizontal stroke with a margin of 1/25 at each end, from 2
  // to 48 in a width of 50. Fill: a rectangle whose fifth point repeats the first to close the
  // ring. Other kinds leave `points` empty and are not drawn.
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  std::vector<PointF> points;
  if (symbol_as<Symbol>(kind, type_ids::kMarkerSymbol) != nullptr) {
    points = {{fw / 2, fh / 2}};
  } else if (symbol_as<Symbol>(kind, type_ids::kLineSymbol) != nullptr) {
    points = {{fw / 25, fh / 2}, {24 * fw / 25, fh / 2}};
  } else if (symbol_as<Symbol>(kind, type_ids::kFillSymbol) != nullptr) {
    points = {{fw / 25, fh / 16}, {24 * fw / 25, fh / 16}, {24 * fw / 25, 15 * fh / 16}, {fw / 25, 15 * fh / 16},
              {fw / 25, fh / 16}};
  }
  // Without a transform nothing is drawn, and the cleared transparent picture is what gets
  // encoded.
  if (!points.empty() && transform != nullptr) {
    // The symbol is drawn through a transform of its own: the caller's DPI keeps its size in
    // pixels, while the extent is the icon's rectangle, so the caller's transform stays unchanged.
    DisplayTransform own(RectF{0, 0, fw, fh}, 0, transform->dpi, 1.0);
    own.FitExtent(sunvex::finite_bbox(0, 0, fw, fh));
    DrawContext ctx;
    ctx.canvas = &canvas;
    ctx.transformation = &own;
    const int32_t count = static_cast<int32_t>(points.size());
    canvas.BeginDraw();
    symbol->SetupDraw(ctx);
    symbol->DrawDevice(ctx, points.data(), &count, 1);
    canvas.EndDraw();
    // Prepared for the icon: the map's next drawing prepares it again.
    symbol->SetDirty();
  }
  // A failed encoding leaves `png` empty, while width, height and scale stay valid.
  encode_icon(*canvas.GetBitmap(), icon.png);
  return icon;
}

std::string KmlExporter::StyleText(Symbol* symbol, const std::string& id) {
  // The chosen layer alone decides the form and supplies colour, width and icon; the other layers
  // of a multi-layer symbol do not show in the style.
  Symbol* form = style_symbol(symbol);
  if (form == nullptr) return std::string();
  const std::string open = "<Style id=\"" + id + "\">\n";
  if (form->QueryType(type_ids::kMarkerSymbol) != nullptr) {
    // This one string is the link in the document, the key in `icons_`, the entry name in the
    // archive and the path below the target's folder. They have to stay identical for the link to
    // lead to the icon.
    const std::string name = "images/" + id + ".png";
    PinIcon icon = render_pin_icon(form, transform_);
    // A document written without its icons names none.
    if (!with_icons_) return open + "<IconStyle scale=\"" + icon.scale + "\">\n</IconStyle>\n</Style>\n";
    icons_[name] = std::move(icon.png);
    return open + "<IconStyle scale=\"" + icon.scale + "\">\n<Icon>\n<href>" + name +
           "</href>\n</Icon>\n</IconStyle>\n</Style>\n";
  }
  if (auto* line = symbol_as<LineSymbol>(form, type_ids::kLineSymbol)) return open + line_style(line, transform_) + "</Style>\n";
  if (auto* fill = symbol_as<FillSymbol>(form, type_ids::kFillSymbol)) {
    auto* outline = symbol_as<LineSymbol>(fill->Outline(), type_ids::kLineSymbol);
    auto* simple = symbol_as<SimpleFillSymbol>(form, type_ids::kSimpleFillSymbol);
    // A simple fill of type 1 keeps its colour element but is written with fill 0.
    const bool hollow = simple != nullptr && simple->Type() == 1;
    return open + (outline != nullptr ? line_style(outline, transform_) : std::string()) + "<PolyStyle><color>" +
           kml_colour(fill->Color) + "</color>\n<outline>" + (outline != nullptr ? "1" : "0") + "</outline>\n<fill>" +
           (hollow ? "0" : "1") + "</fill>\n</PolyStyle></Style>\n";
  }
  return std::string();
}

const KmlExporter::Style* KmlExporter::StyleOf(Symbol* symbol) {
  if (symbol == nullptr) return nullptr;
  // The same object is the cheap and usual match. Otherwise the serialized contents are compared,
  // so an equal copy finds its style too. The first match wins, and styles of earlier layers in
  // the document count as well. The pointer returned points into `styles_` and is good until the
  // next style is added.
  for (const Style& s : styles_) {
    if (s.symbol == symbol) return &s;
  }
  for (const Style& s : styles_) {
    try {
      if (serialized_equal(*s.symbol, *symbol)) return &s;
    } catch (...) {
      // A comparison that fails counts as unequal.
    }
  }
  return nullptr;
}

void KmlExporter::LayerText(MapLayer* layer, std::string& out, int depth) {
  // The top layer has depth 0, so layers down to depth 64 are written and deeper ones are left
  // out, which bounds the recursion.
  if (layer == nullptr || depth > 64) return;
  if (auto* group = query_type<GroupLayer>(layer, map_type_ids::kGroupLayer)) {
    std::vector<MapLayer*> children;
    std::string name;
    {
      // The name and the child pointers are copied under the group's lock, which is released
      // before the recursion; the group is not held locked while its children's rows are read.
      platform::CriticalSectionLock hold(group->Lock());
      name = text_utf8(group->GetName());
      for (int32_t i = 0; i < group->GetLayers().Count(); ++i) children.push_back(group->GetLayers().At(i));
    }
    out += "<Folder>\n<name>" + kml_escape_name(name) + "</name>\n";
    for (MapLayer* child : children) LayerText(child, out, depth + 1);
    out += "</Folder>\n";
    return;
  }
  if (auto* feature = query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer)) FeatureLayerText(feature, out);
}

void KmlExporter::FeatureLayerText(FeatureLayer* layer, std::string& out) {
  ShapeRenderer* shapes = nullptr;
  LabelRenderer* labels = nullptr;
  GeoDatabase::FeatureClass* table = nullptr;
  std::string layer_name;
  {
    // The lock covers just the gathering of pointers and name. The first shape renderer and the
    // first label renderer count; later ones are ignored.
    platform::CriticalSectionLock hold(layer->Lock());
    for (int32_t i = 0; i < layer->RendererCount(); ++i) {
      Renderer* r = layer->RendererAt(i);
      if (r == nullptr) continue;
      if (shapes == nullptr) shapes = static_cast<ShapeRenderer*>(r->QueryType(map_type_ids::kShapeRenderer));
      if (labels == nullptr) labels = static_cast<LabelRenderer*>(r->QueryType(map_type_ids::kLabelRenderer));
    }
    table = layer->GetFeatureClass();
    layer_name = text_utf8(layer->GetName());
  }
  // Without a shape renderer the layer leaves no trace in the document, not even an empty folder.
  if (shapes == nullptr) return;
  SymbolAssigner* assigner = shapes->GetAssigner();
  if (assigner != nullptr) {
    if (auto* classes = static_cast<LegendClasses*>(assigner->QueryType(map_type_ids::kLegendClasses))) {
      for (int32_t j = 0; j < classes->ClassCount(); ++j) {
        Symbol* symbol = classes->ClassSymbol(j);
        if (symbol == nullptr) continue;
        // The number is the count of styles so far in the whole document: if an earlier layer used
        // style0 to style2, this one starts at style3. A class without a symbol uses up no number.
        const std::string id = "style" + std::to_string(styles_.size());
        out += StyleText(symbol, id);
        styles_.push_back({symbol, id});
      }
    }
  }
  out += "<Folder>\n<name>" + kml_escape_name(layer_name) + "</name>\n";
  if (table != nullptr) {
    GeoDatabase::QueryFilter all;
    for (int32_t i = 0; i < table->FieldCount(); ++i) all.SubFields.insert(table->Field(i)->Name);
    // The assigner names the fields it needs to choose a symbol; they are requested along with the
    // table's own, for the `SymbolFor` call on each row.
    if (assigner != nullptr) {
      FieldSet fields;
      assigner->PrepareFields(fields);
      for (const str_t& f : fields) all.SubFields.insert(f);
    }
    GeoDatabase::CursorRef rows(table, table->OpenCursor(&all));
    // The walk starts at Reset: a database table's cursor has no row before it.
    if (rows && rows->Reset()) {
      // The columns are looked up once, before the walk. A negative index means the column is
      // missing, and each use below tests for it.
      const int32_t oid_at = rows->FieldIndex(str_t(u"OID"));
      const int32_t shape_at = rows->FieldIndex(shapes->ShapeField.empty() ? str_t(u"Shape") : shapes->ShapeField);
      const int32_t label_at = labels != nullptr ? rows->FieldIndex(labels->LabelField) : -1;
      const int32_t description_at = rows->FieldIndex(str_t(u"DESCRIPTIO"));
      const int32_t created_at = rows->FieldIndex(str_t(u"CR_DATE"));
      const int32_t updated_at = rows->FieldIndex(str_t(u"UP_DATE"));
      const int32_t valid_at = rows->FieldIndex(str_t(u"VALID"));
      const auto text_of = [&](int32_t at) -> std::string {
        // A missing column, a null cell and a value of a type not listed all give an empty text.
        const qzd_variant_t* v = at >= 0 ? rows->ValueCell(at) : nullptr;
        if (v == nullptr) return std::string();
        switch (v->type()) {
          case qzd::variant_type::kString: return text_utf8(v->Get<str_t>());
          case qzd::variant_type::kInt16: return std::to_string(v->Get<int16_t>());
          case qzd::variant_type::kInt32: return std::to_string(v->Get<int32_t>());
          case qzd::variant_type::kInt64: return std::to_string(v->Get<int64_t>());
          case qzd::variant_type::kDouble: return fixed6(v->Get<double>());
          default: return std::string();
        }
      };
      const auto date_of = [&](int32_t at, const char* tag) -> std::string {
        // A missing column or an empty value leaves the element out. A value of another type is an
        // error that ends the whole export, not just this row.
        if (at < 0) return std::string();
        const qzd_variant_t* v = rows->ValueCell(at);
        if (v == nullptr || v->type() == qzd::variant_type::kEmpty) return std::string();
        if (v->type() != qzd::variant_type::kDateTime)
          throw Pexlor::UserMessageException(u"qzd_variant_t::Get() Invalid variant type");
        return std::string("<") + tag + ">" + text_utf8(GeoDatabaseShape::FormatIsoDate(v->Get<sunvex::datetime_t>())) +
               "</" + tag + ">\n";
      };
      while (rows->MoveNext()) {
        // A row is skipped when VALID holds the 32-bit integer 0. Without the column, or with a
        // value of another type, the row counts as live.
        if (valid_at >= 0) {
          const qzd_variant_t* valid = rows->ValueCell(valid_at);
          if (valid != nullptr && valid->type() == qzd::variant_type::kInt32 && valid->Get<int32_t>() == 0) continue;
        }
        const qzd_variant_t* shape = shape_at >= 0 ? rows->ValueCell(shape_at) : nullptr;
        if (shape == nullptr || shape->type() != qzd::variant_type::kShape) continue;
        const sunvex::shp_t& s = shape->Get<sunvex::shp_t>();
        if (s.num_points() <= 0) continue;
        // A placemark has one coordinate, so a shape with several points is represented by its
        // first.
        const sunvex::xy_t p = s.point(0);
        // Counted after all the skips above, so `count_` equals the number of placemarks written.
        ++count_;
        // The object id stands in when the label column is missing, not when its value is empty:
        // such a row gets an empty name.
        std::string name = label_at >= 0 ? text_of(label_at) : text_of(oid_at);
        out += "<Placemark>\n<name>" + kml_escape_name(name) + "</name>\n<description>\n" +
               kml_cdata(text_of(description_at)) + "</description>\n<Point>\n<coordinates>" + fixed6(p.x) + "," +
               fixed6(p.y) + ",0.000000</coordinates>\n</Point>\n";
        out += date_of(created_at, "creation_date");
        out += date_of(updated_at, "update_date");
        if (assigner != nullptr) {
          if (const Style* style = StyleOf(assigner->SymbolFor(*rows.get()))) out += "<styleUrl>#" + style->id + "</styleUrl>\n";
        }
        out += "</Placemark>\n";
      }
    }
  }
  out += "</Folder>\n";
}

std::string KmlExporter::DocumentText(MapLayer* layer, bool with_icons) {
  // `StyleText` reads this flag during the walk, so it is set first. Clearing the styles restarts
  // the numbering at style0; count and icons stay after the call for `Export` and the accessors.
  with_icons_ = with_icons;
  count_ = 0;
  styles_.clear();
  icons_.clear();
  // Strict KML 2.2 readers take only a "kml" root in the KML namespace around the Document.
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n";
  LayerText(layer, out, 0);
  out += "</Document>\n</kml>\n";
  return out;
}

bool kmz_bytes(const std::string& kml_name, const std::string& kml,
               const std::map<std::string, std::vector<uint8_t>>& icons, std::vector<uint8_t>* bytes, int* error) {
  // `ZipWriter` writes to a file descriptor, so an anonymous file in memory takes the place of a
  // file on disk.
  const int memory = ::memfd_create("kmz", MFD_CLOEXEC);
  if (memory < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  const auto wide = [](const std::string& s) { return str_t(std::u16string_view(platform::utf8_to_utf16(s))); };
  sunvex::ZipWriter zip;
  // The chain stops at the first failure, and the loop below then adds nothing more.
  bool ok = zip.Open(memory) && zip.AddEntry(kml.data(), wide(kml_name), static_cast<int32_t>(kml.size()), true) &&
            zip.AddEntry(nullptr, str_t(u"images/"), 0, false);
  for (const auto& [name, png] : icons) {
    if (!ok) break;
    ok = zip.AddEntry(png.data(), wide(name), static_cast<int32_t>(png.size()), false);
  }
  // `Close` stands on the left so that it also runs after a failed entry; the error number is read
  // after it.
  ok = zip.Close() && ok;
  int failure = ok ? 0 : zip.ErrorNumber();
  struct stat st {};
  if (ok && ::fstat(memory, &st) != 0) {
    ok = false;
    failure = errno;
  }
  if (ok) {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < bytes->size()) {
      // `pread` takes its own offset, so the position the zip writer left behind does not matter.
      // An interrupted call is repeated; an end before the expected size counts as failure with
      // error -1.
      const ssize_t n = ::pread(memory, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        failure = n < 0 ? errno : -1;
      } else {
        got += static_cast<size_t>(n);
      }
    }
  }
  ::close(memory);
  // `failure` was saved before `close`, which could have changed `errno`.
  if (!ok && error != nullptr) *error = failure;
  return ok;
}

bool write_kmz(const std::string& path, const std::string& kml_name, const std::string& kml,
               const std::map<std::string, std::vector<uint8_t>>& icons, std::string* reason, int* error) {
  platform::OutputFile out;
  bool ok = out.Open(path, 0644);
  if (ok) {
    const auto wide = [](const std::string& s) { return str_t(std::u16string_view(platform::utf8_to_utf16(s))); };
    sunvex::ZipWriter zip;
    ok = zip.Open(out.fd()) && zip.AddEntry(kml.data(), wide(kml_name), static_cast<int32_t>(kml.size()), true) &&
         zip.AddEntry(nullptr, str_t(u"images/"), 0, false);
    for (const auto& [name, png] : icons) {
      if (!ok) break;
      ok = zip.AddEntry(png.data(), wide(name), static_cast<int32_t>(png.size()), false);
    }
    // The archive is closed before the file is committed, because a zip's directory is written at
    // its end.
    ok = zip.Close() && ok;
    // `Commit` overwrites `ok` on the next line, so a zip error has to be passed to `out` first or
    // it would be lost.
    if (!ok) out.Fail(zip.ErrorNumber());
    ok = out.Commit();
  }
  if (!ok && reason != nullptr) *reason = out.reason();
  if (!ok && error != nullptr) *error = out.error();
  return ok;
}

int32_t KmlExporter::Export(const std::string& target, MapLayer* layer) {
  reason_.clear();
  error_number_ = 0;
  // Checked before any file is opened, so this error leaves the target untouched.
  if (transform_ == nullptr) throw Pexlor::UserMessageException(kSetDisplayTransformation);
  // Records the reason and returns the exception without throwing it; each caller writes the
  // `throw` itself.
  const auto cannot_write = [this](std::string reason, int error) {
    reason_ = std::move(reason);
    error_number_ = error;
    return Pexlor::UserMessageException(kCannotWriteFile);
  };
  const bool kmz = !target.empty() && (target.back() == 'z' || target.back() == 'Z');
  if (kmz) {
    const std::string text = DocumentText(layer);
    // `AddEntry` takes the length as int32_t, so a longer text would not survive the cast.
    if (text.size() > 0x7FFFFFF0u) throw Pexlor::UserMessageException(kCannotWriteFile);
    // "Pins.KMZ" gives the entry name "pins.kml". Only ASCII letters are lowered; other bytes of a
    // UTF-8 name stay. The name cannot be empty, since the target ends in "z".
    std::string name = file_name_of(target);
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    name.back() = 'l';
    if (in_place_writer_) {
      // Opened to learn whether the target is written in place. If it is not, this object goes out
      // of scope uncommitted and `write_kmz` opens the target again.
      platform::OutputFile out;
      if (!out.Open(target, 0644)) throw cannot_write(out.reason(), out.error());
      if (out.in_place()) {
        // The archive is made in memory, then written by the writer given.
        std::vector<uint8_t> bytes;
        int error = 0;
        if (!kmz_bytes(name, text, icons_, &bytes, &error)) {
          out.Fail(error);
          out.Abort();
          throw cannot_write(platform::output_error_text(error), error);
        }
        if (!in_place_writer_(out, bytes) || !out.Commit()) throw cannot_write(out.reason(), out.error());
        return count_;
      }
    }
    std::string reason;
    int error = 0;
    if (!write_kmz(target, name, text, icons_, &reason, &error)) throw cannot_write(reason, error);
    return count_;
  }
  // The document and its icons are each written whole into a new file beside its name; only
  // once every one of them is written do they take their names, the icons first (a document
  // is never left naming icons that are not there). A failed export leaves none of them,
  // nor an "images" folder it made, and neither does a signal that ends the program on the
  // way: the folder it made and the icons it placed are listed for removal until the
  // document is in place. A KML written to a device or a pipe (/dev/stdout, to be read as
  // text) goes without them and names none: no folder is made beside a device.
  platform::OutputFile out;
  // The target is opened before the text is made, because `in_place()` decides whether the
  // document may name icons.
  if (!out.Open(target, 0644)) throw cannot_write(out.reason(), out.error());
  const std::string text = DocumentText(layer, !out.in_place());
  if (text.size() > 0x7FFFFFF0u) throw Pexlor::UserMessageException(kCannotWriteFile);
  const std::string images = folder_of(target) + "images";
  bool made_images = false;
  struct icon_file_t {
    std::string path;
    bool is_new = false;  // no file had its name before
    bool placed = false;  // renamed to its name
    int listed = -1;      // its place on the list a signal's end removes, once placed
    std::unique_ptr<platform::OutputFile> file;
  };
  std::vector<icon_file_t> icon_files;
  int images_listed = -1;
  // Takes what was listed off the list a signal's end removes.
  const auto unlist = [&] {
    // The indices return to -1, which marks an entry as not listed.
    platform::keep_on_signal(images_listed);
    images_listed = -1;
    for (icon_file_t& icon : icon_files) {
      platform::keep_on_signal(icon.listed);
      icon.listed = -1;
    }
  };
  // Takes away what this export made, as far as it got.
  const auto undo = [&](std::string reason, int error) {
    // Unplaced files are aborted and new icons deleted; an icon that replaced an older file stays.
    // The folder goes after its contents, because `rmdir` removes empty folders only. The signal
    // list is cleared after that, so a signal during the clean-up still finds its entries.
    out.Abort();
    for (icon_file_t& icon : icon_files) {
      if (!icon.placed) icon.file->Abort();
      else if (icon.is_new) ::unlink(icon.path.c_str());
    }
    if (made_images) ::rmdir(images.c_str());
    unlist();
    // This destroys the file objects, one of which may have supplied `reason`; the parameter is
    // therefore taken by value.
    icon_files.clear();
    return cannot_write(std::move(reason), error);
  };
  if (!out.in_place()) {
    int mkdir_error = 0;
    {
      // The folder is listed as it is made: no signal comes between the two.
      const platform::EndSignalsHeld held;
      if (::mkdir(images.c_str(), 0755) == 0) {
        made_images = true;
        images_listed = platform::remove_on_signal(images);
      } else {
        // Saved inside the block, before the end of `held` can change `errno`.
        mkdir_error = errno;
      }
    }
    // A folder that already exists is used as it is and, with `made_images` false, not removed by
    // `undo`.
    if (!made_images && mkdir_error != EEXIST) throw undo(std::strerror(mkdir_error), mkdir_error);
    if (made_images && images_listed < 0) throw undo(std::strerror(ENOMEM), ENOMEM);
    for (const auto& [name, png] : icons_) {
      icon_file_t icon;
      icon.path = folder_of(target) + name;
      // Asked before the icon is written, since afterwards the name may exist because of this
      // export. `undo` deletes a placed icon only if this is true.
      icon.is_new = ::access(icon.path.c_str(), F_OK) != 0;
      icon.file = std::make_unique<platform::OutputFile>();
      const bool written = icon.file->Open(icon.path, 0644) && icon.file->Write(png) && icon.file->Finish();
      // Reason and error are copied before the move empties `icon.file`. The icon joins the list
      // before the throw, so that `undo` aborts the failed file too.
      const std::string reason = icon.file->reason();
      const int error = icon.file->error();
      icon_files.push_back(std::move(icon));
      if (!written) throw undo(reason, error);
    }
  }
  if (out.in_place() && in_place_writer_)
    in_place_writer_(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  else
    out.Write(text.data(), text.size());
  // The outcome of either way of writing is judged here. No icon has taken its name yet, so a full
  // disk still leaves older icons as they were.
  if (!out.Finish()) throw undo(out.reason(), out.error());
  for (icon_file_t& icon : icon_files) {
    // In a folder made here the icons get no entry of their own, the folder being listed already.
    // An icon that replaces an older file is not listed either.
    if (icon.is_new && !made_images) {
      // A new icon in a folder that was there stays listed once it has its name.
      icon.listed = platform::remove_on_signal(icon.path);
      if (icon.listed < 0) throw undo(std::strerror(ENOMEM), ENOMEM);
    }
    if (!icon.file->Commit()) throw undo(icon.file->reason(), icon.file->error());
    // From here on `undo` treats the icon as a file under its final name and no longer calls
    // `Abort` on it.
    icon.placed = true;
  }
  {
    // The document takes its name and what it names comes off the list together.
    const platform::EndSignalsHeld held;
    if (!out.Commit()) throw undo(out.reason(), out.error());
    unlist();
  }
  return count_;
}

PinFileResult export_pushpins(MapLayer* layer, DisplayTransform* transform, const std::string& path,
                              InPlaceWriter writer) {
  PinFileResult result;
  KmlExporter exporter;
  exporter.SetDisplayTransform(transform);
  exporter.SetInPlaceWriter(std::move(writer));
  try {
    // `ok` is set after `Export` has returned, so an exception leaves both count and `ok` unset by
    // this run.
    result.count = exporter.Export(path, layer);
    result.ok = true;
  } catch (const Pexlor::UserMessageException& e) {
    result.message = text_utf8(e.message);
  } catch (const std::exception& e) {
    result.message = e.what();
  }
  // Read on success and failure alike; `Export` clears both at its start, so they belong to this
  // run.
  result.reason = exporter.Reason();
  result.error = exporter.ErrorNumber();
  result.key = pin_file_message_key(result.message);
  return result;
}

}  // namespace Pexlor::Pushpins
