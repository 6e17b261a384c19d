#include "tools/mapbuild/tree_loader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/mapbuild/page_composer.h"
#include "tools/mapbuild/value_chains.h"

namespace mapbuild {

namespace {

constexpr size_t kHeaderBytes = 5;  // count and level
// A page too long is measured up to this many pages' length.
constexpr size_t kMeasuredPages = 64;
// Counts a page-fill search estimates from lengths before it halves the gap.
constexpr int kEstimatedTries = 6;

class level_builder_t {
 public:
  level_builder_t(const qzd::aggr_t& layout, const tree_load_spec_t& spec, uint32_t payload_size, int32_t page_size)
      : layout_(layout), spec_(spec), payload_size_(payload_size), page_size_(page_size) {}

  // The payload of these entries at this level, or nothing when it does not fit a page.
  std::optional<Bytes> compose(std::span<qzd::page_row_t* const> entries, int32_t level) const {
    try {
      Bytes payload = compose_page(layout_, entries, page_spec(level));
      if (payload.size() > payload_size_) return std::nullopt;
      return payload;
    } catch (const char*) {
      return std::nullopt;  // the stream did not fit
    }
  }

  // A count that fits, kept to be written: measured (its coders ready to write it), or
  // composed.
  struct trial_t {
    std::unique_ptr<measured_page_t> measured;
    std::optional<Bytes> composed;
  };

  // The payload's length of these entries at this level, measured without writing the page
  // where every coder measures its section exactly (the same length as composing it), else
  // composed; nothing when it is too long for a page and its length is not known. `kept`
  // receives the page when it fits. A measured page too long for a page is measured whole
  // (up to a bound of many pages), so that the search learns by how much it missed.
  std::optional<size_t> measure(std::span<qzd::page_row_t* const> entries, int32_t level, trial_t& kept) const {
    page_spec_t spec = page_spec(level);
    const size_t capacity = spec.capacity;
    spec.capacity = kMeasuredPages * payload_size_;
    try {
      if (std::unique_ptr<measured_page_t> page = measure_page_kept(layout_, entries, spec)) {
        const size_t bytes = page->bytes;
        if (bytes <= payload_size_) {
          page->capacity = capacity;
          kept = {std::move(page), std::nullopt};
        }
        return bytes;
      }
    } catch (const char*) {
      return std::nullopt;  // the sections exceed even the bound
    }
    std::optional<Bytes> payload = compose(entries, level);
    if (!payload) return std::nullopt;
    const size_t bytes = payload->size();
    kept = {nullptr, std::move(payload)};
    return bytes;
  }

  // A count tried and its payload's length.
  struct point_t {
    size_t count = 0, bytes = 0;
  };

  // The next count to try, strictly between `good` and `bad`. For the first few tries it
  // is estimated from the latest lengths: where the latest two counts differ in length, the
  // length a row between them, else the latest length (the header aside) over its count.
  // Then, or where no length is known, the gap is halved (`good` doubled while no count is
  // known not to fit), so that rows whose lengths do not grow evenly still take a bounded
  // number of tries.
  size_t next_count(size_t good, size_t bad, size_t left, const std::optional<point_t>& last, const std::optional<point_t>& before,
                    int estimated) const {
    const size_t low = good + 1, high = bad - 1;
    if (last && estimated <= kEstimatedTries) {
      // The length a row on average over the latest count, and between the latest two.
      const double average = last->bytes > kHeaderBytes ? static_cast<double>(last->bytes - kHeaderBytes) /
                                                               static_cast<double>(last->count)
                                                         : 0;
      double per_row = 0;
      if (before && before->count != last->count && before->bytes != last->bytes)
        per_row = (static_cast<double>(last->bytes) - static_cast<double>(before->bytes)) /
                  (static_cast<double>(last->count) - static_cast<double>(before->count));
      // Short rows between two counts that both fit, where longer ones came before: the
      // rows ahead may be long again, so the average is the safer guess.
      if (!(per_row > 0) || (before && before->bytes <= payload_size_ && last->bytes <= payload_size_ &&
                             per_row < average / 2))
        per_row = average;
      if (per_row > 0) {
        const double room = static_cast<double>(payload_size_) - static_cast<double>(last->bytes);
        const double count = std::floor(static_cast<double>(last->count) + room / per_row);
        if (count <= static_cast<double>(low)) return low;
        if (count >= static_cast<double>(high)) return high;
        return static_cast<size_t>(count);
      }
    }
    if (good == 0) return std::max<size_t>(bad / 2, 1);
    if (bad > left) return std::min(2 * good, high);
    return good + (bad - good) / 2;
  }

