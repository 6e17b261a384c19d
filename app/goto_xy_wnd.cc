/*
 * Parses two typed coordinate texts and moves the map view's centre to the point they name. The
 * parsing functions know nothing of the window; the dialog lays out labels, fields and check box,
 * sends keys to the field held in focus_, and on OK tests for blank, unparsable and out-of-range
 * input in that order before it touches the view. OnOK works with two copies of the point: cx and
 * cy in the view's units for centring, and x_ and y_, which end as the geographic position that
 * the caller reads after the window has closed.
 */
#include "app/goto_xy_wnd.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "draw/display_transform.h"
#include "geodata/spatial_reference.h"
#include "map/map_object.h"
#include "ui/mapwindow/map_host.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace Pexlor::App {

using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using sunvex::str_t;

namespace {

// Stands both for a text that is no coordinate and for a point without a geographic position. NaN
// is unequal even to itself, so test it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Hemisphere {
  char16_t letter;
  double sign;
};
// The order of the entries is part of the parsing rule: the first entry present in the text
// decides the sign, not the first letter typed. "5N 3W" takes W, because W stands before N here.
constexpr Hemisphere kHemispheres[] = {{u'E', 1}, {u'W', -1}, {u'N', 1}, {u'S', -1},
                                       {u'e', 1}, {u'w', -1}, {u'n', 1}, {u's', -1}};

bool is_hemisphere(char16_t c) {
  for (const Hemisphere& h : kHemispheres)
    if (h.letter == c) return true;
  return false;
}

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// The longest leading decimal number of the piece's first 32 units, as strtod reads it (an
// optional sign, then digits with at most one point); 0 when none is there. The piece is
// numeric text, so no letters, exponents or special values can occur.
double leading_number(std::u16string_view piece) {
  // The narrowing cast loses nothing here, because is_numeric_text has let through only ASCII
  // digits, points and signs.
  std::string narrow;
  for (size_t i = 0; i < piece.size() && i < 32; ++i) narrow.push_back(static_cast<char>(piece[i]));
  size_t at = 0;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no leading '+'.
  if (at < narrow.size() && (narrow[at] == '+' || narrow[at] == '-')) negative = narrow[at++] == '-';
  // from_chars takes a '-' of its own: a second sign means no number at all.
  if (at >= narrow.size() || narrow[at] == '+' || narrow[at] == '-') return 0;
  double v = 0;
  // Reading stops at the first character that does not continue the number, so "1.2.3" gives 1.2
  // and "12-5" gives 12.
  const auto r = std::from_chars(narrow.data() + at, narrow.data() + narrow.size(), v, std::chars_format::fixed);
  // A piece without digits, such as ".", ends here and counts as 0, not as an error.
  if (r.ec != std::errc()) return 0;
  return negative ? -v : v;
}

}  // namespace

// Checks the characters, not their arrangement: "1-2" passes too, and leading_number then decides
// what it is worth.
bool is_numeric_text(std::u16string_view text) {
  for (const char16_t c : text)
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+')) return false;
  return true;
}

double parse_coordinate_text(std::u16string_view typed) {
  // Works on a copy because commas are rewritten in place. A comma is therefore a decimal point
  // and no separator: "10,20" is the one number 10.2.
  std::u16string text(typed);
  for (char16_t& c : text)
    if (c == u',') c = u'.';
  double sign = 1;
  for (const Hemisphere& h : kHemispheres) {
    if (text.find(h.letter) != std::u16string::npos) {
      sign = h.sign;
      break;
    }
  }
  // A removed letter leaves no gap, so "12N30" becomes the single piece "1230", while "12N 30"
  // stays two pieces.
  std::u16string rest;
  rest.reserve(text.size());
  for (const char16_t c : text)
    if (!is_hemisphere(c)) rest.push_back(c);

  double sum = 0;
  int32_t index = 0;
  size_t at = 0;
  // Up to three pieces are read as a base-60 number: "55 30 36" gives 55 + 30/60 + 36/3600 =
  // 55.51.
  while (at < rest.size() && index < 3) {
    while (at < rest.size() && (rest[at] == u' ' || rest[at] == u'\t')) ++at;
    size_t end = at;
    while (end < rest.size() && rest[end] != u' ' && rest[end] != u'\t') ++end;
    std::u16string_view piece(rest.data() + at, end - at);
    at = end;
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    // Trailing blanks, or a piece made of line breaks alone, leave nothing after trimming.
    // Skipping it before ++index keeps the next number's power of 60 right.
    if (piece.empty()) continue;
    if (!is_numeric_text(piece)) return kNaN;
    const double v = leading_number(piece);
    // A minus combines with the hemisphere letter: in "-10 W" the W gives -1, the minus flips it,
    // and the result is +10. The sum itself uses magnitudes.
    if (v < 0 && index == 0) sign = -sign;
    sum += std::fabs(v) / std::pow(60.0, index);
    ++index;
  }
  return sum * sign;
}

