// `GotoXYWnd`: the modal go-to window behind the map window's go-to button. The user types
// two coordinates, X and Y, as free text; OK centres the map view on that point at the
// current scale. Whether the two numbers are longitude and latitude in degrees or
// coordinates in the map's own units follows `app_settings().goto_degrees`. When a
// geographic position of the point is known, a check box ("Add pushpin", checked at first)
// offers to mark it; the map window adds that pushpin once the window has closed.
//
// A skinned dialog (close cross, OK and Cancel, the caption "gotoxy_header") of 240 x 142
// pixels: the labels "xlabel" and "ylabel", two fields framed by the panels "editx panel"
// and "edity panel" (16-pixel "Arial", 5-pixel margins, at most 255 characters), and below
// them the check box "add bookmark checkbox" (left out in map units when the map has no
// spatial reference). Tab moves between the fields; Enter is OK once both fields hold
// text, and otherwise moves the focus on to the empty field (the other one first), so that
// Enter after the first coordinate never acts on a value not typed yet; Esc is Cancel.
//
// OK parses both texts (`parse_coordinate_text`); a blank field shows
// "gotoxy_incorrect_string" and takes the focus (an empty field is not 0); a text that is no coordinate shows
// "gotoxy_incorrect_string", a point out of range "gotoxy_out_of_range" (degrees: -180 <= x
// <= 180, -90 <= y <= 90; map units: strictly inside the map's full extent), each under
// "gotoxy_error_header", and the window stays open with the texts as typed. Otherwise the
// view is centred on the point (reprojected from WGS84 in degrees mode), the map refreshed,
// and the window ends with 0; Cancel ends it with 1. A reprojection that fails leaves the
// point as typed, silently.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/point_rect.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/text_field.h"

namespace Pexlor::UI {
class MapHost;
}

namespace Pexlor::App {

// True when every unit is an ASCII digit, '.', '-' or '+' (an empty text is true).
bool is_numeric_text(std::u16string_view text);

// The value of one coordinate text, NaN when it is none:
// 1. every ',' reads as '.';
// 2. the hemisphere letters, tried in the order E W N S e w n s with the signs + - + - + -
//    + -: the first of this order found anywhere gives the sign (+ when none), and every
//    letter of the table is removed wherever it stands;
// 3. the rest is split at blanks and tabs (empty pieces dropped);
// 4. of the first three pieces each must be numeric text, else NaN; piece i adds
//    |v| / 60^i, v read as the longest leading decimal number of its first 32 units (none
//    reads as 0); a negative first value flips the sign;
// 5. the sum times the sign. Pieces after the third are ignored; no piece gives 0.
double parse_coordinate_text(std::u16string_view text);

class GotoXYWnd final : public UI::SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 240;
  static constexpr int32_t kHeight = 142;
  static constexpr size_t kMaxLength = 255;

  // `host` is the map window's interface (not owned); the window is run with `DoModal`.
  explicit GotoXYWnd(UI::MapHost* host);
  ~GotoXYWnd() override;

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  // True only when the check box exists and is checked and neither stored coordinate is NaN.
  bool IsAddPushpinChecked();
  // The point after a successful OK (WGS84 degrees, or NaN, NaN without a geographic
  // position); 0, 0 before.
  double x() const { return x_; }
  double y() const { return y_; }

  UI::TextField& x_field() { return fields_[0]; }
  UI::TextField& y_field() { return fields_[1]; }
  // The field that takes the keys: 0 the x field, 1 the y field.
  int32_t focused_field() const { return focus_; }
  // The text key of the last message OK showed (empty: none).
  const sunvex::str_t& last_message() const { return last_message_; }
  // How OK's message boxes are shown (tests replace it); by default a modal error box over
  // the window.
  std::function<void(const sunvex::str_t& text_key)> show_message;

 private:
  bool DegreesMode() const;
  bool FieldBlank(int32_t index);
  void Focus(int32_t index);
  void Message(const char16_t* key);

  UI::MapHost* host_;
  UI::TextField fields_[2];
  RectF panels_[2] = {RectF{0, 0, -1, -1}, RectF{0, 0, -1, -1}};
  float inset_ = 2.0f;
  float edit_height_ = 24.0f;
  double x_ = 0;
  double y_ = 0;
  int32_t focus_ = 0;
  UI::FieldPointer pointer_;
  sunvex::str_t last_message_;
};

}  // namespace Pexlor::App
