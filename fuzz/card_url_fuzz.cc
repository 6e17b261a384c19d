// URLs a card refers to: any text is a "db://" URL or an attachment name of an in-memory
// map, and gives bytes or none without misbehaving; what it gives stays within the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cards/card_attachments.h"
#include "cards/html_attachment.h"
#include "tests/cards/card_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static card_test::CardMap* fixture = new card_test::CardMap();
  const std::string url(reinterpret_cast<const char*>(data), size);
  sunvex::blob_t bytes;
  if (Pexlor::Cards::read_card_url(&fixture->workspace, url, bytes) &&
      (bytes.empty() || bytes.size() > Pexlor::Cards::kMaxAttachmentBytes))
    std::abort();
  (void)Pexlor::Cards::attachment_text(bytes);
  // Without a current map the panel's loader serves nothing.
  uint8_t* out = nullptr;
  size_t length = 0;
  html_alloc_impl alloc;
  if (load_html_attachment(url.c_str(), &out, &length, &alloc)) std::abort();
  fixture->roads.filters.clear();
  fixture->attachments.filters.clear();
  return 0;
}
