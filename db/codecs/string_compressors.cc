#include "db/codecs/string_compressors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/engine_error.h"
#include "db/codecs/bit_stream.h"
#include "db/base/arena.h"

namespace qzd {

namespace {

constexpr std::array<uint8_t, 256> make_separators() {
  std::array<uint8_t, 256> t{};
  for (const uint8_t b : {0x00, 0x20, 0x2C, 0x2D, 0x2E, 0x2F, 0x3B, 0x5C, 0x5F, 0x7C}) t[b] = 1;
  return t;
}
constexpr std::array<uint8_t, 256> kSeparators = make_separators();


int32_t clamp_bits(int64_t bits) { return bits > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bits); }

const bytes_value_t& string_cell(const page_row_t& row, uint32_t offset) { return *row.slot<bytes_value_t>(offset); }

}  // namespace

bool is_string_separator(uint8_t b) { return kSeparators[b] != 0; }

void text_buffer_t::grow(size_t extra) {
  size_t cap = std::max<size_t>(capacity * 2, 4096);
  while (cap - size < extra) cap *= 2;
  auto fresh = std::make_unique_for_overwrite<uint8_t[]>(cap);
  if (size) std::memcpy(fresh.get(), data.get(), size);
  data = std::move(fresh);
  capacity = cap;
}

void set_decoded_cells(const uint8_t* text, size_t size, const decoded_cell_t* cells, size_t count,
                       uint32_t slot_offset, arena_t* arena, bool shared) {
  static const uint8_t kEmpty[1] = {0};
  const uint8_t* base = text;
  if (arena && size > 0) {
    auto* block = static_cast<uint8_t*>(arena->alloc(size));
    if (!block) raise_error("out of memory");
    std::memcpy(block, text, size);
    base = block;
    shared = true;
  }
  for (size_t i = 0; i < count; ++i) {
    const decoded_cell_t& d = cells[i];
    if (d.length < 0) continue;
    const uint8_t* data = d.offset == kEmptyText ? kEmpty : base + d.offset;
    bytes_value_t* cell = d.row->slot<bytes_value_t>(slot_offset);
    if (shared || d.offset == kEmptyText) {
      cell->release();
      cell->data = data;
      cell->length = d.length;
    } else {
      cell->assign(bytes_value_t{data, d.length, 0}, true);
    }
  }
}

// ==== stdStringCompressor ================================================================

stdStringCompressor::stdStringCompressor() { reset(); }

void stdStringCompressor::reset() {
  maskedCompressor::reset();
  total_ = 0;
}

int32_t stdStringCompressor::estimate() {
  size_bits_ = clamp_bits(int64_t{presence_.size_bits()} + vluint7_bits(kind()) + 8 * int64_t{total_});
  return size_bits_;
}

int32_t stdStringCompressor::add_value(const page_row_t& row) {
  if (count_presence(row))
    total_ += static_cast<int32_t>(cell_text(string_cell(row, context_->layout->slot_offset(column_))).size()) + 1;
  return estimate();
}

int32_t stdStringCompressor::remove_value_estimate(const page_row_t& row) {
  const bool present = presence_.is_present(row);
  presence_.remove(present);
  if (present)
    total_ -= static_cast<int32_t>(cell_text(string_cell(row, context_->layout->slot_offset(column_))).size()) + 1;
  return estimate();
}

int32_t stdStringCompressor::recompute_size() {
  reset();
  presence_.for_each_considered([&](page_row_t& row) { add_value(row); });
  return size_bits_;
}

void stdStringCompressor::encode(bit_writer_t& writer) {
  if (!write_mask(writer)) return;
  const uint32_t offset = context_->layout->slot_offset(column_);
  for_each_present([&](page_row_t& row) {
    const std::string_view text = cell_text(string_cell(row, offset));
    if (!text.empty()) writer.put_bytes(text.data(), text.size());
    writer.put(0, 8);
  });
}

