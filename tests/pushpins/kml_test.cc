// test-label: pushpins app
// Pushpins in KML and KMZ files: the exported document against a golden text, its icons
// decoded, the KMZ's entries in order, the import rules (styles, style maps, containers,
// coordinates, the merge rule), names and descriptions that need escaping read back,
// refused inputs that leave the table as it was, and an import killed midway.
#include <gtest/gtest.h>
#include <png.h>
#include <shapefil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/gis_exception.h"
#include "core/shape.h"
#include "core/zip.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_io.h"
#include "geodata/shape_workspace.h"
#include "geodata/spatial_index_file.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/renderer.h"
#include "map/symbol_assigner.h"
#include "platform/text_convert.h"
#include "pushpins/kml_export.h"
#include "pushpins/kml_import.h"
#include "pushpins/pin_set.h"
#include "pushpins/pushpin_journal.h"
#include "pushpins/pushpin_layer.h"
#include "pushpins/pushpin_store.h"
#include "pushpins/xml_cursor.h"
#include "core/xml_text.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Pexlor::GeoDatabase::CursorRef;
using Pexlor::GeoDatabase::QueryFilter;
using Pexlor::GeoDatabaseShape::GetWorkspaceForFolder;
using Pexlor::GeoDatabaseShape::ShapeDataset;
using Pexlor::Pushpins::KmlExporter;
using Pexlor::Pushpins::KmlImporter;
using Pexlor::Pushpins::PinSet;
using Pexlor::Pushpins::PushpinStore;
using Pexlor::Pushpins::PushpinStoreOptions;
using qzd::qzd_variant_t;
using sunvex::str_t;

// The tests hold their texts in UTF-8, as the files do, while the program's strings are UTF-16;
// these two convert at the border between them.
str_t wide(const std::string& s) { return str_t(std::u16string_view(platform::utf8_to_utf16(s))); }
std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// Reads the bytes unchanged. A file that can't be opened gives an empty string and no error, so a
// test for which that matters checks for it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream is closed on return, so an import that follows sees the
// whole text.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Built on first use and then shared by the tests of this process, which get it as const.
const PinSet& pins() {
  static const PinSet set = PinSet::Build();
  return set;
}

// One table row in a form that can be compared and printed. Dates are kept as ISO text, and Pins()
// rounds the coordinates, so the exact == is meaningful.
struct Pin {
  std::string name;
  std::string description;
  double x = 0, y = 0;
  int32_t type = 0;
  std::string created, updated;
  bool operator==(const Pin&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pin& p) {
  return out << "{" << p.name << "|" << p.description << "|" << p.x << "," << p.y << "|" << p.type << "|" << p.created
             << "|" << p.updated << "}";
}

// A KML document of placemarks (name, coordinates, optional extra elements).
std::string placemark(const std::string& name, const std::string& coordinates, const std::string& extra = "") {
  // The arguments go in unescaped, so a caller can pass markup in `extra` and must write entities
  // itself in a name.
  return "<Placemark><name>" + name + "</name>" + extra + "<Point><coordinates>" + coordinates +
         "</coordinates></Point></Placemark>\n";
}

// The PNG's size, colour type, sBIT and its "Description" text.
struct PngFacts {
  // Set as the last step of decoding, so it stays false when libpng gives up at any point.
  bool ok = false;
  uint32_t width = 0, height = 0;
  int colour_type = -1;
  int sbit_alpha = 0;
  std::string description;
};

// Reads the PNG's header data from memory through libpng. The pixels are not decoded here; the
// export test does that with decode_png for one icon.
PngFacts decode_png_facts(const std::string& bytes) {
  PngFacts facts;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Source {
    const std::string* bytes;
    size_t at;
  } source{&bytes, 0};
  // libpng reports an error by jumping back to this point. The structures are freed and the facts
  // returned with `ok` false, as happens for a missing file, whose bytes are empty.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return facts;
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    // Running out of bytes is turned into a libpng error, which ends at the setjmp above instead
    // of reading past the string.
    if (s->at + n > s->bytes->size()) png_error(p, "short");
    std::memcpy(out, s->bytes->data() + s->at, n);
    s->at += n;
  });
  // Stops at the image data, so the description is found only if its text chunk stands before the
  // pixels.
  png_read_info(png, info);
  facts.width = png_get_image_width(png, info);
  facts.height = png_get_image_height(png, info);
  facts.colour_type = png_get_color_type(png, info);
  png_color_8p bits = nullptr;
  if (png_get_sBIT(png, info, &bits) != 0 && bits != nullptr) facts.sbit_alpha = bits->alpha;
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    if (std::string(texts[i].key) == "Description") facts.description = texts[i].text;
  }
  facts.ok = true;
  png_destroy_read_struct(&png, &info, nullptr);
  return facts;
}

// The local headers of an archive in file order: name, method.
std::vector<std::pair<std::string, int>> zip_entries(const std::string& zip) {
  std::vector<std::pair<std::string, int>> out;
  size_t at = 0;
  // The archive's numbers are little-endian. Each byte goes through uint8_t first, or a value
  // above 127 would be sign-extended and spoil the result.
  const auto u16 = [&](size_t o) { return static_cast<uint32_t>(static_cast<uint8_t>(zip[o])) | static_cast<uint32_t>(static_cast<uint8_t>(zip[o + 1])) << 8; };
  const auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  // 30 is the fixed part of a local header. The walk ends at the first other signature, which
  // after the last entry is the central directory's.
  while (at + 30 <= zip.size() && u32(at) == sunvex::kZipLocalHeaderSignature) {
    // Offset 18 holds the packed size, 26 and 28 the lengths of the name and the extra field, and
    // 8 the method. The sizes must stand in the local header itself for the walk to find the next
    // entry.
    const uint32_t size = u32(at + 18), name = u16(at + 26), extra = u16(at + 28);
    out.emplace_back(zip.substr(at + 30, name), static_cast<int>(u16(at + 8)));
    // For the entry "images/", with no data and no extra field, this moves on by 30 + 7 = 37
    // bytes.
    at += 30 + name + extra + size;
  }
  return out;
}

