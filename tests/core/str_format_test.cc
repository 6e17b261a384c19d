// test-label: core
// The formatting members of str_t and the formatter's string output streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/str.h"
#include "core/wide_format.h"
#include "platform/text_convert.h"

namespace {

using sunvex::out_str_stream_buf;
using sunvex::out_str_stream_count;
using sunvex::str_t;

// Formats fixed arguments and checks the resulting UTF-16 text, the returned totals and the counts
// the streams keep. format_wide is driven directly into the streams, while printf, format and
// format_narrow are called on a str_t whose text is then read back as an owned copy of its view.
// Where the C library sets the rule, the expected text comes from snprintf at run time through
// expect_like_c; elsewhere it is a literal. Each test builds its own strings and buffers, so the
// tests can run in any order.
std::u16string text_of(const str_t& s) { return std::u16string(s.view()); }

// ---------------------------------------------------------------------------------------
// format_wide into out_str_stream

TEST(FormatWideStream, CountAndBufferStreams) {
  out_str_stream_count counter;
  // The sign counts towards the zero-padded width, so -42 gives "-0042". That is five units, plus
  // the bar and three letters: 9.
  EXPECT_EQ(format_wide(&counter, u"%05d|%s", -42, u"abc"), 9);
  EXPECT_EQ(counter.count, 9);

  // The buffer stream keeps its last place for the terminator and drops what does not fit;
  // the formatter still reports every unit it emitted.
  char16_t chars[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  // The capacity is one less than the array, so chars[5] acts as a guard. Of "12-xyz" the first
  // four units are stored, and chars[4] still holds '#' because the stream reserves that place
  // without writing a terminator.
  out_str_stream_buf writer(chars, 5);
  EXPECT_EQ(format_wide(&writer, u"%d-%s", 12, u"xyz"), 6);
  EXPECT_EQ(writer.count, 4);
  EXPECT_EQ(std::u16string(chars, 6), u"12-x##");

  // A null stream stores nothing, yet the formatter still returns the length, here three digits.
  EXPECT_EQ(format_wide(static_cast<sunvex::out_str_stream*>(nullptr), u"%d", 123), 3);
}

TEST(FormatWideStream, NulUnitsAndLongRuns) {
  char16_t chars[8] = {};
  out_str_stream_buf writer(chars, 8);
  // A zero passed to %c is emitted and counted like any other unit. The comparison below therefore
  // needs an explicit length of 4, since a string built from the bare literal would stop after the
  // 'a'.
  EXPECT_EQ(format_wide(&writer, u"a%cb%c", 0, u'c'), 4);
  EXPECT_EQ(writer.count, 4);
  EXPECT_EQ(std::u16string(chars, 4), std::u16string(u"a\0bc", 4));

  const std::u16string long_text(1000, u'z');
  out_str_stream_count counter;
  EXPECT_EQ(format_wide(&counter, u"%s%600d", long_text.c_str(), 1), 1600);
  EXPECT_EQ(counter.count, 1600);
}

// ---------------------------------------------------------------------------------------
// str_t::printf: the core formatter, measured, then written in place

TEST(StrPrintf, FormatsWithTheCoreFormatter) {
  str_t s(u"old text that is longer than the result");
  // The core formatter differs from C in two places here: %f without a precision prints 3.14159
  // rather than 3.141590, and %015e puts its padding before the sign. "-1.500000e+00" has 13
  // units, so two zeros go in front of it.
  s.printf(u"%05d|%#x|%.2e|%f|%015e", -42, 255, 1500.0, 3.14159, -1.5);
  EXPECT_EQ(text_of(s), u"-0042|0xff|1.50e+03|3.14159|00-1.500000e+00");
  EXPECT_EQ(s.length(), 43);

  s.printf(u"");
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(text_of(s.printf(u"%s=%ld", u"n", int64_t{1} << 40)), u"n=1099511627776");
}

TEST(StrPrintf, LeavesTheRecordNotShareable) {
  str_t s;
  s.printf(u"%d apples", 3);
  ASSERT_NE(s.record(), nullptr);
  EXPECT_EQ(s.record()->shareable, 0);
  const str_t copy = s;  // copies the text instead of sharing the record
  EXPECT_NE(copy.record(), s.record());
  EXPECT_EQ(text_of(copy), u"3 apples");
}

TEST(StrPrintf, ArgumentsMayPointIntoTheStringItself) {
  str_t s(u"abc");
  // The arguments point into the block that printf replaces or overwrites, so the old text has to
  // stay readable until the result is complete. The result needs 11 units where the source had 3.
  s.printf(u"%s|%s|%s", s.c_str(), s.c_str(), s.c_str());
  EXPECT_EQ(text_of(s), u"abc|abc|abc");
  str_t big(std::u16string(300, u'q'));
  big.printf(u"<%s>", big.c_str());
  EXPECT_EQ(text_of(big), u"<" + std::u16string(300, u'q') + u">");
}

TEST(StrPrintf, SharedRecordIsNotWritten) {
  str_t a(u"shared");
  str_t b = a;
  b.printf(u"%d", 7);
  EXPECT_EQ(text_of(a), u"shared");
  EXPECT_EQ(text_of(b), u"7");
}

TEST(StrPrintf, LongOutput) {
  str_t s;
  int n = 0;
  // %n stores the units emitted so far, so it has to agree with the final length: 1999 spaces and
  // one digit.
  s.printf(u"%2000d%n", 5, &n);
  EXPECT_EQ(s.length(), 2000);
  EXPECT_EQ(n, 2000);
  EXPECT_EQ(text_of(s), std::u16string(1999, u' ') + u"5");
}

// ---------------------------------------------------------------------------------------
// str_t::format: the C library's conventions, wide strings as UTF-16

// Formats the same arguments with snprintf and with str_t::format and compares the texts.
template <typename... Args>
void expect_like_c(const char* format, Args... args) {
  // snprintf cuts its output at this size and str_t::format does not, so a case must stay below
  // 4096 bytes. The long "%.300e|%1000d" case comes to 306 + 1 + 1000 = 1307.
  char expected[4096];
  std::snprintf(expected, sizeof expected, format, args...);
  str_t s;
  s.format(platform::utf8_to_utf16(format).c_str(), args...);
  EXPECT_EQ(std::string(s.narrow()), expected) << format;
}

TEST(StrFormat, NumbersFollowTheCLibrary) {
  expect_like_c("%d|%5i|%-5d|%+d|% d|%05d|%.3d|%.0d|", -42, 7, 7, 7, 7, -42, 5, 0);
  expect_like_c("%u|%o|%#o|%x|%#X|%#x", 4000000000u, 8u, 8u, 255u, 255u, 0u);
  // The length modifiers narrow the promoted int: 300 prints as 44, 65535 as -1, 70000 as 4464 and
  // 0x1ff as ff.
  expect_like_c("%hhd|%hd|%hu|%hhx", 300, 65535, 70000, 0x1ff);
  expect_like_c("%ld|%lu|%lld|%llx", -5L, 5UL, static_cast<long long>(INT64_MIN), static_cast<unsigned long long>(UINT64_MAX));
  expect_like_c("%zu|%zd|%jd|%td", size_t{12}, ptrdiff_t{-12}, intmax_t{-3}, ptrdiff_t{9});
  expect_like_c("%f|%.2f|%10.3f|%-10.1f|%+f|%08.2f", 3.14159, 3.14159, -2.5, 2.25, 1.0, -1.5);
  expect_like_c("%e|%.2E|%g|%G|%#g|%.3g|%g", 1500.0, 1500.0, 1e20, 1e-5, 3.0, 1234567.0, 0.0001);
  expect_like_c("%a|%A|%.1a", 1.5, -0.25, 1.0);
  expect_like_c("%f|%F|%e|%g", std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -0.0);
  expect_like_c("%Lf|%.3Le", 2.5L, 1e100L);
  // A negative width taken from an argument means left alignment, so -12 pads "9.00e+00" with four
  // spaces on the right.
  expect_like_c("%*d|%-*d|%.*f|%*.*e|", 5, 1, 5, 2, 3, 1.0, -12, 2, 9.0);
  expect_like_c("%p|%20p|%p", reinterpret_cast<void*>(uintptr_t{0x1234}),
                reinterpret_cast<void*>(uintptr_t{0xabc}), static_cast<void*>(nullptr));
  expect_like_c("100%% %.400f", 1.0 / 3);
  expect_like_c("%.300e|%1000d", 1.0, 3);
}

TEST(StrFormat, SizesOfTheWindowsRunTime) {
  str_t s;
  EXPECT_EQ(text_of(s.format(u"%I64d|%I64x|%I32d|%Iu", INT64_C(-1099511627776), UINT64_C(0xffffffffff), -1,
                             size_t{77})),
            u"-1099511627776|ffffffffff|-1|77");
}

TEST(StrFormat, StringsAndCharacters) {
  str_t s;
  // %5.2s first cuts "xyz" to two units and then pads to five. For narrow text the precision
  // counts bytes before decoding, so %.2hs takes just the two bytes of the accented letter.
  s.format(u"%s|%ls|%ws|%hs|%S|%5.2s|%-4s|%.2hs", u"ab", u"cd", u"ef", "g\xC3\xA9", "hi", u"xyz", u"q",
           "\xC3\xA9tat");
  EXPECT_EQ(text_of(s), u"ab|cd|ef|g\u00e9|hi|   xy|q   |\u00e9");
  s.format(u"%c|%lc|%hc|%C|%3c|%-3c|", 0x20AC, 0x41, 'b', 'c', 'd', 'e');
  EXPECT_EQ(text_of(s), u"\u20AC|A|b|c|  d|e  |");
  s.format(u"[%s][%hs]", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr));
  EXPECT_EQ(text_of(s), u"[(null)][(null)]");
  s.format(u"%s \U0001F600", u"caf\u00e9");
  EXPECT_EQ(text_of(s), u"caf\u00e9 \U0001F600");
}

TEST(StrFormat, CountsAndOddSpecifications) {
  str_t s;
  int n = 0;
  short h = 0;
  long long ll = 0;
  // The counts are in UTF-16 units: the accented letter adds one, giving 5 for %lln, although it
  // takes two bytes in UTF-8.
  s.format(u"ab%ncd%hn\u00e9%lln", &n, &h, &ll);
  EXPECT_EQ(text_of(s), u"abcd\u00e9");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(ll, 5);
  // Unknown conversions and a lone percent sign at the end are copied as they stand, and no
  // arguments are passed for them.
  s.format(u"%q|%5y|end%");
  EXPECT_EQ(text_of(s), u"%q|%5y|end%");
  s.format(nullptr);
  EXPECT_TRUE(s.empty());
}

// ---------------------------------------------------------------------------------------
// str_t::format_narrow: the C library's narrow formatter, the result read as UTF-8

TEST(StrFormatNarrow, FormatsAndDecodesUtf8) {
  str_t s(u"previous");
  s.format_narrow("%s=%d %.2f %5s|%-3c|", "\xC3\xA9t\xC3\xA9", 5, 1.5, "ab", 'x');
  EXPECT_EQ(text_of(s), u"\u00e9t\u00e9=5 1.50    ab|x  |");
  s.format_narrow("%s", "");
  EXPECT_TRUE(s.empty());
  // The length is "0." plus 300 digits, and the result must not be cut at some shorter scratch
  // size.
  s.format_narrow("%.300f", 0.5);
  EXPECT_EQ(s.length(), 302);
  s.format_narrow("bad \xFF byte");
  EXPECT_EQ(text_of(s), u"bad \uFFFD byte");
  s.format_narrow(nullptr);
  EXPECT_TRUE(s.empty());
}

}  // namespace
