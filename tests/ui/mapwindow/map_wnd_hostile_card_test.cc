// test-label: mapwindow cards
// A card template that will not end, met as a user meets it: a click on a county whose
// layer's template loops for ever (catching every stop of its budget) opens the county's
// callout, and the window goes on taking input and drawing.
#include <gtest/gtest.h>

#include <string>

#include "draw/display_transform.h"
#include "map/group_layer.h"
#include "map/map_type_ids.h"
#include "platform/app_log.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/elements/identify_callout.h"

namespace {

using Pexlor::UI::IdentifyCallout;
using sunvex::str_t;

void set_template(LayerCollection& layers, const str_t& text) {
  for (int32_t i = 0; i < layers.Count(); ++i) {
    MapLayer* layer = layers.At(i);
    if (auto* group = query_type<GroupLayer>(layer, map_type_ids::kGroupLayer)) set_template(group->GetLayers(), text);
    layer->Properties().Set(u"TEMPLATE", qzd::qzd_variant_t().set_string(text));
  }
}

class HostileCardTest : public mapwindow_test::MapWindowTest {
 protected:
  PointF Device(double x, double y) {
    const double xy[2] = {x, y};
    PointF p;
    wnd_->GetDisplayTransform()->MapToDevice(xy, 1, &p);
    return p;
  }
  std::string Click(PointF p) {
    return harness_->Replay("click " + std::to_string(static_cast<int>(p.x)) + " " +
                            std::to_string(static_cast<int>(p.y)) + "\nwait 100\n");
  }
  IdentifyCallout* Callout(int32_t n) {
    return query_type<IdentifyCallout>(wnd_->GetCallout(n), Pexlor::UI::element_ids::kIdentifyCallout);
  }
};

TEST_F(HostileCardTest, AScriptThatWillNotEndLeavesTheWindowTakingClicks) {
  ASSERT_TRUE(Open(mapwindow_test::nc_document()));
  ASSERT_TRUE(WaitRendered());
  set_template(wnd_->GetMap()->GetLayers(),
               str_t(u"<p><% print('box'); print('started'); var s = 'x'; for (;;) { try { s = s + s; while (true) { } } catch (e) { s = 'x'; } } %></p>"));
  int started = 0;  // the script's second print goes to the log: it did run
  platform::set_log_sink([&](std::string_view line) { started += line.find("started") != std::string_view::npos; });
  ASSERT_EQ(Click(Device(-78.65, 35.79)), "");
  ASSERT_TRUE(WaitRendered());
  ASSERT_EQ(wnd_->CountCallouts(), 1);
  EXPECT_EQ(sunvex::to_utf8_std_string(Callout(0)->caption()), "Wake");
  EXPECT_GE(started, 1);
  // The window still takes input and draws.
  ASSERT_EQ(Click(Device(-82.55, 35.6)), "");
  ASSERT_TRUE(WaitRendered());
  platform::set_log_sink(nullptr);
  EXPECT_EQ(wnd_->CountCallouts(), 1);
}

}  // namespace