// Each test gets a temporary folder and an open pushpin table in it. Add() writes rows, Export()
// and ImportText() take them through files, and Pins() reads the live rows back for comparison.
class KmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before Open: the data folder then lies in the temporary one, and the table is not
    // made in the user's own data.
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    store_ = Open(u"{map-1}");
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    // The step hook is global to the process, so one left set by a failed test would fire in the
    // next.
    Pexlor::Pushpins::set_pushpin_step_hook(nullptr);
    // The stores go before the workspaces they were opened from are closed.
    store_.reset();
    other_.reset();
    for (const std::string& f : folders_) GetWorkspaceForFolder(wide(f))->Close();
  }
  // Opens the map's table where the last opening left it, as the viewer's settings keep it.
  std::unique_ptr<PushpinStore> Open(const char16_t* guid) {
    // References into a std::map stay valid when other maps' entries are added. The store gets
    // pointers to them, and a second Open with the same guid passes on what the first one left
    // there, which is how the killed-import test finds its table again.
    str_t& name = names_[guid];
    str_t& folder = folders_of_[guid];
    PushpinStoreOptions options;
    options.encoded_guid = std::u16string(guid);
    options.file_name = &name;
    options.folder = &folder;
    options.now = sunvex::datetime_t(2026, 1, 1);
    auto store = PushpinStore::Open(options);
    // Read after Open, because Open may fill in the folder; TearDown needs it to close the
    // workspace.
    folders_.push_back(narrow(folder));
    return store;
  }
  // Fills the seven values in the order Insert takes them: 0, the point, name, description, type,
  // created, updated. The dates are fixed, so an export doesn't change from run to run.
  void Add(PushpinStore& store, double x, double y, const std::u16string& name, const std::u16string& description,
           int32_t type) {
    std::vector<qzd_variant_t> v(7);
    v[0].set_int32(0);
    v[1].set_shape(sunvex::make_point_shape(x, y));
    v[2].set_string(str_t(std::u16string_view(name)));
    v[3].set_string(str_t(std::u16string_view(description)));
    v[4].set_int32(type);
    v[5].set_datetime(sunvex::datetime_t(2009, 3, 5, 14, 7, 0));
    v[6].set_datetime(sunvex::datetime_t(2010, 11, 12, 9, 8, 7));
    store.Insert(v.data(), 7);
  }
  // The three pins of the golden export (TYPE 0, 3 and 8).
  void AddThree() {
    Add(*store_, 37.6173, 55.7558, u"Moscow", u"Red Square", 0);
    // The blanks round this description are there for the round trip, in which an import trims
    // them.
    Add(*store_, -0.1276, 51.5072, u"London", u"  spaced out  ", 3);
    Add(*store_, 2.3522, 48.8566, u"Paris", u"", 8);
  }
  std::unique_ptr<FeatureLayer> Layer(PushpinStore& store) {
    // Built at 96 DPI, the same figure transform_ is given.
    return Pexlor::Pushpins::make_pushpin_layer(store.table(), pins(), 96, str_t(u"Pushpins"));
  }
  // Returns the number of placemarks written. The layer is made afresh for each call and lives
  // until Export is done with it.
  int32_t Export(PushpinStore& store, const std::string& path) {
    auto layer = Layer(store);
    KmlExporter exporter;
    exporter.SetDisplayTransform(&transform_);
    return exporter.Export(path, layer.get());
  }
  // The live rows in file order.
  static std::vector<Pin> Pins(PushpinStore& store) {
    ShapeDataset* d = store.table();
    // Asks for every field of the table, since the rows are read by field name below and not by
    // position.
    QueryFilter all;
    for (int32_t i = 0; i < d->FieldCount(); ++i) all.SubFields.insert(d->Field(i)->Name);
    CursorRef c(d, d->OpenCursor(&all));
    std::vector<Pin> out;
    const auto cell = [&](const char16_t* n) { return c->ValueCell(c->FieldIndex(str_t(n))); };
    while (c->MoveNext()) {
      // A row with VALID 0 is still in the file but no longer counts as a pin.
      if (cell(u"VALID")->Get<int32_t>() == 0) continue;
      Pin p;
      p.name = narrow(cell(u"NAME")->Get<str_t>());
      p.description = narrow(cell(u"DESCRIPTIO")->Get<str_t>());
      const sunvex::xy_t xy = cell(u"Shape")->Get<sunvex::shp_t>().point(0);
      // Six decimals hide the noise of a trip through text and back, yet keep apart 10 and
      // 10.00002, which the merge test needs.
      p.x = std::round(xy.x * 1e6) / 1e6;
      p.y = std::round(xy.y * 1e6) / 1e6;
      p.type = cell(u"TYPE")->Get<int32_t>();
      p.created = narrow(Pexlor::GeoDatabaseShape::FormatIsoDate(cell(u"CR_DATE")->Get<sunvex::datetime_t>()));
      p.updated = narrow(Pexlor::GeoDatabaseShape::FormatIsoDate(cell(u"UP_DATE")->Get<sunvex::datetime_t>()));
      out.push_back(p);
    }
    return out;
  }
  // Imports a KML text from a file of that name.
  int32_t ImportText(const std::string& kml, bool merge, const std::string& name = "in.kml") {
    write_file(dir_.file(name), kml);
    // This time stands in for dates that a placemark lacks or that can't be read, so such rows
    // show 2001-02-03T04:05:06.
    KmlImporter importer(sunvex::datetime_t(2001, 2, 3, 4, 5, 6));
    return importer.Import(dir_.file(name), *store_, merge);
  }
  std::vector<int32_t> Types() {
    std::vector<int32_t> out;
    for (const Pin& p : Pins(*store_)) out.push_back(p.type);
    return out;
  }

  // Declared first and so destroyed last: the folder outlives the stores opened in it.
  storage_test::temp_dir_t dir_;
  std::unique_ptr<PushpinStore> store_;
  std::unique_ptr<PushpinStore> other_;
  std::vector<std::string> folders_;
  // The file name and folder of each map's table by guid, kept between two openings.
  std::map<std::u16string, str_t> names_, folders_of_;
  DisplayTransform transform_{RectF{0, 0, 400, 300}, 0, 96, 1000};
};

TEST_F(KmlTest, ExportMatchesTheGoldenTextWithTenIcons) {
  AddThree();
  ASSERT_EQ(Export(*store_, dir_.file("pins.kml")), 3);
  const std::string text = read_file(dir_.file("pins.kml"));
  const std::string golden = read_file(std::string(TRELMOSS_SOURCE_DIR) + "/tests/pushpins/golden/pins.kml");
  // A golden file that can't be read comes back empty; stopping here tells that apart from a wrong
  // export.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(text, golden);
  // The three pins use symbols 0, 3 and 8, but a style and an icon are expected for each of the
  // ten symbols.
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    const std::string id = "style" + std::to_string(k);
    EXPECT_NE(text.find("<Style id=\"" + id + "\">\n<IconStyle scale=\"0.848485\">\n<Icon>\n<href>images/" + id +
                        ".png</href>"),
              std::string::npos);
    const PngFacts png = decode_png_facts(read_file(dir_.file("images/" + id + ".png")));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 28u);
    EXPECT_EQ(png.height, 28u);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png.sbit_alpha, 8);
    EXPECT_EQ(png.description, "raiiDC::savePng() Data");
  }
  EXPECT_EQ(fs::directory_iterator(dir_.file("images")) == fs::directory_iterator(), false);
  // Nothing else was left beside the target (no temporary files).
  int entries = 0;
  // Counts what lies directly in the temporary folder; "data" is there because the store was
  // opened under it.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.file(""))) ++entries;
  EXPECT_EQ(entries, 3);  // data, images, pins.kml
  // The red pin's icon (symbol 8) shows the pin: opaque pixels, the reddest of them red.
  Bitmap icon;
  const std::string png = read_file(dir_.file("images/style8.png"));
  ASSERT_TRUE(decode_png(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &icon));
  int opaque = 0, reddest = 0;
  for (int32_t y = 0; y < icon.height; ++y) {
    for (int32_t x = 0; x < icon.width; ++x) {
      const uint8_t* p = icon.pixels + icon.Stride() * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
      if (p[3] == 255) ++opaque;
      // Redness is red less the stronger of the other two: blue 20, green 40, red 220 give 180,
      // while white or grey gives 0. Pixels that are not fully opaque are left out, as their
      // colour may be blended.
      if (p[3] == 255) reddest = std::max(reddest, p[2] - std::max(p[0], p[1]));
    }
  }
  EXPECT_GT(opaque, 20);
  EXPECT_GT(reddest, 100);
  // KEEP_PICTURES=1 keeps the icons in $TMPDIR (else /tmp) to be looked at.
  if (std::getenv("KEEP_PICTURES") != nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    // The process number keeps the folders of several runs apart.
    const std::string out = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kml_icons-" + std::to_string(getpid());
    fs::copy(dir_.file("images"), out);
    std::printf("icons kept in %s\n", out.c_str());
  }
}

