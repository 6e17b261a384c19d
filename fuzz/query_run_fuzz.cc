// Query-language statements compiled and run end to end through a connection against a small
// fixed database, under low step and byte budgets: whatever the text, the run ends with
// rows or an engine error, never a crash, a hang or unbounded memory.
// The first byte chooses: 0 a statement, 1 a server page, 2 a WHERE clause (the rest as
// UTF-16 units, two bytes each) translated and run as the condition of a select.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/query/catalog_schema.h"
#include "db/query/sqlwhere_driver.h"
#include "fuzz/fuzz_temp_file.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/record_set_text.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

constexpr uint32_t kSteps = 200'000;
constexpr uint32_t kBytes = 8u << 20;
constexpr size_t kMaxRows = 300;

testsupport::database_spec_t fixed_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{
      u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 2, u""}, {u"LEN", 6, u""}, {u"GEOM", 8, u""}}, {}};
  const char16_t* names[] = {u"High Street", u"Mill Lane", u"", u"Quay", u"Long Road"};
  for (int i = 0; i < 5; ++i)
    roads.rows.push_back({std::u16string(names[i]), int64_t{i % 3}, 10.5 * i,
                          testsupport::polyline_shape({double(i), 0, double(i) + 1, 2})});
  roads.rows[2][0] = std::monostate{};
  testsupport::table_spec_t numbers{u"NUMBERS", u"", {{u"N", 2, u""}, {u"R", 11, u""}}, {}};
  for (int i = 1; i <= 70; ++i) numbers.rows.push_back({int64_t{i}, std::monostate{}});
  testsupport::table_spec_t scripts{u"SCRIPTS", u"", {{u"CODE", 7, u""}}, {}};
  scripts.rows.push_back({std::u16string(u"for (select SCRIPTS) do { call exec(CODE); };")});
  spec.tables = {roads, numbers, scripts};
  return spec;
}

struct fixture_t {
  qzd::db_handle_t db;
  qzd::Connection* connection = nullptr;
};

fixture_t& fixture() {
  static fixture_t* f = [] {
    qzd::install_query_language();
    const std::string& path = fuzz_temp_file("query_run");
    storage_test::write_bytes(path, testsupport::build_database(fixed_spec()));
    auto* made = new fixture_t;
    const std::u16string wpath(path.begin(), path.end());
    made->db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    qzd::new_connection(&made->connection);
    if (!made->connection->connect(wpath.c_str()) || !made->connection->set_statement_budget(kSteps, kBytes)) abort();
    // Closed before the file is removed (exit handlers run in reverse order).
    atexit([] {
      fixture_t* f = &fixture();
      f->connection->disconnect();
      f->connection->release();
      f->db.close();
    });
    return made;
  }();
  return *f;
}

void run(const std::string& text, bool page) {
  qzd::Connection& connection = *fixture().connection;
  try {
    qzd::IHQuery* raw = nullptr;
    connection.prepare_utf8(&raw, text.c_str(), page);
    qzd::ref_holder<qzd::IHQuery> query(raw);
    if (!query) return;
    qzd::ref_holder<qzd::IRecordSet> rows(query->execute(nullptr));
    if (rows) (void)testsupport::record_set_rows(*rows.get(), kMaxRows);
  } catch (const char*) {
    // An engine error is a fine end for any text.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      run(rest, false);
      break;
    case 1:
      run(rest, true);
      break;
    default: {
      std::u16string clause;
      for (size_t i = 0; i + 1 < rest.size(); i += 2)
        clause += static_cast<char16_t>(static_cast<uint8_t>(rest[i]) | static_cast<uint8_t>(rest[i + 1]) << 8);
      qzd::SQLWhereDriver driver;
      driver.set_input(clause);
      std::u16string condition;
      bool translated = false;
      try {
        translated = driver.translate(condition);
      } catch (const char*) {
      }
      if (!translated) break;
      std::string text = "select ROADS where ";
      for (char16_t u : condition) {
        if (u < 0x80) {
          text += static_cast<char>(u);
        } else if (u < 0x800) {
          text += static_cast<char>(0xC0 | (u >> 6));
          text += static_cast<char>(0x80 | (u & 0x3F));
        } else {
          text += static_cast<char>(0xE0 | (u >> 12));
          text += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          text += static_cast<char>(0x80 | (u & 0x3F));
        }
      }
      run(text + ";", false);
      break;
    }
  }
  return 0;
}
