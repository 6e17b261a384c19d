/*
 * Connects HTML documents and the panel to the attachment readers. The current map's workspace is
 * asked for on each call, so a lookup follows whichever map is current at that moment.
 */
#include "cards/html_attachment.h"

#include <cstring>
#include <string_view>

#include "cards/card_attachments.h"
#include "cards/html_panel.h"
#include "geodata/db_workspace.h"

bool load_html_attachment(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc) {
  if (url == nullptr || bytes == nullptr || length == nullptr || alloc == nullptr) return false;
  sunvex::blob_t found;
  if (!Pexlor::Cards::read_card_url(Pexlor::GeoDatabase::DbWorkspace::CurrentMap(), std::string_view(url), found))
    return false;
  if (found.empty()) return false;
  // The block comes from the caller's allocator and passes to the caller. The out parameters are
  // set after the copy, so a false return leaves both untouched.
  void* block = alloc->allocate(found.size());
  if (block == nullptr) return false;
  std::memcpy(block, found.data(), found.size());
  *bytes = static_cast<uint8_t*>(block);
  *length = found.size();
  return true;
}

sunvex::blob_t read_html_attachment(const sunvex::str_t& name) {
  return Pexlor::Cards::read_attachment(Pexlor::GeoDatabase::DbWorkspace::CurrentMap(), name);
}

sunvex::str_t HtmlPanel::LoadAttachmentText(const sunvex::str_t& name) {
  const sunvex::blob_t bytes = read_html_attachment(name);
  if (bytes.empty()) return {};
  return Pexlor::Cards::attachment_text(bytes);
}