TEST_F(KmlTest, KmzHoldsTheDocumentFolderAndStoredIconsInOrder) {
  AddThree();
  // The ending decides between KML and KMZ whatever its case, and the document inside is called
  // "pins.kml" for each of these spellings.
  for (const char* target : {"pins.kmz", "pins.KMZ", "Pins.Kmz"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(Export(*store_, dir_.file(target)), 3);
    const auto entries = zip_entries(read_file(dir_.file(target)));
    // The document, the folder entry and ten icons.
    ASSERT_EQ(entries.size(), 12u);
    // Method 8 is deflate and 0 is stored: the text is packed, while the icons go in as they are,
    // since a PNG is already compressed.
    EXPECT_EQ(entries[0], std::make_pair(std::string("pins.kml"), 8));
    EXPECT_EQ(entries[1].first, "images/");
    for (int k = 0; k < 10; ++k) EXPECT_EQ(entries[2 + k], std::make_pair("images/style" + std::to_string(k) + ".png", 0));
  }
  // A KMZ carries its icons inside, so no folder may appear beside it.
  EXPECT_FALSE(fs::exists(dir_.file("images")));
}

TEST_F(KmlTest, ExportOverwritesIconsInAnExistingImagesFolderAndNeedsATransform) {
  AddThree();
  fs::create_directories(dir_.file("images"));
  // An icon of the same name is replaced, but a file the exporter does not write must survive, so
  // the folder can't simply be emptied first.
  write_file(dir_.file("images/style3.png"), "old");
  write_file(dir_.file("images/mine.txt"), "kept");
  ASSERT_EQ(Export(*store_, dir_.file("pins.kml")), 3);
  EXPECT_TRUE(decode_png_facts(read_file(dir_.file("images/style3.png"))).ok);
  EXPECT_EQ(read_file(dir_.file("images/mine.txt")), "kept");

  auto layer = Layer(*store_);
  KmlExporter none;
  try {
    none.Export(dir_.file("other.kml"), layer.get());
    ADD_FAILURE() << "exported without a transform";
  } catch (const Pexlor::UserMessageException& e) {
    EXPECT_EQ(narrow(e.message), "Set display transformation before export");
  }
  // The refusal must come before the target is created.
  EXPECT_FALSE(fs::exists(dir_.file("other.kml")));
  // export_pushpins reports a failure in its result and does not throw: `message` is the program's
  // text and `reason` the system's.
  const auto missing = Pexlor::Pushpins::export_pushpins(layer.get(), &transform_, dir_.file("no/such/folder/x.kml"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Cannot write file");
  EXPECT_EQ(missing.reason, "No such file or directory");
}

// A target that is a pipe (as /dev/stdout often is) is written as it is: a KML goes without
// its icons (no "images" folder is made beside the pipe) and names none, else the bytes of
// the file; a KMZ with them inside, the same bytes as into a file. Once a temporary file was
// renamed over the pipe, a KMZ could not be written to it at all (its writer asked a pipe
// for its offset), and a piped KML named ten icons that were nowhere.
TEST_F(KmlTest, ExportToAPipeWritesTheDocumentAsItIs) {
  AddThree();
  ASSERT_EQ(Export(*store_, dir_.file("pins.kml")), 3);
  ASSERT_EQ(Export(*store_, dir_.file("pins.kmz")), 3);
  // A folder of its own, so that the listing at the end shows a temporary file left beside the
  // pipes.
  ASSERT_TRUE(fs::create_directory(dir_.file("pipes")));
  for (const char* name : {"pins.kml", "pins.kmz"}) {
    SCOPED_TRACE(name);
    const std::string pipe = dir_.file(std::string("pipes/") + name);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The reader is opened first and without blocking: such an open succeeds with no writer
    // present, and the exporter's open for writing then finds a reader. The test has one thread,
    // so nothing is read until Export has returned.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // the documents fit the pipe's buffer
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Export(*store_, pipe), 3);
    std::string got;
    char buf[4096];
    // Ends at 0 bytes, which a pipe gives once its writer has closed it and it is empty.
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(reader);
    std::string expected = read_file(dir_.file(name));
    if (name == std::string("pins.kml")) {
      // Makes sure the file version does name icons; otherwise the replacement below could match
      // nothing and the comparison would prove less.
      EXPECT_NE(expected.find("<href>images/style9.png</href>"), std::string::npos);
      expected = std::regex_replace(expected, std::regex("<Icon>\n<href>images/style[0-9]+[.]png</href>\n</Icon>\n"), "");
      EXPECT_EQ(got.find("images/"), std::string::npos);
    }
    EXPECT_EQ(got, expected);
    // The target must still be a pipe and not a plain file put in its place.
    EXPECT_TRUE(fs::is_fifo(pipe));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.file("pipes"))) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pins.kml", "pins.kmz"}));
}

TEST_F(KmlTest, ExportReimportsMergedAndReplaced) {
  AddThree();
  // Has what needs care in XML: an ampersand, angle brackets and quotes in the name, and in the
  // description twice the "]]>" that would end a CDATA section.
  Add(*store_, 1, 2, u"A&B <\"x\">", u"ends ]]> early ]]>", 5);
  const std::vector<Pin> before = Pins(*store_);
  for (const char* target : {"pins.kml", "pins.kmz", "pins.KMZ"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(Export(*store_, dir_.file(target)), 4);
    KmlImporter merged;
    // Merging an export into the table it came from adds nothing, as each placemark matches a pin
    // that is already there.
    EXPECT_EQ(merged.Import(dir_.file(target), *store_, true), 0);
    EXPECT_EQ(Pins(*store_), before);
    KmlImporter replaced;
    EXPECT_EQ(replaced.Import(dir_.file(target), *store_, false), 4);
    std::vector<Pin> after = Pins(*store_);
    std::vector<Pin> expected = before;
    expected[1].description = "spaced out";  // trimmed
    EXPECT_EQ(after, expected);
  }
}

TEST_F(KmlTest, StylesStyleMapsAndContainers) {
  const std::string icon = "<IconStyle><scale>1</scale><Icon><href>x.png</href></Icon></IconStyle>";
  struct Case {
    const char* what;
    std::string kml;
    std::vector<int32_t> types;
  };
  std::string four_styles;
  for (int k = 0; k < 4; ++k) four_styles += "<Style id=\"s" + std::to_string(k) + "\">" + icon + "</Style>";
  // A placemark's type is the position of its style among the document's styles, counted from 0. A
  // style without an icon counts too: with "l" in front, s0 gives 1 and not 0. An unknown style
  // gives 0, and so does a reference to a style map that stands outside the placemark.
  const Case cases[] = {
      {"no styleUrl", "<Document>" + placemark("a", "1,1") + placemark("b", "2,2") + "</Document>", {0, 0}},
      {"fourth style", "<kml><Document>" + four_styles + placemark("a", "1,1", "<styleUrl>#s3</styleUrl>") +
                           "</Document></kml>", {3}},
      {"unknown style", "<Document>" + placemark("a", "1,1", "<styleUrl>#s3</styleUrl>") + "</Document>", {0}},
      {"label style only", "<Document><Style id=\"l\"><LabelStyle><color>ff00ff00</color></LabelStyle></Style>" +
                               four_styles + placemark("a", "1,1", "<styleUrl>#s0</styleUrl>") +
                               placemark("b", "1,1", "<styleUrl>#l</styleUrl>") + "</Document>", {1, 0}},
      {"style maps", "<Document>" + four_styles +
                         placemark("a", "1,1",
                                   "<StyleMap><Pair><key>normal</key><styleUrl>#s2</styleUrl></Pair>"
                                   "<Pair><key>highlight</key><styleUrl>#s1</styleUrl></Pair></StyleMap>") +
                         placemark("b", "1,1",
                                   "<StyleMap><Pair><key>highlight</key><styleUrl>#s3</styleUrl></Pair></StyleMap>") +
                         "</Document>", {2, 2}},
      {"placemark in any root", "<anything>" + placemark("a", "1,1") + "<Folder><Folder>" + placemark("b", "1,1") +
                                    "</Folder></Folder><Schema>" + placemark("c", "1,1") + "</Schema></anything>",
       {0, 0, 0}},
      {"document-level style map", "<Document>" + four_styles +
                                       "<StyleMap id=\"m\"><Pair><key>normal</key><styleUrl>#s2</styleUrl></Pair>"
                                       "</StyleMap>" + placemark("a", "1,1", "<styleUrl>#m</styleUrl>") + "</Document>",
       {0}},
      {"unknown elements", "<Document><Placemark><ExtendedData><name>no</name></ExtendedData></Placemark></Document>",
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A replacing import, so each case starts without the rows of the one before. The count
    // includes the placemark that has neither a name nor a point of its own.
    EXPECT_EQ(ImportText(c.kml, false), static_cast<int32_t>(c.types.size()));
    EXPECT_EQ(Types(), c.types);
  }
}

TEST_F(KmlTest, PlacemarkFieldsCoordinatesAndDates) {
  const std::string kml =
      "<Document>" +
      placemark("  padded  ", "10.5,20.25", "<description><![CDATA[  note  ]]></description>") +
      placemark("blanks", "  10.5 , 20.25 , 7 ") + placemark("three", "1,2,3 4,5,6") +
      placemark("dated", "0,0", "<creation_date>2009-03-05T14:07:00</creation_date><update_date>2011-1-2</update_date>") +
      // Signs, blanks before numbers, twelve characters at most (a longer number is cut
      // there), a number beyond a million (the date is unreadable).
      placemark("signed", "0,0", "<creation_date>+2009- 3-+5T-1:07:00</creation_date><update_date>0000000002011-1-2</update_date>") +
      placemark("long", "0,0", "<creation_date>2009-03-05T14:07:0000000000000005</creation_date><update_date>1000001-1-2</update_date>") +
      "<Placemark><name>nowhere</name></Placemark>" +
      placemark("\xC3\xA9\xF0\x9F\x93\x8D bad\xFF", "+1e1,-2") +
      // Characters beyond ASCII (and a byte that is none) among the numbers end them (year
      // 2009, month 0).
      placemark("wide", "\xEF\xBC\x91,2\xC3\xA9,\xFF""3",
                "<creation_date>2009-\xC3\xA9""03</creation_date><update_date> 2010-4-5T6:07:08\xE2\x80\x83"
                "</update_date>") +
      "</Document>";
  // Nine placemarks, and none is dropped for a bad date, a missing point or odd characters: the
  // parts that can't be read fall back one by one.
  ASSERT_EQ(ImportText(kml, false), 9);
  const std::vector<Pin> got = Pins(*store_);
  const std::string now = "2001-02-03T04:05:06";
  // "three" keeps the first of its two points. "nowhere" has no point and lands at 0,0. "+1e1"
  // reads as 10. A byte that is not UTF-8 becomes the replacement character. In "wide" the
  // full-width digit is no number, so x is 0, and the reading of y stops at the letter after 2. In
  // "long" the year 1000001 makes the date unreadable, so the import's own time is used.
  const std::vector<Pin> want = {
      {"padded", "note", 10.5, 20.25, 0, now, now},
      {"blanks", "", 10.5, 20.25, 0, now, now},
      {"three", "", 1, 2, 0, now, now},
      {"dated", "", 0, 0, 0, "2009-03-05T14:07:00", "2011-01-02T00:00:00"},
      {"signed", "", 0, 0, 0, "2009-03-04T23:07:00", "0200-11-31T00:00:00"},  // hour -1; year 201, month 0
      {"long", "", 0, 0, 0, "2009-03-05T14:07:00", now},
      {"nowhere", "", 0, 0, 0, now, now},
      {"\xC3\xA9\xF0\x9F\x93\x8D bad\xEF\xBF\xBD", "", 10, -2, 0, now, now},
      {"wide", "", 0, 2, 0, "2008-11-31T00:00:00", "2010-04-05T06:07:08"},
  };
  EXPECT_EQ(got, want);
  // Start values that no parse of this text gives, so a coordinate left unset would show. An
  // infinite value comes back as NaN, the same as "nan".
  double x = 9, y = 9, z = 9;
  Pexlor::Pushpins::parse_kml_coordinates(u"nan,inf", &x, &y, &z);
  EXPECT_TRUE(std::isnan(x));
  EXPECT_TRUE(std::isnan(y));
}

// A placemark is skipped if its name is the same and its place nearly so: 0.000009 degrees away
// still counts as the same pin, 0.00002 does not. Comparison is with the pins from before the
// import, so the two equal "New" placemarks both go in. That makes four: one "Here", "Other" and
// twice "New".
TEST_F(KmlTest, MergeSkipsOnlyTheSamePinThatWasThereBefore) {
  Add(*store_, 10, 20, u"Here", u"", 1);
  const std::string kml = "<Document>" + placemark("Here", "10.00002,20") + placemark("Here", "10.000009,20.000009") +
                          placemark("Here", "10,20") + placemark("Other", "10,20") + placemark("New", "5,5") +
                          placemark("New", "5,5") + "</Document>";
  EXPECT_EQ(ImportText(kml, true), 4);
  std::vector<std::string> names;
  for (const Pin& p : Pins(*store_)) names.push_back(p.name + "@" + std::to_string(p.x));
  EXPECT_EQ(names, (std::vector<std::string>{"Here@10.000000", "Here@10.000020", "Other@10.000000", "New@5.000000",
                                             "New@5.000000"}));
}

TEST_F(KmlTest, KmzEntriesAreChosenByRuleAndRefusedWhenTheyExpandTooFar) {
  Add(*store_, 1, 1, u"Kept", u"", 1);
  const std::vector<Pin> kept = Pins(*store_);
  const std::string doc = "<Document>" + placemark("Z", "3,4") + "</Document>";
  // Writes an archive with the given entries in the given order and returns its path. Empty bytes
  // make a folder entry, for which a null pointer is passed.
  const auto make = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    sunvex::ZipWriter zip(wide(dir_.file(name)));
    for (const auto& [entry, bytes] : entries)
      zip.AddEntry(bytes.empty() ? nullptr : bytes.data(), wide(entry), static_cast<int32_t>(bytes.size()), true);
    zip.Close();
    return dir_.file(name);
  };
  // Only in a folder: no usable entry. Not an archive at all. Both are errors, not "0".
  write_file(dir_.file("plain.kmz"), doc);
  for (const std::string& path : {make("doc.kmz", {{"doc/", ""}, {"doc/pins.kml", doc}}), dir_.file("plain.kmz")}) {
    SCOPED_TRACE(path);
    // Asked to replace the table, so the check below shows that the rows are not removed before
    // the document has been found.
    const auto r = Pexlor::Pushpins::import_pushpins(*store_, path, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, Pexlor::Pushpins::kNoKmlInKmz);
    EXPECT_EQ(Pins(*store_), kept);
  }
  // The first top-level ".KML" in the archive's order, whatever its case.
  KmlImporter chosen;
  // "z/a.kml" comes first but lies in a folder; "a.kml" is broken and would fail if it were read.
  // One imported pin therefore proves that "b.KML" was taken.
  EXPECT_EQ(chosen.Import(make("two.KMZ", {{"z/a.kml", "<x/>"}, {"b.KML", doc}, {"a.kml", "<bad"}}), *store_, true), 1);
  EXPECT_EQ(Pins(*store_).back().name, "Z");

  // 2 MB of blanks deflate to about 2 KB; its sizes are then made to lie: past the cap, a
  // size that passes any deflate ratio, and one smaller than what the data inflates to.
  const std::vector<Pin> before = Pins(*store_);
  std::string blanks(2 << 20, ' ');
  // Overwrites as many blanks as the document is long, so the total stays 2 MB and the text is
  // still a valid document.
  blanks.replace(0, doc.size(), doc);
  const std::string honest = read_file(make("bomb.kmz", {{"pins.kml", blanks}}));
  EXPECT_LT(honest.size(), 4000u);
  // The first size is one byte past 64 MB. The second is below that cap, but 60 MB out of less
  // than 4,000 bytes is a ratio above 15,000, where deflate reaches about 1,032 at most. The third
  // is less than the data gives, which shows only on inflating.
  const std::pair<uint32_t, const char*> lies[] = {{(64u << 20) + 1, Pexlor::Pushpins::kKmlTooLarge},
                                                   {60u << 20, Pexlor::Pushpins::kKmlTooLarge},
                                                   {100, Pexlor::Pushpins::kCannotReadXml}};
  for (const auto& [stated, message] : lies) {
    SCOPED_TRACE(stated);
    std::string bytes = honest;
    // The size is written in two places, at offset 22 of the local header and 24 of the central
    // directory's record. Both are changed, so the archive agrees with itself and is not refused
    // for a mismatch. Other "PK" pairs are passed over.
    for (size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; at += 2) {
      const size_t field = bytes.compare(at, 4, "PK\x03\x04") == 0 ? 22 : bytes.compare(at, 4, "PK\x01\x02") == 0 ? 24 : 0;
      if (field == 0) continue;
      // Lowest byte first: 100 becomes 100, 0, 0, 0.
      for (int i = 0; i < 4; ++i) bytes[at + field + static_cast<size_t>(i)] = static_cast<char>(stated >> (8 * i));
    }
    write_file(dir_.file("lying.kmz"), bytes);
    KmlImporter importer;
    try {
      const int32_t n = importer.Import(dir_.file("lying.kmz"), *store_, false);
      ADD_FAILURE() << "read " << n;
    } catch (const Pexlor::UserMessageException& e) {
      EXPECT_EQ(narrow(e.message), message);
    }
    EXPECT_EQ(Pins(*store_), before);
  }
}

TEST_F(KmlTest, BrokenOrHostileTextsLeaveTheTableUntouched) {
  Add(*store_, 1, 1, u"Kept", u"", 1);
  const std::vector<Pin> kept = Pins(*store_);
  std::string nested;
  // 10,000 folders inside each other, well formed, so that the depth alone is the reason to refuse
  // the text.
  for (int i = 0; i < 10000; ++i) nested += "<Folder>";
  nested += placemark("deep", "1,1");
  for (int i = 0; i < 10000; ++i) nested += "</Folder>";
  // Past the node limit: 2^20 nodes, a placemark takes 9 here.
  std::string many = "<Document>";
  // 120,000 x 9 = 1,080,000 nodes against a limit of 1,048,576.
  for (int i = 0; i < 120000; ++i) many += "<Placemark><a/><a/><a/><a/><a/><a/><a/><a/></Placemark>";
  many += "</Document>";
  const std::pair<std::string, const char*> cases[] = {
      {"<Document><Placemark><name>A</nam></Placemark></Document>", Pexlor::Pushpins::kCannotReadXml},
      {"<Document><Placemark><description><![CDATA[a]]></description></Placemark>", Pexlor::Pushpins::kCannotReadXml},
      {"", Pexlor::Pushpins::kCannotReadXml},
      {"not xml", Pexlor::Pushpins::kCannotReadXml},
      {"<Document>" + nested + "</Document>", Pexlor::Pushpins::kKmlTooLarge},
      {many, Pexlor::Pushpins::kKmlTooLarge},
  };
  for (const auto& [kml, message] : cases) {
    // Only the start of the text, since two of the cases run to many thousands of characters.
    SCOPED_TRACE(kml.substr(0, 60));
    // Both kinds of import, since a replacing one has more to lose: it must not drop the old rows
    // before the text has been read in full.
    for (const bool merge : {true, false}) {
      try {
        ImportText(kml, merge);
        ADD_FAILURE() << "imported";
      } catch (const Pexlor::UserMessageException& e) {
        EXPECT_EQ(narrow(e.message), message);
      }
      EXPECT_EQ(Pins(*store_), kept);
    }
  }
  // The result the settings window shows.
  write_file(dir_.file("bad.kml"), "<a>");
  // import_pushpins turns the exception into a result, with the same message.
  const auto bad = Pexlor::Pushpins::import_pushpins(*store_, dir_.file("bad.kml"), false);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message, "Cannot read xml");
  const auto missing = Pexlor::Pushpins::import_pushpins(*store_, dir_.file("missing.kml"), false);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Cannot open file");
  EXPECT_EQ(Pins(*store_), kept);
}

// What one reading of a text found: its placemarks (with their symbol numbers) or its error.
struct KmlReading {
  std::string error;
  std::vector<std::string> placemarks;
  bool operator==(const KmlReading&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const KmlReading& r) {
    out << (r.error.empty() ? "placemarks:" : r.error);
    for (const std::string& p : r.placemarks) out << "\n  " << p;
    return out;
  }
};

// Reads the text by one of the importer's two ways, `whole` choosing the one that builds the full
// tree. The import time is fixed, so placemarks without dates compare equal in both readings.
KmlReading read_kml(const std::string& kml, bool whole) {
  KmlReading r;
  KmlImporter importer(sunvex::datetime_t(2001, 2, 3, 4, 5, 6, 0));
  try {
    if (whole) importer.ReadTextWhole(kml);
    else importer.ReadText(kml);
  } catch (const Pexlor::UserMessageException& e) {
    r.error = narrow(e.message);
    return r;
  }
  for (const auto& p : importer.Placemarks()) {
    char point[96];
    // 17 significant digits tell any two doubles apart, so a difference in the last bit is seen.
    std::snprintf(point, sizeof point, "%.17g %.17g %.17g", p.x, p.y, p.z);
    // The symbol number is compared and not the style itself, as it depends on the styles that
    // each way of reading has gathered.
    r.placemarks.push_back(narrow(p.name) + "|" + narrow(p.description) + "|" + point + "|" +
                           std::to_string(importer.SymbolOf(p.style)) + "|" + std::to_string(p.creation.value) +
                           "|" + std::to_string(p.update.value));
  }
  return r;
}

// Counts what the element-by-element reader hands over.
struct CountingVisitor : Pexlor::Pushpins::XmlPieceVisitor {
  bool IsContainer(std::string_view tag) override { return tag == "Folder" || tag == "Document" || tag == "Schema"; }
  void Element(Pexlor::Pushpins::XmlCursor&) override { ++elements; }
  int elements = 0;
};

// Reading by parts must never change the outcome: whether a text is fit for it or not, ReadText
// has to give the same placemarks or the same error as the whole reading.
TEST(KmlPieces, ElementByElementReadsWhatTheWholeTreeReads) {
  const std::string styles =
      "<Style id=\"s0\"><IconStyle><Icon><href>a.png</href></Icon></IconStyle></Style>"
      "<Style id='s1'><IconStyle/></Style>";
  const std::string pins = placemark("a &amp; b", "1,2,3", "<styleUrl>#s1</styleUrl>") +
                           placemark("c", " 4 , 5 ", "<description>\n<![CDATA[x]]>y</description>") +
                           "<Placemark><name>d</name><StyleMap><Pair><key>normal</key><styleUrl>#s0</styleUrl>"
                           "</Pair></StyleMap><Point><coordinates>6,7</coordinates></Point></Placemark>";
  struct Case {
    const char* what;
    std::string kml;
    bool pieces;  // read element by element (else whole)
  };
  // The first group keeps to what the reader by parts accepts between elements; the second has
  // things it leaves to the whole reading, such as loose text, an empty container or an entity in
  // a container's tag. Some texts in both groups are broken, so that errors are compared as well.
  const Case cases[] = {
      // Read element by element.
      {"exporter's form", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                          "<Document>\n" + styles + "<Folder>\n<name>f</name>\n" + pins + "</Folder>\n</Document>\n</kml>\n",
       true},
      {"byte-order mark, comments, doctype", "\xEF\xBB\xBF<!-- c --><!DOCTYPE kml><kml><!-- in --><Document >" + pins +
                                                 "<!-- between -->" + styles + "</Document ></kml >",
       true},
      {"nested containers, any root", "<any a='1' b=\"2\"><Folder><Schema>" + pins + "</Schema></Folder>" + pins + "</any>",
       true},
      {"after the root", "<kml>" + pins + "</kml> <other>" + pins + "</other> trailing words", true},
      {"bad markup inside a placemark", "<kml><Placemark><name>a</nam></Placemark></kml>", true},
      {"bad element after the root", "<kml>" + pins + "</kml><bad", true},
      {"duplicate attribute on a container", "<kml><Folder id=\"a\" id=\"b\">" + pins + "</Folder></kml>", true},
      {"bad attribute on a container", "<kml><Folder id=\"a\" x>" + pins + "</Folder></kml>", true},
      {"unclosed comment in a container", "<kml>" + pins + "<!-- open", true},
      // Read whole (its own answer).
      {"text in a container", "<kml><Document>words " + pins + "</Document></kml>", false},
      {"CDATA in a container", "<kml><![CDATA[x]]>" + pins + "</kml>", false},
      {"empty container", "<kml><Folder/>" + pins + "</kml>", false},
      {"entity in a container's tag", "<kml><Folder id=\"&amp;\">" + pins + "</Folder></kml>", false},
      {"'<' in a container's tag", "<kml><Folder id=\"<\">" + pins + "</Folder></kml>", false},
      {"other end tag", "<kml><Folder>" + pins + "</Document></kml>", false},
      {"end tag cut", "<kml><Folder>" + pins + "</Folder", false},
      {"declaration in a container", "<kml><?xml version=\"1.0\"?>" + pins + "</kml>", false},
      {"processing instruction", "<?pi x?><kml>" + pins + "</kml>", false},
      {"empty root", "<kml/>", false},
      {"no root", "<!-- only -->", false},
      {"white space only", " \n ", false},
      {"not xml", "not xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the importer's answers, where a fall back to the whole reading is allowed; the
    // direct call below shows whether the parts were really used.
    const KmlReading whole = read_kml(c.kml, true), pieces = read_kml(c.kml, false);
    EXPECT_EQ(pieces, whole);
    std::string padded = c.kml;
    // read_xml_pieces takes a bare pointer, so the text is followed by the zero bytes that the
    // scanner counts on at its end.
    padded.append(sunvex::kXmlTextPadding, '\0');
    CountingVisitor visitor;
    const bool read = Pexlor::Pushpins::read_xml_pieces(padded.c_str(), visitor);
    // An error found by parts is left to the whole reading, which tells it.
    EXPECT_EQ(read, c.pieces && whole.error.empty());
    // Guards against a reader that reports success without having handed over anything.
    if (read) EXPECT_GT(visitor.elements, 0);
  }
  // The exporter's form is read in full by parts.
  EXPECT_EQ(read_kml(cases[0].kml, false).placemarks.size(), 3u);
}

TEST_F(KmlTest, LongTextsAreCutAtACharacterBoundaryAndCounted) {
  const auto repeat = [](const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    const char* what;
    std::string unit;  // one character, UTF-8
    // 255 divided by the character's bytes, rounded down: 127 x 2 = 254, 85 x 3 = 255, 63 x 4 =
    // 252.
    int fitting;       // how many of them fit 255 bytes
  };
  const Case cases[] = {{"Cyrillic", "\xD0\x96", 127}, {"CJK", "\xE5\x9C\xB0", 85}, {"emoji", "\xF0\x9F\x98\x80", 63}};
  std::string kml = "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
  for (const Case& c : cases)
    kml += placemark(repeat(c.unit, 200), "1,2", "<description>" + repeat(c.unit, 200) + "</description>");
  kml += placemark("short", "3,4", "<description>whole</description>") + "</Document></kml>";
  write_file(dir_.file("long.kml"), kml);
  const auto r = Pexlor::Pushpins::import_pushpins(*store_, dir_.file("long.kml"), false);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.count, 4);
  // Counts pins and not texts: three placemarks have both name and description cut, and each
  // counts once.
  EXPECT_EQ(r.cut, 3);
  const std::vector<Pin> got = Pins(*store_);
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].name, repeat(cases[i].unit, cases[i].fitting));
    EXPECT_EQ(got[i].description, repeat(cases[i].unit, cases[i].fitting));
  }
  EXPECT_EQ(got[3].description, "whole");
  // Every record of the files is one of the four pins: nothing hidden.
  DBFHandle dbf = DBFOpen((store_->base() + ".dbf").c_str(), "rb");
  ASSERT_NE(dbf, nullptr);
  // Counted through shapelib and not through the store, so rows marked as no longer valid would
  // show up too.
  EXPECT_EQ(DBFGetRecordCount(dbf), 4);
  DBFClose(dbf);
  str_t whole(u"ab");
  // "ab" takes exactly the 2 bytes allowed, so nothing is cut and the answer is false.
  EXPECT_FALSE(Pexlor::Pushpins::cut_to_utf8_bytes(whole, 2));
  str_t pair(u"a\U0001F600");
  // "a" and the emoji take 1 + 4 = 5 bytes. With 4 allowed the whole emoji goes, both of its
  // surrogate units, and "a" remains.
  EXPECT_TRUE(Pexlor::Pushpins::cut_to_utf8_bytes(pair, 4));
  EXPECT_EQ(pair.view(), std::u16string_view(u"a"));
}

