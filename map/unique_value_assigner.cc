/*
 * Chooses a feature's symbol by comparing one field of its row with a list of entries, and writes
 * and reads that list in binary form. The base class does the writing, flushing and legend through
 * the virtual entry accessors, while the template holds the typed entries and does the lookup.
 * Reading is a free function because the stored kind byte has to pick the variant before an object
 * exists. `PrepareFields` resets the cached field index that `SymbolFor` fills on its first row,
 * so it has to run before rows come from a cursor with other fields.
 */
#include "map/unique_value_assigner.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/gis_exception.h"
#include "core/value_visitor.h"
#include "core/wide_format.h"
#include "draw/symbol_archive.h"
#include "geodata/geodatabase.h"

using qzd::qzd_variant_t;
using qzd::variant_type;
using sunvex::str_t;

namespace {

// The least bytes one stored entry takes: an empty label, a reference to no symbol's
// smallest chunk and a variant's type byte.
constexpr uint32_t kMinEntryBytes = 1 + 5 + 1;

// A stored text read as a decimal number, whatever the locale.
double number_of(const qzd_variant_t& value) { return sunvex::text_to_double(value.Get<str_t>().narrow()); }

// The entry value a variant of key type T takes from `value`, or false when it takes none.
template <class T>
bool entry_value(const qzd_variant_t& value, T& out);

// Only strings pass: an i32 7 is refused, not turned into the text "7".
template <>
bool entry_value(const qzd_variant_t& value, str_t& out) {
  if (value.type() != variant_type::kString) return false;
  out = value.Get<str_t>();
  return true;
}

template <>
bool entry_value(const qzd_variant_t& value, int32_t& out) {
  if (value.type() == variant_type::kInt32) {
    out = value.Get<int32_t>();
    return true;
  }
  if (value.type() != variant_type::kString) return false;
  out = Pexlor::NumericVisitor<int32_t>::from_double(number_of(value));
  return true;
}

template <>
bool entry_value(const qzd_variant_t& value, int16_t& out) {
  if (value.type() == variant_type::kInt16) {
    out = value.Get<int16_t>();
    return true;
  }
  if (value.type() != variant_type::kString) return false;
  // The text is first cut to an i32 and then to its low 16 bits, so "70000" gives 70000 - 65536 =
  // 4464.
  out = static_cast<int16_t>(Pexlor::NumericVisitor<int32_t>::from_double(number_of(value)));
  return true;
}

template <>
bool entry_value(const qzd_variant_t& value, float& out) {
  if (value.type() == variant_type::kFloat) {
    out = value.Get<float>();
    return true;
  }
  if (value.type() != variant_type::kString) return false;
  const double d = number_of(value);
  // Beyond the float range the value becomes an infinity (a plain conversion is undefined).
  constexpr double kMax = std::numeric_limits<float>::max();
  // A NaN fails both comparisons and passes through the plain conversion as a NaN.
  out = d > kMax    ? std::numeric_limits<float>::infinity()
        : d < -kMax ? -std::numeric_limits<float>::infinity()
                    : static_cast<float>(d);
  return true;
}

template <>
bool entry_value(const qzd_variant_t& value, double& out) {
  if (value.type() == variant_type::kDouble) {
    out = value.Get<double>();
    return true;
  }
  if (value.type() != variant_type::kString) return false;
  out = number_of(value);
  return true;
}

void set_entry_value(qzd_variant_t& v, const str_t& x) { v.set_string(x); }
void set_entry_value(qzd_variant_t& v, int32_t x) { v.set_int32(x); }
// Without this overload an `int16_t` would be promoted to `int32_t` and stored as an i32, which
// the i16 variant refuses when the entry is read back.
void set_entry_value(qzd_variant_t& v, int16_t x) { v.set_int16(x); }
void set_entry_value(qzd_variant_t& v, float x) { v.set_float(x); }
void set_entry_value(qzd_variant_t& v, double x) { v.set_double(x); }

template <class T>
bool same_value(const T& a, const T& b) {
  // There is no tolerance for floating-point keys: an entry holding a NaN matches no row, and -0.0
  // equals 0.0.
  return a == b;
}

template <>
bool same_value(const str_t& a, const str_t& b) {
  return a.view() == b.view();  // a null text equals the empty one
}

}  // namespace

