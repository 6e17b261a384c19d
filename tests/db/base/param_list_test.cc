// test-label: engine
#include "db/base/param_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/base/engine_heap.h"
#include "db/base/memory_stream.h"

namespace {

using qzd::param_list_t;
using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Keeps the list's own order, newest pair first, and copies the texts so the result doesn't depend
// on the list afterwards.
Pairs pairs_of(const param_list_t& list) {
  Pairs pairs;
  list.for_each([&](const char16_t* name, const char16_t* value) { pairs.emplace_back(name, value); });
  return pairs;
}

// The text is an engine heap block that the caller must free. A list without pairs gives null, not
// an empty text, and the marker keeps the two apart.
std::u16string text_of(const param_list_t& list) {
  char16_t* text = list.to_text();
  if (!text) return u"<null>";
  std::u16string result(text);
  qzd::engine_free(text);
  return result;
}

// Doesn't move the read position, so the same stream can be passed to param_list_t::read
// afterwards.
std::vector<uint8_t> bytes_of(qzd::memses_t& stream) {
  std::vector<uint8_t> bytes(stream.size());
  stream.copy_out(bytes.data(), -1);
  return bytes;
}

TEST(ParamList, LaterPairOfANameWinsAndTextListsNewestFirst) {
  param_list_t list(u"x=1;y=2;x=3");
  // Parsing keeps both x pairs. The later one sits in front, and get returns the first match from
  // there.
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(std::u16string(list.get(u"x")), u"3");
  EXPECT_EQ(std::u16string(list.get(u"y")), u"2");
  EXPECT_EQ(list.get(u"X"), nullptr);  // names are case-sensitive
  EXPECT_EQ(text_of(list), u"x=3;y=2;x=1;");
}

TEST(ParamList, ParsesTexts) {
  struct Row {
    const char16_t* text;
    Pairs pairs;  // list order: newest first
  };
  // Splitting comes before decoding: %3B turns into a semicolon inside the value without ending
  // the pair, and a plus sign becomes a space. The first equals sign ends the name, so later ones
  // belong to the value. A tail without an equals sign is dropped.
  const Row rows[] = {
      {u"no equals sign", {}},
      {u"", {}},
      {u";;", {}},
      {u"a=1", {{u"a", u"1"}}},
      {u"a=1;", {{u"a", u"1"}}},
      {u"a=;b=2", {{u"b", u"2"}, {u"a", u""}}},
      {u"=v", {{u"", u"v"}}},
      {u"a;b=1", {{u"a;b", u"1"}}},  // the name runs up to the "="
      {u"a=1;junk", {{u"a", u"1"}}},
      {u"a=x=y", {{u"a", u"x=y"}}},
      {u"n%20m=v+w%3B", {{u"n m", u"v w;"}}},
      {u"k=caf%C3%A9", {{u"k", u"caf\u00E9"}}},
      {u"k=caf\u00E9", {{u"k", u"caf\u00E9"}}},  // wide text that was never encoded
      {u"xmin=-180;xmax=180;ncells=1000", {{u"ncells", u"1000"}, {u"xmax", u"180"}, {u"xmin", u"-180"}}},
  };
  for (const Row& row : rows) {
    param_list_t list(row.text);
    EXPECT_EQ(pairs_of(list), row.pairs);
    EXPECT_EQ(list.count(), static_cast<int32_t>(row.pairs.size()));
  }
  EXPECT_EQ(text_of(param_list_t(u"no equals sign")), u"<null>");
  EXPECT_EQ(param_list_t(nullptr).count(), 0);
}

TEST(ParamList, ParseReplacesTheContents) {
  param_list_t list(u"a=1;b=2");
  list.parse(u"c=3");
  EXPECT_EQ(pairs_of(list), (Pairs{{u"c", u"3"}}));
}

TEST(ParamList, SetReplacesEveryPairOfTheNameOrAddsInFront) {
  param_list_t list(u"x=1;y=2;x=3");
  list.set(u"x", u"9");
  // Both x pairs take the new value and keep their places, so set doesn't remove duplicates. A
  // name not yet in the list goes in front, and a null value is stored as empty text.
  EXPECT_EQ(pairs_of(list), (Pairs{{u"x", u"9"}, {u"y", u"2"}, {u"x", u"9"}}));
  list.set(u"z", nullptr);
  EXPECT_EQ(pairs_of(list), (Pairs{{u"z", u""}, {u"x", u"9"}, {u"y", u"2"}, {u"x", u"9"}}));
  EXPECT_EQ(list.count(), 4);
}

TEST(ParamList, TextFormEncodesAndParsesBack) {
  param_list_t list;
  list.set(u"a b", u"x=1;\u00E9");
  // The percent signs here are plain text. Each must be written as %25, or the trailing %41 would
  // parse back as the letter A.
  list.set(u"path", u"C:\\maps\\w%rld%41");
  list.set(u"long", std::u16string(3000, u'\u20AC').c_str());
  const std::u16string text = text_of(list);
  std::u16string euros;
  // One euro sign is three UTF-8 bytes and so nine characters of text, making this value 27000
  // characters long.
  for (int i = 0; i < 3000; ++i) euros += u"%E2%82%AC";
  EXPECT_EQ(text, u"long=" + euros + u";path=C%3A%5Cmaps%5Cw%25rld%2541;a%20b=x%3D1%3B%C3%A9;");
  // Parsing adds each pair in front: the text of a list parses to the list reversed.
  const param_list_t back(text.c_str());
  Pairs reversed = pairs_of(list);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(pairs_of(back), reversed) << "long values are kept whole";
}

TEST(ParamList, StreamFormGoldenBytesAndRoundTrip) {
  param_list_t list(u"x=3;y=2;x=1");
  qzd::memses_t stream;
  list.write(stream);
  // A count comes first, then each name and value with its own length prefix, in list order.
  // Reading keeps that order, so unlike the text form a stream gives back an equal list, not a
  // reversed one.
  EXPECT_EQ(bytes_of(stream), (std::vector<uint8_t>{0x03, 0x01, 'x', 0x01, '1', 0x01, 'y', 0x01,
                                                    '2', 0x01, 'x', 0x01, '3'}));
  param_list_t back(u"old=1");
  // The pair already in the list must go, because read replaces the contents.
  back.read(stream);
  EXPECT_TRUE(back == list);
  EXPECT_EQ(text_of(back), text_of(list));

  param_list_t wide;
  wide.set(u"n\u00E9", u"");
  // At 5000 bytes the value is longer than one stream chunk, so it has to be put together across a
  // border.
  wide.set(u"k", std::u16string(5000, u'v').c_str());
  qzd::memses_t stream2;
  wide.write(stream2);
  param_list_t wide_back;
  wide_back.read(stream2);
  EXPECT_TRUE(wide_back == wide);

  qzd::memses_t empty_stream;
  param_list_t().write(empty_stream);
  // An empty list is still written, as a count of zero, and reading that count clears the target.
  EXPECT_EQ(bytes_of(empty_stream), std::vector<uint8_t>{0x00});
  param_list_t none(u"a=1");
  none.read(empty_stream);
  EXPECT_EQ(none.count(), 0);
}

TEST(ParamList, CorruptStreamsRaiseAndLeaveTheListEmpty) {
  // In the second row one complete pair is read before the failure, and it must not stay in the
  // list either. In the fifth, 0xFF can't begin a UTF-8 sequence.
  const std::vector<uint8_t> rows[] = {
      {},                                      // no count
      {0x02, 0x01, 'a', 0x01, 'b'},            // the second pair is missing
      {0x01, 0x05, 'a', 'b'},                  // a name longer than the bytes left
      {0x01, 0x01, 'a'},                       // no value
      {0x01, 0x01, 0xFF, 0x00},                // a name that is not UTF-8
      {0x80, 0x80, 0x80, 0x80, 0x08},          // a count beyond 32 bits
      {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},    // a length beyond 2^32
  };
  for (const auto& bytes : rows) {
    qzd::memses_t stream;
    stream.write(bytes.data(), bytes.size());
    param_list_t list(u"before=1");
    // Engine errors are thrown as plain C strings, so the expected type is const char*.
    EXPECT_THROW(list.read(stream), const char*) << bytes.size();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.get(u"before"), nullptr);
  }
}

TEST(ParamList, TextThatDecodesToBadUtf8Raises) {
  param_list_t list(u"a=1");
  // %FF decodes to the single byte FF, which is not valid UTF-8. The old pair a=1 is gone even
  // though the parse fails.
  EXPECT_THROW(list.parse(u"k=%FF"), const char*);
  EXPECT_EQ(list.count(), 0);
}

TEST(ParamTextGet, FindsTheValue) {
  sunvex::str_t out(u"untouched");
  EXPECT_TRUE(qzd::param_text_get(u"xmin=-180;ncells=1000", u"ncells", &out));
  EXPECT_EQ(out, u"1000");
  out = u"untouched";
  EXPECT_FALSE(qzd::param_text_get(u"xmin=-180", u"xmax", &out));
  // The output is written only when the name is found, so a caller can set a default beforehand. A
  // null text counts as not found.
  EXPECT_EQ(out, u"untouched");
  EXPECT_FALSE(qzd::param_text_get(nullptr, u"x", &out));
}

}  // namespace
