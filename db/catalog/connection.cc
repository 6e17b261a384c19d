#include "db/catalog/connection.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <vector>

#include "core/engine_error.h"
#include "db/base/engine_log.h"
#include "db/base/engine_text.h"
#include "db/base/interface_registry.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/server_interface.h"
#include "db/catalog/table_def.h"

namespace qzd {

namespace {

cell_word_t text_word(arena_t& arena, const char16_t* text) {
  return reinterpret_cast<cell_word_t>(arena.copy_wstr(text));
}

cell_word_t box(arena_t& arena, uint32_t value) { return arena.box_int(static_cast<int32_t>(value)); }

std::atomic<prepare_reply_reader_fn> g_prepare_reader{nullptr};

}  // namespace

void set_prepare_reply_reader(prepare_reply_reader_fn reader) { g_prepare_reader.store(reader); }

namespace {
std::atomic<view_reader_fn> g_view_reader{nullptr};
}  // namespace

void set_view_reader(view_reader_fn reader) { g_view_reader.store(reader); }

// --- conn_inproc_t ---------------------------------------------------------------------

conn_inproc_t::conn_inproc_t(const char16_t* server_name) : server_name_(server_name ? server_name : u"") {
  const char16_t* name = server_name_.c_str();
  auto bind = [&](const char16_t* itf, const char16_t* impl, int32_t size, const char* error) {
    void* instance = itf_alloc_instance(itf, impl);
    if (!instance || itf_fill_instance(itf, impl, instance, size) < 1) {
      if (instance) itf_free_instance(itf, impl, &instance);
      free_instances();
      // A database its last handle closed is told as such: its server went with the close.
      raise_error(itf == kServerInterface && database_closed(impl) ? kDatabaseClosed : error);
    }
    return instance;
  };
  // The connection counts from here: while its SERVER instance is bound, the database's
  // last handle does not close (db_handle_t::close).
  server_ = static_cast<server_instance_t*>(
      bind(kServerInterface, name, kServerInstanceSize, "Impossible to get server in inproc connection"));
  client_ = static_cast<client_instance_t*>(bind(kClientInterface, kClientInproc, kClientInstanceSize,
                                                 "Impossible to get client in inproc connection"));
  log_ = static_cast<log_instance_t*>(
      bind(u"LOG", kDefaultLog, kLogInstanceSize, "Impossible to get log in inproc connection"));
  arena_t arena;
  cell_word_t* message = make_int_array_cell(arena, {kind_word(request_kind::open_session), 0, 0});
  cli_request_t* request = nullptr;
  if (!message || !new_request(message, &request)) {
    free_instances();
    raise_error("Impossible to connect in inproc connection");
  }
  try {
    perform(request);
    uint32_t session = 0;
    if (request->read_word(session)) session_ = session;
  } catch (...) {
    release_request(&request);
    free_instances();
    throw;
  }
  release_request(&request);
}

conn_inproc_t::~conn_inproc_t() {
  if (session_ != 0) {
    arena_t arena;
    cell_word_t* message = make_int_array_cell(
        arena, {kind_word(request_kind::close_session), arena.box_int(static_cast<int32_t>(session_)), 0});
    cli_request_t* request = nullptr;
    if (message && new_request(message, &request)) {
      try {
        perform(request);
      } catch (const char*) {
        // A server that fails to close the session cannot stop the connection's end.
      }
      release_request(&request);
    }
    session_ = 0;
  }
  free_instances();
}

void conn_inproc_t::free_instances() {
  if (log_) {
    void* p = log_;
    itf_free_instance(u"LOG", kDefaultLog, &p);
    log_ = nullptr;
  }
  if (client_) {
    void* p = client_;
    itf_free_instance(kClientInterface, kClientInproc, &p);
    client_ = nullptr;
  }
  if (server_) {
    void* p = server_;
    itf_free_instance(kServerInterface, server_name_.c_str(), &p);
    server_ = nullptr;
  }
}

bool conn_inproc_t::new_request(cell_word_t* message, cli_request_t** out) {
  if (!out) return false;
  inproc_request_t* request = new_inproc_request(message, client_, server_, log_);
  if (request) request->set_origin(session_, owner_);
  *out = request;
  return request != nullptr;
}

bool conn_inproc_t::perform(cli_request_t* request) {
  if (!request) return false;
  const int answer = request->perform();
  pump_request(*request);
  // The server's own answer (unknown kind, missing table or object) is passed on, so that
  // the connection's boolean operations do not report a refused request as done.
  return answer > 0;
}

bool conn_inproc_t::release_request(cli_request_t** request) {
  if (!request || !*request) return false;
  release_inproc_request(request);
  return true;
}

// --- request_holder_t ------------------------------------------------------------------

request_holder_t& request_holder_t::operator=(request_holder_t&& other) noexcept {
  if (this != &other) {
    release();
    impl_ = std::move(other.impl_);
    request_ = std::exchange(other.request_, nullptr);
  }
  return *this;
}

bool request_holder_t::release() {
  if (!request_) return false;
  const bool released = impl_->release_request(&request_);
  request_ = nullptr;
  impl_.reset();
  return released;
}

// --- Trx -------------------------------------------------------------------------------

Trx::Trx(Connection* connection, uint32_t handle) : handle_(handle), connection_(connection) {
  if (connection_) connection_->add_ref();
}

Trx::~Trx() {
  if (handle() != 0 && connection_) {
    try {
      connection_->rollback(this);
    } catch (const char*) {
      // Destruction cannot report; the server ends the transaction with its session.
    }
  }
  if (connection_) connection_->release();
}

uint32_t Trx::handle() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handle_;
}

