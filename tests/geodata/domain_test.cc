// test-label: geodata
#include "geodata/domain.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/number_format.h"
#include "tests/support/hex_bytes.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

// Checks what displays, coded-value domains and domain sets look like when stored, and what
// reading does to an object that already holds data. A test usually writes to one MemoryArchive
// and reads through a second one built from its bytes, while malformed records are given as hex
// text. In the expected bytes a chunk is a version byte, a four-byte length that counts itself,
// and the content; strings are a character count followed by UTF-16 units.
MemoryArchive reader_of(const MemoryArchive& out) {
  return MemoryArchive(sunvex::blob_t(out.bytes().data(), out.bytes().size()));
}
MemoryArchive reader_of_hex(std::string_view hex) {
  const auto bytes = test_hex::bytes(hex);
  return MemoryArchive(sunvex::blob_t(bytes.data(), bytes.size()));
}

// Builds the sample domain for the tests below: tag 7 and two entries whose codes are int32, a
// type that matters when values are formatted.
std::unique_ptr<CodedValueDomain> surface_domain(const char16_t* name) {
  auto d = std::make_unique<CodedValueDomain>();
  d->Name = name;
  d->Description = u"Road surface";
  d->Tag = 7;
  d->CodedValues.resize(2);
  d->CodedValues[0].Value.set_int32(1);
  d->CodedValues[0].ValueName = u"Paved";
  d->CodedValues[1].Value.set_int32(2);
  d->CodedValues[1].ValueName = u"Gravel";
  return d;
}

TEST(FieldDisplay, HiddenWithoutFormatReadsBackSo) {
  FieldDisplay display;
  EXPECT_TRUE(display.IsVisible());
  display.SetAlias(str_t(u"A"));
  display.SetVisible(false);
  MemoryArchive out;
  display.Write(out);
  // Length 9 is its own four bytes plus five of content: 01 41 00 for the alias "A", 00 for
  // hidden, 00 for no format.
  EXPECT_EQ(test_hex::text(out.bytes()), "01 09 00 00 00 01 41 00 00 00");

  FieldDisplay back;
  // Given a format beforehand, so the check below proves that a record without one removes it
  // instead of leaving the old one.
  back.SetFormat(new DecimalFormat());
  MemoryArchive in = reader_of(out);
  back.Read(in);
  EXPECT_EQ(back.Alias(), str_t(u"A"));
  EXPECT_FALSE(back.IsVisible());
  EXPECT_EQ(back.Format(), nullptr);

  // Only a byte of exactly 1 is visible.
  MemoryArchive two = reader_of_hex("01 09 00 00 00 01 41 00 02 00");
  back.Read(two);
  EXPECT_FALSE(back.IsVisible());
}

TEST(FieldDisplay, FormatIsOwnedAndStored) {
  FieldDisplay display;
  auto* format = new DecimalFormat();
  format->rounding_digits = 2;
  display.SetFormat(format);
  // The display owns its format. If setting the same pointer deleted the old object first, the
  // display would be left with a dangling pointer.
  display.SetFormat(format);  // the same object stays
  EXPECT_EQ(display.Format(), format);
  MemoryArchive out;
  display.Write(out);
  FieldDisplay back;
  MemoryArchive in = reader_of(out);
  back.Read(in);
  ASSERT_NE(back.Format(), nullptr);
  EXPECT_TRUE(back.IsVisible());
  // The type is looked at before the static_cast below, which does not check it.
  EXPECT_EQ(back.Format()->TypeId(), type_ids::kDecimalFormat);
  EXPECT_EQ(static_cast<DecimalFormat*>(back.Format())->rounding_digits, 2);
}

TEST(CodedValueDomain, FormatsOnlyValuesOfTheSameType) {
  auto domain = surface_domain(u"Surface");
  struct Case {
    qzd::qzd_variant_t value;
    const char* text;
  };
  // The int16 2 equals a code in number but not in type, so it is formatted as the plain number
  // "2". The int32 3 has the right type but no entry, and also falls back to its digits.
  Case cases[4];
  cases[0].value.set_int32(2), cases[0].text = "Gravel";
  cases[1].value.set_int32(1), cases[1].text = "Paved";
  cases[2].value.set_int16(2), cases[2].text = "2";
  cases[3].value.set_int32(3), cases[3].text = "3";
  // Asks through the Domain base, so the domain itself can serve wherever a number format is
  // expected.
  NumberFormat* as_format = query_type<NumberFormat>(static_cast<Domain*>(domain.get()), type_ids::kNumberFormat);
  ASSERT_NE(as_format, nullptr);
  for (const Case& c : cases) EXPECT_EQ(as_format->Format(c.value).narrow(), std::string(c.text));
}

