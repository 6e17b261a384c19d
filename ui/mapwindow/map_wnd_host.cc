// `MapHost` as the map window implements it: element lookups, the document's workspaces and
// properties, the pushpin store's workspace, the overview's layer visibility and cursors (the
// left panel's splitter is with the element hosting).
#include <algorithm>

#include "core/variant.h"
#include "geodata/db_workspace.h"
#include "geodata/geodatabase.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/layer_collection.h"
#include "map/map_object.h"
#include "map/map_type_ids.h"
#include "platform/popup_menu.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/elements/overview_element.h"

namespace Pexlor::UI {

using sunvex::str_t;

int32_t collect_feature_layers(LayerCollection& list, std::vector<FeatureLayer*>& out, bool recurse) {
  const int32_t count = list.Count();
  for (int32_t i = 0; i < count; ++i) {
    MapLayer* layer = list.At(i);
    if (layer == nullptr) continue;
    if (auto* feature = static_cast<FeatureLayer*>(layer->QueryType(map_type_ids::kFeatureLayer))) {
      out.push_back(feature);
    } else if (recurse) {
      if (auto* group = static_cast<GroupLayer*>(layer->QueryType(map_type_ids::kGroupLayer))) {
        // The group's lock is taken and given back before its children are walked.
        { platform::CriticalSectionLock hold(group->Lock()); }
        collect_feature_layers(group->GetLayers(), out, true);
      }
    }
  }
  return count;
}

// --- drawing and the overview ---

void MapWnd::Refresh(Canvas* image, bool flag) {
  ++refresh_count_;
  // What lies under a point may have changed: the next identify asks the map again.
  identify_results_.Forget();
  view_.Refresh(image, flag);
}

void MapWnd::UpdateOverview() {
  MapElement* element = FindElement(str_t(u"OVERVIEW"));
  MapObject* map = view_.GetMap();
  // A layer was shown or hidden: identify asks again.
  identify_results_.Forget();
  if (element == nullptr || !overview_map_ || map == nullptr) return;
  auto* overview = query_type<OverviewElement>(element, element_ids::kOverviewElement);
  std::vector<MapLayer*> layers, copies;
  collect_layers(layers, map->GetLayers(), true);
  collect_layers(copies, overview_map_->GetLayers(), true);
  // Suspended, the overview does not follow the view for each visibility change below.
  if (overview) overview->SetSuspended(true);
  // The two maps are copies of one project: their lists correspond index by index, and only
  // the indexes both have are copied.
  const size_t n = std::min(layers.size(), copies.size());
  for (size_t i = 0; i < n; ++i) copies[i]->SetVisible(layers[i]->GetVisible());
  if (overview == nullptr) return;
  overview->SetSuspended(false);
  overview->OnViewChanged(view_.view_transform());
}

// --- cursors ---

void MapWnd::SetArrowCursor() {
  if (platform::WindowSystem* system = system_.load())
    system->set_cursor(platform::Cursor::System(platform::CursorKind::kArrow));
}

void MapWnd::SetSizeWECursor() {
  if (platform::WindowSystem* system = system_.load())
    system->set_cursor(platform::Cursor::System(platform::CursorKind::kSizeWE));
}

void MapWnd::SetHandCursor() {
  if (platform::WindowSystem* system = system_.load())
    system->set_cursor(platform::Cursor::System(platform::CursorKind::kHand));
}

// --- elements ---

int32_t MapWnd::CountCallouts() {
  int32_t n = 0;
  for (const auto& e : elements_) n += e->name == u"IDCALLOUT" ? 1 : 0;
  return n;
}

MapElement* MapWnd::GetCallout(int32_t n) {
  int32_t k = 0;
  for (const auto& e : elements_) {
    if (e->name != u"IDCALLOUT") continue;
    if (k == n) return e.get();
    ++k;
  }
  return nullptr;
}

// --- the document ---

MapHost::Workspace* MapWnd::GetDocumentWorkspace() { return Pexlor::GeoDatabase::DbWorkspace::CurrentMap(); }

PropertyHolder* MapWnd::GetDocumentProperties() {
  Workspace* ws = GetDocumentWorkspace();
  if (ws == nullptr) return nullptr;
  return static_cast<PropertyHolder*>(ws->QueryType(type_ids::kPropertyHolder));
}

MapHost::Workspace* MapWnd::GetPushpinStoreWorkspace() {
  MapObject* map = GetMap();
  if (map == nullptr) return nullptr;
  std::vector<FeatureLayer*> layers;
  collect_feature_layers(map->GetLayers(), layers, true);
  qzd::qzd_variant_t bookmarks;
  bookmarks.set_string(str_t(u"BOOKMARKS"));
  for (FeatureLayer* layer : layers) {
    bool pushpins = false;
    {
      platform::CriticalSectionLock hold(layer->Lock());
      // Only the text "BOOKMARKS" matches: a value of another type never does.
      pushpins = layer->Properties().HasExtType(bookmarks);
    }
    if (!pushpins) continue;
    Pexlor::GeoDatabase::FeatureClass* fc = nullptr;
    {
      platform::CriticalSectionLock hold(layer->Lock());
      fc = layer->GetFeatureClass();
    }
    return fc != nullptr ? fc->GetWorkspace() : nullptr;
  }
  return nullptr;
}

}  // namespace Pexlor::UI
