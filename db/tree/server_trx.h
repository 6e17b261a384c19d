// Transactions as far as the storage layer sees them: the owner of page copies and of
// private tree roots.
//
// A transaction that changes a page first takes its own copy of it (db/tree/page_cache.h);
// the page's descriptor then names the transaction as its owner and joins the transaction's
// list of touched records, and so does the root descriptor of a tree whose root the
// transaction moved. Commit makes the copies the committed content: a copy written to
// another physical page gets a remap pair, the page it replaces is freed, and private roots
// become committed roots.
//
// A transaction object carries the mark "TRAN"; commit refuses an object without it.
// Destroying a transaction that was not committed forgets its copies: every record it
// owns loses its owner and its change flags, so other readers keep seeing the committed
// content.
#pragma once

#include <cstdint>

namespace qzd {

struct page_desc_t;
struct root_desc_t;

class server_trx {
 public:
  server_trx() = default;
  ~server_trx();
  server_trx(const server_trx&) = delete;
  server_trx& operator=(const server_trx&) = delete;

  // Links a descriptor into the list of touched records once (a descriptor already in the
  // list stays where it is). Always true.
  bool add_record(page_desc_t* desc);
  bool add_record(root_desc_t* desc);
  // Takes a page descriptor out of the list (a page the transaction created and deleted).
  void remove_record(page_desc_t* desc);
  // Takes a root descriptor out of the list and clears its owner (a tree dropped, its
  // section removed, before the transaction ends).
  void remove_record(root_desc_t* desc);

  // Makes every touched page and root the committed one (see the file comment); false for
  // an object that is not a transaction. The list is empty afterwards.
  bool commit();
  // Settles every touched page as a transaction that never happened: the pages it made and
  // the shadow pages of its copies are freed, the pages it deleted stay used, and nothing
  // holding committed content is freed (db/tree/page_cache.h), nor a page a registry
  // section names as its committed root (a tree made while the transaction ran: the section
  // outlives it, as every catalogue object does). Tree-root records are left as they are
  // (the transaction's end forgets them). False for an object that is not a transaction.
  // The page list is empty afterwards.
  bool rollback();

  bool is_transaction() const;
  // Touched page descriptors (for inspection).
  int32_t touched_pages() const;
  // Touched tree-root records (for inspection).
  int32_t touched_roots() const;

 private:
  // Takes the descriptor out of the list; its owner and links are cleared.
  void unlink(page_desc_t* desc);
  void unlink(root_desc_t* desc);

  char mark_[4] = {'T', 'R', 'A', 'N'};
  page_desc_t* pages_ = nullptr;
  root_desc_t* roots_ = nullptr;
};

}  // namespace qzd
