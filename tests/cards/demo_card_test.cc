// test-label: cards
// The card of a demo-map country as a user sees it: the Natural Earth countries made into a
// map database by mkdb, the default card of one country drawn in an HTML panel.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cards/feature_card.h"
#include "cards/html_panel.h"
#include "core/value_visitor.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "map/renderer.h"
#include "tests/support/golden_picture.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

// Runs the whole path from a shapefile to a drawn card: the mkdb tool makes a database, the test
// opens it as the current map and puts one layer over it, a query finds the object id of France,
// and the card built for that id is compared with a stored picture. The current map is put back
// and the workspace closed at the end.
TEST(DemoCard, TheCardOfACountry) {
  storage_test::temp_dir_t dir;
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/naturalearth_lowres.shp";
  const testsupport::tool_run_t db = testsupport::run_tool(
      testsupport::shell_quoted(MKDB_PATH) + " " + testsupport::shell_quoted(dir.file("demo.db")) + " " +
          testsupport::shell_quoted(shp),
      dir.file("mkdb.err"));
  ASSERT_EQ(db.status, 0) << db.err;
  DbWorkspace* ws = DbWorkspace::Open(str_t(dir.wfile("demo.db")), nullptr, 0);
  ASSERT_NE(ws, nullptr);
  DbWorkspace* previous = DbWorkspace::CurrentMap();
  DbWorkspace::SetCurrentMap(ws);
  auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(u"naturalearth_lowres"), 2), geo_type_ids::kFeatureClass);
  ASSERT_NE(fc, nullptr);
  {
    // The inner block makes the map, its layer and the panel go away before the workspace they
    // read from is closed.
    MapObject map;
    auto owned = std::make_unique<FeatureLayer>();
    owned->SetName(str_t(u"Countries"));
    owned->SetFeatureClass(fc);
    owned->SetDisplayField(str_t(u"name"));
    auto renderer = std::make_unique<ShapeRenderer>();
    renderer->ShapeField = fc->ShapeFieldName();
    owned->AddRenderer(std::move(renderer));
    FeatureLayer* layer = owned.get();
    map.GetLayers().Add(std::move(owned));
    // The object id of France.
    QueryFilter filter(str_t(u"\"name\" = 'France'"));
    // Just the object id is fetched, so its column is looked up by name below instead of being
    // assumed.
    filter.SubFields.insert(fc->OIDFieldName());
    int32_t id = -1;
    {
      CursorRef cursor(fc, fc->OpenCursor(&filter));
      // The order matters: the cursor must exist, then Reset puts it before the first row, and
      // MoveNext fails if no country matched.
      ASSERT_TRUE(cursor && cursor->Reset() && cursor->MoveNext());
      qzd::qzd_variant_t value;
      cursor->GetValue(cursor->FieldIndex(fc->OIDFieldName()), value);
      // Turns the stored value into an int whichever numeric type it has.
      Pexlor::NumericVisitor<int> numeric;
      value.accept(numeric);
      id = numeric.result;
    }
    HtmlPanel panel;
    panel.Resize(300, 150);
    ASSERT_TRUE(Pexlor::Cards::build_feature_card(layer, &panel, &map, id));
    ASSERT_NE(panel.view().bitmap(), nullptr);
    const GoldenResult result = check_golden(
        *panel.view().bitmap(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/cards/golden/demo_country_card.png", 8, 150);
    EXPECT_TRUE(result.ok) << result.message;
  }
  DbWorkspace::SetCurrentMap(previous);
  ws->Close();
}

}  // namespace
