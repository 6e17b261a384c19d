// test-label: mapwindow threads
// The map window's overlay elements on the headless back end, 800 x 600: before a map only
// the upper panel; with recording stand-ins registered for the other classes, the creation
// table after opening (order after the sort, pictures, tooltip keys, z-classes, events
// subscribed, the numbers and flags handed over, the buttons under the slide bar), a second
// creation, the layout table, the repaint of overlapping elements, the animation timer,
// tooltips, the scale bar's units, the splitter, and the host's operations.
#include "ui/mapwindow/map_wnd.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "geodata/db_workspace.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "platform/text_convert.h"
#include "pushpins/pushpin_layer.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/elements/overview_element.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

std::vector<std::string>& calls() {
  static std::vector<std::string> log;
  return log;
}

std::string narrow(const str_t& s) { return std::string(s.narrow()); }

// Stands in for an element class: keeps what it was made with, answers a fixed size, and
// logs erases, paints, rectangles and the pointer moves it gets.
class StandIn : public PrintableElement {
 public:
  StandIn(const ElementMakeArgs& a, int32_t w, int32_t h) : args(a), w_(w), h_(h) {
    if (a.numbers.size() >= 4)
      rect_ = RectF{static_cast<float>(a.numbers[0]), static_cast<float>(a.numbers[1]),
                    static_cast<float>(a.numbers[0] + a.numbers[2]), static_cast<float>(a.numbers[1] + a.numbers[3])};
  }
  RectF GetRect() override { return rect_; }
  bool NeedsRepaint() override { return needs_; }
  void Erase(DrawContext*) override {
    needs_ = true;
    calls().push_back(narrow(name) + " erase");
  }
  void Paint(DrawContext*, uint32_t) override {
    needs_ = false;
    calls().push_back(narrow(name) + " paint");
  }
  void OnTick() override { ++ticks; }
  bool OnMouseMove(const PointF* p, uint32_t, bool, bool) override {
    calls().push_back(narrow(name) + " move " + std::to_string(static_cast<int>(p->x)) + "," +
                      std::to_string(static_cast<int>(p->y)));
    return false;
  }
  void GetSizeFor(DrawContext*, int32_t* w, int32_t* h) override {
    *w = w_;
    *h = h_;
  }
  void SetRect(const RectF* r) override {
    rect_ = *r;
    calls().push_back(narrow(name) + " rect");
  }
  void Change() { needs_ = true; }
  void Start() { RaiseAnimationStart(); }
  void Stop() { RaiseAnimationStop(); }

  ElementMakeArgs args;
  int ticks = 0;

 private:
  RectF rect_ = RectF::EmptyValue();
  int32_t w_, h_;
  bool needs_ = true;
};

struct StandInSize {
  const char16_t* name;
  int32_t w, h;
};
// Every class but the upper panel, which is real.
constexpr StandInSize kStandIns[] = {
    {u"GPSELEMENT", 20, 20},    {u"NORTHARROW", 44, 44},     {u"SCALEBAR", 120, 40},      {u"COORDSELEMENT", 300, 22},
    {u"MEASUREELEMENT", 0, 0},  {u"GPSBUTTON", 32, 32},      {u"MEASUREBUTTON", 32, 32},  {u"BOOKMARKBUTTON", 32, 32},
    {u"INFOPANEL", 300, 30},    {u"OVERVIEW", 17, 17},       {u"SLIDEBAR", 48, 100},      {u"GOTOXY_BUTTON", 12, 12},
    {u"LOCATEME_BUTTON", 12, 12},
};

class FakeFrame : public FrameHost, public LeftPanel {
 public:
  void BeginDragMove() override {}
  void ToggleMaximize() override {}
  void Minimize() override {}
  LeftPanel* GetLeftPanel() override { return this; }
  bool IsMaximized() override { return false; }
  int32_t GetWidth() override { return width; }
  int32_t width = 0;
};

class ElementHostingTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 800;
  static constexpr int32_t kHeight = 600;

  void SetUp() override {
    static storage_test::temp_dir_t config;  // removed when the program ends
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
    setenv("XDG_DATA_HOME", config.file("data").c_str(), 1);  // the pushpin tables
    harness_ = std::make_unique<testsupport::WindowHarness>(kWidth, kHeight);
    load_skin("/nonexistent/trelmoss/skin.xml");
    reset_app_settings();
    calls().clear();
    wnd_ = std::make_unique<MapWnd>();
    ASSERT_NE(harness_->Open(*wnd_), 0u);
  }
  void TearDown() override {
    wnd_.reset();
    harness_.reset();
    for (const StandInSize& s : kStandIns) element_registry().Unregister(str_t(s.name));
  }

  void RegisterStandIns() {
    for (const StandInSize& s : kStandIns) {
      const int32_t w = s.w, h = s.h;
      element_registry().Register(str_t(s.name), [w, h](const ElementMakeArgs& a) {
        return std::make_unique<StandIn>(a, w, h);
      });
    }
  }
  bool OpenMap() {
    wnd_->SetDocumentPath(str_t(platform::utf8_to_utf16(mapwindow_test::nc_document())));
    return wnd_->OpenDocument(str_t(u""));
  }
  StandIn* Stand(const char16_t* name) { return dynamic_cast<StandIn*>(wnd_->FindElement(str_t(name))); }
  UpperPanelElement* Panel() {
    return query_type<UpperPanelElement>(wnd_->FindElement(str_t(u"UPPERPANEL")), element_ids::kUpperPanelElement);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& e : wnd_->elements()) out.push_back(narrow(e->name));
    return out;
  }
  std::string Key(int32_t index) {
    const auto& keys = wnd_->tooltip_texts();
    return index >= 0 && static_cast<size_t>(index) < keys.size() ? narrow(keys[static_cast<size_t>(index)]) : "?";
  }

  std::unique_ptr<testsupport::WindowHarness> harness_;
  std::unique_ptr<MapWnd> wnd_;
};

TEST_F(ElementHostingTest, BeforeAMapOnlyTheUpperPanelExistsWithItsTenButtons) {
  RegisterStandIns();  // registered makers change nothing before a map is open
  wnd_->CreateElements();
  ASSERT_EQ(Names(), std::vector<std::string>{"UPPERPANEL"});
  UpperPanelElement* panel = Panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(narrow(panel->display_title()), "Trelmoss");
  EXPECT_EQ(panel->GetRect(), (RectF{-1, 0, kWidth, 28}));
  struct Button {
    const char* name;
    const char* key;
    bool shown;
    int32_t margin;
    int32_t width;
  } buttons[] = {
      {"CROSS_BUTTON", "upper_panel_cross", true, 2, 13},    {"RESTORE_BUTTON", "upper_panel_res", false, 2, 13},
      {"MAXIMIZE_BUTTON", "upper_panel_max", true, 2, 13},   {"MINIMIZE_BUTTON", "upper_panel_min", true, 2, 13},
      {"PANEL_HIDE_BUTTON", "upper_panel_hide", true, 19, 16}, {"PANEL_SHOW_BUTTON", "upper_panel_show", false, 19, 16},
      {"DUMMY_BUTTON", "upper_panel_show", false, 7, 16},    {"PRINT_BUTTON", "upper_panel_print", true, 7, 16},
      {"PROPS_BUTTON", "upper_panel_props", true, 7, 16},    {"ABOUT_BUTTON", "upper_panel_about", true, 7, 16},
  };
  const auto& records = panel->records();
  ASSERT_EQ(records.size(), 11u);
  EXPECT_EQ(narrow(wnd_->tooltip_texts()[0]), "empty");
  for (size_t i = 0; i < std::size(buttons); ++i) {
    const UpperPanelButton& r = records[i + 1];
    SCOPED_TRACE(buttons[i].name);
    EXPECT_EQ(narrow(r.name), buttons[i].name);
    EXPECT_EQ(Key(r.tooltip_id), buttons[i].key);
    EXPECT_EQ(r.tooltip_id, static_cast<int32_t>(i + 1));
    EXPECT_EQ(r.shown != 0, buttons[i].shown);
    EXPECT_EQ(r.margin, buttons[i].margin);
    EXPECT_EQ(r.rect.x1 - r.rect.x0, buttons[i].width);
    EXPECT_EQ(r.right_aligned != 0, i < 4);
  }
  // The right group from x1 - 10 leftwards; restore in maximise's place.
  EXPECT_EQ(records[1].rect.x0, kWidth - 10 - 13);
  EXPECT_EQ(records[2].rect, records[3].rect);
  EXPECT_EQ(records[4].rect.x0, kWidth - 10 - 13 - 2 - 13 - 2 - 13);
  // The left group from x0 + 10 rightwards: hide 16 + 19, then print, props, about.
  EXPECT_EQ(records[5].rect.x0, 9);
  EXPECT_EQ(records[8].rect.x0, 9 + 16 + 19);
  EXPECT_EQ(records[10].rect.x0, 9 + 16 + 19 + 2 * (16 + 7));
  // Only the upper panel: a second creation adds nothing.
  wnd_->CreateElements();
  EXPECT_EQ(wnd_->elements().size(), 1u);
  EXPECT_EQ(wnd_->tooltip_texts().size(), 11u);
  // The shown buttons' tooltips are registered.
  EXPECT_EQ(harness_->system().tool_count(harness_->window()), 7u);
}

