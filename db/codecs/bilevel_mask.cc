/*
 * Turns a two-valued mask into a bit code and back. The encoder collects the pixels where the
 * value flips, links the changes of each row to those of the next by their horizontal shift, and
 * writes in full only the positions no link predicts; the shifts get a Huffman code built for this
 * mask. The decoder marks the listed positions, follows the links downwards to mark the rest, then
 * paints the rows by flipping at each mark. Both sides must pass through the fields and the
 * changes in the same raster order, since nothing in the stream names the change a flag or shift
 * belongs to.
 */
#include "db/codecs/bilevel_mask.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include "core/engine_error.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/tile_stream.h"
#include "db/tree/value_handle.h"

namespace qzd {

namespace {

// Bits 3 and 4 are set in 27 and 59 too, but count only when bit 2 is set: 15 = 8 + 4 + 2 + 1 and
// 23 = 16 + 4 + 2 + 1, while 27 = 16 + 8 + 2 + 1 and 59 = 27 + 32 leave it clear.
constexpr uint8_t kSolid255 = 23;
constexpr uint8_t kSolid0 = 15;
constexpr uint8_t kFirst0 = 27;
constexpr uint8_t kFirst255 = 59;
// Displacement symbols: two per bit length of a 32-bit magnitude, and a little room.
constexpr uint32_t kMaxDisplacementSymbols = 128;

[[noreturn]] void bilevel_corrupt() { raise_error("bilevel mask: corrupt code"); }

// Low groups go first: 300 is written as 0xAC (44 with bit 7 set), then 0x02.
void put_vluint7(tile_bit_writer_t& w, uint32_t v) {
  while (v >= 0x80) {
    w.put_bits((v & 0x7f) | 0x80, 8);
    v >>= 7;
  }
  w.put_bits(v, 8);
}

// Shifting negatives by one gives 0 and -1 the same u without a clash, as the sign sits in the
// symbol's low bit. For example 5 gives u = 5 and symbol 6, -5 gives u = 4 and symbol 7, 0 gives
// symbol 0 and -1 symbol 1.
uint32_t displacement_symbol(int64_t v, uint32_t& u) {
  u = static_cast<uint32_t>(v >= 0 ? v : -v - 1);
  return 2 * static_cast<uint32_t>(std::bit_width(u)) + (v < 0 ? 1 : 0);
}

// ---- Displacement code, writer side ----

struct disp_code_t {
  std::vector<uint64_t> code;    // per symbol: path bits, the root's branch in bit 0
  std::vector<uint8_t> length;   // per symbol
};

// Builds a Huffman tree over the symbols that occur, writes it, and returns the path of each
// symbol for put_displacement. At least one count must be non-zero; bilevel_mask_encode returns
// earlier when nothing links.
disp_code_t put_displacement_code(tile_bit_writer_t& w, const std::vector<uint32_t>& counts) {
  struct node_t {
    uint64_t weight;
    int child[2];
    int symbol;
  };
  std::vector<node_t> nodes;
  std::vector<int> leaves;
  for (size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] == 0) continue;
    nodes.push_back({counts[s], {-1, -1}, static_cast<int>(s)});
    leaves.push_back(static_cast<int>(nodes.size() - 1));
  }
  // Stable, so leaves of equal weight stay in symbol order and equal counts give the same tree.
  std::stable_sort(leaves.begin(), leaves.end(),
                   [&](int a, int b) { return nodes[static_cast<size_t>(a)].weight < nodes[static_cast<size_t>(b)].weight; });
  disp_code_t out;
  out.code.assign(counts.size(), 0);
  out.length.assign(counts.size(), 0);
  uint32_t largest = 0;
  for (const node_t& n : nodes) largest = std::max(largest, static_cast<uint32_t>(n.symbol));
  // Symbol 0 alone has bit length 0, but the reader rejects a width of 0 when there are symbols,
  // hence the minimum of 1. The largest symbol, 65, needs 7 bits.
  const int width = std::max(1, static_cast<int>(std::bit_width(largest)));
  put_vluint7(w, static_cast<uint32_t>(leaves.size()));
  put_vluint7(w, static_cast<uint32_t>(width));
  // With a single symbol its length stays 0, so put_displacement writes no path bits and the
  // reader knows the symbol without reading any.
  if (leaves.size() == 1) {
    w.put_bits(static_cast<uint32_t>(nodes[0].symbol), width);
    return out;
  }
  // Two queues: leaves in ascending weight, merged nodes in creation order; on equal
  // weights the existing node comes first. The heavier child goes on branch 0.
  size_t a = 0;
  std::deque<int> merged;
  auto take = [&]() {
    if (a < leaves.size() &&
        (merged.empty() || nodes[static_cast<size_t>(leaves[a])].weight <= nodes[static_cast<size_t>(merged.front())].weight))
      return leaves[a++];
    const int m = merged.front();
    merged.pop_front();
    return m;
  };
  int root = -1;
  // S leaves take S - 1 merges. With weights 1, 1, 2 the first merge weighs 2, the leaf of weight
  // 2 wins the tie, and the root gets the merged node on branch 0.
  while (true) {
    const int x = take();
    const int y = take();
    nodes.push_back({nodes[static_cast<size_t>(x)].weight + nodes[static_cast<size_t>(y)].weight, {y, x}, -1});
    root = static_cast<int>(nodes.size() - 1);
    // Tested before the push, so that the root itself is not queued for another merge.
    if (a == leaves.size() && merged.empty()) break;
    merged.push_back(root);
  }
  // Breadth first from the root: each internal node sends its two branches.
  std::deque<std::pair<int, std::pair<uint64_t, int>>> queue;  // node, (path, depth)
  queue.push_back({root, {uint64_t{0}, 0}});
  while (!queue.empty()) {
    // A copy, because pop_front destroys the element.
    const auto [id, path] = queue.front();
    queue.pop_front();
    for (int b = 0; b < 2; ++b) {
      const int child = nodes[static_cast<size_t>(id)].child[b];
      // The branch taken at depth d lands in bit d, so sending the path from bit 0 up walks from
      // the root: branches 1, 0, 1 give 0b101.
      const uint64_t child_path = path.first | (static_cast<uint64_t>(b) << path.second);
      const node_t& c = nodes[static_cast<size_t>(child)];
      if (c.symbol >= 0) {
        w.put_bit(true);
        w.put_bits(static_cast<uint32_t>(c.symbol), width);
        out.code[static_cast<size_t>(c.symbol)] = child_path;
        out.length[static_cast<size_t>(c.symbol)] = static_cast<uint8_t>(path.second + 1);
      } else {
        w.put_bit(false);
        queue.push_back({child, {child_path, path.second + 1}});
      }
    }
  }
  return out;
}