void stdStringCompressor::decode(bit_reader_t& reader) {
  if (!read_mask(reader)) return;
  text_.size = 0;
  values_.clear();
  bit_reader_t local = reader;  // kept in registers by the loop
  for_each_value([&](page_row_t& row) {
    const size_t start = text_.size;
    // Seven bytes per look at the stream, until the terminator.
    for (;;) {
      uint8_t* out = text_.reserve_more(8);
      uint64_t win = local.window();
      int i = 0;
      for (; i < 7; ++i, win >>= 8) {
        out[i] = static_cast<uint8_t>(win);
        if (out[i] == 0) break;
      }
      if (i < 7) {
        local.skip(8 * (i + 1));
        text_.size += static_cast<size_t>(i) + 1;
        break;
      }
      local.skip(56);
      text_.size += 7;
    }
    values_.push_back({&row, static_cast<uint32_t>(start), static_cast<int32_t>(text_.size - start - 1)});
  });
  reader = local;
  set_decoded_cells(text_.data.get(), text_.size, values_.data(), values_.size(), context_->layout->slot_offset(column_),
                    context_->arena, false);
}

// ==== huffStringCompressor ===============================================================

namespace {

// Keys of the dictionary: whole values with their zero byte, words without one. A word
// holds no separator, so the two never collide.
struct dict_entry_t {
  int32_t count = 0;
  int32_t code = -2;  // while writing: -1 = to be defined, -2 = never an entry, else the code
};
using dict_node_t = std::pair<const std::string_view, dict_entry_t>;

// The key of a whole value.
std::string_view value_key(std::string& buffer, std::string_view text) {
  buffer.assign(text);
  buffer.push_back('\0');
  return buffer;
}

// The text of a value node (its key without the zero byte).
std::string_view node_text(const dict_node_t& node) { return node.first.substr(0, node.first.size() - 1); }

}  // namespace

struct huffStringCompressor::statistics_t {
  int32_t n = 0, A = 0, B = 0, T = 0, C = 0, WR = 0, VR = 0;
  int32_t present = 0;  // rows with a value (one repeat bit each)
  int32_t hist[256] = {};
  const dict_node_t* previous = nullptr;  // last present value accounted
  arena_t arena;                           // the keys' bytes
  std::unordered_map<std::string_view, dict_entry_t> map;
  std::string key;                         // scratch for value keys

  // The node of the key, made with count 0 when missing; its key bytes stay put.
  dict_node_t& intern(std::string_view k) {
    auto it = map.find(k);
    if (it != map.end()) return *it;
    auto* p = static_cast<char*>(arena.alloc(k.size() ? k.size() : 1));
    if (!p) raise_error("out of memory");
    std::memcpy(p, k.data(), k.size());
    return *map.emplace(std::string_view(p, k.size()), dict_entry_t{}).first;
  }
  dict_node_t* find(std::string_view k) {
    auto it = map.find(k);
    return it == map.end() ? nullptr : &*it;
  }
  dict_node_t& value(std::string_view text) { return intern(value_key(key, text)); }
  dict_node_t* find_value(std::string_view text) { return find(value_key(key, text)); }

  void character(uint8_t b, int delta) {
    C += delta;
    const int32_t before = hist[b];
    hist[b] = before + delta;
    if (before == 0 && delta > 0) ++n;
    if (before + delta == 0 && delta < 0) --n;
  }

  // Counts (delta 1) or un-counts (delta -1) the tokens of a value's first occurrence.
  void tokens(std::string_view text, int delta) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t len = text.size();
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
      const uint8_t b = i < len ? p[i] : 0;
      if (!kSeparators[b]) continue;
      character(b, delta);
      T += delta;
      const std::string_view word(text.data() + start, i - start);
      start = i + 1;
      if (word.size() < 2) {
        for (const char c : word) character(static_cast<uint8_t>(c), delta);
        continue;
      }
      dict_entry_t& e = intern(word).second;
      // The occurrence gained or lost: first ones spell the word, the second makes it an
      // entry (definition and reference), later ones are references.
      const int32_t k = delta > 0 ? ++e.count : e.count--;
      if (k == 1) {
        for (const char c : word) character(static_cast<uint8_t>(c), delta);
      } else if (k == 2) {
        B += delta;
        WR += 2 * delta;
      } else {
        WR += delta;
      }
    }
  }

  // One more occurrence (not a repeat) of the value.
  void gain(dict_node_t& v) {
    const int32_t k = ++v.second.count;
    if (k == 1) {
      tokens(node_text(v), 1);
    } else if (k == 2) {
      ++A;
      VR += 2;
    } else {
      ++VR;
    }
  }
  // One occurrence fewer.
  void lose(dict_node_t& v) {
    const int32_t k = v.second.count--;
    if (k == 1) {
      tokens(node_text(v), -1);
    } else if (k == 2) {
      --A;
      VR -= 2;
    } else {
      --VR;
    }
  }
};

