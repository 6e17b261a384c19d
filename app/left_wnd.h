// `LeftWnd`: the panel on the left of the main window, a skinned child window 194 pixels
// wide at first, with two pages chosen by two tabs: the legend (the map's layer tree, a
// `LegendPanel`) and the search page (the search field with its find button, the choice
// between the default search and the map's custom searches, the result views). A thin
// splitter along its right edge lets the user change its width; the frame and the map
// window act on it through `LeftPanel`.
//
// Layout (content rectangle L, T, R, bottom; m = 5): the tabs over (L, T + 5)-(R, T + 37);
// the splitter (R - 5, 32)-(R, bottom); on the search page the selection row (28 pixels,
// 8 mm once the custom searches are loaded), the search field's row (a 24-pixel frame in
// "DialogBorder" with the field 1 pixel inside, the find button in an 18-pixel slot at its
// right), the view row ("Group", "List"); the legend over (L + m, T + m + 32)-(R - m,
// bottom - m), less 1 pixel on every side.
//
// Input: a press on a tab shows its page (and runs no search); a press in the search field
// or on the search tab gives the panel the keyboard focus (typed text goes to the field;
// Tab and Escape give the keyboard back to the map window; keys reaching the panel while the
// field does not show go to the map through `forward_key`); Enter in the search field
// and a click on the find button run the search; the wheel over the legend scrolls it. A
// drag of the splitter shows a translucent bar (`SplitterDragWnd`) that stays between a
// panel width of 100 pixels and half of the main window's client width; at its end the
// panel takes the new width (`SetWidth`) and the map window follows.
//
// The legend's expand and collapse frames run inside the paint: while the legend has a
// pending animation, each frame is drawn straight onto the window and shown, 20 ms apart.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/search_results.h"
#include "core/point_rect.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/map_host.h"
#include "ui/toolkit/drop_down_wnd.h"
#include "ui/toolkit/legend_panel.h"
#include "ui/toolkit/result_list.h"
#include "ui/toolkit/result_table.h"
#include "ui/toolkit/skinned_wnd.h"
#include "ui/toolkit/splitter_drag_wnd.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/text_field.h"

namespace Pexlor::App {

// Fill the legend's and the result views' style tables from the skin.
void fill_legend_style(UI::StyleSheet& sheet);
void fill_result_style(UI::StyleSheet& sheet);

class LeftWnd final : public UI::SkinnedWnd, public UI::LeftPanel, public UI::SplitterOwner {
 public:
  static constexpr int32_t kDefaultWidth = 194;
  static constexpr uint32_t kFindPicture = 227;
  static constexpr int32_t kMinWidth = 100;
  static constexpr size_t kMaxSearchLength = 100;
  // The pause between two legend animation frames drawn in the paint.
  static constexpr uint32_t kFrameMs = 20;

  LeftWnd();
  ~LeftWnd() override;

  // Creates the panel's child window at `rect` (the parent's client coordinates) and shows
  // it. 0 when it cannot be made.
  platform::WindowId Create(platform::WindowSystem& system, platform::WindowId parent, const platform::DcRect& rect);
  platform::WindowId window() { return GetHwnd(); }
  int32_t width() const { return last_width_; }

  // --- SkinnedWnd ---
  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnInit() override;
  void OnResize(float width, float height) override;
  bool OnMouseDown(float x, float y, uint32_t keys) override;
  void OnPointerMove(float x, float y, uint32_t keys) override;
  bool OnClick(float x, float y, uint32_t keys) override;
  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  // --- LeftPanel ---
  void Invalidate() override { SkinnedWnd::Invalidate(); }
  void SetCollapsed(bool collapsed) override;
  int32_t GetWidth() override { return last_width_; }
  UI::WidgetHost* GetLegend() override { return legend_.get(); }
  void SetWidth(int32_t x) override;
  void ShowSearchTab() override;
  void RequestRelayout() override { SkinnedWnd::RequestRelayout(); }
  void ShowIdentifyResults(const std::vector<IdentifyHit>& hits) override;
  // The shown results of a search that asked the pushpin table (the pushpin search, or a
  // default search with a text) are searched again with that search's text; any other list
  // (an identify's hits) lets its pushpins that are gone go and shows the others' names as
  // they are now. Either way the views keep their scroll positions and the selected row (the
  // next one when it left the list).
  void OnPushpinsChanged() override;

  // --- SplitterOwner ---
  void SetSplitterPosition(int32_t position) override { SetWidth(position); }

