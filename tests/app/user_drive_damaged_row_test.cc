// test-label: app mapwindow threads
// A map file whose counties' page of another column than their names is damaged, the name
// page sound, driven through the window system's event entry: the damage is told once, in
// one box (the layer's damage where the table is refused; nothing where the rest reads),
// never as a name that cannot be read, and the hit's zoom tells nothing more. A program of
// its own, as a process opens one viewer document.
#include <gtest/gtest.h>

#include "tests/app/damaged_documents.h"

namespace {

TEST(UserDriveDamaged, AHitWhoseAttributePageIsDamagedIsToldOnceInOneBox) {
  damaged_documents::expect_unreadable_row_told_once(u"TAB$$nc$$AREA", false);
}

}  // namespace
