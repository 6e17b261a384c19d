// test-label: query
// Joins over a database written by the table-level test writer: a natural join that looks
// its keys up in a stored table with a key index on the join column, and the spatial join
// of JOINX over stored shapes. The database file is never changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/schema.h"
#include "db/query/catalog_schema.h"
#include "db/query/ttm_record_set.h"
#include "tests/support/memory_table_writer.h"
#include "tests/support/open_database.h"

namespace {

using namespace qzd;
using testsupport::polyline_shape;

// PARCELS {OWNER int (key index), LABEL string, SHAPE shape}: three parcels, two owned by 1.
// OWNERS {OWNER int, NAME string}. WELLS {DEPTH double, SHAPE shape}: one well beside parcel
// 1, two beside parcel 2, one far away. OWNED {NAME, LABEL} is empty. A box grows by its width plus its height on every
// side: parcel 2 (10..11) reaches 8..13, the first well beside it (10.5..11.5) 8.5..13.5.
testsupport::database_spec_t land_spec() {
  testsupport::database_spec_t spec;
  const std::u16string extent = u"xmin=0;xmax=200;ymin=0;ymax=200;";
  testsupport::table_spec_t parcels{
      u"PARCELS", u"", {{u"OWNER", 2, u""}, {u"LABEL", 7, u""}, {u"SHAPE", 8, extent}}, {}};
  parcels.rows.push_back({int64_t{1}, std::u16string(u"p1"), polyline_shape({0, 0, 1, 1})});
  parcels.rows.push_back({int64_t{1}, std::u16string(u"p2"), polyline_shape({10, 10, 11, 11})});
  parcels.rows.push_back({int64_t{2}, std::u16string(u"p3"), polyline_shape({20, 20, 21, 21})});
  testsupport::table_spec_t owners{u"OWNERS", u"", {{u"OWNER", 2, u""}, {u"NAME", 7, u""}}, {}};
  owners.rows.push_back({int64_t{1}, std::u16string(u"Ann")});
  owners.rows.push_back({int64_t{2}, std::u16string(u"Bob")});
  owners.rows.push_back({int64_t{3}, std::u16string(u"Cy")});
  testsupport::table_spec_t wells{
      u"WELLS", u"", {{u"DEPTH", 6, u""}, {u"SHAPE", 8, extent}}, {}};
  wells.rows.push_back({5.0, polyline_shape({1.5, 1.5, 2, 2})});
  wells.rows.push_back({6.0, polyline_shape({10.5, 10.5, 11.5, 11.5})});
  wells.rows.push_back({7.0, polyline_shape({100, 100, 101, 101})});
  wells.rows.push_back({8.0, polyline_shape({12, 12, 12.1, 12.1})});
  testsupport::table_spec_t owned{u"OWNED", u"", {{u"NAME", 7, u""}, {u"LABEL", 7, u""}}, {}};
  spec.tables = {parcels, owners, wells, owned};
  spec.indexes.push_back({u"PARCELS$$OWNER", 260, 1, u"", {2}, {{u"PARCELS", u"", {u"OWNER"}}}});
  return spec;
}

class JoinCatalogTest : public testing::Test {
 protected:
  void SetUp() override {
    install_query_language();
    ASSERT_TRUE(land.open(spec, "land.db"));
    connection = land.connection;
  }
  void TearDown() override { EXPECT_TRUE(land.close()) << "the file changed"; }

