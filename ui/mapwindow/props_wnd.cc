/*
 * Shows a modal settings window for the language, the GPS port and speed, pushpin import and
 * export, the length units and the go-to format. `LoadFrom` fills the fields and combo selections
 * from the settings, the clicks change them, and `StoreTo` copies the result back, so the settings
 * stay untouched while the window is open. What a combo offers is in `lists_` and what is picked
 * in `selections_`, both keyed by the combo's name; the skin elements only show them. `OnInit`
 * takes the snapshot that `OnCancel` restores, while `OnOK` applies the language. The port search
 * runs on a worker thread behind a second modal window and is joined before its result is read.
 */
#include "ui/mapwindow/props_wnd.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/gis_exception.h"
#include "core/picture_helpers.h"
#include "gps/gps_main.h"
#include "platform/tick.h"
#include "ui/mapwindow/map_host.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace props_wnd_detail {

constexpr const char16_t* kSpeeds[] = {u"4800", u"9600", u"14400", u"19200", u"57600"};
constexpr float kComboHeight = 25;
constexpr float kAutosearchWidth = 140;
constexpr float kPinButtonWidth = 100;
constexpr float kCheckBoxHeight = 14;

// Reads the leading decimal digits and stops at the first other character: "9600" builds 9, 96,
// 960, 9600. Text that is empty or starts with another character gives 0, and a number too long
// for 32 bits wraps.
uint32_t number_of(const str_t& text) {
  uint32_t v = 0;
  for (char16_t c : text.view()) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + static_cast<uint32_t>(c - u'0');
  }
  return v;
}

}  // namespace props_wnd_detail

// Each count adds its own line only when it is above zero, so two zeros give an empty text. The
// line break goes in only when the first line is there: skipped 0 and cut 3 give one line without
// a leading break.
str_t import_notes_text(int32_t skipped, int32_t cut) {
  std::u16string text;
  if (skipped > 0) text += translate_count(u"props_bm_import_skipped", skipped).view();
  if (cut > 0) {
    if (!text.empty()) text += u"\n";
    text += translate_count(u"props_bm_import_cut", cut).view();
  }
  return str_t(text.c_str());
}

// The ports' order decides the meaning of the indices in `selections_`, so a selection belongs to
// the list it was made for and has to be found again by name after a new enumeration.
std::vector<str_t> enum_com_ports(const platform::SerialPortRoots& roots) {
  std::vector<str_t> out;
  for (const std::string& path : platform::list_serial_ports(roots))
    out.push_back(sunvex::string_from_utf8_system(path.c_str()));
  // Plain unit order (ttyUSB10 before ttyUSB2), as the ports are listed and compared.
  std::stable_sort(out.begin(), out.end(), [](const str_t& a, const str_t& b) { return a.view() < b.view(); });
  return out;
}

// The combos are usable before the window exists, so that `LoadFrom` and the getters work on an
// object that has not been shown. The first port and the first speed are mere defaults here;
// `port_chosen_` is what tells a real choice apart.
PropsWnd::PropsWnd(const platform::SerialPortRoots& roots)
    : SkinnedWnd(true, true, str_t(u"props_header"), true), roots_(roots) {
  lists_[kComCombo] = enum_com_ports(roots_);
  for (const char16_t* s : props_wnd_detail::kSpeeds) lists_[kSpeedCombo].emplace_back(s);
  for (const LanguageInfo& info : languages().infos) lists_[kLangCombo].push_back(info.browse_name);
  selections_[kComCombo] = 0;
  selections_[kSpeedCombo] = 0;
  language_index = languages().current;
  selections_[kLangCombo] = language_index;
  // Gives `OnCancel` something valid to restore before `OnInit` takes the snapshot that counts.
  saved_selections_ = selections_;
}

// The worker uses this object's members, and destroying a `std::thread` that is still joinable
// ends the program, so it is joined first.
PropsWnd::~PropsWnd() { JoinWorker(); }

// Can be called repeatedly: a thread that was never started or is already joined is not joinable
// and is passed over.
void PropsWnd::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Returns a reference, so an unknown name needs an empty list that outlives the call, hence the
// static one. `find` is used because the method is const and must not add an entry.
const std::vector<str_t>& PropsWnd::Items(const char16_t* combo) const {
  static const std::vector<str_t> none;
  const auto it = lists_.find(combo);
  return it != lists_.end() ? it->second : none;
}

