// Query-language sessions and statements. A session compiles one text against a schema into
// a statement; the statement runs its code on its own machine and hands its result rows to
// the client in batches of at most 64.
//
// Prepare reply: success = int 0, word statement handle, int parameter count, then per
// parameter wstr name and int type, int result-column count, then per column wstr name and
// int type; failure = int 1, wstr error text.
// Execute request stream: one value per parameter in list order (by type: 1, 2 int; 3, 4
// int64; 5, 6 double; 7 wstr; 8 shape; 9 blob; a null marker makes it null).
// Batch reply: row entries and, when the statement has no more rows, int 0. A row entry is
// int 1 and the row's values by column type, or int 2, the word of the transaction the
// statement runs in now, and the row, when that is not the transaction the request named
// (a commit or rollback inside the statement began a new one). Before the end, int 3 and
// the word of the transaction the run ends in, when that is not the one the request named.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/query/cstream.h"
#include "db/query/ttm_compiler.h"
#include "db/query/ttm_driver.h"
#include "db/query/vm.h"

namespace qzd {

class cli_request_t;

class stmt_t {
 public:
  static constexpr int kBatchRows = 64;
  // A batch also ends once the byte buffers and raster tiles its rows carry reach this many
  // bytes: the client holds a whole batch at once, and a batch of raster tiles would
  // otherwise hold some tens of megabytes.
  static constexpr size_t kBatchBytes = size_t{256} << 10;

  explicit stmt_t(query_schema_t& schema) : compiler_(schema) {}
  // Closes the streams a run left open.
  ~stmt_t();
  stmt_t(const stmt_t&) = delete;
  stmt_t& operator=(const stmt_t&) = delete;

  // Compiles the program (raises the compile error).
  void build(const cell_word_t* program) { compiler_.compile_program(program); }
  void add_result(std::u16string_view name, int type);

  const std::deque<ttm_param_t>& params() const { return compiler_.params(); }
  const std::vector<ttm_result_column_t>& results() const { return compiler_.results(); }
  vm_param_t* find_param(std::u16string_view name);

  // Runs the code from its start under the transaction; true when it stopped with a row.
  // `budget` is the one the run counts against (the statement's own when null: a text run
  // through "exec" shares its caller's).
  bool run(void* transaction, statement_budget_t* budget = nullptr);
  // The limits of the statement's next executions (0 keeps the default).
  void set_limits(uint64_t steps, uint64_t bytes);
  // Reads the parameter values from the request's stream, starts the code under the
  // transaction for the session and writes the first batch into the request's stream.
  void execute(cli_request_t& request, void* transaction, uint32_t session = 0);
  // Writes the next batch: rows until 64 since execute have been sent (or until they carry
  // `kBatchBytes`), or the end flag.
  // `transaction` is the one the request named.
  void next_batch(cli_request_t& request, void* transaction);
  // Ends the current run where it stands (its transaction ended): the streams close and
  // what the run made ends. A run that had rows still to give is cut: each later batch
  // raises "the transaction of this record set has ended" (its rows were not all sent, so
  // no end flag may say they were); a run that had sent its end stays ended. The next
  // execute runs afresh.
  void end_run();

  vm_t& vm() { return vm_; }

 private:
  // Writes the current row; answers the bytes of the byte buffers and raster tiles it carries.
  size_t write_row(cli_request_t& request, void* named_transaction);
  // Runs from `from`, writing rows until a batch is full or the code ends.
  void pump(cli_request_t& request, const code_word_t* from, void* named_transaction);
  // Runs `work` under the statement's budget. An error ends the run: what the stack holds,
  // the streams, the hash tables and the transactions the statement made are released,
  // and std::bad_alloc becomes an engine error.
  template <class Work>
  void guarded(Work&& work);
  // Ends what the run made: its hash tables, and the transactions it began (but for the one
  // it runs in now, which the client was told of, unless `all`: a failed run).
  void release_made(bool all = false);

  ttm_compiler_t compiler_;
  vm_t vm_;
  int rows_sent_ = 0;
  bool done_ = true;
  bool cut_ = false;  // the run ended before its last row was sent
  uint64_t step_limit_ = statement_budget_t::kDefaultSteps;
  uint64_t byte_limit_ = statement_budget_t::kDefaultBytes;
};

// Deepest nesting of texts run through "exec" inside one statement.
inline constexpr int kMaxExecDepth = 16;

class ttm_session_t {
 public:
  explicit ttm_session_t(query_schema_t& schema, const char* utf8_text = nullptr);

  void set_text(std::u16string_view text);
  void set_text_utf8(std::string_view text);
  // The statement, or null with error_text() set.
  std::unique_ptr<stmt_t> compile(void* transaction);
  // A server page: text outside the code markers is written to the page; the program runs
  // between "http_bra" and "http_ket", and SELECTs run their rows through without sending
  // them. The statement's first result column is "TEXT" (string).
  std::unique_ptr<stmt_t> compile_page(void* transaction);
  // Compiles and writes the prepare reply. `keep` takes the statement and answers the
  // handle the client names it by. True on success.
  bool prepare(cli_request_t& reply, void* transaction,
               const std::function<uint32_t(std::unique_ptr<stmt_t>)>& keep);
  // The same for a server page.
  bool prepare_page(cli_request_t& reply, void* transaction,
                    const std::function<uint32_t(std::unique_ptr<stmt_t>)>& keep);

  const std::u16string& error_text() const { return error_text_; }
  ttm_driver& driver() { return driver_; }

 private:
  bool write_prepare_reply(cli_request_t& reply, std::unique_ptr<stmt_t> statement,
                           const std::function<uint32_t(std::unique_ptr<stmt_t>)>& keep);

  query_schema_t& schema_;
  ttm_driver driver_;
  bool has_text_ = false;
  std::u16string error_text_;
  bool page_ = false;
};

// Compiles and runs a text as an internal statement (its rows are run through, not sent)
// on the schema in the transaction, writing into the calling machine's page output.
// Answers 0 with "ok" or -1 with the error text.
int run_exec_builtin(vm_t& caller, query_schema_t& schema, std::u16string_view text, void* transaction,
                     std::u16string& result);

// Built-ins that need statements or the reply: "exec", "http_bra", "http_ket" and
// "__checkpoint" (the checkpoint of the schema's storage: 1 when it wrote, 0 otherwise, as
// on every map file, which is never written).
vm_cell_t* exec_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t* args);
vm_cell_t* http_bra_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t* args);
vm_cell_t* http_ket_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t* args);
vm_cell_t* checkpoint_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t* args);

}  // namespace qzd
