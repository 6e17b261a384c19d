/*
 * Turns an SQL-style filter clause into the text of the engine's own query language. A generated
 * parser pulls tokens from lex and calls the tree-building methods, which pass nodes, lists and
 * strings between them as plain words holding pointers; emit then walks the finished tree and
 * appends the translation to a UTF-8 buffer. All nodes and strings live in one arena that the next
 * translate call clears, so no such pointer may be kept across calls. The text must be stored with
 * set_input before translate runs. Failures arrive either as a thrown C string or through report,
 * and both end as a false result with a message in error_.
 */
#include "db/query/sqlwhere_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/engine_error.h"
#include "db/query/sqlwhere_grammar.hh"
#include "db/base/engine_text.h"

namespace {
#include "db/query/sqlwhere_keywords.inc"
}  // namespace

namespace qzd {

namespace {

using token = sqlwhere_parser::token;

// Deepest tree translated; emitting and the query compiler walk it recursively.
constexpr int kMaxDepth = 200;

// The scalar functions a filter may call: those without side effects.
constexpr std::string_view kAllowedFunctions[] = {
    "isnull", "like", "upper", "lower", "char_length", "concat", "_substring", "_position",
    "_trim", "andbits", "mod", "abs", "sin", "cos", "asin", "acos", "tan", "atan", "log",
    "log10", "ceiling", "floor", "sign", "power", "round", "truncate", "spp_intersect",
    "clip_shape", "pack_shape"};

// Folds only the ASCII letters and compares every other byte exactly, so the result does not
// depend on the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Besides limiting what a filter can call, this check matters to emit, which writes a function
// name without quotes: a name scanned from brackets may hold blanks or punctuation, and such a
// name matches no entry here.
bool allowed_function(std::string_view name) {
  if (name.empty()) return false;
  for (std::string_view f : kAllowedFunctions)
    if (equal_ignoring_case(f, name)) return true;
  return false;
}

// ASCII only. The bytes of a multi-byte UTF-8 character are not letters here, so a name containing
// them has to be written in double quotes or brackets.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Indexed by the number lex stores with a comparison token, so the order here and the numbers
// there must change together.
constexpr std::array<const char*, 6> kOperators = {">", ">=", "<", "<=", "=", "<>"};

}  // namespace

// One tree node, held in the arena and told apart by type: 40 parentheses, 258 OR, 259 AND, 260
// NOT, 261 comparison, 264 column, 267 pattern match, 269 list membership, 273 function call, 279
// literal. Any other type is emitted as an operator with one or two operands.
struct SQLWhereDriver::node_t {
  int type;
  // Points into the arena or at a string constant, so it may be written to only where it is known
  // to be an arena copy.
  const char* text;
  node_t* left;
  node_t* right;
  // Operands of types 269 and 273: a counted array whose words are node pointers.
  const cell_word_t* list;
  // Levels in the subtree, 1 for a leaf; make and in keep it within kMaxDepth.
  int depth;
};

void SQLWhereDriver::set_input(std::u16string_view clause) {
  // Three bytes per UTF-16 unit is the worst case: a single unit needs at most 3 bytes, and a
  // surrogate pair needs 4 for its two units. A clause of 10 units gets 30 bytes, then shrinks to
  // what was written.
  text_.assign(clause.size() * 3, '\0');
  const char16_t* source = clause.data();
  const size_t bytes = utf16_to_utf8(text_.data(), &source, clause.size(), text_.size());
  text_.resize(bytes);
  position_ = 0;
}

// Resets everything left from an earlier run, including the read position, so the same input can
// be translated again. On failure out is left empty.
bool SQLWhereDriver::translate(std::u16string& out) {
  out.clear();
  output_.clear();
  error_.clear();
  root_ = 0;
  position_ = 0;
  arena_.clear();
  try {
    sqlwhere_parser parser(*this);
    // A parse can return success and still have reported an error or left no root, so all three
    // are checked before the tree is used.
    if (parser.parse() != 0 || !error_.empty() || !root_) {
      if (error_.empty()) error_ = "syntax error";
      return false;
    }
    emit(reinterpret_cast<const node_t*>(root_));
  } catch (const char* message) {
    // The message replaces any text reported earlier.
    error_ = message ? message : "syntax error";
    return false;
  }
  // UTF-8 never decodes to more UTF-16 units than it has bytes, so one unit per byte is enough
  // room. The capacity passed and the count returned are in bytes, hence the factor 2 here and the
  // halving below.
  out.resize(output_.size());
  const char* cursor = output_.data();
  const int64_t written = utf8_to_utf16(out.data(), &cursor, output_.size(), out.size() * 2);
  if (written < 0) {
    out.clear();
    error_ = "invalid text";
    return false;
  }
  out.resize(static_cast<size_t>(written / 2));
  return true;
}

void SQLWhereDriver::report(std::string_view message) {
  // The first message wins, as later ones are often consequences of it.
  if (error_.empty()) error_ = message;
}

// --- Scanner -------------------------------------------------------------------------------

int SQLWhereDriver::lex(cell_word_t* value) {
  *value = 0;
  const size_t n = text_.size();
  const char* s = text_.c_str();
  while (position_ < n && (s[position_] == ' ' || (s[position_] >= '\t' && s[position_] <= '\r'))) ++position_;
  // Token 0 tells the parser that the input has ended.
  if (position_ >= n) return 0;
  const char c = s[position_];
  // A sign is not part of the number; it comes out as a token of its own. A point starts a number
  // only when a digit follows, so ".5" is a number while the point in "a.b" is a separate token.
  if (is_digit(c) || (c == '.' && position_ + 1 < n && is_digit(s[position_ + 1]))) {
    const char* cursor = s + position_;
    // Called only to find where the number ends; its value is ignored and the digits are copied as
    // written, so no precision is lost.
    parse_double(&cursor);
    const size_t end = static_cast<size_t>(cursor - s);
    *value = reinterpret_cast<cell_word_t>(copy(std::string_view(s + position_, end - position_)));
    position_ = end;
    return token::SQL_NUMBER;
  }
  if (is_letter(c) || c == '_') {
    const size_t begin = position_;
    while (position_ < n && (is_letter(s[position_]) || is_digit(s[position_]) || s[position_] == '_')) ++position_;
    const size_t length = position_ - begin;
    // The bounds fit the buffer: 7 letters and the terminating zero fill its 8 bytes. Words
    // outside them skip the lookup and are names.
    if (length >= 2 && length <= 7) {
      char upper[8];
      for (size_t i = 0; i < length; ++i) {
        const char x = s[begin + i];
        upper[i] = (x >= 'a' && x <= 'z') ? static_cast<char>(x - 'a' + 'A') : x;
      }
      upper[length] = 0;
      // The lookup uses the upper-case form, so "and" is searched as "AND". Quoted names never
      // come this way, which lets a column share its spelling with a keyword.
      if (const sqlwhere_keyword_entry* e = sqlwhere_keyword_hash::find(upper, length)) return e->token;
    }
    *value = reinterpret_cast<cell_word_t>(copy(std::string_view(s + begin, length)));
    return token::SQL_NAME;
  }
  if (c == '"' || c == '[') {
    *value = quoted_name(c == '"' ? '"' : ']');
    return token::SQL_NAME;
  }
  if (c == '\'') {
    // A string up to the closing apostrophe; two apostrophes stand for one.
    std::string body;
    size_t i = position_ + 1;
    for (;; ++i) {
      if (i >= n || s[i] == '\n' || s[i] == '\r') raise_error("Missing quote");
      if (s[i] == '\'') {
        // Looks one character ahead to tell a doubled apostrophe from the closing one: 'it''s'
        // gives the body it's.
        if (i + 1 < n && s[i + 1] == '\'') {
          body += '\'';
          ++i;
          continue;
        }
        break;
      }
      body += s[i];
    }
    position_ = i + 1;
    *value = reinterpret_cast<cell_word_t>(copy(body));
    return token::SQL_STRING;
  }
  // The character is consumed here for all the remaining cases, so the tests below look at the one
  // after it.
  ++position_;
  if (c == '<') {
    int op = 2;
    if (position_ < n && s[position_] == '>') {
      op = 5;
      ++position_;
    }
    if (position_ < n && s[position_] == '=') {
      op = 3;
      ++position_;
    }
    *value = op;
    return token::SQL_COMPARISON;
  }
  if (c == '=') {
    *value = 4;
    return token::SQL_COMPARISON;
  }
  if (c == '>') {
    *value = 0;
    if (position_ < n && s[position_] == '=') {
      *value = 1;
      ++position_;
    }
    return token::SQL_COMPARISON;
  }
  // Any other character is its own token; a NUL byte is no end of the clause.
  return c == 0 ? static_cast<int>(token::SQL_YYUNDEF) : static_cast<unsigned char>(c);
}

// Entered with position_ on the opening mark, and leaves it just past the closing one. Bytes are
// compared as unsigned so that UTF-8 characters, negative where char is signed, are not taken for
// control characters.
cell_word_t SQLWhereDriver::quoted_name(char close) {
  const size_t n = text_.size();
  const char* s = text_.c_str();
  size_t i = position_ + 1;
  while (i < n && s[i] != close) {
    if (s[i] == '\n' || s[i] == '\r') break;
    // The name is written between double quotes in the translation.
    if (s[i] == '"' || static_cast<unsigned char>(s[i]) < 0x20) raise_error("illegal character in name");
    ++i;
  }
  if (i >= n || s[i] != close) raise_error("Missing quote");
  const char* name = copy(std::string_view(s + position_ + 1, i - position_ - 1));
  position_ = i + 1;
  return reinterpret_cast<cell_word_t>(name);
}

// --- Tree ----------------------------------------------------------------------------------

const char* SQLWhereDriver::copy(std::string_view text) {
  auto* p = static_cast<char*>(arena_.alloc(text.size() + 1));
  if (!p) raise_error("out of memory");
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

// Every node is created here, so this is where the depth limit is enforced while the tree grows,
// before anything walks it.
SQLWhereDriver::node_t* SQLWhereDriver::make(int type, const char* text, node_t* left, node_t* right) {
  auto* node = static_cast<node_t*>(arena_.alloc(sizeof(node_t)));
  if (!node) raise_error("out of memory");
  node->type = type;
  node->text = text;
  node->left = left;
  node->right = right;
  // A chain of one operator (a OR b OR c ...) is a flat list, however long: an operand of
  // the same OR or AND adds no level. Real nesting still counts.
  const bool chain = type == 258 || type == 259;
  // A leaf gets 1 and "a OR b" gets 2. Adding "OR c" on top keeps 2, because the left child has
  // the same type, whereas an AND beneath an OR raises it to 3.
  const auto level = [&](const node_t* child) {
    return child ? child->depth + (chain && child->type == type ? 0 : 1) : 1;
  };
  node->depth = std::max(level(left), level(right));
  if (node->depth > kMaxDepth) raise_error("clause nested too deeply");
  return node;
}

cell_word_t SQLWhereDriver::binary(int type, const char* text, cell_word_t left, cell_word_t right) {
  return reinterpret_cast<cell_word_t>(
      make(type, text, reinterpret_cast<node_t*>(left), reinterpret_cast<node_t*>(right)));
}

cell_word_t SQLWhereDriver::unary(int type, const char* text, cell_word_t operand) {
  // The empty right side is what makes emit write the operator before its operand.
  return binary(type, text, operand, 0);
}

cell_word_t SQLWhereDriver::comparison(cell_word_t op, cell_word_t left, cell_word_t right) {
  return binary(261, kOperators[static_cast<size_t>(op)], left, right);
}

// Rewrites the wildcard characters in every string literal below the node, in place, which works
// because one character replaces one. The leading apostrophe identifies strings; numbers and the
// constant "0" of null_literal, which is not arena memory, are left untouched.
void SQLWhereDriver::map_like_pattern(node_t* node) {
  if (!node) return;
  if (node->type == 279 && node->text[0] == '\'') {
    char* t = const_cast<char*>(node->text);
    for (; *t; ++t) {
      // The else keeps a character that was just replaced from being tested again and mapped a
      // second time.
      if (*t == like_any_from) *t = like_any_to;
      else if (*t == like_one_from) *t = like_one_to;
    }
  }
  map_like_pattern(node->left);
  map_like_pattern(node->right);
  if (node->list)
    for (size_t i = 0; i < int_array_count(node->list); ++i) map_like_pattern(reinterpret_cast<node_t*>(node->list[i]));
}

cell_word_t SQLWhereDriver::like(const char* text, cell_word_t value, cell_word_t pattern) {
  // Only the pattern side is mapped; the same characters in the value are ordinary text.
  map_like_pattern(reinterpret_cast<node_t*>(pattern));
  return binary(267, text, value, pattern);
}

// Puts the new item in front and returns the new head, so the caller must carry on with the
// returned word. A list of 0 is the empty one.
cell_word_t SQLWhereDriver::push(cell_word_t list, cell_word_t node) {
  auto* head = reinterpret_cast<list_node_t*>(list);
  if (!arena_.push_front(&head, node)) raise_error("out of memory");
  return reinterpret_cast<cell_word_t>(head);
}

cell_word_t SQLWhereDriver::in(cell_word_t value, cell_word_t list) {
  // make sees only the tested value, so the depth of the list items is added by the loop below and
  // the limit checked again.
  node_t* node = make(269, "", reinterpret_cast<node_t*>(value), nullptr);
  const auto* head = reinterpret_cast<const list_node_t*>(list);
  // Items were pushed in front, so the reversing conversion restores the order in which they were
  // added. Without items an empty array is allocated, so the list pointer is set either way.
  node->list = head ? arena_.list_to_array_rev(head)
                    : static_cast<cell_word_t*>(arena_.alloc_cell(0, kCellIntArray));
  if (!node->list) raise_error("out of memory");
  for (; head; head = head->next) {
    const int d = reinterpret_cast<const node_t*>(head->value)->depth + 1;
    if (d > node->depth) node->depth = d;
  }
  if (node->depth > kMaxDepth) raise_error("clause nested too deeply");
  return reinterpret_cast<cell_word_t>(node);
}

cell_word_t SQLWhereDriver::function(cell_word_t name, cell_word_t args) {
  const char* text = reinterpret_cast<const char*>(name);
  if (!allowed_function(text)) raise_error("function not allowed in a filter");
  // Borrows in for the argument array and depth check, with no tested value, then turns the node
  // into a call.
  cell_word_t node = in(0, args);
  reinterpret_cast<node_t*>(node)->type = 273;
  reinterpret_cast<node_t*>(node)->text = text;
  return node;
}

// Takes the body with its apostrophes already undoubled by lex: it's becomes 'it''s', and a\b
// becomes 'a\\b'.
cell_word_t SQLWhereDriver::string_literal(cell_word_t text) {
  // Re-quoted for the query language: apostrophes doubled, backslashes escaped.
  std::string quoted = "'";
  for (const char* t = reinterpret_cast<const char*>(text); *t; ++t) {
    if (*t == '\'') quoted += '\'';
    if (*t == '\\') quoted += '\\';
    quoted += *t;
  }
  quoted += '\'';
  return reinterpret_cast<cell_word_t>(make(279, copy(quoted), nullptr, nullptr));
}

cell_word_t SQLWhereDriver::literal(cell_word_t text) {
  return reinterpret_cast<cell_word_t>(make(279, reinterpret_cast<const char*>(text), nullptr, nullptr));
}

// A null is translated as the number 0.
cell_word_t SQLWhereDriver::null_literal() { return reinterpret_cast<cell_word_t>(make(279, "0", nullptr, nullptr)); }

cell_word_t SQLWhereDriver::column(cell_word_t name) {
  return reinterpret_cast<cell_word_t>(make(264, reinterpret_cast<const char*>(name), nullptr, nullptr));
}

// Makes one name out of two, so a and b become a.b, which emit later puts inside a single pair of
// quotes.
cell_word_t SQLWhereDriver::join(cell_word_t a, cell_word_t b) {
  std::string joined = reinterpret_cast<const char*>(a);
  joined += '.';
  joined += reinterpret_cast<const char*>(b);
  return reinterpret_cast<cell_word_t>(copy(joined));
}

// --- Emitting ------------------------------------------------------------------------------

void SQLWhereDriver::emit(const node_t* node) {
  switch (node->type) {
    // Parentheses are kept as nodes because operators are emitted without any of their own;
    // dropping these would change how the result groups.
    case 40:
      output_ += " ( ";
      emit(node->left);
      output_ += " ) ";
      return;
    case 258:
    case 259: {
      // A left-deep chain of one operator is emitted as its nested form, " ( " l ") OR ("
      // r " ) " at each level, walking the chain instead of recursing down it.
      std::vector<const node_t*> rights;
      // For a OR b OR c the loop collects c, then b, and stops at a. Two brackets are opened, a is
      // written, and the backward loop adds b and then c, giving ( ( a) OR (b ) ) OR (c ) apart
      // from spacing.
      const node_t* first = node;
      while (first->type == node->type && first->left) {
        rights.push_back(first->right);
        first = first->left;
      }
      for (size_t i = 0; i < rights.size(); ++i) output_ += " ( ";
      emit(first);
      for (size_t i = rights.size(); i-- > 0;) {
        output_ += node->type == 258 ? ") OR (" : ") AND (";
        emit(rights[i]);
        output_ += " ) ";
      }
      return;
    }
    case 260:
      output_ += " NOT (";
      emit(node->left);
      output_ += " ) ";
      return;
    case 264:
      output_ += '"';
      output_ += node->text;
      output_ += '"';
      return;
    case 267:
      output_ += node->text;
      output_ += " ( ";
      emit(node->left);
      output_ += ",";
      emit(node->right);
      output_ += ", 0)";
      return;
    // Membership is spelled out as equalities, with the tested value emitted again for each item:
    // x in 1, 2 becomes ( "x" = 1 OR "x" = 2 ).
    case 269:
      output_ += " ( ";
      for (size_t i = 0; i < int_array_count(node->list); ++i) {
        if (i) output_ += " OR ";
        emit(node->left);
        output_ += " = ";
        emit(reinterpret_cast<const node_t*>(node->list[i]));
      }
      output_ += " ) ";
      return;
    case 273:
      output_ += node->text;
      output_ += " ( ";
      if (node->list) {
        for (size_t i = 0; i < int_array_count(node->list); ++i) {
          if (i) output_ += ",";
          emit(reinterpret_cast<const node_t*>(node->list[i]));
        }
      } else {
        emit(node->left);
      }
      output_ += " ) ";
      return;
    case 279:
      output_ += node->text;
      return;
    default:  // comparisons and arithmetic
      // A missing right side marks a unary operator, whose text goes first.
      if (node->right) {
        emit(node->left);
        output_ += node->text;
        emit(node->right);
      } else {
        output_ += node->text;
        emit(node->left);
      }
  }
}

}  // namespace qzd
