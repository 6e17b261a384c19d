/*
 * Turns statement text into a tree of word arrays, all allocated in the driver's arena. Text must
 * be set first; parse then runs the parser over the lexer's input, and a result is published only
 * once the finished tree has passed the depth check. The builder functions make the nodes: a word
 * in them holds either a plain number or the address of another cell, and lists grow newest first
 * until they are turned into arrays. Failed allocations and bad text are raised as engine errors
 * instead of being returned.
 */
#include "db/query/ttm_driver.h"

#include <cstring>
#include <vector>

#include "core/engine_error.h"
#include "db/query/ttm_grammar.hh"
#include "db/query/ttm_lexer.h"
#include "db/query/ttm_tree.h"
#include "db/base/engine_text.h"

namespace qzd {

namespace {

// Deepest statement tree accepted; later stages walk trees recursively.
constexpr size_t kMaxProgramDepth = 1000;
// Counted in UTF-16 units before escapes are resolved, so \x41 uses four of them. Names share this
// limit.
constexpr size_t kMaxLiteralUnits = 1024;

// The -1 for anything but a hex digit is what ends the \x loop in unescape.
int hex_value(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves the escapes of a string literal in place; returns the new unit count. Two
// single quotes stand for one, as the scanner reads them.
size_t unescape(char16_t* s, size_t n) {
  // Writing in place works because every branch reads at least as many units as it writes, so out
  // never passes i.
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    const char16_t c = s[i];
    if (c == '\'' && i + 1 < n && s[i + 1] == '\'') {
      s[out++] = '\'';
      i += 2;
      continue;
    }
    if (c != '\\') {
      s[out++] = c;
      ++i;
      continue;
    }
    if (++i == n) break;  // a backslash at the very end is dropped
    const char16_t e = s[i++];
    switch (e) {
      case '\n':
      case '\r':
        break;
      case 'a': s[out++] = 7; break;
      case 'b': s[out++] = 8; break;
      case 't': s[out++] = 9; break;
      case 'n': s[out++] = 10; break;
      case 'v': s[out++] = 11; break;
      case 'f': s[out++] = 12; break;
      case 'r': s[out++] = 13; break;
      case 'x':
      case 'X': {
        unsigned v = 0;
        // Takes at most two digits: \x414 gives 0x41 and then a plain 4. With no digit after the
        // x, v stays 0 and a zero unit is written.
        for (int k = 0; k < 2 && i < n && hex_value(s[i]) >= 0; ++k) v = v * 16 + static_cast<unsigned>(hex_value(s[i++]));
        s[out++] = static_cast<char16_t>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = e - '0';
          // Up to three octal digits including the first: \101 gives 1*64 + 0*8 + 1 = 65. The
          // largest, \777, is 511 and fits one unit.
          for (int k = 1; k < 3 && i < n && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + (s[i++] - '0');
          s[out++] = static_cast<char16_t>(v);
        } else {
          s[out++] = e;
        }
    }
  }
  return out;
}

}  // namespace

// The converter's limit and result are in bytes, hence the doubling and halving: "ab" gives
// written = 4, units = 2 and a cell of 6 bytes. The cell's length includes the terminator, which
// string_literal subtracts again.
char16_t* utf8_to_wide_cell(arena_t& arena, const char* bytes, size_t length, size_t max_units) {
  std::vector<char16_t> buffer(max_units + 1);
  const char* cursor = bytes;
  const int64_t written = utf8_to_utf16(buffer.data(), &cursor, length, max_units * 2);
  if (written < 0) raise_error("invalid UTF-8 text");
  const auto units = static_cast<size_t>(written / 2);
  auto* cell = static_cast<char16_t*>(arena.alloc_cell(static_cast<uint32_t>(2 * (units + 1)), kCellText));
  if (!cell) raise_error("out of memory");
  std::memcpy(cell, buffer.data(), 2 * units);
  cell[units] = 0;
  return cell;
}

std::string format_location(const ttm_location& location) {
  std::string s = std::to_string(location.begin.line) + "." + std::to_string(location.begin.column);
  const int end_column = location.end.column - 1 < 1 ? 1 : location.end.column - 1;
  if (location.end.line != location.begin.line) {
    s += '-';
    s += std::to_string(location.end.line);
    s += '.';
    s += std::to_string(end_column);
  } else if (location.end.column != location.begin.column) {
    s += '-';
    s += std::to_string(end_column);
  }
  return s;
}

ttm_driver::ttm_driver() : lexer_(std::make_unique<ttmLexer>(arena_)) {}

// Defined here because destroying lexer_ needs the complete ttmLexer type.
ttm_driver::~ttm_driver() = default;

// The lexer reads the arena copy, so the caller may release its text after the call. The size test
// keeps memcpy away from the null pointer an empty view may hold.
void ttm_driver::set_text_utf8(std::string_view text) {
  auto* copy = static_cast<char*>(arena_.alloc(text.size() + 1));
  if (!copy) raise_error("out of memory");
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  text_ = copy;
  length_ = text.size();
  has_text_ = true;
  errors_.clear();
  lexer_->set_input(text_, length_);
}

void ttm_driver::set_scan_mode(ttm_scan_mode mode) { lexer_->set_mode(mode); }

// Returns 0 on success, 1 when the parser fails or the tree is too deep, and -1 without text or
// when a message is thrown. program_ is reset first and set last, so it stays null after any
// failure.
int ttm_driver::parse() {
  if (!has_text_) return -1;
  program_list_ = 0;
  program_ = nullptr;
  try {
    yy::ttm_parser parser(*this);
    const int result = parser.parse();
    if (result != 0) return 1;
    const cell_word_t program = array(program_list_);
    if (ttm_program_depth(reinterpret_cast<const cell_word_t*>(program)) > kMaxProgramDepth) {
      errors_ = "statement nested too deeply\n";
      return 1;
    }
    program_ = reinterpret_cast<const cell_word_t*>(program);
    return 0;
  } catch (const char* message) {
    errors_ = message ? message : "";
    return -1;
  }
}

// Replaces the earlier text, so only the last reported error is kept.
void ttm_driver::error_output(const ttm_location& location, std::string_view message) {
  errors_ = format_location(location);
  errors_ += ": ";
  errors_ += message;
  errors_ += "\n";
}

cell_word_t ttm_driver::node(std::initializer_list<cell_word_t> words) {
  cell_word_t* cell = make_int_array_cell(arena_, words);
  if (!cell) raise_error("out of memory");
  return reinterpret_cast<cell_word_t>(cell);
}

// The list word 0 is the empty list. The new head is returned, and the caller must go on with it,
// since the old word does not see the added value.
cell_word_t ttm_driver::push(cell_word_t list, cell_word_t value) {
  auto* head = reinterpret_cast<list_node_t*>(list);
  if (!arena_.push_front(&head, value)) raise_error("out of memory");
  return reinterpret_cast<cell_word_t>(head);
}

// Pushing 1, 2, 3 leaves the list 3, 2, 1, and the array reads 1, 2, 3 again. An empty list gives
// an array of length zero, not a null word. The size is checked before it is narrowed to 32 bits.
cell_word_t ttm_driver::array(cell_word_t list) {
  const auto* head = reinterpret_cast<const list_node_t*>(list);
  const size_t n = list_length(head);
  if (n * sizeof(cell_word_t) > kMaxCellLength) raise_error("list too long");
  auto* cell = static_cast<cell_word_t*>(arena_.alloc_cell(static_cast<uint32_t>(n * sizeof(cell_word_t)), kCellIntArray));
  if (!cell) raise_error("out of memory");
  // Lists are built newest first: fill from the back.
  size_t i = n;
  for (; head; head = head->next) cell[--i] = head->value;
  return reinterpret_cast<cell_word_t>(cell);
}

cell_word_t ttm_driver::one(cell_word_t value) { return node({value}); }

cell_word_t ttm_driver::box(cell_word_t value) {
  const cell_word_t w = arena_.box_int(static_cast<int32_t>(value));
  // A zero word counts as failure only for a nonzero value, since boxing 0 may itself yield 0.
  if (w == 0 && value != 0) raise_error("out of memory");
  return w;
}

// The first character picks the node kind: 3 for a bracketed name, 2 for any other. The brackets
// stay in the stored text.
cell_word_t ttm_driver::name(cell_word_t text) {
  const auto* t = reinterpret_cast<const char*>(text);
  char16_t* wide = utf8_to_wide_cell(arena_, t, std::strlen(t), kMaxLiteralUnits);
  return node({t[0] == '[' ? 3 : 2, reinterpret_cast<cell_word_t>(wide)});
}

cell_word_t ttm_driver::string_literal(cell_word_t text) {
  const auto* t = reinterpret_cast<const char*>(text);
  char16_t* wide = utf8_to_wide_cell(arena_, t, std::strlen(t), kMaxLiteralUnits);
  const size_t n = cell_length(wide) / 2 - 1;
  // The text can only shrink, so the new terminator always falls inside the cell. The cell itself
  // is not resized.
  wide[unescape(wide, n)] = 0;
  return reinterpret_cast<cell_word_t>(wide);
}

// The 64 bits are stored as they come, with no numeric conversion.
cell_word_t ttm_driver::float_literal(cell_word_t bits) {
  int64_t* cell = arena_.make_int64(static_cast<int64_t>(bits));
  if (!cell) raise_error("out of memory");
  return reinterpret_cast<cell_word_t>(cell);
}

// The name is wrapped in a kind 2 node, like a plain name from the source. The flag goes in word
// 3, where as_statement_call expects it.
cell_word_t ttm_driver::call(const char16_t* name, cell_word_t args, int statement_flag) {
  char16_t* wide = arena_.copy_wstr(name);
  if (!wide) raise_error("out of memory");
  return node({1, node({2, reinterpret_cast<cell_word_t>(wide)}), args, statement_flag});
}

// Changes the node in place and returns the same word, so every holder of it sees the flag. The
// argument must be a node of at least four words laid out as call builds it.
cell_word_t ttm_driver::as_statement_call(cell_word_t invocation) {
  reinterpret_cast<cell_word_t*>(invocation)[3] = 1;
  return invocation;
}

}  // namespace qzd
