/*
 * Edits, measures and paints a text box on a canvas, with a selection, password bullets and limits
 * in units and in bytes. The text is UTF-16; caret_ and anchor_ are unit indexes into it and the
 * selection lies between them. Typing, deleting and SetText meet in ReplaceSelection, which
 * filters the input, applies both limits and calls on_change. Paint scrolls to the caret before it
 * draws, so editing code does not have to. FieldPointer routes mouse events to one of several
 * fields and remembers which one is being dragged in.
 */
#include "ui/toolkit/text_field.h"

#include <algorithm>
#include <cmath>

#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "platform/window.h"
#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::UI {

namespace text_field_detail {

bool high_surrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool low_surrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Volatile stores, so that wiping a secret is not optimised away.
void wipe_units(std::u16string& s) {
  volatile char16_t* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

// The UTF-8 length of a unit (a surrogate pair is 4 bytes, 2 for each half).
size_t utf8_bytes(char16_t c) {
  // 'A' counts 1, U+00E9 counts 2 and U+20AC counts 3.
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (high_surrogate(c) || low_surrogate(c)) return 2;
  return 3;
}

size_t utf8_length(std::u16string_view s) {
  size_t n = 0;
  for (const char16_t c : s) n += utf8_bytes(c);
  return n;
}

}  // namespace text_field_detail

TextField::TextField() {
  font.size = 16;
  font.face = sunvex::str_t(u"Arial");
}

TextField::~TextField() { Wipe(); }

void TextField::SetLimit(size_t units) {
  limit_ = units;
  if (text_.size() > limit_) {
    size_t cut = limit_;
    // Never keeps half a pair: with a limit of 3 and a text of two letters and a surrogate pair,
    // unit 2 is a high surrogate, so the cut moves back to 2.
    if (cut > 0 && text_field_detail::high_surrogate(text_[cut - 1])) --cut;
    text_.resize(cut);
  }
  caret_ = std::min(caret_, text_.size());
  anchor_ = std::min(anchor_, text_.size());
}

void TextField::SetByteLimit(size_t bytes) {
  byte_limit_ = bytes;
  // A longer text is cut at the last whole character that fits.
  size_t total = 0, cut = 0;
  while (cut < text_.size()) {
    // A high surrogate is weighed together with the unit after it, so the cut cannot fall inside a
    // pair. With a limit of 5, characters of 1, 3 and 3 bytes keep the first two, 4 bytes in all.
    const size_t step = cut + 1 < text_.size() && text_field_detail::high_surrogate(text_[cut]) ? 2 : 1;
    size_t need = 0;
    for (size_t i = cut; i < cut + step; ++i) need += text_field_detail::utf8_bytes(text_[i]);
    if (total + need > byte_limit_) break;
    total += need;
    cut += step;
  }
  text_.resize(cut);
  caret_ = std::min(caret_, text_.size());
  anchor_ = std::min(anchor_, text_.size());
}

// `text` must not be a view into this field's own text, because Wipe zeroes that before `text` is
// read. The limits and the character filter apply as for typing. An empty `text` leaves nothing to
// insert, so on_change is not called for it.
void TextField::SetText(std::u16string_view text) {
  Wipe();
  caret_ = anchor_ = 0;
  ReplaceSelection(text);
  scroll_x_ = scroll_y_ = 0;
}

void TextField::Wipe() {
  // The units are zeroed while the string still has its length; clear() alone would leave the
  // characters in the buffer.
  text_field_detail::wipe_units(text_);
  text_.clear();
  caret_ = anchor_ = 0;
}

void TextField::Select(size_t anchor, size_t caret) {
  anchor_ = std::min(anchor, text_.size());
  caret_ = std::min(caret, text_.size());
}

std::u16string TextField::Shown() const {
  if (!password_) return text_;
  // One bullet for each unit, not for each character, so that indexes into text_ also fit the
  // shown string. A surrogate pair therefore shows as two bullets.
  return std::u16string(text_.size(), kBullet);
}

// --- lines and positions ---

size_t TextField::LineCount() const {
  if (!multi_line_) return 1;
  // A text that ends in a line break has an empty last line: "a\n" gives 2.
  return 1 + static_cast<size_t>(std::count(text_.begin(), text_.end(), u'\n'));
}

// The end excludes the line break: "ab\ncd" gives {0, 2} and {3, 5}. An index past the last line
// yields the last line.
TextField::Line TextField::LineAt(size_t index) const {
  if (!multi_line_) return {0, text_.size()};
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t nl = text_.find(u'\n', start);
    if (nl == std::u16string::npos) break;
    start = nl + 1;
  }
  const size_t nl = text_.find(u'\n', start);
  return {start, nl == std::u16string::npos ? text_.size() : nl};
}