namespace {

struct mode_choice_t {
  int mode;
  int64_t cost;
  int wc, wi, wa;
};

// The cheapest permitted mode (mode 2 only while n + 1 < 2^wc).
mode_choice_t choose_mode(int32_t n, int32_t A, int32_t B, int64_t T, int64_t C, int64_t WR, int64_t VR) {
  mode_choice_t m;
  m.wc = bit_length64(static_cast<uint64_t>(n));
  m.wi = bit_length64(static_cast<uint64_t>(A) + static_cast<uint64_t>(B));
  m.wa = bit_length64(static_cast<uint64_t>(A) + static_cast<uint64_t>(B) + static_cast<uint64_t>(n));
  const int64_t c1 = m.wa * (VR + WR + C);
  const int64_t c0 = VR + m.wc * C + T + m.wi * (WR + VR);
  const int64_t c2 = m.wi * (WR + VR) + (WR + VR + C) * m.wc;
  if (c0 < c1) {
    m.mode = 0;
    m.cost = c0;
  } else {
    m.mode = 1;
    m.cost = c1;
  }
  if (int64_t{n} + 1 < (int64_t{1} << m.wc) && c2 < m.cost) {
    m.mode = 2;
    m.cost = c2;
  }
  return m;
}

}  // namespace

huffStringCompressor::huffStringCompressor() : stats_(std::make_unique<statistics_t>()) { reset(); }

huffStringCompressor::~huffStringCompressor() = default;

void huffStringCompressor::corrupt() { raise_error("huffString: corrupt page"); }

void huffStringCompressor::reset() {
  maskedCompressor::reset();
  reset_statistics(false);
  aside_.reset();
  text_.size = 0;
  decoded_.clear();
}

void huffStringCompressor::reset_statistics(bool keep) {
  stats_pending_ = false;
  presence_.reset();
  if (keep) {
    // Cells may still point into the dictionary's storage: keep it until released.
    aside_ = std::move(stats_);
    stats_ = std::make_unique<statistics_t>();
    return;
  }
  statistics_t& s = *stats_;
  s.n = s.A = s.B = s.T = s.C = s.WR = s.VR = s.present = 0;
  std::fill(std::begin(s.hist), std::end(s.hist), 0);
  s.previous = nullptr;
  if (!s.map.empty()) s.map.clear();
  s.arena.clear();
}

void huffStringCompressor::release_statistics() { aside_.reset(); }

std::string_view huffStringCompressor::row_text(const page_row_t& row) const {
  return cell_text(string_cell(row, context_->layout->slot_offset(column_)));
}

// ---- accounting ----

int32_t huffStringCompressor::estimate() {
  const statistics_t& s = *stats_;
  const mode_choice_t m = choose_mode(s.n, s.A, s.B, s.T, s.C, s.WR, s.VR);
  const int64_t est = m.cost + 8 * int64_t{s.n} + vluint7_bits(s.B) + vluint7_bits(s.A) + 10 + s.present +
                      vluint7_bits(kind());
  size_bits_ = clamp_bits(est);
  return clamp_bits(est + presence_.size_bits());
}

void huffStringCompressor::ensure_statistics() {
  if (!stats_pending_) return;
  // The page just read: account its rows as the writer did.
  reset_statistics(false);
  for (const decoded_cell_t& d : decoded_) account(*d.row);
}

int32_t huffStringCompressor::add_value(const page_row_t& row) {
  ensure_statistics();
  return account(row);
}

