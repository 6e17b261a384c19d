/*
 * Runs and paints a window whose controls are records in one list, elements_, instead of platform
 * windows. Layout code makes or updates the records by name; painting goes through the list from
 * first to last and a press from last to first, so a later element lies on top. Events come in
 * through on_event and change element states. A state change records a fade interval and starts
 * the timer, which repaints until the fades are over. OnInitDialog has to run before sizes and
 * paints have an effect, since it sets up the metrics, the canvas and the first layout.
 */
#include "ui/toolkit/skinned_wnd.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "core/gis_exception.h"
#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "platform/tick.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

Colour skin_colour(const char* key) { return parse_skin_color(skin_value(str_t(key)), 255); }


Font make_font(float size, uint32_t style, float halo, Colour colour) {
  Font f;
  f.face = str_t(u"Arial");
  f.size = size;
  f.style = style;
  f.halo = halo;
  f.colour = colour;
  f.back_colour = 0xFFFFFFFFu;
  return f;
}

Brush gradient(const char* white, const char* black) {
  Brush b;
  b.style = kBrushGradientV;
  b.colour = skin_colour(white);
  b.colour2 = skin_colour(black);
  return b;
}

Brush solid(Colour c) {
  Brush b;
  b.style = kBrushSolid;
  b.colour = c;
  return b;
}

// The PNG tinted between two skin colours. Every skinned window tints its tab pictures and
// its picture buttons, mostly in the same colours as the others: each picture is decoded
// and tinted once for the process (the pictures are compiled in) and copied from there.
// The skin's colours choose the tints, so the kept pictures have a byte budget: past it a
// picture is made for its window alone.
Bitmap tinted(uint32_t id, Colour dark, Colour light) {
  // 4194304 bytes. A 32 by 32 picture at 4 bytes a pixel counts as 128 * 32 = 4096, so 1024
  // pictures of that size would fill the budget.
  constexpr size_t kBudgetBytes = size_t{4} << 20;
  // The lock guards both the map and the byte count; bytes is the sum of stride times height over
  // the pictures in the map and has to change together with it.
  struct Made {
    std::mutex lock;
    std::map<std::tuple<uint32_t, Colour, Colour>, Bitmap> pictures;
    size_t bytes = 0;
  };
  // Never destroyed: a window may still be made while the process ends.
  static Made* const made = new Made;
  // Both colours belong to the key, so one image in its normal, hover and pressed tints takes
  // three entries.
  const auto key = std::make_tuple(id, dark, light);
  {
    // Held just for the lookup. The result is returned by value, so the caller's bitmap does not
    // refer into the map after the lock is released.
    std::lock_guard<std::mutex> hold(made->lock);
    if (const auto found = made->pictures.find(key); found != made->pictures.end()) return found->second;
  }
  // Decoding and tinting run without the lock, so another thread can go on looking up pictures
  // meanwhile.
  std::unique_ptr<Bitmap> picture = sunvex::load_png_image(id);
  sunvex::tint_image(picture.get(), dark, light);
  // A picture without pixels counts as 0 bytes.
  const size_t bytes = picture->pixels != nullptr ? picture->Stride() * static_cast<size_t>(picture->height) : 0;
  std::lock_guard<std::mutex> hold(made->lock);
  // Another thread may have made the same picture while the lock was free. Its entry is used then,
  // and the bytes are not counted a second time.
  if (const auto found = made->pictures.find(key); found != made->pictures.end()) return found->second;
  // Tested before the bytes are added, so the kept total does not pass the budget. Nothing is
  // removed to make room; a smaller picture may still fit later.
  if (made->bytes + bytes > kBudgetBytes) return *picture;
  made->bytes += bytes;
  return made->pictures.emplace(key, *picture).first->second;
}

// Column and row count from the top left, while the rows are stored bottom up: in a picture 10
// high, row 0 starts 9 strides into the data. The alpha is the fourth byte of a pixel. Missing
// pixels, another format or a position outside the picture gives 0, which the tab hit test takes
// as a miss.
uint8_t picture_alpha(const Bitmap& b, int32_t column, int32_t row) {
  if (b.pixels == nullptr || b.format != kBitmap32 || column < 0 || row < 0 || column >= b.width || row >= b.height)
    return 0;
  return b.pixels[b.Stride() * static_cast<size_t>(b.height - 1 - row) + static_cast<size_t>(column) * 4 + 3];
}

RectF grown(const RectF& r, float by) { return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by}; }

}  // namespace

// No window is made here, and elements_ stays empty: LayoutChrome takes the empty list as the sign
// of its first run.
SkinnedWnd::SkinnedWnd(bool dialog_frame, bool ok_cancel, const str_t& caption_key, bool animation)
    : dialog_frame_(dialog_frame), ok_cancel_(ok_cancel), animation_(animation), caption_key_(caption_key) {
  // The skin is read once, in this constructor, and its colours are copied into members. The
  // layout and drawing code below works from these copies.
  look_.button_black[kLookNormal] = skin_colour("DialogButtonBlack");
  look_.button_white[kLookNormal] = skin_colour("DialogButtonWhite");
  look_.button_black[kLookHover] = skin_colour("DialogButtonHoverBlack");
  look_.button_white[kLookHover] = skin_colour("DialogButtonHoverWhite");
  look_.button_black[kLookPressed] = skin_colour("DialogButtonPressedBlack");
  look_.button_white[kLookPressed] = skin_colour("DialogButtonPressedWhite");
  look_.picture_black[kLookNormal] = skin_colour("DialogPictureBlack");
  look_.picture_white[kLookNormal] = skin_colour("DialogPictureWhite");
  look_.picture_black[kLookHover] = skin_colour("DialogPictureHoverBlack");
  look_.picture_white[kLookHover] = skin_colour("DialogPictureHoverWhite");
  look_.picture_black[kLookPressed] = skin_colour("DialogPicturePressedBlack");
  look_.picture_white[kLookPressed] = skin_colour("DialogPicturePressedWhite");
  look_.font = skin_colour("DialogFont");

  text_button_brush_[kLookNormal] = gradient("DialogTextButtonWhite", "DialogTextButtonBlack");
  text_button_brush_[kLookHover] = gradient("DialogTextButtonHoverWhite", "DialogTextButtonHoverBlack");
  text_button_brush_[kLookPressed] = gradient("DialogTextButtonPressedWhite", "DialogTextButtonPressedBlack");
  border_pen_.colour = skin_colour("DialogBorder");
  border_pen_.width = 1.0f;
  control_pen_.width = 1.0f;
  window_brush_ = solid(skin_colour("DialogWindowBkg"));
  panel_brush_ = solid(skin_colour("DialogPanelBkg"));
  title_brush_ = gradient("DialogUpperStripUpper", "DialogUpperStripLower");
  white_brush_ = solid(0xFFFFFFFFu);
  hollow_brush_.style = kBrushHollow;

  // Elements keep the address of a font, not a copy, so a font given to an element has to live as
  // long as the element. Captions are measured at layout: after a font's size is changed, a new
  // layout is needed for their rectangles to match.
  button_font = make_font(14.755f, 0, 0, look_.font);
  title_font = make_font(14.755f, kFontBold, 0, look_.font);
  tab_font = make_font(13.0f, kFontBold, 0.5f, look_.font);
  control_font = make_font(13.0f, 0, 0, look_.font);

  // The three tab lists: normal, hover, pressed.
  const Colour darks[3] = {look_.button_black[kLookHover], look_.button_black[kLookPressed],
                           look_.button_black[kLookNormal]};
  const Colour lights[3] = {look_.button_white[kLookHover], look_.button_white[kLookNormal],
                            look_.button_white[kLookPressed]};
  // The picture ids are consecutive, and index i is made from the same image in the three lists.
  // TabPixelHit and DrawTab rely on the meaning of these positions.
  for (int list = 0; list < 3; ++list)
    for (int i = 0; i < kTabPictures; ++i)
      tab_pictures_[list][i] = tinted(kFirstTabPicture + static_cast<uint32_t>(i), darks[list], lights[list]);

  // Animation times are counted from this tick; see Now.
  base_tick_ = platform::tick_count();
  timer_.interval_ms = kSkinTimerMs;
  // The timer is only connected here. SetElementState starts it when a fade begins.
  event_subscribe(timer_.tick, make_member_delegate(this, &SkinnedWnd::OnTimer));
  // The canvas of this context is filled in by BackBuffer, which replaces it whenever the canvas
  // changes.
  draw_context_.transformation = &ui_display_transform();
}

SkinnedWnd::~SkinnedWnd() {
  // Stopped first, because its tick calls OnTimer on this object.
  timer_.Stop();
  // A window that has already gone had window_ set to 0 by the destroy event, so it is not
  // destroyed twice.
  if (system_ != nullptr && window_ != 0 && system_->is_window(window_)) {
    platform::WindowSystem* system = system_;
    const platform::WindowId window = window_;
    system_ = nullptr;
    system->destroy_window(window);
  }
}