void put_displacement(tile_bit_writer_t& w, const disp_code_t& code, int64_t v) {
  uint32_t u = 0;
  const uint32_t symbol = displacement_symbol(v, u);
  // Path bits one at a time: codes can be longer than one 32-bit field.
  const uint64_t path = code.code[symbol];
  for (int i = 0; i < code.length[symbol]; ++i) w.put_bit(((path >> i) & 1) != 0);
  const int bits = std::bit_width(u);
  // The symbol already tells the bit length, so the top bit is left out: u = 5 (0b101) sends the
  // two bits 01, and u of 0 or 1 sends none.
  if (bits >= 2) w.put_bits(u, bits - 1);
}

void put_positions(tile_bit_writer_t& w, const std::vector<uint32_t>& positions, uint32_t entries) {
  put_vluint7(w, static_cast<uint32_t>(positions.size()));
  w.put_bit(true);
  // Wide enough for the largest position: 1000 entries need the 10 bits of 999. An entry count of
  // 0 would wrap around here; callers pass the pixel count or a non-zero n.
  const int width = std::bit_width(entries - 1);
  for (uint32_t p : positions) w.put_bits(p, width);
}

// ---- Displacement code, reader side ----

class disp_reader_t {
 public:
  // Rebuilds the tree in the order the writer queued it: each 0 bit appends a node, so its index
  // is its place in the breadth-first order. An empty tree is accepted here and raises only when a
  // value is asked of it.
  void read(bit_reader_t& r) {
    const uint32_t symbols = r.get_vluint7();
    const uint32_t width = r.get_vluint7();
    if (symbols > kMaxDisplacementSymbols || width > 8 || (symbols > 0 && width == 0)) bilevel_corrupt();
    nodes_.clear();
    empty_ = symbols == 0;
    if (symbols <= 1) {
      single_ = symbols == 1 ? static_cast<int>(r.get(static_cast<int>(width))) : -1;
      return;
    }
    single_ = -1;
    nodes_.push_back({{0, 0}, {false, false}});
    // Counts the nodes whose two branches have been read; S leaves need S - 1 such nodes, for
    // example 2 for 3 symbols.
    uint32_t done = 0;
    while (done < symbols - 1) {
      // Every node so far was a leaf on both sides, so there is no announced node left to read
      // although more are due.
      if (done >= nodes_.size()) bilevel_corrupt();
      for (int b = 0; b < 2; ++b) {
        if (r.get_bit()) {
          nodes_[done].leaf[b] = true;
          nodes_[done].next[b] = static_cast<int>(r.get(static_cast<int>(width)));
        } else {
          // Keeps the tree from growing past the S - 1 internal nodes that its symbol count
          // allows.
          if (nodes_.size() >= symbols - 1) bilevel_corrupt();
          nodes_[done].next[b] = static_cast<int>(nodes_.size());
          nodes_.push_back({{0, 0}, {false, false}});
        }
      }
      ++done;
    }
    if (nodes_.size() != symbols - 1) bilevel_corrupt();
  }

