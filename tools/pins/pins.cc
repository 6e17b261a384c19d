// pins: a map's pushpins to and from KML and KMZ files, as the viewer's settings window
// exports and imports them.
//
//   pins export MAPDOC FILE            the map's pushpins to FILE (".kmz" in any case: an
//                                      archive; else a KML file with "images" beside it;
//                                      a device or a pipe such as /dev/stdout is written
//                                      as it is, a KML there without its icons,
//                                      naming none)
//   pins import MAPDOC FILE [--merge]  FILE's pushpins replace the map's, or with --merge
//                                      join them (a pin already there is not doubled)
//
// MAPDOC is a map document (the viewer with its map appended, or a document made by
// mkmap): its "MapGUID" finds the map's pushpin table where the viewer keeps it (its
// settings, else the user's data folder), made when there is none. Icons are drawn at 96 DPI.
// Tells on standard error "exported N" or "imported N" (an import then its notes: placemarks
// left out for their coordinates, texts cut to fit): standard output may be the export. A failure prints one line with status 1: the file
// and the viewer's message, or what the file is, with the reason the file system gives
// when there is one
//   pins: in.kml: cannot read (No such file or directory)
//   pins: in.kml: cannot read (a character device, not a regular file)
//   pins: in.kml: Cannot read xml
//   pins: out/x.kml: Cannot write file (No such file or directory)
//   pins: /dev/full: Cannot write file (No space left on device)
//   pins: MAPDOC: is one of the inputs (MAPDOC); nothing written
//   pins: MAPDOC: not a map document with a usable MapGUID
// The inputs are checked, and an imported file read whole, before the map's pushpin table
// and its settings are opened: a run that fails on its inputs makes neither, and the
// settings are written only after a run that did its job. A table the run made is removed
// when its export cannot be written, and by a signal that ends the run before it is done. Bad arguments give the usage and
// status 2; --help the usage on standard output and 0.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/datetime.h"
#include "draw/display_transform.h"
#include "geodata/shape_dataset.h"
#include "map/feature_layer.h"
#include "map/map_document.h"
#include "platform/text_convert.h"
#include "core/gis_exception.h"
#include "platform/app_log.h"
#include "platform/output_file.h"
#include "pushpins/kml_export.h"
#include "pushpins/kml_import.h"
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

int failed(const std::string& file, const std::string& message) {
  std::fprintf(stderr, "pins: %s: %s\n", file.c_str(), message.c_str());
  return 1;
}

// Reads the file to import into `importer`; the failure's message, or empty. A replacing
// import is refused here when it would leave the table empty, as the import itself would
// refuse it.
std::string read_import(Pexlor::Pushpins::KmlImporter& importer, const std::string& file, bool merge) {
  namespace pp = Pexlor::Pushpins;
  if (const std::string problem = tools::document_problem(file); !problem.empty()) return "cannot read (" + problem + ")";
  try {
    if (!importer.ReadFile(file)) return std::string(pp::kCannotOpenFile) + tools::in_brackets(tools::input_problem(file));
  } catch (const Pexlor::UserMessageException& e) {
    return platform::utf16_to_utf8(e.message.view());
  } catch (const std::exception& e) {
    return e.what();
  }
  if (merge) return {};
  for (const pp::KmlPlacemark& p : importer.Placemarks())
    if (std::fabs(p.x) <= 180 && std::fabs(p.y) <= 90) return {};
  return importer.Placemarks().empty() ? pp::kNoPlacemarks : pp::kAllPlacemarksOutOfRange;
}

// The map's pushpin table as far as this run makes it: the folders on the way to the map's
// folder that were missing, else the table's files ("bookmark.*") that were not in it.
class MadeTable {
 public:
  MadeTable() = default;
  MadeTable(const MadeTable&) = delete;
  MadeTable& operator=(const MadeTable&) = delete;
  ~MadeTable() { Keep(); }

