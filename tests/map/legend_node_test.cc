// test-label: map ui
// The legend's tree model: the depth-first iterator, icons and the layer rows' captions.
#include "map/legend_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "map/group_layer.h"

namespace {

using sunvex::str_t;

// The caller owns the node until `AddChild` takes it and returns a plain pointer to it.
std::unique_ptr<LegendNode> node(const char16_t* caption) { return std::make_unique<LegendNode>(true, str_t(caption)); }

// Lists the rows as "caption:depth ". The root itself is not a row, so its children have depth 0.
std::string walk(LegendNode* root, bool walk_all) {
  std::string out;
  for (LegendTreeIterator it(root, walk_all); it.current() != nullptr; it.Next())
    out += std::string(it.current()->caption.narrow()) + ":" + std::to_string(it.depth()) + " ";
  return out;
}

TEST(LegendTreeIterator, WalksPreOrderSkippingCollapsedUnlessWalkingAll) {
  LegendNode root(true, str_t());
  LegendNode* a = root.AddChild(node(u"A"));
  // `AddChild` returns the new child, so the chained call puts A1x under A1, not beside it.
  a->AddChild(node(u"A1"))->AddChild(node(u"A1x"));
  a->AddChild(node(u"A2"));
  root.AddChild(node(u"B"));
  // A collapsed node keeps its own row but hides everything below: with A collapsed, A1x stays
  // hidden although A1 is expanded. Walking all ignores both flags.
  struct Case {
    bool a_expanded, a1_expanded, walk_all;
    const char* rows;
  } cases[] = {
      {true, true, false, "A:0 A1:1 A1x:2 A2:1 B:0 "},
      {false, true, false, "A:0 B:0 "},
      {false, false, true, "A:0 A1:1 A1x:2 A2:1 B:0 "},
      {true, false, false, "A:0 A1:1 A2:1 B:0 "},
  };
  for (const Case& c : cases) {
    a->expanded = c.a_expanded;
    a->ChildAt(0)->expanded = c.a1_expanded;
    EXPECT_EQ(walk(&root, c.walk_all), c.rows);
  }
  // `Reset` starts again at the first row.
  LegendTreeIterator it(&root, false);
  while (it.Next()) {
  }
  EXPECT_EQ(it.current(), nullptr);
  it.Reset();
  EXPECT_EQ(it.current(), a);
  EXPECT_EQ(a->GetParent(), &root);
}

TEST(LegendTreeIterator, EmptyRootHasNoRows) {
  LegendNode root(true, str_t());
  LegendTreeIterator it(&root, true);
  EXPECT_EQ(it.current(), nullptr);
  // Stepping past the end is allowed and returns false again.
  EXPECT_FALSE(it.Next());
  LegendTreeIterator none(nullptr, true);
  EXPECT_EQ(none.current(), nullptr);
}

TEST(LegendNode, IconsAreOwnCopies) {
  LegendNode n(false, str_t(u"class"));
  // A plain node answers only for its own type id; a layer row, tested below, answers for 5015 and
  // 5016.
  EXPECT_EQ(n.QueryType(5015), &n);
  EXPECT_EQ(n.QueryType(5016), nullptr);
  EXPECT_EQ(n.TypeId(), 5015);
  Bitmap picture;
  ASSERT_TRUE(sunvex::alloc_raster(&picture, 3, 2, kBitmap32));
  picture.pixels[0] = 7;
  n.SetIcon(&picture);
  ASSERT_NE(n.GetIcon(), nullptr);
  // Different buffers with equal content mean the pixels were copied, not shared.
  EXPECT_NE(n.GetIcon()->pixels, picture.pixels);
  EXPECT_EQ(n.GetIcon()->pixels[0], 7);
  picture.pixels[0] = 9;  // the node's copy does not follow
  EXPECT_EQ(n.GetIcon()->pixels[0], 7);
  // Its own icon again: still one good copy.
  n.SetIcon(n.GetIcon());
  // The argument was the node's own icon, so the copy has to be made before the old one is
  // released.
  ASSERT_NE(n.GetIcon(), nullptr);
  EXPECT_EQ(n.GetIcon()->width, 3);
  EXPECT_EQ(n.GetIcon()->pixels[0], 7);
  n.SetIcon(nullptr);
  EXPECT_EQ(n.GetIcon(), nullptr);
}

TEST(LayerLegendNode, FollowsTheLayersNameWhileItLives) {
  GroupLayer layer;
  layer.SetName(str_t(u"Roads"));
  auto row = std::make_unique<LayerLegendNode>(&layer);
  EXPECT_EQ(row->QueryType(5016), row.get());
  // The cast compares the address of the `LegendNode` base, which need not be that of the whole
  // object.
  EXPECT_EQ(row->QueryType(5015), static_cast<LegendNode*>(row.get()));
  EXPECT_EQ(row->has_check_box, 1);
  EXPECT_EQ(row->GetCaption().narrow(), std::string("Roads"));
  layer.SetName(str_t(u"Streets"));
  EXPECT_EQ(row->GetCaption().narrow(), std::string("Streets"));
  // The row subscribes when it is built and unsubscribes when destroyed. Otherwise the last rename
  // would call into a deleted node.
  EXPECT_EQ(layer.name_changed.count(), 1u);
  row.reset();
  EXPECT_EQ(layer.name_changed.count(), 0u);
  layer.SetName(str_t(u"Lanes"));  // reaches no node
}

TEST(LegendNode, ClearChildrenDropsLayerRows) {
  GroupLayer layer;
  LegendNode root(true, str_t());
  LegendNode* group = root.AddChild(std::make_unique<LayerLegendNode>(&layer));
  group->AddChild(std::make_unique<LayerLegendNode>(&layer));
  EXPECT_EQ(layer.name_changed.count(), 2u);
  // Clearing destroys the whole subtree, so the nested row unsubscribes too, and `group` must not
  // be used afterwards.
  root.ClearChildren();
  EXPECT_EQ(root.ChildCount(), 0);
  EXPECT_EQ(layer.name_changed.count(), 0u);
}

}  // namespace
