// test-label: cards
// Template conversion and the for-in rewrite: exact script texts.

#include "cards/template_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Pexlor::Cards::rewrite_for_in;
using Pexlor::Cards::template_to_script;
using sunvex::str_t;

std::u16string convert(const char16_t* text) { return std::u16string(template_to_script(str_t(text)).view()); }
std::u16string rewrite(const char16_t* text) { return std::u16string(rewrite_for_in(str_t(text)).view()); }

// Text outside a block becomes an echo call with its apostrophes escaped, and code inside a block
// is copied. A template line's end appears twice: as \r\n within the echoed text and as a real
// line end in the script. Inside a block, only the real one is written.
TEST(TemplateToScript, ConvertsTextAndCodeAsTheLinesGo) {
  struct Case {
    const char16_t* name;
    const char16_t* input;
    const char16_t* script;
  };
  // Whatever line end the input uses, the script gets \r\n. Backslashes are not doubled, so a\tb
  // in a template is echoed with a tab. The empty block adds nothing, not even the separating line
  // feed.
  const Case cases[] = {
      // A block without its own semicolon is ended by a line feed before the next echo.
      {u"bold sum", u"<b><%echo(1+1)%></b>", u"echo('<b>');echo(1+1)\necho('</b>\\r\\n');\r\n"},
      {u"apostrophe", u"It's", u"echo('It\\'s\\r\\n');\r\n"},
      {u"lone line feeds end lines", u"a\nb", u"echo('a\\r\\n');\r\necho('b\\r\\n');\r\n"},
      {u"lone carriage returns end lines", u"a\rb\r", u"echo('a\\r\\n');\r\necho('b\\r\\n');\r\n"},
      {u"mixed ends, blank lines vanish", u"a\n\r\n\rb\r\n\n", u"echo('a\\r\\n');\r\necho('b\\r\\n');\r\n"},
      {u"a block spanning lines with line feeds", u"<% var s = 'a' +\n'b'; %>x",
       u" var s = 'a' +\r\n'b'; \necho('x\\r\\n');\r\n"},
      {u"blank lines vanish", u"a\r\n\r\nb\r\n", u"echo('a\\r\\n');\r\necho('b\\r\\n');\r\n"},
      {u"a block spanning lines", u"<% var a = 1;\r\nvar b = 2; %>x",
       u" var a = 1;\r\nvar b = 2; \necho('x\\r\\n');\r\n"},
      {u"a line ending right after the block", u"<% var a = 1; %>", u" var a = 1; \necho('\\r\\n');\r\n"},
      {u"backslashes stay", u"a\\tb", u"echo('a\\tb\\r\\n');\r\n"},
      {u"two blocks in a row", u"<%a()%><%b()%>", u"a()\nb()\necho('\\r\\n');\r\n"},
      {u"empty block", u"x<%%>y", u"echo('x');echo('y\\r\\n');\r\n"},
      {u"unclosed block", u"x<% f()", u"echo('x'); f()\r\n"},
      {u"empty template", u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.input), std::u16string(c.script)) << testing::PrintToString(std::u16string(c.name));
}

// The loop variable is assigned in the loop's condition, as ((x = __it1.v), true). The trailing
// true keeps a value such as 0 or an empty text from ending the loop; only step() does that. The
// last argument of __forin is true for "for each" and false for a plain for-in.
TEST(RewriteForIn, RewritesIterationHeadersOnly) {
  struct Case {
    const char16_t* input;
    const char16_t* output;
  };
  // Iterators are numbered through the text, so a loop inside another gets __it2 and does not
  // overwrite the outer __it1. An "in" within inner parentheses, as in f(c in d), does not split
  // the header.
  const Case cases[] = {
      {u"for (var x in o) f(x);",
       u"for (var x, __it1 = __forin(( o), false); __it1.step() && ((x = __it1.v), true); ) f(x);"},
      {u"for (x in DB.Tables) {}",
       u"for (var __it1 = __forin(( DB.Tables), false); __it1.step() && ((x = __it1.v), true); ) {}"},
      {u"for each (var v in list) {}",
       u"for (var v, __it1 = __forin(( list), true); __it1.step() && ((v = __it1.v), true); ) {}"},
      {u"for (a.b in f(c in d)) {}",
       u"for (var __it1 = __forin(( f(c in d)), false); __it1.step() && ((a.b = __it1.v), true); ) {}"},
      // Left alone: C-style loops, strings, comments, regular expressions, member names.
      {u"for (var i = 0; i < n; i++) {}", u"for (var i = 0; i < n; i++) {}"},
      {u"var s = 'for (x in y)'; // for (x in y)\n/* for (x in y) */", u"var s = 'for (x in y)'; // for (x in y)\n/* for (x in y) */"},
      {u"var r = /for (x in y)/g;", u"var r = /for (x in y)/g;"},
      {u"o.for (x in y)", u"o.for (x in y)"},
      {u"for (var k in o) for (var j in k) {}",
       u"for (var k, __it1 = __forin(( o), false); __it1.step() && ((k = __it1.v), true); ) "
       u"for (var j, __it2 = __forin(( k), false); __it2.step() && ((j = __it2.v), true); ) {}"},
      {u"for (", u"for ("},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.input), std::u16string(c.output));
}

TEST(RewriteForIn, CraftedTextsStayCheap) {
  // Many unclosed headers: each would scan to the end.
  std::u16string unclosed;
  // This makes 140000 characters. Scanning from each header to the end would take about 20000 *
  // 70000 = 1.4 billion steps.
  for (int i = 0; i < 20000; ++i) unclosed += u"for (x ";
  // No header is complete, so the text must come back unchanged.
  EXPECT_EQ(rewrite(unclosed.c_str()), unclosed);
  // Headers nested in headers: the rewrite stops going deeper and stays valid text.
  std::u16string nested;
  // Each header opens two parentheses and places the next one inside its own iterated expression;
  // the second loop closes them in pairs.
  for (int i = 0; i < 2000; ++i) nested += u"for (x in (";
  nested += u"y";
  for (int i = 0; i < 2000; ++i) nested += u")) ;";
  const std::u16string out = rewrite(nested.c_str());
  // The blank after the name matters: without it, "__it1" would also match "__it10".
  EXPECT_NE(out.find(u"__it1 "), std::u16string::npos);
  // Of the 2000 headers, fewer than forty are rewritten.
  EXPECT_EQ(out.find(u"__it40 "), std::u16string::npos);
}

}  // namespace