void Trx::set_handle(uint32_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  handle_ = handle;
}

void Trx::follow(uint32_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  if (handle == handle_) return;
  if (handle_ != 0) earlier_.push_back(handle_);
  handle_ = handle;
}

std::vector<uint32_t> Trx::earlier() const {
  std::lock_guard<std::mutex> guard(lock_);
  return earlier_;
}

bool Trx::names(uint32_t handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  return handle != 0 && (handle == handle_ || std::find(earlier_.begin(), earlier_.end(), handle) != earlier_.end());
}

bool Trx::ending(uint32_t handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  return handle != 0 && std::find(ending_.begin(), ending_.end(), handle) != ending_.end();
}

void Trx::start_ending(uint32_t handle, const std::vector<uint32_t>& earlier) {
  std::lock_guard<std::mutex> guard(lock_);
  ending_.insert(ending_.end(), earlier.begin(), earlier.end());
  if (handle != 0) ending_.push_back(handle);
}

void Trx::end(uint32_t handle, const std::vector<uint32_t>& earlier, const std::vector<uint32_t>& ended) {
  std::lock_guard<std::mutex> guard(lock_);
  for (uint32_t h : ended) {
    std::erase(earlier_, h);
    if (h == handle_) handle_ = 0;
  }
  // One entry each for this call's handles: another call may be ending them as well.
  auto drop_one = [&](uint32_t h) {
    auto it = std::find(ending_.begin(), ending_.end(), h);
    if (it != ending_.end()) ending_.erase(it);
  };
  for (uint32_t h : earlier) drop_one(h);
  if (handle != 0) drop_one(handle);
}

// --- Connection ------------------------------------------------------------------------

void new_connection(Connection** out) {
  if (out) *out = new Connection();
}

int32_t Connection::release() {
  std::vector<ITable*> unreachable;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!tables_.empty()) {
      int32_t held_by_tables = 0;
      bool only_cached = true;
      for (const auto& entry : tables_) {
        const auto* table = static_cast<const ExtTableDef*>(entry.second);
        if (table->connection() == this) ++held_by_tables;
        if (table->ref_count() != 1) only_cached = false;
      }
      // A table's last outside holder takes a reference on the connection before it lets
      // go of the table (ExtTableDef::release): seen the table's count fall, the connection's
      // count must show that reference.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (only_cached && ref_count() == held_by_tables + 1) {
        for (auto& entry : tables_) unreachable.push_back(entry.second);
        tables_.clear();
      }
    }
  }
  // Each table's end releases its reference on the connection; this one still holds it.
  for (ITable* table : unreachable) table->release();
  return ref_counted<IConnection>::release();
}

