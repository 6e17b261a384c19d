// Connections and client transactions.
//
// `Connection` is the entry object the application's database workspace receives from the
// engine. It keeps connection parameters, a cache of table objects, the current
// transaction handle and a connection implementation (`conn_impl_t`) through which every
// operation is sent as a request. The only implementation is the in-process one,
// `conn_inproc_t`: it binds a SERVER instance (the database named at connect), the CLIENT
// instance "client_inproc" and the LOG instance "LOG-dflt", and owns one server session.
// `Trx` is the client's handle of a server transaction.
//
// Cached tables hold a reference on their connection (a table handed out may outlive every
// other holder of the connection). A connection left with no holder but the tables its
// cache alone holds empties the cache, so that it is destroyed (and its session closed)
// also when its owner released it without a disconnect.
//
// Threads: render threads share one connection. Its state (parameters, table cache,
// current transaction, implementation) is guarded by the connection's lock; a request
// takes the lock to build its message and obtain the implementation, then runs without it,
// holding its own reference on the implementation, so that a server call that comes back
// into the connection (a row callback opening a table) or waits for the catalogue lock
// never holds the connection's lock meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/base/arena.h"
#include "db/base/hash_table.h"
#include "db/catalog/client_inproc.h"
#include "db/catalog/engine_interfaces.h"
#include "db/catalog/request.h"

namespace qzd {

// A connection's commit or rollback of a transaction another connection began.
inline constexpr char kTransactionOfAnotherConnection[] = "the transaction belongs to another connection";

struct server_instance_t;
struct log_instance_t;
class Connection;

class conn_impl_t {
 public:
  virtual ~conn_impl_t() = default;
  // A request object over the message; false when none was made.
  virtual bool new_request(cell_word_t* message, cli_request_t** out) = 0;
  // Performs the request and pumps it; false only for a null request.
  virtual bool perform(cli_request_t* request) = 0;
  // Destroys the request and nulls the pointer; false for a null pointer.
  virtual bool release_request(cli_request_t** request) = 0;
  virtual uint32_t session_id() const = 0;
  virtual bool is_connected() const = 0;
};

class conn_inproc_t final : public conn_impl_t {
 public:
  // Binds the SERVER instance named `server_name`, the CLIENT instance "client_inproc" and
  // the LOG instance "LOG-dflt", then opens a session (request 1). Raises "Impossible to
  // get server in inproc connection" (client, log) when an instance cannot be filled and
  // "Impossible to connect in inproc connection" when no request can be made; what was
  // bound is freed again.
  explicit conn_inproc_t(const char16_t* server_name);
  // Closes the session (request 2) when one is open, then frees the instances.
  ~conn_inproc_t() override;

  bool new_request(cell_word_t* message, cli_request_t** out) override;
  bool perform(cli_request_t* request) override;
  bool release_request(cli_request_t** request) override;
  uint32_t session_id() const override { return session_; }
  bool is_connected() const override { return true; }

  // The connection set into every request made here (for the blob streams of replies).
  void set_owner(Connection* owner) { owner_ = owner; }

 private:
  void free_instances();

  std::u16string server_name_;
  server_instance_t* server_ = nullptr;
  client_instance_t* client_ = nullptr;
  log_instance_t* log_ = nullptr;
  uint32_t session_ = 0;
  Connection* owner_ = nullptr;
};

// A client transaction. A statement run in it that commits, rolls back or starts a
// transaction of its own goes on in a new server transaction (row entries of flag 2): the
// `Trx` then names that one (`follow`), so that the caller's commit or rollback answers for
// the transaction the work is really in. A transaction it named before and that may still
// be open (one a statement's "start transaction" left) is ended with it, first.
class Trx final : public ref_counted<IRefCnt> {
 public:
  // Holds a reference on the connection.
  Trx(Connection* connection, uint32_t handle);

