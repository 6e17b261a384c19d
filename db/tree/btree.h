// Format: doc/file-format.md, section 'Tree pages'.
// B-tree pages and trees.
//
// Every table column store, index and named section tree is a B-tree of rows (one row
// layout, db/tree/record_layout.h) over storage pages of kind 0. Tree page payload:
//
//   +0   u32 BE   entry count; 0, or a value with the high bit set: an empty page
//   +4   i8       level: 0 for a leaf, n > 0 for a page n levels above the leaves
//   +5   bits     one bit stream (least significant bit first): one column section per
//                 column of the layout in order, then on pages above level 0 the
//                 child-page column; each section as db/codecs/coder_factory.h describes
//
// The page header's used length covers count, level and every stream byte. Bit 31 of the
// kind word is the page's keep flag (db/tree/page_cache.h). A root page whose used length
// is 0 is an empty leaf.
//
// Order: entries ascend in `aggr_t::row_less` order (column by column; a row that is a
// prefix of another sorts first). Entry i of an internal page carries a separator row and
// a child page; the child of entry i holds the rows from entry i's separator up to entry
// i + 1's. Entry 0 of an internal page holds no key and covers everything below entry 1.
//
// Checks on stored pages (each raises the engine error "bad tree page (...)"): the kind is
// 0; the used length holds count and level (a root may be empty instead); the level lies
// in 0..31, on an empty page too; the entries' rows and values fit the page's decode
// budget (the page cache's, 16 MiB at most); every child page number lies inside the file
// (not 0, below the storage's page count) and names a page exactly one level below its
// parent, so no walk can loop; a page below the root holds entries; a walk that goes down
// more often than the file has pages meets pages again ("bad tree page (shared)"). The
// entries of a page ascend strictly (from entry 1 on internal pages), and a walk that moves
// on to the next leaf finds its first row above the last row of the leaf it left ("bad
// tree page (order)"): every walk yields strictly increasing rows, and a child named twice
// or a subtree out of place ends it. A tree of a storage opened for reading whose root is
// 0 raises "tree root missing". A page that cannot be read raises "CANT READ <hex page>".
//
// A root page of used length 0 is an empty tree: a root page zeroed whole (header
// included) reads so too, and only the catalogue can tell (a table's column trees that
// disagree, an index whose root is empty while its table holds values to index, a
// full-text index whose sub-tables are empty while its word count is not 0). A page whose
// used bytes are all zero is no empty page (no writer stores one; an empty root has used
// length 0): it raises "bad tree page (zeroed)".
//
// A page is read whole: its column sections end in its last used byte (only that byte's
// padding bits left over), and an empty page is its 5 bytes of count and level. Used
// bytes left over (a run of zeros or a damaged count read as fewer or shorter values) raise
// "bad tree page (length)", never a page with fewer rows.
//
// Trees are read only here: insert, update and remove find the leaf and return -1 without
// copying or changing any page, and the page-level change steps report failure.
//
// Locking: every tree operation takes the tree's own lock, then the storage lock for page
// operations (tree lock before storage lock).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "db/base/arena.h"
#include "db/tree/column_coder.h"
#include "db/base/engine_services.h"
#include "db/tree/record_layout.h"

namespace qzd {

class ABTreeEntry;
class server_trx;
class small_pool_t;
class storage;
struct root_desc_t;

inline constexpr int32_t kMaxTreeDepth = 32;

// One decoded tree page.
class tree_page_t {
 public:
  tree_page_t(const aggr_t* layout, small_pool_t* pool);
  ~tree_page_t();
  tree_page_t(const tree_page_t&) = delete;
  tree_page_t& operator=(const tree_page_t&) = delete;

