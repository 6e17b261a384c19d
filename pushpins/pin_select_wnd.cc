/*
 * Runs a modal picker of pushpin pictures whose list sits in a child window of its own. OnInit
 * drops the list of an earlier run, and the next LayoutContent builds host, child window and
 * driver again from the pictures given beforehand; later layouts only move the window. A click
 * travels from the child window through the driver to the list, whose event reaches OnItemClicked,
 * which posts OnOK; that stores the choice in `selected` and ends the dialog with 0. `ending_`
 * lets one click per run through, and `alive_` guards the posted call.
 */
#include "pushpins/pin_select_wnd.h"

#include <cmath>
#include <cstdlib>

#include "core/delegate.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::Pushpins {

namespace {

using sunvex::str_t;

}  // namespace

PinSelectWnd::PinSelectWnd() : SkinnedWnd(true, true, str_t(u"bookmark_wnd_select_pin"), true) {
  list_handler_.owner = this;
}

PinSelectWnd::~PinSelectWnd() {
  *alive_ = false;
  // Must come while the list still exists; a window that was never laid out has no host to
  // unsubscribe from.
  if (host_ != nullptr && host_->list() != nullptr)
    event_unsubscribe(host_->list()->item_clicked, make_member_delegate(this, &PinSelectWnd::OnItemClicked));
  driver_.reset();
}

void PinSelectWnd::OnInit() {
  ending_ = false;
  // The list is made again for each run: its window belongs to the dialog's.
  driver_.reset();
  // The driver was built on a reference to this host, so it has to go first; a null host is also
  // what makes LayoutContent build a new list.
  host_.reset();
  list_window_ = 0;
  ResizeAboutCentre(kWidth, static_cast<int32_t>(metrics().bottom_strip + metrics().title_height + kContentHeight +
                                                  2 * metrics().margin));
}

void PinSelectWnd::LayoutContent(bool first) {
  const RectF c = client_rect();
  const float m = metrics().margin, title = metrics().title_height;
  // Whole-pixel edges let the child window's integer rectangle match the panel exactly: a left
  // edge of 10.6 becomes 10 in both.
  const RectF panel{std::trunc(c.x0 + m), std::trunc(c.y0 + title + m), std::trunc(c.x1 - m),
                    std::trunc(c.y0 + title + kContentHeight - m)};
  const bool exists = FindIndex(str_t(u"widget panel")) >= 0;
  const int32_t index = SetPanel(str_t(u"widget panel"), panel, str_t(), str_t(), !exists);
  if (!exists) ElementAt(index).tooltip = str_t(u"bookmark_list_window_widget_panel");
  platform::WindowSystem* sys = system();
  if (sys == nullptr) return;
  const PointF size{panel.x1 - panel.x0, panel.y1 - panel.y0};
  if (host_ == nullptr) {
    sheet_.PenAt(str_t(u"PenNav")).colour = UI::skin_colour(u"DialogButtonBlack");
    sheet_.BrushAt(str_t(u"BrushNav")).colour = UI::skin_colour(u"DialogButtonWhite");
    sheet_.BrushAt(str_t(u"BrushInfo1")).colour = UI::skin_colour(u"DialogButtonWhite");
    sheet_.PenAt(str_t(u"PinWidgetSelectedDataBorder")).colour = UI::skin_colour(u"PinWidgetSelectionColor");
    sheet_.BrushAt(str_t(u"PinWidgetFrameBkg")).colour = UI::skin_colour(u"DialogButtonBlack");
    sheet_.SizeAt(str_t(u"BaseSize")) = 5;
    // The skin holds the width as text: "17.5" becomes 17, and text that is no number becomes 0.
    sheet_.SizeAt(str_t(u"ScrollBarSize")) =
        static_cast<int32_t>(std::strtod(UI::skin_value(str_t(u"ScrollBarWidth")).narrow(), nullptr));
    sheet_.BrushAt(str_t(u"PinWidgetBkg")).colour = UI::skin_colour(u"DialogButtonWhite");
    sheet_.PenAt(str_t(u"PinWidgetDataBorder")).colour = UI::skin_colour(u"DialogButtonBlack");
    sheet_.BrushAt(str_t(u"PinWidgetDataBkg")).colour = UI::skin_colour(u"DialogTextButtonWhite");
    sheet_.BrushAt(str_t(u"PinWhidgetGrayText")).colour = UI::skin_colour(u"WidgetGrayText");
    host_ = std::make_unique<UI::PinListHost>(RectF{0, 0, 0, 0}, sheet_, size);
    host_->set_auto_size(0, 0);
    platform::WindowOptions options;
    options.flags = platform::kWindowChild | platform::kWindowDoubleClicks;
    options.owner = GetHwnd();
    options.rect = platform::DcRect{static_cast<int32_t>(panel.x0), static_cast<int32_t>(panel.y0),
                                    static_cast<int32_t>(panel.x1), static_cast<int32_t>(panel.y1)};
    list_window_ = sys->create_window(options, &list_handler_);
    driver_ = std::make_unique<UI::WidgetHostDriver>(*sys, list_window_, *host_);
    sys->show(list_window_, true);
    // Adding in order makes an item's index equal its symbol number, which `selected` relies on.
    for (const Bitmap* picture : pictures_) host_->list()->AddItem(str_t(), picture);
    event_subscribe(host_->list()->item_clicked, make_member_delegate(this, &PinSelectWnd::OnItemClicked));
  } else if (list_window_ != 0) {
    sys->move(list_window_,
              platform::DcRect{static_cast<int32_t>(panel.x0), static_cast<int32_t>(panel.y0),
                               static_cast<int32_t>(panel.x1), static_cast<int32_t>(panel.y1)},
              true);
  }
  if (host_->list() != nullptr) host_->list()->SetSelected(selected);
  (void)first;
}