Connection::~Connection() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  clear_cache();
  impl_.reset();
}

void Connection::set_param(const char16_t* name, const char16_t* value) {
  if (!name) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  params_.set(name, value);
}

str_t Connection::get_param(const char16_t* name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const char16_t* value = name ? params_.get(name) : nullptr;
  return value ? str_t(value) : str_t();
}

void Connection::clear_params() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  params_.clear();
}

bool Connection::connect(const char16_t* server_name) {
  auto impl = std::make_unique<conn_inproc_t>(server_name);
  impl->set_owner(this);
  connect_with(std::move(impl));
  return true;
}

void Connection::connect_with(std::unique_ptr<conn_impl_t> impl) {
  std::shared_ptr<conn_impl_t> previous;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    previous = std::move(impl_);
    impl_ = std::move(impl);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
  }
}

bool Connection::disconnect() {
  std::shared_ptr<conn_impl_t> previous;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    previous = std::move(impl_);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    clear_cache();
  }
  // The session closes when the last request still running on another thread lets go.
  return true;
}

void Connection::clear_cache() {
  std::unordered_map<std::u16string, ITable*> tables;
  tables.swap(tables_);
  for (auto& entry : tables) entry.second->release();
}

std::shared_ptr<conn_impl_t> Connection::implementation() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return impl_;
}

namespace {

// The number of the calling thread, never given to another thread of the process (the
// system's thread ids are given out again once a thread ends, and a new thread must not
// find the transaction an ended one left named).
uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace

uint32_t Connection::current_transaction() {
  // Only this thread adds its own entry, so when none is counted it has none.
  if (named_.load(std::memory_order_acquire) == 0) return 0;
  const uint64_t thread = thread_number();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& [owner, handle] : transactions_)
    if (owner == thread) return handle;
  return 0;
}

void Connection::set_transaction(uint32_t handle) {
  const uint64_t thread = thread_number();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = std::find_if(transactions_.begin(), transactions_.end(),
                         [&](const auto& entry) { return entry.first == thread; });
  if (it != transactions_.end()) {
    if (handle != 0) {
      it->second = handle;
      return;
    }
    transactions_.erase(it);
  } else if (handle != 0) {
    transactions_.emplace_back(thread, handle);
  }
  named_.store(transactions_.size(), std::memory_order_release);
}

void Connection::set_last_error(const char16_t* text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  last_error_ = text ? text : u"";
}

uint32_t Connection::session_id() {
  std::shared_ptr<conn_impl_t> impl = implementation();
  return impl ? impl->session_id() : 0;
}

bool Connection::is_connected() {
  std::shared_ptr<conn_impl_t> impl = implementation();
  return impl && impl->is_connected();
}

request_holder_t Connection::send_message(cell_word_t* message, bool* performed) {
  if (performed) *performed = false;
  std::shared_ptr<conn_impl_t> impl = implementation();
  if (!impl || !message) return {};
  cli_request_t* request = nullptr;
  if (!impl->new_request(message, &request) || !request) return {};
  request_holder_t holder(impl, request);
  // An engine error of the server passes on to the caller; the holder releases the request.
  const bool answer = impl->perform(request);
  if (performed) *performed = answer;
  return holder;
}

request_holder_t Connection::send(arena_t& arena, request_kind kind, uint32_t transaction,
                                  std::initializer_list<cell_word_t> words, bool* performed) {
  const cell_word_t head[3] = {kind_word(kind), box(arena, session_id()), box(arena, transaction)};
  // The words are gathered on the stack: requests are made per row.
  constexpr size_t kInline = 16;
  if (words.size() <= kInline - 3) {
    cell_word_t message[kInline];
    std::copy(head, head + 3, message);
    std::copy(words.begin(), words.end(), message + 3);
    return send_message(make_int_array_cell(arena, std::span<const cell_word_t>(message, 3 + words.size())), performed);
  }
  std::vector<cell_word_t> message(head, head + 3);
  message.insert(message.end(), words.begin(), words.end());
  return send_message(make_int_array_cell(arena, message), performed);
}

