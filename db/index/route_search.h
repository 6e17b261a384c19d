// Route search over a routing index's graph (db/index/routing_index.h).
//
// The near search is a label-setting search ordered by integer cost (travel time, or
// distance when it ranks by distance): labels wait in buckets of their cost and are taken
// from the lowest bucket up, first in first out within a bucket; each node is settled once
// (the search slot's visit bits). Labels start at the ends of the edges the start point
// snapped to; a label that reaches an end of an edge the target snapped to is combined with
// that target record, and each target keeps its cheapest combination. The search ends once
// the bucket reached is at least every target's best cost (no later label can do better),
// when the highest bucket is reached, or when its stop flag is set.
//
// The far search (ends 10,000 km apart or more) orders its queue by a double key in an AVL
// tree; it expands the snapped records of one end and enqueues nothing further, so it
// reports no route.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/index/routing_index.h"

namespace qzd {

// Target records by node id.
class target_set_t {
 public:
  void add(const route_record_t& record);
  // The records at a node, or null (most nodes lie outside the range of the targets'
  // ids: answered without a look-up).
  const std::vector<route_record_t>* at(int64_t node_id) const {
    return node_id < lowest_ || node_id > highest_ ? nullptr : find(node_id);
  }
  int32_t target_count() const { return targets_; }
  bool empty() const { return by_node_.empty(); }

 private:
  const std::vector<route_record_t>* find(int64_t node_id) const;
  std::unordered_map<int64_t, std::vector<route_record_t>> by_node_;
  int64_t lowest_ = 0, highest_ = -1;  // the range of the node ids held (every label asks)
  int32_t targets_ = 0;
};

class route_search_t {
 public:
  struct label_t {
    route_node_t* node = nullptr;
    const route_adjacency_t* via = nullptr;
    const label_t* previous = nullptr;
    const route_record_t* start = nullptr;  // the start record of the label's chain
    int64_t distance = 0;
    int64_t time = 0;
  };
  struct best_t {
    bool found = false;
    int64_t cost = 0, distance = 0, time = 0;
    double straight = 0;  // metres between the start's and the target's foot points
    route_record_t target;
    const label_t* label = nullptr;
  };

  route_search_t(routing_index_t& index, int32_t slot, const target_set_t& targets);
  ~route_search_t();
  route_search_t(const route_search_t&) = delete;
  route_search_t& operator=(const route_search_t&) = delete;

  void add_start(const route_record_t& record);
  void run();
  // The best result of a target number (found = false when it was not reached).
  const best_t& best(int32_t target) const;
  // Records the cell once, taking a reference.
  void hold_cell(route_cell_t* cell);
  // The held cell of that number, or null.
  inline route_cell_t* held_cell(int32_t number) const;

  bool rank_by_distance = false;
  bool stop = false;
  int64_t distance_bound = 1000000000;
  int64_t time_bound = 1000000000;
  const int32_t* weights = nullptr;  // per class, 1000 when null
  int64_t elapsed_ms = 0;
  int64_t settled = 0;

 private:
  int64_t cost_of(const label_t& l) const { return rank_by_distance ? l.distance : l.time; }
  bool visited(int64_t id) const;
  void visit(int64_t id);
  void expand(const label_t& label);
  const label_t* make_label(route_node_t* node, const route_adjacency_t* via, const label_t* previous,
                            const route_record_t* start, int64_t distance, int64_t time);
  // make_label for a node not yet settled whose id is known.
  // `state`: the node's place in the scratch's `reach`.
  [[gnu::always_inline]] inline const label_t* add_label(route_node_t* node, int64_t id, size_t state,
                                                         const route_adjacency_t* via, const label_t* previous,
                                                         const route_record_t* start, int64_t distance, int64_t time);
  inline size_t state_of(const route_node_t& node) const;
  [[gnu::always_inline]] inline void enqueue(const label_t* label);
  void update_best(const label_t& label, const std::vector<route_record_t>& records);
  void update_finish();
  route_node_t* far_node(const route_adjacency_t& way, route_way_t& hot, uint64_t known, int64_t* far_id,
                         size_t* far_state);

