/*
 * Fetches bytes from the map database for a card, either from a named row of the attachment table
 * or from one field of a row picked by object id. Both ways build a query filter and meet in
 * first_row_bytes, which takes the first matching row and has value_bytes extract its value within
 * the size limit. read_card_url chooses the way by the URL's prefix. No state is kept between
 * calls, and a std::exception thrown during a lookup ends as an empty result or false.
 */
#include "cards/card_attachments.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/typed_object.h"
#include "core/variant.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"

namespace Pexlor::Cards {

using sunvex::blob_t;
using sunvex::str_t;
namespace gdb = Pexlor::GeoDatabase;

namespace {

constexpr char16_t kAttachmentTable[] = u"$$HtmlAttachments$$";

// The bytes of a byte-buffer or streamed value, bounded; false for other values.
bool value_bytes(qzd::qzd_variant_t& value, blob_t& bytes) {
  if (value.type() == qzd::variant_type::kBytes) {
    const blob_t& held = value.Get<blob_t>();
    if (held.size() > kMaxAttachmentBytes) return false;
    bytes = blob_t(held.data(), held.size());
    return true;
  }
  if (value.type() == qzd::variant_type::kBlobStream) {
    qzd::blob_io_t stream = value.Get<qzd::blob_io_t>();
    const int64_t size = stream.size();
    // The sign is tested before the cast, which would turn a negative size into a huge one. The
    // limit is tested before the buffer is allocated, so a stated size cannot demand more than 16
    // MiB.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxAttachmentBytes) return false;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    stream.rewind();
    size_t got = 0;
    // One read may deliver less than was asked, so reading goes on from `got`; a read of 0 bytes
    // ends the loop, or a short stream would spin forever.
    while (got < buffer.size()) {
      const size_t n = stream.read(buffer.data() + got, buffer.size() - got);
      if (n == 0) break;
      got += n;
    }
    if (got != buffer.size()) return false;  // the stream stated more than it holds
    bytes = blob_t(buffer.data(), buffer.size());
    return true;
  }
  return false;
}

gdb::Table* open_table(gdb::Workspace* workspace, const str_t& name) {
  if (workspace == nullptr) return nullptr;
  return query_type<gdb::Table>(workspace->OpenDataset(name, 1), gdb::geo_type_ids::kTable);
}

// The first row's value of `field` under `filter`, as bytes.
bool first_row_bytes(gdb::Table& table, gdb::QueryFilter& filter, const str_t& field, blob_t& bytes) {
  gdb::CursorRef cursor(&table, table.OpenCursor(&filter));
  if (!cursor || !cursor->Reset()) return false;
  const int32_t index = cursor->FieldIndex(field);
  // Further matches are ignored: among rows with the same name, the one the cursor yields first
  // wins.
  if (index < 0 || !cursor->MoveNext()) return false;
  qzd::qzd_variant_t value;
  cursor->GetValue(index, value);
  return value_bytes(value, bytes);
}

// The object id as atoi reads it: blanks, a sign, the leading digits; clamped to 32 bits.
int32_t leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    // Clamping after each digit keeps the next n * 10 + 9 well within 64 bits, however long the
    // text: "99999999999" gives 2147483647, and with a minus sign -2147483647.
    if (n > INT32_MAX) n = INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -n : n);
}

}  // namespace

// The name O'Brien gives "name" = 'O''Brien'.
str_t attachment_where_clause(const str_t& name) {
  str_t clause(u"\"name\" = '");
  for (char16_t c : name.view()) {
    if (c == u'\'') clause.append(u'\'');
    clause.append(c);
  }
  clause.append(u'\'');
  return clause;
}

blob_t read_attachment(gdb::Workspace* workspace, const str_t& name) {
  try {
    gdb::Table* table = open_table(workspace, str_t(kAttachmentTable));
    if (table == nullptr) return {};
    gdb::QueryFilter filter(attachment_where_clause(name));
    // Must name the same field that is passed to first_row_bytes below, which looks up its index
    // in the cursor.
    filter.SubFields.insert(str_t(u"data"));
    blob_t bytes;
    if (!first_row_bytes(*table, filter, str_t(u"data"), bytes)) return {};
    return bytes;
  } catch (const std::exception&) {
    return {};
  }
}

bool read_db_url(gdb::Workspace* workspace, std::string_view url, blob_t& bytes) {
  if (url.substr(0, 5) != "db://") return false;
  std::vector<std::string_view> pieces;
  std::string_view rest = url.substr(5);
  for (;;) {
    const size_t slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  if (pieces.size() < 3 || workspace == nullptr) return false;
  try {
    gdb::Table* table = open_table(workspace, sunvex::string_from_utf8(std::string(pieces[0]).c_str()));
    if (table == nullptr) return false;
    const str_t field = sunvex::string_from_utf8(std::string(pieces[1]).c_str());
    gdb::QueryFilter filter;
    filter.ObjectIds.insert(leading_number(pieces[2]));
    filter.SubFields.insert(field);
    return first_row_bytes(*table, filter, field, bytes);
  } catch (const std::exception&) {
    return false;
  }
}

bool read_card_url(gdb::Workspace* workspace, std::string_view url, blob_t& bytes) {
  if (url.substr(0, 5) == "db://") return read_db_url(workspace, url, bytes);
  // The conversion below takes a C string, so a NUL would cut the name short and could find a
  // different attachment.
  if (url.find('\0') != std::string_view::npos) return false;
  bytes = read_attachment(workspace, sunvex::string_from_utf8(std::string(url).c_str()));
  return !bytes.empty();
}

str_t attachment_text(const blob_t& bytes) {
  size_t start = 0;
  if (bytes.size() > 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) start = 3;
  // The copy supplies the terminating NUL that string_from_utf8 relies on to find the end.
  std::string text(reinterpret_cast<const char*>(bytes.data()) + start, bytes.size() - start);
  return sunvex::string_from_utf8(text.c_str());
}

}  // namespace Pexlor::Cards
