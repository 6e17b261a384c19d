// Parameter lists: the name=value; lists that carry connection settings, column and table
// meta data and request parameters.
//
// Text form: each pair as  url_encode(UTF-8 name) "=" url_encode(UTF-8 value) ";"  in list
// order, e.g. "x=3;y=2;x=1;". Parsing splits at the first "=" from the current position
// (the name may hold ";") and the next ";" after it; a text without "=" gives no pair.
//
// Stream form (on a sess_t):
//   vluint7 count
//   count x { name, value }   each a vluint7 byte length and that many UTF-8 bytes
// in list order. Reading checks every length against the bytes the stream holds and raises
// the engine error on a short or undecodable stream.
//
// The list keeps its pairs and texts in an arena of its own; the most recently added pair
// comes first, so of two pairs with one name `get` finds the later one of a parsed text.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "db/base/arena.h"

namespace qzd {

class sess_t;

class param_list_t {
 public:
  // An empty list, then parse(text) when text is given.
  explicit param_list_t(const char16_t* text = nullptr);
  ~param_list_t() = default;
  param_list_t(const param_list_t&) = delete;
  param_list_t& operator=(const param_list_t&) = delete;

  // Replaces the contents by the pairs of the text. Raises the engine error when a name or
  // value does not decode as UTF-8 (the list is then empty).
  void parse(const char16_t* text);
  // The value of the first pair in list order whose name is exactly `name`, or null.
  const char16_t* get(const char16_t* name) const;
  // Replaces the value of every pair with that name; without one, adds a pair in front.
  // A null value is the empty text.
  void set(const char16_t* name, const char16_t* value);
  // The text form as a new wide text on the engine heap (engine_free releases it), or
  // null for an empty list.
  char16_t* to_text() const;
  // The stream form; reading replaces the contents (the list is empty after an error).
  void write(sess_t& stream) const;
  void read(sess_t& stream);
  // Removes every pair.
  void clear();

  int32_t count() const { return count_; }
  // Calls f(name, value) for every pair in list order.
  template <class F>
  void for_each(F f) const {
    for (const list_node_t* n = pairs_; n; n = n->next) {
      const auto* pair = reinterpret_cast<const pair_t*>(n->value);
      f(pair->name, pair->value);
    }
  }
  // The same pairs with the same texts in the same order.
  bool operator==(const param_list_t& other) const;

 private:
  struct pair_t {
    char16_t* name;   // 0x25 cells in the arena
    char16_t* value;
  };
  // Adds a pair in front (at_end: behind the last one) with copies of both texts.
  void add(const char16_t* name, const char16_t* value, bool at_end);
  char16_t* copy(const char16_t* text);
  char16_t* copy_utf8(const char* text);

  int32_t count_ = 0;
  arena_t arena_{nullptr};
  list_node_t* pairs_ = nullptr;
  list_node_t* last_ = nullptr;
};

// Parses the text into a temporary list and copies the value of the name into *out; false
// (out untouched) when the name is absent.
bool param_text_get(const char16_t* text, const char16_t* name, sunvex::str_t* out);

}  // namespace qzd