// --- GotoXYWnd ---

GotoXYWnd::GotoXYWnd(UI::MapHost* host) : SkinnedWnd(true, true, str_t(u"gotoxy_header"), true), host_(host) {
  // Default way to show an error. Without a window system nothing appears, but Message has already
  // recorded the key.
  show_message = [this](const str_t& key) {
    platform::WindowSystem* sys = system();
    if (sys == nullptr) return;
    UI::MessageWnd box(str_t(u"gotoxy_error_header"), 0, UI::translate(key));
    box.DoModal(*sys, GetHwnd());
  };
}

GotoXYWnd::~GotoXYWnd() = default;

bool GotoXYWnd::DegreesMode() const { return UI::app_settings().goto_degrees; }

void GotoXYWnd::OnInit() {
  // LayoutContent reads both values: the width of the frame left around a field, and the height of
  // its panel.
  inset_ = 2.0f;
  edit_height_ = 24.0f;
  ResizeAboutCentre(kWidth, kHeight);
  for (UI::TextField& f : fields_) {
    f.font.face = str_t(u"Arial");
    f.font.size = 16;
    f.SetMargins(5, 5);
    f.SetLimit(kMaxLength);
  }
  Focus(0);
}

void GotoXYWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float m = metrics().margin, title = 28.0f;
  const bool degrees = DegreesMode();
  const float max_label = c.x1 - c.x0 - 4 * m;
  const int32_t xi = SetStaticText(str_t(u"xlabel"),
                                   UI::translate(degrees ? u"gotoxy_xlabel_degrees" : u"gotoxy_xlabel"), first,
                                   &control_font, c.x0 + 3 * m, c.y0 + title + 2 * m, max_label);
  const RectF xl = ElementAt(xi).rect;
  const int32_t yi = SetStaticText(str_t(u"ylabel"),
                                   UI::translate(degrees ? u"gotoxy_ylabel_degrees" : u"gotoxy_ylabel"), first,
                                   &control_font, xl.x0, xl.y1 + 3 * m, max_label);
  const RectF yl = ElementAt(yi).rect;

  // Both fields start to the right of the wider label, so they line up whatever the language makes
  // of the texts.
  const float left = std::max(xl.x1, yl.x1) + 2 * m, right = c.x1 - m;
  const float xc = (xl.y0 + xl.y1) / 2;
  // Edges are cut to whole pixels: with a centre at 50.5 and a height of 24 the panel runs from 38
  // to 62.
  RectF px{left, std::trunc(xc - edit_height_ / 2), right, std::trunc(xc + edit_height_ / 2)};
  // A whole-pixel offset gives the second panel the same height and the same sharp edges as the
  // first.
  const float dy = std::trunc((yl.y0 + yl.y1) / 2 - xc);
  RectF py{px.x0, px.y0 + dy, px.x1, px.y1 + dy};
  panels_[0] = px;
  panels_[1] = py;
  SetPanel(str_t(u"editx panel"), px, str_t(), str_t(), first);
  SetPanel(str_t(u"edity panel"), py, str_t(), str_t(), first);
  for (int i = 0; i < 2; ++i) {
    const RectF& p = panels_[i];
    fields_[i].SetRect(RectF{p.x0 + inset_, p.y0 + inset_, p.x1 - inset_, p.y1 - inset_});
  }

  DisplayTransform* t = host_ != nullptr ? host_->GetDisplayTransform() : nullptr;
  // Without a spatial reference no geographic position can be worked out, so no pushpin is
  // offered.
  if (!degrees && (t == nullptr || t->spatial_reference == nullptr)) return;
  const str_t box(u"add bookmark checkbox");
  const bool exists = FindIndex(box) >= 0;
  // The box is created at the first layout or not at all; later layouts only move one that exists.
  if (!first && !exists) return;
  SetCheckBox(box, first, true, xl.x0, py.y1 + m, c.x1 - c.x0 - 2 * m, UI::translate(u"gotoxy_add_bookmark"));
}

// Draws nothing itself: the fields are painted over the finished face in on_event.
bool GotoXYWnd::DrawElement(int32_t, int32_t, uint8_t) { return false; }

bool GotoXYWnd::IsAddPushpinChecked() {
  const UI::SkinElement* box = FindElement(str_t(u"add bookmark checkbox"));
  return box != nullptr && box->checked != 0 && !std::isnan(x_) && !std::isnan(y_);
}

void GotoXYWnd::Message(const char16_t* key) {
  // Recorded before the handler runs, so last_message() is right even while a modal box is still
  // open or when no handler is set.
  last_message_ = str_t(key);
  if (show_message) show_message(last_message_);
}

// True when the field holds nothing but blanks: the user typed no coordinate there.
bool GotoXYWnd::FieldBlank(int32_t index) {
  for (const char16_t c : fields_[index].text())
    if (!is_space(c)) return false;
  return true;
}