  routing_index_t& index_;
  int32_t slot_;
  std::vector<uint8_t>& visits_;
  const uint64_t id_limit_;  // the index's: node ids at or past it are damage
  size_t visits_first_ = SIZE_MAX, visits_last_ = 0;  // the bytes of `visits_` set
  const target_set_t& targets_;
  route_scratch_t& scratch_;
  std::deque<route_record_t> starts_;
  std::vector<const label_t*> side_;  // beyond both bounds: never expanded
  // The bucket queue (the scratch's buckets): labels of cost c wait in slot c % kSlots, in
  // arrival order; the slot of the current bucket is worked through until it holds no
  // label of that cost.
  int64_t bucket_ = 0;   // the bucket being worked through
  size_t queued_ = 0;
  int64_t highest_bucket_ = 1000000;
  int64_t finish_at_ = INT64_MAX;  // the bucket from which every target has its best
  std::vector<best_t> best_;
};

// What a search slot keeps from one route to the next, so that a route allocates and
// clears nothing it already had: the bucket queue, the labels, and the held cells by
// number (a cell is held by the route at hand when its mark is the route's stamp).
struct route_scratch_t {
  using label_t = route_search_t::label_t;
  // A power of two: a label's slot is its cost's low bits.
  static constexpr int64_t kSlots = 2048;
  static constexpr size_t kLabelBlock = 4096;

  // A waiting label beside its node, so that the node is asked for ahead without the label.
  struct queued_t {
    const label_t* label;
    route_node_t* node;
  };
  std::vector<std::vector<queued_t>> buckets = std::vector<std::vector<queued_t>>(kSlots);
  // Labels in blocks that never move; `blocks_used` of them taken by the route at hand,
  // the last one up to `next_label`.
  std::vector<std::unique_ptr<label_t[]>> label_blocks;
  size_t blocks_used = 0;
  label_t* next_label = nullptr;
  label_t* block_end = nullptr;
  std::vector<uint32_t> held_mark = std::vector<uint32_t>(static_cast<size_t>(kRoutingCellCount), 0);
  std::vector<route_cell_t*> held;
  // Per node of the cells the route holds (a held cell's nodes from `cell_base` of its
  // number on, in their order): the lowest bucket a label of it waits in, INT64_MAX for
  // none. A later label of that node waiting no earlier comes out after that one, when
  // the node is settled: it is not made.
  std::vector<size_t> cell_base = std::vector<size_t>(static_cast<size_t>(kRoutingCellCount), 0);
  std::vector<int64_t> reach;
  uint32_t stamp = 0;

  // Starts a route: empty queue, no labels, no cell held.
  void begin_route();
  // A label of the route at hand; its fields are the caller's to set.
  label_t& new_label() {
    if (next_label == block_end) next_block();
    return *next_label++;
  }

 private:
  void next_block();
};

// A held cell stays loaded and in its place in the index's table, so it is read there
// without the index's lock.
inline route_cell_t* route_search_t::held_cell(int32_t number) const {
  return scratch_.held_mark[static_cast<size_t>(number)] == scratch_.stamp ? index_.cells_[static_cast<size_t>(number)]
                                                                           : nullptr;
}

inline size_t route_search_t::state_of(const route_node_t& node) const {
  return scratch_.cell_base[static_cast<size_t>(node.cell)] + node.place;
}

// ---- AVL tree with an ordered list ------------------------------------------------------

// Elements are kept both in a height-balanced search tree and in an ordered doubly linked
// list whose head is the smallest element. Ordering: by the double key, then by address.
class BaseAvlTree {
 public:
  struct node_t {
    node_t* left = nullptr;
    node_t* right = nullptr;
    node_t* previous = nullptr;  // list links
    node_t* next = nullptr;
    int8_t balance = 0;          // right height - left height: -1, 0 or 1
    double key = 0;
    const void* element = nullptr;
  };

  BaseAvlTree() = default;
  virtual ~BaseAvlTree() = default;
  BaseAvlTree(const BaseAvlTree&) = delete;
  BaseAvlTree& operator=(const BaseAvlTree&) = delete;

  void insert(double key, const void* element);
  // The smallest element (the list's head), or null.
  const node_t* first() const { return head_; }
  // Removes the element with this key and address; false when there is none.
  bool remove(double key, const void* element);
  size_t size() const { return count_; }
  // Height of the tree (for checks).
  int32_t height() const { return height_of(root_); }
  bool balanced() const;

 private:
  static int compare(double key, const void* element, const node_t& n);
  static int32_t height_of(const node_t* n);
  static bool balanced_at(const node_t* n, int32_t* height);
  void remove_at(node_t** path[], int32_t depth);
  node_t* take_node();

  node_t* root_ = nullptr;
  node_t* head_ = nullptr;
  node_t* tail_ = nullptr;
  std::deque<node_t> nodes_;
  std::vector<node_t*> free_;
  size_t count_ = 0;
};

template <class Key>
class AvlTree final : public BaseAvlTree {};
struct DblAddrKey {};

class far_search_t {
 public:
  far_search_t(routing_index_t& index, int32_t slot);
  void add_start(const route_record_t& record);
  // False: no route (expansion never enqueues anything further).
  bool run();

 private:
  bool expand(const route_record_t& record);

  routing_index_t& index_;
  int32_t slot_;
  AvlTree<DblAddrKey> queue_;
  std::deque<route_record_t> records_;
};

}  // namespace qzd
