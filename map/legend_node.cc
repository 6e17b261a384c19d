/*
 * Builds the owned tree of legend rows, keeps layer captions current through an event, and walks
 * the rows with an explicit stack instead of recursion. The walk reads child counts and the
 * expanded flag as it reaches each row.
 */
#include "map/legend_node.h"

#include "core/delegate.h"
#include "core/event.h"
#include "map/map_layer.h"

LegendNode::LegendNode(bool has_check_box, const sunvex::str_t& caption)
    : has_check_box(has_check_box ? 1 : 0), caption(caption) {}

LegendNode::~LegendNode() { ClearChildren(); }

void* LegendNode::QueryType(int32_t id) { return id == map_type_ids::kLegendNode ? this : nullptr; }

void LegendNode::SetIcon(const Bitmap* bitmap) {
  std::unique_ptr<Bitmap> copy = bitmap != nullptr ? std::make_unique<Bitmap>(*bitmap) : nullptr;
  icon_ = std::move(copy);
}

void LegendNode::ClearChildren() {
  // From the back, one at a time: a subtree being destroyed never sees a half-moved vector.
  while (!children_.empty()) {
    std::unique_ptr<LegendNode> last = std::move(children_.back());
    children_.pop_back();
    last.reset();
  }
}

// The parent link is set before the move, after which `child` is null.
LegendNode* LegendNode::AddChild(std::unique_ptr<LegendNode> child) {
  if (child == nullptr) return nullptr;
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// `layer` must not be null: its name is read before the body runs. The subscription refers to this
// node until the destructor removes it.
LayerLegendNode::LayerLegendNode(MapLayer* layer) : LegendNode(true, layer->GetName()), layer_(layer) {
  event_subscribe(layer_->name_changed, make_member_delegate(this, &LayerLegendNode::OnNameChanged));
}

LayerLegendNode::~LayerLegendNode() {
  event_unsubscribe(layer_->name_changed, make_member_delegate(this, &LayerLegendNode::OnNameChanged));
}

void* LayerLegendNode::QueryType(int32_t id) {
  return id == map_type_ids::kLayerLegendNode || id == map_type_ids::kLegendNode ? this : nullptr;
}

void LayerLegendNode::OnNameChanged(MapLayer*, const sunvex::str_t& name) { caption = name; }

LegendTreeIterator::LegendTreeIterator(LegendNode* root, bool walk_all) : root_(root), walk_all_(walk_all) { Reset(); }

void LegendTreeIterator::Reset() {
  indices_.clear();
  nodes_.clear();
  current_ = nullptr;
  depth_ = 0;
  if (root_ == nullptr) return;
  indices_.push_back(0);
  nodes_.push_back(root_);
  Next();
}

// The stack tops are the parent being listed and the index of its next child. Descending leaves
// the parent's index alone; it moves on when the child is popped. With rows A (holding A1) and B,
// the calls give A at depth 0, A1 at depth 1, then B at depth 0.
bool LegendTreeIterator::Next() {
  current_ = nullptr;
  while (!nodes_.empty()) {
    const int32_t i = indices_.back();
    LegendNode* n = nodes_.back();
    if (i < n->ChildCount()) {
      current_ = n->ChildAt(i);
      depth_ = static_cast<int32_t>(nodes_.size()) - 1;
      if (current_->ChildCount() > 0 && (walk_all_ || current_->expanded)) {
        indices_.push_back(0);
        nodes_.push_back(current_);
      } else {
        ++indices_.back();
      }
      return true;
    }
    indices_.pop_back();
    nodes_.pop_back();
    if (nodes_.empty()) return false;
    ++indices_.back();
  }
  return false;
}
