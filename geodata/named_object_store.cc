/*
 * Walks one system table and copies its rows into entries the caller supplies. `First` acquires
 * table, transaction, query and record set in that order and looks up the column numbers through
 * which `Next` then reads. An open record set is the mark of a walk in progress, so the failure
 * paths after the table is opened go through `Reset`, which leaves `Next` answering false.
 */
#include "geodata/named_object_store.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/blob.h"
#include "core/engine_error.h"
#include "core/variant.h"

namespace Pexlor::GeoDatabase {

namespace {

// Folds ASCII letters only: "BODY" equals "Body", while letters outside a-z must match exactly.
bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const char16_t* named_object_table(int32_t kind) {
  switch (kind) {
    case 1:
      return u"$$Projects$$";
    case 2:
      return u"$$Locators$$";
    default:
      return u"$$UnknownObjects$$";
  }
}

named_object_store::named_object_store(int32_t kind, qzd::IConnection* connection, int32_t disconnect_on_close)
    : disconnect_on_close_(disconnect_on_close), kind_(kind) {
  if (connection) connection->add_ref();
  connection_.reset(connection);
}

// Releases in the reverse of the order `First` acquires, the transaction last. The table stays
// held, and calling this with no walk open does no harm.
void named_object_store::Reset() {
  record_set_.reset();
  query_.reset();
  transaction_.reset();
  name_column_ = description_column_ = body_column_ = oid_column_ = -1;
}

void named_object_store::Close() {
  Reset();
  // The disconnect needs the pointer that the next line gives up. A second `Close`, such as the
  // destructor's after an explicit one, finds no connection and does not disconnect again.
  if (connection_ && disconnect_on_close_ != 0) connection_->disconnect();
  connection_.reset();
  table_.reset();
}

void named_object_store::First() {
  Reset();
  table_.reset();
  if (!connection_) return;
  connection_->open_table(table_.out(), named_object_table(kind_));
  if (!table_) return;
  connection_->begin(transaction_.out());
  table_->new_select(query_.out());
  if (!query_) {
    Reset();
    return;
  }
  record_set_.reset(query_->execute(transaction_.get()));
  if (!record_set_) {
    Reset();
    return;
  }
  const int32_t columns = record_set_->column_count();
  for (int32_t i = 0; i < columns; ++i) {
    qzd::field_desc_t desc;
    if (!record_set_->column_desc(i, desc)) continue;
    const std::u16string_view name = desc.name.view();
    // The type is tested before the names, so a type 4 column is the row id whatever it is called.
    if (desc.type == 4) oid_column_ = i;
    else if (same_name(name, u"Name")) name_column_ = i;
    else if (same_name(name, u"Description")) description_column_ = i;
    else if (same_name(name, u"Body")) body_column_ = i;
  }
  if (name_column_ < 0 || description_column_ < 0 || body_column_ < 0 || oid_column_ < 0) {
    // The walk is closed before the error leaves, so a caller that catches it holds a store with
    // no open transaction.
    Reset();
    qzd::raise_error_box("Invalid table structure");
  }
  if (!record_set_->execute(false)) Reset();
}

namespace {

// The bytes of a blob stream held in memory. A stream over the server's blob cursor dies
// with the record set, which the walk closes after its last row: the entry must outlive it.
qzd::blob_io_t copy_blob_stream(qzd::blob_io_t stream) {
  std::vector<uint8_t> bytes;
  stream.rewind();
  uint8_t buffer[16 * 1024];
  for (;;) {
    // Zero bytes read marks the end. With full reads, a 40000-byte blob arrives as 16384, 16384
    // and 7232 bytes.
    const size_t got = stream.read(buffer, sizeof buffer);
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return qzd::blob_io_t::from_bytes({bytes.data(), bytes.size()});
}

}  // namespace

bool named_object_store::Next(named_entry& entry) {
  if (!record_set_) return false;
  entry.Name = sunvex::str_t();
  entry.Description = sunvex::str_t();
  // The record set's `get` answers nothing useful: the copied cell's type tells.
  try {
    qzd::qzd_variant_t cell;
    record_set_->get(oid_column_, cell);
    if (cell.type() == qzd::variant_type::kInt64) entry.OID = cell.Get<int64_t>();
    record_set_->get(name_column_, cell);
    if (cell.type() == qzd::variant_type::kString) entry.Name = cell.Get<sunvex::str_t>();
    record_set_->get(description_column_, cell);
    if (cell.type() == qzd::variant_type::kString) entry.Description = cell.Get<sunvex::str_t>();
    record_set_->get(body_column_, cell);
    if (cell.type() == qzd::variant_type::kBytes) entry.Body = qzd::blob_io_t::from_bytes(cell.Get<sunvex::blob_t>().view());
    else if (cell.type() == qzd::variant_type::kBlobStream) entry.Body = copy_blob_stream(cell.Get<qzd::blob_io_t>());
  } catch (const char*) {
    // The entry keeps what was read before the error.
  }
  // The step is outside the `try`: a row that failed to read is still passed over, and an error
  // from `next` reaches the caller. With two rows, the calls return true, true, false, and the
  // walk is already closed when the second returns.
  if (!record_set_->next()) Reset();
  return true;
}

}  // namespace Pexlor::GeoDatabase
