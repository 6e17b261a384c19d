/*
 * Runs the modal file dialog over a FileChooserModel: a folder line, a listing in a child window
 * of its own, a name field and a filter box. Enter, OK and a double click all lead to ActivateRow
 * or Accept, which either show another folder or hand a name to Take; Take alone ends the dialog
 * with a chosen path. rows_ mirrors the listing index by index, and list_active_ records whether
 * Enter means the selected row or the typed name. Keys that reach the listing are passed back to
 * on_event, so both windows share one key handling.
 */
#include "ui/mapwindow/file_chooser_wnd.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "platform/text_convert.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace file_chooser_wnd_detail {

constexpr float kRowHeight = 25;
constexpr float kFieldHeight = 24;
constexpr float kTextSize = 13;
constexpr char16_t kEllipsis = 0x2026;

// The translated text of `key` with its "%s" replaced by `subject`.
str_t with_subject(const char16_t* key, const std::string& subject) {
  std::u16string text(translate(key).view());
  // Only the first "%s" is replaced; a translation without one is shown as it is.
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(subject));
  return str_t(text);
}

// A filter's label as the user reads it: its language key's text, else the label itself.
std::u16string filter_label(const FileFilter& filter) {
  if (!filter.key.empty()) return std::u16string(translate(filter.key.c_str()).view());
  return platform::utf8_to_utf16(filter.label);
}

// A missing canvas measures as 0, so a caller such as fit_tail then takes the text as fitting.
float text_width(Canvas* canvas, const Font& font, const std::u16string& text) {
  if (canvas == nullptr || text.empty()) return 0;
  float w = 0, h = 0;
  canvas->MeasureText(font, text.c_str(), static_cast<int32_t>(text.size()), &w, &h, nullptr);
  return w;
}

// `text` whole when it fits `max_width`, else its longest tail that fits after U+2026 (the
// end of a path tells more than its start).
std::u16string fit_tail(Canvas* canvas, const Font& font, const std::u16string& text, float max_width) {
  if (text_width(canvas, font, text) <= max_width) return text;
  // Binary search for the smallest start whose tail fits. With "/home/ann/maps" (14 characters)
  // and room for 6 after the ellipsis, mid goes 7, 11, 9, 8 and the search ends at 8, giving
  // "n/maps". It starts at 1 because the whole text was just found too wide.
  size_t lo = 1, hi = text.size();  // the tail from `hi` on always fits (it is empty)
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (text_width(canvas, font, kEllipsis + text.substr(mid)) <= max_width)
      hi = mid;
    else
      lo = mid + 1;
  }
  size_t from = hi;
  if (from < text.size() && text[from] >= 0xDC00 && text[from] <= 0xDFFF) ++from;  // never half a pair
  return kEllipsis + text.substr(from);
}

// Works on the text alone, without touching the disk: "/a/b/../" becomes "/a". The root keeps its
// slash, so folder_ can be compared with "/" and has no other trailing slash.
std::string normal_folder(const std::string& folder) {
  std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? std::string("/") : s;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The folder a chooser was last accepted in by this process.
std::string& last_folder() {
  // One static string serves every chooser, so an import starts where the last export was
  // accepted, and the other way round.
  static std::string folder;
  return folder;
}

// The message box with OK and Cancel that asks before a file is replaced: OK ends it with 0,
// Cancel, the cross and Esc with 1. The buttons are the dialogs' standard pair, each as wide
// as its text needs in the user's language.
class QuestionWnd final : public MessageWnd {
 public:
  QuestionWnd(const str_t& title_key, const str_t& text) : MessageWnd(title_key, kQuestion, text, true) {}
};

}  // namespace file_chooser_wnd_detail

namespace fcw = file_chooser_wnd_detail;

// The remembered folder may have been deleted or unmounted since, so it is tested again each time
// before it is used.
std::string file_chooser_start_folder() {
  const std::string& last = fcw::last_folder();
  if (!last.empty() && fcw::is_folder(last)) return last;
  return home_folder();
}

