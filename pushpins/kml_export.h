// Pushpins written as KML: a ".kml" file with its icons in an "images" folder beside it, or
// one ".kmz" archive (the target's last letter "z" in either case).
//
// The document (every piece exactly so, no indentation):
//
//   <?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2">\n
//   <Document>\n LAYER </Document>\n</kml>\n
//
// (the KML 2.2 root and namespace, which strict readers require; the importer reads files
// with a bare Document root, written before, as well)
//
// A group layer is "<Folder>\n<name>NAME</name>\n" + its layers + "</Folder>\n". A feature
// layer with a shape renderer is one Style per symbol class of the renderer's legend, then
// "<Folder>\n<name>NAME</name>\n" + one Placemark per live row + "</Folder>\n"; other layers
// give nothing. Styles are numbered "style0", "style1", ... over the whole document:
//
//   marker  <Style id="styleN">\n<IconStyle scale="S">\n<Icon>\n<href>images/styleN.png</href>\n
//           </Icon>\n</IconStyle>\n</Style>\n
//   line    <Style id="styleN">\n<LineStyle>\n<color>AABBGGRR</color>\n<width>W</width>\n
//           </LineStyle>\n</Style>\n
//   fill    <Style id="styleN">\n[the LineStyle of its line outline]<PolyStyle><color>..</color>\n
//           <outline>0|1</outline>\n<fill>0|1</fill>\n</PolyStyle></Style>\n
//
// S is the icon's larger side / 33 with six decimals; W the line width in whole pixels.
// A placemark:
//
//   <Placemark>\n<name>NAME</name>\n<description>\n<![CDATA[TEXT]]></description>\n
//   <Point>\n<coordinates>X,Y,0.000000</coordinates>\n</Point>\n
//   <creation_date>YYYY-MM-DDTHH:MM:SS</creation_date>\n<update_date>...</update_date>\n
//   <styleUrl>#styleN</styleUrl>\n</Placemark>\n
//
// The name is the first label renderer's field (else the object id); the dates only when
// the table has CR_DATE and UP_DATE; the style reference only when the row's symbol was
// written as a style. Names are XML-escaped (& < > "), and a "]]>" in a description is
// split across two CDATA sections, so that every export reads back. Numbers always use ".".
//
// Icons (`render_pin_icon`): the marker drawn into a transparent 32-bit picture (a picture
// marker's own picture size, else its size in pixels made even), as an RGBA PNG with sBIT
// 8 and the text chunk "Description".
//
// Files are written to a temporary name in the target's folder and renamed when whole: the
// document and all its icons are written before any takes its name (the icons first), and a
// failed export leaves none of them, nor an "images" folder it made. An existing "images"
// folder is used and icons of the same names in it replaced. A target that
// is a device or a pipe (or a link to one) is written as it is: a KML there goes without its
// icons and names none (its marker styles keep their scale; no "images" folder is made beside
// a device; its text is what a reader of a pipe wants), a KMZ carries them inside. A signal
// that ends the program before the document is in place takes away the "images" folder the
// export made and the new icons it placed (see platform/output_file.h). The KMZ
// holds the KML (deflated) under the target's file name lower-cased with its last letter
// "l", the folder entry "images/", then the icons (stored) in ascending name order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/str.h"
#include "pushpins/pin_files.h"

class DisplayTransform;
class MapLayer;
class FeatureLayer;
class Symbol;

namespace Pexlor::Pushpins {

inline constexpr char kSetDisplayTransformation[] = "Set display transformation before export";
inline constexpr char kCannotWriteFile[] = "Cannot write file";

// One rendered icon.
struct PinIcon {
  std::vector<uint8_t> png;
  std::string scale;  // "%f" of the larger side / 33
  int32_t width = 0;
  int32_t height = 0;
};

// The icon of a marker symbol (a multi-layer symbol draws all its layers) at the
// transform's DPI (none: sizes in millimetres count as pixels).
PinIcon render_pin_icon(Symbol* symbol, DisplayTransform* transform);

// The KML text of a name or folder name, and of a description inside its CDATA section.
std::string kml_escape_name(const std::string& utf8);
std::string kml_cdata(const std::string& utf8);

class KmlExporter {
 public:
  // Required before `Export`; not owned.
  void SetDisplayTransform(DisplayTransform* transform) { transform_ = transform; }
  // How the bytes of a target written in place (a device or a pipe) are written: the
  // viewer writes them without holding its window while a reader reads slowly; without
  // one they are written here. A KMZ is then made in memory first.
  void SetInPlaceWriter(InPlaceWriter writer) { in_place_writer_ = std::move(writer); }

  // Writes the layer to the target (UTF-8 path) and returns the number of placemarks.
  // Throws Pexlor::UserMessageException: "Set display transformation before export"
  // (nothing written), "Cannot write file" (the target or an icon could not be written;
  // no partial target is left, and `Reason` says why), or a row's value error.
  int32_t Export(const std::string& target, MapLayer* layer);
  // The file system's reason of the last "Cannot write file" ("No space left on device"),
  // and its error number (0: none known).
  const std::string& Reason() const { return reason_; }
  int ErrorNumber() const { return error_number_; }

  // The document's text (UTF-8) for the layer; the icons and count are gathered on the way.
  // `with_icons` false: a document written without its icons, whose marker styles name none.
  std::string DocumentText(MapLayer* layer, bool with_icons = true);
  const std::map<std::string, std::vector<uint8_t>>& Icons() const { return icons_; }
  int32_t Count() const { return count_; }

 private:
  struct Style {
    Symbol* symbol;
    std::string id;
  };
  void LayerText(MapLayer* layer, std::string& out, int depth);
  void FeatureLayerText(FeatureLayer* layer, std::string& out);
  std::string StyleText(Symbol* symbol, const std::string& id);
  const Style* StyleOf(Symbol* symbol);

  DisplayTransform* transform_ = nullptr;
  InPlaceWriter in_place_writer_;
  bool with_icons_ = true;
  int32_t count_ = 0;
  std::vector<Style> styles_;
  std::map<std::string, std::vector<uint8_t>> icons_;
  std::string reason_;
  int error_number_ = 0;
};

// The archive `write_kmz` writes, made in memory (false with the system's error number in
// `error` when it cannot be made).
bool kmz_bytes(const std::string& kml_name, const std::string& kml,
               const std::map<std::string, std::vector<uint8_t>>& icons, std::vector<uint8_t>* bytes, int* error);

// Writes a KMZ archive at `path`: the KML under `kml_name`, "images/", the icons. False when
// it could not be written, with the file system's reason in `reason` and its error number in
// `error` when they are given.
bool write_kmz(const std::string& path, const std::string& kml_name, const std::string& kml,
               const std::map<std::string, std::vector<uint8_t>>& icons, std::string* reason = nullptr,
               int* error = nullptr);

}  // namespace Pexlor::Pushpins
