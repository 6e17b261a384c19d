// The legend's tree model: `LegendNode` (5015), one row of the legend (a layer, a group or
// one symbol class of a layer), `LayerLegendNode` (5016), the row of a layer, which keeps
// its caption equal to the layer's name, and `LegendTreeIterator`, the depth-first walk over
// the rows that the tree widget paints and hit-tests.
//
// The tree is owned from its root down: a node owns its children and its icon. The root
// itself is never a row; its children are the rows of depth 0.
//
// A `LayerLegendNode` listens to its layer's name changes and stops listening when it is
// destroyed, so the layer must outlive the node (the legend drops its nodes before the map
// goes). User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "map/map_type_ids.h"

class MapLayer;

class LegendNode : public TypedObject {
 public:
  LegendNode(bool has_check_box, const sunvex::str_t& caption);
  ~LegendNode() override;
  LegendNode(const LegendNode&) = delete;
  LegendNode& operator=(const LegendNode&) = delete;

  // Answers 5015 only.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kLegendNode; }

  // Replaces the icon by a copy of `bitmap` (with pixels of its own), or removes it for
  // null. The node's own icon may be passed: it is copied before the old one goes.
  void SetIcon(const Bitmap* bitmap);
  // The icon, or null.
  const Bitmap* GetIcon() const { return icon_.get(); }
  sunvex::str_t GetCaption() const { return caption; }
  // Deletes every child (and their subtrees).
  void ClearChildren();
  // Appends `child`, takes it and links it to this node; returns it.
  LegendNode* AddChild(std::unique_ptr<LegendNode> child);
  int32_t ChildCount() const { return static_cast<int32_t>(children_.size()); }
  // 0 <= i < ChildCount().
  LegendNode* ChildAt(int32_t i) const { return children_[static_cast<size_t>(i)].get(); }
  LegendNode* GetParent() const { return parent_; }

  uint8_t expanded = 1;       // the children are shown
  uint8_t has_check_box = 0;  // the row shows a check box
  uint8_t checked = 1;        // the check box's state (a layer's visible flag)
  uint8_t enabled = 1;        // drawn as enabled (a layer: visible at the current scale)
  sunvex::str_t caption;

 private:
  LegendNode* parent_ = nullptr;
  std::vector<std::unique_ptr<LegendNode>> children_;
  std::unique_ptr<Bitmap> icon_;
};

class LayerLegendNode final : public LegendNode {
 public:
  // A node with a check box captioned with the layer's name; follows its renames.
  explicit LayerLegendNode(MapLayer* layer);
  ~LayerLegendNode() override;

  // Answers 5016 and 5015.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kLayerLegendNode; }

  MapLayer* GetLayer() const { return layer_; }

 private:
  void OnNameChanged(MapLayer* layer, const sunvex::str_t& name);

  MapLayer* layer_;  // not owned
};

// Depth-first pre-order over the rows under a root: the root is skipped, its children have
// depth 0. Children of a collapsed node are passed over unless `walk_all` is set. The
// iterator stands on the first row once made; `Next` moves on and answers false at the
// end, where `current` is null. The tree must not change while an iterator walks it.
class LegendTreeIterator {
 public:
  LegendTreeIterator(LegendNode* root, bool walk_all);

  // Back to the first row.
  void Reset();
  bool Next();
  LegendNode* current() const { return current_; }
  int32_t depth() const { return depth_; }

 private:
  LegendNode* root_;
  std::vector<int32_t> indices_;
  std::vector<LegendNode*> nodes_;
  LegendNode* current_ = nullptr;
  int32_t depth_ = 0;
  bool walk_all_;
};
