// The catalogue of one open database and its server side.
//
// `Schema` opens the database file read-only (every database the program and the tools open
// is opened so: a request that would change it is refused with "this file is read only" and
// the file stays byte for byte as it was), recreates the table and index definitions from
// the storage's registry, keeps every other registry body raw, and registers itself as the
// SERVER implementation named by the database path. Tables, index definitions and bare key
// layouts are made (requests 8 and 19) only where the storage may be written: over a file a
// test made and opened through its own route (storage_params_t::opens_writable). Meta
// changes (requests 20 and 21) change the catalogue's copy alone.
// Server objects (sessions, transactions, cursors) are named to clients by ids of the
// catalogue's handle table, never by addresses.
//
// Locks: one re-entrant catalogue lock per open database, held by every catalogue
// operation and by the cursor, meta and blob requests for their whole run, except while a
// cursor runs user code (a query-language statement): such a run takes the lock only
// around the catalogue steps it makes, so other connections' requests are answered while
// it runs; the cursor is held by reference and runs one request at a time. The storage's
// own lock is taken inside the catalogue lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/engine_services.h"
#include "db/catalog/handle_table.h"
#include "db/catalog/schema_objects.h"
#include "db/catalog/server_interface.h"
#include "db/file/storage.h"
#include "db/index/fulltext_index.h"
#include "db/tree/blob_stream.h"
#include "db/tree/cursor.h"
#include "db/tree/server_trx.h"

namespace qzd {

class Schema;

class catalog_trx_t;

// A request naming a transaction that another session began (other than its commit or
// rollback, which answer false).
inline constexpr char kTransactionOfAnotherSession[] = "the transaction of this request belongs to another session";
// A request that works in a transaction (compiles a statement, makes a table, an index or a
// view in it) naming one the catalogue does not hold: it has ended. Requests that open a
// cursor in such a transaction are refused with kRecordSetTransactionEnded.
inline constexpr char kRequestTransactionEnded[] = "the transaction of this request has ended";

// A server session: the transactions it began (ids).
struct server_session_t {
  static constexpr uint32_t kMagic = 0x4E4E4F43;  // "CONN" in memory
  // Links a transaction into the session's list; "Busy trx in register" when it is linked
  // into a session's list already.
  void add_trx(catalog_trx_t& trx, uint32_t id);
  // Takes it out of the list; false when the list does not hold it.
  bool remove_trx(catalog_trx_t& trx, uint32_t id);
  bool has_trx(uint32_t id) const;
  // A transaction of the session that a statement ended (committed or not), kept so that
  // the client's commit or rollback of it later is answered for what happened to it. At
  // most kEndedKept are kept, the oldest going first.
  void note_statement_end(uint32_t id, bool committed);
  // Takes the note of that transaction: true with how it ended when there was one.
  bool take_statement_end(uint32_t id, bool* committed);

