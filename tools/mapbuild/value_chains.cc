/*
 * Packs values end to end into page buffers held in memory. Page numbers are reserved as values
 * arrive, so places are known before finish() writes and links the pages.
 */
#include "tools/mapbuild/value_chains.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mapbuild {

ChainPlace ValueChainWriter::add(std::span<const uint8_t> bytes) {
  if (bytes.empty()) throw std::invalid_argument("a paged value has bytes");
  auto new_page = [&] {
    pages_.push_back(writer_.reserve_page());
    payloads_.emplace_back(payload_, 0);
    offset_ = 0;
  };
  if (pages_.empty() || offset_ == payload_) new_page();
  ChainPlace place;
  place.first_page = pages_.back();
  place.start_offset = static_cast<int32_t>(offset_);
  size_t done = 0;
  for (;;) {
    const size_t take = std::min<size_t>(bytes.size() - done, payload_ - offset_);
    std::memcpy(payloads_.back().data() + offset_, bytes.data() + done, take);
    done += take;
    offset_ += static_cast<uint32_t>(take);
    if (done == bytes.size()) break;
    new_page();
  }
  place.last_page = pages_.back();
  // With payload_ 100, 70 bytes from offset 50 end at 20 on the next page; 50 bytes give 0, while
  // offset_ stays 100 so the next add() opens a page.
  place.end_offset = static_cast<int32_t>(offset_ % payload_);
  return place;
}

void ValueChainWriter::finish() {
  for (size_t i = 0; i < pages_.size(); ++i)
    writer_.set_page(pages_[i], 0, payloads_[i], i + 1 < pages_.size() ? pages_[i + 1] : 0, 0);
}

}  // namespace mapbuild