uint32_t PropsWnd::Selection(const char16_t* combo) const {
  const auto it = selections_.find(combo);
  return it != selections_.end() ? it->second : 0;
}

// With no ports the selection 0 lies outside the empty list and the result is an empty string,
// which `RefillPorts` reads as nothing to keep.
str_t PropsWnd::GetComPort() const {
  const std::vector<str_t>& ports = Items(kComCombo);
  const uint32_t i = Selection(kComCombo);
  return i < ports.size() ? ports[i] : str_t();
}

// Selects like `SelectPort` but also counts as the user's choice, which makes `StoreTo` write the
// selected port instead of the stored one.
void PropsWnd::SetComPort(const str_t& port) {
  SelectPort(port);
  port_chosen_ = true;
}

// Keeps the rule the other port methods rely on: at most one absent port is in the list, it is the
// last item, and `absent_port_` says whether it is there. With the list {A}, selecting B appends
// it as index 1 and sets the flag; selecting A afterwards removes B, brings the selection back
// from 1 to 0 and finds A.
void PropsWnd::SelectPort(const str_t& port) {
  std::vector<str_t>& ports = lists_[kComCombo];
  // An earlier port that is not there goes: only the selected one is kept in the list.
  if (absent_port_) {
    ports.pop_back();
    absent_port_ = false;
    // The removed item may have been the selected one, and its index would now point past the end.
    if (Selection(kComCombo) >= ports.size()) selections_[kComCombo] = 0;
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i] == port) {
      selections_[kComCombo] = static_cast<uint32_t>(i);
      return;
    }
  }
  // An empty name means no port is stored: the selection stays where it is and no blank item is
  // added.
  if (port.empty()) return;
  // A port that is not there now (a receiver unplugged) stays the choice, shown as absent.
  ports.push_back(port);
  absent_port_ = true;
  selections_[kComCombo] = static_cast<uint32_t>(ports.size() - 1);
}

// The absent port is the last item, so it is the one selected exactly when the selection is the
// last index: with three items, 2 + 1 == 3.
bool PropsWnd::port_absent() const {
  return absent_port_ && Selection(kComCombo) + 1 == Items(kComCombo).size();
}

// Counts the ports found by the enumeration, leaving out the absent one at the end. The search
// uses it both to see whether there is anything to try and to trim its copy.
size_t PropsWnd::PresentPortCount() const { return Items(kComCombo).size() - (absent_port_ ? 1 : 0); }

// Works on a copy, so the mark appears in the texts only and `GetComPort` still returns the bare
// path. The order and number of items are those of `Items`, so an index picked in the drop-down
// fits both.
std::vector<str_t> PropsWnd::ShownItems(const char16_t* combo) const {
  std::vector<str_t> items = Items(combo);
  if (absent_port_ && std::u16string_view(combo) == kComCombo && !items.empty())
    // The mark first: a narrow combo shortens the text at its end.
    items.back() = translate(u"props_gps_port_absent") + str_t(u" ") + items.back();
  return items;
}

uint32_t PropsWnd::GetBaudRate() const {
  const std::vector<str_t>& speeds = Items(kSpeedCombo);
  const uint32_t i = Selection(kSpeedCombo);
  return i < speeds.size() ? props_wnd_detail::number_of(speeds[i]) : 4800;
}

// A rate that is not among the offered speeds leaves the selection as it was: 38400 matches
// nothing, so a fresh window stays at 4800.
void PropsWnd::SetBaudRate(uint32_t rate) {
  const std::vector<str_t>& speeds = Items(kSpeedCombo);
  for (size_t i = 0; i < speeds.size(); ++i) {
    if (props_wnd_detail::number_of(speeds[i]) == rate) {
      selections_[kSpeedCombo] = static_cast<uint32_t>(i);
      return;
    }
  }
}

// Uses `SelectPort` rather than `SetComPort`, since a loaded port is not a choice of this run. The
// name is also kept in `stored_port_`, from which `StoreTo` writes it back unless the user picks
// another.
void PropsWnd::LoadFrom(const AppSettings& settings) {
  // Each value stands alone: the settings hold the stored value, or the default where the
  // stored one was missing or unusable.
  gps_mode = settings.gps_mode;
  british_units = settings.british_units;
  goto_degrees = settings.goto_degrees;
  stored_port_ = settings.gps_port_name;
  port_chosen_ = false;
  SelectPort(settings.gps_port_name);
  SetBaudRate(settings.gps_baud_rate);
}

