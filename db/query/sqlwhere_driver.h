// SQL WHERE translator: turns the attribute condition of a layer filter (SQL, such as
// NAME = 'Main' AND POP > 1000) into the equivalent condition of the query language.
//
// Tree node (arena record): {type, text (UTF-8), left, right, list (word array of nodes),
// depth}. Types share the token numbers:
//   40 parentheses   42 43 45 47 * + - /   258 OR   259 AND   260 NOT   261 comparison
//   264 column name  267 LIKE / NOT LIKE   269 IN   273 function, ISNULL, NOT ISNULL
//   279 literal
// Emitted text per node:
//   parentheses  " ( " x " ) "            OR   " ( " l ") OR (" r " ) "
//   NOT          " NOT (" x " ) "          AND  " ( " l ") AND (" r " ) "
//   comparison   l op r                    arithmetic  l op r, or op x
//   column       '"' name '"'              literal     its text
//   LIKE         text " ( " value "," pattern ", 0)"
//   IN           " ( " v " = " a " OR " v " = " b ... " ) "
//   function     text " ( " a "," b ... " ) "
//
// The clause is outside input (map documents, search text), so the translation admits only
// what a filter needs: function calls only of the side-effect-free scalar functions, names
// without double quotes, string values re-quoted with their apostrophes doubled and their
// backslashes escaped. Anything else is an error the caller reports; an untranslatable
// clause never becomes "no condition".
#pragma once

#include <string>
#include <string_view>

#include "db/base/arena.h"

namespace qzd {

class SQLWhereDriver {
 public:
  SQLWhereDriver() = default;
  virtual ~SQLWhereDriver() = default;
  SQLWhereDriver(const SQLWhereDriver&) = delete;
  SQLWhereDriver& operator=(const SQLWhereDriver&) = delete;

  void set_input(std::u16string_view clause);
  // True with the query-language condition in `out`; false with `out` empty and error()
  // naming the fault ("syntax error", "Missing quote", ...).
  bool translate(std::u16string& out);
  const std::string& error() const { return error_; }

  // The scanner: next token number, 0 at the end of the clause.
  int lex(cell_word_t* value);

  // Tree building for the grammar's actions.
  cell_word_t binary(int type, const char* text, cell_word_t left, cell_word_t right);
  cell_word_t unary(int type, const char* text, cell_word_t operand);
  cell_word_t comparison(cell_word_t op, cell_word_t left, cell_word_t right);
  cell_word_t like(const char* text, cell_word_t value, cell_word_t pattern);
  cell_word_t in(cell_word_t value, cell_word_t list);
  cell_word_t push(cell_word_t list, cell_word_t node);
  cell_word_t function(cell_word_t name, cell_word_t args);
  cell_word_t string_literal(cell_word_t text);
  cell_word_t literal(cell_word_t text);
  cell_word_t null_literal();
  cell_word_t column(cell_word_t name);
  cell_word_t join(cell_word_t a, cell_word_t b);
  void set_root(cell_word_t node) { root_ = node; }
  // Error report of the scanner and parser: the first report is kept.
  void report(std::string_view message);

  // The wildcard pairs applied to string literals of a LIKE pattern.
  char like_any_from = '%', like_any_to = '%', like_one_from = '_', like_one_to = '_';

 private:
  struct node_t;
  node_t* make(int type, const char* text, node_t* left, node_t* right);
  const char* copy(std::string_view text);
  cell_word_t quoted_name(char close);
  void map_like_pattern(node_t* node);
  void emit(const node_t* node);

  std::string text_;
  size_t position_ = 0;
  arena_t arena_;
  cell_word_t root_ = 0;
  std::string output_;
  std::string error_;
};

}  // namespace qzd
