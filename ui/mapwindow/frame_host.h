// `FrameHost`: what the map window may ask of the frame window that holds it (and of the
// frame's left panel). The frame implements it; tests give fakes. User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "map/identify_hit.h"

namespace Pexlor::UI {

class WidgetHost;

// The left panel beside the map (legend, search): the map window reads its width when the
// splitter between them moves, folds it away and back, and lists identify hits in it. The
// operations keep this order; those a frame without a real panel need not answer do
// nothing by default.
class LeftPanel {
 public:
  virtual ~LeftPanel() = default;
  // Repaints the panel without erasing.
  virtual void Invalidate() {}
  // Folds the panel away (the window's panel-hide button), remembering its width, or gives
  // it that width back.
  virtual void SetCollapsed(bool /*collapsed*/) {}
  // The panel's width: the x of the map window's left edge.
  virtual int32_t GetWidth() = 0;
  // The legend widget host, or null.
  virtual WidgetHost* GetLegend() { return nullptr; }
  // Gives the panel width x (the splitter's end) and tells the map window.
  virtual void SetWidth(int32_t /*x*/) {}
  // Shows the search page.
  virtual void ShowSearchTab() {}
  // Lays the panel's tabs and texts out again at the next paint.
  virtual void RequestRelayout() {}
  // Lists the hits (at most the first 200, in their order) in the result views and shows
  // the search page (the map window's identify-to-list).
  virtual void ShowIdentifyResults(const std::vector<IdentifyHit>& /*hits*/) {}
  // The map's pushpins changed (one added, edited or deleted, or a file imported): what the
  // panel lists of them is listed again.
  virtual void OnPushpinsChanged() {}
};

class FrameHost {
 public:
  virtual ~FrameHost() = default;
  // The frame follows the pointer until the button is released.
  virtual void BeginDragMove() = 0;
  // Restores a maximised frame, else maximises it.
  virtual void ToggleMaximize() = 0;
  virtual void Minimize() = 0;
  // The left panel, or null when the frame has none.
  virtual LeftPanel* GetLeftPanel() = 0;
  virtual bool IsMaximized() = 0;
  // Whether the frame follows another window's moves (frames that never do ignore it).
  virtual void SetFollowing(bool /*following*/) {}
};

}  // namespace Pexlor::UI