// Unlike CreateWith, this does not call OnInitDialog itself; it is left to the
// dialog-initialisation event that on_event handles. The result is kModalAborted if no window
// could be made, otherwise whatever run_modal returns.
int32_t SkinnedWnd::DoModal(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect) {
  system_ = &system;
  parent_ = parent;
  platform::WindowOptions options;
  options.flags = platform::kWindowDialog | platform::kWindowDoubleClicks | platform::kWindowPopup;
  options.owner = parent;
  options.rect = rect;
  options.title = std::u16string(translate(caption_key_).c_str());
  window_ = system.create_window(options, this);
  if (window_ == 0) return platform::kModalAborted;
  return system.run_modal(window_, parent);
}

bool SkinnedWnd::Create(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect) {
  return CreateWith(system, parent, rect, platform::kWindowPopup);
}

bool SkinnedWnd::CreateChild(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect) {
  return CreateWith(system, parent, rect, platform::kWindowChild);
}

// A pop-up takes the keyboard focus when it shows; a child leaves it to its parent.
bool SkinnedWnd::CreateWith(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect,
                            uint32_t kind) {
  // Set before create_window, since the window gets this object as its event handler and events
  // may need the system.
  system_ = &system;
  parent_ = parent;
  platform::WindowOptions options;
  options.flags = platform::kWindowDoubleClicks | kind;
  options.owner = parent;
  options.rect = rect;
  window_ = system.create_window(options, this);
  if (window_ == 0) return false;
  // Called directly and before the window is shown, so the elements have their places when it
  // first appears.
  OnInitDialog();
  system.show(window_, true);
  if (kind == platform::kWindowPopup) system.set_focus(window_);
  Invalidate();
  return true;
}

void SkinnedWnd::EndDialog(int32_t code) {
  if (system_ != nullptr) system_->end_modal(code);
}

// Unsigned subtraction keeps the difference right when a 32-bit tick counter wraps: a base of
// 0xFFFFFFF0 and a tick of 5 give 21.
uint32_t SkinnedWnd::Now() const { return platform::tick_count() - base_tick_; }

// --- elements ---

SkinElement* SkinnedWnd::FindElement(const str_t& name) {
  const int32_t i = FindIndex(name);
  return i < 0 ? nullptr : &elements_[static_cast<size_t>(i)];
}

// Equality is built from two less-than tests. With two elements of one name the first in the list
// is found, so the later one cannot be reached by name.
int32_t SkinnedWnd::FindIndex(const str_t& name) const {
  for (size_t i = 0; i < elements_.size(); ++i)
    if (!(elements_[i].name < name) && !(name < elements_[i].name)) return static_cast<int32_t>(i);
  return -1;
}

// The name is not checked for duplicates. The new element goes to the end of the list, which puts
// it above the others both in painting and for presses.
int32_t SkinnedWnd::AddElement(SkinElement element) {
  elements_.push_back(std::move(element));
  return static_cast<int32_t>(elements_.size() - 1);
}

// For callers that need the element to be there: an unknown name throws instead of giving -1,
// which as an index would reach outside the list.
int32_t SkinnedWnd::Existing(const str_t& name) {
  const int32_t i = FindIndex(name);
  if (i < 0) throw Pexlor::UserMessageException(u"Skinned window element not found");
  return i;
}

// The sizes are set to zero before anything can return, because callers pass in uninitialised
// variables and use them whatever happens here.
void SkinnedWnd::MeasureText(const Font* font, const str_t& text, float* width, float* height) {
  *width = 0;
  *height = 0;
  Canvas* canvas = back_buffer();
  if (font == nullptr || canvas == nullptr) return;
  canvas->MeasureText(*font, text.c_str(), static_cast<int32_t>(text.length()), width, height, nullptr);
}

// Rounded up to a whole pixel, so that a text of 40.2 gets 41 and is not cut by its own box.
float SkinnedWnd::TextWidth(const Font* font, const str_t& text) {
  float w = 0, h = 0;
  MeasureText(font, text, &w, &h);
  return std::ceil(w);
}

// With a margin of 6, a text 41 wide needs 41 + 24 = 65; a least width of 75 would still give 75.
float SkinnedWnd::TextButtonWidth(const str_t& text, float least) {
  return std::max(least, TextWidth(&button_font, text) + 4 * metrics_.margin);
}

// A max_width of exactly -1 means no limit. Without a canvas there is nothing to measure with, so
// the text is returned whole.
str_t SkinnedWnd::Fit(const Font* font, const str_t& text, float max_width) {
  if (max_width == -1.0f || back_buffer() == nullptr) return text;
  return fit_text_ellipsis(draw_context_, font, text, max_width);
}

int32_t SkinnedWnd::SetStaticText(const str_t& name, const str_t& text, bool create, const Font* font, float x,
                                  float y, float max_width) {
  const int32_t i = CreateOrFind(create, name, [&](SkinElement& e) {
    e.kind = kSkinStaticText;
    e.is_static = 1;
    e.pressable = 0;
    e.font = font;
  });
  SkinElement& e = ElementAt(i);
  // Shortened first and measured after, so the rectangles fit the text that is really shown.
  e.caption = Fit(e.font, text, max_width);
  float w, h;
  MeasureText(e.font, e.caption, &w, &h);
  e.rect = e.text_rect = RectF{x, y, x + w, y + h};
  return i;
}

// The panel and its caption are two elements. The caption may be added to the list during this
// call, so the panel is looked up by index each time instead of through a kept reference.
int32_t SkinnedWnd::SetPanel(const str_t& name, const RectF& rect, const str_t& caption_name, const str_t& caption,
                             bool create) {
  const int32_t i = CreateOrFind(create, name, [&](SkinElement& e) {
    e.kind = kSkinPanel;
    e.is_static = 1;
    e.pressable = 0;
  });
  ElementAt(i).rect = rect;
  // Equal ends mean no gap: DrawOne then strokes a closed border. Without the reset a panel whose
  // caption was taken away would keep its old opening.
  ElementAt(i).gap_x0 = ElementAt(i).gap_x1 = 0;
  if (!caption.empty()) {
    const float m = metrics_.margin;
    // A panel that had no caption before can get one on a later layout, hence the test for a
    // missing element. For a panel from x 10 to 210 and a margin of 6, the caption starts at 22
    // and may be 200 - 24 = 176 wide.
    const int32_t text = SetStaticText(caption_name, caption, create || FindIndex(caption_name) < 0, &tab_font,
                                       rect.x0 + 2 * m, rect.y0 - m, (rect.x1 - rect.x0) - 4 * m);
    // The caption sits on the top border: the border opens under it, a quarter margin
    // either side of the text.
    const RectF& t = ElementAt(text).text_rect;
    if (!ElementAt(text).caption.empty() && t.x1 > t.x0) {
      // The limits keep the opening off the panel's corners. With the panel from 10 to 210, a
      // margin of 6 and text from 22 to 80, the gap runs from max(11, 20.5) = 20.5 to min(208,
      // 81.5) = 81.5.
      ElementAt(i).gap_x0 = std::max(rect.x0 + 1, t.x0 - m / 4);
      ElementAt(i).gap_x1 = std::min(rect.x1 - 2, t.x1 + m / 4);
    }
  }
  return i;
}

int32_t SkinnedWnd::SetTextButton(const RectF& rect, const str_t& name, const str_t& caption, const Font* font,
                                  bool create) {
  const int32_t i = CreateOrFind(create, name, [&](SkinElement& e) {
    e.kind = kSkinTextButton;
    e.pressable = 1;
    e.font = font;
  });
  SkinElement& e = ElementAt(i);
  e.rect = rect;
  // Leaves at least one margin free on either side of the caption.
  e.caption = Fit(e.font, caption, (rect.x1 - rect.x0) - 2 * metrics_.margin);
  float w, h;
  MeasureText(e.font, e.caption, &w, &h);
  // The caption is centred in the rounded rectangle, while e.rect keeps the values given. A button
  // from 10.4 to 90.4 counts as 10 to 90, so a text 40 wide starts at 30.
  const RectF r{std::round(rect.x0), std::round(rect.y0), std::round(rect.x1), std::round(rect.y1)};
  const float x = r.x0 + ((r.x1 - r.x0) - w) / 2;
  const float y = r.y0 + ((r.y1 - r.y0) - h) / 2;
  e.text_rect = RectF{x, y, x + w, y + h};
  return i;
}