// The language is not among these values: it is applied by `OnOK` through `languages()`.
void PropsWnd::StoreTo(AppSettings& settings) const {
  settings.gps_mode = gps_mode;
  settings.british_units = british_units;
  settings.goto_degrees = goto_degrees;
  // The stored port stays unless the user chose one in this run: the first port offered
  // by default is not a choice.
  settings.gps_port_name = port_chosen_ ? GetComPort() : stored_port_;
  settings.gps_baud_rate = GetBaudRate();
}

// Enumerates again, because devices can come and go between two openings. A port that was only the
// default first item is not kept, so the new list's first port takes its place.
void PropsWnd::RefillPorts() {
  // A copy is needed here: the list that holds the name is replaced below, before `SelectPort`
  // looks for it.
  const str_t current = GetComPort();
  const bool keep = !current.empty() && (port_chosen_ || current == stored_port_);
  lists_[kComCombo] = enum_com_ports(roots_);
  // The fresh list has no absent item. With the flag left set, `SelectPort` would remove a real
  // port from its end.
  absent_port_ = false;
  selections_[kComCombo] = 0;
  // The chosen or stored port stays selected, present or not; otherwise the first port.
  if (keep) SelectPort(current);
}

// `show_message`, when set, takes the place of the box. Otherwise the box is modal over this
// window and the call returns once it is closed; without a window system nothing is shown.
void PropsWnd::Message(const char16_t* title_key, int32_t kind, const str_t& text) {
  if (show_message) {
    show_message(str_t(title_key), kind, text);
    return;
  }
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return;
  MessageWnd box(str_t(title_key), kind, text);
  box.DoModal(*sys, GetHwnd());
}

// --- the window ---

void PropsWnd::OnInit() {
  const SkinMetrics& mt = metrics();
  const float m = mt.margin;
  float sections = 0;
  for (float h : kSectionHeights) sections += h;
  // The 20 margins are the four above each of the five sections, the same spacing `LayoutContent`
  // uses, so the last section ends at the top of the bottom strip.
  const int32_t height = std::max(142, static_cast<int32_t>(mt.title_height + mt.bottom_strip + sections + 20 * m));
  if (platform::WindowSystem* sys = system()) {
    // The window is centred over its owner's client area, moved into screen coordinates, or over
    // its own present place when it has no owner. An area from 100 to 900 and a width of 450 give
    // x = 500 - 225 = 275.
    const platform::WindowId owner = sys->owner(GetHwnd());
    platform::DcRect area = sys->window_rect(GetHwnd());
    if (owner != 0) {
      const platform::DcRect c = sys->client_rect(owner);
      const platform::DcPoint o = sys->to_screen(owner, platform::DcPoint{0, 0});
      area = platform::DcRect{o.x + c.left, o.y + c.top, o.x + c.right, o.y + c.bottom};
    }
    const int32_t width = WidthForTexts();
    const int32_t x = (area.left + area.right) / 2 - width / 2, y = (area.top + area.bottom) / 2 - height / 2;
    sys->move(GetHwnd(), platform::DcRect{x, y, x + width, y + height}, false);
  }
  LayoutChrome();
  RefillPorts();
  // Taken after `RefillPorts`, as the saved indices must refer to the new list. `goto_degrees`
  // needs no copy: in this window it changes only in `OnOK`.
  saved_selections_ = selections_;
  saved_british_units_ = british_units;
  saved_port_chosen_ = port_chosen_;
}

float PropsWnd::LabelColumnWidth() {
  float widest = 0;
  for (const char16_t* key : {u"props_lang_label", u"props_gps_comport", u"props_gps_speed"})
    widest = std::max(widest, TextWidth(&control_font, translate(key)));
  return widest;
}

float PropsWnd::ComboWidthForTexts() {
  const float m = metrics().margin, arrow = metrics().small + 2;
  // What the combos show of the window's own texts: the languages' names and the text for
  // no port (device paths are the machine's and are shortened when long), from a margin
  // inside the box to a margin and a half before its arrow.
  float text = TextWidth(&control_font, translate(u"props_gps_no_com"));
  for (const str_t& name : Items(kLangCombo)) text = std::max(text, TextWidth(&control_font, name));
  return text + 2.5f * m + arrow + 1;
}