int32_t huffStringCompressor::account(const page_row_t& row) {
  statistics_t& s = *stats_;
  if (!count_presence(row)) {
    s.previous = nullptr;
    return estimate();
  }
  ++s.present;
  dict_node_t& v = s.value(row_text(row));
  // A repeat of the previous value costs its bit only.
  if (&v != s.previous) {
    s.previous = &v;
    s.gain(v);
  }
  return estimate();
}

int32_t huffStringCompressor::row_index(const page_row_t& row) const {
  for (int32_t i = context_->first_key_entry(); i < context_->entry_count; ++i)
    if (context_->entries[i] == &row) return i;
  return -1;
}

// The nearest row from `index` in direction `step` that holds a value.
const page_row_t* huffStringCompressor::neighbour(int32_t index, int step) const {
  for (int32_t i = index + step; i >= context_->first_key_entry() && i < context_->entry_count; i += step) {
    const page_row_t* r = context_->entries[i];
    if (presence_.is_present(*r)) return r;
  }
  return nullptr;
}

// Neighbours follow the writer's repeat rule: the nearest rows holding a value.
int32_t huffStringCompressor::add_value_inserted(const page_row_t& row) {
  ensure_statistics();
  const int32_t index = row_index(row);
  if (index < 0) return account(row);
  statistics_t& s = *stats_;
  if (!count_presence(row)) return estimate();
  ++s.present;
  const page_row_t* pred = neighbour(index, -1);
  const page_row_t* succ = neighbour(index, 1);
  dict_node_t* p = pred ? s.find_value(row_text(*pred)) : nullptr;
  dict_node_t* n = succ ? s.find_value(row_text(*succ)) : nullptr;
  dict_node_t& v = s.value(row_text(row));
  // Equal to its predecessor: a repeat. Equal to its successor: it takes over the
  // successor's occurrence, and the successor becomes the repeat.
  if (&v == p || &v == n) return estimate();
  // A successor that repeated the predecessor is a new occurrence after this row.
  if (n && n == p) s.gain(*n);
  s.gain(v);
  return estimate();
}

int32_t huffStringCompressor::remove_value_estimate(const page_row_t& row) {
  ensure_statistics();
  statistics_t& s = *stats_;
  const bool present = presence_.is_present(row);
  presence_.remove(present);
  if (!present) return estimate();
  --s.present;
  const int32_t index = row_index(row);
  const page_row_t* pred = index >= 0 ? neighbour(index, -1) : nullptr;
  const page_row_t* succ = index >= 0 ? neighbour(index, 1) : nullptr;
  dict_node_t* v = s.find_value(row_text(row));
  if (!v || v->second.count <= 0) return estimate();
  dict_node_t* p = pred ? s.find_value(row_text(*pred)) : nullptr;
  dict_node_t* n = succ ? s.find_value(row_text(*succ)) : nullptr;
  if (v == p || v == n) return estimate();
  s.lose(*v);
  // A successor equal to the predecessor becomes its repeat.
  if (n && n == p && n->second.count > 0) s.lose(*n);
  return estimate();
}

int32_t huffStringCompressor::total_size_bits() {
  ensure_statistics();
  return clamp_bits(int64_t{size_bits_} + presence_.size_bits());
}

int32_t huffStringCompressor::recompute_size() {
  reset();
  int32_t size = size_bits_;
  presence_.for_each_considered([&](page_row_t& row) { size = account(row); });
  return size;
}

huffStringCompressor::counts_t huffStringCompressor::counts() {
  ensure_statistics();
  const statistics_t& s = *stats_;
  return {s.n, s.A, s.B, s.T, s.C, s.WR, s.VR};
}

// ---- writing ----

namespace {

[[noreturn]] void out_of_step() { raise_error("huffString: statistics out of step"); }

// Codes of one page's mode.
class huff_writer_t {
 public:
  huff_writer_t(bit_writer_t& w, const mode_choice_t& m, int32_t n) : w_(w), m_(m), n_(static_cast<uint64_t>(n)) {
    std::fill(std::begin(code_of_), std::end(code_of_), int16_t{-1});
  }

