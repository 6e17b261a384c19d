// Type ids of the widget toolkit (6000-6017). Every widget class answers `QueryType` for its
// own id and for the ids of all its bases; a class derived from a listed one without an id
// of its own (a host subclass, a list drawn by its subclass) keeps its base's id.
#pragma once

#include <cstdint>

namespace Pexlor::UI::widget_ids {
inline constexpr int32_t kWidget = 6000;
inline constexpr int32_t kWidgetHost = 6001;
inline constexpr int32_t kTextWidget = 6005;
inline constexpr int32_t kRoundedPanel = 6006;
inline constexpr int32_t kScrollView = 6009;
inline constexpr int32_t kItemList = 6010;
inline constexpr int32_t kFramedList = 6011;
inline constexpr int32_t kTreeList = 6016;
inline constexpr int32_t kLegendPanel = 6017;
}  // namespace Pexlor::UI::widget_ids