// Adds an element on each call, so a caller has to check first whether the name exists. The
// pictures are in the order normal, hover, pressed that DrawOne expects. The rectangle is left for
// the caller to set.
int32_t SkinnedWnd::AddPictureButton(const str_t& name, uint32_t png_id) {
  SkinElement e;
  e.name = name;
  e.kind = kSkinPictureButton;
  e.pressable = 1;
  e.pictures[0] = tinted(png_id, look_.picture_black[kLookNormal], look_.picture_white[kLookNormal]);
  e.pictures[1] = tinted(png_id, look_.picture_black[kLookHover], look_.picture_white[kLookHover]);
  e.pictures[2] = tinted(png_id, look_.picture_black[kLookPressed], look_.picture_white[kLookPressed]);
  return AddElement(std::move(e));
}

// The checked argument counts only when the box is made; on a later layout the user's choice stays
// as it is.
int32_t SkinnedWnd::SetCheckBox(const str_t& name, bool create, bool checked, float x, float y, float max_width,
                                const str_t& caption) {
  int32_t i;
  if (create) {
    i = AddPictureButton(name, kTickPicture);
    SkinElement& e = ElementAt(i);
    e.kind = kSkinCheckBox;
    e.toggle = 1;
    // The press handler looks at pressable before toggle. Left at 1, as the picture button set it,
    // the box would be held like a button and its tick would not change.
    e.pressable = 0;
    e.checked = checked ? 1 : 0;
    e.font = &control_font;
  } else {
    i = Existing(name);
  }
  SkinElement& e = ElementAt(i);
  // The box starts on a whole pixel and takes the size of the tick picture, so the tick is drawn
  // without scaling.
  const float bx = std::trunc(x), by = std::trunc(y);
  e.box_rect = RectF{bx, by, bx + static_cast<float>(e.pictures[0].width), by + static_cast<float>(e.pictures[0].height)};
  e.frame_rect = grown(e.box_rect, 1);
  e.caption = Fit(e.font, caption, max_width);
  float w, h;
  MeasureText(e.font, e.caption, &w, &h);
  const float tx = e.box_rect.x1 + metrics_.margin;
  // Centres the caption on the box. It may start above it: a box at 20 that is 13 high with a text
  // 15 high gives 19.
  const float ty = e.box_rect.y0 + ((e.box_rect.y1 - e.box_rect.y0) - h) / 2;
  e.text_rect = RectF{tx, ty, tx + w, ty + h};
  e.rect = e.frame_rect;
  // The element's rectangle is what the mouse is tested against, so a click on the caption works
  // like one on the box.
  RectF::Union(e.rect, e.text_rect);
  return i;
}

// No group is set here. Until a caller gives the element one, OnLButtonDown switches it on and off
// by itself, like a check box.
int32_t SkinnedWnd::SetRadioButton(const str_t& name, bool create, bool checked, float x, float y, float box_width,
                                   float box_height, float max_width, const str_t& caption) {
  const int32_t i = CreateOrFind(create, name, [&](SkinElement& e) {
    e.kind = kSkinRadioButton;
    e.toggle = 1;
    e.pressable = 0;
    e.checked = checked ? 1 : 0;
    e.font = &control_font;
  });
  SkinElement& e = ElementAt(i);
  e.box_rect = RectF{x, y, x + box_width, y + box_height};
  e.frame_rect = grown(e.box_rect, 1);
  e.caption = Fit(e.font, caption, max_width);
  float w, h;
  MeasureText(e.font, e.caption, &w, &h);
  const float tx = e.box_rect.x1 + metrics_.margin;
  const float ty = e.box_rect.y0 + (box_height - h) / 2;
  e.text_rect = RectF{tx, ty, tx + w, ty + h};
  e.rect = e.frame_rect;
  RectF::Union(e.rect, e.text_rect);
  return i;
}

// Places the box and its arrow button but sets neither caption nor text_rect; DrawOne reads both,
// so they are the caller's to fill in.
int32_t SkinnedWnd::SetComboBox(const str_t& name, bool create, float x, float y, float width, float height,
                                const Font* font) {
  const int32_t i = CreateOrFind(create, name, [&](SkinElement& e) {
    e.kind = kSkinComboBox;
    e.pressable = 1;
  });
  SkinElement& e = ElementAt(i);
  e.font = font;
  e.rect = RectF{x, y, x + width, y + height};
  // The arrow button at the right end. A box from 10 to 110 with metrics_.small at 12 has it from
  // 96 to 110.
  e.frame_rect = RectF{e.rect.x1 - metrics_.small - 2, y, e.rect.x1, e.rect.y1};
  return i;
}

// The rectangle is provisional, as LayoutTabs sets it anew for the tabs in the list. LayoutTabs
// also shortens the caption in place, so the full caption has to be passed here again before a
// layout that gives the tabs more room.
int32_t SkinnedWnd::SetTab(const str_t& name, const str_t& caption, const RectF& rect, bool create) {
  const int32_t i = CreateOrFind(create, name, [&](SkinElement& e) {
    e.kind = kSkinTab;
    e.toggle = 1;
    e.pressable = 0;
    // The shared group makes the tabs exclude one another in OnLButtonDown.
    e.group = str_t(u"tabs");
  });
  SkinElement& e = ElementAt(i);
  e.font = &tab_font;
  e.caption = caption;
  e.rect = rect;
  return i;
}

// Places the tabs found anywhere in the list, in list order, so they have to be added before this
// call. Calling it without tabs just sets the strip's rectangle.
int32_t SkinnedWnd::LayoutTabs(const str_t& strip_name, const RectF& r, bool create) {
  const int32_t strip = CreateOrFind(create, strip_name, [&](SkinElement& e) {
    e.kind = kSkinTabStrip;
    e.is_static = 1;
    e.pressable = 0;
  });
  ElementAt(strip).rect = r;
  std::vector<int32_t> tabs;
  int32_t last_checked = -1;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i].kind != kSkinTab) continue;
    tabs.push_back(static_cast<int32_t>(i));
    if (elements_[i].checked) last_checked = static_cast<int32_t>(i);
  }
  if (tabs.empty()) return strip;
  // Makes sure that a tab is checked: the last checked one, or the first if there was none.
  ElementAt(last_checked >= 0 ? last_checked : tabs.front()).checked = 1;
  const float n = static_cast<float>(tabs.size());
  const float width = r.x1 - r.x0;
  const float w0 = static_cast<float>(tab_pictures_[0][0].width / 2);
  // Tabs overlap by about half an end picture. With a strip 300 wide, three tabs and an end
  // picture 20 wide, a tab is 100 + 10 - 1 = 109 wide and the step is (300 - 109) / 2 = 95.5, so
  // the last tab runs from 191 to 300.
  const float tab_w = width / n + w0 - 1;
  // One tab has no step: it is the whole row.
  const float step = tabs.size() > 1 ? (width - tab_w) / (n - 1) : 0.0f;
  const float m = metrics_.margin;
  for (size_t k = 0; k < tabs.size(); ++k) {
    SkinElement& e = ElementAt(tabs[k]);
    const float x = static_cast<float>(k) * step;
    e.rect = RectF{x, r.y0, x + tab_w, r.y1};
    // The whole strip: for the checked tab DrawTab paints a row of pictures across this width.
    e.frame_rect = r;
    // 0 marks the first tab and -1 the last; these choose the end pictures. The test for the last
    // comes first, so a single tab gets -1.
    e.tab_position = k + 1 == tabs.size() ? -1 : static_cast<int32_t>(k);
    e.font = &tab_font;
    e.caption = Fit(e.font, e.caption, tab_w - 8 * m);
    float w, h;
    MeasureText(e.font, e.caption, &w, &h);
    e.text_rect = e.rect;
    e.text_rect.x0 = e.rect.x0 + (tab_w - w) / 2;
    e.text_rect.y0 = e.rect.y0 + m;
  }
  return strip;
}

// Made hidden: DrawOne and OnLButtonDown pass over it until the window's code sets visible.
int32_t SkinnedWnd::SetCustomArea(const RectF& rect, const str_t& name, bool create) {
  const int32_t i = CreateOrFind(create, name, [&](SkinElement& e) {
    e.kind = kSkinCustomArea;
    e.pressable = 1;
    e.visible = 0;
  });
  ElementAt(i).rect = rect;
  return i;
}

// --- tabs ---