  // Binds the page to the tree (its layout and storage), slot -1, keep flag set, fresh coders.
  void open(server_trx* trx, ABTreeEntry* tree);
  // Destroys the coders and the rows.
  void close();
  // For the page's own number only the tree and transaction change; otherwise the page is
  // emptied and takes the tree's layout with new coders.
  void rebind(ABTreeEntry* tree, server_trx* trx, uint32_t page);
  // Destroys every row and frees the arena.
  void clear();
  // Empties the page (count 0, level 0), switching to `layout` when given (new coders).
  void reset(const aggr_t* layout, bool destroy_rows);

  // Decodes a payload of `payload.size()` used bytes, all of which the page must use;
  // *length receives the bytes read (5 for an empty page). Returns 0; raises the engine error on a page that cannot be
  // read. The entry count is bounded by the memory its rows would take, and everything the
  // page decodes to by the decode budget ("bad tree page (size)" beyond it).
  int decode(std::span<const uint8_t> payload, int32_t* length);
  // The bytes one decode may take (the page cache's per-page budget).
  void set_decode_budget(size_t bytes) { context_.decode_budget = bytes; }

  // An empty entry (or a copy of `source`) in the page's arena, child page 0.
  page_row_t* new_row(const row_t* source);

  // Searches (positions are entry indexes; -1 is before the first entry). On internal
  // pages with more than one entry the search starts at entry 1, so it never answers less
  // than 0 there; an internal page with one entry answers 0.
  // last_below: the last entry less than the key; last_not_above: the last entry less
  // than or equal to it.
  int32_t last_below(const row_t& key) const;
  int32_t last_not_above(const row_t& key) const;
  // The position is the first or its entry <= key, and the position is the last or key <
  // the next entry.
  bool covers(int32_t position, const row_t& key) const;
  // A leaf whose entries run from at most the key to at least it.
  bool spans(const row_t& key) const;

  int32_t count() const { return count_; }
  int32_t level() const { return level_; }
  page_row_t* entry(int32_t i) const { return entries_[i]; }
  // Where entry i's pointer is kept (for read-ahead).
  const void* entries_address(int32_t i) const { return entries_ + i; }
  // The first column of every entry side by side, when it is an integer column that every
  // entry holds (entry 0 of an internal page as the lowest value); null otherwise.
  const int64_t* lead_keys() const { return lead_keys_; }
  // The rect of every entry side by side (entry 0 of an internal page, which holds no key,
  // as the lowest key), when the first column is a rect column that every entry holds;
  // null otherwise. Made once when the page is decoded and kept with it.
  const rect_entry_t* rect_keys() const { return lead_rects_; }
  // With rect keys: the first position in [from, count) whose key is not below `key`
  // (count when none).
  int32_t rect_lower_bound(int32_t from, const flat_rect_t& key) const;
  // The same where the key lies above the key of every entry from `from` up to the
  // position; the search reads a few entries from there before it halves.
  int32_t rect_lower_bound_near(int32_t from, const flat_rect_t& key) const;
  // Read-ahead helpers on pages with lead keys (lead_keys()); they do nothing, or answer
  // -1, on others. lead_position: on a leaf the first entry whose lead key is not below
  // `lead` (-1 when none); above the leaves the entry whose child holds the key's row.
  // prefetch_lead: asks the processor for the keys around the guessed position;
  // prefetch_fields: for the fields a search and a pin read.
  int32_t lead_position(int64_t lead) const;
  void prefetch_lead(int64_t lead) const;
  void prefetch_fields() const;
  uint32_t page_number() const { return page_; }
  void set_page_number(uint32_t page) { page_ = page; }
  bool keep() const { return keep_ != 0; }
  void set_keep(bool keep) { keep_ = keep_written_ = keep ? 1 : 0; }
  size_t arena_size() const { return arena_.total(); }
  const aggr_t* layout() const { return layout_; }
  ABTreeEntry* tree() const { return tree_; }
  server_trx* transaction() const { return trx_; }
  void set_transaction(server_trx* trx) { trx_ = trx; }
  int32_t slot() const { return slot_; }
  void set_slot(int32_t slot) { slot_ = slot; }
  void forget_tree() { tree_ = nullptr; }

