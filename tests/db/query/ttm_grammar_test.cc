// test-label: query
// Grammar of the query language: statement trees, the texts the geodata layer writes, and
// syntax-error lines.
#include <gtest/gtest.h>

#include <string>

#include "db/query/sqlwhere_driver.h"
#include "db/query/ttm_driver.h"
#include "db/query/ttm_tree.h"

namespace qzd {
namespace {

// The tree is filled only when result is 0; otherwise errors tells what went wrong. Both are
// strings of their own, so they outlive the driver.
struct parsed {
  int result;
  std::string tree;
  std::string errors;
};

// Uses a fresh driver per call and sets text and modes before parsing. The modes are independent:
// mode says whether the input is scanned as code or as a page with text around the code, while
// page_mode changes which select node is built.
parsed parse(std::string_view text, ttm_scan_mode mode = ttm_scan_mode::code, bool page_mode = false) {
  ttm_driver d;
  d.set_text_utf8(text);
  d.set_scan_mode(mode);
  d.page_mode = page_mode;
  const int r = d.parse();
  return {r, r == 0 ? dump_ttm_program(d.program()) : "", d.errors()};
}

// In the trees a leading number is the node's kind, with its children in parentheses and 0 in the
// place of an absent child, as in 41(0) for a bare return. The last argument of a call node is 1
// for a call statement and 0 for a call inside an expression.
TEST(TtmGrammar, StatementTrees) {
  // Nesting shows precedence: a or b xor c and not d groups as a or (b xor (c and (not d))).
  // Operators of equal rank group to the left, so 3 * 4 / 5 is (3 * 4) / 5.
  struct {
    // In quoted strings a doubled quote gives one quote, \x41 and the octal \101 both give A, and
    // \q gives q. A backslash right before the closing quote is dropped and the string still ends
    // there.
    const char* text;
    // Each statement's dump ends with a newline, so start transaction; abort; gives two lines.
    const char* tree;
  } cases[] = {
      {"select r where a = 1 and b > 'x';", "14(35(r, 30(19(a, 1), 21(b, 'x'))), 0)\n"},
      {"select r {a, b} where a > 1;", "14(35(34(r, [a, b], 0), 21(a, 1)), 0)\n"},
      {"select r {ALL BUT a};", "14(34(r, [a], 1), 0)\n"},
      {"select r where a where b;", "14(35(35(r, a), b), 0)\n"},
      {"select r {a} {a};", "14(34(34(r, [a], 0), [a], 0), 0)\n"},
      {"x := 1, y := 2;", "7([13([x], 1), 13([y], 2)])\n"},
      {"commit;", "1(__commit_trx, [], 1)\n"},
      {"commit transaction;", "1(__commit_trx, [], 1)\n"},
      {"start transaction; abort;", "1(__start_trx, [], 1)\n1(__rollback_trx, [], 1)\n"},
      {"call print('a');", "1(print, ['a'], 1)\n"},
      {"select f(1, x);", "14(1(f, [1, x], 0), 0)\n"},
      {"select -2 + 1;", "14(25(27(2), 1), 0)\n"},
      {"select +2 - 3 * 4 / 5;", "14(26(2, 28(29(3, 4), 5)), 0)\n"},
      {"select (1 + 2) * 3;", "14(29(25(1, 2), 3), 0)\n"},
      {"select a or b xor c and not d;", "14(31(a, 32(b, 30(c, 33(d)))), 0)\n"},
      {"select a <> 1 and b >= 2 and c <= 3 and d < 4;",
       "14(30(30(30(20(a, 1), 23(b, 2)), 24(c, 3)), 22(d, 4)), 0)\n"},
      {"select a in b;", "14(0(a, b), 0)\n"},
      {"select r join s union t;", "14(0(37(r, s), t), 0)\n"},
      {"select r where c join s;", "14(37(35(r, c), s), 0)\n"},
      {"select 'a\\tb';", "14('a\\u0009b', 0)\n"},
      {"select 'a\\x41';", "14('aA', 0)\n"},
      {"select 'it''s';", "14('it's', 0)\n"},
      {"select 'C:\\\\temp\\101\\q\\';", "14('C:\\tempAq', 0)\n"},
      {"select 'a\\\rb';", "14('ab', 0)\n"},
      {"select 1.5; select true; select false;", "14(1.5f, 0)\n14(1, 0)\n14(0, 0)\n"},
      {";", "0\n"},
      {"select r rename (PREFIX 'a_' AS 'b_', x AS y);", "14(36(r, [40(1, 'a_', 'b_'), 40(0, x, y)]), 0)\n"},
      {"select \"Loc\" [ \"T\" {\"F\"}, \"U\" ];", "14(38(Loc, [6(T, 34(0, [F], 0)), 6(U, 0)]), 0)\n"},
      {"select [INTEGER:id];", "14([INTEGER:id], 0)\n"},
      {"var n integer; var s char init ('x');", "43(n, 3)\n43(s, 7)\n"},
      {"var t init (5);", "43(t, 5)\n"},
      {"var r real relation { a integer, b char } key { a } key { a, b };",
       "9(r, 5(0, [6(a, 3), 6(b, 7)], 0), [[a], [a, b]])\n"},
      {"if a then x := 1; else x := 2; end if;",
       "44(a, 7([7([13([x], 1)])]), 7([7([13([x], 2)])]))\n"},
      {"while a; x := 1; end while;", "45(a, 7([13([x], 1)]))\n"},
      {"l: do i := 1 to 3; x := i; end do; do i := 1 to 3; x := i; end do;", "l\n0\n"},
      {"for (select r) do { call f(x); };", "46(14(r, 0), 7([1(f, [x], 1)]))\n"},
      {"{ x := 1; };", "7([7([13([x], 1)])])\n"},
      {"return; return 1;", "41(0)\n41(1)\n"},
      {"case; when a then x := 1; end case;", "0\n"},
      {"insert r relation { tuple { a 1 } }; delete r where a = 1; update r set (a := 2);",
       "7([12([r], RELATION)])\n7([16([r], 19(a, 1))])\n7([17([r], 0, [6(a, 2)])])\n"},
      {"create index i of t (a, b) as x hook h { call f(); } with 'o';",
       "10(i, [11(t, [a, b], x, [42(h, [1(f, [], 1)])])], 'o')\n"},
      {"create index of t (a);", "10(0, [11(t, [a], 0, [])], 0)\n"},
      {"select tuple { a 1, b 'x' };", "14(8([6(a, 1), 6(b, 'x')]), 0)\n"},
      {"select joinx (r, s) with 'opt';", "14(47([r, s], 'opt'), 0)\n"},
      {"select r chew { a, b := f(a), c integer } hook \"row\" { call g(a); };",
       "14(39(r, 5(0, [a, 13([b], 1(f, [a], 0)), 6(c, 3)], 0), [42(row, [1(g, [a], 1)])]), 0)\n"},
      {"select count(r); select x from r; select summarize r add (sum(a) as s);",
       "14(COUNT, 0)\n14(x, 0)\n14(SUMMARIZE, 0)\n"},
      {"type t possrep { a integer constraint a > 1 };", "4(t, 0, [5(0, [6(a, 3)], 0)])\n"},
      {"operator f (a integer) returns integer; return a; end operator; drop var x;",
       "OPERATOR\nDROP\n"},
      {"select r order (asc a, desc b);", "14(r, [ASC, DESC])\n"},
  };
  for (const auto& c : cases) {
    const parsed p = parse(c.text);
    // The parser's message is added to the failure text, so a syntax error shows its position and
    // not just an empty tree.
    EXPECT_EQ(p.result, 0) << c.text << "\n" << p.errors;
    EXPECT_EQ(p.tree, c.tree) << c.text;
  }
}

// Page mode turns select node 14 into 15. Text outside the code marks becomes http_puts calls,
// placed among the statements in the order of the page.
TEST(TtmGrammar, PageModeBuildsPageSelectsAndTextCalls) {
  // Code scanning with page mode on: node 15 follows from the flag, not from the way the text is
  // scanned.
  EXPECT_EQ(parse("select r;", ttm_scan_mode::code, true).tree, "15(r, 0)\n");
  const parsed p = parse("x<?ttm select r; ?>y", ttm_scan_mode::page, true);
  EXPECT_EQ(p.result, 0) << p.errors;
  EXPECT_EQ(p.tree, "1(http_puts, ['x'], 1)\n15(r, 0)\n1(http_puts, ['y'], 1)\n");
  // Page scanning with page mode off still turns text into calls, so that part depends on the scan
  // mode.
  EXPECT_EQ(parse("<p>only text</p>", ttm_scan_mode::page).tree, "1(http_puts, ['<p>only text</p>'], 1)\n");
}

TEST(TtmGrammar, FloatsAndBigIntegersKeepTheirValues) {
  // One driver takes several texts in turn; setting new text after the refused one starts over,
  // and the next parse succeeds.
  ttm_driver d;
  d.set_text_utf8("select 10000;");
  ASSERT_EQ(d.parse(), 0);
  EXPECT_EQ(dump_ttm_program(d.program()), "14(10000, 0)\n");
  d.set_text_utf8("select 10000 + -2.5e3 + 1.2.3;");
  EXPECT_EQ(d.parse(), 1);  // one sign only at the start of a sum
  d.set_text_utf8("select 10000 - 2.5e3 + 1.2.3;");
  ASSERT_EQ(d.parse(), 0) << d.errors();
  // An f marks a floating value, so 2.5e3 shows as 2500f while 10000 stays an integer. The sum
  // groups as (10000 - 2500) + 1.2.
  EXPECT_EQ(dump_ttm_program(d.program()), "14(25(26(10000, 2500f), 1.2f), 0)\n");
}

// Positions are line.first-last, counted from 1: in the second case the word matching covers
// columns 14 to 21. At the end of input there is one position just past the text, so select r,
// with 8 characters, fails at 1.9.
TEST(TtmGrammar, SyntaxErrorLines) {
  // Comparisons don't chain, so a second = is refused. A name that opens a statement must be
  // followed by an assignment or a label colon, which is why print needs the word call.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "1.1: syntax error, unexpected $end\n"},
      {"select r not matching s;", "1.14-21: syntax error, unexpected TTM_MATCHING, expecting TTM_IN\n"},
      {"select r\nnot\n  matching s;", "3.3-10: syntax error, unexpected TTM_MATCHING, expecting TTM_IN\n"},
      {"select a = b = c;", "1.14-14: syntax error, unexpected '='\n"},
      {"print('a');", "1.6-6: syntax error, unexpected '(', expecting TTM_ASSIGN or ':'\n"},
      {"select 1 + -2;", "1.12-12: syntax error, unexpected '-'\n"},
      {"select r", "1.9: syntax error, unexpected $end\n"},
      {"select r where", "1.15: syntax error, unexpected $end\n"},
  };
  for (const auto& c : cases) {
    const parsed p = parse(c.text);
    EXPECT_EQ(p.result, 1) << c.text;
    EXPECT_EQ(p.errors, c.error) << c.text;
  }
}

TEST(TtmGrammar, NoTextAndDeepNesting) {
  ttm_driver d;
  // No text has been set yet, which gives -1 and not the 1 of a syntax error.
  EXPECT_EQ(d.parse(), -1);
  // Trees deeper than later stages walk are refused, however the text nests.
  const std::string deep = "select " + std::string(5000, '(') + "1" + std::string(5000, ')') + ";";
  d.set_text_utf8(deep);
  EXPECT_EQ(d.parse(), 0);  // parentheses leave no node
  std::string chain = "select 1";
  // Each + 1 wraps the sum so far in a new node, so 3000 of them make a tree about 3000 levels
  // deep without a single parenthesis.
  for (int i = 0; i < 3000; ++i) chain += " + 1";
  chain += ";";
  d.set_text_utf8(chain);
  EXPECT_EQ(d.parse(), 1);
  // The refusal returns 1 like a syntax error, but its message has no position.
  EXPECT_EQ(d.errors(), "statement nested too deeply\n");
  // The byte FF can't occur in UTF-8. The bad text shows up as -1 from the parse, not as a syntax
  // error.
  d.set_text_utf8("select \"\xFF\";");
  EXPECT_EQ(d.parse(), -1);
  EXPECT_EQ(d.errors(), "invalid UTF-8 text");
}

// The texts the geodata layer writes: draw queries (with and without callback, raster
// tiles), the free-text and custom searches.
TEST(TtmGrammar, GeodataStatementTextsParse) {
  // The uneven spacing matters: numbers are padded, and chew may follow a closing parenthesis
  // directly, so the scanner has to split words without help from spaces.
  const char* texts[] = {
      ("select \"Roads\"  where sp_overlap(\"Shape\",    -12.5000000,  40.25000000,   -3.000000000,  "
       "1.5e+20)chew { \"NAME\":=\"NAME\",\"Shape\":=clip_shape(\"Shape\",    -12.5000000,  "
       "40.25000000,   -3.000000000,  1.5e+20,0.001) }; "),
      "select \"Tiles\"  where sp_overlap(\"Shape\",1,2,3,4)chew { \"Raster\":=\"Raster\",\"Shape\":=\"Shape\" }; ",
      ("select \"Roads\"  where sp_overlap(\"Shape\",1,2,3,4) and ( ( \"POP\">=1000) AND (\"TYPE\"<>2 ) ) "
       "{ \"NAME\", \"Shape\" } chew { \"ret\" integer } hook \"row\" { call my_callback_12(305419896, "
       "\"NAME\", clip_shape(\"Shape\",1,2,3,4,0.5)); };"),
      ("select \"Roads\"  where sp_overlap(\"Shape\",1,2,3,4) AND (\"OID\" = 5 OR \"OID\" = 7)chew { "
       "\"NAME\":=\"NAME\" }; "),
      "select \"Loc\"  where ft_contains([char:par1]);",
      "select \"Loc\" [\"ROADS\" {\"NAME\", \"REF\"}, \"POI\" {\"NAME\"}] where ft_contains([char:par1]);",
  };
  for (const char* t : texts) {
    const parsed p = parse(t);
    EXPECT_EQ(p.result, 0) << t << "\n" << p.errors;
  }
  // Index 4 is the plain ft_contains search on Loc; a text inserted before it would shift which
  // one is checked here.
  const parsed p = parse(texts[4]);
  EXPECT_EQ(p.tree, "14(35(Loc, 1(ft_contains, [[char:par1]], 0)), 0)\n");
}

// Every translation of a layer filter parses as a condition, and string values arrive
// unchanged.
TEST(TtmGrammar, TranslatedFiltersParse) {
  struct {
    // The backslash in C:\temp has to be protected by the translation, because the statement
    // scanner would otherwise read \t as a tab. A list becomes equalities joined by or: A IN (1,
    // 2) gives A = 1 or A = 2.
    const char16_t* clause;
    // A null tree means the translated text just has to parse.
    const char* tree;
  } cases[] = {
      {u"NAME = 'Main'", "14(35(Roads, 19(NAME, 'Main')), 0)\n"},
      {u"NAME = 'it''s'", "14(35(Roads, 19(NAME, 'it's')), 0)\n"},
      {u"P = 'C:\\temp'", "14(35(Roads, 19(P, 'C:\\temp')), 0)\n"},
      {u"A IN (1, 2)", "14(35(Roads, 31(19(A, 1), 19(A, 2))), 0)\n"},
      {u"NAME LIKE 'M%'", "14(35(Roads, 1(LIKE, [NAME, 'M%', 0], 0)), 0)\n"},
      {u"CODE IS NULL", "14(35(Roads, 1(ISNULL, [CODE], 0)), 0)\n"},
      {u"x NOT IN (1) AND NOT (A BETWEEN 1 AND 5)", nullptr},
      {u"-3 < A OR upper([My Field]) = 'X'", nullptr},
      {u"A.B = 1 OR A + 2 * 3 > -1.5e3", nullptr},
  };
  for (const auto& c : cases) {
    SQLWhereDriver w;
    w.set_input(c.clause);
    std::u16string out;
    ASSERT_TRUE(w.translate(out)) << w.error();
    std::string text = "select \"Roads\" where ";
    // Narrowing keeps the low byte of each unit, which is enough because the clauses above are
    // plain ASCII. A clause with other letters would need a real conversion to UTF-8.
    for (char16_t u : out) text += static_cast<char>(u);
    text += ";";
    const parsed p = parse(text);
    EXPECT_EQ(p.result, 0) << text << "\n" << p.errors;
    if (c.tree) EXPECT_EQ(p.tree, c.tree) << text;
  }
}

}  // namespace
}  // namespace qzd