  // Undoes displacement_symbol: symbol 7 means 3 bits and negative; with the low bits 00, u = 4
  // and the value is -5.
  int64_t value(bit_reader_t& r) const {
    int symbol = single_;
    if (empty_) bilevel_corrupt();
    if (symbol < 0) {
      size_t node = 0;
      // Ends at a leaf, because an internal branch points to a node appended later than its own.
      for (;;) {
        const int b = r.get_bit() ? 1 : 0;
        if (nodes_[node].leaf[b]) {
          symbol = nodes_[node].next[b];
          break;
        }
        node = static_cast<size_t>(nodes_[node].next[b]);
      }
    }
    const int bits = symbol / 2;
    // A symbol field of 8 bits can state up to 127 bits, so this test must precede the shift.
    if (bits > 32) bilevel_corrupt();
    uint64_t u = 0;
    if (bits >= 1) u = (uint64_t{1} << (bits - 1)) | r.get(bits - 1);
    return (symbol & 1) ? -static_cast<int64_t>(u) - 1 : static_cast<int64_t>(u);
  }

 private:
  struct node_t {
    int next[2];
    bool leaf[2];
  };
  std::vector<node_t> nodes_;
  int single_ = -1;
  bool empty_ = true;
};

// Sets out[p] = 1 for each listed position p of a list over `entries` entries; returns
// the count.
uint32_t get_positions(bit_reader_t& r, uint32_t entries, std::vector<uint8_t>& out) {
  const uint32_t count = r.get_vluint7();
  if (count > entries) bilevel_corrupt();
  if (r.get_bit()) {
    const int width = std::bit_width(entries - 1);
    // A position listed twice sets the same byte again.
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t p = r.get(width);
      if (p >= entries) bilevel_corrupt();
      out[p] = 1;
    }
    return count;
  }
  // This bit has to be consumed to reach the displacement code; its value is not used.
  r.get_bit();
  disp_reader_t gaps;
  gaps.read(r);
  int64_t position = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t gap = gaps.value(r);
    // Gaps 0 and 2 give positions 0 and 3. Since negative gaps are refused, positions strictly
    // increase, and the check runs before the byte is written.
    position += gap + 1;
    if (gap < 0 || position >= static_cast<int64_t>(entries)) bilevel_corrupt();
    out[static_cast<size_t>(position)] = 1;
  }
  return count;
}

}  // namespace