// Counts the breaks before `pos`, so a position on a break still belongs to the line it closes,
// and the one after it to the next line. `pos` must not exceed the text length.
size_t TextField::LineOf(size_t pos) const {
  if (!multi_line_) return 0;
  return static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(pos), u'\n'));
}

size_t TextField::Prev(size_t pos) const {
  if (pos == 0) return 0;
  --pos;
  // Steps over a whole surrogate pair, so that the caret does not stop between its halves; Next
  // does the same forwards.
  if (pos > 0 && text_field_detail::low_surrogate(text_[pos]) && text_field_detail::high_surrogate(text_[pos - 1])) --pos;
  return pos;
}

size_t TextField::Next(size_t pos) const {
  if (pos >= text_.size()) return text_.size();
  ++pos;
  if (pos < text_.size() && text_field_detail::low_surrogate(text_[pos]) && text_field_detail::high_surrogate(text_[pos - 1])) ++pos;
  return pos;
}

void TextField::MoveCaret(size_t pos, bool extend) {
  caret_ = std::min(pos, text_.size());
  // Leaving the anchor in place is what makes or extends a selection; otherwise the selection
  // collapses onto the caret.
  if (!extend) anchor_ = caret_;
}

void TextField::ReplaceSelection(std::u16string_view with) {
  std::u16string clean;
  clean.reserve(with.size());
  for (char16_t c : with) {
    // Line breaks survive only in a multi-line field. Other control characters are dropped, so
    // "\r\n" becomes "\n" and a tab disappears.
    if (c == u'\n' && multi_line_) {
      clean += c;
    } else if (c >= 0x20 && c != 0x7F) {
      clean += c;
    }
  }
  const size_t start = selection_start(), end = selection_end();
  // The inner min keeps the unsigned subtraction from wrapping when the kept text is already over
  // the limit. With a limit of 10, a text of 9 and 2 units selected, 7 are kept and there is room
  // for 3.
  const size_t room = limit_ - std::min(limit_, text_.size() - (end - start));
  size_t take = std::min(room, clean.size());
  if (take > 0 && take < clean.size() && text_field_detail::high_surrogate(clean[take - 1])) --take;
  if (byte_limit_ != kNoByteLimit) {
    // What the text keeps plus whole characters of the new text, as far as the bytes allow.
    const std::u16string_view kept(text_);
    size_t bytes = text_field_detail::utf8_length(kept.substr(0, start)) + text_field_detail::utf8_length(kept.substr(end));
    size_t fits = 0;
    while (fits < take) {
      const size_t step = fits + 1 < take && text_field_detail::high_surrogate(clean[fits]) ? 2 : 1;
      size_t need = 0;
      for (size_t i = fits; i < fits + step; ++i) need += text_field_detail::utf8_bytes(clean[i]);
      if (bytes + need > byte_limit_) break;
      bytes += need;
      fits += step;
    }
    take = fits;
  }
  // Without a selection and with nothing to insert, the text is unchanged and on_change stays
  // silent. With a selection the code goes on, so the selected text is removed even if none of the
  // new text fits.
  if (start == end && take == 0) return;
  text_.replace(start, end - start, clean, 0, take);
  text_field_detail::wipe_units(clean);
  caret_ = anchor_ = start + take;
  // Called last, so the handler sees the new text and caret.
  if (on_change) on_change();
}

// --- input ---

