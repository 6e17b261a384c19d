#include "db/query/builtin_registry.h"
#include "db/query/ttm_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/str.h"
#include "core/unicode.h"
#include "db/catalog/http_request.h"
#include "db/query/scalar_functions.h"

namespace qzd {

using sunvex::str_t;

namespace {

std::u16string upper(std::u16string_view name) {
  std::u16string u(name);
  for (char16_t& c : u) c = char_to_upper(c);
  return u;
}

// Handlers of the procedures of this registry.
vm_cell_t* interrupt_handler(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  vm.interrupt();
  result->set_i32(0);
  return result;
}

// "__start_trx": the machine reads under a new transaction of its session from now on (the
// transaction it had is not ended).
// Each transaction the statement begins counts this much against its bytes while it lives.
constexpr int64_t kTransactionBytes = 512;
// Beginning a transaction (and ending the one before) is catalogue work worth many
// instructions: it counts as this many steps, so that a loop of them ends as soon as a loop
// of plain instructions of the same cost would.
constexpr uint64_t kTransactionSteps = 64;

void start_transaction(vm_t& vm) {
  if (!vm.schema) return;
  statement_budget_t& budget = *vm.budget();
  budget.steps += kTransactionSteps;
  if (budget.steps > budget.step_limit) budget.raise_steps();
  budget.charge(kTransactionBytes);
  const uint32_t previous = transaction_id(vm.transaction);
  const uint32_t id = vm.schema->begin_transaction(vm.session, vm.cursor);
  if (!id) {
    budget.release(kTransactionBytes);
    return;
  }
  vm.transaction = transaction_word(id);
  // A transaction this statement began and runs in ends when it begins the next one, so
  // that a loop holds one at a time; the one the client named stays as it was.
  auto made = std::find(budget.transactions.begin(), budget.transactions.end(), previous);
  if (previous != 0 && made != budget.transactions.end()) {
    budget.transactions.erase(made);
    budget.release(kTransactionBytes);
    vm.schema->end_transaction(previous, false, vm.cursor);
  }
  // The statement ends it when it ends, unless it still runs in it then.
  budget.transactions.push_back(id);
}

vm_cell_t* start_trx_handler(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  start_transaction(vm);
  result->set_i32(0);
  return result;
}

// "__commit_trx" and "__rollback_trx": end the machine's transaction, when it has one the
// schema knows, and continue in a new one.
void end_transaction(vm_t& vm, bool commit) {
  const uint32_t id = transaction_id(vm.transaction);
  if (!vm.schema || id == 0) return;
  if (!vm.schema->end_transaction(id, commit, vm.cursor)) return;
  vm.transaction = nullptr;
  start_transaction(vm);
}

vm_cell_t* commit_trx_handler(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  end_transaction(vm, true);
  result->set_i32(0);
  return result;
}

vm_cell_t* rollback_trx_handler(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  end_transaction(vm, false);
  result->set_i32(0);
  return result;
}

vm_cell_t* test_proc_handler(vm_cell_t* result, vm_t&, vm_cell_t* args) {
  const double sum = static_cast<double>(static_cast<int64_t>(
      static_cast<uint64_t>(static_cast<int64_t>(args[0].i32())) + static_cast<uint64_t>(args[1].i64())));
  const double v = sum * args[2].real();
  // Truncation toward zero; values outside the 32-bit range saturate.
  int32_t r = 0;
  if (std::isnan(v)) r = 0;
  else if (v >= 2147483647.0) r = std::numeric_limits<int32_t>::max();
  else if (v <= -2147483648.0) r = std::numeric_limits<int32_t>::min();
  else r = static_cast<int32_t>(v);
  result->set_i32(r);
  return result;
}

vm_cell_t* print_handler(vm_cell_t* result, vm_t&, vm_cell_t* args) {
  if (!args[0].null && args[0].ptr<str_t>()) {
    std::fputs(args[0].ptr<str_t>()->narrow(), stdout);
    std::fflush(stdout);
  }
  result->set_i32(0);
  return result;
}

vm_cell_t* hti_alloc_handler(vm_cell_t* result, vm_t& vm, vm_cell_t*) {
  result->set_i64(hti::alloc(*vm.budget()));
  return result;
}

vm_cell_t* hti_free_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  result->set_i64(hti::free(*vm.budget(), args[0].i64()) ? 1 : 0);
  return result;
}

vm_cell_t* hti_get_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  int32_t value = 0;
  hti::get(*vm.budget(), args[0].i64(), static_cast<int32_t>(args[1].i64()), &value);
  result->set_i64(value);
  return result;
}

