// Pushpin files through tools/pins beside GDAL's ogr2ogr, in one run: 10,000 placemarks
// imported from KML (replacing the pushpins, and merged into the same 10,000, where every
// placemark is compared and none added) and the 10,000 pushpins exported to KML with their
// icons; ogr2ogr converts the same KML to a shapefile and that shapefile back to KML. Each
// iteration is one run of the program, its start included. ogr2ogr comes with the Debian
// package gdal-bin, which scripts/install-deps installs; without it the peer's rows report an
// error, which fails the program.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_setup.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

constexpr int kPlacemarks = 10000;

// A folder with a map document, a KML file of 10,000 placemarks in the exporter's form and
// the pushpin table made, filled by one import.
struct Fixture {
  BenchFolder dir{"trelmoss-pins-"};
  std::string doc, kml, error;

  Fixture() {
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    storage_test::write_bytes(dir.file("program"), storage_test::random_bytes(100, 1));
    // A database that opens whole (mkmap refuses one that does not), as the pins tool's test makes.
    testsupport::database_spec_t spec;
    spec.tables.push_back({u"T", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"kept")}}});
    storage_test::write_bytes(dir.file("db"), testsupport::build_database(spec));
    doc = dir.file("map");
    if (std::system((testsupport::shell_quoted(MKMAP_PATH) + " " + testsupport::shell_quoted(doc) + " " + testsupport::shell_quoted(dir.file("program")) + " " +
                     testsupport::shell_quoted(dir.file("db")) + " --text MapGUID={bench} >/dev/null")
                        .c_str()) != 0) {
      error = "mkmap failed";
      return;
    }
    kml = dir.file("pins.kml");
    std::ofstream out(kml);
    // A kml root in KML's namespace around the exporter's document: GDAL's KML readers
    // take no other root, the pushpin importer any.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n";
    for (int k = 0; k < 10; ++k)
      out << "<Style id=\"style" << k << "\">\n<IconStyle scale=\"0.848485\">\n<Icon>\n<href>images/style" << k
          << ".png</href>\n</Icon>\n</IconStyle>\n</Style>\n";
    out << "<Folder>\n<name>Pushpins</name>\n";
    char coordinates[64];
    for (int i = 0; i < kPlacemarks; ++i) {
      std::snprintf(coordinates, sizeof coordinates, "%.6f,%.6f,0.000000", -170 + (i % 340) + i * 1e-5,
                    -80 + (i % 160) + i * 1e-6);
      out << "<Placemark>\n<name>Pin " << i << "</name>\n<description>\n<![CDATA[Note " << i
          << "]]></description>\n<Point>\n<coordinates>" << coordinates
          << "</coordinates>\n</Point>\n<creation_date>2009-03-05T14:07:00</creation_date>\n"
             "<update_date>2009-03-05T14:07:00</update_date>\n<styleUrl>#style"
          << i % 10 << "</styleUrl>\n</Placemark>\n";
    }
    out << "</Folder>\n</Document>\n</kml>\n";
    out.close();
    if (!Pins("import", kml, false)) error = "pins import failed";
  }
  bool Pins(const std::string& command, const std::string& file, bool merge) const {
    return std::system((testsupport::shell_quoted(PINS_PATH) + " " + command + " " + testsupport::shell_quoted(doc) + " " + testsupport::shell_quoted(file) +
                        (merge ? " --merge" : "") + " >/dev/null")
                           .c_str()) == 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string find_ogr2ogr() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + "ogr2ogr";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

void BM_PinsImport(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const bool merge = state.range(0) != 0;
  for (auto _ : state) {
    if (!f.Pins("import", f.kml, merge)) {
      state.SkipWithError("pins import failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPlacemarks);
}
BENCHMARK(BM_PinsImport)->ArgName("merge")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PinsExport(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!f.Pins("export", f.dir.file("out.kml"), false)) {
      state.SkipWithError("pins export failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPlacemarks);
}
BENCHMARK(BM_PinsExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ogr2ogrKmlToShapefile(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string ogr = find_ogr2ogr();
  if (ogr.empty() || !f.error.empty()) {
    state.SkipWithError(ogr.empty() ? "ogr2ogr not found (Debian package gdal-bin): the peer is skipped" : f.error.c_str());
    return;
  }
  for (auto _ : state) {
    const std::string command = testsupport::shell_quoted(ogr) + " -overwrite -f 'ESRI Shapefile' " + testsupport::shell_quoted(f.dir.file("ogr.shp")) + " " +
                                testsupport::shell_quoted(f.kml) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ogr2ogr failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPlacemarks);
}
BENCHMARK(BM_Ogr2ogrKmlToShapefile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ogr2ogrShapefileToKml(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string ogr = find_ogr2ogr();
  if (ogr.empty() || !f.error.empty()) {
    state.SkipWithError(ogr.empty() ? "ogr2ogr not found (Debian package gdal-bin): the peer is skipped" : f.error.c_str());
    return;
  }
  const std::string shp = f.dir.file("ogr_in.shp");
  if (std::system((testsupport::shell_quoted(ogr) + " -overwrite -f 'ESRI Shapefile' " + testsupport::shell_quoted(shp) + " " + testsupport::shell_quoted(f.kml) + " >/dev/null 2>&1")
                      .c_str()) != 0) {
    state.SkipWithError("ogr2ogr failed");
    return;
  }
  for (auto _ : state) {
    std::remove(f.dir.file("ogr.kml").c_str());
    if (std::system((testsupport::shell_quoted(ogr) + " -f KML " + testsupport::shell_quoted(f.dir.file("ogr.kml")) + " " + testsupport::shell_quoted(shp) + " >/dev/null 2>&1")
                        .c_str()) != 0) {
      state.SkipWithError("ogr2ogr failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPlacemarks);
}
BENCHMARK(BM_Ogr2ogrShapefileToKml)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
