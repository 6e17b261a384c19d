// test-label: query
// The draw query of a map tile end to end on a database built from the countries of
// naturalearth_lowres.shp: the window condition through the grid index keeps exactly the
// countries whose shapes meet the tile (GEOS judges), each shape comes clipped to the tile
// (its area inside the tile as GEOS computes it), and the callback form hands every row to
// a native procedure from the "row" hook, which can end the statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/shape.h"
#include "core/str.h"
#include "core/variant.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/query/builtin_registry.h"
#include "db/query/catalog_schema.h"
#include "db/query/shape_clip.h"
#include "db/query/vm.h"
#include "platform/text_convert.h"
#include "tests/support/geos_shapes.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/shapefile_shapes.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;

std::string data_file(const std::string& name) { return std::string(TRELMOSS_DATA_DIR) + "/" + name; }

struct window_t {
  double xmin, ymin, xmax, ymax;
};

// Tiles over Europe, Africa's south (Lesotho inside South Africa's hole), the Pacific with
// no land, a tile inside Brazil, and one across the whole world.
const window_t kWindows[] = {
    {0, 40, 20, 55}, {26, -31, 30, -28}, {28.0, -29.8, 28.4, -29.4}, {-150, -10, -140, 0},
    {-50, -10, -48, -8}, {-180, -90, 180, 90}, {100, -10, 130, 10},
};

// Signed area of every part of a shape (clockwise positive).
double shape_area(const sunvex::shp_t& s) {
  double total = 0;
  for (int32_t p = 0; p < s.num_parts(); ++p) total += testsupport::geos_judge_t::ring_area(s, p);
  return total;
}

std::string draw_text(const window_t& w, const std::string& tail) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "select \"naturalearth_lowres\"  where sp_overlap(\"Shape\",%15.10g,%15.10g,%15.10g,%15.10g)%s", w.xmin,
                w.ymin, w.xmax, w.ymax, tail.c_str());
  return text;
}

std::string clip_text(const window_t& w) {
  char text[256];
  std::snprintf(text, sizeof text, "clip_shape(\"Shape\",%15.10g,%15.10g,%15.10g,%15.10g,0)", w.xmin, w.ymin, w.xmax,
                w.ymax);
  return text;
}

// The native procedure of the callback form: records (name, clipped shape) per call and
// ends the statement once `stop_after` calls were made.
struct callback_log_t {
  std::vector<std::pair<std::string, sunvex::shp_t>> rows;
  int64_t context = 0;
  size_t stop_after = 0;  // 0: never
};
callback_log_t g_log;

vm_cell_t* draw_callback(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  g_log.context = args[0].i64();
  const auto* name = args[1].null ? nullptr : args[1].ptr<sunvex::str_t>();
  const auto* shape = args[2].null ? nullptr : dynamic_cast<const shape_value_t*>(args[2].ptr<vm_object_t>());
  g_log.rows.emplace_back(name ? name->narrow() : "", shape ? shape->shape : sunvex::shp_t());
  if (g_log.stop_after && g_log.rows.size() >= g_log.stop_after) {
    vm.end_requested = true;
    vm.interrupt();
  }
  result->set_i32(0);
  return result;
}

class DrawQueryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_query_language();
    dir_ = new storage_test::temp_dir_t();
    testsupport::build_shapefile_database(dir_->file("world.db"), {data_file("naturalearth_lowres.shp")});
    shapes_ = new std::vector<sunvex::shp_t>(shape_test::read_shapefile(data_file("naturalearth_lowres.shp")));
    builtin_register(u"draw_cb", kBuiltinProcedure, 2, {{u"ctx", 3}, {u"name", 7}, {u"shape", 8}}, draw_callback);
  }
  static void TearDownTestSuite() {
    delete shapes_;
    delete dir_;
  }

  void SetUp() override {
    wpath_ = dir_->wfile("world.db");
    db_.open(wpath_.c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db_.is_open());
    new_connection(&connection_);
    ASSERT_TRUE(connection_->connect(wpath_.c_str()));
  }
  void TearDown() override {
    // SetUp may have stopped before connecting (a data file missing).
    if (connection_ != nullptr) {
      connection_->disconnect();
      connection_->release();
    }
    db_.close();
  }

  ref_holder<IHQuery> prepare(const std::string& text) {
    ref_holder<IHQuery> query;
    connection_->prepare_utf8(query.out(), text.c_str(), false);
    return query;
  }

  // The countries GEOS finds meeting the window, by name.
  std::map<std::string, size_t> expected(const window_t& w) {
    static const testsupport::geos_judge_t judge;
    std::map<std::string, size_t> out;
    const std::vector<std::string> names = country_names();
    for (size_t r = 0; r < shapes_->size(); ++r)
      if ((*shapes_)[r].size() && judge.meets((*shapes_)[r], w.xmin, w.ymin, w.xmax, w.ymax)) out[names[r]] = r;
    return out;
  }

  std::vector<std::string> country_names() {
    std::vector<std::string> names;
    ref_holder<IHQuery> q = prepare("select \"naturalearth_lowres\" {\"name\"};");
    ref_holder<IRecordSet> rs(q->execute(nullptr));
    for (bool more = rs->execute(false); more; more = rs->next())
      names.push_back(platform::utf16_to_utf8(rs->value_cell(0)->Get<sunvex::str_t>().view()));
    return names;
  }

  static storage_test::temp_dir_t* dir_;
  static std::vector<sunvex::shp_t>* shapes_;
  std::u16string wpath_;
  db_handle_t db_;
  Connection* connection_ = nullptr;
};

storage_test::temp_dir_t* DrawQueryTest::dir_ = nullptr;
std::vector<sunvex::shp_t>* DrawQueryTest::shapes_ = nullptr;

TEST_F(DrawQueryTest, TilesGiveTheCountriesTheyMeetClippedToTheTile) {
  const testsupport::geos_judge_t judge;
  for (const window_t& w : kWindows) {
    SCOPED_TRACE(std::to_string(w.xmin) + "," + std::to_string(w.ymin));
    const std::map<std::string, size_t> want = expected(w);
    ref_holder<IHQuery> q = prepare(draw_text(w, "chew { \"name\":=\"name\",\"Shape\":=" + clip_text(w) + " }; "));
    ASSERT_TRUE(q);
    ref_holder<IRecordSet> rs(q->execute(nullptr));
    std::map<std::string, sunvex::shp_t> got;
    for (bool more = rs->execute(false); more; more = rs->next()) {
      const std::string name = platform::utf16_to_utf8(rs->value_cell(0)->Get<sunvex::str_t>().view());
      got[name] = rs->value_cell(1)->type() == variant_type::kShape ? rs->value_cell(1)->Get<sunvex::shp_t>()
                                                                     : sunvex::shp_t();
    }
    std::string want_names, got_names;
    for (const auto& [name, r] : want) want_names += name + ";";
    for (const auto& [name, shape] : got) got_names += name + ";";
    EXPECT_EQ(got_names, want_names);
    // Area rings are led around the tile's corners just outside it (0.0002 of its size).
    const double slack_x = 3e-4 * (w.xmax - w.xmin), slack_y = 3e-4 * (w.ymax - w.ymin);
    for (auto& [name, shape] : got) {
      SCOPED_TRACE(name);
      auto it = want.find(name);
      if (it == want.end()) continue;
      ASSERT_GT(shape.num_points(), 0);
      const sunvex::bbox_t box = shape.extent();
      EXPECT_GE(box.xmin, w.xmin - slack_x);
      EXPECT_LE(box.xmax, w.xmax + slack_x);
      EXPECT_GE(box.ymin, w.ymin - slack_y);
      EXPECT_LE(box.ymax, w.ymax + slack_y);
      // The clipped polygon covers what GEOS finds of the country inside the tile, give or
      // take the thin strips along the tile's edges that the rings are led through.
      const double area = judge.clipped_area((*shapes_)[it->second], w.xmin, w.ymin, w.xmax, w.ymax);
      EXPECT_NEAR(shape_area(shape), area, 1e-3 * (w.xmax - w.xmin) * (w.ymax - w.ymin) + 1e-9);
    }
  }
}

