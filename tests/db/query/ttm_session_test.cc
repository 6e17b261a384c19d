// test-label: query
// Sessions and statements: the prepare reply, parameters read from the execute request and
// result rows written in batches of 64.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/str.h"
#include "db/catalog/request.h"
#include "db/query/ttm_session.h"
#include "tests/support/memory_table.h"

namespace qzd {
namespace {

using sunvex::str_t;
using test_support::memory_column_t;
using test_support::memory_schema_t;
using test_support::memory_table_t;
using test_support::value_t;

memory_schema_t numbers_schema(int rows) {
  memory_schema_t schema;
  auto& t = schema.add(std::make_unique<memory_table_t>(u"numbers", std::vector<memory_column_t>{{u"N", 2}}));
  for (int i = 1; i <= rows; ++i) t.add(i, {value_t(int64_t{i * 10})});
  return schema;
}

std::string read_text(cli_request_t& r) {
  str_t s;
  EXPECT_TRUE(r.read_wstr(s));
  return s.narrow();
}

// Prepares the text and answers the reply read back as "status handle (name:type...) (...)".
std::string prepare_reply(memory_schema_t& schema, const char* text, std::unique_ptr<stmt_t>* kept = nullptr) {
  ttm_session_t session(schema, text);
  inproc_request_t reply;
  session.prepare(reply, nullptr, [&](std::unique_ptr<stmt_t> s) {
    if (kept) *kept = std::move(s);
    return 77u;
  });
  reply.rewind();
  int32_t status = -1;
  EXPECT_TRUE(reply.read_int(status));
  if (status != 0) return "1 " + read_text(reply);
  uint32_t handle = 0;
  reply.read_word(handle);
  std::string out = "0 " + std::to_string(handle);
  for (int list = 0; list < 2; ++list) {
    int32_t n = 0;
    reply.read_int(n);
    out += " (";
    for (int i = 0; i < n; ++i) {
      int32_t type = 0;
      const std::string name = read_text(reply);
      reply.read_int(type);
      out += (i ? "," : "") + name + ":" + std::to_string(type);
    }
    out += ")";
  }
  return out;
}

TEST(TtmSession, PrepareReplies) {
  memory_schema_t schema = numbers_schema(1);
  struct case_t {
    const char* text;
    const char* reply;
  };
  const case_t cases[] = {
      {"select numbers;", "0 77 () ($OBJECTID$:4,N:2)"},
      {"select tuple {A [INTEGER:b], B [char:a], C [INTEGER:b]};", "0 77 (b:2,a:7) (A:2,B:7,C:2)"},
      {";", "0 77 () ()"},
      {"select nowhere;", "1 select from inexistent object"},
      {"select numbers {NOPE};", "1 illegal column in project"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prepare_reply(schema, c.text), c.reply);
  }
  // An empty text has no statement: the parser's error line comes back.
  const std::string empty = prepare_reply(schema, "");
  EXPECT_EQ(empty.substr(0, 2), "1 ");
  EXPECT_NE(empty.find("syntax error"), std::string::npos) << empty;
}

// Reads the row entries of a batch; answers the values (one per row) and whether the end
// flag came.
std::vector<int32_t> read_batch(cli_request_t& r, bool* ended) {
  r.rewind();
  std::vector<int32_t> values;
  *ended = false;
  int32_t flag = 0;
  while (r.read_int(flag)) {
    if (flag <= 0) {
      *ended = true;
      break;
    }
    EXPECT_EQ(flag, 1);
    int64_t id = 0;
    int32_t n = 0;
    EXPECT_TRUE(r.read_int64(id));
    EXPECT_TRUE(r.read_int(n));
    EXPECT_EQ(n, id * 10);
    values.push_back(n);
  }
  return values;
}

TEST(TtmSession, RowsComeInBatchesOf64) {
  memory_schema_t schema = numbers_schema(130);
  std::unique_ptr<stmt_t> statement;
  ASSERT_EQ(prepare_reply(schema, "select numbers;", &statement), "0 77 () ($OBJECTID$:4,N:2)");
  for (int round = 0; round < 2; ++round) {  // a statement can be executed again
    inproc_request_t request;
    statement->execute(request, nullptr);
    bool ended = false;
    std::vector<int32_t> rows = read_batch(request, &ended);
    EXPECT_EQ(rows.size(), 64u);
    EXPECT_FALSE(ended);
    EXPECT_EQ(rows.front(), 10);
    request.reset();
    statement->next_batch(request, nullptr);
    rows = read_batch(request, &ended);
    EXPECT_EQ(rows.size(), 64u);
    EXPECT_EQ(rows.front(), 650);
    EXPECT_FALSE(ended);
    request.reset();
    statement->next_batch(request, nullptr);
    rows = read_batch(request, &ended);
    EXPECT_EQ(rows, (std::vector<int32_t>{1290, 1300}));
    EXPECT_TRUE(ended);
    request.reset();
    statement->next_batch(request, nullptr);
    rows = read_batch(request, &ended);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(ended);
  }
}

TEST(TtmSession, ExecuteReadsParametersInOrderWithNulls) {
  memory_schema_t schema = numbers_schema(0);
  std::unique_ptr<stmt_t> statement;
  prepare_reply(schema, "select tuple {A [INTEGER:x] + 1, B [char:s] + '!', C [RATIONAL:d] * 2.0};", &statement);
  ASSERT_TRUE(statement);
  ASSERT_EQ(statement->params().size(), 3u);
  struct case_t {
    bool null_string;
    const char* b;
  };
  for (const case_t c : {case_t{false, "hi!"}, case_t{true, "null"}}) {
    inproc_request_t request;
    request.write_int(41);
    if (c.null_string) request.write_null();
    else request.write_wstr(u"hi");
    request.write_double(1.25);
    request.rewind();
    statement->execute(request, nullptr);
    request.rewind();
    int32_t flag = 0, a = 0;
    ASSERT_TRUE(request.read_int(flag));
    EXPECT_EQ(flag, 1);
    ASSERT_TRUE(request.read_int(a));
    EXPECT_EQ(a, 42);
    str_t b;
    const bool has_b = request.read_wstr(b);
    EXPECT_EQ(has_b ? std::string(b.narrow()) : std::string("null"), c.b);
    double d = 0;
    ASSERT_TRUE(request.read_double(d));
    EXPECT_EQ(d, 2.5);
    ASSERT_TRUE(request.read_int(flag));
    EXPECT_EQ(flag, 0);
  }
  EXPECT_NE(statement->find_param(u"s"), nullptr);
  EXPECT_EQ(statement->find_param(u"nope"), nullptr);
}

TEST(TtmSession, RuntimeErrorsReachTheCaller) {
  memory_schema_t schema = numbers_schema(0);
  std::unique_ptr<stmt_t> statement;
  prepare_reply(schema, "select tuple {A 1 / 0};", &statement);
  ASSERT_TRUE(statement);
  inproc_request_t request;
  EXPECT_THROW(statement->execute(request, nullptr), const char*);
}

}  // namespace
}  // namespace qzd

