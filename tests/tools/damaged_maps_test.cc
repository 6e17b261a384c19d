// test-label: catalog
// Damaged map databases, written by the test writers, read by dbdump (every mode) and
// dbquery (a registry whose records contradict each other among them): each damage ends in
// the engine's error naming it (exit status 1), never in rows of other data. Then every 4 KB block of a real database (from nc.shp) zeroed in turn:
// the catalogue's table list, a select of each table and the query language's select give
// the whole file's answer or an engine error, never a different answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "core/variant.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/schema.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/query/catalog_schema.h"
#include "db/tree/record_layout.h"
#include "db/tree/value_handle.h"
#include "platform/text_convert.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/container_writer.h"
#include "tests/support/damaged_map.h"
#include "tests/support/page_composer.h"
#include "tests/support/registry_rewrite.h"
#include "tests/support/record_set_text.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using testsupport::Bytes;
using testsupport::database_spec_t;
using testsupport::table_spec_t;

constexpr uint32_t kPageSize = 8192;

testsupport::tool_run_t run(const char* tool, const std::vector<std::string>& args, const std::string& folder) {
  std::string command = tool;
  for (const std::string& a : args) command += " " + testsupport::shell_quoted(a);
  return testsupport::run_tool(command, folder + "/stderr.txt");
}

// A table t {A int, B string, C int} of `rows` rows.
table_spec_t small_table(int rows) {
  table_spec_t t{u"t", u"", {{u"A", 2, u""}, {u"B", 7, u""}, {u"C", 2, u""}}, {}};
  for (int i = 0; i < rows; ++i)
    t.rows.push_back({int64_t{i * 10}, std::u16string(u"row ") + static_cast<char16_t>(u'a' + i % 26), int64_t{i}});
  return t;
}

database_spec_t small_database(int rows, const std::function<void(database_spec_t::table_damage_t&)>& damage) {
  database_spec_t spec;
  spec.tables = {small_table(rows)};
  if (damage) damage(spec.damage[u"t"]);
  return spec;
}

using testsupport::section_root;

void zero_page(Bytes& file, uint32_t page) {
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(page) * kPageSize,
            file.begin() + static_cast<std::ptrdiff_t>(page + 1) * kPageSize, uint8_t{0});
}

// A database whose table b has one blob column D whose tree is a single leaf holding the
// given handle (written through the production blob coder as it stands).
Bytes paged_value_database(int32_t type, const std::function<void(qzd::value_head_t&)>& fill) {
  database_spec_t spec;
  table_spec_t b{u"b", u"", {{u"D", type, u""}}, {}};
  b.rows.push_back({});
  spec.tables = {b};
  spec.damage[u"b"].no_section = {u"D"};
  spec.more = [type, fill](testsupport::ContainerWriter& writer) {
    qzd::install_column_coders();
    const int32_t codes[2] = {4, type};
    qzd::aggr_t layout(2, codes);
    page_test::row_set_t rows(layout);
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, 1);
    void* slot = nullptr;
    layout.value_ptr(row, 1, &slot);
    auto* head = static_cast<qzd::value_head_t*>(slot);
    head->in_pages = 1;
    head->first_page = head->last_page = 1;
    head->start_offset = 0;
    fill(*head);
    const Bytes payload = page_test::compose_page(layout, rows.rows(), {});
    const uint32_t page = writer.add_page(0, payload);
    writer.add_section({u"TAB$$b$$D", 258, page, 0, {}});
    // Nothing of the value is freed with the rows: the handle points into no memory.
    head->in_pages = 0;
    head->size = 0;
  };
  return testsupport::build_database(spec);
}

// A tree of one 64-bit column: a leaf (page 1) of the ids, and a root (page 2) whose two
// entries both name that leaf. The section "t" has the root.
Bytes child_named_twice(const std::vector<int64_t>& ids) {
  qzd::install_column_coders();
  const int32_t codes[1] = {3};
  qzd::aggr_t layout(1, codes);
  testsupport::ContainerWriter writer(kPageSize);
  page_test::row_set_t leaf(layout);
  for (int64_t id : ids) layout.set_int(leaf.add(), 0, id);
  writer.add_page(0, page_test::compose_page(layout, leaf.rows(), {}));
  page_test::row_set_t root(layout);
  for (int64_t separator : {int64_t{0}, ids.front()}) {
    qzd::page_row_t& row = root.add();
    layout.set_int(row, 0, separator);
    row.child = 1;
  }
  page_test::page_spec_t spec;
  spec.level = 1;
  writer.add_page(0, page_test::compose_page(layout, root.rows(), spec));
  writer.add_section({u"t", 300, 2, 0, {}});
  writer.finish();
  Bytes file = writer.plain_file();
  if (file.size() < kPageSize) file.resize(kPageSize, 0);
  return file;
}

