// Identify on the map window: the click that finds the features under the pointer, the
// blink of the best one, its callout and the callout's handlers.
#include <algorithm>

#include "geodata/shape_dataset.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "platform/open_url.h"
#include "pushpins/pushpin_store.h"
#include "ui/mapwindow/flash_feature.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

// The callout's tooltip keys, in the order of its tooltip ids.
constexpr const char16_t* kCalloutTooltipKeys[8] = {
    u"identify_callout_moar",  u"identify_callout_list",   u"identify_callout_edit",  u"identify_callout_pin",
    u"identify_callout_cross", u"identify_callout_resize", u"identify_callout_flash", u"identify_callout_delete"};

IdentifyCallout* as_callout(MapElement* element) {
  return element != nullptr && element->name == u"IDCALLOUT"
             ? query_type<IdentifyCallout>(element, element_ids::kIdentifyCallout)
             : nullptr;
}

}  // namespace

void MapWnd::IdentifyAt(double x, double y) {
  DisplayTransform* view = view_.view_transform();
  MapObject* map = GetMap();
  if (view == nullptr || map == nullptr) return;
  const bool found = identify_results_.QueryAt(x, y, *view, *map);
  // A layer that could not be read whole is told, whatever was found in the others.
  TellMapFaults();
  if (!found) return;
  const IdentifyHit best = identify_results_.Get(0);
  if (platform::WindowSystem* system = system_.load())
    FlashFeatureTold(*system, best.layer, view, best.feature_id);
  ShowCallout(x, y, best.label, best.feature_id, best.layer, best.rows_generation);
}

void MapWnd::IdentifyToList(double x, double y) {
  DisplayTransform* view = view_.view_transform();
  MapObject* map = GetMap();
  if (view == nullptr || map == nullptr) return;
  LeftPanel* panel = owner_ != nullptr ? owner_->GetLeftPanel() : nullptr;
  const bool found = identify_results_.QueryAt(x, y, *view, *map);
  TellMapFaults();
  if (found && panel != nullptr) panel->ShowIdentifyResults(identify_results_.hits());
  // A folded-away left panel is shown, as its own button would show it.
  auto* upper = query_type<UpperPanelElement>(FindElement(str_t(u"UPPERPANEL")), element_ids::kUpperPanelElement);
  if (upper != nullptr && upper->IsButtonVisible(str_t(u"PANEL_SHOW_BUTTON")))
    OnElementClick(upper, str_t(u"PANEL_SHOW_BUTTON"));
}

RectF MapWnd::CalloutView() {
  DisplayTransform* t = view_.view_transform();
  if (t == nullptr) return RectF::EmptyValue();
  RectF view = t->device_rect;
  // The upper panel's strip moves the program's window: no button of a callout goes there.
  if (MapElement* upper = FindElement(str_t(u"UPPERPANEL"))) view.y0 = std::max(view.y0, upper->GetRect().y1);
  return view;
}

std::vector<RectF> MapWnd::CalloutKeepClear() {
  constexpr float kGap = 5;
  std::vector<RectF> clear;
  for (const char16_t* name : {u"SLIDEBAR", u"GOTOXY_BUTTON", u"LOCATEME_BUTTON", u"NORTHARROW", u"GPSBUTTON",
                               u"MEASUREBUTTON", u"BOOKMARKBUTTON", u"OVERVIEW"}) {
    MapElement* e = FindElement(str_t(name));
    if (e == nullptr || !e->visible) continue;
    const RectF r = e->GetRect();
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    clear.push_back(RectF{r.x0 - kGap, r.y0 - kGap, r.x1 + kGap, r.y1 + kGap});
  }
  return clear;
}

int32_t MapWnd::TakeCalloutTooltipBlock() {
  if (!free_callout_tooltips_.empty()) {
    const int32_t base = free_callout_tooltips_.back();
    free_callout_tooltips_.pop_back();
    return base;
  }
  if (tooltip_texts_.empty()) tooltip_texts_.emplace_back(u"empty");
  const int32_t base = static_cast<int32_t>(tooltip_texts_.size());
  for (const char16_t* key : kCalloutTooltipKeys) tooltip_texts_.emplace_back(key);
  return base;
}