bool SkinnedWnd::TabPixelHit(int32_t index, float x, float y) {
  const SkinElement& e = ElementAt(index);
  if (x < e.rect.x0 || x > e.rect.x1 || y < e.rect.y0 || y > e.rect.y1) return false;
  const auto& list = tab_pictures_[0];
  // The same choice of end and middle pictures as in DrawTab. The two have to be changed together,
  // or clicks will not match the shape that is painted. List 0 is used whatever the state.
  const Bitmap* left = e.checked ? &list[e.tab_position == 0 ? 0 : 1] : &list[8];
  const Bitmap* middle = e.checked ? &list[2] : &list[9];
  const Bitmap* right = e.checked ? &list[e.tab_position == -1 ? 4 : 3] : &list[10];
  const int32_t row = static_cast<int32_t>(std::floor(y - e.rect.y0));
  const float lw = static_cast<float>(left->width), rw = static_cast<float>(right->width);
  if (x - e.rect.x0 < lw) return picture_alpha(*left, static_cast<int32_t>(std::floor(x - e.rect.x0)), row) != 0;
  // Columns of the right picture count from its own left edge. In a tab from 0 to 109 with an end
  // picture 20 wide, x = 95 falls on column 95 - 89 = 6.
  if (x >= e.rect.x1 - rw)
    return picture_alpha(*right, static_cast<int32_t>(std::floor(x - (e.rect.x1 - rw))), row) != 0;
  // Between its end pictures the checked tab is hit at full height, without a look at the middle
  // picture.
  if (e.checked) return true;
  // One picture is repeated along the middle, so its first column stands for every x there.
  return picture_alpha(*middle, 0, row) != 0;
}

// Decides which of two overlapping tabs gets a point. The checked tab wins over both neighbours,
// and between unchecked tabs the right one wins. Neighbours are taken as index - 1 and index + 1,
// so tabs have to stand next to each other in the list.
bool SkinnedWnd::HitTestTab(int32_t index, float x, float y) {
  const SkinElement& e = ElementAt(index);
  if (e.checked) return TabPixelHit(index, x, y);
  if (index > 0) {
    const SkinElement& before = ElementAt(index - 1);
    if (before.kind == kSkinTab && before.checked && TabPixelHit(index - 1, x, y)) return false;
  }
  if (static_cast<size_t>(index + 1) < elements_.size() && ElementAt(index + 1).kind == kSkinTab &&
      TabPixelHit(index + 1, x, y))
    return false;
  return TabPixelHit(index, x, y);
}

// The rectangle test comes first and settles it for kinds other than tabs. Visible and enabled are
// not looked at; that is left to the caller.
bool SkinnedWnd::PointInElement(int32_t index, float x, float y) {
  const SkinElement& e = ElementAt(index);
  if (!e.rect.Contains(x, y)) return false;
  return e.kind != kSkinTab || HitTestTab(index, x, y);
}

// --- states ---

void SkinnedWnd::SetElementState(int32_t index, int32_t from, int32_t to) {
  SkinElement& e = ElementAt(index);
  // Static elements have no look of their own per state, so neither a fade nor a repaint is
  // started for them.
  if (e.is_static) return;
  e.anim_start = Now();
  e.anim_end = e.anim_start + kSkinFadeMs;
  // The old state is kept, because painting lays the old look over the new one until the fade is
  // over.
  e.prev_state = from;
  e.state = to;
  // One timer serves every element, so it may be running already for another fade. With animation_
  // off it is not started, and the Invalidate below is the one repaint.
  if (animation_ && !timer_.running()) timer_.Start();
  Invalidate();
}

// Called before a new fade is started, so that fade begins from a settled look. The interval
// becomes empty, which TransitionAlpha reads as fully arrived. This may stop the timer;
// SetElementState starts it again if needed.
void SkinnedWnd::EndElementAnimation(int32_t index) {
  SkinElement& e = ElementAt(index);
  if (e.is_static) return;
  if (e.InTransition()) {
    e.prev_state = e.state;
    e.anim_start = e.anim_end = 0;
  }
  StopAnimationIfSettled();
}

bool SkinnedWnd::AnyInTransition() const {
  return std::any_of(elements_.begin(), elements_.end(), [](const SkinElement& e) { return e.InTransition(); });
}

void SkinnedWnd::StopAnimationIfSettled() {
  if (!AnyInTransition()) timer_.Stop();
}

// Puts fading and hovered elements back to normal at once. One that has settled in the pressed
// state keeps it, which is how a checked toggle rests.
void SkinnedWnd::ResetElementStates() {
  for (SkinElement& e : elements_) {
    if (e.InTransition() || e.state == kSkinHover) {
      e.anim_start = e.anim_end = 0;
      e.state = e.prev_state = kSkinNormal;
    }
  }
}

void SkinnedWnd::OnTimer(TimerObject*) {
  const uint32_t now = Now();
  // When the last running fade ends, EndElementAnimation stops the timer. The Invalidate after the
  // loop still runs, so the final look gets painted without the old one over it.
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].InTransition() && elements_[i].anim_end < now) EndElementAnimation(static_cast<int32_t>(i));
  Invalidate();
}

// --- painting ---

void SkinnedWnd::Invalidate() {
  if (system_ != nullptr && system_->is_window(window_)) system_->invalidate(window_, nullptr, false);
}

void SkinnedWnd::PaintElements() {
  // Rectangles have to be up to date before anything is drawn; this makes up for a layout that was
  // asked for since the last one.
  if (relayout_) LayoutChrome();
  if (back_buffer() == nullptr) return;
  if (clear_pending_) {
    // The first paint at a size starts from white: strokes along the client's edge blend
    // over what lies under them.
    back_buffer_->Clear(0xFFFFFFFFu, nullptr);
    back_buffer_->BeginDraw();
    clear_pending_ = false;
    kept_in_buffer_ = false;
  }
  // When this returns false it has not drawn into the back buffer, so the full drawing below can
  // start as if it had not been tried.
  if (keep_picture_ && PaintFromKeptPicture()) return;
  // Dropped, so that a window at rest does not hold a second buffer. The next fade builds a new
  // one.
  kept_.reset();
  kept_in_buffer_ = false;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    const SkinElement& e = elements_[i];
    const uint8_t alpha = TransitionAlpha(index);
    const int32_t state = e.state, prev = e.prev_state;
    const bool fading = Fading(e);
    DrawOne(index, state, 255);
    // The new look is already there at full strength and the old one goes over it, weaker each
    // time: with an alpha of 64 it is drawn at 191. At the very start the alpha is 0, and the old
    // look covers the new.
    if (fading) DrawOne(index, prev, static_cast<uint8_t>(255 - alpha));
  }
}

// The area an element may paint, used both to find overlaps and to restore pixels. The tab strip
// and the window panel draw on the whole client area whatever their own rectangle says.
RectF SkinnedWnd::ElementExtent(int32_t index) const {
  const SkinElement& e = elements_[static_cast<size_t>(index)];
  static const str_t kWinPanel(u"win panel");
  if (e.kind == kSkinTabStrip || (!(e.name < kWinPanel) && !(kWinPanel < e.name))) return client_;
  RectF out = RectF::EmptyValue();
  for (const RectF& r : {e.rect, e.text_rect, e.frame_rect, e.box_rect})
    if (!r.IsEmpty()) RectF::Union(out, r);
  // Strokes reach half their width beyond the outline; anti-aliasing one pixel more.
  const float reach = std::max(border_pen_.width, control_pen_.width) / 2 + 2;
  return RectF{out.x0 - reach, out.y0 - reach, out.x1 + reach, out.y1 + reach};
}