  static constexpr size_t kEndedKept = 256;
  uint32_t magic = kMagic;
  std::map<uint32_t, bool> ended_by_statement;
  // Opened by a client's request 1: a connection holds the catalogue's SERVER instance.
  bool client = false;
  std::vector<uint32_t> transactions;
  // The step and byte budgets of the statements the session runs (0: the defaults).
  uint64_t statement_steps = 0;
  uint64_t statement_bytes = 0;
};

// A server cursor: anything a transaction owns and request 17 closes.
class server_cursor_t {
 public:
  virtual ~server_cursor_t() = default;
  // Request 15: starts the cursor and writes its first reply.
  virtual bool execute(cli_request_t& request) = 0;
  // Request 16: the next reply.
  virtual bool fetch(cli_request_t& request) = 0;
  // Request 16 with word 4 above 1: a cursor that can writes up to `rows` rows into the one
  // reply; the others write their one reply, as `fetch`.
  virtual bool fetch_rows(cli_request_t& request, int32_t /*rows*/) { return fetch(request); }
  // True for cursors that run user code (statements), which run without the catalogue
  // lock held.
  virtual bool runs_user_code() const { return false; }
  // Called under the catalogue lock when the cursor's transaction ends: true for a cursor
  // that stays open without a transaction (a prepared statement, which its client query
  // names until released, and runs again in the next transaction it is given), false for
  // one that closes with the transaction.
  virtual bool outlives_transaction() { return false; }
  uint32_t transaction = 0;  // owning transaction id, 0 for none
  // The session that opened it: only that session runs and closes it, and its close
  // closes it.
  uint32_t session = 0;
  // Held while a request runs the cursor outside the catalogue lock.
  std::mutex run_lock;
};

// The catalogue's side of a client transaction: the storage transaction, its session and
// the cursors opened in it.
class catalog_trx_t {
 public:
  static constexpr uint32_t kMagic = 0x4E415254;  // "TRAN" in memory
  explicit catalog_trx_t(uint32_t session) : session(session) {}
  uint32_t magic = kMagic;
  uint32_t session;
  bool linked = false;  // held by a session's list
  server_trx trx;
  std::vector<uint32_t> cursors;
};

// Request 22: compiles a query-language text for the catalogue into a statement that the
// catalogue keeps as a cursor, and writes the prepare reply. The query layer, which sits
// above the catalogue, installs it; without one request 22 answers false.
using statement_preparer_fn = bool (*)(Schema& schema, uint32_t session, uint32_t transaction,
                                       std::u16string_view text, bool server_page, cli_request_t& reply);
void set_statement_preparer(statement_preparer_fn preparer);

// Requests 26 and 27: stored views, kept by the query layer in the relation "$SYS_VIEWS$",
// which it installs. Without one no view is found and none can be created.
struct view_service_t {
  // Writes int 1 and the view description, or int 0.
  void (*get_view)(Schema& schema, uint32_t session, uint32_t transaction, std::u16string_view name,
                   cli_request_t& reply);
  // Stores a view; false when the database has no views relation. Raises "Such a View
  // already exists", the compile error of a text that does not compile, and the storage's
  // errors.
  bool (*create_view)(Schema& schema, uint32_t session, uint32_t transaction, std::u16string_view name,
                      std::u16string_view text, std::u16string_view meta);
};
void set_view_service(const view_service_t* service);

class Schema final : public registry_loader_t, public memory_releaser_t, public index_catalog_t {
 public:
  // Opens the database read-only and registers the SERVER implementation of its path.
  // Storage errors pass on; "Interfaces startup failed:<path>" when the registration fails.
  explicit Schema(const storage_params_t& params);
  ~Schema();
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  const std::u16string& path() const { return path_; }
  storage& main_storage() { return *main_; }
  // The catalogue's temporary storage, made on first use: the file "<database name>.$$$"
  // in a folder of its own created exclusively (mode 0700) under an unpredictable name in
  // the temporary folder ($TMPDIR, else /tmp), e.g. "/tmp/trelmoss-Q3xk9A/roads.$$$".
  // Nothing that was there before is opened, cleared or deleted; the file and its folder
  // are deleted when the catalogue ends. "Can't create storage" when they cannot be made.
  storage& temp_storage();
  // Its path (empty until made).
  const std::u16string& temp_path() const { return temp_path_; }
  std::recursive_mutex& lock() const { return lock_; }

  bool load_registry_object(registry_entry_t& entry, int32_t length, sess_t& body) override;
  void release_memory() override {}

  // Schema objects in registry order.
  TableDef* find_table(std::u16string_view name) const override;
  MultiIndexDef* find_locator(std::u16string_view name) const;
  bool name_taken(std::u16string_view name) const override;