void GotoXYWnd::OnOK() {
  // An empty field is no coordinate: the view never moves, and no pin is added, for a value
  // the user did not type.
  for (int32_t i = 0; i < 2; ++i) {
    // Must come before parsing, because parse_coordinate_text turns a blank text into 0, a valid
    // coordinate.
    if (FieldBlank(i)) {
      Focus(i);
      Invalidate();
      Message(u"gotoxy_incorrect_string");
      return;
    }
  }
  x_ = parse_coordinate_text(fields_[0].text());
  y_ = parse_coordinate_text(fields_[1].text());
  if (std::isnan(x_) || std::isnan(y_)) {
    Message(u"gotoxy_incorrect_string");
    return;
  }
  const bool degrees = DegreesMode();
  DisplayTransform* t = host_ != nullptr ? host_->GetDisplayTransform() : nullptr;
  if (degrees) {
    if (!(x_ >= -180 && x_ <= 180 && y_ >= -90 && y_ <= 90)) {
      Message(u"gotoxy_out_of_range");
      return;
    }
  } else {
    MapObject* map = host_ != nullptr ? host_->GetMap() : nullptr;
    // Having no map counts as out of range too, since there is no extent to test against.
    if (map == nullptr || !map->GetFullExtent().contains(x_, y_)) {
      Message(u"gotoxy_out_of_range");
      return;
    }
  }
  // The arguments of TransformPoint are target first, source second. In degrees mode the typed
  // values already are the geographic position and the copy goes to the view's reference; in map
  // units the copy is right and x_, y_ are converted.
  double cx = x_, cy = y_;
  SpatialReference* reference = t != nullptr ? t->spatial_reference : nullptr;
  SpatialReference* geographic = SpatialReferenceCache::Instance().DefaultGeographic();
  if (degrees) {
    SpatialReference::TransformPoint(reference, geographic, &cx, &cy);
  } else if (reference != nullptr) {
    SpatialReference::TransformPoint(geographic, reference, &x_, &y_);
  } else {
    // The view can still be centred in its own units; the NaN values stop IsAddPushpinChecked from
    // reporting a pin.
    x_ = y_ = kNaN;
  }
  if (t != nullptr) {
    // Passing the present scale back moves the centre without zooming. host_ needs no test here,
    // as t came from it.
    t->SetCentreAndScale(cx, cy, t->scale);
    host_->Refresh(nullptr, false);
  }
  StopAnimationIfSettled();
  EndDialog(0);
}

void GotoXYWnd::OnCancel() {
  StopAnimationIfSettled();
  EndDialog(1);
}

// Keeps focus_, which on_event uses to route keys and text, in step with the fields' own flags.
// Set focus through this method, or typed text goes to another field than the one marked.
void GotoXYWnd::Focus(int32_t index) {
  focus_ = index;
  fields_[0].SetFocus(index == 0);
  fields_[1].SetFocus(index == 1);
}

bool GotoXYWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kKeyDown: {
      if (e.key == platform::kVkTab) {
        // From the x field to the y field, from anywhere else to the x field; the key
        // itself reaches neither.
        Focus(focus_ == 0 ? 1 : 0);
        Invalidate();
        return true;
      }
      if (e.key == platform::kVkReturn && !e.repeat) {
        // Enter presses OK only when both fields are filled; otherwise it moves on to the
        // empty one (the partner first), as Tab does, and OK is not pressed.
        const int32_t other = focus_ == 0 ? 1 : 0;
        const int32_t empty = FieldBlank(other) ? other : FieldBlank(focus_) ? focus_ : -1;
        if (empty < 0) return false;
        Focus(empty);
        Invalidate();
        return true;
      }
      // Neither key is offered to the field. False reports them as not handled, which leaves them
      // to the dialog's OK and Cancel.
      if (e.key == platform::kVkEscape || e.key == platform::kVkReturn) return false;
      const bool used = fields_[focus_].OnKeyDown(e.key, e.keys);
      if (used) Invalidate();
      return used;
    }
    case EventKind::kText:
      fields_[focus_].OnText(e.text);
      Invalidate();
      return true;
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
    case EventKind::kMouseMove:
    case EventKind::kButtonUp:
      // The callback moves focus_ along with a press in a field. Pointer events that the fields do
      // not take go on to the base class.
      if (pointer_.OnEvent(*this, system, window, e, {&fields_[0], &fields_[1]}, [this](int32_t i) { Focus(i); }))
        return true;
      break;
    case EventKind::kPaint: {
      // The dialog's face first, then the two fields over it, as controls over their dialog.
      const bool handled = SkinnedWnd::on_event(system, window, e);
      UI::paint_fields_over(e.surface, {&fields_[0], &fields_[1]});
      return handled;
    }
    default:
      break;
  }
  return SkinnedWnd::on_event(system, window, e);
}

}  // namespace Pexlor::App
