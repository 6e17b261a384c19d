// `FrameHost`: what the program's frame offers the windows inside it. The main window and
// the map window (the window buttons of its upper panel and the drag of its title strip)
// act on the frame through it. The operations keep this order.
#pragma once

namespace Pexlor::UI {

// The left panel's interface (legend and search), given by the frame.
class LeftPanel;

class FrameHost {
 public:
  virtual ~FrameHost() = default;
  // When set, moving or sizing the frame moves the main window along.
  virtual void SetFollowing(bool following) = 0;
  // Starts moving the whole window with the pointer until the left button is released;
  // nothing while the frame is maximised or minimised, or while a move runs.
  virtual void BeginDragMove() = 0;
  // Restores a maximised frame, maximises any other.
  virtual void ToggleMaximize() = 0;
  virtual void Minimize() = 0;
  virtual LeftPanel* GetLeftPanel() = 0;
  // Whether the frame's window is maximised now (read from the window).
  virtual bool IsMaximized() = 0;
};

}  // namespace Pexlor::UI