str_t run_pushpin_file_chooser(platform::WindowSystem& system, platform::WindowId owner, bool save) {
  // The flag is inverted: opening demands an existing file, saving does not.
  FileChooserWnd chooser(pushpin_file_chooser(!save), save,
                         str_t(save ? u"file_chooser_export_header" : u"file_chooser_import_header"));
  // A modal result of 0 means accepted. Anything else gives an empty string, which callers have to
  // read as "nothing chosen".
  if (chooser.DoModal(system, owner) != 0 || chooser.chosen().empty()) return str_t();
  return str_t(platform::utf8_to_utf16(chooser.chosen()));
}

FileChooserWnd::FileChooserWnd(FileChooserModel model, bool save, const str_t& title_key)
    : SkinnedWnd(true, true, title_key, true), model_(std::move(model)), save_(save) {
  list_handler_.owner = this;
  // A 1 by 1 canvas that is only measured with; it stands in for the back buffer while there is
  // none, so a layout can be computed before the first drawing.
  measure_.reset(create_canvas(false, 1, 1, false));
  field_.font.face = str_t(u"Arial");
  field_.font.size = fcw::kTextSize;
  field_.font.halo = 0;
  field_.SetMargins(5, 5);
  field_.SetLimit(kMaxName);
  event_subscribe(drop_down_.item_chosen, make_member_delegate(this, &FileChooserWnd::OnFilterChosen));
}

// Clearing *alive_ first turns a double click that is still queued into a no-op. The subscriptions
// are undone while the host and its list exist, and the driver, which was built on the host, is
// dropped here before the members are destroyed.
FileChooserWnd::~FileChooserWnd() {
  *alive_ = false;
  // The list's window goes before its handler and its host do.
  if (platform::WindowSystem* sys = system(); sys != nullptr && list_window_ != 0 && sys->is_window(list_window_))
    sys->destroy_window(list_window_);
  if (host_ != nullptr && host_->list() != nullptr) {
    event_unsubscribe(host_->list()->item_clicked, make_member_delegate(this, &FileChooserWnd::OnItemClicked));
    event_unsubscribe(host_->list()->item_double_clicked,
                      make_member_delegate(this, &FileChooserWnd::OnItemDoubleClicked));
  }
  event_unsubscribe(drop_down_.item_chosen, make_member_delegate(this, &FileChooserWnd::OnFilterChosen));
  driver_.reset();
}

// --- the folder ---

bool FileChooserWnd::ShowFolder(const std::string& folder) {
  const std::string normal = fcw::normal_folder(folder);
  std::string error;
  // The folder is read before any member changes, so on a failure the old folder, its rows and the
  // field stay as they were.
  std::vector<FolderEntry> entries = model_.List(normal, &error);
  if (!error.empty()) {
    Message(u"mb_error_header", 0, u"file_chooser_unreadable", normal);
    return false;
  }
  folder_ = normal;
  rows_.clear();
  // The root has no parent, so it gets no ".." row. Elsewhere that row is number 0 and shifts the
  // model's entries down by one.
  if (folder_ != "/") rows_.push_back({"..", true});
  for (FolderEntry& e : entries) rows_.push_back({std::move(e.name), e.folder});
  // The old selection belongs to rows that are gone; from here Enter means the typed name until a
  // row is picked again.
  list_active_ = false;
  Fill();
  ShowFolderText();
  return true;
}

// Gives one text per row in the order of rows_, so an index in the list is also an index in rows_.
// The slash after a folder is for display only and must not get into the stored name, which is
// used to build paths.
std::vector<std::string> FileChooserWnd::Rows() const {
  std::vector<std::string> out;
  for (const Row& r : rows_) out.push_back(r.folder && r.name != ".." ? r.name + "/" : r.name);
  return out;
}

void FileChooserWnd::Fill() {
  FramedList* l = list();
  // Before the first layout with a window there is no list yet; the rows wait in rows_, and
  // LayoutContent calls this again once the list is made.
  if (l == nullptr) return;
  l->Clear();
  for (const std::string& text : Rows()) l->AddItem(str_t(platform::utf8_to_utf16(text)));
  l->SetScrollPos(0);
}