// The limits themselves, 180 and 90 with either sign, are valid places. Six placemarks lie beyond
// them or are not finite.
TEST_F(KmlTest, ImpossibleCoordinatesAreLeftOutAndCounted) {
  const std::string kml = "<Document>" + placemark("edge", "180,90") + placemark("other edge", "-180,-90") +
                          placemark("north", "10,90.0001") + placemark("south", "10,-91") +
                          placemark("east", "180.5,0") + placemark("west", "-181,0") + placemark("nan", "nan,1") +
                          placemark("inf", "1,inf") + "</Document>";
  // The order matters: the replacing import puts the two edge pins in, and the merge then finds
  // them there and adds none. The skipped ones are counted in both.
  for (const bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    write_file(dir_.file("range.kml"), kml);
    const auto r = Pexlor::Pushpins::import_pushpins(*store_, dir_.file("range.kml"), merge);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.count, merge ? 0 : 2);
    EXPECT_EQ(r.skipped, 6);
    EXPECT_EQ(r.cut, 0);
    std::vector<std::string> names;
    for (const Pin& p : Pins(*store_)) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"edge", "other edge"}));
  }
}

// Blanks at the ends of a text are dropped, but runs of blanks, tabs and line breaks inside it
// stay as written, in plain text and in CDATA.
TEST_F(KmlTest, TextsKeepTheirInnerWhiteSpace) {
  const std::string kml = "<Document>" +
                          placemark("Washington,  D.C.", "-77.0,38.9",
                                    "<description>two  spaces\n  and a line</description>") +
                          placemark("  tabs\tinside  ", "1,1", "<description><![CDATA[a   b]]></description>") +
                          "</Document>";
  ASSERT_EQ(ImportText(kml, false), 2);
  std::vector<Pin> got = Pins(*store_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "Washington,  D.C.");
  EXPECT_EQ(got[0].description, "two  spaces\n  and a line");
  EXPECT_EQ(got[1].name, "tabs\tinside");
  EXPECT_EQ(got[1].description, "a   b");
  // And so through an export and back.
  ASSERT_EQ(Export(*store_, dir_.file("ws.kml")), 2);
  KmlImporter again;
  ASSERT_EQ(again.Import(dir_.file("ws.kml"), *store_, false), 2);
  EXPECT_EQ(Pins(*store_)[0].name, "Washington,  D.C.");
  EXPECT_EQ(Pins(*store_)[0].description, "two  spaces\n  and a line");
}