  // Schema changes. Each leaves the catalogue and every storage as they were when it fails:
  // what it made is destroyed and no section of it stays registered. On a database opened
  // read-only (every map file) a section change is refused with "this file is read only".
  //
  // create_table: "Such a table already exists" for a taken name; the refusals of
  // `TableDef::from_descriptions` (empty and repeated column names) and
  // `TableDef::check_sections_free` (a storage section that meets one of the storage, or one
  // another table names); otherwise a table of the descriptions, attached to the main
  // storage and entered, with every column's tree made at once outside any transaction.
  TableDef* create_table(uint32_t transaction, std::u16string_view name, int32_t count, const field_desc_t* fields,
                         std::u16string_view meta);
  // create_index: a definition over one table (its name made up); "Attempt to create an
  // index for unknown table" when the table does not exist. create_multi_index: a
  // definition from a full description (see MultiIndexDef::create). Both attach it, add it
  // to each of its tables and enter it.
  MultiIndexDef* create_index(uint32_t transaction, std::u16string_view table, const std::vector<std::u16string>& columns,
                              std::u16string_view params);
  MultiIndexDef* create_multi_index(uint32_t transaction, const MultiIndexDef::description_t& description);
  // A bare key layout (the sub-tables of full-text and routing indexes), attached and
  // entered; false when the name is taken. The storage's refusal passes on.
  bool create_lonely_index(const std::u16string& name, int32_t key_count, const int32_t* key_types) override;
  // Request 19: builds the index of the columns over the table's rows (see the
  // dispatcher). "Attempt to create an index for unknown table" for a table that does not
  // exist (an empty name included); the creation errors, "Shapes may not
  // be subindexed", and "index entries could not be stored" when the storage kept not every
  // entry (the definition made is then removed again). Refused in words before anything
  // stays made: no column ("an index needs at least one column"), and a full-text or
  // routing index over a table with rows ("a freetext index cannot be built over a table
  // that holds rows", the same for "routing").
  bool build_index(uint32_t transaction, std::u16string_view table, const std::vector<std::u16string>& columns,
                   std::u16string_view params);
  // The most bytes the last build's scratch arena held (the row texts it converted), read
  // just before each clearing and at the end: what bounds the build's memory.
  size_t last_build_scratch_peak() const { return build_scratch_peak_; }
  // The rows an index build sorts in memory before it spills them into a run file (4,000,000
  // unless set; values below 1 read as 1). Tests lower it to reach several runs.
  void set_index_batch_limit(int32_t rows) { index_batch_limit_ = rows > 0 ? rows : 1; }
  // The main storage's checkpoint: true when it wrote what had changed, false for a
  // storage that may not be written (nothing is written then).
  bool checkpoint();
  const std::vector<TableDef*>& tables() const { return tables_; }
  const std::vector<MultiIndexDef*>& locators() const { return locators_; }

  // Replies of requests 6, 7, 23 and 24.
  void list_tables(cli_request_t& reply);
  void describe_table(cli_request_t& reply, std::u16string_view name);
  void list_locators(cli_request_t& reply);
  void get_locator(cli_request_t& reply, std::u16string_view name);

  // Takes the SERVER implementation of the database away when no connection has an
  // instance of it (a connect binds one before it opens its session): true when it is gone
  // (or was not registered), false while one is bound, and then nothing changed. Checking
  // and removing are one step of the interface registry, so no connect binds in between.
  bool withdraw_server();

  // Sessions. Closing one rolls back the transactions it left open and closes the cursors
  // it opened (a prepared statement too), so that nothing it began stays for others to
  // meet; false for an invalid session.
  uint32_t new_session();
  bool close_session(uint32_t* session);
  bool is_session(uint32_t session) const;
  // The sessions open now that clients opened (request 1): one per connection bound to
  // the catalogue.
  size_t client_session_count() const;
  void mark_client_session(uint32_t session);
  // Transactions: 0 for an invalid session.
  uint32_t begin_transaction(uint32_t session);
  bool commit(uint32_t* trx);
  bool rollback(uint32_t* trx);
  // A statement ends a transaction of its session (commit or rollback): the session keeps
  // how it ended for the client's own end of it. False when the transaction is not held.
  bool end_in_statement(uint32_t trx, bool commit);
  // Requests 4 and 5: the session's transaction ended as asked. One a statement of the
  // session ended answers true when it ended the same way, and raises
  // kTransactionCommittedByStatement or kTransactionRolledBackByStatement otherwise; an id
  // the catalogue does not hold and has no note of answers false (nothing was done).
  bool end_for_client(uint32_t session, uint32_t trx, bool commit);
  catalog_trx_t* transaction(uint32_t trx) const;
  // True when the id names a live transaction that another session than `session` began.
  bool foreign_transaction(uint32_t trx, uint32_t session) const;
  // The statement budgets of a session (0 for the defaults); false for an invalid session.
  bool set_statement_budget(uint32_t session, uint64_t steps, uint64_t bytes);
  void statement_budget(uint32_t session, uint64_t* steps, uint64_t* bytes) const;
  // Cursors: the catalogue owns a registered cursor until close_cursor or teardown.
  uint32_t register_cursor(std::unique_ptr<server_cursor_t> cursor);
  server_cursor_t* cursor(uint32_t id) const;
  // The cursor held by reference: it stays alive while the caller runs it, even when it is
  // closed meanwhile.
  std::shared_ptr<server_cursor_t> cursor_ref(uint32_t id) const;
  size_t cursor_count() const;
  // Unlinks the cursor from its transaction and destroys it; false when unknown.
  bool close_cursor(uint32_t id);