TEST(DamagedMaps, EachDamageEndsInItsNamedError) {
  storage_test::temp_dir_t dir;
  const std::string folder = dir.file("x").substr(0, dir.file("x").rfind('/'));
  struct run_t {
    const char* tool;                 // DBDUMP_PATH or DBQUERY_PATH
    std::vector<std::string> args;    // after the file
    std::string error;                // the text the standard error holds
  };
  struct case_t {
    const char* name;
    std::function<Bytes(const std::string& path)> build;
    std::vector<run_t> runs;
  };
  const std::string damaged = "table t is damaged ";
  auto database = [](int rows, std::function<void(database_spec_t::table_damage_t&)> damage) {
    return [rows, damage](const std::string&) { return testsupport::build_database(small_database(rows, damage)); };
  };
  // A registry that contradicts itself: a change made to the entries of a sound database.
  auto contradicting = [](database_spec_t spec, std::function<void(testsupport::registry_image_t&)> change) {
    return [spec, change](const std::string&) {
      Bytes file = testsupport::build_database(spec);
      testsupport::registry_image_t image = testsupport::read_registry_image(file, 0, spec.page_size);
      change(image);
      EXPECT_TRUE(testsupport::write_registry_image(file, 0, spec.page_size, image));
      return file;
    };
  };
  database_spec_t grid_spec = small_database(3, nullptr);
  grid_spec.tables[0].columns.push_back({u"Shape", 8, u"xmin=0;xmax=10;ymin=0;ymax=10;"});
  grid_spec.indexes.push_back({u"t$$Shape", 261, 3, u"xmin=0;ymin=0;xmax=10;ymax=10;ncells=100;", {8}, {{u"t", u"", {u"Shape"}}}});
  const std::string unreadable = "the database is cut short or damaged: its registry cannot be read";
  const case_t cases[] = {
      {"a column's root named by another column",
       contradicting(small_database(3, nullptr),
                     [](testsupport::registry_image_t& image) {
                       image.entry(u"TAB$$t$$C")->root = image.entry(u"TAB$$t$$A")->root;
                     }),
       {{DBDUMP_PATH, {"--tables"}, unreadable}, {DBQUERY_PATH, {"select t {A};"}, unreadable}}},
      {"one digit of a grid index's extent",
       contradicting(grid_spec,
                     [](testsupport::registry_image_t& image) {
                       EXPECT_TRUE(testsupport::replace_param_value(image.entry(u"t$$Shape")->body, "ymax", "19"));
                     }),
       {{DBDUMP_PATH, {"--tables"}, unreadable}, {DBQUERY_PATH, {"select t {A};"}, unreadable}}},
      {"an internal page naming the same child twice",
       [](const std::string&) { return child_named_twice({7, 8}); },
       {{DBDUMP_PATH, {"--tree", "2", "--columns", "3"}, "bad tree page (order)"}}},
      {"the same child twice, a leaf of one row",
       [](const std::string&) { return child_named_twice({7}); },
       {{DBDUMP_PATH, {"--tree", "2", "--columns", "3"}, "bad tree page (order)"}}},
      {"next object id 0", database(3, [](auto& d) { d.next_id = 0; }),
       {{DBDUMP_PATH, {"--tables"}, damaged + "(next id)"},
        {DBDUMP_PATH, {"--table", "t"}, damaged + "(next id)"},
        {DBQUERY_PATH, {"select t;"}, damaged + "(next id)"}}},
      {"next object id 2^64 - 1", database(3, [](auto& d) { d.next_id = UINT64_MAX; }),
       {{DBDUMP_PATH, {"--tables"}, damaged + "(next id)"}, {DBQUERY_PATH, {"select t;"}, damaged + "(next id)"}}},
      {"three rows with object id 1", database(3, [](auto& d) { d.ids = {1, 1, 1}; }),
       {{DBDUMP_PATH, {"--table", "t"}, damaged + "(object id twice)"},
        {DBQUERY_PATH, {"select t;"}, damaged + "(object id twice)"},
        {DBQUERY_PATH, {"select t {B};"}, damaged + "(object id twice)"}}},
      {"ids beyond the next id", database(3, [](auto& d) { d.next_id = 3; }),
       {{DBDUMP_PATH, {"--table", "t"}, damaged + "(ids beyond the next id)"},
        {DBQUERY_PATH, {"select t;"}, damaged + "(ids beyond the next id)"}}},
      {"columns of 3 and 1000 rows", database(1000, [](auto& d) { d.keep_rows[u"A"] = 3; }),
       {{DBDUMP_PATH, {"--table", "t"}, damaged + "(column trees differ)"},
        {DBQUERY_PATH, {"select t;"}, damaged + "(column trees differ)"},
        {DBQUERY_PATH, {"select t {C};"}, damaged + "(column trees differ)"}}},
      {"a column without its section", database(3, [](auto& d) { d.no_section.insert(u"B"); }),
       {{DBDUMP_PATH, {"--table", "t"}, damaged + "(column tree missing)"},
        {DBQUERY_PATH, {"select t {B};"}, damaged + "(column tree missing)"}}},
      {"a section root of 0", database(3, [](auto& d) { d.root_zero.insert(u"B"); }),
       {{DBDUMP_PATH, {"--table", "t"}, damaged + "(column tree missing)"},
        {DBQUERY_PATH, {"select t;"}, damaged + "(column tree missing)"}}},
      {"a zeroed root page",
       [](const std::string& path) {
         Bytes file = testsupport::build_database(small_database(100, nullptr));
         storage_test::write_bytes(path, file);
         zero_page(file, section_root(path, u"TAB$$t$$B"));
         return file;
       },
       {{DBDUMP_PATH, {"--table", "t"}, damaged + "(column trees differ)"},
        {DBQUERY_PATH, {"select t;"}, damaged + "(column trees differ)"},
        {DBQUERY_PATH, {"select t {A};"}, damaged + "(column trees differ)"}}},
      {"a looping blob chain",
       [](const std::string&) {
         database_spec_t spec;
         table_spec_t b{u"b", u"", {{u"D", 9, u""}}, {}};
         b.rows.push_back({testsupport::blob_value_t{Bytes(20000, 0x5A)}});
         spec.tables = {b};
         Bytes file = testsupport::build_database(spec);
         // The chain's first page (a data page whose payload is all used and which links
         // on) links to itself.
         for (uint32_t page = 1; page * kPageSize < file.size(); ++page) {
           uint8_t* p = file.data() + static_cast<size_t>(page) * kPageSize;
           const uint32_t used = qzd::load_be32(p + 4), next = qzd::load_be32(p + 8);
           if (qzd::load_be32(p) == 0 && used == kPageSize - 16 && next != 0) {
             qzd::store_be32(p + 8, page);
             break;
           }
         }
         return file;
       },
       {{DBDUMP_PATH, {"--table", "b"}, "blob: chain damaged"},
        {DBQUERY_PATH, {"select b;"}, "blob reading failed"}}},
      {"a blob of 2^31 - 1 bytes",
       [](const std::string&) {
         return paged_value_database(9, [](qzd::value_head_t& h) { h.size = INT32_MAX; });
       },
       {{DBDUMP_PATH, {"--table", "b"}, "blob: value beyond the file"},
        {DBQUERY_PATH, {"select b;"}, "blob: value beyond the file"}}},
      {"a blob whose first page lies beyond the file",
       [](const std::string&) {
         return paged_value_database(9, [](qzd::value_head_t& h) {
           h.size = 5000;
           h.first_page = h.last_page = 4000;
         });
       },
       {{DBDUMP_PATH, {"--table", "b"}, "blob: value beyond the file"}}},
      {"a raster total of 2^31 - 1",
       [](const std::string&) {
         return paged_value_database(10, [](qzd::value_head_t& h) {
           auto& r = static_cast<qzd::raster_handle_t&>(h);
           r.size = r.sample_size = INT32_MAX;
           r.mask_size = 0;
         });
       },
       {{DBQUERY_PATH, {"select b;"}, "blob: value beyond the file"}}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("damaged.db");
    const Bytes file = c.build(path);
    storage_test::write_bytes(path, file);
    for (const run_t& r : c.runs) {
      std::vector<std::string> args{path};
      args.insert(args.end(), r.args.begin(), r.args.end());
      SCOPED_TRACE(r.args.back());
      const testsupport::tool_run_t result = run(r.tool, args, folder);
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_NE(result.err.find(r.error), std::string::npos) << result.err;
    }
  }
}

// --- single pages zeroed ---------------------------------------------------------------

// What a reader of the whole database sees: the table list with the ids each table gave
// out, then per table its rows through a select of the table and through the query
// language's select, as text; or the engine error that ended it.
std::string answer(const std::string& path) {
  std::string out;
  qzd::install_query_language();
  const std::u16string wide = platform::utf8_to_utf16(path);
  qzd::db_handle_t handle;
  qzd::Connection* connection = nullptr;
  const char* failure = nullptr;
  try {
    handle.open(wide.c_str(), nullptr, 0, 0, 0, 64);
    std::vector<std::u16string> names;
    for (const qzd::TableDef* table : handle.schema()->tables()) {
      names.push_back(table->name());
      out += platform::utf16_to_utf8(table->name()) + " " + std::to_string(table->ids_given_out()) + "\n";
    }
    qzd::new_connection(&connection);
    if (!connection->connect(wide.c_str())) qzd::raise_error("cannot connect");
    for (const std::u16string& name : names) {
      qzd::ref_holder<qzd::ITable> table;
      connection->open_table(table.out(), name.c_str());
      if (!table) qzd::raise_error("no table");
      qzd::ref_holder<qzd::IQuery> select;
      table->new_select(select.out());
      qzd::ref_holder<qzd::IRecordSet> rows(select->execute(nullptr));
      if (!rows) qzd::raise_error("not executed");
      for (const std::string& row : testsupport::record_set_rows(*rows.get(), 100000)) out += row + "\n";
      qzd::ref_holder<qzd::IHQuery> query;
      const std::string text = "select " + platform::utf16_to_utf8(name) + ";";
      connection->prepare_utf8(query.out(), text.c_str(), false);
      if (!query) qzd::raise_error("not prepared");
      qzd::ref_holder<qzd::IRecordSet> statement(query->execute(nullptr));
      if (!statement) qzd::raise_error("not executed");
      for (const std::string& row : testsupport::record_set_rows(*statement.get(), 100000)) out += row + "\n";
    }
  } catch (const char* message) {
    failure = message;
  }
  const std::string error = failure != nullptr ? std::string("error: ") + failure : std::string();
  if (connection != nullptr) {
    connection->disconnect();
    connection->release();
  }
  handle.close();
  return failure != nullptr ? error : out;
}

TEST(DamagedMaps, EveryFourKilobyteBlockZeroedGivesTheWholeAnswerOrAnError) {
  storage_test::temp_dir_t dir;
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  const testsupport::shapefile_database_t db = testsupport::build_shapefile_database({shp});
  const std::string path = dir.file("nc.db");
  storage_test::write_bytes(path, db.bytes);
  const std::string whole = answer(path);
  ASSERT_EQ(whole.rfind("error: ", 0), std::string::npos) << whole;
  ASSERT_NE(whole.find("Alleghany"), std::string::npos);
  // Blocks of 4096 bytes: the first or the second half of a page of 8192 bytes.
  constexpr size_t kBlock = 4096;
  const size_t blocks = db.bytes.size() / kBlock;
  ASSERT_GT(blocks, 20u);
  size_t errors = 0;
  for (size_t block = 0; block < blocks; ++block) {
    SCOPED_TRACE(block);
    Bytes file = db.bytes;
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(block * kBlock),
              file.begin() + static_cast<std::ptrdiff_t>((block + 1) * kBlock), uint8_t{0});
    storage_test::write_bytes(path, file);
    const std::string seen = answer(path);
    if (seen.rfind("error: ", 0) == 0) {
      ++errors;
      continue;
    }
    EXPECT_TRUE(seen == whole) << "a different answer with block " << block << " zeroed";
  }
  // Every page's first half holds its header: zeroing it is seen wherever the page is read.
  EXPECT_GT(errors, blocks / 3);
}

}  // namespace