// The start picture: the background, the logo and the strip with its buttons.
TEST_F(ElementHostingTest, TheStartPictureShowsTheStripWithTheMapTitle) {
  harness_->system().pump();
  ASSERT_NE(harness_->Screen(), nullptr);
  const GoldenResult g = check_window_golden(
      *harness_->Screen(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/upper_panel_start.png");
  EXPECT_TRUE(g.ok) << g.message;
}

// Hovering the close button, 300 ms of its 600 ms fade: the hover colour half faded in.
TEST_F(ElementHostingTest, HoverOverTheCloseButtonHalfwayThroughItsFade) {
  harness_->system().pump();
  UpperPanelElement* panel = Panel();
  ASSERT_NE(panel, nullptr);
  const UpperPanelButton* cross = panel->FindButton(str_t(u"CROSS_BUTTON"));
  ASSERT_NE(cross, nullptr);
  const PointF over{(cross->rect.x0 + cross->rect.x1) / 2, (cross->rect.y0 + cross->rect.y1) / 2};
  panel->OnMouseMove(&over, 0, false, false);
  EXPECT_TRUE(wnd_->animation_running());
  harness_->system().advance(300);
  harness_->system().pump();
  EXPECT_EQ(cross->state, 2);
  EXPECT_TRUE(cross->Animating());
  const GoldenResult g = check_window_golden(
      *harness_->Screen(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/upper_panel_hover.png");
  EXPECT_TRUE(g.ok) << g.message;
  // The fade ends and the timer stops with it.
  harness_->system().advance(400);
  EXPECT_FALSE(cross->Animating());
  EXPECT_FALSE(wnd_->animation_running());
  // Leaving: the hover look fades out over the normal one; 300 ms in, half of each.
  const PointF away{400, 300};
  panel->OnMouseMove(&away, 0, false, false);
  harness_->system().advance(300);
  harness_->system().pump();
  EXPECT_EQ(cross->state, 0);
  EXPECT_EQ(cross->prev_state, 2);
  const GoldenResult out = check_window_golden(
      *harness_->Screen(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/upper_panel_leave.png");
  EXPECT_TRUE(out.ok) << out.message;
  harness_->system().advance(400);
  EXPECT_FALSE(wnd_->animation_running());
}

TEST_F(ElementHostingTest, TooltipsShowTheTranslatedTextOfTheButtonUnderThePointer) {
  harness_->system().pump();
  const UpperPanelButton* cross = Panel()->FindButton(str_t(u"CROSS_BUTTON"));
  const UpperPanelButton* print = Panel()->FindButton(str_t(u"PRINT_BUTTON"));
  struct Case {
    const UpperPanelButton* button;
    const char16_t* text;
  } cases[] = {{cross, u"Close"}, {print, u"Print"}};
  for (const Case& c : cases) {
    const int x = static_cast<int>(c.button->rect.x0) + 3, y = static_cast<int>(c.button->rect.y0) + 3;
    ASSERT_EQ(harness_->Replay("move " + std::to_string(x) + " " + std::to_string(y) + "\nwait 600\n"), "");
    const auto shown = harness_->system().shown_tooltip();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->tool, c.button->tooltip_id);
    EXPECT_EQ(shown->text, c.text);
  }
  // A hidden button has no tool: where restore would be, maximise's text shows.
  const UpperPanelButton* max = Panel()->FindButton(str_t(u"MAXIMIZE_BUTTON"));
  ASSERT_EQ(harness_->Replay("move 400 300\nwait 600\nmove " + std::to_string(static_cast<int>(max->rect.x0) + 3) +
                             " 12\nwait 600\n"),
            "");
  ASSERT_TRUE(harness_->system().shown_tooltip().has_value());
  EXPECT_EQ(harness_->system().shown_tooltip()->text, u"Maximize");
}

TEST_F(ElementHostingTest, AfterOpeningEveryElementIsMadeAsTheTableSays) {
  RegisterStandIns();
  ASSERT_TRUE(OpenMap());
  const std::vector<std::string> order{"UPPERPANEL",    "NORTHARROW", "SCALEBAR",        "COORDSELEMENT",
                                       "GPSBUTTON",     "MEASUREBUTTON", "BOOKMARKBUTTON", "INFOPANEL",
                                       "OVERVIEW",      "SLIDEBAR",   "GOTOXY_BUTTON",   "LOCATEME_BUTTON",
                                       "GPSELEMENT",    "MEASUREELEMENT"};
  ASSERT_EQ(Names(), order);
  EXPECT_EQ(Panel()->display_title(), wnd_->GetMap()->GetName());

  struct Row {
    const char16_t* name;
    std::vector<uint32_t> pngs;
    std::vector<std::string> keys;
    uint32_t z;
    bool visible;
    // capture, release, invalidate, animation start, animation stop, tooltip add, remove
    std::array<uint32_t, 7> wired;
  };
  const std::array<uint32_t, 7> all{1, 1, 1, 1, 1, 1, 1};
  const std::vector<Row> rows{
      {u"GPSELEMENT", {281}, {"gpselement_tooltip"}, 5, false, {0, 0, 1, 0, 0, 1, 1}},
      {u"NORTHARROW", {243}, {"northarrow_tooltip"}, 1, true, all},
      {u"SCALEBAR", {}, {}, 1, true, {0, 0, 0, 0, 0, 0, 0}},
      {u"COORDSELEMENT", {}, {}, 1, true, {0, 0, 1, 0, 0, 0, 0}},
      {u"MEASUREELEMENT", {}, {}, 15, true, {1, 1, 1, 0, 0, 0, 0}},
      {u"GPSBUTTON", {251}, {"gpsbutton_tooltip"}, 1, true, all},
      {u"MEASUREBUTTON", {244}, {"measurebutton_tooltip"}, 1, true, all},
      {u"BOOKMARKBUTTON", {256}, {"bookmarkbutton_tooltip"}, 1, true, all},
      {u"INFOPANEL", {221}, {"infopanel_clear", "infopanel_close"}, 1, true, all},
      {u"OVERVIEW", {236, 237}, {"overview_resize", "overview_button"}, 1, true, all},
      {u"SLIDEBAR", {230, 231, 260}, {"slidebar_plus", "slidebar_fullmap", "slidebar_minus"}, 1, true, all},
      {u"GOTOXY_BUTTON", {277}, {"upper_panel_gotoxy"}, 1, true, all},
      {u"LOCATEME_BUTTON", {278}, {"upper_panel_where"}, 1, true, all},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(narrow(str_t(row.name)));
    StandIn* e = Stand(row.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->args.png_ids, row.pngs);
    std::vector<std::string> keys;
    for (int32_t i : e->args.tooltip_indices) keys.push_back(Key(i));
    EXPECT_EQ(keys, row.keys);
    EXPECT_EQ(e->z_class, row.z);
    EXPECT_EQ(e->visible != 0, row.visible);
    const std::array<uint32_t, 7> wired{e->capture.count(),       e->release.count(),     e->invalidate.count(),
                                        e->animation_start.count(), e->animation_stop.count(), e->tooltip_add.count(),
                                        e->tooltip_remove.count()};
    EXPECT_EQ(wired, row.wired);
    EXPECT_EQ(e->args.overlay != nullptr && e->args.styles != nullptr && e->args.transform != nullptr, true);
  }
  UpperPanelElement* panel = Panel();
  const std::array<uint32_t, 7> panel_wired{panel->capture.count(),       panel->release.count(),
                                            panel->invalidate.count(),    panel->animation_start.count(),
                                            panel->animation_stop.count(), panel->tooltip_add.count(),
                                            panel->tooltip_remove.count()};
  EXPECT_EQ(panel_wired, all);
  EXPECT_EQ(panel->bar_pressed.count(), 1u);
  EXPECT_EQ(panel->bar_double_clicked.count(), 1u);
  EXPECT_EQ(panel->button_clicked.count(), 1u);

  // Tool buttons: the placement (0, 0, 12, 12) and their flags.
  EXPECT_EQ(Stand(u"MEASUREBUTTON")->args.numbers, (std::vector<double>{0, 0, 12, 12}));
  EXPECT_EQ(Stand(u"MEASUREBUTTON")->args.flags, (std::vector<uint8_t>{1, 0, 1, 1, 1}));
  EXPECT_EQ(Stand(u"BOOKMARKBUTTON")->args.flags, (std::vector<uint8_t>{1, 0, 1, 1, 1}));
  EXPECT_EQ(Stand(u"GOTOXY_BUTTON")->args.flags, (std::vector<uint8_t>{0, 0, 1, 1, 1}));
  EXPECT_EQ(Stand(u"LOCATEME_BUTTON")->args.flags, (std::vector<uint8_t>{0, 0, 1, 1, 1}));
  // The overview: its numbers, flags and the window's own copy of the map.
  StandIn* overview = Stand(u"OVERVIEW");
  EXPECT_EQ(overview->args.numbers, (std::vector<double>{210, 150, 360, 270, 17, 17, 3, 3}));
  EXPECT_EQ(overview->args.flags, (std::vector<uint8_t>{1, 1, 1}));
  ASSERT_NE(overview->args.map_copy, nullptr);
  EXPECT_EQ(overview->args.map_copy, wnd_->overview_map());
  EXPECT_NE(overview->args.map_copy, wnd_->GetMap());
  // The slide bar at (10, 28 + 12), 48 wide, as high as its three pictures and 17 more.
  StandIn* slide = Stand(u"SLIDEBAR");
  ASSERT_EQ(slide->args.numbers.size(), 4u);
  EXPECT_EQ(slide->args.numbers[0], 10);
  EXPECT_EQ(slide->args.numbers[1], 40);
  EXPECT_EQ(slide->args.numbers[2], 48);
  EXPECT_GE(slide->args.numbers[3], 17);
  EXPECT_EQ(slide->args.flags, std::vector<uint8_t>{1});
  // The two buttons made at the origin, centred under the slide bar and each other, 10 apart.
  const RectF s = slide->GetRect();
  const float x0 = s.x0 + ((s.x1 - s.x0) - 12) / 2;
  EXPECT_EQ(Stand(u"GOTOXY_BUTTON")->GetRect(), (RectF{x0, s.y1 + 10, x0 + 12, s.y1 + 22}));
  EXPECT_EQ(Stand(u"LOCATEME_BUTTON")->GetRect(), (RectF{x0, s.y1 + 32, x0 + 12, s.y1 + 44}));

  // A second creation makes nothing new; only the sort runs.
  std::vector<const MapElement*> before;
  for (const auto& e : wnd_->elements()) before.push_back(e.get());
  const size_t keys = wnd_->tooltip_texts().size();
  wnd_->CreateElements();
  std::vector<const MapElement*> after;
  for (const auto& e : wnd_->elements()) after.push_back(e.get());
  EXPECT_EQ(after, before);
  EXPECT_EQ(wnd_->tooltip_texts().size(), keys);
}

TEST_F(ElementHostingTest, LayoutPlacesTheElementsAsTheTableSays) {
  RegisterStandIns();
  ASSERT_TRUE(OpenMap());
  struct Case {
    const char16_t* name;
    RectF rect;
  } cases[] = {
      {u"COORDSELEMENT", {10, 568, 310, 590}},  // left bottom, margin 10
      {u"SCALEBAR", {10, 528, 130, 568}},        // directly above the coordinates
      {u"NORTHARROW", {744, 40, 788, 84}},       // right, 12 under the strip
      {u"GPSBUTTON", {756, 96, 788, 128}},       // 12 under the arrow
      {u"MEASUREBUTTON", {756, 140, 788, 172}},  // stacked at 12-pixel gaps
      {u"BOOKMARKBUTTON", {756, 184, 788, 216}},
      {u"OVERVIEW", {783, 583, 800, 600}},       // the lower right corner, no margin
  };
  for (const Case& c : cases) EXPECT_EQ(Stand(c.name)->GetRect(), c.rect) << narrow(str_t(c.name));
  // The coordinates are erased and placed, and get no pointer move of their own: they
  // show nothing until the pointer moves over the map.
  calls().clear();
  wnd_->LayoutElements();
  const auto at = [](const std::string& s) {
    return std::find(calls().begin(), calls().end(), s) - calls().begin();
  };
  EXPECT_LT(at("COORDSELEMENT erase"), at("COORDSELEMENT rect"));
  EXPECT_LT(at("COORDSELEMENT rect"), static_cast<long>(calls().size()));
  EXPECT_EQ(at("COORDSELEMENT move 0,0"), static_cast<long>(calls().size()));
  // Without the GPS button the two tool buttons move up under the north arrow (left at
  // their creation place, the origin, they would cover the upper panel's buttons).
  auto gps = wnd_->TakeElement(wnd_->FindElement(str_t(u"GPSBUTTON")));
  wnd_->LayoutElements();
  EXPECT_EQ(Stand(u"MEASUREBUTTON")->GetRect(), (RectF{756, 96, 788, 128}));
  EXPECT_EQ(Stand(u"BOOKMARKBUTTON")->GetRect(), (RectF{756, 140, 788, 172}));
}

TEST_F(ElementHostingTest, OverlappingElementsAreRepaintedTogetherBackToFront) {
  struct Made {
    const char* name;
    RectF rect;
  } made[] = {{"A", {100, 100, 200, 200}}, {"B", {150, 150, 250, 250}}, {"C", {400, 400, 450, 450}},
              {"D", {180, 40, 190, 120}}};  // D overlaps A only
  std::vector<StandIn*> e;
  for (const Made& m : made) {
    auto s = std::make_unique<StandIn>(ElementMakeArgs{}, 0, 0);
    s->name = str_t(platform::utf8_to_utf16(m.name));
    s->SetRect(&m.rect);
    e.push_back(s.get());
    wnd_->AddElement(std::move(s));
  }
  Canvas* target = wnd_->back_buffer();
  wnd_->RedrawElements(target, true, RectF{0, 0, 1, 1}, false);
  calls().clear();
  e[1]->Change();  // B
  wnd_->RedrawElements(target, false, RectF{0, 0, 1, 1}, false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"B erase", "A erase", "D erase", "D paint", "B paint", "A paint"}));
  calls().clear();
  wnd_->RedrawElements(target, false, RectF{0, 0, 1, 1}, false);
  EXPECT_TRUE(calls().empty());
  // An invisible element is erased but not painted.
  e[2]->visible = 0;
  e[2]->Change();
  wnd_->RedrawElements(target, false, RectF{0, 0, 1, 1}, false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"C erase"}));
}

TEST_F(ElementHostingTest, TheAnimationTimerRunsExactlyWhileSomeElementIsMarked) {
  RegisterStandIns();
  ASSERT_TRUE(OpenMap());
  StandIn* a = Stand(u"NORTHARROW");
  StandIn* b = Stand(u"GPSBUTTON");
  StandIn* c = Stand(u"INFOPANEL");
  int wakeups = 0;
  struct Counter {
    int* n;
    void Tick(TimerObject*) { ++*n; }
  } counter{&wakeups};
  event_subscribe(wnd_->animation_timer().tick, make_member_delegate(&counter, &Counter::Tick));
  EXPECT_FALSE(wnd_->animation_running());
  a->Start();
  b->Start();
  EXPECT_TRUE(wnd_->animation_running());
  harness_->system().advance(25);
  EXPECT_EQ(a->ticks, 1);
  EXPECT_EQ(b->ticks, 1);
  EXPECT_EQ(c->ticks, 0);
  a->Stop();
  EXPECT_TRUE(wnd_->animation_running());
  harness_->system().advance(25);
  EXPECT_EQ(a->ticks, 1);
  EXPECT_EQ(b->ticks, 2);
  b->Stop();
  EXPECT_FALSE(wnd_->animation_running());
  // Taken out while marked: the last one left stopping still stops the timer.
  a->Start();
  c->Start();
  std::unique_ptr<MapElement> taken = wnd_->TakeElement(c);
  ASSERT_EQ(taken.get(), c);
  EXPECT_FALSE(wnd_->IsAnimating(c));
  a->Stop();
  EXPECT_FALSE(wnd_->animation_running());
  // Idle: ten seconds of fake time wake nothing up.
  wakeups = 0;
  for (int i = 0; i < 400; ++i) harness_->system().advance(25);
  EXPECT_EQ(wakeups, 0);
  event_unsubscribe(wnd_->animation_timer().tick, make_member_delegate(&counter, &Counter::Tick));
}

TEST_F(ElementHostingTest, TheScaleBarUnitNames) {
  const auto& names = MapWnd::ScaleBarUnitNames();
  const std::vector<std::pair<int32_t, std::u16string>> expected{{3, u"ft"}, {5, u"ml"}, {9, u"m"}, {10, u"km"}};
  std::vector<std::pair<int32_t, std::u16string>> got;
  for (const auto& n : names) got.emplace_back(n.units, n.name);
  EXPECT_EQ(got, expected);
  wnd_->UpdateScaleBarUnits();  // no scale bar: nothing
}

TEST_F(ElementHostingTest, DraggingTheSplitterMovesTheEdgeAndOnlyTheReleaseRenders) {
  RegisterStandIns();
  ASSERT_TRUE(OpenMap());
  FakeFrame frame;
  wnd_->SetFrameHost(&frame);
  EXPECT_EQ(wnd_->GetFrameHost(), &frame);
  const uint32_t refreshes = wnd_->refresh_count();
  auto& system = harness_->system();
  for (int32_t x : {40, 80, 120}) {
    frame.width = x;
    wnd_->OnPanelResizing();
    EXPECT_TRUE(wnd_->panel_dragging());
    EXPECT_EQ(system.window_rect(harness_->window()), (platform::DcRect{x, 0, kWidth, kHeight}));
    EXPECT_EQ(system.client_rect(harness_->window()).right, kWidth - x);
  }
  EXPECT_EQ(wnd_->refresh_count(), refreshes);
  calls().clear();
  wnd_->OnPanelResized();
  EXPECT_FALSE(wnd_->panel_dragging());
  EXPECT_EQ(wnd_->refresh_count(), refreshes + 1);
  EXPECT_EQ(Stand(u"OVERVIEW")->GetRect(), (RectF{kWidth - 120 - 17, kHeight - 17, kWidth - 120, kHeight}));
  EXPECT_NE(std::find(calls().begin(), calls().end(), "OVERVIEW rect"), calls().end());
  // Without a frame nothing moves.
  wnd_->SetFrameHost(nullptr);
  wnd_->OnPanelResized();
  EXPECT_EQ(wnd_->refresh_count(), refreshes + 1);
}

// The real overview while the splitter is dragged: held still (suspended) through every
// size change of the drag, the view's changes pass it by; at the release it follows the
// view again at once.
TEST_F(ElementHostingTest, DraggingTheSplitterHoldsTheOverviewStillUntilTheRelease) {
  ASSERT_TRUE(OpenMap());
  auto* overview = query_type<OverviewElement>(wnd_->FindElement(str_t(u"OVERVIEW")), element_ids::kOverviewElement);
  ASSERT_NE(overview, nullptr);
  FakeFrame frame;
  wnd_->SetFrameHost(&frame);
  EXPECT_FALSE(overview->suspended());
  if (overview->collapsed()) {  // opened by its toggle: open, it asks for drawings
    const RectF t = overview->toggle_picture_rect();
    const PointF at{(t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2};
    overview->OnMouseDown(&at, 1);
    overview->OnMouseUp(&at, 1);
  }
  ASSERT_FALSE(overview->collapsed());
  const int32_t before = overview->requests();
  for (int32_t x : {40, 80, 120}) {
    frame.width = x;
    wnd_->OnPanelResizing();
    EXPECT_TRUE(overview->suspended()) << x;
    overview->OnViewChanged(wnd_->GetDisplayTransform());
    EXPECT_EQ(overview->requests(), before) << x;
  }
  wnd_->OnPanelResized();
  EXPECT_FALSE(wnd_->panel_dragging());
  EXPECT_FALSE(overview->suspended());
  EXPECT_GT(overview->requests(), before);
  // A plain size change, with no drag, leaves it free.
  harness_->system().move(harness_->window(), platform::DcRect{0, 0, kWidth - 10, kHeight}, true);
  harness_->system().pump();
  EXPECT_FALSE(overview->suspended());
  wnd_->SetFrameHost(nullptr);
}

TEST_F(ElementHostingTest, HostLooksUpCalloutsCursorsAndTheDocument) {
  EXPECT_EQ(wnd_->GetCallout(wnd_->CountCallouts()), nullptr);
  std::vector<MapElement*> callouts;
  for (const char* name : {"IDCALLOUT", "OTHER", "IDCALLOUT"}) {
    auto s = std::make_unique<StandIn>(ElementMakeArgs{}, 0, 0);
    s->name = str_t(platform::utf8_to_utf16(name));
    if (std::string(name) == "IDCALLOUT") callouts.push_back(s.get());
    wnd_->AddElement(std::move(s));
  }
  EXPECT_EQ(wnd_->CountCallouts(), 2);
  EXPECT_EQ(wnd_->GetCallout(0), callouts[0]);
  EXPECT_EQ(wnd_->GetCallout(1), callouts[1]);
  EXPECT_EQ(wnd_->GetCallout(2), nullptr);
  EXPECT_EQ(wnd_->GetCallout(-1), nullptr);
  MapHost& host = *wnd_;
  host.SetSizeWECursor();
  EXPECT_EQ(harness_->system().cursor().kind, platform::CursorKind::kSizeWE);
  host.SetHandCursor();
  EXPECT_EQ(harness_->system().cursor().kind, platform::CursorKind::kHand);
  host.SetArrowCursor();
  EXPECT_EQ(harness_->system().cursor().kind, platform::CursorKind::kArrow);
  EXPECT_EQ(host.GetWindow(), harness_->window());
  EXPECT_EQ(host.GetModule(), kProgramModule);
  EXPECT_EQ(host.GetElementCanvas(), wnd_->element_canvas());
  EXPECT_EQ(host.GetMap(), nullptr);
  EXPECT_EQ(host.GetDisplayTransform(), nullptr);
  EXPECT_EQ(host.GetPushpinStoreWorkspace(), nullptr);
  EXPECT_FALSE(host.IsPasswordProtected());
  host.UpdateOverview();  // no overview, no map: nothing
  ASSERT_TRUE(OpenMap());
  ASSERT_NE(host.GetDocumentWorkspace(), nullptr);
  EXPECT_EQ(host.GetDocumentProperties(), host.GetDocumentWorkspace()->QueryType(type_ids::kPropertyHolder));
  EXPECT_EQ(host.GetMap(), wnd_->view().GetMap());
  host.UpdateOverview();  // no overview element: nothing
}

TEST(CollectFeatureLayers, AppendsInOrderRecursesOnlyWhenAskedAndCountsTheList) {
  LayerCollection list;
  auto* f1 = new FeatureLayer;
  auto* group = new GroupLayer;
  auto* inner = new FeatureLayer;
  auto* f2 = new FeatureLayer;
  list.Add(std::unique_ptr<MapLayer>(f1));
  group->GetLayers().Add(std::unique_ptr<MapLayer>(inner));
  list.Add(std::unique_ptr<MapLayer>(group));
  list.Add(std::unique_ptr<MapLayer>(f2));
  std::vector<FeatureLayer*> out;
  EXPECT_EQ(collect_feature_layers(list, out, true), 3);
  EXPECT_EQ(out, (std::vector<FeatureLayer*>{f1, inner, f2}));
  out.clear();
  EXPECT_EQ(collect_feature_layers(list, out, false), 3);
  EXPECT_EQ(out, (std::vector<FeatureLayer*>{f1, f2}));
  LayerCollection empty;
  EXPECT_EQ(collect_feature_layers(empty, out, true), 0);
  EXPECT_EQ(out, (std::vector<FeatureLayer*>{f1, f2}));  // not cleared
}

// The pushpin layer is the first feature layer, groups searched, whose "EXTTYPE" is the
// text "BOOKMARKS"; its feature class's workspace is the store's.
TEST_F(ElementHostingTest, ThePushpinStoreIsTheWorkspaceOfTheBookmarksLayer) {
  ASSERT_TRUE(OpenMap());
  using namespace Pexlor::GeoDatabase;
  const std::string db = mapwindow_test::nc_folder() + "/nc.db";
  DbWorkspace* ws = DbWorkspace::Open(str_t(platform::utf8_to_utf16(db)), nullptr, 0);
  ASSERT_NE(ws, nullptr);
  auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(u"nc"), 2), geo_type_ids::kFeatureClass);
  ASSERT_NE(fc, nullptr);
  MapObject* map = wnd_->GetMap();
  // The map's own pushpin layer is made no pushpin layer here: the layers below stand alone.
  qzd::qzd_variant_t none;
  none.set_int32(0);
  for (FeatureLayer* own = Pexlor::Pushpins::find_pushpin_layer(map->GetLayers()); own != nullptr;
       own = Pexlor::Pushpins::find_pushpin_layer(map->GetLayers()))
    own->Properties().Set(u"EXTTYPE", none);
  EXPECT_EQ(wnd_->GetPushpinStoreWorkspace(), nullptr);  // no pushpin layer
  auto* group = new GroupLayer;
  auto* number = new FeatureLayer;  // "EXTTYPE" a number: never matches
  qzd::qzd_variant_t six;
  six.set_int32(6);
  number->Properties().Set(u"EXTTYPE", six);
  number->SetFeatureClass(fc);
  auto* pins = new FeatureLayer;
  qzd::qzd_variant_t text;
  text.set_string(str_t(u"BOOKMARKS"));
  pins->Properties().Set(u"EXTTYPE", text);
  pins->SetFeatureClass(fc);
  group->GetLayers().Add(std::unique_ptr<MapLayer>(number));
  group->GetLayers().Add(std::unique_ptr<MapLayer>(pins));
  map->GetLayers().Add(std::unique_ptr<MapLayer>(group));
  EXPECT_EQ(wnd_->GetPushpinStoreWorkspace(), fc->GetWorkspace());
  pins->Properties().Set(u"EXTTYPE", six);
  EXPECT_EQ(wnd_->GetPushpinStoreWorkspace(), nullptr);
  wnd_.reset();  // the layers go before their workspace
  ws->Close();
}

// The overview's copy takes the map's layer visibility, index by index, as far as both
// lists go.
TEST_F(ElementHostingTest, UpdateOverviewCopiesTheVisibilityOfTheLayersBothMapsHave) {
  RegisterStandIns();
  ASSERT_TRUE(OpenMap());
  MapObject* map = wnd_->GetMap();
  MapObject* copy = wnd_->overview_map();
  ASSERT_NE(copy, nullptr);
  std::vector<MapLayer*> layers, copies;
  collect_layers(layers, map->GetLayers(), true);
  collect_layers(copies, copy->GetLayers(), true);
  ASSERT_FALSE(layers.empty());
  ASSERT_EQ(layers.size(), copies.size());
  layers[0]->SetVisible(false);
  // One more layer in the map than in the copy.
  auto* extra = new FeatureLayer;
  map->GetLayers().Add(std::unique_ptr<MapLayer>(extra));
  wnd_->UpdateOverview();
  EXPECT_FALSE(copies[0]->GetVisible());
  layers[0]->SetVisible(true);
  wnd_->UpdateOverview();
  EXPECT_TRUE(copies[0]->GetVisible());
}

}  // namespace
