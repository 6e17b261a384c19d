/*
 * Keeps the page and root descriptors a transaction has touched in two doubly linked lists and
 * settles them when it ends. The links live in the descriptors, so a descriptor can be in one list
 * at a time. Commit, rollback and the destructor empty the page list from its head and hand each
 * page to its cache; a page without a cache only loses its owner. Roots are settled after the
 * pages by commit and the destructor, while rollback leaves them listed.
 */
#include "db/tree/server_trx.h"

#include <cstring>

#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "db/tree/record_layout.h"
#include "db/file/storage.h"

namespace qzd {

namespace {

// Only the head has no previous link, so the answer needs no walk. It relies on take_out clearing
// both links of a descriptor that leaves.
template <class D>
bool in_list(D* head, const D* desc) {
  return desc->previous != nullptr || head == desc;
}

template <class D>
void push_front(D*& head, D* desc) {
  desc->previous = nullptr;
  desc->next = head;
  if (head != nullptr) head->previous = desc;
  head = desc;
}

template <class D>
void take_out(D*& head, D* desc) {
  if (desc->previous != nullptr) {
    desc->previous->next = desc->next;
  } else if (head == desc) {
    head = desc->next;
  } else {
    return;  // not in this list
  }
  if (desc->next != nullptr) desc->next->previous = desc->previous;
  desc->previous = desc->next = nullptr;
}

}  // namespace

server_trx::~server_trx() {
  while (pages_ != nullptr) {
    page_desc_t* desc = pages_;
    // Unlinking first moves the head on, so the loop ends whatever the cache then does with the
    // descriptor.
    unlink(desc);
    if (desc->cache != nullptr) {
      desc->cache->abandon_page(desc);
    } else {
      desc->owner = nullptr;
    }
  }
  while (roots_ != nullptr) {
    root_desc_t* desc = roots_;
    unlink(desc);
    desc->owner = nullptr;
  }
}

bool server_trx::is_transaction() const { return std::memcmp(mark_, "TRAN", 4) == 0; }

bool server_trx::add_record(page_desc_t* desc) {
  if (desc != nullptr && !in_list(pages_, desc)) push_front(pages_, desc);
  return true;
}

bool server_trx::add_record(root_desc_t* desc) {
  if (desc != nullptr && !in_list(roots_, desc)) push_front(roots_, desc);
  return true;
}

void server_trx::remove_record(page_desc_t* desc) {
  if (desc != nullptr) take_out(pages_, desc);
}

void server_trx::remove_record(root_desc_t* desc) {
  if (desc == nullptr) return;
  take_out(roots_, desc);
  if (desc->owner == this) desc->owner = nullptr;
}

// The owner is left as it is; the loops that call this clear it or pass the page to its cache.
void server_trx::unlink(page_desc_t* desc) { take_out(pages_, desc); }
void server_trx::unlink(root_desc_t* desc) { take_out(roots_, desc); }

int32_t server_trx::touched_pages() const {
  int32_t n = 0;
  for (const page_desc_t* d = pages_; d != nullptr; d = d->next) ++n;
  return n;
}

int32_t server_trx::touched_roots() const {
  int32_t n = 0;
  for (const root_desc_t* d = roots_; d != nullptr; d = d->next) ++n;
  return n;
}

bool server_trx::commit() {
  if (!is_transaction()) return false;
  while (pages_ != nullptr) {
    page_desc_t* desc = pages_;
    unlink(desc);
    if (desc->cache != nullptr) {
      desc->cache->commit_page(desc);
    } else {
      desc->owner = nullptr;
    }
  }
  while (roots_ != nullptr) {
    root_desc_t* desc = roots_;
    unlink(desc);
    if (desc->private_root != 0) {
      if (ABTreeEntry* tree = desc->tree) {
        storage& store = tree->store();
        platform::CriticalSectionLock hold(store.lock());
        // Tree and layout move from the committed root to the private one.
        const uint32_t old_root = desc->committed_root;
        if (store.find_tree(old_root) == tree) store.unregister_tree(old_root, tree);
        // The address test leaves alone a layout that another tree registered at this root. With
        // roots 10 and 25, this tree's layout moves from 10 to 25 under the one lock, and 25
        // becomes the committed root.
        if (store.find_aggr(old_root) == &tree->layout()) {
          auto layout = unregister_layout(store, old_root, &tree->layout());
          if (layout) register_layout(store, desc->private_root, std::move(layout));
        }
      }
      desc->committed_root = desc->private_root;
      desc->private_root = 0;
    }
    desc->owner = nullptr;
  }
  return true;
}

bool server_trx::rollback() {
  if (!is_transaction()) return false;
  while (pages_ != nullptr) {
    page_desc_t* desc = pages_;
    unlink(desc);
    if (desc->cache != nullptr) {
      desc->cache->rollback_page(desc);
    } else {
      desc->owner = nullptr;
    }
  }
  return true;
}

}  // namespace qzd
