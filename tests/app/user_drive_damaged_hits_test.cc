// test-label: app mapwindow threads
// A map file whose counties' name column has a damaged page, driven through the window
// system's event entry: the drawing reads no name and tells nothing; a search hit whose name
// cannot be read is told once, in one box, as a name that cannot be read, and listed as one whose name
// cannot be read (its shape, on sound pages, reads), never with a blank passed off as a
// name. A program of its own, as a process opens one viewer document.
#include <gtest/gtest.h>

#include "tests/app/damaged_documents.h"

namespace {

TEST(UserDriveDamaged, AHitWhoseNamePageIsDamagedIsToldOnceAsAnUnreadableName) {
  damaged_documents::expect_damaged_column_costs_its_own(u"TAB$$nc$$NAME", true);
}

}  // namespace