// --- the shared part -------------------------------------------------------------------

UniqueValueSymbolAssignerBase::~UniqueValueSymbolAssignerBase() = default;

// The pointer comes back untyped, so the caller must cast it to exactly the type that belongs to
// the id. The legend is a member and lives only as long as this assigner.
void* UniqueValueSymbolAssignerBase::QueryType(int32_t id) {
  if (id == map_type_ids::kUniqueValueSymbolAssigner) return this;
  if (id == map_type_ids::kLegendClasses) return &legend_;
  return SymbolAssigner::QueryType(id);
}

void UniqueValueSymbolAssignerBase::Write(Archive& archive) {
  const ChunkMarker outer = begin_chunk_write(1, archive);
  archive_write_u8(archive, ValueKind());
  // This chunk closes before the entry count, so its length covers the shared fields alone. In the
  // header's example the fields take 9 + 1 + 3 = 13 bytes, and with the length's own 4 bytes that
  // makes 17, hex 11.
  const ChunkMarker shared = begin_chunk_write(1, archive);
  write_symbol_ref(default_symbol_.get(), archive);
  archive_write_string(archive, DefaultLabel);
  archive_write_string(archive, FieldName);
  end_chunk_write(shared);
  const int32_t count = EntryCount();
  archive_write_vluint7(archive, static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    archive_write_string(archive, EntryLabel(i));
    write_symbol_ref(EntrySymbol(i), archive);
    archive_write_variant(archive, EntryValue(i));
  }
  end_chunk_write(outer);
}

void UniqueValueSymbolAssignerBase::Read(Archive&) { throw Pexlor::GisNotImplementedException(); }

void UniqueValueSymbolAssignerBase::PrepareFields(FieldSet& fields) {
  fields.insert(FieldName);
  // A field's position depends on the cursor that delivers the rows, so the next `SymbolFor` looks
  // it up again.
  field_index_ = -1;
}

void UniqueValueSymbolAssignerBase::Flush(DrawContext& ctx, DrawProgress* progress) {
  for (int32_t i = EntryCount() - 1; i >= 0; --i) flush_symbol(EntrySymbol(i), ctx, progress);
  flush_symbol(default_symbol_.get(), ctx, progress);
}

// The default symbol shifts the entries by one, and the three legend methods must agree on that.
// With a default symbol and three entries there are 4 classes, and class 3 is entry 2.
int32_t UniqueValueSymbolAssignerBase::LegendCount() { return EntryCount() + (default_symbol_ != nullptr ? 1 : 0); }

Symbol* UniqueValueSymbolAssignerBase::LegendSymbol(int32_t index) {
  if (default_symbol_ == nullptr) return EntrySymbol(index);
  return index == 0 ? default_symbol_.get() : EntrySymbol(index - 1);
}

str_t UniqueValueSymbolAssignerBase::LegendLabel(int32_t index) {
  if (default_symbol_ == nullptr) return EntryLabel(index);
  return index == 0 ? DefaultLabel : EntryLabel(index - 1);
}

// --- the variants ----------------------------------------------------------------------

template <class T>
Symbol* UniqueValueSymbolAssigner<T>::SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) {
  // A negative index means "not known yet". A field the cursor does not have therefore stays
  // uncached: it is looked up again on each row, and each row gets the default symbol.
  if (field_index_ < 0) field_index_ = cursor.FieldIndex(FieldName);
  const qzd_variant_t* value = field_index_ >= 0 ? cursor.ValueCell(field_index_) : nullptr;
  // The type is checked before `Get<T>` reads the value. No conversion is tried, so an i16 cell in
  // an i32 assigner gets the default symbol.
  if (value == nullptr || value->type() != qzd::detail::variant_type_of<T>::value) return default_symbol_.get();
  const T& key = value->Get<T>();
  for (const Entry& e : entries_) {
    // The match decides even when its entry has no symbol: the result is then null, not the
    // default symbol.
    if (same_value(e.value, key)) return e.symbol.get();
  }
  return default_symbol_.get();
}