namespace qzd {
namespace {

std::string first_string_row(stmt_t& statement) {
  inproc_request_t request;
  statement.execute(request, nullptr);
  request.rewind();
  int32_t flag = 0;
  EXPECT_TRUE(request.read_int(flag));
  EXPECT_EQ(flag, 1);
  str_t s;
  EXPECT_TRUE(request.read_wstr(s));
  return s.narrow();
}

TEST(TtmSession, ExecRunsInternalStatements) {
  memory_schema_t schema = numbers_schema(3);
  struct case_t {
    const char* text;
    const char* result;
  };
  const case_t cases[] = {
      {"select tuple {R exec('select numbers;')};", "ok"},
      {"select tuple {R exec('select tuple {A [INTEGER:x]};')};", "Internal exec statement may not have parameters"},
      {"select tuple {R exec('select nowhere;')};", "select from inexistent object"},
      {"select tuple {R exec('select tuple {A 1 / 0};')};", "integer zero divide"},
      {"select tuple {R '' + __checkpoint()};", "0"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<stmt_t> statement;
    prepare_reply(schema, c.text, &statement);
    ASSERT_TRUE(statement);
    EXPECT_EQ(first_string_row(*statement), c.result);
  }
}

TEST(TtmSession, PagesWriteTheirTextAsOneRow) {
  memory_schema_t schema = numbers_schema(3);
  ttm_session_t session(schema, "<p>a</p><?ttm select numbers; call http_puts('b'); call exec('call http_puts(''c'');'); ?><br>");
  std::unique_ptr<stmt_t> statement = session.compile_page(nullptr);
  ASSERT_TRUE(statement) << str_t(std::u16string_view(session.error_text())).narrow();
  ASSERT_GE(statement->results().size(), 1u);
  EXPECT_EQ(statement->results()[0].name, u"TEXT");
  EXPECT_EQ(statement->results().size(), 3u);  // the SELECT's columns follow, but no rows are sent
  EXPECT_EQ(first_string_row(*statement), "<p>a</p>bc<br>");
}

}  // namespace
}  // namespace qzd

namespace qzd {
namespace {

// A schema whose transactions are numbered from 100 and logged.
class trx_schema_t final : public query_schema_t {
 public:
  query_table_t* find_table(std::u16string_view name) override { return tables.find_table(name); }
  bool has_object(std::u16string_view) override { return false; }
  uint32_t begin_transaction(uint32_t session, uint32_t cursor) override {
    log += "begin(" + std::to_string(session) + "," + std::to_string(cursor) + ")=" + std::to_string(next) + " ";
    return next++;
  }
  bool end_transaction(uint32_t transaction, bool commit, uint32_t cursor) override {
    log += std::string(commit ? "commit(" : "rollback(") + std::to_string(transaction) + "," +
           std::to_string(cursor) + ") ";
    return transaction != 13;  // 13 stands for a transaction the schema no longer knows
  }
  memory_schema_t tables = numbers_schema(2);
  std::string log;
  uint32_t next = 100;
};

// Runs the text in transaction `trx` for session 7 as statement cursor 9 and answers the row
// entries as "flag[:word]:N ..." and the schema's log.
std::string run_in_transaction(const char* text, uint32_t trx) {
  trx_schema_t schema;
  std::unique_ptr<stmt_t> statement;
  {
    ttm_session_t session(schema, text);
    statement = session.compile(nullptr);
  }
  if (!statement) return "compile error";
  statement->vm().cursor = 9;
  inproc_request_t request;
  statement->execute(request, transaction_word(trx), 7);
  request.rewind();
  std::string out;
  int32_t flag = 0;
  while (request.read_int(flag) && flag > 0) {
    out += std::to_string(flag);
    if (flag == 3) {
      // The transaction the run ends in, without a row.
      uint32_t word = 0;
      request.read_word(word);
      out += ":" + std::to_string(word) + " ";
      continue;
    }
    if (flag == 2) {
      uint32_t word = 0;
      request.read_word(word);
      out += ":" + std::to_string(word);
    }
    // Every row entry has the statement's declared columns ("-" for a null).
    for (size_t i = 0; i < statement->results().size(); ++i) {
      int32_t n = 0;
      out += (i ? "," : ":") + (request.read_int(n) ? std::to_string(n) : std::string("-"));
    }
    out += " ";
  }
  return out + "| " + schema.log;
}

TEST(TtmSession, TransactionBuiltinsAndRowEntryFlags) {
  struct case_t {
    const char* text;
    uint32_t trx;
    const char* result;
  };
  const case_t cases[] = {
      // Rows after the switch name the new transaction; the statement leaves the old one first.
      // Its last entry before the end names the transaction the run ends in.
      {"select numbers {N}; commit transaction; select tuple {N 5};", 3,
       "1:10,- 1:20,- 2:100:-,5 3:100 | commit(3,9) begin(7,9)=100 "},
      {"abort transaction; select numbers {N};", 3, "2:100:10 2:100:20 3:100 | rollback(3,9) begin(7,9)=100 "},
      // A started transaction does not end the one the statement had.
      {"start transaction; select tuple {N 1};", 3, "2:100:1 3:100 | begin(7,9)=100 "},
      // No row tells of the switch: the last entry does.
      {"start transaction;", 3, "3:100 | begin(7,9)=100 "},
      {"commit transaction;", 3, "3:100 | commit(3,9) begin(7,9)=100 "},
      // A statement that began two ends the first when it begins the second, and ends in it.
      {"start transaction; start transaction;", 3, "3:101 | begin(7,9)=100 begin(7,9)=101 rollback(100,9) "},
      // Without a transaction, or with one the schema does not know, nothing is begun.
      {"commit transaction; select tuple {N 1};", 0, "1:1 | "},
      {"commit transaction; select tuple {N 1};", 13, "1:1 | commit(13,9) "},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run_in_transaction(c.text, c.trx), c.result);
  }
}

}  // namespace
}  // namespace qzd
