/*
 * Keeps name and value pairs in a linked list whose nodes, pairs and texts come from one arena,
 * and converts the list to and from percent-encoded text and a byte stream. New pairs from parse
 * and set go in front, while read appends, so a trip through a stream keeps the order and a trip
 * through text reverses it: "x=1;y=2;" comes back from to_text as "y=2;x=1;". Texts are put into
 * the arena first and only then linked by add, and clearing the arena must go with resetting the
 * list pointers and the count.
 */
#include "db/base/param_list.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "core/engine_error.h"
#include "db/base/engine_heap.h"
#include "db/base/engine_text.h"
#include "db/base/memory_stream.h"

namespace qzd {

namespace {

[[noreturn]] void no_memory() { raise_error("param_list_t: out of memory"); }

// Exact, case-sensitive comparison; neither pointer may be null. For "ab" and "abc" the loop stops
// at the terminator of the first, which differs from 'c', so the result is false.
bool same_text(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The engine's UTF-8 form of a wide text, appended percent-encoded to `out`. Unlike
// url_encode, a '%' is always encoded, also where it starts a valid escape: a value holding
// the text "%41" must parse back as "%41", not as "A".
void append_encoded(std::string& out, const char16_t* text, std::string& scratch) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const size_t units = std::char_traits<char16_t>::length(text);
  const size_t size = utf8_size_of_wstr(text);
  // The extra byte is spare room for the encoder. Callers pass the same scratch string for each
  // text, so its buffer is reused.
  scratch.resize(size + 1);
  const char16_t* cursor = text;
  const size_t n = utf16_to_utf8(scratch.data(), &cursor, units, size + 1);
  for (size_t i = 0; i < n; ++i) {
    // The unsigned type keeps both table indexes within 0 to 15: byte 0xC3 splits into 0xC and 3
    // and gives "%C3", where a negative char would index outside kHex.
    const auto c = static_cast<unsigned char>(scratch[i]);
    if (url_safe_char(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

// Frees the engine heap texts that read_vl_wstr returns, also when a later step raises an error.
struct engine_text_deleter {
  void operator()(char16_t* p) const { engine_free(p); }
};
using engine_text_ptr = std::unique_ptr<char16_t, engine_text_deleter>;

}  // namespace

param_list_t::param_list_t(const char16_t* text) {
  if (text) parse(text);
}

// The nodes live in the arena too, so the list pointers must not outlive its contents.
void param_list_t::clear() {
  arena_.clear();
  pairs_ = last_ = nullptr;
  count_ = 0;
}

char16_t* param_list_t::copy(const char16_t* text) {
  char16_t* cell = arena_.copy_wstr(text ? text : u"");
  if (!cell) no_memory();
  return cell;
}

// Widens one decoded piece for parse. An undecodable piece empties the half-built list before the
// error is raised, so no partial result stays behind.
char16_t* param_list_t::copy_utf8(const char* text) {
  const size_t bytes = std::strlen(text);
  const int64_t units = utf8_count_chars(text, bytes);
  if (units < 0) {
    clear();
    raise_error("param_list_t: text is not UTF-8");
  }
  // Size in bytes with the terminator: three units need 2 * (3 + 1) = 8.
  const auto length = static_cast<uint32_t>(2 * (units + 1));
  auto* cell = static_cast<char16_t*>(arena_.alloc_cell(length, kCellText));
  if (!cell) no_memory();
  const char* cursor = text;
  utf8_to_utf16(cell, &cursor, bytes, length);
  cell[units] = 0;
  return cell;
}

// Stores the two pointers as they are, so both texts must already be cells of this arena.
void param_list_t::add(const char16_t* name, const char16_t* value, bool at_end) {
  auto* pair = static_cast<pair_t*>(arena_.alloc(sizeof(pair_t)));
  if (!pair) no_memory();
  pair->name = const_cast<char16_t*>(name);
  pair->value = const_cast<char16_t*>(value);
  const auto word = reinterpret_cast<cell_word_t>(pair);
  if (at_end) {
    // In an empty list last_ is null and the node becomes the head; otherwise it is linked behind
    // the last node.
    list_node_t* node = arena_.make_node(word, nullptr);
    if (!node) no_memory();
    (last_ ? last_->next : pairs_) = node;
    last_ = node;
  } else {
    if (!arena_.push_front(&pairs_, word)) no_memory();
    // The first pair is also the last one; without this a later append would overwrite the head.
    if (!last_) last_ = pairs_;
  }
  ++count_;
}

void param_list_t::parse(const char16_t* text) {
  clear();
  if (!text) return;
  // Work on the engine's UTF-8 form of the text, cutting it into pieces in place.
  const size_t units = std::char_traits<char16_t>::length(text);
  std::string bytes(utf8_size_of_wstr(text) + 1, '\0');
  const char16_t* cursor = text;
  bytes.resize(utf16_to_utf8(bytes.data(), &cursor, units, bytes.size()));
  // This terminator ends the last value when the text has no closing ";", and the loop may
  // overwrite it with 0 harmlessly.
  bytes.push_back('\0');

  size_t at = 0;
  const size_t end = bytes.size() - 1;
  // For "a=1;b" the first round finds "=" at 1 and ";" at 3, cuts out "a" and "1" and goes on at
  // 4; no "=" follows, so "b" is dropped.
  while (at < end) {
    const size_t equals = bytes.find('=', at);
    if (equals == std::string::npos || equals >= end) break;
    size_t semicolon = bytes.find(';', equals + 1);
    if (semicolon == std::string::npos || semicolon > end) semicolon = end;
    bytes[equals] = 0;
    bytes[semicolon] = 0;
    char* name = bytes.data() + at;
    char* value = bytes.data() + equals + 1;
    // Decoding comes after the cutting, so an encoded "=" or ";" inside a piece is not taken for a
    // separator.
    url_decode(name, nullptr, nullptr);
    url_decode(value, nullptr, nullptr);
    char16_t* wide_name = copy_utf8(name);
    char16_t* wide_value = copy_utf8(value);
    add(wide_name, wide_value, false);
    at = semicolon + 1;
  }
}

// The result points into the arena, so it must not be used after clear, parse or read.
const char16_t* param_list_t::get(const char16_t* name) const {
  if (!name) return nullptr;
  for (const list_node_t* n = pairs_; n; n = n->next) {
    const auto* pair = reinterpret_cast<const pair_t*>(n->value);
    if (same_text(pair->name, name)) return pair->value;
  }
  return nullptr;
}

void param_list_t::set(const char16_t* name, const char16_t* value) {
  if (!name) return;
  bool found = false;
  // The scan goes on after a match, so no duplicate keeps the old value.
  for (list_node_t* n = pairs_; n; n = n->next) {
    auto* pair = reinterpret_cast<pair_t*>(n->value);
    if (same_text(pair->name, name)) {
      pair->value = copy(value);
      found = true;
    }
  }
  if (!found) {
    char16_t* name_copy = copy(name);
    add(name_copy, copy(value), false);
  }
}

char16_t* param_list_t::to_text() const {
  if (count_ == 0) return nullptr;
  std::string out;
  std::string scratch;
  for_each([&](const char16_t* name, const char16_t* value) {
    append_encoded(out, name, scratch);
    out.push_back('=');
    append_encoded(out, value, scratch);
    out.push_back(';');
  });
  // All ASCII after encoding: one unit per byte.
  auto* text = static_cast<char16_t*>(engine_alloc((out.size() + 1) * sizeof(char16_t)));
  if (!text) no_memory();
  for (size_t i = 0; i < out.size(); ++i) text[i] = static_cast<unsigned char>(out[i]);
  text[out.size()] = 0;
  return text;
}

void param_list_t::write(sess_t& stream) const {
  write_vluint7(static_cast<uint32_t>(count_), stream);
  for_each([&](const char16_t* name, const char16_t* value) {
    write_vl_wstr(stream, name);
    write_vl_wstr(stream, value);
  });
}

void param_list_t::read(sess_t& stream) {
  clear();
  try {
    const uint64_t count = readVluint7(stream);
    // The count has to fit the int32_t count_. It reserves no memory: a count larger than the
    // stream's contents fails at the first missing text.
    if (count > INT32_MAX) raise_error("param_list_t: corrupted count");
    for (uint64_t i = 0; i < count; ++i) {
      engine_text_ptr name(read_vl_wstr(stream));
      engine_text_ptr value(read_vl_wstr(stream));
      // A null text from the stream is stored as the empty text by copy. Appending keeps the
      // written order.
      add(copy(name.get()), copy(value.get()), true);
    }
  } catch (const char*) {
    clear();
    throw;
  }
}

// Order matters: "a=1;b=2;" and "b=2;a=1;" give unequal lists.
bool param_list_t::operator==(const param_list_t& other) const {
  if (count_ != other.count_) return false;
  const list_node_t* a = pairs_;
  const list_node_t* b = other.pairs_;
  for (; a && b; a = a->next, b = b->next) {
    const auto* pa = reinterpret_cast<const pair_t*>(a->value);
    const auto* pb = reinterpret_cast<const pair_t*>(b->value);
    if (!same_text(pa->name, pb->name) || !same_text(pa->value, pb->value)) return false;
  }
  return a == b;
}

bool param_text_get(const char16_t* text, const char16_t* name, sunvex::str_t* out) {
  // The value found belongs to this temporary list, so it is handed over through out before the
  // list ends.
  const param_list_t list(text);
  const char16_t* value = list.get(name);
  if (!value) return false;
  if (out) *out = value;
  return true;
}

}  // namespace qzd
