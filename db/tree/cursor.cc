/*
 * Keeps a schema's open cursors on a doubly linked list that cursor constructors and destructors
 * maintain under the schema's lock. Whichever side ends first cuts the tie: a dying cursor unlinks
 * itself, and a dying schema clears each listed cursor's schema pointer, so that the cursor's own
 * destructor later skips the list.
 */
#include "db/tree/cursor.h"

namespace qzd {

schema_base_t::~schema_base_t() {
  // Cursors outliving their schema keep a dangling pointer no more.
  platform::CriticalSectionLock hold(lock_);
  for (cursor_t* c = cursors_; c != nullptr;) {
    // Read before the links are cleared below, or the walk would stop at the first cursor.
    cursor_t* next = c->next_;
    c->schema_ = nullptr;
    c->previous_ = c->next_ = nullptr;
    c = next;
  }
  cursors_ = nullptr;
}

size_t schema_base_t::cursor_count() const {
  platform::CriticalSectionLock hold(lock_);
  size_t n = 0;
  for (const cursor_t* c = cursors_; c != nullptr; c = c->next_) ++n;
  return n;
}

void schema_base_t::link(cursor_t* cursor) {
  platform::CriticalSectionLock hold(lock_);
  cursor->previous_ = nullptr;
  cursor->next_ = cursors_;
  if (cursors_ != nullptr) cursors_->previous_ = cursor;
  cursors_ = cursor;
}

void schema_base_t::unlink(cursor_t* cursor) {
  platform::CriticalSectionLock hold(lock_);
  // A cursor without a predecessor is either the head or on no list; the second test keeps an
  // unlisted one from moving the head.
  if (cursor->previous_ != nullptr)
    cursor->previous_->next_ = cursor->next_;
  else if (cursors_ == cursor)
    cursors_ = cursor->next_;
  if (cursor->next_ != nullptr) cursor->next_->previous_ = cursor->previous_;
  cursor->previous_ = cursor->next_ = nullptr;
}

cursor_t::cursor_t(schema_base_t* schema, const aggr_t* layout) : schema_(schema), layout_(layout) {
  if (schema_ != nullptr) schema_->link(this);
}

cursor_t::cursor_t(schema_base_t* schema, server_trx* trx) : schema_(schema), trx_(trx) {
  if (schema_ != nullptr) schema_->link(this);
}

bool cursor_t::execute(cli_request_t&) { return false; }

bool cursor_t::next_batch(cli_request_t&) { return false; }

cursor_t::~cursor_t() {
  if (schema_ != nullptr) schema_->unlink(this);
}

}  // namespace qzd
