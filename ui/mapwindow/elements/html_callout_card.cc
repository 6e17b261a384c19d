/*
 * Adapts an HTML panel to the callout card interface. A builder fills the panel when Load is
 * called, and the panel's four events are passed on to the callbacks the card's owner has set. The
 * factories at the end make a new card on each call.
 */
#include "ui/mapwindow/elements/html_callout_card.h"

#include <algorithm>
#include <utility>

#include "cards/feature_card.h"
#include "cards/html_view.h"

namespace Pexlor::UI {

HtmlCalloutCard::HtmlCalloutCard(CardBuilder builder) : builder_(std::move(builder)) {
  event_subscribe(panel_.navigate, make_member_delegate(this, &HtmlCalloutCard::OnNavigate));
  event_subscribe(panel_.link_enter, make_member_delegate(this, &HtmlCalloutCard::OnLinkEnter));
  event_subscribe(panel_.link_leave, make_member_delegate(this, &HtmlCalloutCard::OnLinkLeave));
  event_subscribe(panel_.refreshed, make_member_delegate(this, &HtmlCalloutCard::OnRefreshed));
}

// This body runs before the members are destroyed, so panel_ still exists while its events are
// unsubscribed.
HtmlCalloutCard::~HtmlCalloutCard() {
  event_unsubscribe(panel_.navigate, make_member_delegate(this, &HtmlCalloutCard::OnNavigate));
  event_unsubscribe(panel_.link_enter, make_member_delegate(this, &HtmlCalloutCard::OnLinkEnter));
  event_unsubscribe(panel_.link_leave, make_member_delegate(this, &HtmlCalloutCard::OnLinkLeave));
  event_unsubscribe(panel_.refreshed, make_member_delegate(this, &HtmlCalloutCard::OnRefreshed));
}

void HtmlCalloutCard::Load(FeatureLayer* layer, MapObject* map, int64_t feature_id) {
  // With an empty builder the panel is left as it is.
  if (builder_) builder_(panel_, layer, map, feature_id);
}

void HtmlCalloutCard::Resize(int32_t width, int32_t height) {
  // A body dragged smaller than its margins gives no room at all, never a negative size.
  panel_.Resize(std::max(width, 0), std::max(height, 0));
}

void HtmlCalloutCard::Draw(Canvas* canvas, int32_t x, int32_t y) {
  if (canvas != nullptr) panel_.Draw(*canvas, x, y);
}

void HtmlCalloutCard::SetScrollBarLook(uint32_t thumb_border, uint32_t thumb_fill, int32_t width) {
  // Starts from a default look, so any field not set here keeps its default.
  HtmlScrollBarLook look;
  look.thumb_border = thumb_border;
  look.thumb_fill = thumb_fill;
  look.width = width;
  panel_.SetScrollBarLook(look);
}

void HtmlCalloutCard::OnNavigate(HtmlPanel*, sunvex::str_t url) {
  // Callbacks may be unset, and the callout clears them in its destructor, so each handler tests
  // its own before calling it.
  if (navigated) navigated(url);
}

void HtmlCalloutCard::OnLinkEnter(HtmlPanel*) {
  if (link_entered) link_entered();
}

void HtmlCalloutCard::OnLinkLeave(HtmlPanel*) {
  if (link_left) link_left();
}

void HtmlCalloutCard::OnRefreshed(HtmlPanel*) {
  if (refreshed) refreshed();
}

CalloutCardFactory html_callout_cards(CardBuilder builder) {
  return [builder = std::move(builder)]() -> std::unique_ptr<CalloutCard> {
    // Every card gets a copy of the builder; the factory keeps its own and can be called again.
    return std::make_unique<HtmlCalloutCard>(builder);
  };
}

CalloutCardFactory feature_callout_cards() {
  return html_callout_cards([](HtmlPanel& panel, FeatureLayer* layer, MapObject* map, int64_t id) {
    // The argument order differs here: the layer comes before the panel.
    Cards::build_feature_card(layer, &panel, map, id);
  });
}

}  // namespace Pexlor::UI