std::vector<uint8_t> bilevel_mask_encode(std::span<const uint8_t> mask, int w, int h) {
  const size_t total = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (w <= 0 || h <= 0 || mask.size() < total) raise_error("bilevel mask: bad size");
  bool all0 = true, all255 = true;
  // The whole mask is checked before any bit is written; a solid one then takes a single byte.
  for (size_t i = 0; i < total; ++i) {
    if (mask[i] != 0 && mask[i] != 255) raise_error("only BlackWhite mode is availibale");
    all0 = all0 && mask[i] == 0;
    all255 = all255 && mask[i] == 255;
  }
  tile_bit_writer_t w_;
  if (all0 || all255) {
    w_.put_bits(all0 ? kSolid0 : kSolid255, 8);
    return w_.bytes();
  }
  // Changes per row.
  std::vector<std::vector<uint32_t>> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    // row[-w] is the first pixel of the row above. Row 0 has none, so its first value travels in
    // the header instead.
    if (y > 0 && row[0] != row[-w]) rows[static_cast<size_t>(y)].push_back(0);
    for (int x = 1; x < w; ++x)
      if (row[x] != row[x - 1]) rows[static_cast<size_t>(y)].push_back(static_cast<uint32_t>(x));
  }
  // Stays -1 when no two neighbouring rows both have changes; then no links arise and n is 0. With
  // 1, 2, 0 and 3 changes in four rows r is 1: row 0 gives one link, which predicts the first
  // change of row 1, and the other five changes are listed by position.
  int r = -1;
  for (int y = h - 1; y >= 1; --y) {
    if (!rows[static_cast<size_t>(y)].empty() && !rows[static_cast<size_t>(y - 1)].empty()) {
      r = y;
      break;
    }
  }
  // Links of rows 0 .. r - 1, in raster order of their changes.
  std::vector<uint8_t> links;
  std::vector<int64_t> shifts;
  std::vector<std::vector<uint8_t>> predicted(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) predicted[static_cast<size_t>(y)].assign(rows[static_cast<size_t>(y)].size(), 0);
  for (int y = 0; y < r; ++y) {
    const auto& here = rows[static_cast<size_t>(y)];
    const auto& below = rows[static_cast<size_t>(y + 1)];
    for (size_t i = 0; i < here.size(); ++i) {
      const bool link = i < below.size();
      // Every change of these rows gets a flag, but only a linking one gets a shift, so the reader
      // has to look at the flag before it takes a value.
      links.push_back(link ? 1 : 0);
      if (!link) continue;
      shifts.push_back(static_cast<int64_t>(below[i]) - static_cast<int64_t>(here[i]));
      predicted[static_cast<size_t>(y + 1)][i] = 1;
    }
  }
  std::vector<uint32_t> unpredicted;
  for (int y = 0; y < h; ++y) {
    const auto& here = rows[static_cast<size_t>(y)];
    for (size_t i = 0; i < here.size(); ++i)
      if (!predicted[static_cast<size_t>(y)][i])
        unpredicted.push_back(static_cast<uint32_t>(y) * static_cast<uint32_t>(w) + here[i]);
  }
  const uint32_t n = static_cast<uint32_t>(links.size());
  // From here the order of the fields is the format: header, n, unpredicted positions, flags,
  // tree, shifts.
  w_.put_bits(mask[0] == 255 ? kFirst255 : kFirst0, 8);
  put_vluint7(w_, n);
  put_positions(w_, unpredicted, static_cast<uint32_t>(total));
  if (n == 0) return w_.bytes();
  const uint32_t linked = static_cast<uint32_t>(shifts.size());
  if (linked == n) {
    w_.put_bit(true);
  } else if (linked == 0) {
    w_.put_bits(0b10, 2);  // 0, then 1
    return w_.bytes();
  } else {
    w_.put_bits(0, 2);
    // Lists the rarer kind: with 3 of 10 changes linking the three are listed, with 5 of 10 the
    // terminating ones are.
    const uint8_t listed = linked < n - linked ? 1 : 0;
    w_.put_bit(listed != 0);
    std::vector<uint32_t> entries;
    for (uint32_t i = 0; i < n; ++i)
      if (links[i] == listed) entries.push_back(i);
    put_positions(w_, entries, n);
  }
  // Bit lengths 0 to 32 with two signs each: 66 counters, the last index being 65.
  std::vector<uint32_t> counts(2 * 33, 0);
  for (int64_t v : shifts) {
    uint32_t u = 0;
    ++counts[displacement_symbol(v, u)];
  }
  const disp_code_t code = put_displacement_code(w_, counts);
  for (int64_t v : shifts) put_displacement(w_, code, v);
  return w_.bytes();
}

