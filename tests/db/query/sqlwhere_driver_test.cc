// test-label: query
// SQL WHERE translator: the translations byte for byte, and the clauses it refuses.
#include <gtest/gtest.h>

#include <string>

#include "db/query/sqlwhere_driver.h"

namespace qzd {
namespace {

// Feeds WHERE clauses to SQLWhereDriver and compares the success flag, output text and error
// message with expected values. The table tests and the depth test go through translate(), which
// builds a new driver for each clause, so no case can depend on the one before it. The last test
// instead keeps one driver across a failure and a success, to show that no state carries over. A
// success must leave the error empty, and a refusal must leave the text empty.
struct translation {
  bool ok;
  std::string text;
  std::string error;
};

translation translate(std::u16string_view clause) {
  SQLWhereDriver d;
  d.set_input(clause);
  // Starts non-empty so that a refusal which leaves the output untouched shows up as "stale"
  // instead of passing as empty text.
  std::u16string out = u"stale";
  const bool ok = d.translate(out);
  std::string text;
  for (char16_t u : out) text += u < 0x80 ? static_cast<char>(u) : '?';
  return {ok, text, d.error()};
}

TEST(SqlWhere, Translations) {
  struct {
    const char16_t* clause;
    const char* text;
  } cases[] = {
      {u"NAME = 'Main'", "\"NAME\"='Main'"},
      {u"POP >= 1000 AND TYPE <> 2", " ( \"POP\">=1000) AND (\"TYPE\"<>2 ) "},
      {u"A IN (1, 2)", " ( \"A\" = 1 OR \"A\" = 2 ) "},
      {u"NAME LIKE 'M%'", " LIKE  ( \"NAME\",'M%', 0)"},
      {u"A BETWEEN 1 AND 5", " ( \"A\">=1) AND (\"A\"<=5 ) "},
      {u"CODE IS NULL", " ISNULL  ( \"CODE\" ) "},
      {u"[My Field] = 1", "\"My Field\"=1"},
      // Edge cases.
      {u"name like 'a%'", " LIKE  ( \"name\",'a%', 0)"},
      {u"NAME NOT LIKE '_b'", " NOT LIKE  ( \"NAME\",'_b', 0)"},
      {u"BETWEENX = 1", "\"BETWEENX\"=1"},
      {u"A <>= 1", "\"A\"<=1"},
      {u"A<B", "\"A\"<\"B\""},
      {u"A>B", "\"A\">\"B\""},
      {u"x NOT IN (1)", " NOT ( ( \"x\" = 1 )  ) "},
      {u"-3 < A", " - 3<\"A\""},
      {u"A.B = 1", "\"A.B\"=1"},
      {u"S.T.U.V = 1", "\"S.T.U.V\"=1"},
      {u"\"Quoted Name\" = .5", "\"Quoted Name\"=.5"},
      {u"A NOT BETWEEN 1 AND 5", " ( \"A\"<1) OR (\"A\">5 ) "},
      {u"CODE IS NOT NULL", " NOT ISNULL  ( \"CODE\" ) "},
      {u"NOT A = 1", " NOT (\"A\"=1 ) "},
      {u"(A = 1)", " ( \"A\"=1 ) "},
      {u"A = 1 OR B = 2 AND C = 3", " ( \"A\"=1) OR ( ( \"B\"=2) AND (\"C\"=3 )  ) "},
      {u"A + 2 * (3 - B) / 4 > 1e3", "\"A\" + 2 *  ( 3 - \"B\" )  / 4>1e3"},
      {u"+A = 1", " + \"A\"=1"},
      {u"D = DATE '2020-01-01'", "\"D\"='2020-01-01'"},
      {u"A = NULL", "\"A\"=0"},
      {u"upper(NAME) = 'X' AND mod(A, 2) = 1", " ( upper ( \"NAME\" ) ='X') AND (mod ( \"A\",2 ) =1 ) "},
      {u"Round(A, 1) > 0 OR sign() = 1", " ( Round ( \"A\",1 ) >0) OR (sign (  ) =1 ) "},
      {u"A", "\"A\""},
      // Apostrophes and backslashes reach the query language as the same value.
      {u"NAME = 'it''s'", "\"NAME\"='it''s'"},
      {u"P = 'C:\\temp'", "\"P\"='C:\\\\temp'"},
      {u"N = ''", "\"N\"=''"},
      {u"N = '\u00e9'", "\"N\"='?'"},
  };
  for (const auto& c : cases) {
    const translation t = translate(c.clause);
    EXPECT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.error, "");
  }
}

TEST(SqlWhere, RefusedClausesAreErrorsWithEmptyText) {
  struct {
    // Holds a string, not a pointer, because one clause contains a NUL. Its 15 units are "A = 1",
    // the NUL and " OR B = 2"; read through a pointer it would end after five units and become a
    // valid clause.
    std::u16string clause;
    const char* error;
  } cases[] = {
      {u"", "syntax error"},
      {u"   ", "syntax error"},
      {u"A = B = C", "syntax error"},
      {u"A IN ()", "syntax error"},
      {u"SELECT", "syntax error"},
      {u"A = 1;", "syntax error"},
      {u"A = 1 # 2", "syntax error"},
      {u"A = 1) ; call exec('x'); --", "syntax error"},
      {std::u16string(u"A = 1\0 OR B = 2", 15), "syntax error"},
      {u"NAME = 'open", "Missing quote"},
      {u"NAME = 'two\nlines'", "Missing quote"},
      {u"[open = 1", "Missing quote"},
      {u"\"open = 1", "Missing quote"},
      {u"[a\nb] = 1", "Missing quote"},
      {u"[My\"Field] = 1", "illegal character in name"},
      {u"[a\tb] = 1", "illegal character in name"},
      {u"exec('x') = 1", "function not allowed in a filter"},
      {u"\"exec\"('x') = 1", "function not allowed in a filter"},
      {u"hti_free(1) = 0", "function not allowed in a filter"},
      {u"__checkpoint() = 0", "function not allowed in a filter"},
      {u"my_callback_1(1) = 0", "function not allowed in a filter"},
      {u"A.upper(N) = 'X'", "function not allowed in a filter"},
      {u"[upper\") ; x (\"](N) = 1", "illegal character in name"},
  };
  for (const auto& c : cases) {
    const translation t = translate(c.clause);
    EXPECT_FALSE(t.ok) << t.text;
    // Depends on the "stale" start value in translate(): the driver has to clear the output itself
    // when it refuses a clause.
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(t.error, c.error);
  }
}

TEST(SqlWhere, DeepClausesAreRefusedNotOverflowed) {
  const auto nested = [](int depth) {
    return std::u16string(static_cast<size_t>(depth), u'(') + u"A = 1" + std::u16string(static_cast<size_t>(depth), u')');
  };
  // The limit lies somewhere between 150 and 250 parentheses. The 100000 case checks that refusal
  // comes before the recursion can exhaust the stack.
  EXPECT_TRUE(translate(nested(150)).ok);
  EXPECT_EQ(translate(nested(250)).error, "clause nested too deeply");
  EXPECT_EQ(translate(nested(100000)).error, "clause nested too deeply");
  // A chain of one operator is a flat list, however long.
  std::u16string chain = u"A = 1";
  // Gives 100001 comparisons with no parentheses. If each OR added a level, this would hit the
  // same depth limit as nested().
  for (int i = 0; i < 100000; ++i) chain += u" OR A = 1";
  EXPECT_TRUE(translate(chain).ok);
  // Prefix NOTs nest without any parentheses, so the depth limit has to count them too.
  std::u16string nots;
  for (int i = 0; i < 100000; ++i) nots += u"NOT ";
  EXPECT_EQ(translate(nots + u"A").error, "clause nested too deeply");
}

TEST(SqlWhere, DriverTranslatesAgainAfterAFailure) {
  SQLWhereDriver d;
  std::u16string out;
  d.set_input(u"A = 'x");
  EXPECT_FALSE(d.translate(out));
  // Replaces the unfinished clause on the same driver. The checks below fail if the old input, the
  // "Missing quote" error or earlier output survives into the second run.
  d.set_input(u"A = 'x'");
  EXPECT_TRUE(d.translate(out));
  EXPECT_EQ(out, u"\"A\"='x'");
  EXPECT_EQ(d.error(), "");
}

}  // namespace
}  // namespace qzd