  // Server blob streams (read by request 29): the catalogue owns a registered stream
  // until close_blob or teardown.
  schema_base_t& cursor_base() { return cursor_base_; }
  uint32_t register_blob(std::unique_ptr<blobio_t> blob);
  blobio_t* blob(uint32_t id) const;
  bool close_blob(uint32_t id);
  size_t blob_count() const;

  handle_table_t& handles() { return handles_; }

  // Full-text indexes of a database opened for reading, as their first opening found them
  // (and checked them): such a database never changes, so later searches open nothing
  // again. One entry at most per locator of the catalogue; none on a writable database.
  const fulltext_opened_t* opened_fulltext(const MultiIndexDef* locator) const;
  void keep_opened_fulltext(const MultiIndexDef* locator, const fulltext_opened_t& opened);

 private:
  void release_transaction(uint32_t id);
  void teardown();
  // Enters a made object under its name.
  void enter(std::unique_ptr<SchemaObjDef> object);
  // Attaches a made object to the main storage and enters it; its section is removed
  // again when it cannot be entered.
  template <class T>
  T* attach_and_enter(std::unique_ptr<T> object);
  // Forgets every object made after the first `mark` objects, newest first: its section is
  // removed (its tree dropped) and it leaves every list and table.
  void forget_objects_since(size_t mark, server_trx* trx);

  std::u16string path_;
  mutable std::recursive_mutex lock_;
  storage* main_ = nullptr;
  storage* temp_ = nullptr;
  std::u16string temp_path_;
  std::string temp_folder_;
  schema_base_t cursor_base_;  // the open blob streams' list; outlives them
  std::vector<std::unique_ptr<SchemaObjDef>> objects_;
  std::vector<TableDef*> tables_;
  std::vector<MultiIndexDef*> locators_;
  std::map<std::u16string, SchemaObjDef*, std::less<>> by_name_;
  handle_table_t handles_;
  std::map<uint32_t, std::unique_ptr<server_session_t>> sessions_;
  std::map<uint32_t, std::unique_ptr<catalog_trx_t>> transactions_;
  std::map<uint32_t, std::shared_ptr<server_cursor_t>> cursors_;
  std::map<uint32_t, std::unique_ptr<blobio_t>> blobs_;
  std::map<const MultiIndexDef*, fulltext_opened_t> opened_fulltext_;
  std::unique_ptr<server_stub_t> stub_;
  bool registered_ = false;
  size_t build_scratch_peak_ = 0;
  int32_t index_batch_limit_ = 4000000;
};

// The SERVER implementation over a catalogue: reads the message words, calls the
// catalogue and the cursors, and writes the reply.
class itf_gen_server_stub_t final : public server_stub_t {
 public:
  explicit itf_gen_server_stub_t(Schema& schema) : schema_(schema) {}
  bool open_session(uint32_t* session) override;
  bool close_session(uint32_t* session) override;
  bool perform(cli_request_t& request) override;

 private:
  bool dispatch(int32_t kind, cell_word_t* message, size_t words, cli_request_t& request);
  Schema& schema_;
};

}  // namespace qzd