vm_cell_t* hti_set_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  hti::set(*vm.budget(), args[0].i64(), static_cast<int32_t>(args[1].i64()), static_cast<int32_t>(args[2].i64()));
  result->set_i64(0);
  return result;
}

vm_cell_t* hti_test_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  int32_t value = 0;
  result->set_i64(hti::get(*vm.budget(), args[0].i64(), static_cast<int32_t>(args[1].i64()), &value) ? 1 : 0);
  return result;
}

// Page output counts against the statement's bytes as UTF-16 units.
void write_page(vm_t& vm, std::u16string_view text) {
  vm.budget()->charge(static_cast<int64_t>(text.size() * sizeof(char16_t)));
  vm.page->write_page_text(text);
}

vm_cell_t* http_puts_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  if (vm.page && !args[0].null && args[0].ptr<str_t>()) write_page(vm, args[0].ptr<str_t>()->view());
  result->set_i32(0);
  return result;
}

vm_cell_t* http_encode_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  if (vm.page && !args[0].null && args[0].ptr<str_t>()) {
    const std::u16string_view text = args[0].ptr<str_t>()->view();
    // Every tag is indented by its nesting level, so the page text can grow with the square
    // of the text: it must fit the budget before it is made.
    statement_budget_t& budget = *vm.budget();
    const uint64_t bytes = http_encode_length(text) * sizeof(char16_t);
    if (bytes > budget.byte_limit || budget.bytes + static_cast<int64_t>(bytes) > static_cast<int64_t>(budget.byte_limit))
      budget.raise_bytes();
    write_page(vm, http_encode_text(text));
  }
  result->set_i32(0);
  return result;
}

// The page request's parameter; the empty text without a page or a name.
vm_cell_t* http_get_param_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  const str_t* name = args[0].null ? nullptr : args[0].ptr<str_t>();
  const std::u16string value = vm.page && name ? vm.page->get_param(name->view()) : std::u16string();
  result->set_ptr(new str_t(std::u16string_view(value)));
  return result;
}

// Index predicates are compiled as the constant 1; called anyway, they hold.
vm_cell_t* predicate_handler(vm_cell_t* result, vm_t&, vm_cell_t*) {
  result->set_i32(1);
  return result;
}

// The rectangle overlap tests each row's shape exactly, so that the condition is right
// whether or not an index narrowed the rows first (a column without a spatial index is
// filtered by its shapes, never passed whole).
vm_cell_t* sp_overlap_handler(vm_cell_t* result, vm_t& vm, vm_cell_t* args) {
  static const builtin_handler_t exact = builtin_lookup(u"spp_intersect")->handler;
  return exact(result, vm, args);
}

class registry_t {
 public:
  registry_t() { register_procedures(); }

  void add(std::u16string_view name, int kind, int result_type, const builtin_param_t* params, size_t count,
           builtin_handler_t handler) {
    builtin_entry_t e;
    e.handler = handler;
    e.result_type = result_type;
    e.kind = kind;
    e.name = upper(name);
    e.arity = static_cast<int>(count);
    e.cells = static_cast<int>(count);
    for (size_t i = 0; i < count; ++i) {
      e.param_names.emplace_back(params[i].name ? params[i].name : u"");
      e.param_types.push_back(params[i].type);
      if (params[i].type == 0) ++e.cells;
    }
    std::lock_guard<std::mutex> hold(lock_);
    auto it = by_name_.find(e.name);
    if (it != by_name_.end()) {
      builtin_entry_t* old = it->second;
      if (old->kind == e.kind && old->result_type == e.result_type && old->param_types == e.param_types) {
        old->handler = e.handler;
        old->param_names = std::move(e.param_names);
        return;
      }
    }
    entries_.push_back(std::move(e));
    by_name_[entries_.back().name] = &entries_.back();
  }

