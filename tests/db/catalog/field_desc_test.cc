// test-label: catalog
// A column description's meta text: "name=value;" pairs, URL-encoded.
#include "db/catalog/engine_interfaces.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

TEST(FieldDesc, GetParamReadsTheMetaText) {
  struct Case {
    const char16_t* meta;
    const char16_t* key;
    bool found;
    const char16_t* value;
  };
  const Case cases[] = {
      {u"extent=-180%2C-90%2C180%2C90;unit=m;", u"unit", true, u"m"},
      {u"extent=-180%2C-90%2C180%2C90;unit=m;", u"extent", true, u"-180,-90,180,90"},
      {u"x=3;y=2;x=1;", u"x", true, u"1"},  // the later of two pairs with one name
      {u"caption=Stra%C3%9Fe;", u"caption", true, u"Stra\u00dfe"},
      {u"empty=;", u"empty", true, u""},
      {u"unit=m;", u"missing", false, u""},
      {u"", u"unit", false, u""},
      {u"no pairs here", u"no pairs here", false, u""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    qzd::field_desc_t field;
    field.meta = sunvex::str_t(c.meta);
    sunvex::str_t value;
    EXPECT_EQ(field.get_param(c.key, value), c.found);
    if (c.found) EXPECT_EQ(std::u16string(value.c_str()), std::u16string(c.value));
  }
  qzd::field_desc_t field;
  field.meta = sunvex::str_t(u"unit=m;");
  sunvex::str_t value;
  // A null key is answered with false.
  EXPECT_FALSE(field.get_param(nullptr, value));
}

}  // namespace