void FileChooserWnd::ShowFolderText() {
  // A folder can be shown before the first layout has made this element; LayoutContent calls the
  // method again at its end.
  if (FindIndex(str_t(u"folder text")) < 0) return;
  Canvas* canvas = back_buffer() != nullptr ? back_buffer() : measure_.get();
  const float x = label_width_ > 0 ? client_rect().x0 + 2 * metrics().margin + label_width_ : client_rect().x0;
  const float room = client_rect().x1 - 2 * metrics().margin - x;
  // Shortened at the front on each call, from the full folder_, so a wider window shows more of
  // the path again.
  const std::u16string shown = fcw::fit_tail(canvas, control_font, platform::utf8_to_utf16(folder_), room);
  SkinElement& label = *FindElement(str_t(u"folder label"));
  SetStaticText(str_t(u"folder text"), str_t(shown), false, &control_font, x, label.rect.y0, -1);
  Invalidate();
}

void FileChooserWnd::ShowFilterText() {
  const int32_t i = FindIndex(str_t(kFilterCombo));
  if (i < 0) return;
  SkinElement& e = ElementAt(i);
  const std::vector<FileFilter>& filters = model_.filters();
  const std::u16string text =
      model_.filter() < filters.size() ? fcw::filter_label(filters[model_.filter()]) : std::u16string();
  Canvas* canvas = back_buffer() != nullptr ? back_buffer() : measure_.get();
  const float m = metrics().margin;
  DrawContext dc{canvas, nullptr};
  // The caption is cut to the space between the box's left edge and frame_rect, less one and a
  // half margins. It is measured again below, since the centring needs the size of the cut text.
  e.caption = e.font != nullptr ? fit_text_ellipsis(dc, e.font, str_t(text), e.frame_rect.x0 - e.rect.x0 - 1.5f * m)
                                : str_t(text);
  float w = 0, h = 0, ascent = 0;
  if (e.font != nullptr)
    canvas->MeasureText(*e.font, e.caption.c_str(), static_cast<int32_t>(e.caption.length()), &w, &h, &ascent);
  // Centres the text in the box: in a height of 25, a text 15 high starts 5 below the top.
  const float top = e.rect.y0 + (e.rect.y1 - e.rect.y0 - h) / 2;
  e.text_rect = RectF{e.rect.x0 + m, top, e.rect.x0 + m + w, top + h};
  Invalidate();
}

// --- choosing ---

void FileChooserWnd::ActivateRow(int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
  // A copy, not a reference: ShowFolder clears rows_, and the row's name would go with it.
  const Row r = rows_[static_cast<size_t>(row)];
  if (r.folder) {
    // From "/home/ann", ".." leads to "/home". Other rows are appended to folder_, and ShowFolder
    // tidies the resulting path.
    const std::string target =
        r.name == ".." ? std::filesystem::path(folder_).parent_path().string() : folder_ + "/" + r.name;
    // Opening: a name taken from the folder left behind means nothing in the next one.
    if (ShowFolder(target.empty() ? std::string("/") : target) && !save_) field_.SetText(u"");
    Invalidate();
    return;
  }
  // The name also goes into the field, so it can still be seen and edited if Take refuses it or
  // the user declines to replace the file.
  field_.SetText(platform::utf8_to_utf16(r.name));
  Take(r.name);
}

// Common end of Enter and OK. A row picked after the last edit of the field wins over the typed
// text; typing, or a press in the field, clears list_active_ and hands the decision back to the
// field.
void FileChooserWnd::Accept() {
  FramedList* l = list();
  const int32_t selected = l != nullptr ? l->GetSelected() : -1;
  if (list_active_ && selected >= 0 && static_cast<size_t>(selected) < rows_.size()) {
    ActivateRow(selected);
    return;
  }
  const std::string typed = platform::utf16_to_utf8(field_.text());
  if (typed.empty()) return;
  // A folder typed (as it is, without an extension added) is listed.
  std::string as_folder = typed == "~" || typed.rfind("~/", 0) == 0
                              ? home_folder() + "/" + typed.substr(typed.size() > 1 ? 2 : 1)
                              : typed;
  // as_folder cannot be empty here, as typed is not, so its first character can be read.
  if (as_folder[0] != '/') as_folder = folder_ + "/" + as_folder;
  // Tested before Take, because the model would add the extension: with the KML filter and a
  // folder "maps", Take would look at "maps.kml".
  if (fcw::is_folder(as_folder)) {
    if (ShowFolder(as_folder)) field_.SetText(u"");
    Invalidate();
    return;
  }
  Take(typed);
}

