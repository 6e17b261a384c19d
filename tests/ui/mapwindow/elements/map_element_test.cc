// test-label: mapwindow
// The overlay element base: the type-id table, the defaults of every operation, the seven
// events and their argument lists, and the delegates an element deletes when it goes.
#include "ui/mapwindow/elements/map_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

// Records every event it hears; counts its own destruction through `alive`.
struct Listener {
  // One string per event in arrival order, so comparing the whole vector checks order, count and
  // arguments together.
  std::vector<std::string> heard;
  // Writes 1 for a non-null sender and 0 for null, so "capture 1" proves the element passed itself
  // along.
  void OnCapture(MapElement* e) { heard.push_back("capture " + std::to_string(e != nullptr)); }
  void OnRelease(MapElement* e) { heard.push_back("release"); }
  void OnInvalidate(MapElement* e, const RectF* r, bool erase) {
    // Only the right edge is logged, enough to tell rectangles apart: {1, 2, 30, 40} gives
    // "invalidate 30", and a null rectangle gives "invalidate all".
    heard.push_back("invalidate " + (r ? std::to_string(static_cast<int>(r->x1)) : std::string("all")) +
                    (erase ? " erase" : ""));
  }
  void OnStart(MapElement* e, uint32_t ms) { heard.push_back("start " + std::to_string(ms)); }
  void OnStop(MapElement* e) { heard.push_back("stop"); }
  void OnTipAdd(MapElement* e, RectF r, uint32_t i) { heard.push_back("tipadd " + std::to_string(i)); }
  void OnTipRemove(MapElement* e, uint32_t i) { heard.push_back("tipremove " + std::to_string(i)); }
};

// An element that raises each event through the base's helpers.
class Raiser : public PrintableElement {
 public:
  // The four edges all differ, and the 30 reappears in the expected log when an invalidation
  // carries this rectangle.
  RectF GetRect() override { return {1, 2, 30, 40}; }
  // The order of these calls is the order of the expected strings in the event test; change both
  // together.
  void RaiseAll() {
    RaiseCapture();
    RaiseRelease();
    // Without arguments the element's own rectangle is sent and erase is false; the next call
    // sends null and true explicitly.
    RaiseInvalidate();
    RaiseInvalidate(nullptr, true);
    // No interval is given here; listeners are expected to receive the default of 25.
    RaiseAnimationStart();
    RaiseAnimationStop();
    RaiseTooltipAdd(GetRect(), 7);
    RaiseTooltipRemove(7);
  }
};

// A measure element stand-in that answers 7015.
class FakeMeasure : public PrintableElement {
 public:
  // Other ids go on to the base, so the element still answers to 7001 and 7002 as well as its own
  // id.
  void* QueryType(int32_t id) override {
    return id == element_ids::kMeasureElement ? this : PrintableElement::QueryType(id);
  }
  int32_t TypeId() const override { return element_ids::kMeasureElement; }
};

TEST(MapElement, DefaultsOfEveryOperation) {
  MapElement base;
  PrintableElement printable;
  // The cast gives both list entries one pointer type, which the braced list needs; the calls then
  // go through the base as a host would make them.
  for (MapElement* e : {&base, static_cast<MapElement*>(&printable)}) {
    // The right and bottom edges lie below the left and top, which makes the default rectangle
    // empty rather than a single point at the origin.
    EXPECT_EQ(e->GetRect(), (RectF{0, 0, -1, -1}));
    EXPECT_TRUE(e->GetRect().IsEmpty());
    EXPECT_FALSE(e->NeedsRepaint());
    const PointF p{5, 5};
    EXPECT_FALSE(e->OnMouseDown(&p, 1));
    EXPECT_FALSE(e->OnMouseUp(&p, 1));
    EXPECT_FALSE(e->OnDoubleClick(&p, 1));
    EXPECT_FALSE(e->OnMouseMove(&p, 0, false, false));
    EXPECT_FALSE(e->OnMouseWheel(&p, 120, 4, false, false));
    EXPECT_FALSE(e->OnMouseLeave());
    e->OnTick();
    // Null is passed to these three on purpose: the default bodies must not touch their arguments.
    e->Erase(nullptr);
    e->Layout(nullptr);
    e->Paint(nullptr, 0);
    EXPECT_TRUE(e->name.empty());
    EXPECT_EQ(e->visible, 1);
    EXPECT_EQ(e->z_class, 0u);
  }
  // Arbitrary non-zero starting values, so that a default writing zeros would be noticed.
  int32_t w = 17, h = 23;
  printable.GetSizeFor(nullptr, &w, &h);
  EXPECT_EQ(w, 17);  // outputs left as they were
  EXPECT_EQ(h, 23);
}

