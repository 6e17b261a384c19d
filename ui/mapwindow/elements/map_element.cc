/*
 * Links the overlay element classes to their type ids and configured names through one constant
 * table, and holds the shared helper that reports an element's own area for repainting. Name
 * lookups walk the table row by row and then each row's list of names.
 */
#include "ui/mapwindow/elements/map_element.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace {

// Even an empty list needs its null entry, because element_type_for_name reads each list until it
// meets one.
constexpr const char16_t* kNoNames[] = {nullptr};
constexpr const char16_t* kCoordsNames[] = {u"COORDSELEMENT", nullptr};
constexpr const char16_t* kScaleBarNames[] = {u"SCALEBAR", nullptr};
constexpr const char16_t* kToolButtonNames[] = {u"MEASUREBUTTON", u"BOOKMARKBUTTON", u"GOTOXY_BUTTON",
                                                u"LOCATEME_BUTTON", nullptr};
constexpr const char16_t* kSlideBarNames[] = {u"SLIDEBAR", nullptr};
constexpr const char16_t* kCalloutNames[] = {u"IDCALLOUT", nullptr};
constexpr const char16_t* kUpperPanelNames[] = {u"UPPERPANEL", nullptr};
constexpr const char16_t* kOverviewNames[] = {u"OVERVIEW", nullptr};
constexpr const char16_t* kNorthArrowNames[] = {u"NORTHARROW", nullptr};
constexpr const char16_t* kGpsNames[] = {u"GPSELEMENT", nullptr};
constexpr const char16_t* kGpsButtonNames[] = {u"GPSBUTTON", nullptr};
constexpr const char16_t* kInfoPanelNames[] = {u"INFOPANEL", nullptr};
constexpr const char16_t* kMeasureNames[] = {u"MEASUREELEMENT", nullptr};

// Type ids are not unique here: 7007 stands in two rows, so an id alone does not identify a row.
constexpr ElementClassInfo kClasses[] = {
    {"CoordsElement", element_ids::kCoordsElement, kCoordsNames},
    {"ScaleBarElement", element_ids::kScaleBarElement, kScaleBarNames},
    {"ToolButtonElement", element_ids::kToolButtonElement, kToolButtonNames},
    {"SlideBarElement", element_ids::kSlideBarElement, kSlideBarNames},
    {"ButtonPanelElement", element_ids::kButtonPanelElement, kNoNames},
    {"IdentifyCallout", element_ids::kIdentifyCallout, kCalloutNames},
    {"UpperPanelElement", element_ids::kUpperPanelElement, kUpperPanelNames},
    {"OverviewElement", element_ids::kOverviewElement, kOverviewNames},
    {"NorthArrowElement", element_ids::kNorthArrowElement, kNorthArrowNames},
    {"GpsElement", element_ids::kGpsElement, kGpsNames},
    {"GpsButtonElement", element_ids::kGpsButtonElement, kGpsButtonNames},
    {"InfoPanelElement", element_ids::kInfoPanelElement, kInfoPanelNames},
    {"MeasureElement", element_ids::kMeasureElement, kMeasureNames},
};

}  // namespace

// The count is taken from the array itself, so a new row needs no other change here. The caller
// may pass null for it, and must not free the table.
const ElementClassInfo* element_class_table(int32_t* count) {
  if (count != nullptr) *count = static_cast<int32_t>(sizeof(kClasses) / sizeof(kClasses[0]));
  return kClasses;
}

// Any of a class's names gives its id, so "BOOKMARKBUTTON" and "MEASUREBUTTON" both return 7004.
int32_t element_type_for_name(const str_t& config_name) {
  for (const ElementClassInfo& c : kClasses)
    for (const char16_t* const* n = c.config_names; *n != nullptr; ++n)
      if (config_name == str_t(*n)) return c.type_id;
  return 0;
}

void MapElement::RaiseInvalidate(bool erase) {
  // GetRect is virtual, so the derived element's area is used. Handlers get a pointer to this
  // local copy and must not keep it after they return.
  const RectF r = GetRect();
  event_raise(invalidate, this, &r, erase);
}

}  // namespace Pexlor::UI