// During a fade this avoids redrawing everything: the settled looks are kept in a second canvas,
// and a frame is that picture with the fading old looks over it. False means that the caller has
// to draw the whole window.
bool SkinnedWnd::PaintFromKeptPicture() {
  // A plain copy between two 32-bit memory canvases.
  if (back_buffer_->QueryType(type_ids::kDib32Canvas) == nullptr) return false;
  bool any = false;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (!Fading(elements_[i]) || !elements_[i].visible) continue;
    any = true;
    // The old look is drawn after every element here, not just after its own new look: no
    // later element may share its pixels.
    const RectF extent = ElementExtent(static_cast<int32_t>(i));
    for (size_t j = i + 1; j < elements_.size(); ++j)
      if (elements_[j].visible && sunvex::rects_overlap(extent, ElementExtent(static_cast<int32_t>(j)))) return false;
  }
  // Without a visible fade there is nothing to save; the caller draws once and lets the kept
  // picture go.
  if (!any) return false;
  std::vector<ElementLook> looks;
  looks.reserve(elements_.size());
  // A record of what the kept picture was drawn from. When a fade starts or ends, or an element
  // moves or changes, the record differs and the picture is made again. A new element field that
  // DrawOne reads belongs here too, or changes to it would not show during a fade. Pictures are
  // compared by the address of their pixels.
  for (const SkinElement& e : elements_)
    looks.push_back(ElementLook{e.state, e.prev_state, e.kind, Fading(e), e.visible, e.checked, e.enabled, e.rect,
                                e.text_rect, e.frame_rect, e.box_rect, e.gap_x0, e.gap_x1, e.font,
                                {e.pictures[0].pixels, e.pictures[1].pixels, e.pictures[2].pixels}, e.caption});
  const RectF whole = client_;
  if (kept_ != nullptr && looks == kept_looks_ && whole == kept_client_) {
    if (kept_in_buffer_) {
      // The buffer holds the last frame: only the fading elements' pixels differ from the
      // kept picture.
      for (size_t i = 0; i < elements_.size(); ++i) {
        if (!Fading(elements_[i])) continue;
        RectF r = ElementExtent(static_cast<int32_t>(i));
        RectF::Intersect(r, whole);
        // Widened to whole pixels, so that partly covered edge pixels are restored too: 10.2 to
        // 20.7 becomes 10 to 21.
        r = RectF{std::floor(r.x0), std::floor(r.y0), std::ceil(r.x1), std::ceil(r.y1)};
        if (!r.IsEmpty()) back_buffer_->DrawCanvas(kept_.get(), PointF{r.x0, r.y0}, r, false);
      }
    } else {
      // The buffer was replaced since the last frame, so the whole kept picture has to be copied.
      back_buffer_->DrawCanvas(kept_.get(), PointF{whole.x0, whole.y0}, whole, false);
    }
  } else {
    const Bitmap* b = back_buffer_->GetBitmap();
    // The old canvas is used again if it has the right size.
    if (kept_ == nullptr || kept_->GetBitmap()->width != b->width || kept_->GetBitmap()->height != b->height)
      kept_.reset(back_buffer_->CreateCompatible(static_cast<float>(b->width), static_cast<float>(b->height)));
    if (kept_ == nullptr || kept_->QueryType(type_ids::kDib32Canvas) == nullptr) {
      kept_.reset();
      return false;
    }
    // The settled looks go into the back buffer and are copied from there before an old look is
    // laid over them. The buffer is then also the base of this frame, so nothing has to be copied
    // back.
    for (size_t i = 0; i < elements_.size(); ++i) DrawOne(static_cast<int32_t>(i), elements_[i].state, 255);
    kept_->DrawCanvas(back_buffer_.get(), PointF{whole.x0, whole.y0}, whole, false);
    kept_looks_ = std::move(looks);
    kept_client_ = whole;
  }
  kept_in_buffer_ = true;
  // Last step of both ways above: the old looks go on top of a base that holds the new ones at
  // full strength.
  for (size_t i = 0; i < elements_.size(); ++i) {
    const SkinElement& e = elements_[i];
    if (Fading(e)) DrawOne(static_cast<int32_t>(i), e.prev_state, static_cast<uint8_t>(255 - TransitionAlpha(static_cast<int32_t>(i))));
  }
  return true;
}

// Runs evenly from 0 at the start of the fade to 255 at its end, and stays there. 50 ticks into a
// fade of 200 it is 50 * 255 / 200 = 63. An empty interval gives 255, which also avoids dividing
// by zero.
uint8_t SkinnedWnd::TransitionAlpha(int32_t index) const {
  const SkinElement& e = elements_[static_cast<size_t>(index)];
  if (e.anim_end == e.anim_start) return 255;
  const uint32_t now = std::min(Now(), e.anim_end);
  // Keeps the unsigned subtraction below from wrapping to a huge value.
  if (now < e.anim_start) return 0;
  return static_cast<uint8_t>(static_cast<uint64_t>(now - e.anim_start) * 255 / (e.anim_end - e.anim_start));
}

void SkinnedWnd::DrawCaption(const SkinElement& e) {
  if (e.font == nullptr || e.caption.empty()) return;
  back_buffer_->DrawText(*e.font, e.caption.c_str(), static_cast<int32_t>(e.caption.length()),
                         PointF{e.text_rect.x0, e.text_rect.y0}, 3);
}

// Draws one element in the given state. Painting calls it with alpha 255 for the present state
// and, during a fade, again with the previous state and a lower alpha. An element that blends has
// to apply alpha to its pens and brushes.
void SkinnedWnd::DrawOne(int32_t index, int32_t state, uint8_t alpha) {
  SkinElement& e = ElementAt(index);
  if (!e.visible) return;
  Canvas& c = *back_buffer_;
  static const str_t kWinPanel(u"win panel");
  // The window's own panel is known by its name, so no other element may be called that.
  const bool win_panel = !(e.name < kWinPanel) && !(kWinPanel < e.name);
  if (win_panel) {
    // The background is painted before DrawElement gets its turn, so whatever DrawElement draws
    // for the panel lies on top of it.
    c.DrawRect(&border_pen_, &window_brush_, client_);
    if (!caption_key_.empty())
      c.DrawRect(&no_line_, &title_brush_,
                 RectF{client_.x0, client_.y0 + 1, client_.x1, client_.y0 + 1 + metrics_.title_height});
  }
  // A true result from DrawElement means that the element is finished, and the drawing by kind
  // below is skipped.
  if (DrawElement(index, state, alpha) || win_panel) return;

  const bool fading = animation_ && e.state != e.prev_state && e.InTransition();
  // In a transition the element is drawn twice: in its state, then in the previous one.
  const bool previous_pass = fading && state == e.prev_state;
  const int look = LookOf(state);
  // Pens and brushes are copied before alpha goes into them; changing the members would fade the
  // other elements as well.
  Pen state_pen = control_pen_;
  state_pen.colour = with_alpha(state == kSkinHover ? look_.button_black[kLookHover] : look_.button_black[kLookNormal],
                                alpha);
  Brush button = text_button_brush_[look];
  switch (e.kind) {
    case kSkinStaticText:
      // A static text is drawn where its rectangle is: a window may move the rectangle after
      // placing the text (as the dialogs centre their labels in a row).
      if (alpha == 255 && e.font != nullptr && !e.caption.empty())
        c.DrawText(*e.font, e.caption.c_str(), static_cast<int32_t>(e.caption.length()), PointF{e.rect.x0, e.rect.y0}, 3);
      break;
    case kSkinPanel:
      if (e.gap_x1 > e.gap_x0) {
        // The border as DrawRect strokes it (through the last row and column inside the
        // rectangle), open on the top between the gap's ends.
        const RectF& r = e.rect;
        c.DrawRect(&no_line_, &panel_brush_, r);
        // Goes from the gap's left end around the panel to its right end. For a panel from (10,
        // 20) to (210, 100) with a gap from 20.5 to 81.5: (20.5, 20), (10, 20), (10, 99), (209,
        // 99), (209, 20), (81.5, 20).
        const PointF outline[6] = {{e.gap_x0, r.y0},       {r.x0, r.y0},     {r.x0, r.y1 - 1},
                                   {r.x1 - 1, r.y1 - 1}, {r.x1 - 1, r.y0}, {e.gap_x1, r.y0}};
        c.DrawPolyline(&border_pen_, outline, 6);
      } else {
        c.DrawRect(&border_pen_, &panel_brush_, e.rect);
      }
      break;
    case kSkinTextButton:
      button.colour = with_alpha(button.colour, alpha);
      button.colour2 = with_alpha(button.colour2, alpha);
      c.DrawRect(&border_pen_, &button, e.rect);
      // During a fade the caption waits for the second pass, since that pass fills the button
      // again and would tint a text drawn earlier.
      if (fading ? previous_pass : true) DrawCaption(e);
      break;
    case kSkinPictureButton: {
      // A checked button keeps its pressed picture whatever the mouse does.
      const Bitmap& p = e.checked ? e.pictures[2] : e.pictures[look == kLookNormal ? 0 : look == kLookHover ? 1 : 2];
      if (p.pixels != nullptr) c.DrawBitmap(&p, e.rect, false, alpha);
      break;
    }
    case kSkinRadioButton: {
      Brush white = white_brush_;
      white.colour = with_alpha(white.colour, alpha);
      const RectF& f = e.frame_rect;
      c.DrawEllipse(&state_pen, &white, f.x0, f.y0, f.x1, f.y1);
      if (e.checked) {
        // The dot leaves a quarter of the frame free on each side: in a frame 14 wide it is 7
        // wide.
        const float dx = (f.x1 - f.x0) / 4, dy = (f.y1 - f.y0) / 4;
        const Brush dot = solid(look_.picture_black[kLookNormal]);
        c.DrawEllipse(&no_line_, &dot, f.x0 + dx, f.y0 + dy, f.x1 - dx, f.y1 - dy);
      }
      // The caption lies beside the ring, so the second pass does not cover it. Drawing it once
      // keeps its smoothed edges from getting heavier.
      if (!previous_pass) DrawCaption(e);
      break;
    }
    case kSkinCustomArea: {
      Brush b = e.enabled ? text_button_brush_[look] : text_button_brush_[kLookNormal];
      b.colour = with_alpha(b.colour, alpha);
      c.DrawRect(&border_pen_, &b, e.rect);
      const float w = e.rect.x1 - e.rect.x0, h = e.rect.y1 - e.rect.y0;
      // An arrow pointing down in the middle of the area: for one 30 by 20 at the origin the
      // corners are (10, 8), (20, 8) and (15, 12).
      const PointF tri[3] = {{e.rect.x0 + w / 3, e.rect.y0 + h * 2 / 5},
                             {e.rect.x0 + w * 2 / 3, e.rect.y0 + h * 2 / 5},
                             {e.rect.x0 + w / 2, e.rect.y0 + h * 3 / 5}};
      Pen p;
      p.colour = look_.button_black[kLookHover];
      const Brush fill = solid(look_.button_black[kLookHover]);
      c.DrawPolygon(&p, &fill, tri, 3);
      break;
    }
    case kSkinCheckBox:
      c.DrawRect(&state_pen, &hollow_brush_, e.frame_rect);
      c.DrawRect(&no_line_, &white_brush_, e.box_rect);
      // Drawn at full strength in both passes, because the line above has just painted the box
      // white again.
      if (e.checked && e.pictures[0].pixels != nullptr) c.DrawBitmap(&e.pictures[0], e.box_rect, false, 255);
      if (!previous_pass) DrawCaption(e);
      break;
    case kSkinComboBox: {
      int32_t s = state;
      // Being disabled or checked overrides the mouse state, in this order, so a disabled box
      // looks normal even when it is checked.
      if (!e.enabled) s = kSkinNormal;
      else if (e.checked) s = kSkinPressed;
      const int combo_look = LookOf(s);
      // The body is filled white just at full strength. A weaker pass adds its arrow button alone
      // and leaves the body and caption as they are.
      if (alpha == 255) {
        c.DrawRect(&no_line_, &white_brush_, e.rect);
        c.DrawRect(&border_pen_, &hollow_brush_, e.rect);
      }
      Pen arrow_pen = control_pen_;
      arrow_pen.colour =
          with_alpha(s != kSkinNormal ? look_.button_black[kLookHover] : look_.button_black[kLookNormal], alpha);
      Brush b = text_button_brush_[combo_look];
      b.colour = with_alpha(b.colour, alpha);
      b.colour2 = with_alpha(b.colour2, alpha);
      c.DrawRect(&arrow_pen, &b, e.frame_rect);
      const RectF& f = e.frame_rect;
      const float w = f.x1 - f.x0, h = f.y1 - f.y0;
      // The arrow in its button: for one 14 by 18 at the origin the corners are (3.5, 6), (10.5,
      // 6) and (7, 12).
      const PointF tri[3] = {
          {f.x0 + w / 4, f.y0 + h / 3}, {f.x1 - w / 4, f.y0 + h / 3}, {f.x1 - w / 2, f.y1 - h / 3}};
      Pen tp;
      tp.colour = look_.button_white[kLookHover];
      const Brush fill = solid(look_.button_black[kLookHover]);
      c.DrawPolygon(&tp, &fill, tri, 3);
      if (alpha == 255 && e.font != nullptr && !e.caption.empty()) {
        // A copy, since the font is shared with other elements and must not turn grey for them.
        Font f2 = *e.font;
        if (!e.enabled) f2.colour = 0xFFAFAFAFu;
        c.DrawText(f2, e.caption.c_str(), static_cast<int32_t>(e.caption.length()),
                   PointF{e.text_rect.x0, e.text_rect.y0}, 3);
      }
      break;
    }
    case kSkinTabStrip:
      // The checked tab is drawn together with the strip, and the kSkinTab case leaves it out, so
      // it is not painted twice. The outline below comes after it and lies over its pictures.
      for (size_t i = 0; i < elements_.size(); ++i)
        if (elements_[i].kind == kSkinTab && elements_[i].checked && elements_[i].visible)
          DrawTab(static_cast<int32_t>(i), kSkinPressed);
      c.DrawRect(&border_pen_, &hollow_brush_, client_);
      break;
    case kSkinTab:
      // Unchecked tabs change their look without a blend: a pass with a lower alpha draws nothing.
      if (!e.checked && alpha == 255) DrawTab(index, state);
      break;
    default:
      break;
  }
}