int32_t PropsWnd::WidthForTexts() {
  const float m = metrics().margin;
  // The sections' inner width each row needs: a label, the gap and its combo; a panel's
  // caption; a check box's or radio button's box and text; the buttons.
  float need = 2 * m + LabelColumnWidth() + 2 * m + ComboWidthForTexts() + 2 * m;
  for (const char16_t* key : {u"props_lang_properties", u"props_gps_properties", u"props_bm_properties",
                              u"props_units_properties", u"props_goto_properties"})
    need = std::max(need, TextWidth(&tab_font, translate(key)) + 3 * m);
  for (const char16_t* key : {u"props_bm_merge_bm", u"props_units_british", u"props_units_metric",
                              u"props_goto_decimal_degrees", u"props_goto_map_units"})
    need = std::max(need, 4 * m + 16 + TextWidth(&control_font, translate(key)));
  // The ten margins are four outside each of the two buttons and two as the gap between them.
  need = std::max(need, 10 * m + TextButtonWidth(translate(u"props_bm_export"), props_wnd_detail::kPinButtonWidth) +
                            TextButtonWidth(translate(u"props_bm_import"), props_wnd_detail::kPinButtonWidth));
  need = std::max(need,
                  4 * m + TextButtonWidth(translate(u"props_gps_autosearch"), props_wnd_detail::kAutosearchWidth));
  // `need` is the width inside a panel, so the margin on either side of the panels is added.
  // Rounding up keeps the widest row from losing a fraction of a pixel, and `kWidth` is the lower
  // limit.
  return std::max(kWidth, static_cast<int32_t>(std::ceil(need + 2 * m)));
}

// Records the selection first, so that it holds even when the element does not exist yet;
// `LayoutContent` passes it in again to write the caption. An index outside the list shows the
// text for no port, which is how an empty port list appears.
void PropsWnd::SetComboSelection(const char16_t* combo, uint32_t index) {
  selections_[combo] = index;
  const int32_t i = FindIndex(str_t(combo));
  if (i < 0) return;
  SkinElement& e = ElementAt(i);
  const std::vector<str_t> items = ShownItems(combo);
  const str_t text = index < items.size() ? items[index] : translate(u"props_gps_no_com");
  const float m = metrics().margin;
  const float max_width = e.frame_rect.x0 - e.rect.x0 - 1.5f * m;
  DrawContext dc{back_buffer(), nullptr};
  // Without a back buffer or a font nothing can be measured: the caption stays whole and the text
  // rectangle below gets zero size.
  e.caption = back_buffer() != nullptr && e.font != nullptr ? fit_text_ellipsis(dc, e.font, text, max_width) : text;
  float w = 0, h = 0, ascent = 0;
  if (back_buffer() != nullptr && e.font != nullptr)
    back_buffer()->MeasureText(*e.font, e.caption.c_str(), static_cast<int32_t>(e.caption.length()), &w, &h, &ascent);
  // Centres the text vertically: a box 25 high with text 15 high leaves 5 above it.
  const float top = e.rect.y0 + (e.rect.y1 - e.rect.y0 - h) / 2;
  e.text_rect = RectF{e.rect.x0 + m, top, e.rect.x0 + m + w, top + h};
  Invalidate();
}