template <class T>
bool UniqueValueSymbolAssigner<T>::AddEntry(const qzd_variant_t& value, const str_t& label, SymbolPtr symbol) {
  T key{};
  if (!entry_value(value, key)) return false;
  // `key` is a `T`, so this picks the typed overload below and does not call itself.
  AddEntry(key, label, std::move(symbol));
  return true;
}

template <class T>
void UniqueValueSymbolAssigner<T>::AddEntry(const T& value, const str_t& label, SymbolPtr symbol) {
  entries_.push_back(Entry{value, label, std::move(symbol)});
}

template <class T>
str_t UniqueValueSymbolAssigner<T>::EntryLabel(int32_t index) const {
  const Entry* e = entry(index);
  return e != nullptr ? e->label : str_t();
}

template <class T>
Symbol* UniqueValueSymbolAssigner<T>::EntrySymbol(int32_t index) const {
  const Entry* e = entry(index);
  return e != nullptr ? e->symbol.get() : nullptr;
}

template <class T>
qzd_variant_t UniqueValueSymbolAssigner<T>::EntryValue(int32_t index) const {
  qzd_variant_t out;
  if (const Entry* e = entry(index)) set_entry_value(out, e->value);
  return out;
}

template <class T>
uint8_t UniqueValueSymbolAssigner<T>::ValueKind() const {
  // The kind follows from `T` and must stay in step with the switch in
  // `make_unique_value_assigner`, or a written form would come back as another variant.
  return static_cast<uint8_t>(qzd::code_of(qzd::detail::variant_type_of<T>::value));
}

// The template's members are defined in this file only, and the header declares these instances
// `extern`. A new variant needs a line in both places, or it will not link.
template class UniqueValueSymbolAssigner<str_t>;
template class UniqueValueSymbolAssigner<int32_t>;
template class UniqueValueSymbolAssigner<int16_t>;
template class UniqueValueSymbolAssigner<float>;
template class UniqueValueSymbolAssigner<double>;

// --- reading ---------------------------------------------------------------------------

std::unique_ptr<UniqueValueSymbolAssignerBase> make_unique_value_assigner(uint8_t kind) {
  switch (kind) {
    case 1: return std::make_unique<UniqueValueSymbolAssigner<int16_t>>();
    case 2: return std::make_unique<UniqueValueSymbolAssigner<int32_t>>();
    case 4: return std::make_unique<UniqueValueSymbolAssigner<float>>();
    case 5: return std::make_unique<UniqueValueSymbolAssigner<double>>();
    // Because an unknown kind also ends here, the result is never null, and
    // `read_unique_value_assigner` uses it unchecked.
    default: return std::make_unique<UniqueValueSymbolAssigner<str_t>>();
  }
}

std::unique_ptr<UniqueValueSymbolAssignerBase> read_unique_value_assigner(Archive& archive) {
  const ChunkMarker outer = begin_chunk_read(archive);
  const uint8_t kind = archive_read_u8(archive);
  // The shared part's version and length: its fields are read one by one.
  archive_read_u8(archive);
  archive_read_u32(archive);
  std::unique_ptr<UniqueValueSymbolAssignerBase> assigner = make_unique_value_assigner(kind);
  assigner->SetDefaultSymbol(read_symbol(archive));
  assigner->DefaultLabel = archive_read_string(archive);
  assigner->FieldName = archive_read_string(archive);
  // The minimum entry size bounds the count: with 70 bytes left, at most 70 / 7 = 10 entries can
  // follow.
  const uint32_t count = archive_read_count(archive, kMinEntryBytes);
  for (uint32_t i = 0; i < count; ++i) {
    // The three parts are read in separate statements because the order in which call arguments
    // are evaluated is not fixed, and the archive must be read in stored order.
    const str_t label = archive_read_string(archive);
    SymbolPtr symbol = read_symbol(archive);
    const qzd_variant_t value = archive_read_variant(archive);
    // The result is ignored on purpose of the format: a refused value has already been consumed,
    // so the next entry still starts at the right byte.
    assigner->AddEntry(value, label, std::move(symbol));
  }
  end_chunk_read(outer);
  return assigner;
}