void PinSelectWnd::OnItemClicked(int32_t index) {
  if (index < 0 || ending_) return;
  // The list is still delivering its click: the dialog ends once that is done.
  ending_ = true;
  if (platform::WindowSystem* sys = system()) {
    // The copied pointer keeps the flag readable after the window is destroyed, so the task tests
    // it before touching `this`; the handle test covers a dialog that has closed in the meantime.
    std::shared_ptr<bool> alive = alive_;
    sys->post([this, alive] {
      if (*alive && GetHwnd() != 0) OnOK();
    });
  }
}

void PinSelectWnd::OnOK() {
  // Without a selection in the list `selected` keeps its former value.
  if (host_ != nullptr && host_->list() != nullptr && host_->list()->GetSelected() >= 0)
    selected = host_->list()->GetSelected();
  StopAnimationIfSettled();
  EndDialog(0);
}

void PinSelectWnd::OnCancel() {
  StopAnimationIfSettled();
  EndDialog(1);
}

bool PinSelectWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  if (e.kind == platform::EventKind::kWheel && list_window_ != 0 && driver_ != nullptr) {
    // The wheel comes to the dialog; over the list it goes on to the list.
    const platform::DcRect r = system.window_rect(list_window_);
    const platform::DcRect d = system.window_rect(window);
    // The point is relative to the dialog, so the two windows' origins convert it: with the dialog
    // at 100, the list at 110 and x = 30, the list sees 30 + 100 - 110 = 20.
    const int32_t x = e.point.x + d.left - r.left, y = e.point.y + d.top - r.top;
    if (x >= 0 && y >= 0 && x < r.right - r.left && y < r.bottom - r.top) {
      platform::WindowEvent moved = e;
      moved.point = platform::DcPoint{x, y};
      return driver_->HandleEvent(moved);
    }
  }
  return SkinnedWnd::on_event(system, window, e);
}

}  // namespace Pexlor::Pushpins