// Places the sections from top to bottom, then the rows inside each one. The rows hang from their
// panel's top or bottom edge, so a changed section height moves them along. The combos' captions
// come last because shortening them needs the final rectangles.
void PropsWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const SkinMetrics& mt = metrics();
  const float m = mt.margin;
  const float left = c.x0 + m, right = c.x1 - m, w = right - left;
  struct Section {
    const char16_t* panel;
    const char16_t* caption_name;
    const char16_t* caption_key;
  } sections[5] = {{u"lang panel", u"lang props title", u"props_lang_properties"},
                   {u"gps panel", u"gps props title", u"props_gps_properties"},
                   {u"bm panel", u"bm props title", u"props_bm_properties"},
                   {u"unit panel", u"unit props title", u"props_units_properties"},
                   {u"goto panel", u"goto props title", u"props_goto_properties"}};
  RectF panels[5];
  float top = c.y0 + mt.title_height + 4 * m;
  for (int k = 0; k < 5; ++k) {
    panels[k] = RectF{left, top, right, top + kSectionHeights[k]};
    SetPanel(str_t(sections[k].panel), panels[k], str_t(sections[k].caption_name), translate(sections[k].caption_key),
             first);
    top = panels[k].y1 + 4 * m;
  }
  // The combos take the right half, or more where their texts need it (the window is wide
  // enough for the labels beside them); a label ends two margins before its combo.
  const float combo_width = std::max(w / 2 - 4 * m, ComboWidthForTexts());
  const float combo_left = right - 2 * m - combo_width;
  // Places a combo with its label and returns the combo's rectangle, from which the speed row is
  // put below the port row.
  const auto combo = [&](const char16_t* name, const char16_t* label, const char16_t* key, float y) {
    const int32_t ci =
        SetComboBox(str_t(name), first, combo_left, y, combo_width, props_wnd_detail::kComboHeight, &control_font);
    const int32_t li = SetStaticText(str_t(label), translate(key), first, &control_font, left + 2 * m, y,
                                     combo_left - left - 4 * m);
    SkinElement& l = ElementAt(li);
    // The label was placed with its top at `y`; `dy` shifts it to the combo's middle. For a label
    // 15 high, (25 - 15) / 2 moves it down by 5. Its text rectangle has its own coordinates and
    // must move by the same amount.
    const float h = l.rect.y1 - l.rect.y0, dy = y + (props_wnd_detail::kComboHeight - h) / 2 - l.rect.y0;
    l.rect.y0 += dy;
    l.rect.y1 += dy;
    l.text_rect.y0 += dy;
    l.text_rect.y1 += dy;
    return ElementAt(ci).rect;
  };
  combo(kLangCombo, u"lang title", u"props_lang_label", panels[0].y0 + 2 * m);
  const RectF com = combo(kComCombo, u"comport title", u"props_gps_comport", panels[1].y0 + 2 * m);
  combo(kSpeedCombo, u"speed title", u"props_gps_speed", com.y1 + m);
  const float bh = mt.button_height;
  const float autosearch_width =
      TextButtonWidth(translate(u"props_gps_autosearch"), props_wnd_detail::kAutosearchWidth);
  // The centred position can fall on half a pixel, so it is rounded down to a whole one.
  const float ax = std::floor(left + (w - autosearch_width) / 2), ay = panels[1].y1 - 2 * m - bh;
  const int32_t autosearch =
      SetTextButton(RectF{ax, ay, ax + autosearch_width, ay + bh}, str_t(u"autosearch button"),
                    translate(u"props_gps_autosearch"), &button_font, first);
  const float by = panels[2].y1 - 2 * m - bh;
  const float export_width = TextButtonWidth(translate(u"props_bm_export"), props_wnd_detail::kPinButtonWidth);
  const float import_width = TextButtonWidth(translate(u"props_bm_import"), props_wnd_detail::kPinButtonWidth);
  const int32_t export_button =
      SetTextButton(RectF{left + 4 * m, by, left + 4 * m + export_width, by + bh}, str_t(u"export bm button"),
                    translate(u"props_bm_export"), &button_font, first);
  const int32_t import_button =
      SetTextButton(RectF{right - 4 * m - import_width, by, right - 4 * m, by + bh}, str_t(u"import bm button"),
                    translate(u"props_bm_import"), &button_font, first);
  // Merging is on whenever the window opens.
  const int32_t merge = SetCheckBox(str_t(u"import merge checkbox"), first, true, left + 2 * m,
                                    panels[2].y0 + m + (by - panels[2].y0 - props_wnd_detail::kCheckBoxHeight) / 2,
                                    w - 2 * m, translate(u"props_bm_merge_bm"));
  ElementAt(merge).checked = 1;
  // The two buttons of a pair share a group name and get opposite `checked` values from one field,
  // so exactly one of them is on after a layout.
  const auto radio = [&](const char16_t* name, const char16_t* group, bool checked, float x, float y,
                         const char16_t* key) {
    const int32_t i = SetRadioButton(str_t(name), first, checked, x, y, 13, 13, w - 2 * m, translate(key));
    ElementAt(i).group = str_t(group);
    ElementAt(i).checked = checked ? 1 : 0;
    return ElementAt(i).rect;
  };
  const RectF british = radio(u"british radio button", u"lang", british_units, left + 2 * m, panels[3].y0 + 3 * m,
                              u"props_units_british");
  radio(u"metric radio button", u"lang", !british_units, left + 2 * m, british.y1 + m, u"props_units_metric");
  const RectF degrees = radio(u"decimaldegrees radio button", u"goto", goto_degrees, left + 2 * m, panels[4].y0 + 3 * m,
                              u"props_goto_decimal_degrees");
  radio(u"mapunits radio button", u"goto", !goto_degrees, left + 2 * m, degrees.y1 + m, u"props_goto_map_units");
  // The tooltip keys are registered in the first layout only; later layouts just move the
  // elements.
  if (first) {
    ElementAt(autosearch).tooltip_index = RegisterTooltipKey(str_t(u"props_window_autosearch_button"));
    ElementAt(export_button).tooltip_index = RegisterTooltipKey(str_t(u"props_window_export_bm_button"));
    ElementAt(import_button).tooltip_index = RegisterTooltipKey(str_t(u"props_window_import_bm_button"));
  }
  for (const char16_t* name : {kLangCombo, kComCombo, kSpeedCombo}) SetComboSelection(name, Selection(name));
}

