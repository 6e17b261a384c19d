#include "cards/html_attachment.h"

#include "cards/html_panel.h"

bool load_html_attachment(const char*, uint8_t**, size_t*, html_alloc*) { return false; }

sunvex::blob_t read_html_attachment(const sunvex::str_t&) { return {}; }

sunvex::str_t HtmlPanel::LoadAttachmentText(const sunvex::str_t&) { return {}; }