  // Looks at the map's folder before the store is opened.
  void Look(const std::u16string& encoded_guid) {
    const std::string home = Pexlor::Pushpins::pushpin_data_home();
    if (home.empty() || home[0] != '/') return;
    folder_ = Pexlor::Pushpins::pushpin_folder_for(home, encoded_guid);
    for (size_t at = folder_.find('/', 1); at != std::string::npos; at = folder_.find('/', at + 1)) {
      const std::string step = folder_.substr(0, at);
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(step, ec))) {
        top_missing_ = step;
        return;
      }
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) before_.insert(entry.path().filename());
  }
  // Lists what the opening made.
  void List() {
    if (folder_.empty()) return;
    std::error_code ec;
    if (!top_missing_.empty()) {
      if (std::filesystem::exists(std::filesystem::symlink_status(top_missing_, ec))) made_.push_back(top_missing_);
    } else {
      // Only the new table's own files: a table moved aside to make room for it is kept.
      for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind("bookmark.", 0) == 0 && !before_.contains(name)) made_.push_back(entry.path().string());
      }
    }
    for (const std::string& path : made_) handles_.push_back(platform::remove_on_signal(path));
  }
  // Removes it (the run failed).
  void Remove() {
    for (const std::string& path : made_) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    Keep();
  }
  // Takes it off the list (the run did its job, or it is gone).
  void Keep() {
    for (const int handle : handles_) platform::keep_on_signal(handle);
    handles_.clear();
    made_.clear();
  }

 private:
  std::string folder_;
  std::string top_missing_;
  std::set<std::string> before_;
  std::vector<std::string> made_;
  std::vector<int> handles_;
};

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
  platform::watch_output_signals();
  // The pushpin table's notes are signed as this tool's.
  platform::set_log_sink([](std::string_view line) {
    std::fprintf(stderr, "pins: %.*s\n", static_cast<int>(line.size()), line.data());
  });

  // The inputs first: nothing is opened or made before they are known good.
  if (const std::string problem = tools::input_problem(document); !problem.empty())
    return failed(document, "cannot open (" + problem + ")");

  const std::unique_ptr<PropertySet> properties =
      read_overlay_properties(sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(document))));
  std::optional<std::u16string> guid;
  if (properties != nullptr && properties->Has(u"MapGUID")) {
    const qzd::qzd_variant_t& value = properties->Get(u"MapGUID");
    if (value.type() == qzd::variant_type::kString) guid = Pexlor::UI::encode_map_guid(value.Get<sunvex::str_t>().view());
  }
  if (!guid) return failed(document, "not a map document with a usable MapGUID");
  Pexlor::Pushpins::KmlImporter importer(sunvex::datetime_t::now());
  if (command == "import") {
    if (const std::string problem = read_import(importer, file, merge); !problem.empty()) return failed(file, problem);
  } else {
    if (const std::string refused = tools::output_is_input(file, {document}); !refused.empty()) {
      std::fprintf(stderr, "pins: %s\n", refused.c_str());
      return 1;
    }
    if (const std::string problem = tools::output_problem(file); !problem.empty())
      return failed(file, std::string(Pexlor::Pushpins::kCannotWriteFile) + " (" + problem + ")");
  }
  Pexlor::UI::load_settings(properties.get());
  Pexlor::UI::AppSettings& settings = Pexlor::UI::app_settings();
  const sunvex::str_t named_file = settings.pushpin_file_name, named_folder = settings.pushpin_folder;
  Pexlor::Pushpins::PushpinStoreOptions options;
  options.encoded_guid = guid;
  options.file_name = &settings.pushpin_file_name;
  options.folder = &settings.pushpin_folder;
  options.now = sunvex::datetime_t::now();
  // What opening the store makes (the map's table, and its folders) is listed for removal
  // until the run has done its job: an export whose file cannot be written, or a signal,
  // leaves no table behind for the next run to find again.
  MadeTable made;
  std::unique_ptr<Pexlor::Pushpins::PushpinStore> store;
  {
    const platform::EndSignalsHeld held;
    made.Look(*guid);
    store = Pexlor::Pushpins::PushpinStore::Open(options);
    made.List();
  }
  if (store == nullptr) return failed(document, "the map's pushpin table cannot be opened");

  Pexlor::Pushpins::PinFileResult result;
  if (command == "import") {
    result = Pexlor::Pushpins::write_imported_pushpins(importer, *store, merge);
  } else {
    const Pexlor::Pushpins::PinSet pins = Pexlor::Pushpins::PinSet::Build();
    DisplayTransform transform(RectF{0, 0, 1024, 768}, 0, 96, 1.0);
    std::unique_ptr<FeatureLayer> layer =
        Pexlor::Pushpins::make_pushpin_layer(store->table(), pins, transform.dpi, sunvex::str_t(u"Pushpins"));
    result = Pexlor::Pushpins::export_pushpins(layer.get(), &transform, file);
  }
  if (!result.ok) {
    // The file system's reason when the file cannot be read, or could not be written.
    const std::string reason = command == "import" ? tools::input_problem(file) : result.reason;
    std::fprintf(stderr, "pins: %s: %s%s\n", file.c_str(), result.message.c_str(), tools::in_brackets(reason).c_str());
    store.reset();
    made.Remove();
    return 1;
  }
  {
    // A table made here is named in the map's settings, as the viewer would name it; it is
    // kept from there on.
    const platform::EndSignalsHeld held;
    if (!(settings.pushpin_file_name == named_file) || !(settings.pushpin_folder == named_folder))
      Pexlor::UI::save_settings(properties.get());
    made.Keep();
  }
  std::fprintf(stderr, "%s %d\n", command == "import" ? "imported" : "exported", result.count);
  if (result.skipped > 0)
    std::fprintf(stderr, "%d %s left out: coordinates outside -180..180, -90..90 or not numbers\n", result.skipped,
                result.skipped == 1 ? "placemark was" : "placemarks were");
  if (result.cut > 0)
    std::fprintf(stderr, "%d %s name or description was cut to the 255 bytes a pushpin holds\n", result.cut,
                result.cut == 1 ? "placemark's" : "placemarks'");
  return 0;
}