  // The next alphabet byte (ascending); its code is its position.
  void add_character(uint8_t b) {
    code_of_[b] = static_cast<int16_t>(size_++);
  }
  void entry(int64_t index) {
    const uint64_t i = static_cast<uint64_t>(index);
    switch (m_.mode) {
      case 0: w_.put_bits64((i << 1) | 1u, m_.wi + 1); break;
      case 1: w_.put_bits64(n_ + i, m_.wa); break;
      default: w_.put_bits64(n_ + (i << m_.wc), m_.wc + m_.wi); break;
    }
  }
  void character(uint8_t b) {
    // A byte outside the alphabet means the statistics do not describe the rows.
    if (code_of_[b] < 0) out_of_step();
    w_.put(static_cast<uint32_t>(code_of_[b]), m_.mode == 1 ? m_.wa : m_.wc);
  }
  void spelled_flag() {
    if (m_.mode == 0) w_.put_zero();
  }

 private:
  bit_writer_t& w_;
  const mode_choice_t& m_;
  uint64_t n_;
  int16_t code_of_[256];
  int16_t size_ = 0;
};


}  // namespace

void huffStringCompressor::encode(bit_writer_t& writer) {
  ensure_statistics();
  if (!write_mask(writer)) return;
  statistics_t& s = *stats_;

  // The alphabet and the entries, straight from the histogram and the dictionary.
  int32_t n = 0;
  for (const int32_t h : s.hist) n += h > 0 ? 1 : 0;
  if (n > 255) raise_error("huffString: alphabet of 256 bytes");
  int32_t A = 0;
  int32_t B = 0;
  for (auto& [key, e] : s.map) {
    const bool entry = e.count >= 2;
    e.code = entry ? -1 : -2;
    if (entry) (key.back() == '\0' ? A : B) += 1;
  }
  const mode_choice_t m = choose_mode(n, A, B, s.T, s.C, s.WR, s.VR);
  mode_ = m.mode;
  writer.put(static_cast<uint32_t>(n), 8);
  writer.put_vluint7(static_cast<uint32_t>(A));
  writer.put_vluint7(static_cast<uint32_t>(B));
  writer.put(static_cast<uint32_t>(m.mode), 2);
  huff_writer_t out(writer, m, n);
  for (int b = 0; b < 256; ++b) {
    if (s.hist[b] <= 0) continue;
    writer.put(static_cast<uint32_t>(b), 8);
    out.add_character(static_cast<uint8_t>(b));
  }

  int32_t next_value = 0;
  int32_t next_word = 0;
  bool have_previous = false;
  std::string_view previous;
  for_each_present([&](page_row_t& row) {
    const std::string_view text = row_text(row);
    if (have_previous && text == previous) {
      writer.put_one();
      return;
    }
    writer.put_zero();
    have_previous = true;
    previous = text;
    dict_node_t* v = s.find_value(text);
    if (!v) out_of_step();
    dict_entry_t& ve = v->second;
    if (ve.code >= 0) {
      out.entry(ve.code);
      return;
    }
    if (ve.code == -1) {
      ve.code = next_value++;
      out.entry(ve.code);
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      const uint8_t b = i < text.size() ? p[i] : 0;
      if (!kSeparators[b]) continue;
      const std::string_view word(text.data() + start, i - start);
      start = i + 1;
      dict_entry_t* we = nullptr;
      if (word.size() >= 2) {
        dict_node_t* node = s.find(word);
        if (!node) out_of_step();
        we = &node->second;
      }
      if (we && we->code >= 0) {
        out.entry(int64_t{A} + we->code);
      } else {
        if (we && we->code == -1) {
          we->code = next_word++;
          out.entry(int64_t{A} + we->code);
        } else {
          out.spelled_flag();
        }
        for (const char c : word) out.character(static_cast<uint8_t>(c));
      }
      out.character(b);
    }
  });
}

// ---- reading ----

namespace {

// Reads the values of one page in one code mode. Text goes to `text`; entries are spans
// of it.
template <int Mode>
class huff_reader_t {
 public:
  using span_t = text_span_t;

