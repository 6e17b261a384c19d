// test-label: app mapwindow threads
// A map file whose counties' name column has a damaged page, driven through the window
// system's event entry: the drawing's fault and a search hit whose row cannot be read are
// each told once, as what they are (the row as a feature that cannot be read: its name and
// the zoom to it both need it); the hit is listed as a feature that cannot be read, never
// with a blank passed off as a name. A program of its own, as a process opens one viewer
// document.
#include <gtest/gtest.h>

#include "tests/app/damaged_documents.h"

namespace {

TEST(UserDriveDamaged, AHitWhoseNamePageIsDamagedIsToldOnceAsAnUnreadableFeature) {
  damaged_documents::expect_unreadable_row_told_once(u"TAB$$nc$$NAME");
}

}  // namespace
