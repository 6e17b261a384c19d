#include "tools/mapbuild/tree_loader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/tree/value_handle.h"
#include "tools/mapbuild/page_composer.h"
#include "tools/mapbuild/value_chains.h"

namespace mapbuild {

namespace {

constexpr size_t kHeaderBytes = 5;  // count and level
// A page too long is measured up to this many pages' length.
constexpr size_t kMeasuredPages = 64;
// The weight of an internal entry's child page.
constexpr double kChildWeight = 8;
// Entries a page of number columns may grow by one at a time (at least) before it is
// measured again.
constexpr size_t kGrownEntries = 16;
// Counts a page-fill search estimates from lengths before it halves the gap.
constexpr int kEstimatedTries = 12;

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

  // Whether every section of a measured page counts rows one at a time exactly as it
  // counts them at once (the number-length integer coders: their statistics after rows
  // added one by one, and after the latest one taken back, are those of counting the
  // rows afresh), so that the page may grow by single entries instead of being measured
  // again.
  static bool grows_by_entries(const measured_page_t& page) {
    for (int32_t i = 0; i < page.sections; ++i) {
      const qzd::column_coder_t& coder = page.coders[i];
      const int32_t kind = coder->kind();
      const bool numlen = (coder.family() == qzd::coder_family::kInt && (kind == 3 || kind == 4)) ||
                          (coder.family() == qzd::coder_family::kInt64 && kind == 3);
      if (!numlen) return false;
    }
    return true;
  }

  // Adds the entry that follows a measured page's entries to it; returns the payload's
  // length with it. Where that is too long for a page, the entry is taken back and the
  // page's coders return to the statistics they held.
  size_t grow(measured_page_t& page, qzd::page_row_t& entry) const {
    page.context.entry_count += 1;
    uint64_t bits = 0;
    for (int32_t i = 0; i < page.sections; ++i) bits += static_cast<uint64_t>(page.coders[i]->add_value_saved(entry));
    const size_t bytes = kHeaderBytes + static_cast<size_t>((bits + 7) / 8);
    if (bytes <= payload_size_) {
      page.bytes = bytes;
      return bytes;
    }
    for (int32_t i = 0; i < page.sections; ++i) page.coders[i]->remove_value(entry, true);
    page.context.entry_count -= 1;
    return bytes;
  }

  // A count tried and its payload's length.
  struct point_t {
    size_t count = 0, bytes = 0;
  };

  // The next count to try, strictly between `good` and `bad`, for the page whose entries'
  // weights add up to `weights` (weights[n]: the first n entries'). For the first tries it
  // is estimated from the lengths measured: where a count that fits and one that does not
  // are both measured, from the length a unit of weight takes between them (the count
  // found between them); before that from the latest lengths (the length a unit of weight
  // takes between the latest two counts where they differ in length, else over the latest
  // count, the header aside). The count whose weight takes the room left is tried next.
  // Then, or where no length is known, the gap is halved (`good` doubled while no count is
  // known not to fit), so that rows whose lengths do not follow their weights still take a
  // bounded number of tries.
  size_t next_count(size_t good, size_t bad, size_t left, std::span<const double> weights,
                    const std::optional<point_t>& fits, const std::optional<point_t>& over,
                    const std::optional<point_t>& last, const std::optional<point_t>& before, int estimated) const {
    const size_t low = good + 1, high = bad - 1;
    if (estimated <= kEstimatedTries) {
      const point_t* from = nullptr;
      double per_weight = 0;
      if (fits && over && over->bytes > fits->bytes && weights[over->count] > weights[fits->count]) {
        from = &*fits;
        per_weight = (static_cast<double>(over->bytes) - static_cast<double>(fits->bytes)) /
                     (weights[over->count] - weights[fits->count]);
      } else if (last) {
        from = &*last;
        per_weight = length_per_weight(weights, *last, before ? &*before : nullptr);
      }
      if (per_weight > 0) {
        const double room = static_cast<double>(payload_size_) - static_cast<double>(from->bytes);
        return std::clamp(count_within(weights, weights[from->count] + room / per_weight), low, high);
      }
    }
    if (good == 0) return std::max<size_t>(bad / 2, 1);
    if (bad > left) return std::min(2 * good, high);
    return good + (bad - good) / 2;
  }

