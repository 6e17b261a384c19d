// The map builder's data-page chains: lays the large values of one tree page into pages of a
// ContainerWriter, written from the page format alone (not through the storage or the
// column coders), so that the readers are tested against an independent writer.
//
// Data page: kind word 0, used = P (page size - 16), next = the following page of the
// chain (0 after the last), previous 0; payload P bytes. The values of one tree page lie
// back to back in one chain: each value starts where the previous one ended (a value that
// filled its last page to the end is followed by a new page), its end offset is
// (start offset + size) mod P, and its last page is the page holding its last byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/mapbuild/container_writer.h"

namespace mapbuild {

struct ChainPlace {
  uint32_t first_page = 0;
  uint32_t last_page = 0;
  int32_t start_offset = 0;
  int32_t end_offset = 0;
};

class ValueChainWriter {
 public:
  explicit ValueChainWriter(ContainerWriter& writer) : writer_(writer), payload_(writer.payload_size()) {}

  // Appends the value after the previous one; returns where it lies.
  ChainPlace add(std::span<const uint8_t> bytes);
  // Writes the chain's pages into the container (call once, before the container's
  // finish).
  void finish();
  // Pages reserved so far, in chain order.
  const std::vector<uint32_t>& pages() const { return pages_; }

 private:
  ContainerWriter& writer_;
  uint32_t payload_;
  std::vector<uint32_t> pages_;
  std::vector<Bytes> payloads_;
  uint32_t offset_ = 0;  // in the last page; payload_ when it is full
};

}  // namespace mapbuild