  uint32_t handle() const;
  void set_handle(uint32_t handle);
  // The transaction now goes on in `handle`.
  void follow(uint32_t handle);
  // The handles it named before the current one (oldest first).
  std::vector<uint32_t> earlier() const;
  // True while `handle` (not 0) is the current handle or one named before it that was not
  // ended yet: the server cursors opened in it may still be open.
  bool names(uint32_t handle) const;
  // True while a commit or rollback of `handle` is on its way to the server.
  bool ending(uint32_t handle) const;
  Connection* connection() const { return connection_; }

 private:
  friend class Connection;
  // An unfinished transaction rolls itself back, then the connection is released.
  ~Trx() override;
  // A commit or rollback of these handles is sent / was answered: the handles the server
  // ended (`ended`) are forgotten; the current one becomes 0 when it is among them.
  void start_ending(uint32_t handle, const std::vector<uint32_t>& earlier);
  void end(uint32_t handle, const std::vector<uint32_t>& earlier, const std::vector<uint32_t>& ended);

  mutable std::mutex lock_;
  uint32_t handle_;
  std::vector<uint32_t> earlier_;
  std::vector<uint32_t> ending_;  // handles whose commit or rollback is under way
  Connection* connection_;
};

// A performed request with the implementation that made it; releasing (or destroying the
// holder) hands the request back to that implementation.
class request_holder_t {
 public:
  request_holder_t() = default;
  request_holder_t(std::shared_ptr<conn_impl_t> impl, cli_request_t* request)
      : impl_(std::move(impl)), request_(request) {}
  ~request_holder_t() { release(); }
  request_holder_t(request_holder_t&& other) noexcept
      : impl_(std::move(other.impl_)), request_(std::exchange(other.request_, nullptr)) {}
  request_holder_t& operator=(request_holder_t&& other) noexcept;

  cli_request_t* get() const { return request_; }
  cli_request_t* operator->() const { return request_; }
  explicit operator bool() const { return request_ != nullptr; }
  // The implementation's answer (false when nothing was held).
  bool release();

 private:
  std::shared_ptr<conn_impl_t> impl_;
  cli_request_t* request_ = nullptr;
};

class ExtTableDef;

// Makes the query object of a prepare reply (request 22); installed by the query layer.
// Null when the reply does not describe a statement.
using prepare_reply_reader_fn = IHQuery* (*)(Connection& connection, cli_request_t& reply);
void set_prepare_reply_reader(prepare_reply_reader_fn reader);
// Request 26: the view of a view description (after its int 1), made by the query layer;
// null when the description does not read.
using view_reader_fn = IView* (*)(Connection& connection, cli_request_t& reply);
void set_view_reader(view_reader_fn reader);

class Connection final : public ref_counted<IConnection> {
 public:
  Connection() = default;

  // Before the reference goes: when every other reference is one a cached table holds, and
  // the cache is all that holds those tables, nothing else can reach the connection or the
  // tables, so the cache lets them go (they release their references on the connection).
  int32_t release() override;

  void set_param(const char16_t* name, const char16_t* value) override;
  str_t get_param(const char16_t* name) override;
  void clear_params() override;
  bool connect(const char16_t* server_name) override;
  bool disconnect() override;
  void list_tables(IEnum** out, const char16_t* text) override;
  void open_table(ITable** out, const char16_t* name) override;
  void list_locators(IEnum** out, const char16_t* text) override;
  void get_locator(ILocator** out, const char16_t* name) override;
  void list_views(IEnum** out) override;
  void get_view(IView** out, const char16_t* name) override;
  bool create_view(const char16_t* name, const char16_t* query, const char16_t* meta) override;
  bool create_table(const char16_t* name, int32_t count, const field_desc_t* fields,
                    const char16_t* meta) override;
  bool alter_table_meta(const char16_t* table, const char16_t* meta) override;
  bool alter_field_meta(const char16_t* table, int32_t column, const field_desc_t& field) override;
  bool create_index(const char16_t* table, int32_t count, const char16_t* const* columns,
                    const char16_t* params) override;
  void prepare(IHQuery** out, const char16_t* text, bool server_page) override;
  void prepare_utf8(IHQuery** out, const char* text, bool server_page) override;
  void begin(Trx** out) override;
  bool commit(Trx* transaction) override;
  bool rollback(Trx* transaction) override;
  uint32_t session_id() override;
  void attach_transaction(trx_attachable_t* object) override;
  bool last_error(char16_t* buffer, int32_t capacity) override;
  bool is_connected() override;
  // The current transaction is the calling thread's: the one it began last (or set) on
  // this connection and that has not ended. Requests a thread makes with no transaction of
  // their own run in it, so one thread's begin, commit or rollback never reaches another
  // thread's statements on a shared connection (the render threads and the search share
  // the workspace's). Setting 0 leaves the thread with none.
  void set_transaction(uint32_t handle) override;

