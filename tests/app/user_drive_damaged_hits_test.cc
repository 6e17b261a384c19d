// test-label: app mapwindow threads
// A map file whose counties' name column has a damaged page, driven through the window
// system's event entry: the damage is told once, in one box, as what it is (the layer's
// damage where the table is refused, else a name that cannot be read); the hit is listed as
// what cannot be read, never with a blank passed off as a name. A program of its own, as a
// process opens one viewer document.
#include <gtest/gtest.h>

#include "tests/app/damaged_documents.h"

namespace {

TEST(UserDriveDamaged, AHitWhoseNamePageIsDamagedIsToldOnceInOneBox) {
  damaged_documents::expect_unreadable_row_told_once(u"TAB$$nc$$NAME", true);
}

}  // namespace