void MapWnd::ShowCallout(double x, double y, const str_t& label, int64_t feature_id, FeatureLayer* layer,
                         uint64_t rows_generation) {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  int32_t client_w = 0, client_h = 0;
  if (system != nullptr && w != 0) {
    const platform::DcRect client = system->client_rect(w);
    client_w = client.right - client.left;
    client_h = client.bottom - client.top;
  }
  CalloutInfo info;
  info.fades = 1;
  const auto picture = [&](size_t i) { return i < callout_pictures_.size() ? callout_pictures_[i].get() : nullptr; };
  info.moar_picture = picture(0);
  info.moar_checked_picture = picture(1);
  info.list_picture = picture(2);
  info.pin_picture = picture(3);
  info.pin_checked_picture = picture(4);
  info.close_picture = picture(5);
  info.spare_picture = picture(6);
  info.clicked = {x, y};
  info.caption = label;
  info.feature_id = feature_id;
  info.rows_generation = rows_generation;
  info.map = GetMap();
  info.layer = layer;
  info.maximum_width = client_w / 2;
  info.maximum_height = client_h / 2 * 2;
  info.edit_caption = translate(u"identify_callout_edit_caption");
  info.delete_caption = translate(u"identify_callout_delete_caption");
  info.add_pushpin_caption = translate(u"bookmarkbutton_tooltip");
  info.view = CalloutView();
  info.keep_clear = CalloutKeepClear();

  // Unpinned callouts give way to the new one (their tooltip texts go to it); pinned ones
  // (one class up) stay.
  for (size_t i = 0; i < elements_.size();) {
    MapElement* e = elements_[i].get();
    IdentifyCallout* old = as_callout(e);
    if (old == nullptr || e->z_class != 10) {
      ++i;
      continue;
    }
    e->Erase(&element_context_);
    const bool held = capturing_element_ == e;
    // One still handling its own input goes when that has returned (its tooltip texts with
    // it); the others go now.
    if (!held) free_callout_tooltips_.push_back(old->tooltip_base());
    std::unique_ptr<MapElement> gone = TakeElement(e);
    if (held) closed_callouts_.push_back(std::move(gone));
  }
  info.tooltip_base = TakeCalloutTooltipBlock();
  auto made = std::make_unique<IdentifyCallout>(info, &element_context_, window_styles_,
                                                card_factory_ ? card_factory_() : nullptr);
  IdentifyCallout* callout = made.get();
  event_subscribe(callout->CloseRequested, make_member_delegate(this, &MapWnd::CloseCallout));
  event_subscribe(callout->EditPushpinRequested, make_member_delegate(this, &MapWnd::EditCalloutPushpin));
  event_subscribe(callout->DeletePushpinRequested, make_member_delegate(this, &MapWnd::DeleteCalloutPushpin));
  event_subscribe(callout->FlashRequested, make_member_delegate(this, &MapWnd::FlashCalloutFeature));
  event_subscribe(callout->AddPushpinRequested, make_member_delegate(this, &MapWnd::AddCalloutPushpin));
  event_subscribe(callout->ShowListRequested, make_member_delegate(this, &MapWnd::ListCalloutHits));
  event_subscribe(callout->LinkClicked, make_member_delegate(this, &MapWnd::OpenLinkedFile));
  event_subscribe(callout->ResizeCursorWanted, make_member_delegate(this, &MapWnd::OnCalloutResizeCursor));
  event_subscribe(callout->ArrowCursorWanted, make_member_delegate(this, &MapWnd::OnCalloutArrowCursor));
  event_subscribe(callout->HandCursorWanted, make_member_delegate(this, &MapWnd::OnCalloutHandCursor));
  WireStandardEvents(callout, kAllElementEvents);
  callout->name = str_t(u"IDCALLOUT");
  callout->z_class = 10;
  // The tooltips the callout registered while it was being built went nowhere: again, now
  // that the window hears them.
  callout->Layout(&element_context_);

  const auto place = std::find_if(elements_.begin(), elements_.end(),
                                  [](const std::unique_ptr<MapElement>& e) { return e->z_class > 1; });
  elements_.insert(place, std::move(made));

  if (DisplayTransform* view = view_.view_transform())
    RedrawElements(BackBuffer(), true, view->device_rect, false);
  if (system != nullptr && w != 0) system->invalidate(w, nullptr, false);
  TellMapFaults();  // a shape the callout could not snap to
}

void MapWnd::CloseCallout(IdentifyCallout* callout) {
  const auto found = std::find_if(elements_.begin(), elements_.end(),
                                  [&](const std::unique_ptr<MapElement>& e) { return e.get() == callout; });
  if (found == elements_.end()) return;
  callout->Erase(&element_context_);
  const bool held = capturing_element_ != nullptr;
  free_callout_tooltips_.push_back(callout->tooltip_base());
  // The callout is still running its release: it is destroyed when that has returned.
  closed_callouts_.push_back(TakeElement(callout));
  platform::WindowSystem* system = system_.load();
  if (held && system != nullptr) {
    system->release_capture(capture_before_element_);
    capturing_element_ = nullptr;
  }
  if (DisplayTransform* view = view_.view_transform())
    RedrawElements(BackBuffer(), true, view->device_rect, false);
  if (system != nullptr && window_.load() != 0) system->invalidate(window_.load(), nullptr, false);
}

void MapWnd::FinishCapturedRelease(MapElement*) { closed_callouts_.clear(); }

void MapWnd::FlashCalloutFeature(IdentifyCallout*, int64_t feature_id, FeatureLayer* layer) {
  if (platform::WindowSystem* system = system_.load()) {
    FlashFeatureTold(*system, layer, view_.view_transform(), feature_id);
    TellMapFaults();
  }
}