  uint32_t current_transaction();
  void set_last_error(const char16_t* text);
  // The step and byte budgets of the query-language statements this connection runs
  // (request 30; 0 keeps a default: 10^8 steps, 256 MiB). A statement past either ends
  // with an engine error. False when the request could not be made.
  bool set_statement_budget(uint32_t steps, uint32_t bytes);
  // Connects through a given implementation (tests and other transports).
  void connect_with(std::unique_ptr<conn_impl_t> impl);

  // The request path for the objects of this connection (tables, record sets, blob
  // streams): a message whose words 1 and 2 get the session and the given transaction,
  // performed. An empty holder when there is no implementation or no request was made.
  // `words` are the words after kind, session and transaction.
  request_holder_t send(arena_t& arena, request_kind kind, uint32_t transaction,
                        std::initializer_list<cell_word_t> words, bool* performed = nullptr);
  // The same for an already built message.
  request_holder_t send_message(cell_word_t* message, bool* performed = nullptr);
  // The implementation requests go through, held for the caller (null when disconnected):
  // for objects that write values into a request before it is performed.
  std::shared_ptr<conn_impl_t> implementation();
  // Changes whenever the implementation does (connect, disconnect): rows a reply read ahead
  // are served only while it has not changed since.
  uint32_t implementation_epoch() const { return epoch_.load(std::memory_order_acquire); }

 private:
  ~Connection() override;
  // Releases the cached tables; the caller holds the lock.
  void clear_cache();
  // The cached table of that name with a new reference, or null; else `made` enters the
  // cache. Answers the object to hand out (with one reference for the caller).
  ITable* cache_table(const char16_t* name, ExtTableDef* made);
  // Request 4 or 5 for the transaction: first for the handles it named before, then for its
  // own; the answer is the server's for its own.
  // The server's handle is cleared (and so is the connection's current transaction when it
  // names it) only once the server answered that it ended the transaction; while the
  // request is on its way the `Trx` reports it as ending.
  bool finish(Trx* transaction, request_kind kind);
  // Raises kTransactionOfAnotherConnection for a `Trx` of another connection.
  void check_own(const Trx* transaction) const;
  bool send_simple(request_kind kind, std::initializer_list<cell_word_t> words, arena_t& arena);

  std::recursive_mutex lock_;
  name_text_map_t params_;
  // The current transaction of each thread that has one: {thread number, handle}. Few
  // threads hold one at a time; an entry goes when its thread sets 0 or the transaction
  // ends. `named_` counts them, so that a thread reads "none" without the lock while no
  // thread has one (the render threads' prepares).
  std::vector<std::pair<uint64_t, uint32_t>> transactions_;
  std::atomic<size_t> named_{0};
  std::u16string last_error_;
  std::unordered_map<std::u16string, ITable*> tables_;  // one reference each
  std::shared_ptr<conn_impl_t> impl_;
  std::atomic<uint32_t> epoch_{0};
};

// A new connection with one reference.
void new_connection(Connection** out);

}  // namespace qzd
