// Server cursors and the little they need of their database schema.
//
// A server cursor (`cursor_t`) belongs to the schema of the database it reads: it links
// itself into the schema's list of open cursors when it is made and leaves the list when
// it is destroyed (so the list never keeps a cursor that is gone). The catalogue's schema
// derives from `schema_base_t`, which holds that list and names the storage of the
// database file; the storage layer's cursors (the blob stream of db/tree/blob_stream.h)
// use nothing else of it.
//
// Cursors of record sets and statements also keep the transaction they read in and a
// word of the client's that the request starting them brings (cleared at construction),
// and answer two requests: execute, which starts the cursor and writes the first batch
// of its reply, and next batch. The base answers neither (false): each such cursor
// supplies both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace qzd {

class aggr_t;
class cli_request_t;
class cursor_t;
class server_trx;
class storage;

class schema_base_t {
 public:
  // `main` is the storage of the database file (not owned); it may be set later.
  explicit schema_base_t(storage* main = nullptr) : main_storage_(main) {}
  virtual ~schema_base_t();
  schema_base_t(const schema_base_t&) = delete;
  schema_base_t& operator=(const schema_base_t&) = delete;

  storage* main_storage() const { return main_storage_; }
  void set_main_storage(storage* main) { main_storage_ = main; }

  // Open cursors, most recently made first.
  size_t cursor_count() const;
  cursor_t* first_cursor() const { return cursors_; }

 private:
  friend class cursor_t;
  void link(cursor_t* cursor);
  void unlink(cursor_t* cursor);

  storage* main_storage_;
  mutable platform::CriticalSection lock_;
  cursor_t* cursors_ = nullptr;
};

class cursor_t {
 public:
  // Links the cursor into the schema's list (a null schema: no list).
  cursor_t(schema_base_t* schema, const aggr_t* layout);
  // The same for a cursor that reads in a transaction.
  cursor_t(schema_base_t* schema, server_trx* trx);
  // Unlinks it.
  virtual ~cursor_t();
  cursor_t(const cursor_t&) = delete;
  cursor_t& operator=(const cursor_t&) = delete;

  // Starts the cursor and writes the first batch into the reply; then the next batches.
  // False here: the derived cursors answer them.
  virtual bool execute(cli_request_t& reply);
  virtual bool next_batch(cli_request_t& reply);

  schema_base_t* schema() const { return schema_; }
  const aggr_t* layout() const { return layout_; }
  server_trx* transaction() const { return trx_; }
  cursor_t* next_cursor() const { return next_; }

  uint64_t client_word = 0;  // set by the request that starts the cursor

 private:
  friend class schema_base_t;
  schema_base_t* schema_;
  const aggr_t* layout_ = nullptr;
  server_trx* trx_ = nullptr;
  cursor_t* previous_ = nullptr;
  cursor_t* next_ = nullptr;
};

}  // namespace qzd
