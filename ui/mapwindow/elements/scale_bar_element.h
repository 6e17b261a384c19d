// `ScaleBarElement` (type id 7003, element "SCALEBAR"): the map's scale as a representative
// fraction, "1:" and the scale denominator without digit grouping, in bold text with a
// white halo, in the map window's corner and on printed pages. It draws no bar.
//
// It listens to the extent changes of the transformation it was given, so the text follows
// every zoom, and it always writes the scale of the context it is painted in. All its sizes
// (font, halo, the text box's inset, the size it asks for) grow with the ratio of the
// context's DPI to that transformation's DPI: 6.25 times on a 600 DPI printer page from a
// 96 DPI screen. The units flag and unit names the map window and the settings window give
// it are kept and change nothing that it draws. User-interface thread only.
#pragma once

#include <cstdint>
#include <map>

#include "core/canvas.h"
#include "core/str.h"
#include "draw/display_transform.h"
#include "draw/draw_records.h"
#include "ui/mapwindow/elements/map_element.h"

namespace Pexlor::UI {

class ScaleBarElement : public PrintableElement {
 public:
  // The map window passes (its overlay context's transformation, 20, 7, 40, 20, 120): 120 x 40
  // pixels at (20, 7) before layout, font size 13. `d` takes no part in what is drawn. The
  // transformation is not owned and must outlive the element (null: a scale of 1 and no
  // listening).
  ScaleBarElement(DisplayTransform* transform, double x, double y, double height, double d, double width);
  ~ScaleBarElement() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return element_ids::kScaleBarElement; }

  RectF GetRect() override { return rect_; }
  void SetRect(const RectF* rect) override { rect_ = *rect; }
  // The construction size scaled by the context's DPI over the transformation's, truncated.
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override;
  bool NeedsRepaint() override { return needs_repaint_ != 0; }
  void Erase(DrawContext* dc) override;
  void Paint(DrawContext* dc, uint32_t flags) override;

  // Marks the element for erasing and repainting.
  void OnExtentChanged(DisplayTransform* transform);

  // What the map window and the settings window set (nothing drawn depends on them).
  void SetBritishUnits(bool on) { british_units_ = on ? 1 : 0; }
  bool british_units() const { return british_units_ != 0; }
  void SetUnitName(int32_t units_code, const sunvex::str_t& name) { unit_names_[units_code] = name; }
  // The name given for the units code, empty when none was.
  sunvex::str_t UnitName(int32_t units_code) const;

  // The text for a scale denominator: "1:" and the denominator truncated to an unsigned
  // integer, 1 when that is 0 (or the value is no positive number).
  static sunvex::str_t ScaleText(double denominator);

  const Font& font() const { return font_; }
  float inset() const { return inset_; }
  // The text and its anchor at the last paint that drew.
  const sunvex::str_t& last_text() const { return last_text_; }
  PointF last_anchor() const { return last_anchor_; }

 private:
  void ApplyStyle();
  void ScaleToContext(DrawContext* dc);
  double DpiRatio(DrawContext* dc) const;

  RectF rect_;
  Font font_;
  float inset_ = 4.0f;
  double height_;
  uint8_t needs_repaint_ = 0;
  uint8_t erase_pending_ = 0;
  DisplayTransform* transform_;
  double base_height_;
  float base_font_size_ = 0;
  float base_halo_ = 0;
  float base_inset_ = 0;
  RectF base_rect_;
  uint8_t british_units_ = 0;
  std::map<int32_t, sunvex::str_t> unit_names_;
  sunvex::str_t last_text_;
  PointF last_anchor_{0, 0};
};

}  // namespace Pexlor::UI