// A raw size of 0 is what a coded mask is left with, so a second call returns false and does not
// code the code.
bool bilevel_mask_coder(raster_handle_t& handle) {
  if (handle.mask == nullptr || handle.raw_mask_size <= 0) return false;
  const int w = handle.words[0], h = handle.words[1];
  if (w <= 0 || h <= 0 || int64_t{handle.raw_mask_size} != int64_t{w} * h) return false;
  const std::vector<uint8_t> code =
      bilevel_mask_encode({handle.mask, static_cast<size_t>(handle.raw_mask_size)}, w, h);
  // Strictly shorter, which also guarantees that the copy fits in the raw mask's own buffer. The
  // code sits in a separate vector, so overwriting its source is harmless.
  if (code.empty() || code.size() >= static_cast<size_t>(handle.raw_mask_size)) return false;
  std::memcpy(handle.mask, code.data(), code.size());
  handle.mask_size = static_cast<int32_t>(code.size());
  handle.raw_mask_size = 0;
  return true;
}

bool bilevel_mask_decode(std::vector<uint8_t>& out, std::span<const uint8_t> code, int w, int h) {
  if (w <= 0 || h <= 0) bilevel_corrupt();
  const size_t total = static_cast<size_t>(w) * static_cast<size_t>(h);
  bit_reader_t r(code.data(), code.size());
  const uint32_t header = r.get(8);
  if (header & 4) {
    uint8_t fill = 0;
    if (header & 8) {
      fill = 0;
    } else if (header & 16) {
      fill = 255;
    } else {
      fill = static_cast<uint8_t>(r.get(8));
    }
    out.assign(total, fill);
    return true;
  }
  const uint8_t first = (header & 32) ? 255 : 0;
  const uint32_t n = r.get_vluint7();
  // Bounds n by the pixel count before the flag arrays are sized by it.
  if (n > total) bilevel_corrupt();
  std::vector<uint8_t> changes(total, 0);
  get_positions(r, static_cast<uint32_t>(total), changes);
  if (n > 0) {
    std::vector<uint8_t> flags(n, 0);
    bool read_links = true;
    if (r.get_bit()) {
      std::fill(flags.begin(), flags.end(), uint8_t{1});
    } else if (r.get_bit()) {
      read_links = false;
    } else {
      const uint8_t listed = r.get_bit() ? 1 : 0;
      std::vector<uint8_t> marks(n, 0);
      get_positions(r, n, marks);
      // Unlisted changes get the opposite flag: with listed = 0 every unmarked change links.
      for (uint32_t i = 0; i < n; ++i) flags[i] = marks[i] ? listed : static_cast<uint8_t>(1 - listed);
    }
    if (read_links) {
      disp_reader_t code_tree;
      code_tree.read(r);
      uint32_t seen = 0;
      // The map grows while it is walked. A link marks a change in the next row, always ahead of
      // p, so the walk meets it later and it can link on in its turn. The walk must therefore run
      // in raster order, and it stops once n changes have been seen.
      for (size_t p = 0; p < total && seen < n; ++p) {
        if (!changes[p]) continue;
        if (flags[seen++] == 0) continue;
        const int64_t dx = code_tree.value(r);
        // With w = 10, a change at p = 23 and dx = -2 lead to x = 1 in row 3, position 31.
        const int64_t x = static_cast<int64_t>(p % static_cast<size_t>(w)) + dx;
        const size_t y = p / static_cast<size_t>(w) + 1;
        if (x < 0 || x >= w || y >= static_cast<size_t>(h)) bilevel_corrupt();
        const size_t target = y * static_cast<size_t>(w) + static_cast<size_t>(x);
        // Each change has one source, so a target that is already marked means the code
        // contradicts itself.
        if (changes[target]) bilevel_corrupt();
        changes[target] = 1;
      }
      if (seen < n) bilevel_corrupt();
    } else if (static_cast<size_t>(std::count(changes.begin(), changes.end(), uint8_t{1})) < n) {
      bilevel_corrupt();
    }
  }
  // Pixel (0, 0) has no neighbour to differ from; its value comes from the header.
  if (changes[0]) bilevel_corrupt();
  out.resize(total);
  uint8_t start = first;
  for (int y = 0; y < h; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
    uint8_t v = start;
    for (int x = 0; x < w; ++x) {
      // The complement swaps 0 and 255.
      if (changes[at + static_cast<size_t>(x)]) v = static_cast<uint8_t>(~v);
      out[at + static_cast<size_t>(x)] = v;
    }
    // The next row starts from this row's first pixel, not from v, which holds its last one: a row
    // running from 0 to 255 hands on 0. It is read after painting, so a flip at x = 0 is included.
    start = out[at];
  }
  return true;
}

}  // namespace qzd
