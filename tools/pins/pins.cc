// pins: a map's pushpins to and from KML and KMZ files, as the viewer's settings window
// exports and imports them.
//
//   pins export MAPDOC FILE            the map's pushpins to FILE (".kmz" in any case: an
//                                      archive; else a KML file with "images" beside it)
//   pins import MAPDOC FILE [--merge]  FILE's pushpins replace the map's, or with --merge
//                                      join them (a pin already there is not doubled)
//
// MAPDOC is a map document (the viewer with its map appended, or a document made by
// mkmap): its "MapGUID" finds the map's pushpin table where the viewer keeps it (its
// settings, else the user's data folder), made when there is none. Icons are drawn at 96 DPI.
// Prints "exported N" or "imported N" (an import then its notes: placemarks left out for
// their coordinates, texts cut to fit). A failure prints one line with status 1: the file
// and the viewer's message, with the reason the file system gives when there is one
//   pins: in.kml: Cannot open file (No such file or directory)
//   pins: in.kml: Cannot read xml
//   pins: out/x.kml: Cannot write file (No such file or directory)
//   pins: MAPDOC: not a map document with a usable MapGUID
// Bad arguments give the usage and status 2; --help the usage on standard output and 0.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/datetime.h"
#include "draw/display_transform.h"
#include "geodata/shape_dataset.h"
#include "map/feature_layer.h"
#include "map/map_document.h"
#include "platform/text_convert.h"
#include "pushpins/pin_files.h"
#include "pushpins/pin_set.h"
#include "pushpins/pushpin_layer.h"
#include "pushpins/pushpin_store.h"
#include "tools/command_line.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/toolkit/app_settings.h"

namespace {

constexpr char kUsage[] = "usage: pins export MAPDOC FILE\n       pins import MAPDOC FILE [--merge]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 4 || argc > 5) return usage();
  const std::string command = argv[1];
  const bool merge = argc == 5 && std::strcmp(argv[4], "--merge") == 0;
  if ((command != "export" && command != "import") || (argc == 5 && (!merge || command != "import"))) return usage();
  const std::string document = argv[2];
  const std::string file = argv[3];

  const std::unique_ptr<PropertySet> properties =
      read_overlay_properties(sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(document))));
  std::optional<std::u16string> guid;
  if (properties != nullptr && properties->Has(u"MapGUID")) {
    const qzd::qzd_variant_t& value = properties->Get(u"MapGUID");
    if (value.type() == qzd::variant_type::kString) guid = Pexlor::UI::encode_map_guid(value.Get<sunvex::str_t>().view());
  }
  if (!guid) {
    const std::string problem = tools::input_problem(document);
    if (!problem.empty())
      std::fprintf(stderr, "pins: %s: cannot open (%s)\n", document.c_str(), problem.c_str());
    else
      std::fprintf(stderr, "pins: %s: not a map document with a usable MapGUID\n", document.c_str());
    return 1;
  }
  Pexlor::UI::load_settings(properties.get());
  Pexlor::UI::AppSettings& settings = Pexlor::UI::app_settings();
  const sunvex::str_t named_file = settings.pushpin_file_name, named_folder = settings.pushpin_folder;
  Pexlor::Pushpins::PushpinStoreOptions options;
  options.encoded_guid = guid;
  options.file_name = &settings.pushpin_file_name;
  options.folder = &settings.pushpin_folder;
  options.now = sunvex::datetime_t::now();
  std::unique_ptr<Pexlor::Pushpins::PushpinStore> store = Pexlor::Pushpins::PushpinStore::Open(options);
  if (store == nullptr) {
    std::fprintf(stderr, "pins: %s: the map's pushpin table cannot be opened\n", document.c_str());
    return 1;
  }
  // A table made here is named in the map's settings, as the viewer would name it.
  if (!(settings.pushpin_file_name == named_file) || !(settings.pushpin_folder == named_folder))
    Pexlor::UI::save_settings(properties.get());

  Pexlor::Pushpins::PinFileResult result;
  if (command == "import") {
    result = Pexlor::Pushpins::import_pushpins(*store, file, merge);
  } else {
    const Pexlor::Pushpins::PinSet pins = Pexlor::Pushpins::PinSet::Build();
    DisplayTransform transform(RectF{0, 0, 1024, 768}, 0, 96, 1.0);
    std::unique_ptr<FeatureLayer> layer =
        Pexlor::Pushpins::make_pushpin_layer(store->table(), pins, transform.dpi, sunvex::str_t(u"Pushpins"));
    result = Pexlor::Pushpins::export_pushpins(layer.get(), &transform, file);
  }
  if (!result.ok) {
    // The file system's reason when the file cannot be read, or its folder not written.
    const std::string reason = command == "import" ? tools::input_problem(file) : tools::output_problem(file);
    std::fprintf(stderr, "pins: %s: %s%s\n", file.c_str(), result.message.c_str(), tools::in_brackets(reason).c_str());
    return 1;
  }
  std::printf("%s %d\n", command == "import" ? "imported" : "exported", result.count);
  if (result.skipped > 0)
    std::printf("%d %s left out: coordinates outside -180..180, -90..90 or not numbers\n", result.skipped,
                result.skipped == 1 ? "placemark was" : "placemarks were");
  if (result.cut > 0)
    std::printf("%d %s name or description was cut to the 255 bytes a pushpin holds\n", result.cut,
                result.cut == 1 ? "placemark's" : "placemarks'");
  return 0;
}
