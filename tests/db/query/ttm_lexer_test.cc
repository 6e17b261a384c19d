// test-label: query
// Scanner of the query language: token numbers, the keyword table, the rules of plain code
// and server-page text, and token locations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/query/ttm_driver.h"
#include "db/query/ttm_grammar.hh"
#include "db/query/ttm_lexer.h"

namespace qzd {
namespace {

using tok = yy::ttm_parser::token;

// Position is meaning here: entry i must have token kTtmFirstKeyword + i, so the 111 words run
// from ABORT at 258 to XOR at 368. The order is not strictly alphabetical (BOOLEAN before BLOB,
// HOOK after RETURNS); sorting the list or inserting a word shifts the expected number of each
// later entry.
const char* const kKeywords[] = {
    "ABORT", "ADD", "ALL", "AND", "AS", "ASC", "AVG", "AVGD", "BEGIN", "BOOLEAN", "BLOB", "BUT",
    "BY", "CALL", "CASE", "CHAR", "CHARACTER", "CHEW", "COMMIT", "COMPOSE", "CONSTRAINT",
    "COUNT", "COUNTD", "CREATE", "D_UNION", "DECIMAL", "DELETE", "DESC", "DIVIDEBY", "DO",
    "DROP", "ELSE", "END", "EXACTLY", "EXACTLYD", "EXTEND", "FALSE", "FOR", "FROM", "GROUP",
    "IF", "IN", "INDEX", "INIT", "INSERT", "INTEGER", "INTERSECT", "JOIN", "JOINX", "KEY",
    "LEAVE", "MATCHING", "MAX", "MIN", "MINUS", "NOT", "NOT_IN", "OF", "OPERATOR", "OR",
    "ORDER", "ORDINAL", "PER", "POSSREP", "PREFIX", "PRIVATE", "PROPER", "PUBLIC", "RATIONAL",
    "REAL", "RELATION", "RENAME", "RETURN", "RETURNS", "HOOK", "SAME_HEADING_AS",
    "SAME_TYPE_AS", "SELECT", "SEMIJOIN", "SEMIMINUS", "SET", "SHAPE", "START", "SUBSET",
    "SUFFIX", "SUM", "SUMD", "SUMMARIZE", "SUPERSET", "TABLE_DEE", "TABLE_DUM", "TCLOSE",
    "THEN", "TO", "TRANSACTION", "TRUE", "TUPLE", "TYPE", "UNGROUP", "UNION", "UNWRAP",
    "UPDATE", "UPDATES", "VAR", "VIRTUAL", "WHEN", "WHERE", "WHILE", "WITH", "WRAP", "XOR"};

TEST(TtmTokens, ParserAndScannerAgreeOnTokenNumbers) {
  // The checks in this test are made at compile time, so a mismatch between the parser's enum and
  // the scanner's constants stops the build.
  static_assert(tok::TTM_ABORT == 258 && tok::TTM_XOR == 368);
  static_assert(tok::TTM_THE_ == kTtmThe && tok::TTM_NEQ == kTtmNeq && tok::TTM_GE == kTtmGe &&
                tok::TTM_LE == kTtmLe && tok::TTM_ASSIGN == kTtmAssign);
  static_assert(tok::TTM_FLOAT_LITERAL == 374 && tok::TTM_IDENTIFIER == 375 &&
                tok::TTM_STRING_LITERAL == 376 && tok::TTM_INTEGER_LITERAL == 377 &&
                tok::TTM_DECIMAL_LITERAL == 378 && tok::TTM_HTMLSTR == 379 &&
                tok::TTM_LEXICAL_ERROR == 380 && tok::TTM_EOF == 0);
  // Ties the list above to the scanner's count; the loops below index kKeywords up to
  // kTtmKeywordCount.
  static_assert(std::size(kKeywords) == kTtmKeywordCount);
}

TEST(TtmTokens, KeywordsInTableOrderAnyCase) {
  for (int i = 0; i < kTtmKeywordCount; ++i) {
    const std::string word = kKeywords[i];
    EXPECT_EQ(ttm_keyword_token(word), kTtmFirstKeyword + i) << word;
    std::string lower = word;
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ttm_keyword_token(lower), kTtmFirstKeyword + i) << lower;
    ASSERT_NE(ttm_keyword_text(kTtmFirstKeyword + i), nullptr);
    EXPECT_STREQ(ttm_keyword_text(kTtmFirstKeyword + i), kKeywords[i]);
    // Recognition goes by address, not spelling: the table's own pointer is accepted, while the
    // equal literal "SELECT" at the end of this test is not.
    EXPECT_TRUE(is_ttm_keyword_text(ttm_keyword_text(kTtmFirstKeyword + i)));
  }
  // A longer word and a cut-off one both miss, so the whole word has to match. The miss value 0 is
  // also the number of TTM_EOF.
  EXPECT_EQ(ttm_keyword_token("same_heading_asx"), 0);
  EXPECT_EQ(ttm_keyword_token("SELEC"), 0);
  EXPECT_EQ(ttm_keyword_token(""), 0);
  // 257 and 369 are the neighbours just outside the keyword range 258 to 368.
  EXPECT_EQ(ttm_keyword_text(257), nullptr);
  EXPECT_EQ(ttm_keyword_text(369), nullptr);
  EXPECT_FALSE(is_ttm_keyword_text("SELECT"));
}

// The meaning of value depends on token: a pointer to text, an integer, or the bits of a double.
// It owns nothing, so the driver that produced it should outlive its use.
struct scanned {
  int token;
  cell_word_t value;
  ttm_location location;
};

std::vector<scanned> scan_all(ttm_driver& d, std::string_view text, ttm_scan_mode mode) {
  d.set_text_utf8(text);
  d.set_scan_mode(mode);
  std::vector<scanned> out;
  // The bound keeps a scanner that never reports the end from hanging the test.
  for (int guard = 0; guard < 10000; ++guard) {
    // Zeroed each round, so a token that sets no value does not show the one before it.
    scanned s{};
    s.token = d.lexer().scan(&s.value, &s.location);
    if (s.token == 0) break;
    out.push_back(s);
  }
  return out;
}

// Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
std::string narrow(const char16_t* w) {
  std::string s;
  for (; *w; ++w) s += *w < 0x80 ? static_cast<char>(*w) : '?';
  return s;
}

// The tokens as text: KW:SELECT, ID:x, STR:x, INT:1, FLT:1.5, HTML:x, NEQ, '(' ...
std::string describe(std::string_view text, ttm_scan_mode mode = ttm_scan_mode::code) {
  ttm_driver d;
  std::string out;
  for (const scanned& s : scan_all(d, text, mode)) {
    if (!out.empty()) out += ' ';
    // The cast happens before the token is known; the pointer is read only in the keyword,
    // identifier and string branches.
    const auto* chars = reinterpret_cast<const char*>(s.value);
    if (s.token >= kTtmFirstKeyword && s.token < kTtmFirstKeyword + kTtmKeywordCount) {
      out += std::string("KW:") + chars;
    } else if (s.token == kTtmIdentifier) {
      out += std::string("ID:") + chars;
    } else if (s.token == kTtmStringLiteral) {
      out += std::string("STR:") + chars;
    } else if (s.token == kTtmIntegerLiteral) {
      out += "INT:" + std::to_string(s.value);
    } else if (s.token == kTtmFloatLiteral) {
      double v;
      // The word carries the double's bit pattern. A numeric conversion would turn those bits into
      // a huge integer value, so the bytes are copied.
      std::memcpy(&v, &s.value, sizeof v);
      char buf[32];
      std::snprintf(buf, sizeof buf, "FLT:%g", v);
      out += buf;
    } else if (s.token == kTtmHtmlstr) {
      out += "HTML:" + narrow(reinterpret_cast<const char16_t*>(s.value));
    } else if (s.token == kTtmNeq) {
      out += "NEQ";
    } else if (s.token == kTtmLe) {
      out += "LE";
    } else if (s.token == kTtmGe) {
      out += "GE";
    } else if (s.token == kTtmAssign) {
      out += "ASSIGN";
    } else if (s.token < 256) {
      // A one-character token is numbered by its own character code, which keeps it below the
      // named tokens.
      out += std::string("'") + static_cast<char>(s.token) + "'";
    } else {
      out += "?" + std::to_string(s.token);
    }
  }
  return out;
}

// Quoting makes even a keyword an identifier, and a doubled apostrophe stays doubled in the string
// value. A quote left open on its line is dropped and the rest is read as plain code. Characters
// without a rule, such as | or $, separate words and give no token.
TEST(TtmScanner, PlainCodeRules) {
  // In 1.2.3 the value stops before the second point, giving 1.2, and no further token follows. An
  // integer too large for 32 bits is held at 2147483647. [CHAR:name] is one identifier only
  // without inner spaces; with them it falls into five tokens.
  struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"select SELECT SeLeCt \"select\"", "KW:SELECT KW:SELECT KW:SELECT ID:select"},
      {"x<>y", "ID:x NEQ ID:y"},
      {"a:=1", "ID:a ASSIGN INT:1"},
      {"<= >= := <>", "LE GE ASSIGN NEQ"},
      {"!(),;{}*+=]-./:< >[", "'!' '(' ')' ',' ';' '{' '}' '*' '+' '=' ']' '-' '.' '/' ':' '<' '>' '['"},
      {"'it''s'", "STR:it''s"},
      {"1. .5 1e3 2.5E-1", "FLT:1 FLT:0.5 FLT:1000 FLT:0.25"},
      {"1e", "INT:1 ID:e"},
      {"1.2.3", "FLT:1.2"},
      {"1..", "FLT:1"},
      {"[CHAR:name]", "ID:[CHAR:name]"},
      {"[CHAR : name]", "'[' KW:CHAR ':' ID:name ']'"},
      {"x -- comment ; y\nz", "ID:x ID:z"},
      {"a /* b\nc */ d", "ID:a ID:d"},
      {"a /* never closed", "ID:a"},
      {"same_heading_asx same_heading_as", "ID:same_heading_asx KW:SAME_HEADING_AS"},
      {"a|b#c$d%e&f@g^h~i\\j?k\r", "ID:a ID:b ID:c ID:d ID:e ID:f ID:g ID:h ID:i ID:j ID:k"},
      {"\"unterminated", "ID:unterminated"},
      {"'open", "ID:open"},
      {"\"two\nlines\"", "ID:two ID:lines"},
      {"\xC3\xA9t\xC3\xA9", "ID:t"},
      {"\"\xC3\xA9t\xC3\xA9\"", "ID:\xC3\xA9t\xC3\xA9"},
      {"99999999999 2147483647", "INT:2147483647 INT:2147483647"},
      {"\"A B\"", "ID:A B"},
      {"_x1 x_2", "ID:_x1 ID:x_2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.tokens) << c.text;
}

// The opening tag is matched in lower case only. A page that starts with it still yields an empty
// HTML token first, but an empty page yields none. The short forms <?= and <?V give '=', while <?/
// and <?U give '/'.
TEST(TtmScanner, PageTextRules) {
  struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"<p>hello</p><?ttm print('x'); ?><br>",
       "HTML:<p>hello</p> ID:print '(' STR:x ')' ';' HTML:<br>"},
      {"<?TTM x", "HTML:<?TTM x"},
      {"a\nb\r\nc<?ttm", "HTML:a\nb\r\nc"},
      {"<?ttm x ?>", "HTML: ID:x"},
      {"x<?=1", "HTML:x '=' INT:1"},
      {"x<?V1", "HTML:x '=' INT:1"},
      {"x<?/1", "HTML:x '/' INT:1"},
      {"x<?U1", "HTML:x '/' INT:1"},
      {"a<b <?t", "HTML:a<b <?t"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.text, ttm_scan_mode::page), c.tokens) << c.text;
}

