/*
 * Runs a modal window that edits one pushpin's name, description and symbol, or asks for its
 * deletion. LoadPushpin has to come before OnInit, because OnInit copies the loaded texts into the
 * two edit fields and OnOK copies them back into the members. The window only reads the feature
 * table; it leaves its outcome in its members and the dialog result. Index 0 stands for the name
 * and 1 for the description throughout, in the fields, their panels and the focus.
 */
#include "pushpins/bookmark_wnd.h"

#include <algorithm>
#include <cmath>

#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "pushpins/pushpin_layer.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::Pushpins {

namespace {

using sunvex::str_t;

RectF shrink(const RectF& r, float by) {
  return RectF{std::trunc(r.x0 + by), std::trunc(r.y0 + by), std::trunc(r.x1 - by), std::trunc(r.y1 - by)};
}

}  // namespace

BookmarkWnd::BookmarkWnd() : SkinnedWnd(true, true, str_t(u"bookmark_wnd_header"), true), pins_(PinSet::Build()) {
  // A replaceable hook, so the chooser's outcome can be supplied without opening a window. Without
  // a window system it returns 1, which OnClick treats as no choice, and the symbol stays.
  run_chooser = [this](PinSelectWnd& chooser) {
    platform::WindowSystem* sys = system();
    return sys != nullptr ? chooser.DoModal(*sys, GetHwnd()) : 1;
  };
}

BookmarkWnd::~BookmarkWnd() = default;

// A negative row or a null map counts as success and leaves the defaults, as for a new pushpin.
// False means that an existing row was asked for and could not be read.
bool BookmarkWnd::LoadPushpin(int32_t new_row, MapObject* map) {
  delete_requested = false;
  row = new_row;
  // Whatever an earlier run showed is gone first: a row that cannot be read never shows
  // another pushpin's texts.
  name = str_t();
  description = str_t();
  symbol = kDefaultPin;
  if (map != nullptr && new_row >= 0) return ReadPushpin(map, new_row);
  return true;
}

// Relies on LoadPushpin for a non-null map, a non-negative id and members already at their
// defaults. Each early return therefore leaves an empty pushpin, not a half-filled one.
bool BookmarkWnd::ReadPushpin(MapObject* map, int32_t id) {
  FeatureLayer* layer = find_pushpin_layer(map->GetLayers());
  if (layer == nullptr) return false;
  GeoDatabase::FeatureClass* table = layer->GetFeatureClass();
  if (table == nullptr) return false;
  GeoDatabase::QueryFilter filter;
  filter.SubFields = {str_t(u"NAME"), str_t(u"DESCRIPTIO"), str_t(u"TYPE")};
  filter.ObjectIds = {id};
  // The filter is declared before the cursor that was opened with its address, so it outlives the
  // cursor.
  GeoDatabase::CursorRef cursor(table, table->OpenCursor(&filter));
  if (!cursor) return false;
  cursor->Reset();
  if (!cursor->MoveNext()) return false;  // deleted, or never there
  // Gives null both for a column the cursor does not have and for a missing cell; the member then
  // keeps its default and the read still succeeds.
  const auto cell = [&](const char16_t* field) -> const qzd::qzd_variant_t* {
    const int32_t index = cursor->FieldIndex(str_t(field));
    return index >= 0 ? cursor->ValueCell(index) : nullptr;
  };
  // A value of another type than the column's leaves the member as it was.
  if (const auto* v = cell(u"NAME"); v != nullptr && v->type() == qzd::variant_type::kString) name = v->Get<str_t>();
  if (const auto* v = cell(u"DESCRIPTIO"); v != nullptr && v->type() == qzd::variant_type::kString)
    description = v->Get<str_t>();
  if (const auto* v = cell(u"TYPE"); v != nullptr && v->type() == qzd::variant_type::kInt32) symbol = v->Get<int32_t>();
  return true;
}