TEST_F(KmlTest, WhatIsNoPlacemarkFileIsAnErrorAndLeavesTheTable) {
  Add(*store_, 1, 1, u"Kept", u"", 1);
  Add(*store_, 2, 2, u"Kept too", u"", 2);
  const std::vector<Pin> kept = Pins(*store_);
  // A folder with the right ending: its name alone must not make it pass for a file.
  fs::create_directory(dir_.file("folder.kml"));
  // Well-formed XML of another kind, so the refusal can't come from the parser but from finding no
  // placemarks.
  write_file(dir_.file("track.kml"),
             "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>");
  write_file(dir_.file("far.kml"),
             "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><name>Far</name><Point>"
             "<coordinates>200,10</coordinates></Point></Placemark><Placemark><name>Past the pole</name><Point>"
             "<coordinates>10,95</coordinates></Point></Placemark></Document></kml>");
  // The message and its language key are both checked, and in each case the table must be
  // unchanged. For a replacing import that means an error, since success with nothing to write
  // would empty the table; for a merge, adding nothing is a valid outcome.
  struct Case {
    const char* file;
    bool merge;
    bool ok;
    const char* message;
    const char* key;  // the message's language key
    int32_t skipped;
  };
  const Case cases[] = {
      {"folder.kml", false, false, Pexlor::Pushpins::kCannotOpenFile, "pins_cannot_open_file", 0},
      {"missing.kml", false, false, Pexlor::Pushpins::kCannotOpenFile, "pins_cannot_open_file", 0},
      {"track.kml", false, false, Pexlor::Pushpins::kNoPlacemarks, "pins_no_placemarks", 0},
      {"track.kml", true, true, "", "", 0},
      // Placemarks that are all out of range: a replacing import says so, a merge adds nothing.
      {"far.kml", false, false, Pexlor::Pushpins::kAllPlacemarksOutOfRange, "pins_all_out_of_range", 0},
      {"far.kml", true, true, "", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.merge ? " merged" : " replacing"));
    const auto r = Pexlor::Pushpins::import_pushpins(*store_, dir_.file(c.file), c.merge);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.skipped, c.skipped);
    EXPECT_EQ(Pins(*store_), kept);
  }
}