  // The wheel at `screen`: to the legend when it shows and the point lies in it. True when
  // it was taken.
  bool OnMouseWheel(platform::DcPoint screen, int32_t delta);
  // Called once the map is open: keeps the map window's interface, builds the legend from
  // the map and sets the selection row's height to 8 mm.
  void LoadCustomSearches(UI::MapHost* host);
  // Makes `index` the current custom search (the custom button shows its caption and
  // becomes checked); the pushpin entry clears the field and lists every pushpin.
  void OnCustomSearchChosen(size_t index);
  // Shows the custom-search captions in the drop-down list under the custom button (not
  // again within 151 ms of the list's hiding). False when it was not shown.
  bool ShowCustomSearchList();
  UI::DropDownWnd& custom_list() { return custom_list_; }
  const CustomSearches& custom_searches() const { return custom_; }
  size_t current_custom_search() const { return current_custom_; }
  // After a change of language: the legend is built again from the map (its rows in the new
  // language), and the panel lays its texts out again and repaints.
  void RetranslateLegend();
  // After a change of language: the listed hits show their layers' names in the new
  // language, the views keeping their place.
  void RetranslateResults();
  // Lets the map go before it is destroyed: the legend empties, the map host is forgotten.
  void DetachMap();
  // Runs the search for the field's text.
  void RunSearch();
  // 0 the legend, 1 the search page.
  void ShowPage(int32_t page);

  // The hit the visible result view has selected: zooms the map to its feature and opens
  // its callout. Nothing without a selection or a shape.
  void OnResultDoubleClick();

  int32_t page() const { return page_; }
  const SearchResults& results() const { return results_; }
  UI::ResultListHost* group_view() { return group_view_.get(); }
  UI::ResultTableHost* list_view() { return list_view_.get(); }
  const RectF& results_area() const { return results_area_; }
  // 1 the group view, 0 the list view.
  uint8_t view_mode() const { return view_mode_; }
  UI::TextField& search_field() { return field_; }
  UI::LegendPanel* legend() { return legend_.get(); }
  const RectF& legend_area() const { return legend_area_; }
  const RectF& field_frame() const { return field_frame_; }
  UI::SplitterDragWnd& splitter() { return splitter_; }
  uint32_t searches_run() const { return searches_run_; }
  // Wheel turns offered to the panel (taken or not).
  int32_t wheel_received() const { return wheel_received_; }
  float selection_row_height() const { return selection_row_; }

  // The main window's client width (the splitter's far limit is half of it).
  std::function<int32_t()> main_width;
  // After the panel took a new width of its own accord (splitter, collapse).
  std::function<void()> width_changed;
  // Keys that reach the panel while no field of it takes the keyboard (the map's keys);
  // true when taken.
  std::function<bool(platform::WindowEvent&)> forward_key;

 private:
  void CreateLegend();
  void CreateResultLists();
  // Checks "search custom button" and unchecks "search all button" (their radio group).
  void CheckCustomButton();
  // Shows the results in both views. With `before` (the hits shown until now, of the same
  // list changed) the views keep their scroll positions and the selected row.
  void FillViews(const std::vector<IdentifyHit>* before = nullptr);
  void ShowViews();
  UI::WidgetHost* VisibleView();
  bool InResults(float x, float y) const;
  void OnResultClicked(int32_t number) { selected_ = number; }
  void OnCustomListChosen(int32_t index) {
    if (index >= 0) OnCustomSearchChosen(static_cast<size_t>(index));
  }
  void MoveToWidth(int32_t width);
  void BeginSplitterDrag(float x, float y);
  bool InElement(const char16_t* name, float x, float y);
  // The search field shows and the panel holds the keyboard focus.
  bool FieldHasKeyboard();
  // The field lets the keyboard go: the map window takes the focus.
  void GiveKeyboardBack();
  void OnLegendInvalidate(RectF rect, uint8_t erase);
  void OnLegendCapture(UI::Widget* widget);
  void OnLegendRelease();
  void OnLegendChanged();
  void PaintLegendFrames();

  int32_t page_ = 0;
  int32_t last_width_ = kDefaultWidth;
  int32_t collapsed_width_ = kDefaultWidth;
  UI::MapHost* host_ = nullptr;
  UI::TextField field_;
  bool selecting_ = false;
  UI::StyleSheet legend_style_;
  UI::StyleSheet result_style_;
  std::unique_ptr<UI::ResultListHost> group_view_;
  std::unique_ptr<UI::ResultTableHost> list_view_;
  SearchResults results_;
  CustomSearches custom_;
  UI::DropDownWnd custom_list_;
  size_t current_custom_ = 0;
  int32_t selected_ = -1;
  RectF results_area_ = RectF{0, 0, -1, -1};
  std::unique_ptr<UI::LegendPanel> legend_;
  UI::Widget* captured_ = nullptr;
  UI::SplitterDragWnd splitter_;
  Font button_font_;
  Colour legend_back_ = 0xFFFFFFFFu;
  uint8_t view_mode_ = 0;
  // Layout values.
  float margin_ = 5, tab_height_ = 32, selection_row_ = 28, gap_ = 3, arrow_width_ = 12, button_height_ = 18,
        edit_row_ = 30, edit_height_ = 24, edit_inset_ = 1, find_slot_ = 18, results_offset_ = 80, widget_inset_ = 1;
  RectF legend_area_ = RectF{0, 0, -1, -1};
  RectF field_frame_ = RectF{0, 0, -1, -1};
  uint32_t searches_run_ = 0;
  int32_t wheel_received_ = 0;
  // The search whose hits are shown (none after an identify's list): what it asked for.
  struct ShownSearch {
    bool shown = false;
    sunvex::str_t text, specification;
    bool pushpins = false;
  };
  ShownSearch shown_search_;
};

}  // namespace Pexlor::App