void SkinnedWnd::DrawTab(int32_t index, int32_t state) {
  const SkinElement& e = ElementAt(index);
  Canvas& c = *back_buffer_;
  const auto& list = tab_pictures_[state == kSkinNormal ? 0 : state == kSkinHover ? 1 : 2];
  const float top = e.rect.y0, bottom = e.rect.y1;
  auto put = [&](const Bitmap& b, float x) {
    c.DrawBitmap(&b, RectF{x, top, x + static_cast<float>(b.width), bottom}, false, 255);
  };
  // Covers a width with two end pictures and a repeated middle. From 0 to 109 with ends 20 wide
  // and a middle 8 wide, the right end starts at 89 and the middles at 20, 28 and so on to 84. The
  // last middle reaches under the right end, which is drawn after it.
  auto row = [&](const Bitmap& left, const Bitmap& mid, const Bitmap& right, float x0, float x1) {
    put(left, std::floor(x0));
    const float right_x = std::floor(x1 - static_cast<float>(right.width));
    // At least 1, so that a middle picture of no width cannot keep the loop below from ending.
    const float mw = static_cast<float>(std::max(mid.width, 1));
    for (float x = std::floor(x0) + static_cast<float>(left.width); x < right_x; x += mw) put(mid, std::floor(x));
    put(right, right_x);
  };
  if (e.checked) {
    // The row across the whole strip comes first, and the tab's own pictures go over it.
    row(list[5], list[6], list[7], e.frame_rect.x0, e.frame_rect.x1);
    row(list[e.tab_position == 0 ? 0 : 1], list[2], list[e.tab_position == -1 ? 4 : 3], e.rect.x0, e.rect.x1);
  } else {
    row(list[8], list[9], list[10], e.rect.x0, e.rect.x1);
  }
  DrawCaption(e);
}

// --- chrome ---

void SkinnedWnd::AddTooltip(int32_t index, const RectF& rect, platform::WindowId window) {
  // Does nothing without a live window or for an index outside the key list. The text is
  // translated at the time of the call.
  if (system_ == nullptr || !system_->is_window(window) || index < 0 ||
      static_cast<size_t>(index) >= tooltip_keys_.size())
    return;
  const str_t& text = translate(tooltip_keys_[static_cast<size_t>(index)]);
  system_->add_tool(window, index,
                    platform::DcRect{static_cast<int32_t>(rect.x0), static_cast<int32_t>(rect.y0),
                                     static_cast<int32_t>(rect.x1), static_cast<int32_t>(rect.y1)},
                    std::u16string(text.c_str()));
}

int32_t SkinnedWnd::RegisterTooltipKey(const str_t& key) {
  // Entry 0 is an empty placeholder, so the index of a registered key is at least 1.
  if (tooltip_keys_.empty()) tooltip_keys_.emplace_back();
  tooltip_keys_.push_back(key);
  return static_cast<int32_t>(tooltip_keys_.size() - 1);
}

