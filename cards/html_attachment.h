// What an HTML document refers to by URL and the panel does not serve itself: pictures,
// style sheets and included scripts stored in the current map database, as named
// attachments or as fields of feature rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cards/html_view.h"
#include "core/blob.h"
#include "core/str.h"

// The text of a named attachment: what a script's `include` reads.
class AttachmentTextSource {
 public:
  virtual sunvex::str_t LoadAttachmentText(const sunvex::str_t& name) = 0;
  virtual ~AttachmentTextSource() = default;
};

// The bytes of `url` (UTF-8) from the current map database, allocated through `alloc`:
// true with `*bytes` and `*length` set, false when there are none.
bool load_html_attachment(const char* url, uint8_t** bytes, size_t* length, html_alloc* alloc);

// The bytes of the attachment called `name`; empty when there is none.
sunvex::blob_t read_html_attachment(const sunvex::str_t& name);
