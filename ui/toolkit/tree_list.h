// `TreeList`: the scrolling tree of the legend. Each visible node of a `LegendNode` tree
// (map/legend_node.h) is one row: an expand triangle when the node has children, a check
// box picture when it has a check box, its icon when it has one, and its caption. A click
// on a triangle expands or collapses the node, a click on a check box flips it; a double
// click elsewhere on a row expands or collapses it. The owner (the legend panel) fills the
// tree under `root()` and listens to the three events.
//
// Row layout: rows follow each other without gaps in the iterator's visible order, each as
// wide as the widget and as high as `GetRowSize`; row k of the host rectangle R starts at
// x = R.x0 + b and y = R.y0 + b - s + the heights of the rows before it (b the frame
// border, s the scroll position). Within a row, from the left: the indent (depth x the
// box width x 2 / 5), a column as wide as the triangle (left empty for a leaf, so leaves
// line up with their siblings' triangles), the check box, the icon column (as wide as the
// widest icon among the row and its siblings, left empty where a row has none, so that
// sibling captions line up),
// BaseSize of space and the caption, cut with an ellipsis to the room left. Pictures are placed on whole pixels,
// so they are drawn 1:1 and stay sharp.
//
// The check box pictures are the style's "toc_checkbox" and "toc_checkbox_empty" (black
// and white artwork with alpha), tinted at construction: black takes the pen colour and
// white the brush colour of the checked-enabled or checked-disabled style. The caption of
// a disabled node (a layer outside its scale range) is drawn in the checked-disabled pen
// colour, so that the whole row reads as greyed.
//
// The content height is cached; expanding or collapsing a node marks it stale, and so does
// `InvalidateContentHeight`, which an owner that rebuilds the tree must call.
#pragma once

#include <cstdint>

#include "core/bitmap.h"
#include "core/delegate.h"
#include "core/event.h"
#include "draw/draw_records.h"
#include "map/legend_node.h"
#include "ui/toolkit/scroll_view.h"
#include "ui/toolkit/style_sheet.h"

namespace Pexlor::UI {

// What a tree list is drawn with; `FromSheet` reads the style names the legend uses.
struct TreeListLook {
  Pen base_pen;  // "PenBase": sets the frame border
  Brush base_brush;  // "BrushBase": the background gradient
  Font text_font;  // "FontText"
  Pen expanded_pen;  // "PenExpanded" / "BrushExpanded": triangle of an expanded node
  Brush expanded_brush;
  Pen collapsed_pen;  // "PenCollapsed" / "BrushCollapsed"
  Brush collapsed_brush;
  Pen checked_enabled_pen;  // "PenCheckedEnabled" / "BrushCheckedEnabled"
  Brush checked_enabled_brush;
  Pen checked_disabled_pen;  // "PenCheckedDisabled" / "BrushCheckedDisabled"
  Brush checked_disabled_brush;
  Pen unchecked_enabled_pen;  // "PenUncheckedEnabled" / ...: the vector check box only
  Brush unchecked_enabled_brush;
  Pen unchecked_disabled_pen;
  Brush unchecked_disabled_brush;
  Pen sel_pen;  // "PenSel" / "BrushSel": the scroll bar's thumb
  Brush sel_brush;
  Bitmap checkbox;  // "toc_checkbox"
  Bitmap checkbox_empty;  // "toc_checkbox_empty"
  int32_t base_size = 0;  // "BaseSize"
  int32_t bar_width = 0;  // "ScrollBarSize"

  static TreeListLook FromSheet(const StyleSheet& sheet);
};

class TreeList : public ScrollView {
 public:
  using node_event = event_t<Pexlor::delegate1_t<LegendNode*>>;

  // Where a point falls in the tree.
  enum class HitPart { kNone, kRow, kExpandBox, kCheckBox };
  struct Hit {
    LegendNode* node = nullptr;
    int32_t depth = 0;
    RectF row = RectF::EmptyValue();
    HitPart part = HitPart::kNone;
  };

  TreeList(const TreeListLook& look, const RectF& rect);
  ~TreeList() override;

  // Answers 6016, 6009 and 6000.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  // The widest and the tallest row over every node, collapsed ones included.
  PointF GetMinimumSize() override;
  void Paint(RectF area) override;
  // A triangle expands or collapses, a check box flips; always handled.
  bool OnClick(PointF p, int32_t button) override;
  // A row hit outside the triangle and the check box expands or collapses; always handled.
  bool OnItemDoubleClick(PointF p, int32_t button) override;
  int32_t GetContentHeight() override;

  virtual PointF MeasureNode(LegendNode* node, int32_t depth);
  // `MeasureNode` with the widget's own width.
  virtual PointF GetRowSize(LegendNode* node, int32_t depth);
  virtual void PaintNode(LegendNode* node, int32_t depth, RectF row, RectF area);
  virtual int32_t GetIndent(int32_t depth);
  virtual PointF GetExpandBoxSize();
  virtual PointF GetCheckBoxSize();
  virtual void DrawExpandBox(uint8_t expanded, RectF rect);
  // The check box drawn as two squares (the painting uses `DrawCheckPicture`).
  virtual void DrawCheckBox(uint8_t checked, uint8_t enabled, RectF rect);
  virtual void DrawCheckPicture(uint8_t checked, uint8_t enabled, RectF rect);
  // The node's row in host coordinates, or (0, 0, -1, -1) when it is not a visible row.
  virtual RectF GetNodeRect(LegendNode* node);

  // The row and part under p (host coordinates).
  Hit HitTest(PointF p);
  // Flips the node's expansion as a click on its triangle does (events and repaint).
  void ToggleExpansion(LegendNode* node);
  // Marks the cached content height stale.
  void InvalidateContentHeight() { height_stale_ = 1; }

  LegendNode* root() { return &root_; }
  const TreeListLook& look() const { return look_; }

  node_event check_toggled;
  node_event expand_toggling;
  node_event expand_toggled;

 private:
  // The caption's measured width and height (0 for an empty caption or without a canvas).
  PointF MeasureCaption(const LegendNode* node);
  // Calls `visit(node, depth, row)` for each visible row in order until it returns false.
  template <class Visit>
  void ForEachRow(Visit visit);
  // The width of the node's icon column: the widest icon among the node and its siblings,
  // so that sibling captions start at the same place whether a row has an icon or not.
  int32_t IconColumn(const LegendNode* node);

  TreeListLook look_;
  Font disabled_font_;  // the text font in the checked-disabled pen colour
  LegendNode root_;
  Bitmap checked_enabled_;
  Bitmap checked_disabled_;
  Bitmap unchecked_enabled_;
  Bitmap unchecked_disabled_;
  FittedTextCache fitted_;  // captions per node
  uint8_t height_stale_ = 1;
  int32_t content_height_ = 0;
};

}  // namespace Pexlor::UI