TEST(CodedValueDomain, StoredFormRoundTrips) {
  auto domain = surface_domain(u"S");
  domain->Description = u"";
  domain->CodedValues.resize(1);
  domain->CodedValues[0].ValueName = u"P";
  MemoryArchive out;
  domain->Write(out);
  // The outer length 0x1A is 26: four for itself, 13 for the Domain chunk and 9 for the entries.
  // The inner 0x0C is 12: four for itself, three for "S", one for the empty description and four
  // for the tag.
  EXPECT_EQ(test_hex::text(out.bytes()),
            "01 1A 00 00 00 "                                 // coded-value domain chunk
            "01 0C 00 00 00 01 53 00 00 07 00 00 00 "         // Domain: "S", "", tag 7
            "01 02 01 00 00 00 01 50 00");                    // 1 entry: i32 1, "P"

  CodedValueDomain back;
  // Five entries beforehand; reading must replace them, leaving one, and not append.
  back.CodedValues.resize(5);
  MemoryArchive in = reader_of(out);
  back.Read(in);
  EXPECT_EQ(back.Name, str_t(u"S"));
  EXPECT_EQ(back.Tag, 7);
  ASSERT_EQ(back.CodedValues.size(), 1u);
  EXPECT_EQ(back.CodedValues[0].Value.Get<int32_t>(), 1);
  EXPECT_EQ(back.CodedValues[0].ValueName, str_t(u"P"));

  // The tag follows the archive's byte order.
  MemoryArchive swapped;
  swapped.swap_bytes = 1;
  // The qualified call writes the base part alone, without the coded values around it.
  domain->Domain::Write(swapped);
  // Length and tag now start with their high byte, while the string keeps 53 00: its characters
  // are not swapped.
  EXPECT_EQ(test_hex::text(swapped.bytes()), "01 00 00 00 0C 01 53 00 00 00 00 00 07");
}

TEST(CodedValueDomain, CountBeyondTheDataFailsBeforeAllocating) {
  // Domain chunk, then a count of 0x0FFFFFFF entries with two bytes after it.
  MemoryArchive in = reader_of_hex("01 14 00 00 00 01 0D 00 00 00 01 53 00 00 07 00 00 00 FF FF FF 7F 02 00");
  CodedValueDomain back;
  // The exception type matters: an attempt to allocate that many entries would fail in another
  // way.
  EXPECT_THROW(back.Read(in), Pexlor::GisException);
}

TEST(DomainSet, FirstOfTwoSameNamesIsKept) {
  MemoryArchive out;
  // The count covers the three stored domains, the duplicate included, and each is preceded by its
  // kind byte 1.
  archive_write_vluint7(out, 3);
  archive_write_u8(out, 1);
  surface_domain(u"Surface")->Write(out);
  auto second = surface_domain(u"Surface");
  second->Description = u"second";
  archive_write_u8(out, 1);
  second->Write(out);
  archive_write_u8(out, 1);
  surface_domain(u"surface")->Write(out);  // names compare with case

  DomainSet set;
  MemoryArchive in = reader_of(out);
  read_domain_set(set, in);
  EXPECT_EQ(set.size(), 2u);
  ASSERT_NE(set.Find(str_t(u"Surface")), nullptr);
  // The names are equal, so the description tells which of the two was kept.
  EXPECT_EQ(set.Find(str_t(u"Surface"))->Description, str_t(u"Road surface"));
  EXPECT_NE(set.Find(str_t(u"surface")), nullptr);
  EXPECT_EQ(set.Find(str_t(u"SURFACE")), nullptr);
  // The dropped duplicate must still be read to its end, otherwise the third domain would not be
  // found at the right place.
  EXPECT_EQ(in.Tell(), out.size());
}

TEST(DomainSet, UnknownKindEndsTheReading) {
  MemoryArchive out;
  archive_write_vluint7(out, 3);
  archive_write_u8(out, 1);
  surface_domain(u"A")->Write(out);
  archive_write_u8(out, 2);  // no such kind: what follows cannot be found
  archive_write_u8(out, 1);
  surface_domain(u"B")->Write(out);
  DomainSet set;
  MemoryArchive in = reader_of(out);
  read_domain_set(set, in);
  // Reading stops without an exception and keeps what came before, although the stored count
  // promised three.
  EXPECT_EQ(set.size(), 1u);
  EXPECT_NE(set.Find(str_t(u"A")), nullptr);
}

}  // namespace