// More pins than the spatial index's first size holds (1024 blocks of 128): the import grows
// the index inside its journalled change, and every pin is still listed, found by the
// layer's whole-world search and exported. The pins come from west to east, so every split
// leaves a block that takes no more pins (half full): 70,000 pins grow the index, where pins
// spread at random fill its blocks further and need about 90,000.
TEST_F(KmlTest, PinsBeyondTheIndexsFirstSizeAreImportedExportedAndListedInFull) {
  // Half-full blocks hold at most 1024 x 64 = 65,536 pins in the first size, so 70,000 are enough
  // to need more.
  constexpr int kPins = 70000;
  std::string kml = "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
  // Longitude rises evenly from -180, while latitude jumps about between -80 and 79.99: pin 0 is
  // at -80 and pin 1 at 87.29 - 80 = 7.29. The product needs 64 bits, as 69,999 x 104,729 is above
  // seven thousand million.
  for (int i = 0; i < kPins; ++i) {
    kml += "<Placemark><name>P" + std::to_string(i) + "</name><Point><coordinates>" +
           std::to_string(-180 + 360.0 * i / kPins) + "," +
           std::to_string(-80 + (int64_t{i} * 104729) % 16000 / 100.0) + "</coordinates></Point></Placemark>\n";
  }
  kml += "</Document></kml>\n";
  ASSERT_EQ(ImportText(kml, false), kPins);
  {
    using Pexlor::GeoDatabaseShape::SpatialIndexFile;
    SpatialIndexFile index;
    index.Open(wide(store_->base() + ".shp.index"));
    // Without this the test could pass with an index that never grew. The check is against the
    // first size and not an exact new one.
    EXPECT_GT(index.header().max_blocks, static_cast<uint32_t>(SpatialIndexFile::kMaxBlocks));
    // Closed again before the table is searched through the store.
    index.Close();
  }
  // Every row by a plain cursor, and every row by the whole-world search the layer draws
  // and identifies with.
  QueryFilter plain;
  plain.SubFields = {str_t(u"NAME")};
  CursorRef listed(store_->table(), store_->table()->OpenCursor(&plain));
  size_t rows = 0;
  while (listed->MoveNext()) ++rows;
  EXPECT_EQ(rows, static_cast<size_t>(kPins));
  // The box is given as both x limits and then both y limits, so it spans the whole world and the
  // search has to return every pin.
  Pexlor::GeoDatabase::SpatialFilter world(str_t(u"Shape"), sunvex::bbox_t{sunvex::kBoxFinite, -180, 180, -90, 90}, nullptr,
                                           str_t(), 0, 0);
  world.SubFields = {str_t(u"NAME")};
  CursorRef found(store_->table(), store_->table()->OpenCursor(&world));
  size_t drawn = 0;
  while (found->MoveNext()) ++drawn;
  EXPECT_EQ(drawn, static_cast<size_t>(kPins));
  EXPECT_EQ(Export(*store_, dir_.file("all.kml")), kPins);
  const std::string text = read_file(dir_.file("all.kml"));
  size_t placemarks = 0;
  // Moves one character past each hit, or find would return the same one for ever.
  for (size_t at = 0; (at = text.find("<Placemark>", at)) != std::string::npos; ++at) ++placemarks;
  EXPECT_EQ(placemarks, static_cast<size_t>(kPins));
  // The last pin is looked for by name, as a matching count alone would not show which pins were
  // written.
  EXPECT_NE(text.find("<name>P" + std::to_string(kPins - 1) + "</name>"), std::string::npos);
}