  // The bytes a unit of weight takes: between two counts where both are known and differ
  // in length, else on average over `last` (the header aside). Where both counts fit and
  // the rows between them take less than half the average, the rows ahead may be long
  // again, so the average is the safer guess. 0 when nothing tells.
  double length_per_weight(std::span<const double> weights, const point_t& last, const point_t* before) const {
    const double average = last.bytes > kHeaderBytes && weights[last.count] > 0
                               ? static_cast<double>(last.bytes - kHeaderBytes) / weights[last.count]
                               : 0;
    double between = 0;
    if (before != nullptr && before->count != last.count && before->bytes != last.bytes)
      between = (static_cast<double>(last.bytes) - static_cast<double>(before->bytes)) /
                (weights[last.count] - weights[before->count]);
    if (!(between > 0) || (before->bytes <= payload_size_ && last.bytes <= payload_size_ && between < average / 2))
      return average;
    return between;
  }

  // The most entries whose weight stays within `weight` (at least 1).
  static size_t count_within(std::span<const double> weights, double weight) {
    const auto at = std::upper_bound(weights.begin() + 1, weights.end(), weight);
    return std::max<size_t>(static_cast<size_t>(at - weights.begin()) - 1, 1);
  }

  // Splits the entries into pages, each as full as it gets; returns (first entry, count,
  // payload) per page.
  struct piece_t {
    size_t first;
    size_t count;
    Bytes payload;
  };
  // `per_weight` carries the bytes a unit of weight took on the latest page written, from
  // one level to the next (an entry above is a copy of an entry below and its child page).
  std::vector<piece_t> pack(std::span<qzd::page_row_t* const> entries, int32_t level, double& per_weight,
                            uint64_t* rows_counted) const {
    std::vector<piece_t> pieces;
    const size_t cap = spec_.max_entries > 0 ? static_cast<size_t>(spec_.max_entries) : entries.size();
    // Each entry's weight, added up: weights of a page are differences of these.
    std::vector<double> total(entries.size() + 1, 0.0);
    for (size_t i = 0; i < entries.size(); ++i) total[i + 1] = total[i] + row_weight(*entries[i]);
    std::vector<double> weights;
    for (size_t first = 0; first < entries.size();) {
      const size_t left = std::min(cap, entries.size() - first);
      // Entry 0 of an internal page stores only its child page.
      weights.resize(left + 1);
      weights[0] = 0;
      const double head = level > 0 ? kChildWeight : total[first + 1] - total[first];
      for (size_t i = 1; i <= left; ++i) weights[i] = head + total[first + i] - total[first + 1];
      // The largest count that fits (the count below one that does not). Each count tried
      // is measured, and the next one estimated from the lengths measured so far and the
      // entries' weights, as a page's length grows about linearly with the weight of its
      // entries; the first count tried is the one the page before's length a unit of
      // weight fills the page with. `best` keeps the page of the largest count found to
      // fit; only that page is written.
      trial_t best;
      size_t good = 0, bad = left + 1;  // good fits (0: none yet), bad does not
      std::optional<point_t> last, before;  // the two latest counts measured with lengths
      std::optional<point_t> fits, over;    // `good` and `bad` where their lengths are known
      int estimated = 0;
      size_t n = per_weight > 0 ? std::min(count_within(weights, static_cast<double>(payload_size_ - kHeaderBytes) / per_weight), left) : 1;
      for (;;) {
        if (rows_counted != nullptr) *rows_counted += n;
        const std::optional<size_t> bytes = measure(entries.subspan(first, n), level, best);
        if (bytes && *bytes <= payload_size_) {
          good = n;
          fits = point_t{n, *bytes};
        } else {
          bad = n;
          over.reset();
          if (bytes) over = point_t{n, *bytes};
        }
        if (bytes) {
          before = last;
          last = point_t{n, *bytes};
        }
        if (good == left || bad - good <= 1) break;
        n = next_count(good, bad, left, weights, fits, over, last, before, ++estimated);
        // Near the count estimated, a page of number columns grows by single entries from
        // the count found to fit (each entry costs about what one row of a measure costs
        // its coders' counting, a whole measure costs every row).
        if (n > good && n - good <= std::max<size_t>(kGrownEntries, good / 32) && best.measured &&
            static_cast<size_t>(best.measured->context.entry_count) == good && grows_by_entries(*best.measured)) {
          const size_t most = std::min(bad - 1, good + 2 * (n - good) + kGrownEntries);
          while (good < most) {
            if (rows_counted != nullptr) *rows_counted += 1;
            const size_t length = grow(*best.measured, *entries[first + good]);
            if (length > payload_size_) {
              bad = good + 1;
              over = point_t{bad, length};
              break;
            }
            ++good;
            fits = point_t{good, length};
          }
          before = last;
          last = bad == good + 1 && over && over->count == bad ? over : fits;
          if (good == left || bad - good <= 1) break;
          n = next_count(good, bad, left, weights, fits, over, last, before, ++estimated);
        }
      }
      if (good == 0) {
        // An entry above the leaves is a copy of a leaf's row, which fitted.
        if (level == 0) throw row_too_large_error(entries[first]);
        throw std::runtime_error("an entry does not fit an inner tree page");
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
      const size_t written = best.composed->size();
      if (written > kHeaderBytes && weights[good] > 0)
        per_weight = static_cast<double>(written - kHeaderBytes) / weights[good];
      pieces.push_back({first, good, std::move(*best.composed)});
      first += good;
    }
    return pieces;
  }

 private:
  // A rough measure of an entry's stored length: its texts', shapes' and blobs' bytes and 8
  // for any other value, so that estimates of the count that fills a page follow entries
  // whose lengths differ.
  double row_weight(const qzd::page_row_t& row) const {
    double weight = kChildWeight;
    for (int32_t i = 0; i < layout_.column_count(); ++i) {
      void* slot = nullptr;
      weight += 8;
      if (!layout_.value_ptr(row, i, &slot)) continue;
      switch (layout_.column_type(i)) {
        case 7:
          weight += static_cast<const qzd::bytes_value_t*>(slot)->length;
          break;
        case 8:
        case 9:
        case 10:
        case 12:
          weight += std::max(static_cast<const qzd::value_head_t*>(slot)->size, 0);
          break;
        default:
          break;
      }
    }
    return weight;
  }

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
  // Rows given in order (a table's rows by id) are kept as they are: one pass instead of a
  // sort's.
  const auto less = [&](const qzd::page_row_t* a, const qzd::page_row_t* b) { return layout.row_less(*a, *b); };
  if (!std::is_sorted(entries.begin(), entries.end(), less)) std::stable_sort(entries.begin(), entries.end(), less);

  const level_builder_t builder(layout, spec, writer.payload_size(), static_cast<int32_t>(writer.page_size()));
  // Separator rows of the levels above the leaves.
  row_set_t separators(layout);
  double per_weight = 0;
  for (int32_t level = 0;; ++level) {
    if (level >= 32) throw std::runtime_error("tree too deep");
    auto pieces = builder.pack(entries, level, per_weight, &tree.rows_measured);
    std::vector<qzd::page_row_t*> above;
    for (auto& piece : pieces) {
      const uint32_t page = writer.reserve_page();
      tree.pages.push_back({page, level, kind_word, static_cast<int32_t>(piece.count),
                            spec.keep_payloads ? piece.payload : Bytes()});
      writer.set_page_moved(page, kind_word, std::move(piece.payload));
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