 private:
  int32_t search(const row_t& key, bool or_equal) const;
  // Raises "bad tree page (order)" unless the entries ascend strictly (from entry 1 on
  // internal pages).
  void check_order() const;
  // Entry i lies below the key (or_equal: at or below it); compares the first columns
  // alone where they differ.
  bool entry_below(int32_t i, const row_t& key, bool or_equal) const;
  // Where `lead` should lie in [lo, hi) were the keys spread evenly between the range's end
  // keys: lo at or below the first, hi above the last, else a position in (lo, hi - 1].
  int32_t lead_guess(int32_t lo, int32_t hi, int64_t lead) const;
  // The first position in [lo, hi) whose lead key is not below `lead` (hi when none):
  // guessed from the range's end keys and checked near the guess, else as the next.
  int32_t lead_lower_bound(int32_t lo, int32_t hi, int64_t lead) const;
  // The same through the block keys, then one block.
  int32_t lead_lower_bound_blocks(int32_t lo, int32_t hi, int64_t lead) const;
  // The key's first column as the lead indexes see it.
  int64_t lead_of(const row_t& key) const;
  const flat_rect_t lead_rect_of(const row_t& key) const;
  void index_lead_keys();
  void index_lead_rects(int32_t from);
  void destroy_rows();
  void make_coders();

  arena_t arena_;
  int32_t count_ = 0;
  int32_t level_ = 0;
  const aggr_t* layout_ = nullptr;
  page_row_t** entries_ = nullptr;
  // The first column of every entry side by side, when it is an integer column that every
  // entry holds (entry 0 of an internal page, which holds no key, as the lowest value):
  // searches narrow the range there before comparing whole rows.
  int64_t* lead_keys_ = nullptr;
  int64_t* block_keys_ = nullptr;  // lead_keys_[0], lead_keys_[8], ...
  int64_t lead_first_ = 0;         // lead_keys_[0] and the last one, when indexed
  int64_t lead_last_ = 0;
  int64_t lead_from_ = 0;          // the first key an entry holds (entry 1 of an internal page)
  // The same for a rect first column (rect_keys()).
  rect_entry_t* lead_rects_ = nullptr;
  flat_rect_t* rect_blocks_ = nullptr;  // the keys of lead_rects_[0], lead_rects_[8], ...
  uint32_t page_ = 0;
  uint8_t keep_ = 0;
  uint8_t keep_written_ = 0;  // set with the keep flag when read, cleared once encoded
  coder_context_t context_;
  column_coders_t coders_;
  ABTreeEntry* tree_ = nullptr;
  storage* store_ = nullptr;
  server_trx* trx_ = nullptr;
  int32_t slot_ = -1;
};

// Page-level changes, which this system does not provide.
int tree_page_stub_insert(tree_page_t* page, const row_t& row, int32_t position);  // -1
int tree_page_stub_update(tree_page_t* page, const row_t& row, int32_t position);  // -1
int tree_page_stub_delete(tree_page_t* page, int32_t position);                    // -1
int tree_page_stub_split(tree_page_t* page, tree_page_t* sibling);                 // 0
int tree_page_stub_encode(const tree_page_t* page, uint8_t* payload, int32_t capacity);  // -1
tree_page_t* tree_page_stub_copy(const tree_page_t* page);                         // null
// The child page of entry 0 (0 for a page without entries).
uint32_t tree_page_first_child(const tree_page_t& page);

// A cursor path: for each level the pinned page and the position of the current entry.
// Level 0 is the leaf; depth is the root's level + 1.
struct tree_path_t {
  struct level_t {
    tree_page_t* page = nullptr;
    int32_t position = -1;
  };
  level_t levels[kMaxTreeDepth];
  int32_t depth = 0;
  // Pages descended into since the walk began at a first row or a seek. A sound tree
  // reaches each of its pages once per walk; more descents than the file has pages means
  // internal pages share children, and the walk stops instead of revisiting them.
  uint32_t descents = 0;
};

// Where a batched seek found a key (ABTreeEntry::locate_keys): a leaf pinned for the
// caller and the position of the first entry not below the key; no leaf when the key was
// left to an ordinary seek.
struct tree_hit_t {
  tree_page_t* leaf = nullptr;
  int32_t position = -1;
};

// One open tree. Its row layout is registered with the storage under the root page; the
// storage owns open trees (see open_tree / close_tree).
class ABTreeEntry {
 public:
  // Opens the tree of a root descriptor. A descriptor without committed root gets a new
  // root page (which needs a writable storage). Raises "Tree duplicate in ctor" when another
  // tree is registered under the root.
  ABTreeEntry(server_trx* trx, storage* store, root_desc_t* root, int32_t column_count,
              const int32_t* codes, int32_t mode);
  virtual ~ABTreeEntry();
  ABTreeEntry(const ABTreeEntry&) = delete;
  ABTreeEntry& operator=(const ABTreeEntry&) = delete;