// A child process imports 1,000 placemarks, replacing the table or merged into it, and is
// killed with the journal just marked (a replacing import has not touched the table yet)
// or after 500 rows; the next opening finds the table as it was.
TEST_F(KmlTest, AnImportKilledMidwayLeavesTheTableAsBefore) {
  using Pexlor::Pushpins::JournalStep;
  Add(*store_, 1, 1, u"Saved", u"", 1);
  Add(*store_, 2, 2, u"Also", u"", 2);
  const std::vector<Pin> before = Pins(*store_);
  std::string kml = "<Document>";
  for (int i = 0; i < 1000; ++i) kml += placemark("P" + std::to_string(i), std::to_string(i % 180) + ",1");
  kml += "</Document>";
  write_file(dir_.file("many.kml"), kml);
  // The child is killed when it reaches the step `at` for the nth time.
  struct Case {
    bool merge;
    JournalStep at;
    int nth;
  };
  for (const Case& c : {Case{false, JournalStep::kMarked, 1}, Case{false, JournalStep::kRowWritten, 500},
                        Case{true, JournalStep::kRowWritten, 500}}) {
    const bool merge = c.merge;
    SCOPED_TRACE(std::to_string(merge) + " " + std::to_string(static_cast<int>(c.at)));
    // The import runs in a child process, so the kill is real: SIGKILL can't be caught, and no
    // destructor or clean-up of the child gets to run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      Pexlor::Pushpins::set_pushpin_step_hook([&](JournalStep step) {
        if (step == c.at && ++steps == c.nth) raise(SIGKILL);
      });
      KmlImporter importer;
      importer.Import(dir_.file("many.kml"), *store_, merge);
      // Reached only if the hook never fired. _exit keeps the child from going on as a second test
      // run, and the parent then fails on the missing signal.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The parent's store knows nothing of what the child wrote. Store and workspaces are let go
    // first, so that the new opening starts from the files and undoes the broken import.
    store_.reset();
    for (const std::string& f : folders_) GetWorkspaceForFolder(wide(f))->Close();
    // The same guid, so Open gets the remembered file name and folder and finds the same table.
    store_ = Open(u"{map-1}");
    ASSERT_NE(store_, nullptr);
    EXPECT_EQ(Pins(*store_), before);
  }
}

// A replacing import that fails (before its first row, or after some) is rolled back: the
// table's files are again, byte for byte, what they were, and the table takes new pins.
TEST_F(KmlTest, AFailedReplacingImportLeavesTheFilesAsBefore) {
  using Pexlor::Pushpins::JournalStep;
  Add(*store_, 1, 1, u"Saved", u"", 1);
  Add(*store_, 2, 2, u"Also", u"", 2);
  const std::vector<Pin> before = Pins(*store_);
  std::vector<std::string> files;
  // Taken before the first attempt, so each round is compared with the original bytes and not with
  // the result of the previous rollback.
  for (const char* part : {".shp", ".shx", ".dbf"}) files.push_back(read_file(store_->base() + part));
  std::string kml = "<Document>";
  for (int i = 0; i < 50; ++i) kml += placemark("P" + std::to_string(i), std::to_string(i % 180) + ",1");
  kml += "</Document>";
  write_file(dir_.file("some.kml"), kml);
  // One failure comes before the first new row and the other after 20 of 50, when there are
  // written rows to take back.
  for (const auto& [at, nth] : {std::pair{JournalStep::kMarked, 1}, std::pair{JournalStep::kRowWritten, 20}}) {
    SCOPED_TRACE(static_cast<int>(at));
    int steps = 0;
    // The two values are copied into the closure under their own names, while `steps` is shared by
    // reference and starts at 0 in each round.
    Pexlor::Pushpins::set_pushpin_step_hook([&, at = at, nth = nth](JournalStep step) {
      if (step == at && ++steps == nth) throw std::runtime_error("injected");
    });
    KmlImporter importer;
    // The hook throws a std::runtime_error, yet the caller must see the program's own exception
    // type, so Import has to translate it after rolling back.
    EXPECT_THROW(importer.Import(dir_.file("some.kml"), *store_, false), Pexlor::UserMessageException);
    // Taken off before the files are looked at and before the next import, which would otherwise
    // run into it.
    Pexlor::Pushpins::set_pushpin_step_hook(nullptr);
    EXPECT_EQ(Pins(*store_), before);
    size_t k = 0;
    for (const char* part : {".shp", ".shx", ".dbf"}) EXPECT_EQ(read_file(store_->base() + part), files[k++]) << part;
  }
  KmlImporter importer;
  // The same file now goes in completely, which shows that the rollback left a table that can
  // still be written.
  EXPECT_EQ(importer.Import(dir_.file("some.kml"), *store_, false), 50);
  EXPECT_EQ(Pins(*store_).size(), 50u);
}

