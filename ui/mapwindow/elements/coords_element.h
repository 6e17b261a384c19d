// `CoordsElement` (element "COORDSELEMENT"): the map coordinates of the mouse pointer in one
// line of text over the map, with a white halo: degrees, minutes and seconds with hemisphere
// letters for maps in decimal degrees (degrees mode), else the two numbers in map units with
// two decimals and the units' short name. It reports the base id 7002 (answers 7001 and
// 7002).
//
// The element reacts only to pointer moves, which it never consumes: each converts the
// pointer through the display transformation it was given, rewrites the line and asks for
// a repaint. The map window sets the units text, the letters and the degrees mode
// (ui/mapwindow/coords_text.h). User-interface thread only.
#pragma once

#include <cstdint>

#include "core/canvas.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "draw/draw_records.h"
#include "ui/mapwindow/coords_text.h"
#include "ui/mapwindow/elements/map_element.h"

namespace Pexlor::UI {

class CoordsElement : public PrintableElement {
 public:
  // `transform`: the overlay draw context's transformation (not owned; may be null, then
  // moves change nothing).
  explicit CoordsElement(DisplayTransform* transform);

  // The base's type id and query (7002; 7001 and 7002).

  RectF GetRect() override { return rect_; }
  void SetRect(const RectF* rect) override { rect_ = *rect; }
  // 300 wide; the font size (truncated) plus 10 high, whatever the context.
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;
  // Rewrites the line for the pointer; returns false, so the move reaches every element.
  bool OnMouseMove(const PointF* p, uint32_t buttons, bool ctrl, bool shift) override;

  void SetUnitsText(const sunvex::str_t& units) { units_text_ = units; }
  void SetLetters(const HemisphereLetters& letters) { letters_ = letters; }
  void SetDegreesMode(bool on) { degrees_mode_ = on ? 1 : 0; }

  const sunvex::str_t& units_text() const { return units_text_; }
  const HemisphereLetters& letters() const { return letters_; }
  bool degrees_mode() const { return degrees_mode_ != 0; }
  const sunvex::str_t& text() const { return text_; }
  const Font& font() const { return font_; }
  // The map point of the last pointer position.
  double map_x() const { return map_point_[0]; }
  double map_y() const { return map_point_[1]; }

 private:
  sunvex::str_t units_text_;
  DisplayTransform* transform_;
  double map_point_[2] = {0, 0};
  RectF rect_ = RectF::EmptyValue();
  uint8_t needs_repaint_ = 0;
  uint8_t erase_pending_ = 0;
  Font font_;
  float inset_ = 4.0f;
  sunvex::str_t text_;
  HemisphereLetters letters_;
  uint8_t degrees_mode_ = 0;
};

}  // namespace Pexlor::UI
