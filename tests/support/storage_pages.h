// The pages a storage holds in use, for tests that check what an operation took or gave back.
#pragma once

#include <cstdint>
#include <vector>

#include "db/file/storage.h"

namespace testsupport {

// The pages not on the free list, page 0 (the main page) left out.
inline std::vector<uint32_t> used_pages(const qzd::storage& store) {
  std::vector<uint32_t> used;
  for (uint32_t page = 1; page < store.free_list_count(); ++page)
    if (!store.is_page_free(page)) used.push_back(page);
  return used;
}

}  // namespace testsupport