void FileChooserWnd::Take(const std::string& typed) {
  std::string error;
  const std::string path = model_.Resolve(folder_, typed, &error);
  // Resolve's own error text is in English and not translated, so the unchecked path is worked out
  // again to pick the matching message in the user's language.
  const std::string candidate = model_.Candidate(folder_, typed);
  if (path.empty()) {
    if (candidate.empty()) return;
    const std::string name = std::filesystem::path(candidate).filename().string();
    // The message names the completed file name, such as "pins.kml" for a typed "pins", so the
    // user sees what was looked for.
    if (fcw::is_folder(candidate))
      Message(u"mb_error_header", 0, u"file_chooser_is_folder", name);
    else
      Message(u"mb_error_header", 0, u"file_chooser_not_found", name);
    return;
  }
  const std::filesystem::path p(path);
  if (save_) {
    const std::string parent = p.parent_path().string();
    // Only saving needs this check: when opening, Resolve has already found a regular file at the
    // path. Missing folders are not created.
    if (!fcw::is_folder(parent.empty() ? std::string("/") : parent)) {
      Message(u"mb_error_header", 0, u"file_chooser_no_folder", parent);
      return;
    }
    // Only a regular file is replaced: a device or a pipe is written in place, unasked.
    std::error_code ec;
    // Declining returns with the dialog still open and the name still in the field, ready to be
    // changed.
    if (std::filesystem::is_regular_file(p, ec) && !AskReplace(p.filename().string())) return;
  }
  // Set before EndDialog, since the caller reads chosen() once DoModal returns. The start folder
  // for next time is likewise stored only on this path, so neither a cancelled dialog nor mere
  // browsing changes it.
  chosen_ = path;
  const std::string parent = p.parent_path().string();
  fcw::last_folder() = parent.empty() ? std::string("/") : parent;
  StopAnimationIfSettled();
  EndDialog(0);
}

