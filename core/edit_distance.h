// Edit distance and similarity of short texts, as the searches rank candidate words.
#pragma once

#include <string_view>

namespace sunvex {

// Levenshtein distance (insert, delete and substitute each cost 1; units compared exactly)
// of a[0, len_a) and b[0, len_b), both lengths cut to 40 units first.
int edit_distance(const char16_t* a, const char16_t* b, int len_a, int len_b);

// 100 - 100 * edit_distance / max(len_a, len_b), integer division; 100 when both are empty.
int similarity_percent(const char16_t* a, const char16_t* b, int len_a, int len_b);

// The Levenshtein distance of the whole texts when the shorter one has at most 64 units
// (kept as bits of one word, the distance takes one step per unit of the longer text);
// -1 when both are longer.
int short_edit_distance(std::u16string_view a, std::u16string_view b);

}  // namespace sunvex