TEST_F(DrawQueryTest, TheRowHookCallsTheProcedureForEveryRowAndCanEndTheStatement) {
  const window_t w = kWindows[0];
  const std::map<std::string, size_t> want = expected(w);
  ASSERT_GT(want.size(), 3u);
  const std::string text = draw_text(w, " { \"name\", \"Shape\" } chew { \"ret\" integer } hook \"row\" { call draw_cb(42, \"name\", " +
                                            clip_text(w) + "); };");
  {
    g_log = {};
    ref_holder<IHQuery> q = prepare(text);
    ASSERT_TRUE(q);
    ref_holder<IRecordSet> rs(q->execute(nullptr));
    // The hook never asks for a row: the statement delivers none and calls once a country.
    EXPECT_FALSE(rs->execute(false));
    EXPECT_EQ(g_log.context, 42);
    std::vector<std::string> list;
    for (const auto& row : g_log.rows) list.push_back(row.first);
    std::sort(list.begin(), list.end());
    std::string sorted, want_names;
    for (const auto& n : list) sorted += n + ";";
    for (const auto& [name, r] : want) want_names += name + ";";
    EXPECT_EQ(sorted, want_names);
    for (const auto& [name, shape] : g_log.rows) {
      sunvex::shp_t s = shape;
      const sunvex::bbox_t box = s.extent();
      EXPECT_TRUE(box.xmin >= w.xmin - 0.01 && box.xmax <= w.xmax + 0.01) << name;
    }
  }
  {
    // The procedure ends the statement on the second row: exactly two calls, and the row
    // delivered for the second is the last.
    g_log = {};
    g_log.stop_after = 2;
    ref_holder<IHQuery> q = prepare(text);
    ref_holder<IRecordSet> rs(q->execute(nullptr));
    int delivered = 0;
    for (bool more = rs->execute(false); more && delivered < 100; more = rs->next()) ++delivered;
    EXPECT_EQ(g_log.rows.size(), 2u);
    EXPECT_EQ(delivered, 1);
  }
}

// The free-text search of the map's workspace and a custom search limited to some fields:
// (table, row id, score) rows of the full-text index object, the text a parameter.
TEST_F(DrawQueryTest, FreeTextAndCustomSearchesGiveTableRowAndScore) {
  const std::vector<std::string> names = country_names();
  const int64_t france = std::find(names.begin(), names.end(), "France") - names.begin() + 1;
  struct case_t {
    const char* specification;
    const char16_t* text;
    bool finds_france;
  };
  const case_t cases[] = {
      {"", u"France", true},
      {"", u"FRA", true},  // the ISO code is a text column too
      {"[\"naturalearth_lowres\" {\"name\"}]", u"France", true},
      {"[\"naturalearth_lowres\" {\"name\"}]", u"FRA", false},
      {"[\"naturalearth_lowres\" {\"iso_a3\"}]", u"FRA", true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.specification) + " " + platform::utf16_to_utf8(c.text));
    ref_holder<IHQuery> q = prepare(std::string("select \"FullText\" ") + c.specification +
                                    " where ft_contains([char:par1]);");
    ASSERT_TRUE(q);
    ref_holder<IRecordSet> rs(q->execute(nullptr));
    rs->param_cell(0)->set_string(sunvex::str_t(c.text));
    bool found = false;
    int rows = 0;
    for (bool more = rs->execute(false); more && rows < 100; more = rs->next(), ++rows) {
      EXPECT_EQ(rs->value_cell(0)->Get<int32_t>(), 0);  // the only table
      const int32_t score = rs->value_cell(2)->Get<int32_t>();
      EXPECT_TRUE(score > 0 && score <= 100) << score;
      if (rs->value_cell(1)->Get<int64_t>() == france && score == 100) found = true;
    }
    EXPECT_EQ(found, c.finds_france);
  }
}

}  // namespace