// Of the 1500 letters the first 1024 stay; the other 476 and the newline fall past the limit. The
// count starts again on the next line, so b is kept in the same token.
TEST(TtmScanner, PageChunksKeepAtMost1024UnitsPerLine) {
  const std::string line(1500, 'a');
  const std::string text = line + "\n" + "b";
  const std::string tokens = describe(text, ttm_scan_mode::page);
  EXPECT_EQ(tokens, "HTML:" + std::string(1024, 'a') + "b");
}

TEST(TtmScanner, LocationsCountLinesAndColumns) {
  ttm_driver d;
  const auto tokens = scan_all(d, "select  x\n/*a\nb\nc*/\n  y := 12", ttm_scan_mode::code);
  // Stops here on a wrong count, because the loop indexes the five expected rows by token.
  ASSERT_EQ(tokens.size(), 5u);
  const int expected[][4] = {{1, 1, 1, 7}, {1, 9, 1, 10}, {5, 3, 5, 4}, {5, 5, 5, 7}, {5, 8, 5, 10}};
  for (size_t i = 0; i < tokens.size(); ++i) {
    const ttm_location& l = tokens[i].location;
    EXPECT_EQ(l.begin.line, expected[i][0]) << i;
    EXPECT_EQ(l.begin.column, expected[i][1]) << i;
    EXPECT_EQ(l.end.line, expected[i][2]) << i;
    EXPECT_EQ(l.end.column, expected[i][3]) << i;
  }
}

// The printed end is the last column inside the range, so 8 to 9 prints as 1.8-8. An end at column
// 1 stays 1 instead of becoming 0, and the end line appears only when it differs from the first.
TEST(TtmScanner, LocationFormat) {
  struct {
    ttm_location location;
    const char* text;
  } cases[] = {
      {{{1, 1}, {1, 1}}, "1.1"},
      {{{1, 8}, {1, 9}}, "1.8-8"},
      {{{1, 14}, {1, 22}}, "1.14-21"},
      {{{2, 3}, {4, 1}}, "2.3-4.1"},
      {{{2, 3}, {4, 6}}, "2.3-4.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_location(c.location), c.text) << c.text;
}

}  // namespace
}  // namespace qzd