void MapWnd::FlashFeatureTold(platform::WindowSystem& system, FeatureLayer* layer, DisplayTransform* view,
                              int64_t feature_id) {
  std::string error;
  if (flash_feature(system, window_.load(), layer, view, feature_id, nullptr, &error) || error.empty()) return;
  MapObject* map = GetMap();
  GeoDatabase::FeatureClass* fc = layer != nullptr ? layer->GetFeatureClass() : nullptr;
  if (map != nullptr && fc != nullptr)
    map->NoteFault(LayerFault{LayerFault::Kind::kFeatureUnreadable, layer->GetName(), fc->Name(), error});
}

namespace {

// The pushpin a callout shows, as a reference: shapefile records are 32-bit numbers, and
// an id beyond them names no pushpin.
Pushpins::PinRef callout_pin(const IdentifyCallout& callout, int64_t id) {
  Pushpins::PinRef pin;
  pin.row = id < 0 || id > INT32_MAX ? -1 : static_cast<int32_t>(id);
  pin.generation = callout.rows_generation();
  return pin;
}

}  // namespace

void MapWnd::EditCalloutPushpin(IdentifyCallout* callout, int64_t id, uint8_t* changed) {
  if (pushpin_store_ == nullptr || callout == nullptr) return;
  const Pushpins::PinRef pin = callout_pin(*callout, id);
  const bool stored = EditPushpin(pin);
  if (pushpin_store_ == nullptr) return;
  if (!pushpin_store_->IsCurrent(pin)) {
    // The pin is gone (deleted from the edit window, or before): its callout goes with it,
    // as after a delete; there is no card to load.
    CloseCallout(callout);
    return;
  }
  if (stored) *changed = 1;
}

void MapWnd::OnPushpinsChanged() {
  // The hits kept for a click at the same point may name pins that are gone.
  identify_results_.Forget();
  Pushpins::ShapeDataset* table = pushpin_store_ != nullptr ? pushpin_store_->table() : nullptr;
  if (table != nullptr) {
    std::vector<IdentifyCallout*> gone;
    for (const auto& e : elements_) {
      IdentifyCallout* callout = as_callout(e.get());
      if (callout == nullptr || !callout->pushpin_layer() || callout->layer() == nullptr) continue;
      if (callout->layer()->GetFeatureClass() != table) continue;
      // Deleted, or its row number now another pin's (the rows made anew): it goes as after
      // a delete.
      if (!pushpin_store_->IsCurrent(callout_pin(*callout, callout->feature_id()))) {
        gone.push_back(callout);
        continue;
      }
      // Every callout of a pin shows the pin as it is now: its caption and its card (the
      // card's dates and fields change with any edit, not only with the name).
      const str_t label = callout->layer()->GetFeatureLabel(callout->feature_id());
      if (!(label == callout->caption())) callout->SetCaption(label);
      callout->ReloadCard();
    }
    // Closed after the walk: closing takes the callout out of the element list.
    for (IdentifyCallout* callout : gone) CloseCallout(callout);
  }
  if (LeftPanel* panel = owner_ != nullptr ? owner_->GetLeftPanel() : nullptr) panel->OnPushpinsChanged();
}

void MapWnd::DeleteCalloutPushpin(IdentifyCallout* callout, int64_t id) {
  if (pushpin_store_ != nullptr && callout != nullptr) DeletePushpin(callout_pin(*callout, id));
}

void MapWnd::AddCalloutPushpin(IdentifyCallout*, double x, double y) { AddPushpinAtMapPoint(x, y); }

void MapWnd::ListCalloutHits(IdentifyCallout*, double x, double y) { IdentifyToList(x, y); }

void MapWnd::OpenLinkedFile(IdentifyCallout*, const str_t& link) {
  // Blanks around the link are not part of it.
  const std::u16string_view text = link.view();
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  const str_t trimmed(std::u16string(text.substr(b, e - b)));
  // Only web and mail links open, in the desktop's programs.
  platform::open_url(trimmed.view());
}

void MapWnd::OnCalloutResizeCursor(IdentifyCallout*) {
  if (platform::WindowSystem* system = system_.load())
    system->set_cursor(platform::Cursor::System(platform::CursorKind::kSizeNWSE));
}

void MapWnd::OnCalloutArrowCursor(IdentifyCallout*) { SetArrowCursor(); }

void MapWnd::OnCalloutHandCursor(IdentifyCallout*) { SetHandCursor(); }

void MapWnd::RetranslateCallouts() {
  const str_t edit = translate(u"identify_callout_edit_caption");
  const str_t remove = translate(u"identify_callout_delete_caption");
  // The buttons and the cards: a card's field captions and texts are the language's too.
  for (const auto& e : elements_) {
    if (IdentifyCallout* callout = as_callout(e.get())) {
      callout->SetButtonCaptions(edit, remove);
      callout->ReloadCard();
    }
  }
}

}  // namespace Pexlor::UI
