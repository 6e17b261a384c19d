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
// Writing the rows: with merge, a placemark whose name equals that of a pushpin the table
// held before (exactly) and whose point lies closer than 0.00001 on both axes is skipped;
// without merge the table's rows are replaced. Either way all rows go in as one journalled
// change (pushpins/pushpin_journal.h): a crash or a failure leaves the table as it was.
// A row the table refuses twice is left out and not counted.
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

// The message of a text that does not parse or that the reader refuses.
inline constexpr char kCannotReadXml[] = "Cannot read xml";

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
  kRefused,   // the entry is too large, expands too far or does not inflate
};

// The KML text of the KMZ archive at `path` (UTF-8).
KmzRead read_kmz_text(const std::string& path, std::string& text);

// True when the path ends in ".kmz", in any letter case.
bool is_kmz_path(std::string_view path);

// Reads "x,y,z" as the importer does: blanks allowed around each number, at most 32
// characters read for each, missing (or not finite) numbers 0, only the first tuple.
void parse_kml_coordinates(std::u16string_view text, double* x, double* y, double* z);

class KmlImporter {
 public:
  // `now`: the dates of placemarks without their own.
  explicit KmlImporter(sunvex::datetime_t now = sunvex::datetime_t::now());

  // Reads the KML text into the placemark list. Throws Pexlor::UserMessageException
  // "Cannot read xml" for a text that does not parse or passes the reader's limits.
  void ReadText(std::string_view bytes);
  // Reads the file (a KMZ by its extension). False when the file cannot be read or a KMZ
  // holds no usable entry; throws "Cannot read xml" as `ReadText` does, and for a KMZ
  // entry that is refused.
  bool ReadFile(const std::string& path);
  // Writes the placemarks read into the store's table (merged or replacing its rows);
  // returns the number of rows added. Throws Pexlor::UserMessageException when the change
  // fails (the table is then as it was).
  int32_t Write(PushpinStore& store, bool merge);
  // `ReadFile`, then `Write`; 0 without writing when `ReadFile` answers false.
  int32_t Import(const std::string& path, PushpinStore& store, bool merge);

  const std::vector<KmlPlacemark>& Placemarks() const { return placemarks_; }
  // The symbol number of a style text ("#" + id or id); 0 when unknown or empty.
  int32_t SymbolOf(const sunvex::str_t& style);

 private:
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
};


}  // namespace Pexlor::Pushpins
