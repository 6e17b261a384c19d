// Query-language front end: the driver that runs the scanner and the parser over one text
// and keeps the statement tree they build.
//
// Statement tree (arena cells, see db/base/arena.h):
//   node       0x21 word array; word 0 is the node kind (0..47), the words after it are
//              the node's operands as listed in ttm_node_layout (ttm_tree.h)
//   array      0x21 word array of values in source order (possibly empty)
//   name       node of kind 2 {wide name} or kind 3 {wide text of "[TYPE:name]"}
//   integer    boxed integer word (inline for -9999..9999, else a 0x23 cell)
//   float      0x26 cell holding the bits of the double
//   string     0x25 cell of UTF-16 text, escapes resolved
//   keyword    the keyword's upper-case text inside the keyword table (ttm_keyword_text)
// Error lines: "<location>: <message>" where a location is begin line "." begin column,
// then "-" end line "." end column when the end is on another line, or "-" end column when
// only the column differs; the end column printed is the end position minus 1 (at least 1).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "db/base/arena.h"

namespace qzd {

class ttmLexer;

// A position in the text: lines and columns count from 1.
struct ttm_position {
  int line = 1;
  int column = 1;
};

struct ttm_location {
  ttm_position begin;
  ttm_position end;
};

// The location as error lines print it.
std::string format_location(const ttm_location& location);

// What the scanner reads: plain code, or server-page text with code between markers.
enum class ttm_scan_mode { code, page };

class ttm_driver {
 public:
  ttm_driver();
  ~ttm_driver();
  ttm_driver(const ttm_driver&) = delete;
  ttm_driver& operator=(const ttm_driver&) = delete;

  // Copies the text into the arena, clears the error text and starts the scanner on it in
  // plain-code mode.
  void set_text_utf8(std::string_view text);
  // Sets the scanner's start condition (after set_text_utf8).
  void set_scan_mode(ttm_scan_mode mode);

  // Parses the text: 0 accepted, 1 syntax error (errors() holds the line), -1 when there is
  // no text or an engine error was raised while parsing (errors() holds its message).
  int parse();

  // The statements of the last accepted parse in source order (a word array), or null.
  const cell_word_t* program() const { return program_; }
  // The last error line, "" when none.
  const std::string& errors() const { return errors_; }

  arena_t& arena() { return arena_; }
  ttmLexer& lexer() { return *lexer_; }

  // SELECT builds kind 15 (rows run through, none sent) instead of kind 14.
  bool page_mode = false;

  // Error output of the scanner and parser: replaces the error text by one line.
  void error_output(const ttm_location& location, std::string_view message);

  // Tree building for the grammar's actions.
  cell_word_t node(std::initializer_list<cell_word_t> words);
  // Adds a value in front of a list under construction (lists are built newest first).
  cell_word_t push(cell_word_t list, cell_word_t value);
  // The word array of a list in source order (empty for the empty list).
  cell_word_t array(cell_word_t list);
  cell_word_t one(cell_word_t value);
  cell_word_t block(cell_word_t list) { return node({7, array(list)}); }
  cell_word_t box(cell_word_t value);
  // Name node of an identifier's UTF-8 text: kind 3 when it begins with '[', else kind 2.
  cell_word_t name(cell_word_t text);
  // Wide cell of a string literal's text with escapes and doubled quotes resolved.
  cell_word_t string_literal(cell_word_t text);
  cell_word_t float_literal(cell_word_t bits);
  // Call node (kind 1) of a built-in procedure by name.
  cell_word_t call(const char16_t* name, cell_word_t args, int statement_flag);
  // The invocation node with its statement flag set (CALL).
  cell_word_t as_statement_call(cell_word_t invocation);
  void set_program(cell_word_t list) { program_list_ = list; }

 private:
  arena_t arena_;
  std::unique_ptr<ttmLexer> lexer_;
  const char* text_ = nullptr;
  size_t length_ = 0;
  bool has_text_ = false;
  cell_word_t program_list_ = 0;
  const cell_word_t* program_ = nullptr;
  std::string errors_;
};

// UTF-16 cell of at most `max_units` units of the UTF-8 bytes (cut at a whole character);
// raises "invalid UTF-8 text" when the bytes do not decode.
char16_t* utf8_to_wide_cell(arena_t& arena, const char* bytes, size_t length, size_t max_units);

}  // namespace qzd
