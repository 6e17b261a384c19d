// test-label: app mapwindow threads
// A map file whose counties' page of another column than their names is damaged, the name
// page sound, driven through the window system's event entry: a search hit is told once as
// a feature that cannot be read (the table's column trees are checked against each other,
// so its row cannot be read), never as a name that cannot be read, and its zoom tells
// nothing more. A program of its own, as a process opens one viewer document.
#include <gtest/gtest.h>

#include "tests/app/damaged_documents.h"

namespace {

TEST(UserDriveDamaged, AHitWhoseAttributePageIsDamagedIsToldOnceAsAnUnreadableFeature) {
  damaged_documents::expect_unreadable_row_told_once(u"TAB$$nc$$AREA");
}

}  // namespace
