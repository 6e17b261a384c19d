// Server cursors and the little they need of their database schema.
//
// A server cursor (`cursor_t`) belongs to the schema of the database it reads: it links
// itself into the schema's list of open cursors when it is made and leaves the list when
// it is destroyed. The catalogue's schema derives from `schema_base_t`, which holds that
// list and names the storage of the database file; the storage layer's cursors (the blob
// stream of db/tree/blob_stream.h) use nothing else of it.
#pragma once

#include <cstddef>

#include "platform/sync.h"

namespace qzd {

class aggr_t;
class cursor_t;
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
  // Unlinks it.
  virtual ~cursor_t();
  cursor_t(const cursor_t&) = delete;
  cursor_t& operator=(const cursor_t&) = delete;

  schema_base_t* schema() const { return schema_; }
  const aggr_t* layout() const { return layout_; }
  cursor_t* next_cursor() const { return next_; }

 private:
  friend class schema_base_t;
  schema_base_t* schema_;
  const aggr_t* layout_;
  cursor_t* previous_ = nullptr;
  cursor_t* next_ = nullptr;
};

}  // namespace qzd