  // Cursor operations. An entry is a row of a pinned page and stays valid while the path
  // pins it. A null path handle gets a new path (free it with release_path).
  bool first(server_trx* trx, const row_t** entry, tree_path_t** path);
  bool next(server_trx* trx, const row_t** entry, tree_path_t** path, bool reseek);
  // As next; returns true with a null entry once the walk would pass `bound` at a level
  // above the leaves.
  bool next_until(server_trx* trx, const row_t** entry, tree_path_t** path, bool reseek,
                  const row_t* bound);
  // Positions the path so that the next `next` yields the first entry not less than key.
  // `own_key`: the key is the caller's own row, in no page of the tree, so the seek needs
  // no copy of it.
  bool seek_path(server_trx* trx, const row_t& key, tree_path_t* path, bool own_key = false);
  // The same for the caller's one-column key of a tree whose first column is a 64-bit
  // integer that no two rows share (a row id, as in every column tree): a separator that
  // starts with the key names the leaf whose first row holds it, so the seek goes down to
  // that leaf and never reads the one before it. A null path handle gets a new path (free
  // it with release_path). Other keys and trees seek as seek_path does.
  bool seek_unique(server_trx* trx, const row_t& key, tree_path_t** path);
  void release_path(server_trx* trx, tree_path_t** path);
  // Batched seeks for keys of the tree's first column (a 64-bit integer that no two rows
  // share), the first kLocateKeys of them: for each key where seek_unique and one step
  // land (the leaf the seek descends to, and the first entry there not below the key),
  // found for all keys a level at a time, each step asking the processor for what the next
  // reads of every key, so that their memory reads overlap. Only pages the cache holds are
  // read, under the tree and storage locks; a key whose pages are not cached, whose answer
  // lies beyond its leaf, or whose way down meets a link a seek would refuse is left to an
  // ordinary seek (hit without leaf), which raises what it raises: nothing is raised here.
  // Each found leaf is pinned once for the caller: release_hits lets go of them. A tree of
  // another first column finds nothing.
  static constexpr size_t kLocateKeys = 64;
  void locate_keys(server_trx* trx, std::span<const int64_t> keys, std::span<tree_hit_t> hits);
  void release_hits(server_trx* trx, std::span<tree_hit_t> hits);

  // Root level + 1, or 0 without a visible root.
  int32_t depth(server_trx* trx);
  // Whether the visible root holds an entry (false without a root or with an empty one).
  // A zeroed root page reads as an empty tree: whoever knows what the tree indexes
  // compares this with it (the catalogue does, db/catalog/schema_objects.h).
  bool holds_rows(server_trx* trx);
  // Deletes every page below the root and empties the root; false without a visible root
  // or when the root cannot be taken for change.
  bool drop(server_trx* trx);
  // Deletes every page of the tree under `root`, the root page included.
  void delete_pages(server_trx* trx, uint32_t root);

  // Refused (-1): no tree page is ever changed.
  int insert(server_trx* trx, const row_t& row, void* work);
  int update(server_trx* trx, const row_t& row, int flag, void* work);
  int remove(server_trx* trx, const row_t& key, void* work);