void BookmarkWnd::OnInit() {
  const UI::SkinMetrics& m = metrics();
  // The height is the sum of the bands LayoutContent stacks, so a change to a row height there has
  // to be matched here.
  ResizeAboutCentre(kWidth,
                    static_cast<int32_t>(m.bottom_strip + m.title_height + kRowHeight + kDescriptionHeight + 2 * m.margin));
  for (UI::TextField& f : fields_) {
    f.font.face = str_t(u"Arial");
    f.font.size = 16;
    f.SetMargins(5, 5);
    f.SetLimit(kMaxLength);
    // NAME and DESCRIPTIO hold 255 bytes of UTF-8: what fits there is what can be typed.
    f.SetByteLimit(kMaxLength);
  }
  fields_[1].SetMultiLine(true);
  fields_[0].SetText(name.view());
  fields_[1].SetText(description.view());
  Focus(0);
}

void BookmarkWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float m = metrics().margin, title = metrics().title_height, bottom = metrics().bottom_strip;
  // The name label serves as the mark of a first pass: while it is absent all elements are
  // created, later passes only move them.
  const bool create = FindIndex(str_t(u"name label")) < 0;
  const int32_t li = SetStaticText(str_t(u"name label"), UI::translate(u"bookmark_wnd_name"), create, &control_font,
                                   c.x0 + 2 * m, c.y0 + title + m, (c.x1 - c.x0) / 2 - 3 * m);
  RectF& label = ElementAt(li).rect;
  const float label_height = label.y1 - label.y0;
  // Centres the label in the name row while keeping its measured height: in a row of 60, a label
  // 20 high starts 20 below the title.
  label.y0 = c.y0 + title + (kRowHeight - label_height) / 2;
  label.y1 = label.y0 + label_height;
  const float edit_top = c.y0 + title + (kRowHeight - kEditHeight) / 2;
  // Ends two margins short of the pin button, whose left edge is at c.x1 + m - kPinColumn.
  panels_[0] = RectF{label.x1 + 2 * m, edit_top, c.x1 - m - kPinColumn, edit_top + kEditHeight};
  SetPanel(str_t(u"name edit panel"), panels_[0], str_t(), str_t(), create);
  const RectF pin{c.x1 + m - kPinColumn, c.y0 + title + m, c.x1 - m, c.y0 + title + kRowHeight - m};
  const int32_t pi = SetTextButton(pin, str_t(u"pin button"), str_t(), nullptr, create);
  if (create) ElementAt(pi).tooltip = str_t(u"bookmark_window_pin_panel");
  const int32_t di = SetStaticText(str_t(u"description label"), UI::translate(u"bookmark_wnd_descr"), create,
                                   &control_font, c.x0 + 2 * m, c.y0 + title + kRowHeight, c.x1 - c.x0 - 2 * m);
  // A copy of the rectangle, taken after the label has been placed, because the description panel
  // starts one margin below its text.
  const RectF dl = ElementAt(di).rect;
  panels_[1] = RectF{c.x0 + m, dl.y1 + m, c.x1 - m, c.y0 + title + kRowHeight + kDescriptionHeight};
  SetPanel(str_t(u"description edit panel"), panels_[1], str_t(), str_t(), create);
  const float button_height = metrics().button_height;
  const float top = c.y1 - bottom + (bottom - button_height) / 2;
  // As wide as its text needs (two margins either side), never narrower than 80.
  const str_t& delete_text = UI::translate(u"bookmark_wnd_delete");
  const float delete_width = TextButtonWidth(delete_text, kDeleteWidth);
  const int32_t xi = SetTextButton(RectF{c.x0 + 2 * m, top, c.x0 + 2 * m + delete_width, top + button_height},
                                   str_t(u"delete button"), delete_text, &button_font, create);
  // Row -1 has nothing stored to delete. Hiding the button also disables it, since OnClick tests
  // visibility.
  ElementAt(xi).visible = row != -1 ? 1 : 0;
  // The fields are not skin elements, so they must be moved along with their panels on every pass.
  for (int i = 0; i < 2; ++i) fields_[i].SetRect(shrink(panels_[i], kInset));
  (void)first;
}