  // Splits the entries into pages, each as full as it gets; returns (first entry, count,
  // payload) per page.
  struct piece_t {
    size_t first;
    size_t count;
    Bytes payload;
  };
  std::vector<piece_t> pack(std::span<qzd::page_row_t* const> entries, int32_t level, uint64_t* rows_counted) const {
    std::vector<piece_t> pieces;
    const size_t cap = spec_.max_entries > 0 ? static_cast<size_t>(spec_.max_entries) : entries.size();
    size_t hint = 0;  // the count of the page before
    for (size_t first = 0; first < entries.size();) {
      const size_t left = std::min(cap, entries.size() - first);
      // The largest count that fits (the count below one that does not), searched from the
      // count of the page before: each count tried is measured, and the next one estimated
      // from the lengths measured so far, as the rows' share of a page grows about linearly
      // with their count. `best` keeps the page of the largest count found to fit; only
      // that page is written.
      trial_t best;
      size_t good = 0, bad = left + 1;  // good fits (0: none yet), bad does not
      std::optional<point_t> last, before;  // the two latest counts measured with lengths
      int estimated = 0;
      size_t n = std::clamp<size_t>(hint, 1, left);
      for (;;) {
        if (rows_counted != nullptr) *rows_counted += n;
        const std::optional<size_t> bytes = measure(entries.subspan(first, n), level, best);
        if (bytes && *bytes <= payload_size_) {
          good = n;
        } else {
          bad = n;
        }
        if (bytes) {
          before = last;
          last = point_t{n, *bytes};
        }
        if (good == left || bad - good <= 1) break;
        n = next_count(good, bad, left, last, before, ++estimated);
      }
      if (good == 0) throw std::runtime_error("a row does not fit a tree page");
      if (best.measured) {
        try {
          best.composed = write_measured_page(*best.measured);
        } catch (const char* message) {
          throw std::logic_error(std::string("a page measured to fit could not be written: ") + message);
        }
        // The length written is the length measured, or the measure was not exact: a
        // fault of a coder, never of the rows.
        if (best.composed->size() != best.measured->bytes)
          throw std::logic_error("a page was written to another length than measured");
      }
      pieces.push_back({first, good, std::move(*best.composed)});
      first += good;
      hint = good;
    }
    return pieces;
  }

 private:
  page_spec_t page_spec(int32_t level) const {
    page_spec_t page;
    page.level = level;
    page.kinds = spec_.kinds;
    page.capacity = payload_size_ - kHeaderBytes;
    page.page_size = page_size_;
    return page;
  }

  const qzd::aggr_t& layout_;
  const tree_load_spec_t& spec_;
  uint32_t payload_size_;
  int32_t page_size_;
};

}  // namespace

large_value_hook_t blob_chain_hook(ValueChainWriter& chains) {
  return [&chains](const qzd::aggr_t& layout, qzd::page_row_t& row, ContainerWriter& writer) {
    const int32_t limit = static_cast<int32_t>((writer.page_size() >> 3) * 3);
    for (int32_t column = 0; column < layout.column_count() && column < row.count; ++column) {
      const int32_t code = layout.column_type(column);
      if (code != 9 && code != 12) continue;
      qzd::blob_handle_t* handle = nullptr;
      layout.value_ptr_blob(row, column, &handle);
      if (handle->in_pages || handle->size <= limit || handle->data == nullptr) continue;
      const ChainPlace place = chains.add({handle->data, static_cast<size_t>(handle->size)});
      handle->first_page = static_cast<int32_t>(place.first_page);
      handle->last_page = static_cast<int32_t>(place.last_page);
      handle->start_offset = place.start_offset;
      handle->end_offset = place.end_offset;
      handle->in_pages = 1;
    }
  };
}

loaded_tree_t load_tree(ContainerWriter& writer, const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                        const tree_load_spec_t& spec) {
  loaded_tree_t tree;
  const uint32_t kind_word = spec.keep_flag ? 0x80000000u : 0;
  if (rows.empty()) {
    tree.root = writer.add_page(kind_word, {});
    tree.depth = 1;
    tree.pages.push_back({tree.root, 0, kind_word, 0, {}});
    return tree;
  }
  if (spec.large_values)
    for (qzd::page_row_t* row : rows) spec.large_values(layout, *row, writer);

  std::vector<qzd::page_row_t*> entries(rows.begin(), rows.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const qzd::page_row_t* a, const qzd::page_row_t* b) { return layout.row_less(*a, *b); });

  const level_builder_t builder(layout, spec, writer.payload_size(), static_cast<int32_t>(writer.page_size()));
  // Separator rows of the levels above the leaves.
  row_set_t separators(layout);
  for (int32_t level = 0;; ++level) {
    if (level >= 32) throw std::runtime_error("tree too deep");
    const auto pieces = builder.pack(entries, level, &tree.rows_measured);
    std::vector<qzd::page_row_t*> above;
    for (const auto& piece : pieces) {
      const uint32_t page = writer.reserve_page();
      writer.set_page(page, kind_word, piece.payload);
      tree.pages.push_back({page, level, kind_word, static_cast<int32_t>(piece.count), piece.payload});
      // The page's first entry is the smallest row of its subtree.
      qzd::page_row_t& separator = separators.add();
      layout.copy_row(separator, *entries[piece.first], &separators.arena(), false);
      separator.child = static_cast<int32_t>(page);
      above.push_back(&separator);
    }
    if (pieces.size() == 1) {
      tree.root = tree.pages.back().page;
      tree.depth = level + 1;
      return tree;
    }
    entries = std::move(above);
  }
}

}  // namespace mapbuild