// Runs at the start, after each size change and when relayout_ is set. It updates elements that
// exist and makes those that do not. The first run has to find the list empty, or the window panel
// would be taken as already made; derived code may therefore not add elements before it.
void SkinnedWnd::LayoutChrome() {
  const bool first = elements_.empty();
  if (tooltip_keys_.empty()) tooltip_keys_.emplace_back();
  if (system_ != nullptr && system_->is_window(window_)) {
    const platform::DcRect r = system_->client_rect(window_);
    client_ = RectF{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                    static_cast<float>(r.bottom)};
  }
  const float m = metrics_.margin;
  // Made first, so it is the lowest element: painted below the others and the last to be offered a
  // press.
  const int32_t panel = SetPanel(str_t(u"win panel"), client_, str_t(), str_t(), first);
  if (first) {
    // Static and pressable together is what OnMouseMove looks for when it drags a dialog by its
    // background. SetPanel makes panels not pressable, so it is set again here.
    ElementAt(panel).pressable = 1;
    ElementAt(panel).is_static = 1;
  }
  const float cw = client_.x1 - client_.x0;
  if (!caption_key_.empty()) {
    const str_t title(u"window title");
    const int32_t t = SetStaticText(title, translate(caption_key_), FindIndex(title) < 0, &title_font,
                                    client_.x0 + 3 * m, client_.y0 + m, cw - 4 * m);
    SkinElement& e = ElementAt(t);
    const float h = std::round(e.rect.y1 - e.rect.y0);
    const float top = client_.y0 + (metrics_.title_height - h) / 2;
    // The bottom moves by the same distance as the top and has to be changed first, while the old
    // top is still there. With a title height of 30 and a text 16 high, the new top is 7 below the
    // client's.
    e.text_rect.y1 += top - e.text_rect.y0;
    e.text_rect.y0 = top;
    // DrawOne places static texts by rect, not by text_rect, so this line is what moves the
    // visible title.
    e.rect = e.text_rect;
  }
  if (ok_cancel_) {
    // As wide as the metrics say, or as their texts need with two margins either side.
    const float okw = TextButtonWidth(translate("button_ok"), metrics_.ok_width);
    const float cnw = TextButtonWidth(translate("button_cancel"), metrics_.cancel_width);
    const float bh = metrics_.button_height;
    // Centres the two buttons with two margins between them. In a client area 400 wide, with
    // buttons of 80 and a margin of 6, OK starts at (400 - 172) / 2 = 114 and Cancel at 114 + 80 +
    // 12 = 206.
    const float left = client_.x0 + (cw - okw - cnw - 2 * m) / 2;
    const float top = client_.y1 - metrics_.bottom_strip + (metrics_.bottom_strip - bh) / 2;
    const str_t ok(u"ok button"), cancel(u"cancel button");
    SetTextButton(RectF{left, top, left + okw, top + bh}, ok, translate("button_ok"), &button_font, FindIndex(ok) < 0);
    const float cl = left + okw + 2 * m;
    SetTextButton(RectF{cl, top, cl + cnw, top + bh}, cancel, translate("button_cancel"), &button_font,
                  FindIndex(cancel) < 0);
  }
  if (dialog_frame_) {
    const str_t cross_name(u"cross button");
    int32_t cross = FindIndex(cross_name);
    if (cross < 0) {
      cross = AddPictureButton(cross_name, kCrossPicture);
      ElementAt(cross).pressable = 1;
      // Added once, together with the button; later layouts use the index stored in the element.
      tooltip_keys_.emplace_back(u"button_cross");
      ElementAt(cross).tooltip_index = static_cast<int32_t>(tooltip_keys_.size() - 1);
    }
    SkinElement& e = ElementAt(cross);
    const float w = static_cast<float>(e.pictures[0].width), h = static_cast<float>(e.pictures[0].height);
    const float right = client_.x1 - 1.5f * m, top = client_.y0 + 1.5f * m;
    e.rect = RectF{right - w, top, right, top + h};
    if (system_ != nullptr && system_->is_window(window_)) {
      // The cross moves with the right edge, so its old tool area is removed before the new one
      // goes in. A hidden cross gets none.
      system_->remove_tool(window_, e.tooltip_index);
      if (e.visible) AddTooltip(e.tooltip_index, e.rect, window_);
    }
  }
  // Comes after the chrome, so the content can rely on client_ and on the places of the title and
  // buttons.
  LayoutContent(first);
  // Cleared at the end, so a request for a new layout made while the content is being placed does
  // not lead to another run.
  relayout_ = false;
}

// Gives the canvas for the window's present store, or one of a single pixel for measuring when
// there is none to draw on. Callers may ask often: the canvas is replaced just when the store has
// changed.
Canvas* SkinnedWnd::BackBuffer() {
  platform::MemorySurface* store =
      initialised_ && system_ != nullptr && window_ != 0 ? system_->back_store(window_) : nullptr;
  if (store == nullptr || store->layout().bits_per_pixel != 32 || store->width() <= 0 || store->height() <= 0) {
    // No window (or no longer one), or a store of no area: texts are measured on a canvas
    // of one pixel, and nothing is shown.
    if (back_source_.HasStore() || back_buffer_ == nullptr) {
      back_buffer_.reset(create_canvas(false, 1, 1, false));
      if (back_buffer_ != nullptr) back_buffer_->BeginDraw();
      back_source_.Forget();
      kept_in_buffer_ = false;
      // Fit measures through this pointer, so it has to follow every change of back_buffer_ or it
      // would point to a deleted canvas.
      draw_context_.canvas = back_buffer_.get();
    }
    return back_buffer_.get();
  }
  // The canvas still draws into this same store, so the last frame in it remains usable.
  if (back_buffer_ != nullptr && back_source_.Matches(*store)) return back_buffer_.get();
  // What the old store did not cover starts white.
  back_buffer_ = back_source_.Make(*store, 0xFFFFFFFFu);
  // The new canvas does not hold the last frame, so the next frame of a fade has to copy the whole
  // kept picture.
  kept_in_buffer_ = false;
  draw_context_.canvas = back_buffer_.get();
  return back_buffer_.get();
}

void SkinnedWnd::ResizeAboutCentre(int32_t width, int32_t height) {
  if (system_ == nullptr) return;
  const platform::DcRect r = system_->window_rect(GetHwnd());
  // A window from 100 to 300 has its centre at 200; made 300 wide, it runs from 50 to 350.
  const int32_t x = (r.left + r.right) / 2 - width / 2, y = (r.top + r.bottom) / 2 - height / 2;
  system_->move(GetHwnd(), platform::DcRect{x, y, x + width, y + height}, false);
  KeepOnScreen();
}

void SkinnedWnd::KeepOnScreen() {
  // Child windows are left where they are: the area asked for below is one for pop-ups.
  if (system_ == nullptr || !system_->is_window(GetHwnd()) || (system_->flags(GetHwnd()) & platform::kWindowChild) != 0)
    return;
  const platform::DcRect r = system_->window_rect(GetHwnd());
  // The area is chosen by the window's middle, so a window lying across two areas is kept in the
  // one that holds its centre.
  const platform::DcRect area = system_->popup_area({r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2});
  const platform::DcRect inside = platform::keep_within(r, area);
  if (inside != r) system_->move(GetHwnd(), inside, false);
}

void SkinnedWnd::OnInitDialog() {
  metrics_ = SkinMetrics{};
  system_->set_tooltip_max_width(window_, 300);
  system_->activate_tooltips(window_, true);
  // Has to be set before BackBuffer, which otherwise gives the one-pixel canvas instead of the
  // window's store.
  initialised_ = true;
  BackBuffer();
  clear_pending_ = true;
  // Runs with a canvas to measure texts on but before the chrome is laid out. It may resize the
  // window, since centring and layout follow with the final size.
  OnInit();
  if (dialog_frame_ && parent_ != 0 && system_->is_window(parent_)) {
    const platform::DcRect parent = system_->window_rect(parent_);
    const platform::DcRect own = system_->window_rect(window_);
    const int32_t w = own.right - own.left, h = own.bottom - own.top;
    // A parent from 100 to 500 and a dialog 200 wide give x = 100 + (400 - 200) / 2 = 200.
    const int32_t x = parent.left + ((parent.right - parent.left) - w) / 2;
    const int32_t y = parent.top + ((parent.bottom - parent.top) - h) / 2;
    system_->move(window_, platform::DcRect{x, y, x + w, y + h}, false);
  }
  // Centred on an owner near the screen's edge, the dialog would hang over it.
  KeepOnScreen();
  LayoutChrome();
  ResetElementStates();
}

void SkinnedWnd::OnSize(int32_t width, int32_t height) {
  // A size that arrives while the window is still being made needs no work here: OnInitDialog lays
  // the window out itself.
  if (!initialised_) return;
  // The window layer made a new store for the size: the canvas follows it.
  BackBuffer();
  clear_pending_ = true;
  // Told before the chrome is laid out, so what it changes is taken into account by the layout
  // that follows.
  OnResize(static_cast<float>(width), static_cast<float>(height));
  LayoutChrome();
}

void SkinnedWnd::OnPaint(platform::MemorySurface&, const platform::DcRect&) {
  // The elements are drawn straight into the window's store, which the window layer shows.
  if (!initialised_) return;
  PaintElements();
}

// --- mouse ---

void SkinnedWnd::OnLButtonDown(platform::DcPoint point, uint32_t keys) {
  const float x = static_cast<float>(point.x), y = static_cast<float>(point.y);
  // Kept even if OnMouseDown takes the press: OnMouseMove uses it as the grip when dragging, and
  // OnLButtonUp to check where the click began.
  press_point_ = PointF{x, y};
  if (OnMouseDown(x, y, keys)) return;
  // From the end of the list, so the topmost element under the pointer gets the press.
  for (int32_t i = static_cast<int32_t>(elements_.size()) - 1; i >= 0; --i) {
    SkinElement& e = ElementAt(i);
    if (!e.visible || !e.enabled || !PointInElement(i, x, y)) continue;
    if (e.pressable) {
      e.pressed = 1;
      // Set directly and not through SetElementState: a press shows at once, without a fade.
      if (!e.is_static) e.state = kSkinPressed;
      Invalidate();
      // With the capture the release reaches this window even if the pointer has left it. The
      // former owner is remembered, and OnLButtonUp gives the capture back.
      if (system_ != nullptr) previous_capture_ = system_->capture(window_);
      return;
    }
    // An element that is neither pressable nor a toggle, such as a static text, lets the press
    // through to what lies below. That way a dialog can also be dragged by its title.
    if (!e.toggle) continue;
    // The checked member of a group cannot be switched off by clicking it, so the group keeps its
    // choice.
    if (!e.group.empty() && e.checked) return;
    e.checked = e.checked ? 0 : 1;
    EndElementAnimation(i);
    SetElementState(i, e.state, e.checked ? kSkinPressed : kSkinHover);
    if (!e.group.empty()) {
      const str_t group = e.group;
      for (size_t k = 0; k < elements_.size(); ++k) {
        SkinElement& other = elements_[k];
        if (static_cast<int32_t>(k) == i || other.group < group || group < other.group) continue;
        other.checked = 0;
        SetElementState(static_cast<int32_t>(k), other.state, kSkinNormal);
      }
    }
    return;
  }
}