bool TextField::OnKeyDown(int32_t key, uint32_t keys) {
  const bool shift = (keys & platform::kKeyShift) != 0;
  const bool control = (keys & platform::kKeyControl) != 0;
  switch (key) {
    case platform::kVkReturn:
      // In a single-line field Return falls through to on_key, like Escape and Tab.
      if (multi_line_) {
        ReplaceSelection(u"\n");
        return true;
      }
      [[fallthrough]];
    case platform::kVkEscape:
    case platform::kVkTab:
      if (on_key) on_key(key, keys);
      return true;
    case platform::kVkLeft:
      // Without Shift, an arrow key first collapses a selection to its edge on that side instead
      // of moving by a character.
      if (!shift && selection_start() != selection_end()) {
        MoveCaret(selection_start(), false);
      } else {
        MoveCaret(Prev(caret_), shift);
      }
      return true;
    case platform::kVkRight:
      if (!shift && selection_start() != selection_end()) {
        MoveCaret(selection_end(), false);
      } else {
        MoveCaret(Next(caret_), shift);
      }
      return true;
    case platform::kVkHome: {
      const Line line = control ? Line{0, 0} : LineAt(LineOf(caret_));
      MoveCaret(line.start, shift);
      return true;
    }
    case platform::kVkEnd: {
      const Line line = control ? Line{0, text_.size()} : LineAt(LineOf(caret_));
      MoveCaret(control ? text_.size() : line.end, shift);
      return true;
    }
    case platform::kVkUp:
    case platform::kVkDown: {
      if (!multi_line_) return false;
      const size_t index = LineOf(caret_);
      // Already on the first or last line: the key is consumed and the caret stays.
      if ((key == platform::kVkUp && index == 0) || (key == platform::kVkDown && index + 1 >= LineCount())) return true;
      // The column is counted in units, not pixels, and is cut to the target's length. In
      // "abcd\nxy", Down from position 3 aims at 5 + 3 and lands at 7, the end of "xy".
      const size_t column = caret_ - LineAt(index).start;
      const Line target = LineAt(key == platform::kVkUp ? index - 1 : index + 1);
      size_t pos = std::min(target.start + column, target.end);
      // The same column can fall between the halves of a pair on the target line; step back to its
      // start.
      if (pos > target.start && pos < text_.size() && text_field_detail::low_surrogate(text_[pos])) --pos;
      MoveCaret(pos, shift);
      return true;
    }
    case platform::kVkBack:
      // Selects the character before the caret, so that ReplaceSelection deletes it. At the start
      // of the text Prev returns 0, the selection stays empty and nothing happens.
      if (selection_start() == selection_end()) anchor_ = Prev(caret_);
      ReplaceSelection(u"");
      return true;
    case platform::kVkDelete:
      if (selection_start() == selection_end()) anchor_ = Next(caret_);
      ReplaceSelection(u"");
      return true;
    case 'A':
      if (!control) return false;
      Select(0, text_.size());
      return true;
    default:
      return false;
  }
}

void TextField::OnText(std::u16string_view typed) { ReplaceSelection(typed); }

// --- measuring ---

float TextField::LineHeight(Canvas& canvas) {
  float height = 0;
  canvas.GetFontMetrics(font, &height, nullptr, nullptr);
  // HitTest divides by this height, so a canvas that reports none gets the font size instead.
  return height > 0 ? height : font.size;
}

float TextField::Advance(Canvas& canvas, size_t from, size_t to) {
  if (to <= from) return 0;
  // Measures what is displayed, bullets in a password field, so that caret, selection and hit
  // tests line up with the painted text.
  const std::u16string shown = Shown();
  float width = 0;
  canvas.MeasureText(font, shown.data() + from, static_cast<int32_t>(to - from), &width, nullptr, nullptr);
  return width;
}