  // `limit`: the text the page may expand to (word references copy bytes); more means a
  // corrupt page rather than data.
  huff_reader_t(bit_reader_t& r, text_buffer_t& text, span_t* entries, int32_t n, int32_t A, int32_t B, size_t limit)
      : limit_(limit), r_(r), text_(text), entries_(entries), n_(static_cast<uint32_t>(n)), A_(static_cast<uint32_t>(A)),
        entry_count_(static_cast<uint32_t>(A) + static_cast<uint32_t>(B)) {
    wc_ = bit_length64(static_cast<uint64_t>(n));
    wi_ = bit_length64(entry_count_);
    wa_ = bit_length64(uint64_t{entry_count_} + static_cast<uint64_t>(n));
    cw_ = Mode == 1 ? wa_ : wc_;
  }

  // Character codes: the byte, with bit 8 set for a separator.
  uint16_t table[256] = {};

  // One value (not a repeat): its offset in the text and length without the terminator.
  span_t value() {
    const uint32_t start = static_cast<uint32_t>(text_.size);
    int64_t index;
    int32_t first;
    token_start(&index, &first);
    if (index >= 0 && index < A_) {
      span_t& e = entries_[index];
      if (e.length >= 0) return e;
      // The definition of value entry `index`: its tokens follow.
      for (;;) {
        token_start(&index, &first);
        if (index >= 0 && index < A_) fail();
        if (token(index, first) == 0) break;
      }
      e = {start, static_cast<int32_t>(text_.size - start - 1)};
      return e;
    }
    while (token(index, first) != 0) {
      token_start(&index, &first);
      if (index >= 0 && index < A_) fail();
    }
    return {start, static_cast<int32_t>(text_.size - start - 1)};
  }

 private:
  [[noreturn]] static void fail() { raise_error("huffString: corrupt page"); }

  // The start of a token: an entry index (first = -1), or a character code (index = -1;
  // first = -1 in mode 0, where the characters follow the flag).
  void token_start(int64_t* index, int32_t* first) {
    *index = -1;
    *first = -1;
    uint32_t c;
    if constexpr (Mode == 0) {
      if (r_.get(1) == 0) return;
      c = r_.get(wi_);
    } else if constexpr (Mode == 1) {
      c = r_.get(wa_);
      if (c < n_) {
        *first = static_cast<int32_t>(c);
        return;
      }
      c -= n_;
    } else {
      c = r_.get(wc_);
      if (c < n_) {
        *first = static_cast<int32_t>(c);
        return;
      }
      c = r_.get(wi_);
    }
    if (c >= entry_count_) fail();
    *index = c;
  }

  // The rest of a token; returns its last byte (the separator, 0 ending the value).
  uint8_t token(int64_t index, int32_t first) {
    if (index >= 0) {
      span_t& e = entries_[index];
      if (e.length >= 0) {
        // A defined word, then the separator after it.
        const size_t len = static_cast<size_t>(e.length);
        if (text_.size + len + 1 > limit_) fail();
        uint8_t* out = text_.reserve_more(len + 1);
        std::memcpy(out, text_.data.get() + e.offset, len);
        text_.size += len;
        const uint32_t c = r_.get(cw_);
        if (c >= n_) fail();
        const uint8_t b = static_cast<uint8_t>(table[c]);
        text_.data[text_.size++] = b;
        return b;
      }
      // The definition of a word: its characters and separator.
      const uint32_t start = static_cast<uint32_t>(text_.size);
      const uint8_t sep = run();
      const int32_t len = static_cast<int32_t>(text_.size - start - 1);
      if (len >= 2) e = {start, len};
      return sep;
    }
    if (first >= 0) {
      const uint16_t t = table[first];
      *text_.reserve_more(1) = static_cast<uint8_t>(t);
      ++text_.size;
      if (t & 0x100) return static_cast<uint8_t>(t);
    }
    return run();
  }

