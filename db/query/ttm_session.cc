#include "db/query/ttm_session.h"

#include "core/engine_error.h"
#include "core/shape.h"
#include "core/str.h"
#include "db/catalog/engine_interfaces.h"
#include "db/catalog/http_request.h"
#include "db/catalog/request.h"
#include "db/query/builtin_registry.h"
#include "db/query/shape_clip.h"
#include "db/query/value_ops.h"

namespace qzd {

using sunvex::blob_t;
using sunvex::str_t;

namespace {

std::u16string widen(std::string_view utf8) {
  return std::u16string(str_t(std::string(utf8).c_str()).view());
}

}  // namespace

// --- statement ---------------------------------------------------------------------------

namespace {

// Closes the statement's streams; the closing is not counted against the budget that a
// failed run may have spent.
void close_streams(ttm_compiler_t& compiler, vm_t& vm) {
  statement_budget_t& budget = *vm.budget();
  const uint64_t limit = budget.step_limit;
  budget.step_limit = UINT64_MAX;
  try {
    compiler.run_close_blocks(vm);
  } catch (const char*) {
    // A stream that fails to close leaves nothing the statement could still release.
  } catch (const std::bad_alloc&) {
  }
  budget.step_limit = limit;
}

}  // namespace

stmt_t::~stmt_t() {
  close_streams(compiler_, vm_);
  vm_.release_stack();
  release_made();
}

void stmt_t::set_limits(uint64_t steps, uint64_t bytes) {
  step_limit_ = steps ? steps : statement_budget_t::kDefaultSteps;
  byte_limit_ = bytes ? bytes : statement_budget_t::kDefaultBytes;
}

void stmt_t::release_made(bool all) {
  if (!vm_.owns_budget()) return;  // a text run through "exec": its caller owns these
  statement_budget_t& budget = *vm_.budget();
  for (const auto& [handle, table] : budget.hti_tables)
    budget.release(hti::kHtiTableBytes + hti::kHtiEntryBytes * static_cast<int64_t>(table.size()));
  budget.hti_tables.clear();
  const uint32_t current = transaction_id(vm_.transaction);
  const std::vector<uint32_t> made = std::move(budget.transactions);
  budget.transactions.clear();
  for (uint32_t id : made) {
    if ((id == current && !all) || !vm_.schema) continue;
    try {
      vm_.schema->end_transaction(id, false, vm_.cursor);
    } catch (const char*) {
    }
  }
  if (vm_.page == vm_.own_page.get()) vm_.page = nullptr;
  vm_.own_page.reset();
}

template <class Work>
void stmt_t::guarded(Work&& work) {
  statement_budget_t& budget = *vm_.budget();
  statement_budget_scope_t scope(&budget);
  const auto abandon = [&] {
    // The streams first: a tuple stream's values lie on the stack.
    close_streams(compiler_, vm_);
    vm_.release_stack();
    vm_.row.clear();
    release_made(true);
    done_ = true;
  };
  try {
    work();
  } catch (const std::bad_alloc&) {
    abandon();
    raise_error(budget.exceeded ? kByteBudgetExceeded : "out of memory");
  } catch (const char* message) {
    // The message lives in a per-thread buffer that errors raised while cleaning up reuse.
    const std::string text = message;
    abandon();
    raise_error(text.c_str());
  } catch (...) {
    abandon();
    throw;
  }
}

vm_param_t* stmt_t::find_param(std::u16string_view name) {
  for (auto& param : compiler_.params())
    if (param.name == name) return &param.record;
  return nullptr;
}

void stmt_t::add_result(std::u16string_view name, int type) { compiler_.add_result(name, type); }

bool stmt_t::run(void* transaction, statement_budget_t* budget) {
  vm_.transaction = transaction;
  if (budget) {
    // A text run through "exec": the caller's budget, scope and guard cover it.
    vm_.share_budget(budget);
    return vm_.run(compiler_.main_code()) == vm_t::kInterrupted;
  }
  vm_.budget()->step_limit = step_limit_;
  vm_.budget()->byte_limit = byte_limit_;
  vm_.budget()->reset();
  bool stopped = false;
  guarded([&] { stopped = vm_.run(compiler_.main_code()) == vm_t::kInterrupted; });
  return stopped;
}

void stmt_t::execute(cli_request_t& request, void* transaction, uint32_t session) {
  vm_.transaction = transaction;
  vm_.session = session;
  vm_.reply = &request;
  for (auto& param : compiler_.params()) {
    vm_param_t& p = param.record;
    free_typed_cell(p.cell, p.type);
    p.cell = vm_cell_t{};
    bool present = false;
    switch (p.type) {
      case 1:
      case 2: {
        int32_t v = 0;
        present = request.read_int(v);
        p.cell.set_i32(v);
        break;
      }
      case 3:
      case 4: {
        int64_t v = 0;
        present = request.read_int64(v);
        p.cell.set_i64(v);
        break;
      }
      case 5:
      case 6: {
        double v = 0;
        present = request.read_double(v);
        p.cell.set_real(v);
        break;
      }
      case 7: {
        auto text = std::make_unique<str_t>();
        present = request.read_wstr(*text);
        if (present) p.cell.set_ptr(text.release());
        break;
      }
      case 8: {
        auto shape = std::make_unique<shape_value_t>();
        present = request.read_shape(shape->shape);
        if (present) p.cell.set_ptr(static_cast<vm_object_t*>(shape.release()));
        break;
      }
      case 9: {
        auto blob = std::make_unique<blob_t>();
        present = request.read_blob(*blob);
        if (present) p.cell.set_ptr(blob.release());
        break;
      }
      default:
        raise_error("unsupported type");
    }
    p.cell.null = present ? 0 : 1;
  }
  // Rows a previous run left unread go with its streams, and what it made ends.
  close_streams(compiler_, vm_);
  vm_.release_stack();
  release_made();
  vm_.row.clear();
  vm_.end_requested = false;
  rows_sent_ = 0;
  done_ = false;
  cut_ = false;
  request.stream().reset();
  statement_budget_t& budget = *vm_.budget();
  budget.step_limit = step_limit_;
  budget.byte_limit = byte_limit_;
  budget.reset();
  guarded([&] { pump(request, compiler_.main_code(), transaction); });
}

void stmt_t::end_run() {
  if (!done_) cut_ = true;
  close_streams(compiler_, vm_);
  vm_.release_stack();
  vm_.row.clear();
  release_made();
  done_ = true;
}

void stmt_t::next_batch(cli_request_t& request, void* transaction) {
  vm_.reply = &request;
  request.stream().reset();
  if (cut_) raise_error(kRecordSetTransactionEnded);
  if (done_) {
    request.write_int(0);
    return;
  }
  guarded([&] { pump(request, vm_.ip(), transaction); });
}

void stmt_t::pump(cli_request_t& request, const code_word_t* from, void* named_transaction) {
  int batch = 0;
  size_t carried = 0;
  while (vm_.run(from) == vm_t::kInterrupted) {
    // The run may also have stopped for a callback, with no row.
    if (vm_.row.ready) {
      carried += write_row(request, named_transaction);
      ++batch;
    }
    if (vm_.end_requested) break;
    // The machine stands on the row instruction again (or after the call that stopped
    // it); the next run resumes there.
    from = vm_.ip();
    if (batch == kBatchRows || carried >= kBatchBytes) return;
  }
  done_ = true;
  vm_.row.clear();
  release_made();
  // The run ends in a transaction it began (the request named another): the client is told
  // before the end, also when no row told it, so that its `Trx` names the transaction and
  // the caller's commit or rollback ends it.
  if (vm_.transaction != named_transaction) {
    request.write_int(3);
    request.write_word(transaction_id(vm_.transaction));
  }
  request.write_int(0);
}

size_t stmt_t::write_row(cli_request_t& request, void* named_transaction) {
  size_t carried = 0;
  if (vm_.transaction == named_transaction) {
    request.write_int(1);
  } else {
    request.write_int(2);
    request.write_word(transaction_id(vm_.transaction));
  }
  // Every row entry has the statement's declared columns: the row fills those of its own
  // SELECT (or write), the others travel as nulls. Rectangle columns and codes without a
  // value class carry nothing, as the client reads nothing for them.
  const vm_row_t& row = vm_.row;
  const std::vector<ttm_result_column_t>& results = compiler_.results();
  for (size_t column = 0; column < results.size(); ++column) {
    const int declared = results[column].type;
    if (type_class_of(declared) < 0) continue;
    const size_t i = column - row.first_column;
    if (column < row.first_column || i >= row.cells.size() ||
        type_class_of(row.types[i]) != type_class_of(declared)) {
      request.write_null();
      continue;
    }
    const vm_cell_t& c = row.cells[i];
    if (c.null) {
      request.write_null();
      continue;
    }
    switch (declared) {
      case 1:
      case 2:
        request.write_int(c.i32());
        break;
      case 3:
      case 4:
        request.write_int64(c.i64());
        break;
      case 5:
      case 6:
        request.write_double(c.real());
        break;
      case 7: {
        const str_t* text = c.ptr<str_t>();
        request.write_wstr(text ? text->c_str() : u"");
        break;
      }
      case 8: {
        const auto* value = dynamic_cast<const shape_value_t*>(c.ptr<vm_object_t>());
        if (!value) {
          request.write_null();
        } else if (value->stored) {
          sunvex::shp_t shape;
          if (value->stored->load_shape(shape, nullptr)) request.write_shape(shape);
          else request.write_null();
        } else {
          request.write_shape(value->shape);
        }
        break;
      }
      case 9:
      case 12: {
        const blob_t* blob = c.ptr<blob_t>();
        if (blob) {
          request.write_blob(*blob);
          carried += blob->size();
        } else {
          request.write_null();
        }
        break;
      }
      case 10: {
        const auto* value = dynamic_cast<const raster_value_t*>(c.ptr<vm_object_t>());
        if (value) {
          request.write_raster(value->record);
          carried += size_t{value->record.samples.size()} + value->record.mask.size();
        } else {
          request.write_null();
        }
        break;
      }
      default:
        request.write_null();
    }
  }
  ++rows_sent_;
  vm_.row.clear();
  return carried;
}

// --- session -----------------------------------------------------------------------------

ttm_session_t::ttm_session_t(query_schema_t& schema, const char* utf8_text) : schema_(schema) {
  if (utf8_text) set_text_utf8(utf8_text);
}

void ttm_session_t::set_text(std::u16string_view text) {
  set_text_utf8(str_t(text).narrow());
}

void ttm_session_t::set_text_utf8(std::string_view text) {
  driver_.set_text_utf8(text);
  driver_.page_mode = false;
  has_text_ = true;
  error_text_.clear();
}

std::unique_ptr<stmt_t> ttm_session_t::compile_page(void* transaction) {
  driver_.page_mode = true;
  driver_.set_scan_mode(ttm_scan_mode::page);
  page_ = true;
  std::unique_ptr<stmt_t> statement = compile(transaction);
  page_ = false;
  return statement;
}

std::unique_ptr<stmt_t> ttm_session_t::compile(void*) {
  error_text_.clear();
  try {
    if (driver_.parse() != 0) {
      std::string errors = driver_.errors();
      if (errors.empty()) errors = "no text to compile";
      error_text_ = widen(errors);
      return nullptr;
    }
    auto statement = std::make_unique<stmt_t>(schema_);
    statement->vm().schema = &schema_;
    const cell_word_t* program = driver_.program();
    if (page_) {
      statement->add_result(u"TEXT", 7);
      const cell_word_t body = driver_.node({7, reinterpret_cast<cell_word_t>(program)});
      const cell_word_t wrapped = driver_.array(0);
      cell_word_t list = 0;
      list = driver_.push(list, driver_.call(u"http_bra", wrapped, 1));
      list = driver_.push(list, body);
      list = driver_.push(list, driver_.call(u"http_ket", driver_.array(0), 1));
      program = reinterpret_cast<const cell_word_t*>(driver_.array(list));
    }
    statement->build(program);
    return statement;
  } catch (const char* message) {
    error_text_ = widen(message);
    return nullptr;
  } catch (const std::bad_alloc&) {
    error_text_ = u"out of memory";
    return nullptr;
  }
}

bool ttm_session_t::prepare(cli_request_t& reply, void* transaction,
                            const std::function<uint32_t(std::unique_ptr<stmt_t>)>& keep) {
  driver_.page_mode = false;
  driver_.set_scan_mode(ttm_scan_mode::code);
  return write_prepare_reply(reply, compile(transaction), keep);
}

bool ttm_session_t::prepare_page(cli_request_t& reply, void* transaction,
                                 const std::function<uint32_t(std::unique_ptr<stmt_t>)>& keep) {
  return write_prepare_reply(reply, compile_page(transaction), keep);
}

bool ttm_session_t::write_prepare_reply(cli_request_t& reply, std::unique_ptr<stmt_t> statement,
                                        const std::function<uint32_t(std::unique_ptr<stmt_t>)>& keep) {
  if (!statement) {
    reply.write_int(1);
    reply.write_wstr(error_text_.c_str());
    return false;
  }
  // The lists are written before the statement is handed over.
  std::vector<std::pair<std::u16string, int>> params, columns;
  for (const auto& p : statement->params()) params.emplace_back(p.name, p.record.type);
  for (const auto& r : statement->results()) columns.emplace_back(r.name, r.type);
  const uint32_t handle = keep(std::move(statement));
  reply.write_int(0);
  reply.write_word(handle);
  reply.write_int(static_cast<int32_t>(params.size()));
  for (const auto& [name, type] : params) {
    reply.write_wstr(name.c_str());
    reply.write_int(type);
  }
  reply.write_int(static_cast<int32_t>(columns.size()));
  for (const auto& [name, type] : columns) {
    reply.write_wstr(name.c_str());
    reply.write_int(type);
  }
  return true;
}

// --- built-ins -----------------------------------------------------------------------------

int run_exec_builtin(vm_t& caller, query_schema_t& schema, std::u16string_view text, void* transaction,
                     std::u16string& result) {
  // The text runs on the caller's budget: its steps and bytes count with the caller's, and
  // texts that run texts stop at a fixed depth. Passing a limit ends the whole statement
  // (an engine error), where other failures become the result text.
  statement_budget_t& budget = *caller.budget();
  if (budget.exec_depth >= kMaxExecDepth) {
    budget.exceeded = true;
    raise_error("exec nested too deeply");
  }
  ++budget.exec_depth;
  struct depth_guard_t {
    statement_budget_t& budget;
    ~depth_guard_t() { --budget.exec_depth; }
  } depth_guard{budget};
  // The statement outlives the handler below, so that its closing cannot overwrite the
  // message being read.
  std::unique_ptr<stmt_t> statement;
  try {
    ttm_session_t session(schema);
    session.set_text(text);
    session.driver().page_mode = true;
    statement = session.compile(transaction);
    if (!statement) {
      // A compilation the byte budget refused ends the statement too.
      if (budget.exceeded) budget.raise_bytes();
      result = session.error_text();
      return -1;
    }
    if (!statement->params().empty()) {
      result = u"Internal exec statement may not have parameters";
      return -1;
    }
    statement->vm().page = caller.page;
    statement->vm().session = caller.session;
    statement->vm().cursor = caller.cursor;
    statement->run(transaction, &budget);
    result = u"ok";
    return 0;
  } catch (const char* message) {
    if (budget.exceeded) {
      const std::string text_copy = message;
      statement.reset();
      raise_error(text_copy.c_str());
    }
    result = widen(message);
    return -1;
  }
}

vm_cell_t* exec_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  std::u16string text;
  if (!vm.schema) {
    text = u"no schema to run on";
  } else {
    const str_t* source = args[0].null ? nullptr : args[0].ptr<str_t>();
    run_exec_builtin(vm, *vm.schema, source ? source->view() : std::u16string_view(), vm.transaction, text);
  }
  result->set_ptr(new str_t(std::u16string_view(text)));
  return result;
}

vm_cell_t* http_bra_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  if (vm.page_output) {
    vm.page = vm.page_output;
  } else {
    vm.own_page = std::make_unique<http_request_t>(nullptr, 0);
    vm.page = vm.own_page.get();
  }
  result->set_i32(0);
  return result;
}

vm_cell_t* http_ket_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  if (vm.reply && vm.page) {
    // The page is the statement's row: its first column "TEXT" (the statement writes the
    // row entry, with nulls for the columns of SELECTs inside the page).
    vm.row.clear();
    vm_cell_t text;
    text.set_ptr(new str_t(std::u16string_view(vm.page->page_text())));
    vm.row.types.push_back(7);
    vm.row.cells.push_back(text);
    vm.row.ready = true;
    vm.row.first_column = 0;
    vm.interrupt();
  }
  if (vm.page == vm.own_page.get() || vm.page == vm.page_output) vm.page = nullptr;
  vm.own_page.reset();
  result->set_i32(0);
  return result;
}

vm_cell_t* checkpoint_builtin(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  result->set_i32(vm.schema != nullptr && vm.schema->checkpoint() ? 1 : 0);
  return result;
}

}  // namespace qzd
