// test-label: app mapwindow threads
// A map file whose counties' page of another column than their names is damaged, the name
// page sound, driven through the window system's event entry: the damaged column costs only
// its own values. The drawing, a search hit (listed by its name) and its zoom read none of
// them and tell nothing. A program of its own, as a process opens one viewer document.
#include <gtest/gtest.h>

#include "tests/app/damaged_documents.h"

namespace {

TEST(UserDriveDamaged, AnAttributePageDamagedCostsNothingThatDoesNotReadIt) {
  damaged_documents::expect_damaged_column_costs_its_own(u"TAB$$nc$$AREA", false);
}

}  // namespace