void SkinnedWnd::OnMouseMove(platform::DcPoint point, uint32_t keys) {
  const float x = static_cast<float>(point.x), y = static_cast<float>(point.y);
  // Found out before the loop: while one element is held down, the others do not react to the
  // pointer.
  const bool any_pressed =
      std::any_of(elements_.begin(), elements_.end(), [](const SkinElement& e) { return e.pressed != 0; });
  for (size_t k = 0; k < elements_.size(); ++k) {
    const int32_t i = static_cast<int32_t>(k);
    SkinElement& e = elements_[k];
    if (e.pressed && !e.toggle) {
      if (e.is_static && dialog_frame_) {
        if (system_ != nullptr) {
          const platform::DcPoint screen = system_->to_screen(window_, point);
          const platform::DcRect r = system_->window_rect(window_);
          // Keeps the grabbed point under the pointer. Pressed at (50, 10) with the pointer now at
          // (400, 300) on the screen, the window goes to (350, 290).
          const int32_t nx = screen.x - static_cast<int32_t>(press_point_.x);
          const int32_t ny = screen.y - static_cast<int32_t>(press_point_.y);
          system_->move(window_, platform::DcRect{nx, ny, nx + (r.right - r.left), ny + (r.bottom - r.top)}, true);
        }
      } else if (e.pressable && PointInElement(i, x, y)) {
        // The pointer has come back onto the held element, so it looks pressed again.
        if (e.state != kSkinPressed) {
          EndElementAnimation(i);
          if (!e.is_static) e.state = kSkinPressed;
          Invalidate();
        }
      } else if (e.state != kSkinHover) {
        EndElementAnimation(i);
        // Off the element it no longer looks pressed but is still held: pressed stays 1 until the
        // button is released.
        SetElementState(i, kSkinPressed, kSkinHover);
      }
      continue;
    }
    if (any_pressed) continue;
    if (PointInElement(i, x, y)) {
      if (!e.toggle && e.state != kSkinHover) {
        EndElementAnimation(i);
        SetElementState(i, e.state, kSkinHover);
      } else if (e.toggle && !e.checked) {
        EndElementAnimation(i);
        SetElementState(i, e.state, kSkinHover);
      }
    } else if (((!e.toggle && e.pressable) || (e.toggle && !e.checked)) && e.state != kSkinNormal) {
      EndElementAnimation(i);
      SetElementState(i, e.state, kSkinNormal);
    }
  }
  if (system_ != nullptr) system_->track_leave(window_);
  OnPointerMove(x, y, keys);
}

void SkinnedWnd::OnLButtonUp(platform::DcPoint point, uint32_t keys) {
  const float x = static_cast<float>(point.x), y = static_cast<float>(point.y);
  bool clicked = false;
  for (size_t k = 0; k < elements_.size(); ++k) {
    const int32_t i = static_cast<int32_t>(k);
    SkinElement& e = elements_[k];
    if (!e.pressed || !e.visible || !e.enabled) continue;
    // Released before any handler is called, so a dialog opened by the handler does not find the
    // mouse still captured here.
    if (system_ != nullptr) system_->release_capture(previous_capture_);
    previous_capture_ = 0;
    EndElementAnimation(i);
    e.pressed = 0;
    // Both the press and the release have to lie on the element. Dragging off it before letting go
    // cancels the click.
    if (e.pressable && PointInElement(i, x, y) && PointInElement(i, press_point_.x, press_point_.y)) {
      // OnClick goes first and can take over the click, even one on the OK, Cancel or cross
      // button. From here on the element is read by its index, because a handler may add elements
      // and so move the list's storage.
      if (OnClick(x, y, keys)) {
        clicked = true;
        SetElementState(i, elements_[k].state, kSkinNormal);
        continue;
      }
      // A handler may have ended the dialog; the element stays until the window goes.
      const str_t name = elements_[k].name;
      if (name.equals(u"ok button", false)) {
        // Reset before the handler runs, so the button does not stay pressed while the handler
        // works, for instance behind another dialog.
        elements_[k].state = kSkinNormal;
        OnOK();
      } else if (name.equals(u"cancel button", false) || name.equals(u"cross button", false)) {
        elements_[k].state = kSkinNormal;
        OnCancel();
      }
      SetElementState(i, elements_[k].state, kSkinHover);
      return;
    }
    SetElementState(i, e.state, kSkinNormal);
  }
  // A release that was no click on an element still reaches OnClick. When OnClick has turned down
  // a click on an element, the loop has returned already, so it is not asked twice.
  if (!clicked) OnClick(x, y, keys);
}

void SkinnedWnd::OnMouseLeave(platform::DcPoint point, uint32_t keys) {
  for (size_t k = 0; k < elements_.size(); ++k) {
    SkinElement& e = elements_[k];
    // An element held down keeps its look until the release, and a checked toggle keeps its own
    // for good.
    const bool eligible = (e.pressable && e.enabled && !e.pressed) || (e.toggle && !e.checked);
    if (!eligible || e.state == kSkinNormal) continue;
    EndElementAnimation(static_cast<int32_t>(k));
    SetElementState(static_cast<int32_t>(k), e.state, kSkinNormal);
  }
  OnPointerLeave(static_cast<float>(point.x), static_cast<float>(point.y), keys);
}

// Acts like a click in the middle of the default button, in the same order as OnLButtonUp: OnClick
// first, then OK or Cancel. The button's look does not change. False means there was no button to
// press: none named, not found, hidden or disabled.
bool SkinnedWnd::PressDefaultButton() {
  const str_t name = DefaultButton();
  if (name.empty()) return false;
  const int32_t index = FindIndex(name);
  if (index < 0) return false;
  const SkinElement& e = ElementAt(index);
  if (!e.visible || !e.enabled) return false;
  const float x = (e.rect.x0 + e.rect.x1) / 2, y = (e.rect.y0 + e.rect.y1) / 2;
  if (OnClick(x, y, 0)) return true;
  if (name.equals(u"ok button")) {
    OnOK();
  } else if (name.equals(u"cancel button")) {
    OnCancel();
  }
  return true;
}

bool SkinnedWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  system_ = &system;
  // Events can come in while create_window is still running, before its result has been stored.
  if (window_ == 0) window_ = window;
  switch (e.kind) {
    case EventKind::kInitDialog:
      OnInitDialog();
      return true;
    case EventKind::kSize:
      OnSize(e.width, e.height);
      return true;
    case EventKind::kPaint:
      if (e.surface != nullptr) OnPaint(*e.surface, e.dirty);
      return true;
    // Reported as done without erasing, since painting covers the window from its own buffer.
    case EventKind::kEraseBackground:
      return true;
    case EventKind::kCancel:
    case EventKind::kClose:
      OnCancel();
      return true;
    case EventKind::kDefault:
      return PressDefaultButton();
    case EventKind::kMouseMove:
      OnMouseMove(e.point, e.keys);
      return true;
    case EventKind::kButtonDown:
    // The second press of a double click counts as an ordinary press, so quick clicks on a button
    // or check box are not lost.
    case EventKind::kDoubleClick:
      if (e.button != platform::MouseButton::kLeft) return false;
      OnLButtonDown(e.point, e.keys);
      return true;
    case EventKind::kButtonUp:
      if (e.button != platform::MouseButton::kLeft) return false;
      OnLButtonUp(e.point, e.keys);
      return true;
    case EventKind::kMouseLeave:
      OnMouseLeave(e.point, e.keys);
      return true;
    case EventKind::kDestroy:
      timer_.Stop();
      // Both are cleared before BackBuffer is called, which then turns to the one-pixel canvas and
      // lets go of the store. Left as they were, it would ask for the store of a window that is
      // going away.
      window_ = 0;
      initialised_ = false;
      // The window's store goes with it.
      BackBuffer();
      return true;
    default:
      return false;
  }
}

}  // namespace Pexlor::UI
