// test-label: persist
#include "core/field_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copying into a string makes the comparisons go by content instead of by address. It also
// requires a non-null pointer for unknown codes: an empty text, not null.
std::u16string name(int32_t code) { return qzd::type_name(code); }

TEST(FieldTypes, NamesOfEveryCode) {
  // Codes 3 and 4 share the name "long", so a name cannot be turned back into a single code. The
  // rows 0 and 13 sit just outside the valid range 1 to 12.
  struct Case {
    int32_t code;
    const char16_t* name;
  } const cases[] = {
      {1, u"short"},  {2, u"int"},    {3, u"long"},   {4, u"long"},    {5, u"float"},
      {6, u"double"}, {7, u"string"}, {8, u"shape"},  {9, u"blob"},    {10, u"raster"},
      {11, u"rect"},  {12, u"serialized_object"},
      // Anything else is not a column type and has the empty name.
      {0, u""},       {13, u""},      {-1, u""},      {INT32_MIN, u""}, {INT32_MAX, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(name(c.code), c.name) << "code " << c.code;
}

// These numbers are stored in files, so renumbering an enumerator would change the meaning of
// existing data.
TEST(FieldTypes, CodesAreTheStoredNumbers) {
  EXPECT_EQ(qzd::code_of(qzd::field_type::kShort), 1);
  EXPECT_EQ(qzd::code_of(qzd::field_type::kObjectId), 4);
  EXPECT_EQ(qzd::code_of(qzd::field_type::kRect), 11);
  EXPECT_EQ(qzd::code_of(qzd::field_type::kSerializedObject), 12);
  EXPECT_EQ(std::u16string(qzd::type_name(qzd::field_type::kObjectId)), u"long");
}

TEST(FieldTypes, FixedNames) {
  EXPECT_EQ(std::u16string(qzd::objectid_column_name()), u"$OBJECTID$");
  EXPECT_EQ(std::u16string(qzd::server_itf_name()), u"qzd_srv");
  // Static texts: the same pointer every time.
  EXPECT_EQ(qzd::type_name(7), qzd::type_name(7));
  // Both sides are pointers here, so this compares addresses and not characters.
  EXPECT_EQ(qzd::objectid_column_name(), qzd::objectid_column_name());
}

}  // namespace