// Paints just the pin button; false tells the caller that the element was not drawn here.
bool BookmarkWnd::DrawElement(int32_t index, int32_t state, uint8_t alpha) {
  UI::SkinElement& e = ElementAt(index);
  if (e.name != u"pin button") return false;
  Canvas* canvas = back_buffer();
  if (canvas == nullptr) return true;
  Brush fill;
  fill.colour = UI::parse_skin_color(UI::skin_value(str_t(state != 0 ? u"DialogButtonHoverBlack" : u"DialogButtonBlack")), alpha);
  const RectF inner = shrink(e.rect, kInset);
  Pen none(true);
  canvas->DrawRect(&none, &fill, inner);
  // The symbol comes from the table unchecked, so one without a picture leaves the button plain.
  if (symbol >= 0 && symbol < static_cast<int32_t>(pins_.pictures.size())) {
    const Bitmap* picture = pins_.pictures[static_cast<size_t>(symbol)].get();
    // Truncated to a whole pixel: a picture 25 wide between 10 and 50 gives 17.5 and is drawn at
    // 17.
    const float x = std::trunc((inner.x0 + inner.x1 - static_cast<float>(picture->width)) / 2);
    const float y = std::trunc((inner.y0 + inner.y1 - static_cast<float>(picture->height)) / 2);
    canvas->DrawBitmap(picture, RectF{x, y, x + static_cast<float>(picture->width), y + static_cast<float>(picture->height)},
                       false, 255);
  }
  return true;
}

bool BookmarkWnd::OnClick(float x, float y, uint32_t) {
  const auto inside = [&](const char16_t* element) {
    const UI::SkinElement* e = FindElement(str_t(element));
    return e != nullptr && e->visible && x >= e->rect.x0 && x <= e->rect.x1 && y >= e->rect.y0 && y <= e->rect.y1;
  };
  if (inside(u"delete button")) {
    // Deleting ends with 1, just as cancelling does, so this flag is what tells the two apart. The
    // row itself is not touched here.
    delete_requested = true;
    StopAnimationIfSettled();
    EndDialog(1);
    return true;
  }
  if (inside(u"pin button")) {
    chooser_.selected = symbol;
    chooser_.SetPictures(pins_.Pictures());
    // Only a result of 0 takes over the choice. The symbol changes at once, unlike the texts,
    // which wait for OnOK.
    if (run_chooser && run_chooser(chooser_) == 0) symbol = chooser_.selected;
    Invalidate();
    return true;
  }
  return false;
}

// The sole exit with result 0, and the only place where typed text reaches the members.
void BookmarkWnd::OnOK() {
  name = str_t(std::u16string_view(fields_[0].text()));
  description = str_t(std::u16string_view(fields_[1].text()));
  StopAnimationIfSettled();
  EndDialog(0);
}

void BookmarkWnd::OnCancel() {
  StopAnimationIfSettled();
  EndDialog(1);
}

// Keeps focus_, which routes keys and text, in step with the fields' own focus state. It requests
// no repaint; the Tab branch does that itself.
void BookmarkWnd::Focus(int32_t index) {
  focus_ = index;
  fields_[0].SetFocus(index == 0);
  fields_[1].SetFocus(index == 1);
}

bool BookmarkWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kKeyDown: {
      if (e.key == platform::kVkTab) {
        Focus(focus_ == 0 ? 1 : 0);
        Invalidate();
        return true;
      }
      // Escape has to be passed on before the fields see it, because every key that reaches them
      // is reported as handled.
      if (e.key == platform::kVkEscape) return SkinnedWnd::on_event(system, window, e);
      // Enter breaks the description's line; in the name it is the window's OK.
      if (e.key == platform::kVkReturn && focus_ == 0) return false;
      // Returns true even for a key the field ignored, which keeps it from the base window.
      const bool used = fields_[focus_].OnKeyDown(e.key, e.keys);
      if (used) Invalidate();
      return true;
    }
    case EventKind::kText:
      fields_[focus_].OnText(e.text);
      Invalidate();
      return true;
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
    case EventKind::kMouseMove:
    case EventKind::kButtonUp:
      // The fields get the first look at the mouse; what they leave falls through to the base
      // window and its buttons.
      if (pointer_.OnEvent(*this, system, window, e, {&fields_[0], &fields_[1]}, [this](int32_t i) { Focus(i); }))
        return true;
      break;
    case EventKind::kPaint: {
      // The base window paints first, since its panels would otherwise cover the fields' text.
      const bool handled = SkinnedWnd::on_event(system, window, e);
      UI::paint_fields_over(e.surface, {&fields_[0], &fields_[1]});
      return handled;
    }
    default:
      break;
  }
  return SkinnedWnd::on_event(system, window, e);
}

}  // namespace Pexlor::Pushpins