  void set_root(uint32_t page, server_trx* trx);
  uint32_t visible_root(server_trx* trx) const;
  // Pins a page of this tree (null for page 0).
  tree_page_t* pin_page(server_trx* trx, uint32_t page);

  // Hooks through which the page cache makes, decodes, empties and numbers this tree's pages.
  tree_page_t* new_page_object();
  void decode_page(tree_page_t* page, std::span<const uint8_t> payload);
  void reset_page(tree_page_t* page);
  void set_page_id(tree_page_t* page, uint32_t id);

  const aggr_t& layout() const { return *layout_; }
  storage& store() const { return *store_; }
  root_desc_t* root_desc() const { return root_; }
  const std::u16string& name() const { return name_; }
  // The root the tree is registered under (the private root when set, else the committed).
  uint32_t registered_root() const;

  uint8_t bulk = 0;

 protected:
  std::u16string name_;

 private:
  // Descends from the page at `level` (pinned, at path level `level`) through entry
  // `position` down to a leaf, taking entry 0 below; returns the leaf.
  tree_page_t* descend_first(server_trx* trx, tree_path_t* path, int32_t level);
  // The visible root pinned, or null (nothing pinned) when the tree holds no row.
  tree_page_t* pin_root_with_rows(server_trx* trx);
  // `*path`, made when null; `top`, which the caller pinned, is unpinned when it cannot be.
  tree_path_t* path_for(server_trx* trx, tree_path_t** path, tree_page_t* top);
  // Pins the child of an entry and checks that it is one level below its parent.
  tree_page_t* pin_child(server_trx* trx, const tree_page_t& parent, int32_t position);
  void unpin(server_trx* trx, tree_page_t* page);
  void clear_levels(server_trx* trx, tree_path_t* path, int32_t from, int32_t to);
  bool tree_empty(server_trx* trx, tree_path_t* path);
  // `unique`: the tree's first column is a key no two rows share (see seek_unique).
  bool seek_locked(server_trx* trx, const row_t& key, tree_path_t* path, bool own_key = false, bool unique = false);
  void drop_subtree(server_trx* trx, uint32_t page, int32_t level);
  int refuse_change(server_trx* trx, const row_t& key);

  root_desc_t* root_;
  mutex_t lock_;
  const aggr_t* layout_ = nullptr;
  std::unique_ptr<aggr_t> own_layout_;  // until registered with the storage
  storage* store_;
};

// A tree whose root descriptor lives in a named registry section.
class SABTreeEntry final : public ABTreeEntry {
 public:
  // Raises "NO SECT" for an unknown section.
  SABTreeEntry(server_trx* trx, storage* store, const char16_t* section, int32_t column_count,
               const int32_t* codes, int32_t mode);
  ~SABTreeEntry() override = default;
  virtual int32_t kind() const { return 259; }
};

// The registered tree of the descriptor's visible root, else a new tree (mode 0: the
// storage's default tree mode). The storage owns it until close_tree or its own close.
ABTreeEntry* open_tree(storage& store, server_trx* trx, root_desc_t* root, int32_t column_count,
                       const int32_t* codes, int32_t mode);
// The same for the tree of a registry section ("NO SECT" for an unknown one).
ABTreeEntry* open_section_tree(storage& store, server_trx* trx, const char16_t* section,
                               int32_t column_count, const int32_t* codes, int32_t mode);
// Unregisters and deletes a tree ("mismatched tree in unregister" when another tree is
// registered under its root).
void close_tree(storage& store, ABTreeEntry* tree);
// Deletes every page of the tree under both its roots (committed and private), then
// unregisters and deletes the tree and its layout, and removes the registry section whose
// root descriptor it was (the descriptor's roots become 0 otherwise). On a read-only
// storage it raises "this file is read only" before anything changes.
void drop_tree(storage& store, server_trx* trx, ABTreeEntry* tree);

}  // namespace qzd