bool Connection::send_simple(request_kind kind, std::initializer_list<cell_word_t> words,
                             arena_t& arena) {
  bool performed = false;
  request_holder_t request = send(arena, kind, current_transaction(), words, &performed);
  return request.release() && performed;
}

bool Connection::set_statement_budget(uint32_t steps, uint32_t bytes) {
  if (!implementation()) return false;
  arena_t arena;
  return send_simple(request_kind::set_statement_budget, {box(arena, steps), box(arena, bytes)}, arena);
}

ITable* Connection::cache_table(const char16_t* name, ExtTableDef* made) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = tables_.find(name);
  if (it != tables_.end()) {
    made->release();
    it->second->add_ref();
    return it->second;
  }
  tables_.emplace(name, made);
  made->add_ref();
  return made;
}

namespace {

// A listing request (tables, locators): int n, then n descriptions, collected into a new
// enumerator. `read_one` reads one description and answers the object the enumerator
// takes (with its reference), or null when the reply ended early. The enumerator is handed
// out when the request was released.
template <class ReadOne>
void list_into(Connection& connection, IEnum** out, request_kind kind, const char16_t* text,
               ReadOne read_one) {
  if (!out) return;
  *out = nullptr;
  arena_t arena;
  request_holder_t request =
      connection.send(arena, kind, connection.current_transaction(), {text_word(arena, text)});
  if (!request) return;
  auto* items = new TablesEnum();
  int32_t n = 0;
  if (request->read_int(n)) {
    for (int32_t i = 0; i < n; ++i) {
      IRefCnt* item = read_one(*request.get());
      if (!item) break;
      items->add(item);
    }
  }
  if (request.release()) {
    *out = items;
  } else {
    items->release();
  }
}

}  // namespace

void Connection::list_tables(IEnum** out, const char16_t* text) {
  list_into(*this, out, request_kind::list_tables, text, [this](cli_request_t& reply) -> IRefCnt* {
    auto* table = new ExtTableDef(this);
    if (!table->read(reply)) {
      table->release();
      return nullptr;
    }
    return cache_table(table->name().c_str(), table);
  });
}

void Connection::open_table(ITable** out, const char16_t* name) {
  if (!out) return;
  *out = nullptr;
  if (!name) return;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = tables_.find(name);
    if (it != tables_.end()) {
      it->second->add_ref();
      *out = it->second;
      return;
    }
  }
  arena_t arena;
  request_holder_t request =
      send(arena, request_kind::describe_table, current_transaction(), {text_word(arena, name)});
  if (!request) return;
  int32_t found = 0;
  ITable* result = nullptr;
  if (request->read_int(found) && found == 1) {
    auto* table = new ExtTableDef(this);
    if (table->read(*request.get())) {
      result = cache_table(name, table);
    } else {
      table->release();
    }
  }
  if (request.release()) {
    *out = result;
  } else if (result) {
    result->release();
  }
}

void Connection::list_locators(IEnum** out, const char16_t* text) {
  list_into(*this, out, request_kind::list_locators, text, [this](cli_request_t& reply) -> IRefCnt* {
    auto* locator = new LocatorDef(this);
    if (!locator->read(reply)) {
      locator->release();
      return nullptr;
    }
    return locator;
  });
}

void Connection::get_locator(ILocator** out, const char16_t* name) {
  if (!out) return;
  *out = nullptr;
  arena_t arena;
  request_holder_t request =
      send(arena, request_kind::get_locator, current_transaction(), {text_word(arena, name)});
  if (!request) return;
  int32_t found = 0;
  LocatorDef* locator = nullptr;
  if (request->read_int(found) && found == 1) {
    locator = new LocatorDef(this);
    if (!locator->read(*request.get())) {
      locator->release();
      locator = nullptr;
    }
  }
  if (request.release()) {
    *out = locator;
  } else if (locator) {
    locator->release();
  }
}

void Connection::list_views(IEnum** out) {
  if (out) *out = nullptr;
}

