#include "db/index/route_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>

#include "db/tree/btree.h"

namespace qzd {

// ---- target set -----------------------------------------------------------------------------

void target_set_t::add(const route_record_t& record) {
  if (by_node_.empty()) {
    lowest_ = highest_ = record.node_id;
  } else {
    lowest_ = std::min(lowest_, record.node_id);
    highest_ = std::max(highest_, record.node_id);
  }
  by_node_[record.node_id].push_back(record);
  targets_ = std::max(targets_, record.caller + 1);
}

const std::vector<route_record_t>* target_set_t::find(int64_t node_id) const {
  const auto it = by_node_.find(node_id);
  return it == by_node_.end() ? nullptr : &it->second;
}

// ---- near search --------------------------------------------------------------------------

namespace {
constexpr size_t kPrefetchAhead = 4;
}  // namespace

void route_scratch_t::begin_route() {
  for (auto& bucket : buckets) bucket.clear();
  blocks_used = 0;
  next_label = block_end = nullptr;
  held.clear();
  reach.clear();
  if (++stamp == 0) {
    // After 2^32 routes the stamps start again from a cleared table.
    std::fill(held_mark.begin(), held_mark.end(), 0);
    stamp = 1;
  }
}

void route_scratch_t::next_block() {
  if (blocks_used == label_blocks.size()) label_blocks.push_back(std::make_unique<label_t[]>(kLabelBlock));
  next_label = label_blocks[blocks_used++].get();
  block_end = next_label + kLabelBlock;
}

route_search_t::route_search_t(routing_index_t& index, int32_t slot, const target_set_t& targets)
    : index_(index), slot_(slot), visits_(index.slot_bits(slot)), id_limit_(static_cast<uint64_t>(index.id_limit())),
      targets_(targets),
      scratch_(index.slot_scratch(slot)), best_(static_cast<size_t>(targets.target_count())) {
  scratch_.begin_route();
}

route_search_t::~route_search_t() {
  for (route_cell_t* cell : scratch_.held) index_.release_cell(cell);
  scratch_.held.clear();
  if (visits_first_ <= visits_last_) index_.mark_slot_bits(slot_, visits_first_, visits_last_);
}

const route_search_t::best_t& route_search_t::best(int32_t target) const {
  static const best_t kNone;
  return target >= 0 && static_cast<size_t>(target) < best_.size() ? best_[target] : kNone;
}

// One unsigned comparison per check; the index's own check raises the error.
inline bool route_search_t::visited(int64_t id) const {
  if (static_cast<uint64_t>(id) >= id_limit_) index_.check_node_id(id);
  return (visits_[static_cast<size_t>(id / 8)] >> (id % 8)) & 1;
}

inline void route_search_t::visit(int64_t id) {
  if (static_cast<uint64_t>(id) >= id_limit_) index_.check_node_id(id);
  const auto byte = static_cast<size_t>(id / 8);
  visits_[byte] |= static_cast<uint8_t>(1u << (id % 8));
  visits_first_ = std::min(visits_first_, byte);
  visits_last_ = std::max(visits_last_, byte);
}

void route_search_t::add_start(const route_record_t& record) {
  route_node_t* node = index_.get_cell_node(record.cell, record.node_id, this);
  if (node == nullptr) return;
  starts_.push_back(record);
  const int64_t length = whole_meters(record.length), distance = whole_meters(record.distance);
  make_label(node, nullptr, nullptr, &starts_.back(), length + distance,
             index_.edge_time(length, record.edge_class, weights) + index_.edge_time(distance, 0, weights));
}

inline void route_search_t::enqueue(const label_t* label) {
  // A cost below the bucket at hand (only negative stored lengths make one) waits there.
  const int64_t cost = std::max(cost_of(*label), bucket_);
  scratch_.buckets[static_cast<size_t>(cost & (route_scratch_t::kSlots - 1))].push_back({label, label->node});
  ++queued_;
}

const route_search_t::label_t* route_search_t::add_label(route_node_t* node, int64_t id, size_t state,
                                                         const route_adjacency_t* via, const label_t* previous,
                                                         const route_record_t* start, int64_t distance, int64_t time) {
  // The bucket it would wait in (see enqueue). A label of the node already waits no later:
  // it comes out first and settles the node, and this one would be passed over; a settled
  // node's label waited no later than the bucket at hand, so this also passes over settled
  // nodes. A target's node takes every label until it is settled, as each is combined
  // with the target at once.
  const int64_t at = std::max(rank_by_distance ? distance : time, bucket_);
  int64_t& reach = scratch_.reach[state];
  const std::vector<route_record_t>* records = targets_.at(id);
  if (records == nullptr ? at >= reach : visited(id)) return nullptr;
  label_t& l = scratch_.new_label();
  l.node = node;
  l.via = via;
  l.previous = previous;
  l.start = start;
  l.distance = distance;
  l.time = time;
  if (distance > distance_bound && time > time_bound) {
    side_.push_back(&l);
  } else {
    enqueue(&l);
    reach = std::min(reach, at);
  }
  if (records != nullptr) update_best(l, *records);
  return &l;
}

const route_search_t::label_t* route_search_t::make_label(route_node_t* node, const route_adjacency_t* via,
                                                          const label_t* previous, const route_record_t* start,
                                                          int64_t distance, int64_t time) {
  if (visited(node->id)) return nullptr;
  return add_label(node, node->id, state_of(*node), via, previous, start, distance, time);
}

void route_search_t::update_best(const label_t& label, const std::vector<route_record_t>& records) {
  for (const route_record_t& r : records) {
    const int64_t length = whole_meters(r.length), distance = whole_meters(r.distance);
    const int64_t d = label.distance + length + distance;
    const int64_t t =
        label.time + index_.edge_time(length, r.edge_class, weights) + index_.edge_time(distance, 0, weights);
    if (!(d < distance_bound || t < time_bound)) continue;
    const int64_t cost = rank_by_distance ? d : t;
    best_t& b = best_[static_cast<size_t>(r.caller)];
    if (b.found && cost >= b.cost) continue;
    b.found = true;
    b.cost = cost;
    b.distance = d;
    b.time = t;
    const sunvex::xy_t a = label.start->foot, f = r.foot;
    b.straight = std::hypot(index_.meters_x(a.x - f.x, (a.y + f.y) / 2), index_.meters_y(a.y - f.y));
    b.target = r;
    b.label = &label;
    update_finish();
  }
}

// Every target reached at its best cost by the bucket `finish_at_`: from there on no label
// can do better.
void route_search_t::update_finish() {
  finish_at_ = INT64_MAX;
  int64_t last = INT64_MIN;
  for (const best_t& b : best_) {
    if (!b.found) return;
    last = std::max(last, b.cost);
  }
  if (!best_.empty()) finish_at_ = last;
}

// A far end in another cell: the node, or null when it is settled or that cell has none.
// The first search to ask finds it through the cell's id table and leaves the answer in
// the way; later ones judge a settled far end by that id alone, and reach a held cell's
// node by its place.
route_node_t* route_search_t::far_node(const route_adjacency_t& a, route_way_t& h, uint64_t known,
                                       int64_t* far_id, size_t* far_state) {
  const auto low = static_cast<uint32_t>(known);
  if (low == route_way_t::kFarAbsent) return nullptr;
  if (low != route_way_t::kFarUnknown) {
    const int64_t id = low & ~route_way_t::kFarOther;
    if (visited(id)) return nullptr;
    const auto number = static_cast<int32_t>(known >> 48);
    const auto place = static_cast<size_t>((known >> 32) & route_way_t::kFarNoPlace);
    if (route_cell_t* cell = held_cell(number);
        cell != nullptr && place != route_way_t::kFarNoPlace && place < cell->nodes.size()) {
      *far_id = id;
      *far_state = scratch_.cell_base[static_cast<size_t>(number)] + place;
      return &cell->nodes[place];
    }
  }
  route_node_t* far = index_.get_cell_node(a.cell, a.node_id, this);
  std::atomic_ref<uint64_t> far_word(h.far);
  if (far == nullptr) {
    far_word.store(route_way_t::kFarAbsent, std::memory_order_relaxed);
    return nullptr;
  }
  // The cell is held now (get_cell_node holds what it reaches).
  const route_cell_t* cell = held_cell(a.cell);
  const auto place = std::min(static_cast<uint64_t>(far - cell->nodes.data()), uint64_t{route_way_t::kFarNoPlace});
  far_word.store(static_cast<uint64_t>(a.cell) << 48 | place << 32 | route_way_t::kFarOther |
                     static_cast<uint64_t>(far->id),
                 std::memory_order_relaxed);
  if (visited(far->id)) return nullptr;
  *far_id = far->id;
  *far_state = state_of(*far);
  return far;
}

void route_search_t::expand(const label_t& label) {
  route_node_t* const node = label.node;
  visit(node->id);
  ++settled;
  const route_adjacency_t* const ways = node->ways_begin;
  route_way_t* const hot = node->hot;
  const auto count = static_cast<size_t>(node->ways_end - ways);
  const size_t here = state_of(*node);
  for (size_t k = 0; k < count; ++k) {
    // A settled far end gets no label (as make_label would decide). A far end in the same
    // cell is judged by the id its way keeps, without reaching the node itself.
    route_way_t& h = hot[k];
    const uint64_t f = std::atomic_ref<uint64_t>(h.far).load(std::memory_order_relaxed);
    route_node_t* far;
    int64_t far_id;
    size_t far_state;
    if ((f & route_way_t::kFarOther) == 0) {
      // Settled or not, add_label tells (a settled node has a label waiting no later).
      far_id = static_cast<uint32_t>(f);
      const auto near = static_cast<int32_t>(f >> 32);
      far = node + near;
      far_state = here + static_cast<size_t>(static_cast<ptrdiff_t>(near));
    } else {
      far = far_node(ways[k], h, f, &far_id, &far_state);
      if (far == nullptr) continue;
    }
    // Ways carry their time at the usual weights.
    const int64_t time = weights == nullptr && h.time != route_way_t::kTimeApart
                             ? h.time
                             : index_.edge_time(ways[k].length, ways[k].signed_class, weights);
    add_label(far, far_id, far_state, &ways[k], &label, label.start, label.distance + h.length, label.time + time);
  }
}

void route_search_t::run() {
  const auto began = std::chrono::steady_clock::now();
  highest_bucket_ = std::min<int64_t>(rank_by_distance ? distance_bound : time_bound, 1000000);
  bool done = false;
  for (; queued_ > 0 && !stop && !done && bucket_ < highest_bucket_ - 1; ++bucket_) {
    auto& slot = scratch_.buckets[static_cast<size_t>(bucket_ & (route_scratch_t::kSlots - 1))];
    if (slot.empty()) continue;
    // Labels of this bucket, including those its own expansions add (free edges); labels
    // of later buckets that share the slot keep their order.
    size_t kept = 0;
    for (size_t i = 0; i < slot.size() && !stop && !done; ++i) {
      // The graph does not fit the caches: what the labels a few places on need is asked
      // for now, so that it has arrived when those labels are expanded. Two steps: the node
      // of a label further on, and the ways of a nearer one (read from the node asked for
      // before; four to a line, on at most two lines).
      if (i + 4 * kPrefetchAhead < slot.size()) __builtin_prefetch(slot[i + 4 * kPrefetchAhead].node);
      if (i + 2 * kPrefetchAhead < slot.size()) {
        const auto* ways = reinterpret_cast<const char*>(slot[i + 2 * kPrefetchAhead].node->hot);
        __builtin_prefetch(ways);
        __builtin_prefetch(ways + sizeof(route_way_t) * 4 - 1);
      }
      const route_scratch_t::queued_t q = slot[i];
      if (std::max(cost_of(*q.label), bucket_) != bucket_) {
        slot[kept++] = q;
        continue;
      }
      --queued_;
      // A label of a node settled before is passed over; the end is judged at the next
      // label that counts (the targets' best costs do not change in between).
      if (visited(q.node->id)) continue;
      if (bucket_ >= finish_at_) {
        done = true;
        break;
      }
      expand(*q.label);
    }
    if (stop || done) break;
    slot.resize(kept);
  }
  elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
}

// ---- AVL tree -----------------------------------------------------------------------------

int BaseAvlTree::compare(double key, const void* element, const node_t& n) {
  if (key < n.key) return -1;
  if (key > n.key) return 1;
  const auto a = reinterpret_cast<uintptr_t>(element), b = reinterpret_cast<uintptr_t>(n.element);
  return a < b ? -1 : a > b ? 1 : 0;
}

int32_t BaseAvlTree::height_of(const node_t* n) {
  int32_t h = 0;
  balanced_at(n, &h);
  return h;
}

bool BaseAvlTree::balanced_at(const node_t* n, int32_t* height) {
  if (n == nullptr) {
    *height = 0;
    return true;
  }
  int32_t l = 0, r = 0;
  const bool left_ok = balanced_at(n->left, &l);
  const bool right_ok = balanced_at(n->right, &r);
  const bool ok = left_ok && right_ok;
  *height = std::max(l, r) + 1;
  return ok && r - l == n->balance && std::abs(r - l) <= 1;
}

bool BaseAvlTree::balanced() const {
  int32_t h = 0;
  return balanced_at(root_, &h);
}

BaseAvlTree::node_t* BaseAvlTree::take_node() {
  if (!free_.empty()) {
    node_t* n = free_.back();
    free_.pop_back();
    *n = node_t{};
    return n;
  }
  return &nodes_.emplace_back();
}

namespace {

using avl_node = BaseAvlTree::node_t;

// Rebalances a node whose balance is +2 or -2; returns the subtree's new root and tells
// whether the subtree's height stayed what it was before the node became unbalanced by a
// removal (a single rotation over a balanced child).
avl_node* rotate(avl_node* n, bool* height_kept) {
  *height_kept = false;
  if (n->balance > 0) {
    avl_node* r = n->right;
    if (r->balance >= 0) {
      n->right = r->left;
      r->left = n;
      if (r->balance == 0) {
        n->balance = 1;
        r->balance = -1;
        *height_kept = true;
      } else {
        n->balance = 0;
        r->balance = 0;
      }
      return r;
    }
    avl_node* rl = r->left;
    n->right = rl->left;
    r->left = rl->right;
    rl->left = n;
    rl->right = r;
    n->balance = rl->balance == 1 ? -1 : 0;
    r->balance = rl->balance == -1 ? 1 : 0;
    rl->balance = 0;
    return rl;
  }
  avl_node* l = n->left;
  if (l->balance <= 0) {
    n->left = l->right;
    l->right = n;
    if (l->balance == 0) {
      n->balance = -1;
      l->balance = 1;
      *height_kept = true;
    } else {
      n->balance = 0;
      l->balance = 0;
    }
    return l;
  }
  avl_node* lr = l->right;
  l->right = lr->left;
  n->left = lr->right;
  lr->left = l;
  lr->right = n;
  n->balance = lr->balance == -1 ? 1 : 0;
  l->balance = lr->balance == 1 ? -1 : 0;
  lr->balance = 0;
  return lr;
}

}  // namespace

void BaseAvlTree::insert(double key, const void* element) {
  std::vector<node_t**> path;
  std::vector<int8_t> side;
  node_t** link = &root_;
  node_t *before = nullptr, *after = nullptr;
  while (*link != nullptr) {
    node_t* n = *link;
    path.push_back(link);
    if (compare(key, element, *n) < 0) {
      after = n;
      side.push_back(-1);
      link = &n->left;
    } else {
      before = n;
      side.push_back(1);
      link = &n->right;
    }
  }
  node_t* z = take_node();
  z->key = key;
  z->element = element;
  *link = z;
  z->previous = before;
  z->next = after;
  if (before != nullptr) before->next = z;
  else head_ = z;
  if (after != nullptr) after->previous = z;
  else tail_ = z;
  ++count_;
  for (size_t i = path.size(); i-- > 0;) {
    node_t* n = *path[i];
    n->balance = static_cast<int8_t>(n->balance + side[i]);
    if (n->balance == 0) break;
    if (n->balance == 1 || n->balance == -1) continue;
    bool kept = false;
    *path[i] = rotate(n, &kept);
    break;
  }
}

bool BaseAvlTree::remove(double key, const void* element) {
  std::vector<node_t**> path;
  node_t** link = &root_;
  while (*link != nullptr) {
    path.push_back(link);
    const int c = compare(key, element, **link);
    if (c == 0) {
      remove_at(path.data(), static_cast<int32_t>(path.size()));
      return true;
    }
    link = c < 0 ? &(*link)->left : &(*link)->right;
  }
  return false;
}

void BaseAvlTree::remove_at(node_t** given[], int32_t depth) {
  std::vector<node_t**> path(given, given + depth);
  node_t* n = *path.back();
  if (n->left != nullptr && n->right != nullptr) {
    // Trade places with the next element (the leftmost of the right subtree), which is
    // n's neighbour in the list: n takes its payload and the next node goes instead.
    node_t** link = &n->right;
    path.push_back(link);
    while ((*link)->left != nullptr) {
      link = &(*link)->left;
      path.push_back(link);
    }
    node_t* s = *link;
    std::swap(n->key, s->key);
    std::swap(n->element, s->element);
    n = s;
  }
  // side[i]: whether the path goes left (-1) or right (+1) below path[i].
  std::vector<int8_t> side(path.size(), 0);
  for (size_t i = 0; i + 1 < path.size(); ++i) side[i] = path[i + 1] == &(*path[i])->left ? -1 : 1;
  node_t* child = n->left != nullptr ? n->left : n->right;
  *path.back() = child;
  path.pop_back();
  if (n->previous != nullptr) n->previous->next = n->next;
  else head_ = n->next;
  if (n->next != nullptr) n->next->previous = n->previous;
  else tail_ = n->previous;
  free_.push_back(n);
  --count_;
  for (size_t i = path.size(); i-- > 0;) {
    node_t* p = *path[i];
    p->balance = static_cast<int8_t>(p->balance - side[i]);
    if (p->balance == 1 || p->balance == -1) break;  // height unchanged
    if (p->balance == 0) continue;                   // shorter by one
    bool kept = false;
    *path[i] = rotate(p, &kept);
    if (kept) break;
  }
}

// ---- far search ---------------------------------------------------------------------------

far_search_t::far_search_t(routing_index_t& index, int32_t slot) : index_(index), slot_(slot) {}

void far_search_t::add_start(const route_record_t& record) {
  records_.push_back(record);
  queue_.insert(record.length + record.distance, &records_.back());
}

bool far_search_t::run() {
  while (const BaseAvlTree::node_t* n = queue_.first()) {
    const auto* record = static_cast<const route_record_t*>(n->element);
    queue_.remove(n->key, n->element);
    if (expand(*record)) return true;
  }
  return false;
}

bool far_search_t::expand(const route_record_t& record) {
  // Reads the rows of the node's cell; nothing is queued from them.
  route_walk_t w(index_.conj_tree(), index_.transaction());
  for (bool more = w.seek(record.cell); more && w.at(0) == record.cell;) more = w.next();
  return false;
}

}  // namespace qzd