size_t TextField::HitTest(Canvas& canvas, PointF p) {
  const float lh = LineHeight(canvas);
  size_t index = 0;
  if (multi_line_) {
    // The 1 matches the top inset that Paint gives a multi-line field. Points above the first line
    // or below the last count as on that line.
    const float row = (p.y - rect_.y0 - 1 + scroll_y_) / lh;
    index = row <= 0 ? 0 : std::min(LineCount() - 1, static_cast<size_t>(row));
  }
  const Line line = LineAt(index);
  const float x = p.x - (rect_.x0 + margin_left_) + scroll_x_;
  size_t best = line.start;
  float best_distance = std::fabs(x);
  // Looks for the character boundary nearest to x; a tie keeps the left one. With boundaries at 0,
  // 8 and 16 and x at 11, the distances are 11, 3 and 5, so the second wins. On an empty line the
  // loop does not run and its start is returned.
  for (size_t pos = Next(line.start); pos <= line.end && pos > line.start; pos = Next(pos)) {
    const float d = std::fabs(x - Advance(canvas, line.start, pos));
    if (d < best_distance) {
      best_distance = d;
      best = pos;
    }
    // At the end of the text Next returns the same position, so without this the loop would not
    // end.
    if (pos == line.end) break;
  }
  return best;
}

void TextField::OnMouseDown(Canvas& canvas, PointF p, bool extend) { MoveCaret(HitTest(canvas, p), extend); }

void TextField::OnMouseDrag(Canvas& canvas, PointF p) { MoveCaret(HitTest(canvas, p), true); }

void TextField::ScrollToCaret(Canvas& canvas) {
  const float width = std::max(1.0f, rect_.x1 - rect_.x0 - margin_left_ - margin_right_);
  const Line line = LineAt(LineOf(caret_));
  const float caret_x = Advance(canvas, line.start, caret_);
  // One pixel is reserved for the caret bar. With a width of 100 and the caret at 130, the scroll
  // becomes 31 and the bar stands at 99, the last visible pixel.
  if (caret_x - scroll_x_ > width - 1) scroll_x_ = caret_x - width + 1;
  if (caret_x < scroll_x_) scroll_x_ = caret_x;
  if (multi_line_) {
    const float lh = LineHeight(canvas);
    // At least one line high, so a field lower than its line still scrolls to the top of the
    // caret's line.
    const float height = std::max(lh, rect_.y1 - rect_.y0 - 2);
    const float top = static_cast<float>(LineOf(caret_)) * lh;
    if (top + lh - scroll_y_ > height) scroll_y_ = top + lh - height;
    if (top < scroll_y_) scroll_y_ = top;
  }
}

// --- drawing ---

void TextField::Paint(Canvas& canvas) {
  if (rect_.x1 <= rect_.x0 || rect_.y1 <= rect_.y0) return;
  canvas.Clear(back_colour, &rect_);
  canvas.SetClipRect(rect_);
  // Must come before x0 and first_y, which are computed from the scroll offsets it updates.
  ScrollToCaret(canvas);
  const float lh = LineHeight(canvas);
  const std::u16string shown = Shown();
  const float x0 = rect_.x0 + margin_left_ - scroll_x_;
  // A single line is centred and rounded down to a whole pixel: a line of 18 in a field of 24
  // starts 3 below the top.
  const float first_y = multi_line_ ? rect_.y0 + 1 - scroll_y_ : rect_.y0 + std::floor((rect_.y1 - rect_.y0 - lh) / 2);
  Font normal = font;
  normal.colour = text_colour;
  normal.h_align = 0;
  normal.v_align = 0;
  normal.transparent = 1;
  Font selected = normal;
  selected.colour = selected_text_colour;
  const size_t s = selection_start(), e = selection_end();
  const size_t lines = LineCount();
  for (size_t i = 0; i < lines; ++i) {
    const Line line = LineAt(i);
    const float y = first_y + static_cast<float>(i) * lh;
    if (y > rect_.y1 || y + lh < rect_.y0) continue;
    const int32_t count = static_cast<int32_t>(line.end - line.start);
    // The whole line is drawn in the normal colour first. The selected part is then painted over
    // it from the same origin, clipped to its band, so the letters keep their places.
    if (count > 0) canvas.DrawText(normal, shown.data() + line.start, count, PointF{x0, y}, 2);
    const size_t from = std::max(s, line.start), to = std::min(e, line.end);
    // The second alternative covers a selected line break with no selected characters on its line.
    // In "ab\n\ncd" with everything selected, the empty line has from = to = 3 and still gets a
    // band 4 wide.
    if (s != e && from <= to && (from < to || (e > line.end && s <= line.end))) {
      RectF band{x0 + Advance(canvas, line.start, from), y, x0 + Advance(canvas, line.start, to), y + lh};
      if (e > line.end) band.x1 += 4;  // the selected line break
      // The band replaces the field's clip below, so it must itself stay inside the field.
      band.x0 = std::max(band.x0, rect_.x0);
      band.x1 = std::min(band.x1, rect_.x1);
      band.y0 = std::max(band.y0, rect_.y0);
      band.y1 = std::min(band.y1, rect_.y1);
      if (band.x1 > band.x0 && band.y1 > band.y0) {
        canvas.Clear(selection_colour, &band);
        canvas.SetClipRect(band);
        if (count > 0) canvas.DrawText(selected, shown.data() + line.start, count, PointF{x0, y}, 2);
        canvas.SetClipRect(rect_);
      }
    }
  }
  if (focused_) {
    const size_t index = LineOf(caret_);
    const Line line = LineAt(index);
    const float x = std::floor(x0 + Advance(canvas, line.start, caret_));
    const float y = first_y + static_cast<float>(index) * lh;
    const RectF bar{x, std::max(y, rect_.y0), x + 1, std::min(y + lh, rect_.y1)};
    if (bar.y1 > bar.y0) canvas.Clear(text_colour, &bar);
  }
  canvas.ResetClip();
}