  const builtin_entry_t* find(std::u16string_view name) {
    const std::u16string key = upper(name);
    std::lock_guard<std::mutex> hold(lock_);
    auto it = by_name_.find(key);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  void add(std::u16string_view name, int kind, int result_type, std::initializer_list<builtin_param_t> params,
           builtin_handler_t handler) {
    add(name, kind, result_type, params.begin(), params.size(), handler);
  }

  void register_procedures() {
    add(u"__start_trx", kBuiltinProcedure, 2, {}, start_trx_handler);
    add(u"__commit_trx", kBuiltinProcedure, 2, {}, commit_trx_handler);
    add(u"__rollback_trx", kBuiltinProcedure, 2, {}, rollback_trx_handler);
    add(u"__interrupt", kBuiltinProcedure, 2, {}, interrupt_handler);
    add(u"test_proc", kBuiltinProcedure, 2, {{u"a1", 2}, {u"a2", 3}, {u"a3", 6}, {u"a4", 7}}, test_proc_handler);
    add(u"print", kBuiltinProcedure, 2, {{u"str", 7}}, print_handler);
    add(u"hti_alloc", kBuiltinProcedure, 3, {{u"attr", 3}}, hti_alloc_handler);
    add(u"hti_free", kBuiltinProcedure, 3, {{u"attr", 3}}, hti_free_handler);
    add(u"hti_get", kBuiltinProcedure, 3, {{u"HT", 3}, {u"ID", 3}}, hti_get_handler);
    add(u"hti_set", kBuiltinProcedure, 3, {{u"HT", 3}, {u"ID", 3}, {u"val", 3}}, hti_set_handler);
    add(u"hti_test", kBuiltinProcedure, 3, {{u"HT", 3}, {u"ID", 3}}, hti_test_handler);
    add(u"http_puts", kBuiltinProcedure, 2, {{u"str", 7}}, http_puts_handler);
    add(u"http_encode", kBuiltinProcedure, 2, {{u"str", 7}}, http_encode_handler);
    add(u"http_bra", kBuiltinProcedure, 2, {}, http_bra_builtin);
    add(u"http_ket", kBuiltinProcedure, 2, {}, http_ket_builtin);
    add(u"exec", kBuiltinProcedure, 7, {{u"stmt", 7}}, exec_builtin);
    add(u"__checkpoint", kBuiltinProcedure, 2, {}, checkpoint_builtin);
    add(u"http_get_param", kBuiltinProcedure, 7, {{u"name", 7}}, http_get_param_handler);
    add(u"sp_overlap", kBuiltinIndexPredicate, 2,
        {{u"Shape", 8}, {u"BottomLeftX", 6}, {u"BottomLeftY", 6}, {u"TopRightX", 6}, {u"TopRightY", 6}},
        sp_overlap_handler);
    add(u"sp_overlap_feature", kBuiltinIndexPredicate, 2, {{u"Shape", 8}, {u"Template", 8}}, predicate_handler);
    add(u"ft_contains", kBuiltinIndexPredicate, 2, {{u"String", 7}, {u"Pattern", 7}}, predicate_handler);
    add(u"rx_is_route", kBuiltinIndexPredicate, 2, {{u"FromX", 6}, {u"FromY", 6}, {u"ToX", 6}, {u"ToY", 6}},
        predicate_handler);
    add(u"rx_is_exact_route", kBuiltinIndexPredicate, 2,
        {{u"FromOID", 3}, {u"FromPC", 6}, {u"ToOID", 3}, {u"ToPC", 6}}, predicate_handler);
    for (const builtin_definition_t& f : scalar_functions())
      add(f.name, kBuiltinProcedure, f.result_type, f.params, f.param_count, f.handler);
  }

  std::mutex lock_;
  std::deque<builtin_entry_t> entries_;  // stable addresses; never erased
  std::unordered_map<std::u16string, builtin_entry_t*> by_name_;
};

registry_t& registry() {
  static registry_t r;
  return r;
}

}  // namespace