void Connection::get_view(IView** out, const char16_t* name) {
  if (!out) return;
  *out = nullptr;
  arena_t arena;
  request_holder_t request =
      send(arena, request_kind::get_view, current_transaction(), {text_word(arena, name)});
  if (!request) return;
  int32_t found = 0;
  const view_reader_fn reader = g_view_reader.load();
  // An error while the view is built passes on; the holder releases the request.
  IView* view = request->read_int(found) && found == 1 && reader ? reader(*this, *request.get()) : nullptr;
  if (request.release()) {
    *out = view;
  } else if (view) {
    view->release();
  }
}

bool Connection::create_view(const char16_t* name, const char16_t* query, const char16_t* meta) {
  arena_t arena;
  return send_simple(request_kind::create_view,
                     {text_word(arena, name), text_word(arena, query), text_word(arena, meta)}, arena);
}

bool Connection::create_table(const char16_t* name, int32_t count, const field_desc_t* fields,
                              const char16_t* meta) {
  if (count < 0 || (count > 0 && !fields)) return false;
  arena_t arena;
  std::vector<cell_word_t> columns;
  for (int32_t i = 0; i < count; ++i) {
    const field_desc_t& f = fields[i];
    cell_word_t* column = make_int_array_cell(
        arena, {text_word(arena, f.name.c_str()), f.type, text_word(arena, f.meta.c_str())});
    columns.push_back(reinterpret_cast<cell_word_t>(column));
  }
  cell_word_t* array = columns.empty() ? nullptr : make_int_array_cell(arena, columns);
  return send_simple(request_kind::create_table,
                     {text_word(arena, name), text_word(arena, meta), arena.box_int(count),
                      reinterpret_cast<cell_word_t>(array)},
                     arena);
}

bool Connection::alter_table_meta(const char16_t* table, const char16_t* meta) {
  arena_t arena;
  return send_simple(request_kind::alter_table_meta, {text_word(arena, table), text_word(arena, meta)},
                     arena);
}

bool Connection::alter_field_meta(const char16_t* table, int32_t column, const field_desc_t& field) {
  arena_t arena;
  return send_simple(request_kind::alter_column_meta,
                     {text_word(arena, table), text_word(arena, field.name.c_str()), arena.box_int(column),
                      text_word(arena, field.meta.c_str())},
                     arena);
}

bool Connection::create_index(const char16_t* table, int32_t count, const char16_t* const* columns,
                              const char16_t* params) {
  if (count < 0 || (count > 0 && !columns)) return false;
  arena_t arena;
  std::vector<cell_word_t> names;
  for (int32_t i = 0; i < count; ++i) names.push_back(text_word(arena, columns[i]));
  cell_word_t* array = names.empty() ? nullptr : make_int_array_cell(arena, names);
  return send_simple(request_kind::create_index,
                     {text_word(arena, table), arena.box_int(count),
                      reinterpret_cast<cell_word_t>(array), text_word(arena, params)},
                     arena);
}

void Connection::prepare(IHQuery** out, const char16_t* text, bool server_page) {
  if (!out) return;
  *out = nullptr;
  arena_t arena;
  request_holder_t request = send(arena, request_kind::prepare, current_transaction(),
                                  {text_word(arena, text), server_page ? 1 : 0});
  if (!request) return;
  const prepare_reply_reader_fn reader = g_prepare_reader.load();
  // An error while the query is built passes on; the holder releases the request.
  IHQuery* query = reader ? reader(*this, *request.get()) : nullptr;
  if (request.release()) {
    *out = query;
  } else if (query) {
    query->release();
  }
}

void Connection::prepare_utf8(IHQuery** out, const char* text, bool server_page) {
  if (!out) return;
  *out = nullptr;
  if (!text) return;
  const size_t bytes = std::char_traits<char>::length(text);
  const int64_t units = utf8_count_chars(text, bytes);
  if (units < 0) return;
  std::u16string wide(static_cast<size_t>(units) + 1, u'\0');
  const char* cursor = text;
  if (utf8_to_utf16(wide.data(), &cursor, bytes, wide.size() * sizeof(char16_t)) < 0) return;
  prepare(out, wide.c_str(), server_page);
}

