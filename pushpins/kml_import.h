// Pushpins read from KML and KMZ files.
//
// `KmlImporter` walks the document from its root element (whatever its name) as a
// container: "Document", "Folder" and "Schema" are walked as containers too, "Style"
// elements number the styles, and each "Placemark" becomes one pushpin with its "name",
// "description", "creation_date", "update_date", "styleUrl" (or the normal style of a
// "StyleMap" of its own) and the first point of "Point"/"coordinates". Everything else is
// skipped. Texts are the element's first child (text or CDATA) trimmed of white space.
//
// Symbol numbers: an "IconStyle" inside a "Style" whose id is new enters the id with the
// number of ids known so far; a "LabelStyle" enters a new id with 0. A placemark's style,
// without one leading "#", is looked up there: 0 for an unknown or empty style.
//
// A ".kmz" file (the extension in any letter case) is a ZIP archive: its KML is the first
// entry, in the archive's order, whose name ends in ".kml" (any case) and lies in no
// folder. It is inflated in memory, never written anywhere; an entry stating more than
// `kMaxKmlBytes`, or more than 1100 times its compressed size (beyond what deflate
// reaches), is refused.
//
// Writing the rows: a placemark outside -180..180 / -90..90 is left out; NAME and
// DESCRIPTIO are cut at a character boundary to the 255 bytes their columns hold. With
// merge, a placemark whose name equals that of a pushpin the table held before (exactly)
// and whose point lies closer than 0.00001 on both axes is skipped; without merge the
// table's rows are replaced (but not by nothing: a file without a placemark to write
// leaves them). Either way all rows go in as one journalled change
// (pushpins/pushpin_journal.h): a crash or a failure leaves the table as it was, and a
// row the table refuses fails the whole import with the table's message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/str.h"
#include "pushpins/pin_files.h"

namespace Pexlor::Pushpins {

class PushpinStore;
class XmlCursor;

// The message of a text that does not parse.
inline constexpr char kCannotReadXml[] = "Cannot read xml";
// The message of a text beyond the reader's limits (bytes, nodes, nesting).
inline constexpr char kKmlTooLarge[] =
    "Cannot read xml: the file is too large (more than 64 MB, more than 1,048,576 elements and texts, or nested "
    "deeper than 256 levels)";
// The message of a file that is not a regular readable file (a folder, say).
inline constexpr char kCannotOpenFile[] = "Cannot open file";
// The message of a ".kmz" file that is no archive or holds no KML document.
inline constexpr char kNoKmlInKmz[] = "Cannot read the KMZ file: it is no ZIP archive or holds no KML document";
// The message of a replacing import of a file without placemarks.
inline constexpr char kNoPlacemarks[] = "The file holds no placemarks; the pushpins are left as they were";
// The message of a replacing import whose every placemark lies outside -180..180, -90..90
// (or has no numbers): nothing would be left of the table.
inline constexpr char kAllPlacemarksOutOfRange[] =
    "Every placemark of the file lies outside -180..180, -90..90 or has no numbers for coordinates; the pushpins "
    "are left as they were";
// The most bytes of UTF-8 a pushpin's NAME or DESCRIPTIO holds.
inline constexpr size_t kPushpinTextBytes = 255;

// Cuts `text` to at most `bytes` of UTF-8, at a character boundary. True when it was cut.
bool cut_to_utf8_bytes(sunvex::str_t& text, size_t bytes);

struct KmlPlacemark {
  double x = 0, y = 0, z = 0;
  sunvex::str_t style;
  sunvex::str_t name;
  sunvex::str_t description;
  sunvex::datetime_t creation;
  sunvex::datetime_t update;
};

// What reading a KMZ archive found.
enum class KmzRead {
  kRead,      // the KML text
  kNoEntry,   // the file does not open, is no archive, or holds no usable KML entry
  kTooLarge,  // the entry states more than the reader takes, or expands too far
  kRefused,   // the entry does not inflate as it states
};

// The KML text of the KMZ archive at `path` (UTF-8).
KmzRead read_kmz_text(const std::string& path, std::string& text);

// True when the path ends in ".kmz", in any letter case.
bool is_kmz_path(std::string_view path);

// Reads "x,y,z" as the importer does: blanks allowed around each number, at most 32
// characters read for each, missing numbers 0, only the first tuple. A number that is not
// finite ("nan", "inf") reads as NaN, so that the placemark is refused.
void parse_kml_coordinates(std::u16string_view text, double* x, double* y, double* z);

class KmlImporter {
 public:
  // `now`: the dates of placemarks without their own.
  explicit KmlImporter(sunvex::datetime_t now = sunvex::datetime_t::now());

  // Reads the KML text into the placemark list. Throws Pexlor::UserMessageException
  // "Cannot read xml" for a text that does not parse or passes the reader's limits.
  void ReadText(std::string_view bytes);
  // `ReadText` through one tree of the whole document: the same placemarks and errors,
  // with every node in memory at once (`ReadText` holds one element's at a time where the
  // text allows; tests compare the two).
  void ReadTextWhole(std::string_view bytes);
  // Reads the file (a KMZ by its extension). False when the file cannot be read; throws
  // `kNoKmlInKmz` for a KMZ without a usable entry, `kKmlTooLarge` for a text or KMZ entry
  // beyond the reader's limits, and "Cannot read xml" as `ReadText` does.
  bool ReadFile(const std::string& path);
  // Writes the placemarks read into the store's table (merged or replacing its rows);
  // returns the number of rows added. A placemark outside -180..180 / -90..90 (or not a
  // number) is left out and counted in `Skipped`; a NAME or DESCRIPTIO longer than the
  // column is cut at a character boundary and counted in `Cut`. Throws
  // Pexlor::UserMessageException when the change fails, naming what failed, and
  // `kNoPlacemarks` for a replacing import without a placemark to write (the table is as
  // it was then).
  int32_t Write(PushpinStore& store, bool merge);
  // `ReadFile`, then `Write`; 0 without writing when `ReadFile` answers false.
  int32_t Import(const std::string& path, PushpinStore& store, bool merge);

  const std::vector<KmlPlacemark>& Placemarks() const { return placemarks_; }
  // Of the last `Write`: placemarks left out for their coordinates, placemarks whose texts
  // were cut.
  int32_t Skipped() const { return skipped_; }
  int32_t Cut() const { return cut_; }
  // The symbol number of a style text ("#" + id or id); 0 when unknown or empty.
  int32_t SymbolOf(const sunvex::str_t& style);

 private:
  void ReadText(std::string_view bytes, bool pieces);
  // Reads a text that ends at its first zero byte, with the parser's padding after it.
  void ReadPadded(const char* text, bool pieces);
  void ReadContainer(XmlCursor& cursor);
  void ReadStyle(XmlCursor& cursor);
  void ReadIconStyle(XmlCursor& cursor, const std::u16string& id);
  void ReadLabelStyle(XmlCursor& cursor, const std::u16string& id);
  void ReadStyleMapPair(XmlCursor& cursor);
  void ReadPlacemark(XmlCursor& cursor);

  sunvex::datetime_t now_;
  std::map<std::u16string, int32_t> styles_;
  sunvex::str_t normal_style_;
  sunvex::str_t highlight_style_;
  std::vector<KmlPlacemark> placemarks_;
  // Room for the texts being read, kept from one to the next.
  std::u16string text_;
  std::string utf8_;
  int32_t skipped_ = 0;
  int32_t cut_ = 0;
};


}  // namespace Pexlor::Pushpins
