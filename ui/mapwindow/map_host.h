// `MapHost`: how overlay elements, dialogs, the pushpin store, GPS, the HTML cards and the
// left panel reach the map window. They get a `MapHost` reference when they are made and
// never see the window itself; `MapWnd` implements it. The operations keep this order.
//
// `collect_feature_layers` is the walk of a layer list that several of the operations and
// many callers outside the window use.
//
// User-interface thread only. Nothing fails other than by a null result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/canvas.h"
#include "core/property_set.h"
#include "core/str.h"
#include "platform/window.h"

class MapObject;
class DisplayTransform;
class FeatureLayer;
class LayerCollection;
namespace Pexlor::GeoDatabase {
class Workspace;
}

namespace Pexlor::UI {

class FrameHost;
class MapElement;

// The module whose resources the program loads: there is one, the program itself.
using ModuleHandle = uintptr_t;
inline constexpr ModuleHandle kProgramModule = 1;

class MapHost {
 public:
  using Workspace = Pexlor::GeoDatabase::Workspace;

  virtual ~MapHost() = default;

  // 1. The view's current map; null before a map is open.
  virtual MapObject* GetMap() const = 0;
  // 2. The view's display transformation; null before a map is open.
  virtual DisplayTransform* GetDisplayTransform() const = 0;
  // 3. Draws the map again from scratch; a given canvas is shown while the tiles render.
  virtual void Refresh(Canvas* image, bool flag) = 0;
  // 4. Copies the map's layer visibility into the overview's copy and lets the overview
  //    follow the view.
  virtual void UpdateOverview() = 0;
  // 5. Replaces the identify callout by one for that feature at the map point; the feature
  //    id was read in the layer's rows of `rows_generation` (`IdentifyHit::rows_generation`).
  virtual void ShowCallout(double x, double y, const sunvex::str_t& label, int64_t feature_id, FeatureLayer* layer,
                           uint64_t rows_generation) = 0;
  // 6. The left panel's width changed for good: the window moves its left edge, re-renders
  //    and lays its elements out.
  virtual void OnPanelResized() = 0;
  // 7. The left panel's width is being dragged: the window only moves its left edge.
  virtual void OnPanelResizing() = 0;
  // 8-10. The pointer's shape.
  virtual void SetArrowCursor() = 0;
  virtual void SetSizeWECursor() = 0;
  virtual void SetHandCursor() = 0;
  // 11. The map window (parent of dialogs and message boxes).
  virtual platform::WindowId GetWindow() = 0;
  // 12. The module whose resources are loaded.
  virtual ModuleHandle GetModule() = 0;
  // 13. The frame that holds the window (null when none was given).
  virtual FrameHost* GetFrameHost() = 0;
  // 14. The first element in list order with that name, or null.
  virtual MapElement* FindElement(const sunvex::str_t& name) const = 0;
  // 15. The number of identify callouts ("IDCALLOUT").
  virtual int32_t CountCallouts() = 0;
  // 16. The n-th identify callout in list order (from 0, topmost first), or null.
  virtual MapElement* GetCallout(int32_t n) = 0;
  // 17. The document's map properties (publisher, company, URL, ...): the document
  //     workspace's property holder; null without a document workspace.
  virtual PropertyHolder* GetDocumentProperties() = 0;
  // 18. The workspace of the embedded map database, or null.
  virtual Workspace* GetDocumentWorkspace() = 0;
  // 19. The workspace of the map's pushpin layer, or null when the map has none.
  virtual Workspace* GetPushpinStoreWorkspace() = 0;
  // 20. True when the document was opened with a non-empty password.
  virtual bool IsPasswordProtected() = 0;
  // 21. The transparent canvas the overlay elements paint on.
  virtual Canvas* GetElementCanvas() = 0;
  // 22. The property block of the program file ("LOGO" lives there).
  virtual PropertySet* GetProgramProperties() = 0;
  // 23. Runs `task` once the view as it stands now (after a refit and `Refresh`) has been
  //     drawn and painted: at the window's next "finished" notice. A host that does not
  //     draw by itself runs it at once.
  virtual void AfterViewDrawn(std::function<void()> task) { task(); }
  // 24. Tells the user the faults of the map's layers not told before (a table that could
  //     not be read whole while searching, for one). A host that shows no messages does
  //     nothing.
  virtual void TellMapFaults() {}
};

// Appends to `out`, in list order, every layer of `list` that is a feature layer (5001);
// with `recurse`, a group layer (5002) is followed, where it stands, by the feature layers
// of its children collected the same way (depth first). `out` is not cleared. Returns the
// number of layers in `list` itself, not the number collected.
int32_t collect_feature_layers(LayerCollection& list, std::vector<FeatureLayer*>& out, bool recurse);

}  // namespace Pexlor::UI