void Connection::begin(Trx** out) {
  if (!out) return;
  *out = nullptr;
  if (!implementation()) raise_error("Connection closed");
  arena_t arena;
  request_holder_t request = send(arena, request_kind::begin, 0, {});
  if (!request) return;
  uint32_t handle = 0;
  request->read_word(handle);
  if (!request.release()) return;
  set_transaction(handle);
  *out = new Trx(this, handle);
}

bool Connection::finish(Trx* transaction, request_kind kind) {
  const uint32_t handle = transaction->handle();
  const std::vector<uint32_t> earlier = transaction->earlier();
  transaction->start_ending(handle, earlier);
  // The handles the server has ended. The earlier ones are forgotten once their request was
  // made (one a statement ended already is refused, and is ended all the same); one whose
  // request was not made, or whose end raised, stays named.
  std::vector<uint32_t> ended;
  bool answer = false;
  // Its own transaction, when a statement ended it the other way than asked, is told once
  // the handles are forgotten.
  std::string refused;
  bool earlier_as_asked = false;
  try {
    arena_t arena;
    for (uint32_t before : earlier) {
      // What a statement did with a transaction it moved on from (committed or rolled back
      // it on purpose) stands; the server's words on it are not the caller's answer.
      try {
        bool performed = false;
        request_holder_t request = send(arena, kind, before, {}, &performed);
        if (request) ended.push_back(before);
        if (performed) earlier_as_asked = true;
      } catch (const char*) {
        ended.push_back(before);
      }
    }
    bool performed = false;
    try {
      request_holder_t request = send(arena, kind, handle, {}, &performed);
      // Its own handle is cleared only when the server answered that it ended it.
      if (performed && handle != 0) ended.push_back(handle);
      answer = request.release() && performed;
    } catch (const char* message) {
      // A statement run in it ended it the other way: it is not named any more, and the
      // caller is told. Any other error passes on with the transaction still named.
      if (std::string_view(message) != kTransactionCommittedByStatement &&
          std::string_view(message) != kTransactionRolledBackByStatement)
        throw;
      refused = message;
      ended.push_back(handle);
    }
    // A statement ended the last transaction it ran in and began none: the answer is that
    // of the ones it named before.
    if (handle == 0 && !earlier.empty()) answer = earlier_as_asked;
  } catch (...) {
    transaction->end(handle, earlier, ended);
    throw;
  }
  transaction->end(handle, earlier, ended);
  {
    // The connection no longer sends a transaction that has ended, on any thread that
    // named it (a `Trx` may be ended on another thread than the one that began it).
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::erase_if(transactions_, [&](const auto& entry) {
      return std::find(ended.begin(), ended.end(), entry.second) != ended.end();
    });
    named_.store(transactions_.size(), std::memory_order_release);
  }
  if (!refused.empty()) raise_error(refused.c_str());
  return answer;
}

void Connection::check_own(const Trx* transaction) const {
  if (transaction && transaction->connection() != this) raise_error(kTransactionOfAnotherConnection);
}

// Commit and rollback answer true when the server ended that transaction of this
// connection's session as asked (a commit: and committed it), also when a statement run in
// it had ended it so already; when such a statement ended it the other way, the server's
// words are raised (kTransactionCommittedByStatement, kTransactionRolledBackByStatement).
// A handle of another session, of a closed catalogue or of a transaction ended otherwise
// answers false: nothing was done. A `Trx` of another connection is refused before
// anything is sent.
bool Connection::commit(Trx* transaction) {
  check_own(transaction);
  if (!implementation() || !transaction || (transaction->handle() == 0 && transaction->earlier().empty())) return false;
  return finish(transaction, request_kind::commit);
}

// Also sent for a finished transaction (handle 0).
bool Connection::rollback(Trx* transaction) {
  check_own(transaction);
  if (!implementation() || !transaction) return false;
  return finish(transaction, request_kind::rollback);
}

void Connection::attach_transaction(trx_attachable_t* object) {
  if (!object) return;
  object->transaction_handle = current_transaction();
  object->attached();
}

bool Connection::last_error(char16_t* buffer, int32_t capacity) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (last_error_.empty() || !buffer || capacity < 1) return false;
  const size_t n = std::min(last_error_.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(last_error_.data(), n, buffer);
  buffer[n] = 0;
  return true;
}

}  // namespace qzd
