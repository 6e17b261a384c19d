// test-label: geodata
// The named-object store on databases written at the table level: the system table of each
// kind walked row by row through the engine's connection (names matched without regard to
// case, null cells, small and paged bodies), missing and empty tables, a table without one
// of its columns, restarting and ending walks, and the file left unchanged.
#include "geodata/named_object_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_error.h"
#include "core/guid.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace Pexlor::GeoDatabase;
using testsupport::blob_value_t;
using testsupport::cell_value_t;

testsupport::Bytes pattern(size_t n, uint8_t seed) {
  testsupport::Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

std::string text(const sunvex::str_t& s) { return std::string(s.narrow()); }

testsupport::Bytes body_bytes(named_entry& entry) {
  entry.Body.rewind();
  testsupport::Bytes out(static_cast<size_t>(entry.Body.size()));
  out.resize(entry.Body.read(out.data(), out.size()));
  return out;
}

// "$$Projects$$" with its columns spelt in other cases and an extra column, three rows
// (the second with a body longer than a page, the third all null); "$$UnknownObjects$$"
// with one row; "$$Locators$$" only when asked, without rows or without a "Body" column.
testsupport::database_spec_t objects_spec(bool locators, bool locator_body) {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t projects{
      u"$$Projects$$", u"", {{u"NAME", 7, u""}, {u"Extra", 2, u""}, {u"description", 7, u""}, {u"BODY", 9, u""}}, {}};
  projects.rows.push_back({std::u16string(u"MetaInfo"), int64_t{5}, std::u16string(u"map facts"), blob_value_t{pattern(40, 1)}});
  projects.rows.push_back({std::u16string(u"Project"), std::monostate{}, std::monostate{}, blob_value_t{pattern(20000, 9)}});
  projects.rows.push_back({});
  testsupport::table_spec_t unknown{u"$$UnknownObjects$$", u"", {{u"Name", 7, u""}, {u"Description", 7, u""}, {u"Body", 12, u""}}, {}};
  unknown.rows.push_back({std::u16string(u"Odd"), std::u16string(u""), blob_value_t{pattern(3, 4)}});
  spec.tables = {projects, unknown};
  if (locators) {
    testsupport::table_spec_t table{u"$$Locators$$", u"", {{u"Name", 7, u""}, {u"Description", 7, u""}}, {}};
    if (locator_body) table.columns.push_back({u"Body", 9, u""});
    spec.tables.push_back(table);
  }
  return spec;
}

class NamedObjectStoreTest : public ::testing::Test {
 protected:
  void open(bool locators = false, bool locator_body = true) {
    path_ = dir_.file("objects.db");
    storage_test::write_bytes(path_, testsupport::build_database(objects_spec(locators, locator_body)));
    before_ = storage_test::read_bytes(path_);
    db_.open(dir_.wfile("objects.db").c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db_.is_open());
    qzd::new_connection(connection_.out());
    ASSERT_TRUE(connection_->connect(dir_.wfile("objects.db").c_str()));
  }
  void TearDown() override {
    if (connection_) connection_->disconnect();
    connection_.reset();
    if (db_.is_open()) EXPECT_TRUE(db_.close());
    EXPECT_EQ(storage_test::read_bytes(path_), before_) << "the file changed";
  }

  storage_test::temp_dir_t dir_;
  std::string path_;
  storage_test::bytes_t before_;
  qzd::db_handle_t db_;
  qzd::ref_holder<qzd::Connection> connection_;
};

TEST_F(NamedObjectStoreTest, WalksTheProjectRows) {
  open();
  named_object_store store(1, connection_.get(), 0);
  store.First();
  ASSERT_TRUE(store.walking());
  named_entry entry;

  ASSERT_TRUE(store.Next(entry));
  EXPECT_EQ(entry.OID, 1);
  EXPECT_EQ(text(entry.Name), "MetaInfo");
  EXPECT_EQ(text(entry.Description), "map facts");
  EXPECT_EQ(body_bytes(entry), pattern(40, 1));

  ASSERT_TRUE(store.Next(entry));
  EXPECT_EQ(entry.OID, 2);
  EXPECT_EQ(text(entry.Name), "Project");
  EXPECT_EQ(text(entry.Description), "");
  EXPECT_EQ(body_bytes(entry), pattern(20000, 9));

  // All cells null: empty texts, the body the caller left in the entry.
  entry.Body = qzd::blob_io_t::from_bytes(pattern(5, 2));
  ASSERT_TRUE(store.Next(entry));
  EXPECT_EQ(entry.OID, 3);
  EXPECT_EQ(text(entry.Name), "");
  EXPECT_EQ(text(entry.Description), "");
  EXPECT_EQ(body_bytes(entry), pattern(5, 2));

  // The last row closed the walk.
  EXPECT_FALSE(store.walking());
  EXPECT_FALSE(store.Next(entry));
  EXPECT_EQ(entry.OID, 3);
}

TEST_F(NamedObjectStoreTest, KindsNameTheirTables) {
  EXPECT_EQ(std::u16string(named_object_table(1)), u"$$Projects$$");
  EXPECT_EQ(std::u16string(named_object_table(2)), u"$$Locators$$");
  EXPECT_EQ(std::u16string(named_object_table(0)), u"$$UnknownObjects$$");
  EXPECT_EQ(std::u16string(named_object_table(9)), u"$$UnknownObjects$$");
  open();
  // Any other kind walks "$$UnknownObjects$$" (a serialized-object body works as a blob).
  named_object_store unknown(7, connection_.get(), 0);
  unknown.First();
  named_entry entry;
  ASSERT_TRUE(unknown.Next(entry));
  EXPECT_EQ(text(entry.Name), "Odd");
  EXPECT_EQ(body_bytes(entry), pattern(3, 4));
  EXPECT_FALSE(unknown.Next(entry));
  // The database has no "$$Locators$$": an empty walk.
  named_object_store locators(2, connection_.get(), 0);
  locators.First();
  EXPECT_FALSE(locators.walking());
  EXPECT_FALSE(locators.Next(entry));
}

TEST_F(NamedObjectStoreTest, EmptyTableAndMissingColumn) {
  open(true, true);
  named_entry entry;
  {
    named_object_store empty(2, connection_.get(), 0);
    empty.First();
    EXPECT_FALSE(empty.Next(entry));
  }
  TearDown();
  db_.close_if_open();
  open(true, false);
  named_object_store broken(2, connection_.get(), 0);
  std::string error;
  try {
    broken.First();
  } catch (const char* message) {
    error = message;
  }
  EXPECT_EQ(error, "Invalid table structure");
  EXPECT_FALSE(broken.Next(entry));
}

TEST_F(NamedObjectStoreTest, RestartResetAndClose) {
  open();
  named_entry entry;
  named_object_store store(1, connection_.get(), 0);
  store.First();
  ASSERT_TRUE(store.Next(entry));
  ASSERT_TRUE(store.Next(entry));
  EXPECT_EQ(entry.OID, 2);
  // A second First starts from the first row again.
  store.First();
  ASSERT_TRUE(store.Next(entry));
  EXPECT_EQ(entry.OID, 1);
  store.Reset();
  EXPECT_FALSE(store.Next(entry));
  // Closing a store that does not own the connection leaves it connected.
  store.Close();
  EXPECT_TRUE(connection_->is_connected());
  EXPECT_FALSE(store.Next(entry));
  {
    named_object_store owner(1, connection_.get(), 1);
    owner.First();
    ASSERT_TRUE(owner.Next(entry));
  }
  EXPECT_FALSE(connection_->is_connected());
}

TEST(GuidText, LowerCaseHexInItsFiveGroups) {
  sunvex::guid_t g;
  const uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde, 1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(bytes, bytes + 16, g.bytes);
  EXPECT_EQ(std::string(sunvex::guid_to_text(g).narrow()), "{12345678-9abc-def0-0102-030405060708}");
}

}  // namespace
