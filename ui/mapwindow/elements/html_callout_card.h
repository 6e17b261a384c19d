// The feature card of an identify callout in an HTML panel: the panel's pointer input,
// size, drawing, scrolling and events seen through `CalloutCard`, and the card itself built
// by a card builder (the layer's template run for the feature). User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cards/html_panel.h"
#include "ui/mapwindow/elements/callout_card.h"

namespace Pexlor::UI {

// Builds the card of feature `id` of `layer` on `map` into `panel`.
using CardBuilder = std::function<void(HtmlPanel& panel, FeatureLayer* layer, MapObject* map, int64_t id)>;

class HtmlCalloutCard final : public CalloutCard {
 public:
  explicit HtmlCalloutCard(CardBuilder builder);
  ~HtmlCalloutCard() override;

  void Load(FeatureLayer* layer, MapObject* map, int64_t feature_id) override;
  void MouseDown(PointF p) override { panel_.OnMouseDown(p.x, p.y); }
  void MouseMove(PointF p) override { panel_.OnMouseMove(p.x, p.y); }
  void MouseUp(PointF p) override { panel_.OnMouseUp(p.x, p.y); }
  void Resize(int32_t width, int32_t height) override;
  void Draw(Canvas* canvas, int32_t x, int32_t y) override;
  void ScrollBy(int32_t dx, int32_t dy) override { panel_.ScrollBy(dx, dy); }
  void SetScrollBarLook(uint32_t thumb_border, uint32_t thumb_fill, int32_t width) override;

  HtmlPanel& panel() { return panel_; }

 private:
  void OnNavigate(HtmlPanel*, sunvex::str_t url);
  void OnLinkEnter(HtmlPanel*);
  void OnLinkLeave(HtmlPanel*);
  void OnRefreshed(HtmlPanel*);

  HtmlPanel panel_;
  CardBuilder builder_;
};

// Callout cards in HTML panels, built by `builder`.
CalloutCardFactory html_callout_cards(CardBuilder builder);
// The feature cards of the layers' templates (or the default card) in HTML panels.
CalloutCardFactory feature_callout_cards();

}  // namespace Pexlor::UI