  // Character codes up to and including a separator, several per look at the stream.
  uint8_t run() {
    const int cw = cw_;
    const uint64_t mask = (uint64_t{1} << cw) - 1;
    const int per_window = bit_reader_t::kWindowBits / cw;
    for (;;) {
      if (text_.size + static_cast<size_t>(per_window) > limit_) fail();
      uint8_t* out = text_.reserve_more(static_cast<size_t>(per_window));
      uint64_t win = r_.window();
      for (int i = 0; i < per_window; ++i, win >>= cw) {
        const uint64_t c = win & mask;
        if (c >= n_) fail();
        const uint16_t t = table[c];
        out[i] = static_cast<uint8_t>(t);
        if (t & 0x100) {
          r_.skip(cw * (i + 1));
          text_.size += static_cast<size_t>(i) + 1;
          return static_cast<uint8_t>(t);
        }
      }
      r_.skip(cw * per_window);
      text_.size += static_cast<size_t>(per_window);
    }
  }

  size_t limit_;
  bit_reader_t& r_;
  text_buffer_t& text_;
  span_t* entries_;
  uint32_t n_;
  uint32_t A_;
  uint32_t entry_count_;
  int wc_ = 0, wi_ = 0, wa_ = 0, cw_ = 0;
};

}  // namespace

void huffStringCompressor::decode(bit_reader_t& reader) {
  const size_t start_bits = reader.bit_position();
  mode_ = -1;
  if (!read_mask(reader)) {
    size_bits_ = clamp_bits(8 + static_cast<int64_t>(reader.bit_position() - start_bits));
    return;
  }
  const int32_t present = presence_.value_count() - presence_.absent_count();
  const uint32_t n = reader.get(8);
  const uint32_t A = reader.get_vluint7();
  const uint32_t B = reader.get_vluint7();
  const uint32_t mode = reader.get(2);
  // Every value ends with a coded zero byte, so a page with values has an alphabet; each
  // value entry is defined by a row of its own and each word entry by at least 4 bits.
  if ((n == 0 && present > 0) || mode == 3 || A > static_cast<uint32_t>(present) || uint64_t{B} * 4 > reader.bits_left()) corrupt();
  mode_ = static_cast<int>(mode);

  entries_.assign(size_t{A} + B, text_span_t{0, -1});
  text_.size = 0;
  decoded_.clear();
  text_span_t* entries = entries_.data();

  // The values are read through a copy of the reader that the loops keep in registers.
  bit_reader_t local = reader;
  auto read_values = [&](auto& in) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t b = local.get(8);
      in.table[i] = static_cast<uint16_t>(b | (kSeparators[b] ? 0x100u : 0u));
    }
    bool have_previous = false;
    decoded_cell_t previous{nullptr, 0, -1};
    presence_.for_each_considered([&](page_row_t& row) {
      if (!presence_.has_value(row)) {
        decoded_.push_back({&row, 0, -1});
        return;
      }
      if (local.get(1)) {
        if (!have_previous) corrupt();
        decoded_.push_back({&row, previous.offset, previous.length});
        return;
      }
      const auto v = in.value();
      previous = {&row, v.offset, v.length};
      have_previous = true;
      decoded_.push_back(previous);
    });
  };
  // The page's whole decode budget bounds the text; its copy into the page then counts
  // against the same budget.
  const size_t limit = context_ != nullptr ? context_->decode_budget : kDefaultDecodeBudget;
  switch (mode) {
    case 0: {
      huff_reader_t<0> in(local, text_, entries, static_cast<int32_t>(n), static_cast<int32_t>(A), static_cast<int32_t>(B), limit);
      read_values(in);
      break;
    }
    case 1: {
      huff_reader_t<1> in(local, text_, entries, static_cast<int32_t>(n),
                          static_cast<int32_t>(A), static_cast<int32_t>(B), limit);
      read_values(in);
      break;
    }
    default: {
      huff_reader_t<2> in(local, text_, entries, static_cast<int32_t>(n),
                          static_cast<int32_t>(A), static_cast<int32_t>(B), limit);
      read_values(in);
      break;
    }
  }
  reader = local;
  set_decoded_cells(text_.data.get(), text_.size, decoded_.data(), decoded_.size(),
                    context_->layout->slot_offset(column_), context_->arena, true);
  stats_pending_ = true;
  size_bits_ = clamp_bits(8 + static_cast<int64_t>(reader.bit_position() - start_bits));
}

}  // namespace qzd