// A check box that is not there counts as checked, so an import without a laid-out window merges.
bool PropsWnd::merge_checked() {
  const SkinElement* e = FindElement(str_t(u"import merge checkbox"));
  return e == nullptr || e->checked != 0;
}

// Runs at most one action for a click: the buttons are tried first, then the combos. The units are
// read back from the radio button on each click, wherever it lands, which is why `OnCancel` has to
// restore them.
bool PropsWnd::OnClick(float x, float y, uint32_t) {
  if (const SkinElement* b = FindElement(str_t(u"british radio button"))) british_units = b->checked != 0;
  const auto hit = [&](const char16_t* name) {
    const SkinElement* e = FindElement(str_t(name));
    return e != nullptr && e->visible && x >= e->rect.x0 && x <= e->rect.x1 && y >= e->rect.y0 && y <= e->rect.y1;
  };
  if (hit(u"autosearch button")) {
    GpsAutosearch();
  } else if (hit(u"export bm button")) {
    ExportPins();
  } else if (hit(u"import bm button")) {
    ImportPins();
  } else {
    for (const char16_t* combo : {kComCombo, kSpeedCombo, kLangCombo}) {
      if (hit(combo)) {
        OpenDropDown(combo);
        break;
      }
    }
  }
  return false;
}

// One drop-down serves the three combos, so `open_combo_` notes whose list it shows before it
// opens; `OnDropDownSelect` gets only an index. An empty port list is not opened, as there is
// nothing to pick.
void PropsWnd::OpenDropDown(const char16_t* combo) {
  if (std::u16string_view(combo) == kComCombo && Items(kComCombo).empty()) return;
  const SkinElement* e = FindElement(str_t(combo));
  platform::WindowSystem* sys = system();
  if (e == nullptr || sys == nullptr) return;
  open_combo_ = str_t(combo);
  // Removing the handler before adding it keeps a single subscription over repeated openings;
  // otherwise one pick would call it several times. The first time there is nothing to remove, so
  // the result is ignored.
  static_cast<void>(event_unsubscribe(drop_down_.item_chosen, make_member_delegate(this, &PropsWnd::OnDropDownSelect)));
  event_subscribe(drop_down_.item_chosen, make_member_delegate(this, &PropsWnd::OnDropDownSelect));
  const platform::DcRect button{static_cast<int32_t>(e->rect.x0), static_cast<int32_t>(e->rect.y0),
                                static_cast<int32_t>(e->rect.x1), static_cast<int32_t>(e->rect.y1)};
  // Refused while the click that closed the list (by taking the focus away) is this one.
  if (!drop_down_.Open(*sys, GetHwnd(), ShownItems(combo), button)) return;
  if (FramedList* list = drop_down_.list()) list->SetSelected(static_cast<int32_t>(Selection(combo)));
}

// A picked language is only noted here and takes effect in `OnOK`, so Cancel can still drop it.
// Picking a port makes it a choice even if it is the one already selected.
void PropsWnd::OnDropDownSelect(int32_t index) {
  if (index < 0 || open_combo_.empty()) return;
  const std::u16string name(open_combo_.view());
  SetComboSelection(name.c_str(), static_cast<uint32_t>(index));
  if (name == kLangCombo) language_index = static_cast<uint32_t>(index);
  if (name == kComCombo) port_chosen_ = true;
}

// Applies the language and reads the go-to format from its radio button. `OnCancel` ends with the
// same code 0, so a caller tells the two apart by the values, not by the result.
void PropsWnd::OnOK() {
  languages().Select(language_index);
  if (const SkinElement* d = FindElement(str_t(u"decimaldegrees radio button"))) goto_degrees = d->checked != 0;
  EndDialog(0);
}