void FileChooserWnd::SelectFilter(size_t index) {
  if (index >= model_.filters().size()) return;
  // Taken before the model switches, as the old extension is needed to find it in the typed name.
  const std::string before = model_.filters()[model_.filter()].extension;
  model_.SelectFilter(index);
  const std::string after = model_.filters()[index].extension;
  // Saving: "pins.kml" becomes "pins.kmz" with the filter of KMZ files.
  if (save_ && !before.empty() && !after.empty()) {
    std::u16string text = field_.text();
    const std::u16string old_ext = u"." + platform::utf8_to_utf16(before);
    // Strictly longer, so at least one character stands before the extension; a field holding just
    // ".kml" is left alone.
    if (text.size() > old_ext.size()) {
      std::u16string tail = text.substr(text.size() - old_ext.size());
      // Only the typed tail is lowered, and only for A to Z, so "pins.KML" matches ".kml". The
      // filters' extensions must therefore be given in lower case.
      std::transform(tail.begin(), tail.end(), tail.begin(),
                     [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
      if (tail == old_ext) {
        text.replace(text.size() - old_ext.size(), old_ext.size(), u"." + platform::utf8_to_utf16(after));
        field_.SetText(text);
      }
    }
  }
  // The listing depends on the filter, so the folder is read again. Before OnInit has chosen a
  // folder there is nothing to read.
  if (!folder_.empty()) ShowFolder(folder_);
  ShowFilterText();
}

void FileChooserWnd::OpenDropDown() {
  const SkinElement* e = FindElement(str_t(kFilterCombo));
  platform::WindowSystem* sys = system();
  if (e == nullptr || sys == nullptr) return;
  std::vector<str_t> labels;
  // Labels are added in filter order, so the index that item_chosen reports is directly the
  // filter's index.
  for (const FileFilter& f : model_.filters()) labels.emplace_back(fcw::filter_label(f));
  const platform::DcRect button{static_cast<int32_t>(e->rect.x0), static_cast<int32_t>(e->rect.y0),
                                static_cast<int32_t>(e->rect.x1), static_cast<int32_t>(e->rect.y1)};
  // Refused while the click that closed the list (by taking the focus away) is this one.
  if (!drop_down_.Open(*sys, GetHwnd(), labels, button)) return;
  // The current filter can only be marked once Open has succeeded.
  if (FramedList* l = drop_down_.list()) l->SetSelected(static_cast<int32_t>(model_.filter()));
}

// A negative index would turn into a huge size_t, so it is dropped before the conversion.
void FileChooserWnd::OnFilterChosen(int32_t index) {
  if (index >= 0) SelectFilter(static_cast<size_t>(index));
}

void FileChooserWnd::OnItemClicked(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  // Set for folders too, so Enter opens a selected folder. The field is left alone in that case,
  // which keeps a name typed for saving while the user looks for the place.
  list_active_ = true;
  if (!rows_[static_cast<size_t>(index)].folder) {
    field_.SetText(platform::utf8_to_utf16(rows_[static_cast<size_t>(index)].name));
    Invalidate();
  }
}

void FileChooserWnd::OnItemDoubleClicked(int32_t index) {
  // The list is still delivering the double click: the folder changes once that is done.
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return;
  // The shared flag is captured by value and outlives the window, so the posted call can test it
  // before touching `this`. The test of the window handle covers a dialog that has closed while
  // its object still exists.
  std::shared_ptr<bool> alive = alive_;
  sys->post([this, alive, index] {
    if (*alive && GetHwnd() != 0) ActivateRow(index);
  });
}

void FileChooserWnd::MoveSelection(int32_t delta) {
  FramedList* l = list();
  if (l == nullptr || rows_.empty()) return;
  const int32_t count = static_cast<int32_t>(rows_.size());
  const int32_t now = l->GetSelected();
  // With nothing selected, Down starts at the first row and Up at the last. Otherwise the step
  // stops at either end: in 5 rows, Down on row 4 stays on 4.
  const int32_t next = std::clamp(now < 0 ? (delta > 0 ? 0 : count - 1) : now + delta, 0, count - 1);
  l->SetSelected(next);
  // Called directly so that an arrow key has the effects of a click: the list becomes active and a
  // file's name goes into the field.
  OnItemClicked(next);
  // The row kept in sight.
  if (ItemList* inner = l->InnerList()) {
    // A row is two row units high. With rows of 20 in a view of 100 at position 0, row 9 spans 180
    // to 200, so the position becomes 100 and the row is the last one in sight. A row already in
    // view leaves the position as it is.
    const int32_t row = 2 * inner->RowUnit();
    const RectF r = inner->GetRect();
    const int32_t view = static_cast<int32_t>(r.y1 - r.y0);
    const int32_t top = next * row;
    int32_t pos = l->GetScrollPos();
    if (top < pos) pos = top;
    if (top + row > pos + view) pos = top + row - view;
    l->SetScrollPos(pos);
  }
}

// --- messages ---

void FileChooserWnd::Message(const char16_t* title_key, int32_t kind, const char16_t* text_key,
                             const std::string& subject) {
  const str_t text = fcw::with_subject(text_key, subject);
  // When show_message is set, it receives the message in place of a box, so this works without a
  // window. With neither a hook nor a window the message is dropped.
  if (show_message) {
    show_message(str_t(title_key), kind, text);
    return;
  }
  platform::WindowSystem* sys = system();
  if (sys == nullptr || GetHwnd() == 0) return;
  MessageWnd box(str_t(title_key), kind, text);
  box.DoModal(*sys, GetHwnd());
}

bool FileChooserWnd::AskReplace(const std::string& name) {
  const str_t text = fcw::with_subject(u"file_chooser_replace", name);
  if (ask_replace) return ask_replace(text);
  platform::WindowSystem* sys = system();
  // With nobody to ask, the answer is no: a file is not replaced without consent.
  if (sys == nullptr || GetHwnd() == 0) return false;
  fcw::QuestionWnd box(str_t(save_ ? u"file_chooser_export_header" : u"file_chooser_import_header"), text);
  return box.DoModal(*sys, GetHwnd()) == 0;
}

// --- the window ---

void FileChooserWnd::OnInit() {
  ResizeAboutCentre(kWidth, kHeight);
  // A folder shown before the dialog opened is kept.
  if (folder_.empty()) {
    // Quietly down to the root when the usual folders cannot be read.
    for (const std::string& f : {file_chooser_start_folder(), home_folder(), std::string("/")}) {
      std::string error;
      // A trial read whose entries are thrown away: ShowFolder would raise an error box for each
      // folder that fails. The first readable folder is then shown in the normal way.
      model_.List(f, &error);
      if (error.empty()) {
        ShowFolder(f);
        break;
      }
    }
  }
  field_.SetFocus(true);
}

// Called again for later layouts; `first` tells the element calls whether this is the first one.
// The name and filter rows are placed from the bottom and the folder row from the top, so the
// listing takes whatever height is left between them. The child window is handled last, as it
// needs list_rect_.
void FileChooserWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const SkinMetrics& mt = metrics();
  const float m = mt.margin, left = c.x0 + 2 * m, right = c.x1 - 2 * m;
  Canvas* canvas = back_buffer() != nullptr ? back_buffer() : measure_.get();
  const str_t labels[3] = {translate(u"file_chooser_folder"), translate(u"file_chooser_name"),
                           translate(u"file_chooser_type")};
  float widest = 0;
  for (const str_t& l : labels) widest = std::max(widest, fcw::text_width(canvas, control_font, std::u16string(l.view())));
  // One column for all three labels, as wide as the widest translation: a width of 60.4 and a
  // margin of 5 give 61 + 10 = 71. The cap of a third keeps long translations from squeezing out
  // the controls.
  label_width_ = std::min(std::ceil(widest) + 2 * m, (right - left) / 3);

  // The folder row, the listing, the name row and the filter row, from the top.
  const float folder_y = c.y0 + mt.title_height + 2 * m;
  const int32_t folder_label = SetStaticText(str_t(u"folder label"), labels[0], first, &control_font, left, folder_y,
                                             label_width_ - m);
  if (first) SetStaticText(str_t(u"folder text"), str_t(), true, &control_font, left + label_width_, folder_y, -1);
  const float list_top = std::round(ElementAt(folder_label).rect.y1 + 2 * m);
  const float type_y = std::round(c.y1 - mt.bottom_strip - m - fcw::kRowHeight);
  const float name_y = type_y - m - fcw::kRowHeight;
  list_rect_ = RectF{std::round(left), list_top, std::round(right), std::round(name_y - m)};
  const float control_left = std::round(left + label_width_);
  const auto label_at = [&](const char16_t* name, const str_t& text, float row_y) {
    const int32_t i = SetStaticText(str_t(name), text, first, &control_font, left, row_y, label_width_ - m);
    SkinElement& l = ElementAt(i);
    // Moves the label to the middle of its row: at row_y 100, a label 15 high goes to 105. The
    // element's rectangle and its text rectangle must move by the same amount, or the text would
    // leave its element.
    const float dy = std::round(row_y + (fcw::kRowHeight - (l.rect.y1 - l.rect.y0)) / 2) - l.rect.y0;
    l.rect.y0 += dy;
    l.rect.y1 += dy;
    l.text_rect.y0 += dy;
    l.text_rect.y1 += dy;
  };
  label_at(u"name label", labels[1], name_y);
  label_at(u"type label", labels[2], type_y);
  frame_rect_ = RectF{control_left, std::round(name_y + (fcw::kRowHeight - fcw::kFieldHeight) / 2), std::round(right),
                      0};
  frame_rect_.y1 = frame_rect_.y0 + fcw::kFieldHeight;
  // One pixel inside frame_rect_ on each side, which leaves the border that DrawElement paints
  // visible.
  field_.SetRect(RectF{frame_rect_.x0 + 1, frame_rect_.y0 + 1, frame_rect_.x1 - 1, frame_rect_.y1 - 1});
  SetComboBox(str_t(kFilterCombo), first, control_left, type_y, std::round(right) - control_left, fcw::kRowHeight,
              &control_font);
  ShowFilterText();
  ShowFolderText();

  platform::WindowSystem* sys = system();
  // Everything above can be computed without a window; the listing cannot, so it waits for a
  // layout that has one.
  if (sys == nullptr || GetHwnd() == 0) return;
  const platform::DcRect at{static_cast<int32_t>(list_rect_.x0), static_cast<int32_t>(list_rect_.y0),
                            static_cast<int32_t>(list_rect_.x1), static_cast<int32_t>(list_rect_.y1)};
  // Built once, and the order matters: the style sheet is filled before the host is made from it,
  // and the driver comes last because it needs both the host and the window's id.
  if (host_ == nullptr) {
    const Font item = [] {
      Font f;
      f.face = str_t(u"Arial");
      f.size = fcw::kTextSize;
      f.halo = 0;
      f.colour = UI::skin_colour(u"DialogFont");
      return f;
    }();
    sheet_.SizeAt(u"BaseSize") = 5;
    sheet_.SizeAt(u"RoundSize") = 0;
    sheet_.SizeAt(u"ScrollBarSize") = 10;
    sheet_.SetPen(u"PenPageBg", Pen::Solid(UI::skin_colour(u"DialogBorder")));
    sheet_.BrushAt(u"BrushPageBg") = Brush::Solid(UI::skin_colour(u"OddStringBkg"));
    sheet_.FontAt(u"FontInfo1") = item;
    sheet_.SetPen(u"PenInfo1", Pen::Solid(UI::skin_colour(u"OddStringBkg")));
    sheet_.BrushAt(u"BrushInfo1") = Brush::Solid(UI::skin_colour(u"OddStringBkg"));
    sheet_.FontAt(u"FontInfo2") = item;
    sheet_.SetPen(u"PenInfo2", Pen::Solid(UI::skin_colour(u"EvenStringBkg")));
    sheet_.BrushAt(u"BrushInfo2") = Brush::Solid(UI::skin_colour(u"EvenStringBkg"));
    Font selected = item;
    selected.colour = UI::skin_colour(u"SelectedFont");
    sheet_.FontAt(u"FontSel") = selected;
    sheet_.SetPen(u"PenSel", Pen::Solid(UI::skin_colour(u"SelectedStringBkg")));
    sheet_.BrushAt(u"BrushSel") = Brush::Solid(UI::skin_colour(u"SelectedStringBkg"));
    sheet_.SetPen(u"PenNav", Pen::Solid(UI::skin_colour(u"DialogButtonBlack")));
    sheet_.BrushAt(u"BrushNav") = Brush::Solid(UI::skin_colour(u"DialogButtonWhite"));
    const PointF size{list_rect_.x1 - list_rect_.x0, list_rect_.y1 - list_rect_.y0};
    host_ = std::make_unique<FramedListHost>(RectF{0, 0, size.x, size.y}, sheet_, measure_.get(), size);
    host_->set_auto_size(0, 0);
    host_->LayoutChildren();
    host_->SetVisible(1);
    platform::WindowOptions options;
    options.flags = platform::kWindowChild | platform::kWindowDoubleClicks;
    options.owner = GetHwnd();
    options.rect = at;
    list_window_ = sys->create_window(options, &list_handler_);
    driver_ = std::make_unique<WidgetHostDriver>(*sys, list_window_, *host_);
    sys->show(list_window_, true);
    event_subscribe(host_->list()->item_clicked, make_member_delegate(this, &FileChooserWnd::OnItemClicked));
    event_subscribe(host_->list()->item_double_clicked,
                    make_member_delegate(this, &FileChooserWnd::OnItemDoubleClicked));
    // Rows read before the list existed are put in now, as Fill did nothing then.
    Fill();
  } else if (list_window_ != 0) {
    sys->move(list_window_, at, true);
  }
}

bool FileChooserWnd::DrawElement(int32_t index, int32_t, uint8_t) {
  // Over the window's face: the field's 1-pixel frame.
  if (index != 0 || back_buffer() == nullptr) return false;
  // Fills the whole frame rectangle; the field, painted over it later in the paint event, leaves
  // only the 1-pixel rim showing.
  back_buffer()->Clear(UI::skin_colour(u"DialogBorder"), &frame_rect_);
  return false;
}

bool FileChooserWnd::OnClick(float x, float y, uint32_t) {
  const SkinElement* e = FindElement(str_t(kFilterCombo));
  // The whole box opens the list, not just its button.
  if (e != nullptr && x >= e->rect.x0 && x <= e->rect.x1 && y >= e->rect.y0 && y <= e->rect.y1) OpenDropDown();
  return false;
}

void FileChooserWnd::OnOK() { Accept(); }

void FileChooserWnd::OnCancel() {
  // Emptied so that a cancelled dialog never reports a path, in addition to the result 1.
  chosen_.clear();
  StopAnimationIfSettled();
  EndDialog(1);
}

// Receives the events of the listing's child window. Keys and text go to the dialog's on_event, a
// left double click goes straight to the host, and the rest goes through the driver.
bool FileChooserWnd::ListEvent(platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kKeyDown:
    case EventKind::kKeyUp:
    case EventKind::kText:
    case EventKind::kCancel:
      // Keys that reach the list belong to the dialog.
      return system() != nullptr && GetHwnd() != 0 && on_event(*system(), GetHwnd(), e);
    case EventKind::kDoubleClick:
      // A double click opens the row; the press that selected it came first.
      if (e.button != platform::MouseButton::kLeft || host_ == nullptr) return false;
      // This leads to OnItemDoubleClicked, which only posts the change of folder, so the rows stay
      // unchanged until the host has finished here.
      host_->OnDoubleClick(PointF{static_cast<float>(e.point.x), static_cast<float>(e.point.y)}, kMouseLeft);
      return true;
    case EventKind::kDestroy:
      // The window can go before this object does. With the id at 0 and the driver gone, the
      // destructor, the wheel handling and later layouts leave it alone.
      list_window_ = 0;
      driver_.reset();
      return true;
    default:
      return driver_ != nullptr && driver_->HandleEvent(e);
  }
}