// A map layer's placemarks are named by its label texts as written, characters beyond
// U+FFFF among them (the database stores each as its two surrogate units, each by itself),
// and an import of the export names the pins exactly so.
TEST_F(KmlTest, NamesBeyondU0xFFFFComeBackFromExportAndImportExact) {
  // One name begins and the other ends with a character that takes two UTF-16 units, so a
  // converter that works unit by unit is caught at either end.
  const std::u16string names[] = {u"\U00020000\u5C71", u"Smile \U0001F600"};
  testsupport::database_spec_t spec;
  testsupport::table_spec_t places{u"places", u"", {{u"NAME", 7, u""}, {u"Shape", 8, u""}}, {}};
  places.rows.push_back({names[0], sunvex::make_point_shape(10, 20)});
  places.rows.push_back({names[1], sunvex::make_point_shape(-30, 40)});
  spec.tables = {places};
  // The box given for the index spans exactly the two points placed above.
  spec.indexes.push_back({u"places$$Shape", 261, 3, u"xmin=-30;ymin=20;xmax=10;ymax=40;ncells=100;", {8},
                          {{u"places", u"", {u"Shape"}}}});
  storage_test::write_bytes(dir_.file("places.db"), testsupport::build_database(spec));
  Pexlor::GeoDatabase::DbWorkspace* ws =
      Pexlor::GeoDatabase::DbWorkspace::Open(str_t(dir_.wfile("places.db")), nullptr, 0);
  ASSERT_NE(ws, nullptr);
  std::string text;
  {
    auto* fc = query_type<Pexlor::GeoDatabase::FeatureClass>(ws->OpenDataset(str_t(u"places"), 2),
                                                             Pexlor::GeoDatabase::geo_type_ids::kFeatureClass);
    ASSERT_NE(fc, nullptr);
    FeatureLayer layer;
    layer.SetName(str_t(u"Places"));
    layer.SetFeatureClass(fc);
    auto shapes = std::make_unique<ShapeRenderer>();
    shapes->ShapeField = str_t(u"Shape");
    layer.AddRenderer(std::move(shapes));
    // The shape renderer alone gives no names; the label renderer's field supplies the text that
    // becomes each placemark's name.
    auto labels = std::make_unique<LabelRenderer>(&layer);
    labels->ShapeField = str_t(u"Shape");
    labels->LabelField = str_t(u"NAME");
    layer.AddRenderer(std::move(labels));
    KmlExporter exporter;
    exporter.SetDisplayTransform(&transform_);
    // Yields the document as a string with no file written. The layer is gone at the end of this
    // block, before the workspace that its feature class came from is closed.
    text = exporter.DocumentText(&layer);
  }
  ws->Close();
  for (const std::u16string& name : names)
    EXPECT_NE(text.find("<name>" + narrow(str_t(name)) + "</name>"), std::string::npos) << text;
  // These bytes are U+FFFD, which is what half of a surrogate pair turns into when it is converted
  // by itself.
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character in " << text;

  ASSERT_EQ(ImportText(text, false), 2);
  std::vector<std::string> got;
  for (const Pin& p : Pins(*store_)) got.push_back(p.name);
  EXPECT_EQ(got, (std::vector<std::string>{narrow(str_t(names[0])), narrow(str_t(names[1]))}));
}

TEST_F(KmlTest, GroupLayersBecomeFoldersAndNamesAreEscaped) {
  Add(*store_, 1, 2, u"A&B", u"x", 0);
  auto group = std::make_unique<GroupLayer>();
  group->SetName(str_t(u"Trips & <walks>"));
  // The pushpin layer is handed over to the group, so that the export meets one layer inside
  // another.
  group->GetLayers().Add(Layer(*store_));
  KmlExporter exporter;
  exporter.SetDisplayTransform(&transform_);
  const std::string text = exporter.DocumentText(group.get());
  // rfind from position 0 can match only at the very start, so this asks whether the text begins
  // so. The group's folder and its escaped name come before the first style.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<Folder>\n<name>Trips &amp; &lt;walks&gt;</name>\n<Style id=\"style0\">", 0), 0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("<name>A&amp;B</name>"), std::string::npos);
  // Two folders are closed here: the pushpin layer's own and, round it, the group's.
  const std::string end = "</Placemark>\n</Folder>\n</Folder>\n</Document>\n</kml>\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // The "]]>" is split between two sections, "]]" ending the first and ">" starting the second, so
  // a reader joins them to the same text.
  EXPECT_EQ(Pexlor::Pushpins::kml_cdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
}

}  // namespace

namespace {

// Lines and areas: their styles carry the colour (aabbggrr) and the width in whole pixels
// at the transform's DPI; an area's outline and its hollow fill show in its flags.
TEST(KmlStyles, LineAndFillStylesOfAnyLayer) {
  // Makes a layer that draws with one given symbol. It gets no feature class, so the document has
  // the style and an empty folder but no placemarks.
  const auto layer_of = [](SymbolPtr symbol) {
    auto layer = std::make_unique<FeatureLayer>();
    layer->SetName(str_t(u"roads"));
    auto renderer = std::make_unique<ShapeRenderer>();
    auto assigner = std::make_unique<SimpleSymbolAssigner>();
    assigner->SetSymbol(std::move(symbol));
    renderer->SetAssigner(std::move(assigner));
    layer->AddRenderer(std::move(renderer));
    return layer;
  };
  DisplayTransform at96(RectF{0, 0, 100, 100}, 0, 96, 1000);
  auto line = std::make_unique<SimpleLineSymbol>();
  line->Color = 0x80123456;  // alpha 80, blue 12, green 34, red 56
  line->Width = 2.0;         // 2 x 96 x 0.03937 = 7.56 pixels
  auto lines = layer_of(std::move(line));
  KmlExporter exporter;
  exporter.SetDisplayTransform(&at96);
  // The whole text is compared, which also fixes the order: styles of a plain layer stand in front
  // of its folder.
  EXPECT_EQ(exporter.DocumentText(lines.get()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<Style id=\"style0\">\n<LineStyle>\n"
            "<color>80123456</color>\n<width>7</width>\n</LineStyle>\n</Style>\n<Folder>\n<name>roads</name>\n"
            "</Folder>\n</Document>\n</kml>\n");

  auto fill = std::make_unique<SimpleFillSymbol>();
  fill->Color = 0xFF0000FF;
  // Fill type 1 is the hollow one here: it comes out as a fill flag of 0, while the colour is
  // still written.
  fill->SetFillType(1);
  auto outline = std::make_unique<SimpleLineSymbol>();
  outline->Color = 0xFF00FF00;
  // An outline of no width is still an outline: it is written with width 0, and the flag stays 1.
  outline->Width = 0;  // floor(0 + 0.5)
  fill->SetOutline(std::move(outline));
  auto areas = layer_of(std::move(fill));
  // The same exporter is used a second time and its numbering starts afresh at style0, so nothing
  // of the line layer is carried over.
  EXPECT_EQ(exporter.DocumentText(areas.get()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<Style id=\"style0\">\n<LineStyle>\n"
            "<color>ff00ff00</color>\n<width>0</width>\n</LineStyle>\n<PolyStyle><color>ff0000ff</color>\n"
            "<outline>1</outline>\n<fill>0</fill>\n</PolyStyle></Style>\n<Folder>\n<name>roads</name>\n</Folder>\n"
            "</Document>\n</kml>\n");
  // Icons belong to point symbols, so a document of lines or areas has no pictures to write beside
  // it.
  EXPECT_TRUE(exporter.Icons().empty());
}

}  // namespace
