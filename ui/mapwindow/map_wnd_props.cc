// The map window's settings button: the settings window runs modally; afterwards the go-to
// format and the units take effect, and after a change of language every text the window
// shows is translated again.
#include "map/map_object.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/elements/scale_bar_element.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::UI {

using sunvex::str_t;

void MapWnd::RunSettings() {
  const uint32_t language_before = languages().current;
  props_.SetHost(this);
  if (run_props_dialog) {
    run_props_dialog(props_);
  } else if (platform::WindowSystem* system = system_.load()) {
    props_.DoModal(*system, window_.load());
  } else {
    return;
  }
  app_settings().goto_degrees = props_.goto_degrees;
  app_settings().british_units = props_.british_units;
  if (languages().current != language_before) Retranslate();
  // The scale bar takes the units in any case.
  UpdateScaleBarUnits();
  if (MapElement* bar = FindElement(str_t(u"SCALEBAR"))) {
    if (PrintableElement* p = as_printable_element(bar)) p->Erase(&element_context_);
  }
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  if (system != nullptr && w != 0) system->invalidate(w, nullptr, true);
}

void MapWnd::Retranslate() {
  if (translate_pushpin_layer)
    translate_pushpin_layer();
  else
    TranslatePushpinLayer();
  UpdateCoordsText();
  LeftPanel* left = owner_ != nullptr ? owner_->GetLeftPanel() : nullptr;
  if (retranslate_legend) retranslate_legend();
  UpdateScaleBarUnits();
  if (left != nullptr) {
    left->RequestRelayout();
    left->Invalidate();
  }
  for (size_t i = 0; i < elements_.size(); ++i) elements_[i]->Layout(&element_context_);
  if (retranslate_callouts)
    retranslate_callouts();
  else
    RetranslateCallouts();
  const DisplayTransform* t = view_.view_transform();
  RedrawElements(BackBuffer(), true, t != nullptr ? t->device_rect : ElementArea(), true);
  if (left != nullptr) {
    left->RequestRelayout();
    left->Invalidate();
  }
  context_menu_.SetText(0, std::u16string(translate(u"item_add_pushpin_at_location").view()));
}

}  // namespace Pexlor::UI
