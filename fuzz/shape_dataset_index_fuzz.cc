// Opening a shapefile dataset whose ".shp.index" holds arbitrary bytes: the dataset opens
// (rebuilding an index it cannot use) and a spatial query returns only records the
// shapefile holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/gis_exception.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"

namespace {

using namespace Pexlor::GeoDatabaseShape;
using sunvex::str_t;

constexpr int kRecords = 5;

// A folder with a small point shapefile made once per process.
const std::string& folder() {
  static const std::string& dir = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/shape_index_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    pattern += "/";
    ShapeWorkspace* ws = GetWorkspaceForFolder(str_t(pattern.c_str()));
    FieldDef name;
    name.Name = u"NAME";
    name.Type = 5;
    name.Length = 20;
    auto* d = static_cast<ShapeDataset*>(ws->CreateDataset(str_t(u"pins"), 52, &name, 1, false));
    if (d == nullptr) std::abort();
    for (int i = 0; i < kRecords; ++i) {
      qzd::qzd_variant_t v[3];
      v[1].set_shape(sunvex::make_point_shape(i, i));
      v[2].set_string(str_t(u"p"));
      d->InsertFeature(v, 3, i == kRecords - 1);
    }
    ws->Close();
    std::atexit([] { std::filesystem::remove_all(folder()); });
    return pattern;
  }());  // kept to the end: the exit handler reads it
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string index_path = folder() + "pins.shp.index";
  std::FILE* f = std::fopen(index_path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  ShapeWorkspace* ws = GetWorkspaceForFolder(str_t(folder().c_str()));
  Dataset* d = ws->OpenDataset(str_t(u"pins"), 2);
  if (d == nullptr) std::abort();
  QueryFilter filter;
  filter.SubFields.insert(str_t(u"OID"));
  {
    Pexlor::GeoDatabase::CursorRef c(d, d->OpenCursor(&filter));
    int rows = 0;
    while (c->MoveNext()) {
      const int32_t id = c->ValueCell(0)->Get<int32_t>();
      if (id < 0 || id >= kRecords || ++rows > 1000) std::abort();
    }
  }
  ws->Close();
  return 0;
}
