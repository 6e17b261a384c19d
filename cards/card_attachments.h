// What a card refers to, read from the map database: named attachments in the table
// "$$HtmlAttachments$$" (fields "name" and "data") and "db://table/field/objectid" URLs
// (the bytes of one field of one row).
//
// Bytes are read whole, a byte buffer or a streamed large object; anything above
// `kMaxAttachmentBytes` or a stream that delivers fewer bytes than it states gives none.
// The name goes into the where clause as a quoted literal with every apostrophe doubled,
// so any name finds its own row and none changes the query.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/blob.h"
#include "core/str.h"

namespace Pexlor::GeoDatabase {
class Workspace;
}

namespace Pexlor::Cards {

inline constexpr size_t kMaxAttachmentBytes = size_t{16} << 20;

// "\"name\" = '" + name with apostrophes doubled + "'".
sunvex::str_t attachment_where_clause(const sunvex::str_t& name);

// The bytes of the attachment `name` in `workspace` (null: none); empty when there is none.
sunvex::blob_t read_attachment(Pexlor::GeoDatabase::Workspace* workspace, const sunvex::str_t& name);

// The bytes a "db://" URL names; false when the URL is not one, is malformed or names
// nothing.
bool read_db_url(Pexlor::GeoDatabase::Workspace* workspace, std::string_view url, sunvex::blob_t& bytes);

// A "db://" URL, else the attachment of the URL's whole text: false without bytes.
bool read_card_url(Pexlor::GeoDatabase::Workspace* workspace, std::string_view url, sunvex::blob_t& bytes);

// Attachment bytes as text: a UTF-8 byte order mark is skipped when more bytes follow it;
// the rest is decoded as UTF-8 up to its first NUL.
sunvex::str_t attachment_text(const sunvex::blob_t& bytes);

}  // namespace Pexlor::Cards
