// test-label: persist
#include "core/gis_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Pexlor::GisException;
using Pexlor::UserMessageException;

// The message of the GisException that `thrower` raises, caught by value as the base.
std::u16string caught_as_base(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (GisException e) {
    // Catching by value slices a derived exception down to GisException, so only text held in the
    // base part survives. It is copied into a u16string here because e is destroyed when the
    // handler ends.
    return std::u16string(e.message.view());
  }
  // Matches no expected text, so a thrower that returns normally fails its case.
  return u"<nothing thrown>";
}

TEST(GisException, KindsCaughtAsTheBaseCarryTheirTexts) {
  const struct {
    const char* name;
    std::function<void()> thrower;
    std::u16string text;
  } cases[] = {
      {"not exists", [] { throw Pexlor::GisNotExistsException(); }, u"Not exists"},
      {"not implemented", [] { throw Pexlor::GisNotImplementedException(); }, u"Not implemented"},
      {"own text", [] { throw GisException(sunvex::str_t(u"archive: read beyond the end")); },
       u"archive: read beyond the end"},
  };
  for (const auto& c : cases) EXPECT_EQ(caught_as_base(c.thrower), c.text) << c.name;
}

TEST(GisException, CopiesShareTheText) {
  const Pexlor::GisNotExistsException original;
  const GisException copy = original;
  // EXPECT_EQ on char16_t pointers compares addresses, not characters: an equal text in a second
  // buffer would fail.
  EXPECT_EQ(copy.message.c_str(), original.message.c_str());
}

TEST(UserMessageException, WideAndNarrowTextsAndNotAFrameworkError) {
  EXPECT_EQ(UserMessageException(u"Can't load resource").message.view(), u"Can't load resource");
  EXPECT_EQ(UserMessageException("Cannot read xml").message.view(), u"Cannot read xml");
  // C3 A9 is the UTF-8 form of U+00E9, so narrow text must be decoded as UTF-8 rather than widened
  // byte by byte.
  EXPECT_EQ(UserMessageException("\xC3\xA9tat").message.view(), u"\u00E9tat");

  std::u16string shown;
  try {
    try {
      // The inner handler would match only if UserMessageException derived from GisException.
      throw UserMessageException(u"Can not EndPage");
    } catch (const GisException&) {
      shown = u"swallowed by the framework handler";
    }
  } catch (const UserMessageException& e) {
    shown = e.message.view();
  }
  EXPECT_EQ(shown, u"Can not EndPage");
}

}  // namespace