TEST(MapElement, TypeIdsAndQueries) {
  MapElement base;
  PrintableElement printable;
  EXPECT_EQ(base.TypeId(), 7001);
  EXPECT_EQ(base.QueryType(7001), &base);
  EXPECT_EQ(base.QueryType(7002), nullptr);
  EXPECT_EQ(printable.TypeId(), 7002);
  EXPECT_EQ(printable.QueryType(7001), &printable);
  EXPECT_EQ(printable.QueryType(7002), &printable);
  EXPECT_EQ(printable.QueryType(7007), nullptr);
  EXPECT_EQ(as_printable_element(&printable), &printable);
  EXPECT_EQ(as_printable_element(nullptr), nullptr);

  // The null-safe query gives null for null and for other elements, the element for 7015.
  FakeMeasure measure;
  EXPECT_EQ(as_measure_element(nullptr), nullptr);
  EXPECT_EQ(as_measure_element(&printable), nullptr);
  // Compared as bare addresses because FakeMeasure only claims the id and is no real measure
  // element; the returned pointer must not be used to call anything.
  EXPECT_EQ(static_cast<void*>(as_measure_element(&measure)), static_cast<void*>(&measure));
}

TEST(MapElement, ClassTable) {
  int32_t n = 0;
  const ElementClassInfo* t = element_class_table(&n);
  ASSERT_EQ(n, 13);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < n; ++i) ids.push_back(t[i].type_id);
  // Order matters here, and 7007 is listed twice, so ids are not unique keys into the table.
  EXPECT_EQ(ids, (std::vector<int32_t>{7002, 7003, 7004, 7006, 7007, 7007, 7008, 7009, 7010, 7012, 7013, 7014, 7015}));
  struct Case {
    const char16_t* name;
    int32_t id;
  } cases[] = {{u"COORDSELEMENT", 7002}, {u"SCALEBAR", 7003},       {u"MEASUREBUTTON", 7004}, {u"BOOKMARKBUTTON", 7004},
               {u"GOTOXY_BUTTON", 7004}, {u"LOCATEME_BUTTON", 7004}, {u"SLIDEBAR", 7006},      {u"IDCALLOUT", 7007},
               {u"UPPERPANEL", 7008},    {u"OVERVIEW", 7009},       {u"NORTHARROW", 7010},    {u"GPSELEMENT", 7012},
               {u"GPSBUTTON", 7013},     {u"INFOPANEL", 7014},      {u"MEASUREELEMENT", 7015}, {u"upperpanel", 0},
               {u"", 0}};
  // Several names may share an id, as the four buttons do with 7004. Matching is case-sensitive:
  // "UPPERPANEL" gives 7008 but "upperpanel" gives 0, as does an empty name.
  for (const Case& c : cases) EXPECT_EQ(element_type_for_name(str_t(c.name)), c.id);
  // 7005 and 7011 belong to no class.
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_NE(t[i].type_id, 7005);
    EXPECT_NE(t[i].type_id, 7011);
  }
}

TEST(MapElement, EventsCarryTheirArgumentsInSubscriptionOrder) {
  Raiser e;
  Raiser silent;
  silent.RaiseAll();  // no listeners: nothing happens
  Listener a, b;
  for (Listener* l : {&a, &b}) {
    event_subscribe(e.capture, make_member_delegate(l, &Listener::OnCapture));
    event_subscribe(e.release, make_member_delegate(l, &Listener::OnRelease));
    event_subscribe(e.invalidate, make_member_delegate(l, &Listener::OnInvalidate));
    event_subscribe(e.animation_start, make_member_delegate(l, &Listener::OnStart));
    event_subscribe(e.animation_stop, make_member_delegate(l, &Listener::OnStop));
    event_subscribe(e.tooltip_add, make_member_delegate(l, &Listener::OnTipAdd));
    event_subscribe(e.tooltip_remove, make_member_delegate(l, &Listener::OnTipRemove));
  }
  e.RaiseAll();
  const std::vector<std::string> want{"capture 1", "release", "invalidate 30", "invalidate all erase",
                                      "start 25",  "stop",    "tipadd 7",      "tipremove 7"};
  EXPECT_EQ(a.heard, want);
  EXPECT_EQ(b.heard, want);
}

// A delegate that counts its destruction.
struct CountingDelegate final : Pexlor::delegate1_t<MapElement*> {
  // The counter is borrowed, so it must outlive the delegate; the test declares it outside the
  // block that destroys the element.
  explicit CountingDelegate(int* deleted) : deleted_(deleted) {}
  ~CountingDelegate() override { ++*deleted_; }
  void invoke(MapElement*) override {}
  // Equality is identity, so two counting delegates never compare equal even when they share a
  // counter.
  bool equals(const Pexlor::delegate1_t<MapElement*>& other) const override { return &other == this; }
  int* deleted_;
};

TEST(MapElement, DestroyingAnElementDeletesItsDelegates) {
  int deleted = 0;
  {
    auto e = std::make_unique<Raiser>();
    // Ownership of the delegate moves to the event. These three events carry only the element,
    // which is the signature CountingDelegate implements.
    event_subscribe(e->capture, std::make_unique<CountingDelegate>(&deleted));
    event_subscribe(e->release, std::make_unique<CountingDelegate>(&deleted));
    event_subscribe(e->animation_stop, std::make_unique<CountingDelegate>(&deleted));
    // This is the smart pointer's release, not the element's event of the same name used above; it
    // hands over ownership without destroying anything, so the count is still 0.
    std::unique_ptr<MapElement> owner(e.release());  // the host holds elements by the base
    EXPECT_EQ(deleted, 0);
  }
  // One deletion per subscribed delegate, reached through a base pointer; a lower count would mean
  // a leak, a higher one a double delete.
  EXPECT_EQ(deleted, 3);
}

}  // namespace
