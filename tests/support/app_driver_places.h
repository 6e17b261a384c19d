// Where the whole-program driver's tests click: the screen points of map elements, upper
// panel buttons and skinned windows' elements, the focused dialog, and the pushpin table's
// live rows.
#pragma once

#include <gtest/gtest.h>

#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "pushpins/pushpin_store.h"
#include "tests/support/app_driver.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/drop_down_wnd.h"
#include "ui/toolkit/item_list.h"

namespace testsupport {

// The screen point at the middle of a rectangle of the window.
inline platform::DcPoint centre_on_screen(AppDriver& d, platform::WindowId window, const RectF& r) {
  return d.sys().to_screen(window, platform::DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2),
                                                     static_cast<int32_t>((r.y0 + r.y1) / 2)});
}

// The screen point at the middle of the map element of that name.
inline platform::DcPoint map_element(AppDriver& d, const char16_t* name) {
  Pexlor::UI::MapElement* e = d.map().FindElement(sunvex::str_t(name));
  if (e == nullptr) {
    ADD_FAILURE() << "no map element";
    return {};
  }
  return centre_on_screen(d, d.frame().main().map_window(), e->GetRect());
}

// The screen point at the middle of the upper panel's button of that name.
inline platform::DcPoint upper_button(AppDriver& d, const char16_t* name) {
  auto* upper = dynamic_cast<Pexlor::UI::UpperPanelElement*>(d.map().FindElement(sunvex::str_t(u"UPPERPANEL")));
  const Pexlor::UI::UpperPanelButton* b = upper != nullptr ? upper->FindButton(sunvex::str_t(name)) : nullptr;
  if (b == nullptr) {
    ADD_FAILURE() << "no upper panel button";
    return {};
  }
  return centre_on_screen(d, d.frame().main().map_window(), b->rect);
}

// A click at the middle of the skinned window's element of that name.
inline void click_element(AppDriver& d, Pexlor::UI::SkinnedWnd& w, const char16_t* name) {
  const Pexlor::UI::SkinElement* e = w.FindElement(sunvex::str_t(name));
  ASSERT_NE(e, nullptr);
  d.Click(centre_on_screen(d, w.GetHwnd(), e->rect));
}

// The language at `index` of the settings window's list, chosen there as a user chooses it:
// the list opened, a click on the row's middle (found by what the list says lies under each
// point), OK, the settings button again.
inline void choose_language(AppDriver& d, uint32_t index) {
  Pexlor::UI::PropsWnd& settings = d.map().props();
  d.InModal([&] { click_element(d, settings, Pexlor::UI::PropsWnd::kLangCombo); });
  d.InModal([&d, &settings, index] {
    Pexlor::UI::DropDownWnd& drop = settings.drop_down();
    Pexlor::UI::ItemList* list = drop.list() != nullptr ? drop.list()->InnerList() : nullptr;
    ASSERT_NE(list, nullptr);
    const platform::DcRect r = d.sys().client_rect(drop.window());
    int32_t first = -1, last = -1;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      if (list->ItemAt(PointF{20.0f, static_cast<float>(y)}) != static_cast<int32_t>(index)) continue;
      if (first < 0) first = y;
      last = y;
    }
    ASSERT_GE(first, 0);
    d.Click(d.sys().to_screen(drop.window(), platform::DcPoint{20, (first + last) / 2}));
  });
  d.InModal([&] { click_element(d, settings, u"ok button"); });
  d.Click(upper_button(d, u"PROPS_BUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(d.Settle());
}

// The window that has the focus now (a modal dialog or message box), as `W`, or null.
template <class W>
W* focused(AppDriver& d) {
  return dynamic_cast<W*>(d.sys().handler_of(d.sys().focus()));
}

// The pushpin table's live rows.
inline int live_pins(AppDriver& d) {
  int n = 0;
  Pexlor::Pushpins::PushpinStore* store = d.map().pushpin_store();
  if (store == nullptr) {
    ADD_FAILURE() << "no pushpin table";
    return n;
  }
  Pexlor::GeoDatabaseShape::ShapeDataset* table = store->table();
  Pexlor::GeoDatabase::QueryFilter all;
  all.SubFields = {sunvex::str_t(u"VALID")};
  Pexlor::GeoDatabase::CursorRef c(table, table->OpenCursor(&all));
  while (c->MoveNext())
    if (c->ValueCell(c->FieldIndex(sunvex::str_t(u"VALID")))->Get<int32_t>() != 0) ++n;
  return n;
}

}  // namespace testsupport
