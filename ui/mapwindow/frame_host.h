// `FrameHost`: what the map window may ask of the frame window that holds it (and of the
// frame's left panel). The frame implements it; tests give fakes. User-interface thread only.
#pragma once

#include <cstdint>

namespace Pexlor::UI {

// The left panel beside the map (legend, search): the map window reads its width when the
// splitter between them moves.
class LeftPanel {
 public:
  virtual ~LeftPanel() = default;
  virtual int32_t GetWidth() = 0;
  // Folds the panel away (the window's panel-hide button) or brings it back.
  virtual void SetCollapsed(bool /*collapsed*/) {}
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