void paint_fields_over(platform::MemorySurface* surface, std::initializer_list<TextField*> fields) {
  if (surface == nullptr) return;
  // The canvas draws through dc, which is declared first so that it is destroyed after the canvas.
  SoftDeviceContext dc(*surface);
  GdiCanvas canvas(dc);
  canvas.BeginDraw();
  for (TextField* f : fields) f->Paint(canvas);
  canvas.EndDraw();
}

bool FieldPointer::OnEvent(SkinnedWnd& wnd, platform::WindowSystem& system, platform::WindowId window,
                           const platform::WindowEvent& e, std::initializer_list<TextField*> fields,
                           const std::function<void(int32_t)>& focus) {
  using platform::EventKind;
  const bool left = e.button == platform::MouseButton::kLeft;
  Canvas* canvas = wnd.back_buffer();
  const PointF p{static_cast<float>(e.point.x), static_cast<float>(e.point.y)};
  switch (e.kind) {
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick: {
      if (!left || canvas == nullptr) return false;
      int32_t index = 0;
      for (TextField* f : fields) {
        const RectF& r = f->rect();
        // Right and bottom edges are excluded, so a point on the border of two adjoining fields
        // hits just one.
        if (e.point.x >= r.x0 && e.point.x < r.x1 && e.point.y >= r.y0 && e.point.y < r.y1) {
          // Runs before the click is applied, so the caret position from the click has the last
          // word over anything the callback selects.
          if (focus) focus(index);
          f->OnMouseDown(*canvas, p, (e.keys & platform::kKeyShift) != 0);
          selecting_ = index;
          // Keeps the moves and the release coming to this window when the pointer leaves it
          // during a drag.
          system.capture(window);
          wnd.Invalidate();
          return true;
        }
        ++index;
      }
      return false;
    }
    case EventKind::kMouseMove:
      // selecting_ is an index into the list given at the press, so callers must pass the same
      // fields in the same order throughout a drag; a list that is now too short is ignored.
      if (selecting_ < 0 || canvas == nullptr || static_cast<size_t>(selecting_) >= fields.size()) return false;
      fields.begin()[selecting_]->OnMouseDrag(*canvas, p);
      wnd.Invalidate();
      return true;
    case EventKind::kButtonUp:
      // Needs no canvas, so a drag can end even while the window has no back buffer.
      if (selecting_ < 0 || !left) return false;
      selecting_ = -1;
      system.release_capture();
      return true;
    default:
      return false;
  }
}

}  // namespace Pexlor::UI