void builtin_register(std::u16string_view name, int kind, int result_type,
                      std::initializer_list<builtin_param_t> params, builtin_handler_t handler) {
  registry().add(name, kind, result_type, params.begin(), params.size(), handler);
}

void builtin_register(std::u16string_view name, int kind, int result_type, const std::vector<builtin_param_t>& params,
                      builtin_handler_t handler) {
  registry().add(name, kind, result_type, params.data(), params.size(), handler);
}

const builtin_entry_t* builtin_lookup(std::u16string_view name) { return registry().find(name); }

std::u16string http_encode_text(std::u16string_view text) {
  std::u16string out;
  int level = 0;
  const auto indent = [&out](int n) {
    for (int i = 0; i < n; ++i) out += u"&nbsp;";
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
    switch (c) {
      case u' ': out += u"&nbsp;"; break;
      case u'"': out += u"&quot;"; break;
      case u'&': out += u"&amp;"; break;
      case u'<':
        out += u'\n';
        if (next == u'/') {
          indent(level - 1);
          --level;
        } else {
          indent(level);
          ++level;
        }
        out += u"&lt;";
        break;
      case u'/':
        out += u'/';
        if (next == u'>') --level;
        break;
      case u'>':
        out += u"&gt;";
        if (i > 0 && text[i - 1] == u']') --level;
        break;
      default:
        out += c;
    }
  }
  return out;
}

uint64_t http_encode_length(std::u16string_view text) {
  uint64_t units = 0;
  int64_t level = 0;
  const auto indent = [&units](int64_t n) {
    if (n > 0) units += 6 * static_cast<uint64_t>(n);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
    switch (c) {
      case u' ':
      case u'"':
        units += 6;
        break;
      case u'&':
        units += 5;
        break;
      case u'<':
        units += 1 + 4;
        if (next == u'/') {
          indent(level - 1);
          --level;
        } else {
          indent(level);
          ++level;
        }
        break;
      case u'/':
        units += 1;
        if (next == u'>') --level;
        break;
      case u'>':
        units += 4;
        if (i > 0 && text[i - 1] == u']') --level;
        break;
      default:
        units += 1;
    }
  }
  return units;
}

namespace hti {

int64_t alloc(statement_budget_t& owner) {
  owner.charge(kHtiTableBytes);
  const int64_t handle = owner.next_hti++;
  owner.hti_tables.emplace(handle, std::unordered_map<int32_t, int32_t>{});
  return handle;
}

bool free(statement_budget_t& owner, int64_t handle) {
  auto table = owner.hti_tables.find(handle);
  if (table == owner.hti_tables.end()) return false;
  owner.release(kHtiTableBytes + kHtiEntryBytes * static_cast<int64_t>(table->second.size()));
  owner.hti_tables.erase(table);
  return true;
}

bool get(statement_budget_t& owner, int64_t handle, int32_t key, int32_t* value) {
  auto table = owner.hti_tables.find(handle);
  if (table == owner.hti_tables.end()) return false;
  auto it = table->second.find(key);
  if (it == table->second.end()) return false;
  *value = it->second;
  return true;
}

bool set(statement_budget_t& owner, int64_t handle, int32_t key, int32_t value) {
  auto table = owner.hti_tables.find(handle);
  if (table == owner.hti_tables.end()) return false;
  auto it = table->second.find(key);
  if (it != table->second.end()) {
    it->second = value;
    return true;
  }
  owner.charge(kHtiEntryBytes);
  table->second.emplace(key, value);
  return true;
}

}  // namespace hti

}  // namespace qzd