void PropsWnd::OnCancel() {
  selections_ = saved_selections_;
  // Must follow the restored selections: the saved language is kept only as the language combo's
  // index.
  language_index = Selection(kLangCombo);
  british_units = saved_british_units_;
  port_chosen_ = saved_port_chosen_;
  EndDialog(0);
}

// --- the device search ---

void PropsWnd::GpsAutosearch() {
  if (searching_) return;
  if (PresentPortCount() == 0) {
    Message(u"mb_app_name", 0, translate(u"props_gps_no_com"));
    return;
  }
  // Assigning to a `std::thread` that is still joinable ends the program, so an earlier worker has
  // to be joined first.
  JoinWorker();
  search_wnd_.Reset();
  search_result_ = -1;
  searching_ = true;
  worker_ = std::thread([this] { SearchWorker(); });
  if (run_search_window) {
    run_search_window(search_wnd_);
  } else if (platform::WindowSystem* sys = system()) {
    search_wnd_.DoModal(*sys, GetHwnd());
  }
  // The worker has ended the loop (or the stand-in returned): it is done with the values.
  JoinWorker();
  searching_ = false;
  // The result is still -1 when no port was found; the selection and `port_chosen_` then stay as
  // they were.
  if (search_result_ < 0) {
    Message(u"mb_app_name", 0, translate(u"props_gps_not_found"));
    return;
  }
  SetComboSelection(kComCombo, static_cast<uint32_t>(search_result_));
  port_chosen_ = true;
  // A notice, not an error: the device is there.
  Message(u"mb_app_name", 1, translate(u"props_gps_found"));
}

// Runs on the worker thread. It searches a copy of the list without the absent port: three items
// with the last one absent become two. Since only the end is cut, the index found is also valid in
// the combo's own list.
void PropsWnd::SearchWorker() {
  // The ports that are there (an absent stored port is the list's last item).
  std::vector<str_t> ports = Items(kComCombo);
  ports.resize(PresentPortCount());
  const int32_t rate = static_cast<int32_t>(GetBaudRate());
  int32_t found = -1;
  GPS::gps_autodetect_port(ports, &search_wnd_, rate, &found, search_timings);
  // Stored before the window is told to close, so the result is in place when `GpsAutosearch` goes
  // on.
  search_result_ = found;
  EndSearchWindow();
}

// Called on the worker, so it only posts the closing to the window's loop. Without a shown window
// there is no loop to end.
void PropsWnd::EndSearchWindow() {
  // The modal loop ends on its own thread.
  platform::WindowSystem* sys = search_wnd_.shown_system();
  if (sys == nullptr) return;
  sys->post([this, sys] {
    search_wnd_.OnCancel();
    // The posted call runs later, when the window may already have been closed, so its handle is
    // checked first.
    if (sys->is_window(search_wnd_.GetHwnd())) search_wnd_.EndDialog(0);
  });
}

// --- pushpins ---

void PropsWnd::ExportPins() {
  if (!export_pushpins || !choose_file) return;
  const str_t path = choose_file(true);
  if (path.empty()) return;
  int32_t count = 0;
  try {
    count = export_pushpins(path);
  } catch (const UserMessageException& e) {
    Message(u"mb_error_header", 0, e.message);
    return;
  }
  if (count < 0) return;  // cancelled by the user
  Message(u"props_bm_export_kml", 1, translate_count(u"props_bm_exported", count));
}

void PropsWnd::ImportPins() {
  if (!import_pushpins || !choose_file) return;
  const str_t path = choose_file(false);
  if (path.empty()) return;
  int32_t count = 0;
  // Cleared before each import, so that the notes of an earlier one are not shown again; what it
  // holds after the callback is added to the message.
  import_notes = str_t();
  try {
    count = import_pushpins(path, merge_checked());
  } catch (const UserMessageException& e) {
    Message(u"mb_error_header", 0, e.message);
    return;
  }
  std::u16string text(translate_count(u"props_bm_imported", count).view());
  if (!import_notes.empty()) text += u"\n" + std::u16string(import_notes.view());
  Message(u"props_bm_import_kml", 1, str_t(std::u16string_view(text)));
  // Reached only after an import that did not throw, and after the message is closed; the map is
  // then refreshed, if a host is set.
  if (host_ != nullptr) host_->Refresh(nullptr, false);
}

}  // namespace Pexlor::UI