  // The rows of the statement, values tab-separated, sorted; or the error text (a run error
  // beside the rows read before it).
  std::vector<std::string> rows(const char* text) {
    IHQuery* raw = nullptr;
    try {
      connection->prepare_utf8(&raw, text, false);
    } catch (const char* message) {
      return {std::string("error: ") + message};
    }
    ref_holder<IHQuery> query(raw);
    if (!query) return {"no query"};
    ref_holder<IRecordSet> rs(query->execute(nullptr));
    std::vector<std::string> out;
    try {
      read_rows(*rs.get(), out);
    } catch (const char* message) {
      out.push_back(std::string("run error: ") + message);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static void read_rows(IRecordSet& rs, std::vector<std::string>& out) {
    for (bool more = rs.execute(false); more && out.size() < 100; more = rs.next()) {
      std::string row;
      for (int32_t c = 0; c < rs.column_count(); ++c) {
        const qzd_variant_t& v = *rs.value_cell(c);
        std::string value = "null";
        if (v.type() == variant_type::kInt32) value = std::to_string(v.Get<int32_t>());
        if (v.type() == variant_type::kInt64) value = std::to_string(v.Get<int64_t>());
        if (v.type() == variant_type::kString) value = v.Get<sunvex::str_t>().narrow();
        if (v.type() == variant_type::kShape) {
          const sunvex::shp_t& shape = v.Get<sunvex::shp_t>();
          const sunvex::xy_t first = shape.point(0);
          value = "shape(" + std::to_string(shape.num_points()) + " from " + std::to_string(first.x) + ")";
        }
        row += (c ? "\t" : "") + value;
      }
      out.push_back(row);
    }
  }

  testsupport::database_spec_t spec = land_spec();
  testsupport::open_database_t land;
  Connection* connection = nullptr;
};

TEST_F(JoinCatalogTest, KeysOfAStreamThatCannotSeekAreLookedUpInTheIndexedTable) {
  // The join column of the stored table carries a key index.
  Schema* schema = land.schema();
  ASSERT_TRUE(schema);
  catalog_query_schema_t query_schema(*schema);
  query_table_t* parcels = query_schema.find_table(u"PARCELS");
  ASSERT_TRUE(parcels);
  EXPECT_EQ(parcels->index_kind(0), 1);

  // The CHEW stream cannot seek, so the parcels are positioned by row id; both of Ann's
  // parcels come back, and Cy, who has none, not at all.
  EXPECT_EQ(rows("select ((OWNERS chew {OWNER, NAME}) join PARCELS) {NAME, LABEL};"),
            (std::vector<std::string>{"Ann\tp1", "Ann\tp2", "Bob\tp3"}));
  // The same with the operands the other way round: the output keeps the written order.
  EXPECT_EQ(rows("select (PARCELS join (OWNERS chew {OWNER, NAME})) {LABEL, NAME};"),
            (std::vector<std::string>{"p1\tAnn", "p2\tAnn", "p3\tBob"}));
  // Neither operand seeks: the parcels are copied, shapes included, and looked up there.
  EXPECT_EQ(rows(R"(select ((OWNERS chew {OWNER, NAME}) join (PARCELS chew {OWNER, LABEL, "SHAPE"}))
                      {NAME, "SHAPE"};)"),
            (std::vector<std::string>{"Ann\tshape(2 from 0.000000)", "Ann\tshape(2 from 10.000000)",
                                      "Bob\tshape(2 from 20.000000)"}));
  // Two stored tables merge.
  EXPECT_EQ(rows("select (OWNERS join PARCELS) {OWNER, NAME, LABEL};"),
            (std::vector<std::string>{"1\tAnn\tp1", "1\tAnn\tp2", "2\tBob\tp3"}));
}

TEST_F(JoinCatalogTest, SpatialJoinPairsRowsWhoseGrownBoxesOverlap) {
  const char* text = "select joinx(PARCELS, WELLS) with 'type=simple-spatial-intersect;';";
  // Parcels 1 and 2 meet the wells beside them; the far well and parcel 3 meet none.
  EXPECT_EQ(rows(text), (std::vector<std::string>{"1\t1", "2\t2", "2\t4"}));
  // The columns are the two row ids.
  IHQuery* raw = nullptr;
  connection->prepare_utf8(&raw, text, false);
  ref_holder<IHQuery> query(raw);
  ASSERT_TRUE(query);
  ASSERT_EQ(query->column_count(), 2);
  field_desc_t f;
  ASSERT_TRUE(query->column_desc(0, f));
  EXPECT_EQ(std::string(f.name.narrow()), "OID_LEFT");
  EXPECT_EQ(f.type, 4);
  ASSERT_TRUE(query->column_desc(1, f));
  EXPECT_EQ(std::string(f.name.narrow()), "OID_RIGHT");
  // Sources as written: the pairs turn round.
  EXPECT_EQ(rows("select joinx(WELLS, PARCELS) with 'type=simple-spatial-intersect;';"),
            (std::vector<std::string>{"1\t1", "2\t2", "4\t2"}));
  // A restricted table takes part with its passing rows only; with none there is no pair.
  EXPECT_EQ(rows("select joinx(PARCELS where LABEL = 'p2', WELLS) with 'type=simple-spatial-intersect;';"),
            (std::vector<std::string>{"2\t2", "2\t4"}));
  EXPECT_EQ(rows("select joinx(PARCELS where LABEL = 'none', WELLS) with 'type=simple-spatial-intersect;';"),
            std::vector<std::string>{});
  // A stream without shapes cannot take part.
  EXPECT_EQ(rows("select joinx(OWNERS, WELLS) with 'type=simple-spatial-intersect;';"),
            (std::vector<std::string>{"error: stream in SSPX join must have a shape column"}));
}

TEST_F(JoinCatalogTest, TheRowsOfAJoinAreInsertedThroughTheTableWriter) {
  testsupport::memory_table_writer_t store(&spec);
  // One new id per row of the join, every match included.
  EXPECT_EQ(rows("insert OWNED (OWNERS join PARCELS) {NAME, LABEL};"), (std::vector<std::string>{"1", "2", "3"}));
  std::vector<std::string> stored;
  for (const auto& row : store.tables[u"OWNED"]) {
    const std::string name = row.values.at(0).Get<sunvex::str_t>().narrow();
    stored.push_back(name + "\t" + row.values.at(1).Get<sunvex::str_t>().narrow());
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"Ann\tp1", "Ann\tp2", "Bob\tp3"}));
}

}  // namespace
