/*
 * Feeds query text to the generated scanner and turns what it matches into tokens with a value and
 * a location. Words go through a generated hash table: a keyword's value points into the static
 * keyword pool, while an identifier's value is a copy in the arena. Page text takes another path:
 * bytes gather in a buffer, are flushed into wide cells and are at last joined into one cell.
 * Input must be set before the mode, because setting it returns the scanner to plain code.
 */
#include "db/query/ttm_lexer.h"

#include <array>
#include <cstring>

#include "core/engine_error.h"
#include "db/base/engine_text.h"

// The generated scanner's interface (ttm_scanner.cc).
using yyscan_t = void*;
struct yy_buffer_state;
int ttm_yylex(qzd::cell_word_t* value, yyscan_t yyscanner);
int ttm_yylex_init_extra(qzd::ttmLexer* extra, yyscan_t* scanner);
int ttm_yylex_destroy(yyscan_t yyscanner);
yy_buffer_state* ttm_yy_scan_bytes(const char* bytes, int length, yyscan_t yyscanner);
void ttm_yy_delete_buffer(yy_buffer_state* buffer, yyscan_t yyscanner);
void ttm_yy_set_start(yyscan_t yyscanner, bool page);

namespace {
#include "db/query/ttm_keywords.inc"
}  // namespace

namespace qzd {

namespace {

// Longer words skip the lookup; buffers for the upper-cased word need one byte more for the
// terminator.
constexpr size_t kMaxKeywordLength = 15;
constexpr size_t kPageChunkUnits = 1024;

const char* keyword_pool() { return reinterpret_cast<const char*>(&ttm_keyword_pool_contents); }

// Keyword texts by token number, from the generated table.
const std::array<const char*, kTtmKeywordCount>& keyword_texts() {
  static const std::array<const char*, kTtmKeywordCount> texts = [] {
    std::array<const char*, kTtmKeywordCount> t{};
    for (const auto& entry : wordlist) {
      // A negative offset marks a table slot without a keyword; added to the pool it would point
      // in front of it.
      if (entry.name < 0) continue;
      t[static_cast<size_t>(entry.token - kTtmFirstKeyword)] = keyword_pool() + entry.name;
    }
    return t;
  }();
  return texts;
}

// Folds ASCII letters only, so "Select" is looked up as "SELECT". For an empty or overlong word
// the buffer stays unwritten.
const ttm_keyword_entry* find_keyword(const char* text, size_t length, char* upper) {
  if (length == 0 || length > kMaxKeywordLength) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  upper[length] = 0;
  return ttm_keyword_hash::find(upper, length);
}

}  // namespace

int ttm_keyword_token(std::string_view text) {
  char upper[kMaxKeywordLength + 1];
  const ttm_keyword_entry* e = find_keyword(text.data(), text.size(), upper);
  return e ? e->token : 0;
}

const char* ttm_keyword_text(int token) {
  if (token < kTtmFirstKeyword || token >= kTtmFirstKeyword + kTtmKeywordCount) return nullptr;
  return keyword_texts()[static_cast<size_t>(token - kTtmFirstKeyword)];
}

// Decides by address, not spelling: an arena copy of the same letters is no keyword text.
bool is_ttm_keyword_text(const void* p) {
  const char* c = static_cast<const char*>(p);
  return c >= keyword_pool() && c < keyword_pool() + sizeof(ttm_keyword_pool_contents);
}

ttmLexer::ttmLexer(arena_t& arena) : arena_(arena) {
  if (ttm_yylex_init_extra(this, &scanner_) != 0) raise_error("out of dynamic memory in yylex_init()");
}

ttmLexer::~ttmLexer() {
  if (buffer_) ttm_yy_delete_buffer(static_cast<yy_buffer_state*>(buffer_), scanner_);
  ttm_yylex_destroy(scanner_);
}

void ttmLexer::set_input(const char* text, size_t length) {
  // Keeps the cast to the scanner's int length from overflowing.
  if (length > 0x7FFFFFF0) raise_error("query text too long");
  if (buffer_) ttm_yy_delete_buffer(static_cast<yy_buffer_state*>(buffer_), scanner_);
  // Cleared first, so that a raise while the new buffer is made cannot leave the destructor a
  // deleted one.
  buffer_ = nullptr;
  buffer_ = ttm_yy_scan_bytes(text, static_cast<int>(length), scanner_);
  location_ = ttm_location{};
  start_page();
  ttm_yy_set_start(scanner_, false);
}

void ttmLexer::set_mode(ttm_scan_mode mode) { ttm_yy_set_start(scanner_, mode == ttm_scan_mode::page); }

int ttmLexer::scan(cell_word_t* value, ttm_location* location) {
  if (!buffer_) {
    *value = 0;
    return 0;
  }
  const int token = ttm_yylex(value, scanner_);
  if (token == 0) location_.begin = location_.end;  // the end of input is empty, where the text ends
  *location = location_;
  return token;
}

int ttmLexer::identifier_or_keyword(const char* text, size_t length, cell_word_t* value) {
  char upper[kMaxKeywordLength + 1];
  if (const ttm_keyword_entry* e = find_keyword(text, length, upper)) {
    *value = reinterpret_cast<cell_word_t>(keyword_pool() + e->name);
    return e->token;
  }
  // Drops the enclosing quotes: a match of 4 bytes, "ab" with its quotes, yields the 2 bytes
  // between them. A match that starts with a quote must hold at least 2 bytes, or the length would
  // wrap.
  if (text[0] == '"')
    *value = copy_text(text + 1, length - 2);
  else
    *value = copy_text(text, length);
  return kTtmIdentifier;
}

cell_word_t ttmLexer::copy_text(const char* text, size_t length) {
  auto* copy = static_cast<char*>(arena_.alloc(length + 1));
  if (!copy) raise_error("out of memory");
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return reinterpret_cast<cell_word_t>(copy);
}

void ttmLexer::flush_page_text() {
  if (page_text_.empty()) return;
  // The conversion stops at the unit limit and the buffer is then emptied, so the bytes gathered
  // between two flushes must fit one chunk.
  page_chunks_.push_back(utf8_to_wide_cell(arena_, page_text_.data(), page_text_.size(), kPageChunkUnits));
  page_text_.clear();
}

cell_word_t ttmLexer::take_page_chunks() {
  size_t units = 0;
  // Cell lengths are in bytes and include the terminator: cells of 8 and 6 bytes give 3 + 2 units,
  // joined in a cell of 12 bytes. Without chunks the result is an empty text; bytes not yet
  // flushed are not included.
  for (const char16_t* c : page_chunks_) units += cell_length(c) / 2 - 1;
  if (2 * (units + 1) > kMaxCellLength) raise_error("page text too long");
  auto* joined = static_cast<char16_t*>(arena_.alloc_cell(static_cast<uint32_t>(2 * (units + 1)), kCellText));
  if (!joined) raise_error("out of memory");
  size_t at = 0;
  for (const char16_t* c : page_chunks_) {
    const size_t n = cell_length(c) / 2 - 1;
    std::memcpy(joined + at, c, 2 * n);
    at += n;
  }
  joined[at] = 0;
  page_chunks_.clear();
  return reinterpret_cast<cell_word_t>(joined);
}

}  // namespace qzd
