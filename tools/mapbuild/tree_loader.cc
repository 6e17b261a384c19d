#include "tools/mapbuild/tree_loader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/mapbuild/page_composer.h"
#include "tools/mapbuild/value_chains.h"

namespace mapbuild {

namespace {

constexpr size_t kHeaderBytes = 5;  // count and level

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

  // Whether these entries fit a page at this level: measured without writing the page
  // where every coder measures its section exactly (the same answer as composing it), else
  // composed; `kept` receives the page when it fits.
  bool fits(std::span<qzd::page_row_t* const> entries, int32_t level, trial_t& kept) const {
    try {
      if (std::unique_ptr<measured_page_t> page = measure_page_kept(layout_, entries, page_spec(level))) {
        if (page->bytes > payload_size_) return false;
        kept = {std::move(page), std::nullopt};
        return true;
      }
    } catch (const char*) {
      return false;  // the sections exceed the page
    }
    std::optional<Bytes> payload = compose(entries, level);
    if (!payload) return false;
    kept = {nullptr, std::move(payload)};
    return true;
  }

  // Splits the entries into pages, each as full as it gets; returns (first entry, count,
  // payload) per page.
  struct piece_t {
    size_t first;
    size_t count;
    Bytes payload;
  };
  std::vector<piece_t> pack(std::span<qzd::page_row_t* const> entries, int32_t level) const {
    std::vector<piece_t> pieces;
    const size_t cap = spec_.max_entries > 0 ? static_cast<size_t>(spec_.max_entries) : entries.size();
    for (size_t first = 0; first < entries.size();) {
      const size_t left = std::min(cap, entries.size() - first);
      // The largest count that fits, found by trying counts in a fixed order; `best` keeps
      // the page of the count found so far, and only that page is written.
      trial_t best;
      auto fits = [&](size_t n) { return this->fits(entries.subspan(first, n), level, best); };
      if (!fits(1)) throw std::runtime_error("a row does not fit a tree page");
      size_t good = 1, bad = left + 1;
      // Gallop up, then halve the gap between a count that fits and one that does not.
      for (size_t n = 2; n <= left; n = std::min(n * 2, left)) {
        if (fits(n)) {
          good = n;
          if (n == left) break;
        } else {
          bad = n;
          break;
        }
      }
      while (bad - good > 1 && good < left) {
        const size_t mid = good + (std::min(bad, left + 1) - good) / 2;
        if (mid > left) break;
        if (fits(mid)) {
          good = mid;
        } else {
          bad = mid;
        }
      }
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
    const auto pieces = builder.pack(entries, level);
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