// Handles the dialog's own keys first, then offers the rest to the name field, and leaves what
// remains to SkinnedWnd.
bool FileChooserWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kKeyDown: {
      if (e.key == platform::kVkReturn) {
        Accept();
        return true;
      }
      if (e.key == platform::kVkEscape) return false;  // arrives as the cancel command
      if (e.key == platform::kVkUp || e.key == platform::kVkDown) {
        // Up and Down always move in the listing, even while the user is typing, so the field does
        // not get them.
        MoveSelection(e.key == platform::kVkUp ? -1 : 1);
        Invalidate();
        return true;
      }
      // Tab is swallowed here and reaches neither the field nor the base class.
      if (e.key == platform::kVkTab) return true;
      const bool used = field_.OnKeyDown(e.key, e.keys);
      if (used) {
        // Only a key the field has used counts as editing; others leave the picked row in charge
        // of Enter.
        list_active_ = false;
        Invalidate();
      }
      return used;
    }
    case EventKind::kText:
      field_.OnText(e.text);
      list_active_ = false;
      Invalidate();
      return true;
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
    case EventKind::kMouseMove:
    case EventKind::kButtonUp:
      // A press in the field makes the typed name count again. Events that pointer_ does not take
      // go on to the base class.
      if (pointer_.OnEvent(*this, system, window, e, {&field_}, [this](int32_t) { list_active_ = false; })) return true;
      break;
    case EventKind::kWheel:
      if (list_window_ != 0 && driver_ != nullptr) {
        // The wheel comes to the dialog; over the list it goes on to the list.
        const platform::DcRect l = system.window_rect(list_window_);
        const platform::DcRect d = system.window_rect(window);
        // Turns a point of the dialog into one of the list by way of the screen: with the dialog
        // at (100, 100) and the list at (110, 140), the point (30, 60) becomes (20, 20). A copy of
        // the event carries it, so the original stays in the dialog's coordinates.
        const int32_t x = e.point.x + d.left - l.left, y = e.point.y + d.top - l.top;
        if (x >= 0 && y >= 0 && x < l.right - l.left && y < l.bottom - l.top) {
          platform::WindowEvent moved = e;
          moved.point = platform::DcPoint{x, y};
          return driver_->HandleEvent(moved);
        }
      }
      break;
    case EventKind::kPaint: {
      // The dialog's face first, then the field over it, as a control over its dialog.
      const bool handled = SkinnedWnd::on_event(system, window, e);
      paint_fields_over(e.surface, {&field_});
      return handled;
    }
    default:
      break;
  }
  return SkinnedWnd::on_event(system, window, e);
}

}  // namespace Pexlor::UI
