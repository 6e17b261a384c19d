/*
 * Keeps named values in an ordered map and moves them to and from an archive as one chunk. Lookups
 * go through the map's transparent comparison, so a view finds an entry without a string being
 * built. Reading stages its entries and then passes them through Set, so stored and directly set
 * values follow the same replace-or-insert path.
 */
#include "core/property_set.h"

#include <algorithm>

#include <utility>
#include <vector>

#include "core/gis_exception.h"

using qzd::qzd_variant_t;
using sunvex::str_t;

namespace {

constexpr char16_t kExtTypeName[] = u"EXTTYPE";

}  // namespace

qzd_variant_t& PropertySet::Get(std::u16string_view name) {
  const auto it = entries_.find(name);
  if (it == entries_.end()) throw Pexlor::GisNotExistsException();
  return it->second;
}

const qzd_variant_t& PropertySet::Get(std::u16string_view name) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) throw Pexlor::GisNotExistsException();
  return it->second;
}

void PropertySet::Set(const str_t& name, const qzd_variant_t& value) {
  auto it = entries_.find(name.view());
  // The failed find leaves `it` at end(), which serves only as a hint: the map still places the
  // name in order. The blank value is filled by the assignment below, shared with the replace
  // case.
  if (it == entries_.end()) it = entries_.emplace_hint(it, name, qzd_variant_t());
  it->second = value;
}

void PropertySet::Set(std::u16string_view name, const qzd_variant_t& value) {
  auto it = entries_.find(name);
  if (it == entries_.end()) it = entries_.emplace_hint(it, str_t(name), qzd_variant_t());
  it->second = value;
}

bool PropertySet::HasExtType(const qzd_variant_t& value) const {
  const auto it = entries_.find(std::u16string_view(kExtTypeName));
  return it != entries_.end() && it->second == value;
}

void PropertySet::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  // The count goes first because Read needs it to know how many pairs follow.
  archive_write_vluint7(archive, static_cast<uint32_t>(entries_.size()));
  for (const auto& [name, value] : entries_) {
    archive_write_string(archive, name);
    archive_write_variant(archive, value);
  }
  end_chunk_write(chunk);
}

void PropertySet::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const uint32_t count_position = archive.Tell();
  const uint32_t count = archive_read_vluint7(archive);
  // Each entry takes two bytes at least (its name's length and its type): a count the
  // chunk's bytes cannot hold is refused before anything is staged.
  const uint64_t chunk_end = std::min<uint64_t>(uint64_t{chunk.length_position} + chunk.length, archive.Size());
  // The comparison keeps the unsigned subtraction from wrapping when the position is already at or
  // past the end. With 5 bytes left, a count of 2 passes and 3 is refused.
  const uint64_t left = chunk_end > archive.Tell() ? chunk_end - archive.Tell() : 0;
  if (count > left / 2) archive_fail("property count passes the chunk", count_position);
  // Everything is read before the set changes, so a failure leaves it as it was.
  std::vector<std::pair<str_t, qzd_variant_t>> read;
  for (uint32_t i = 0; i < count; ++i) {
    // The name is read in its own statement because the evaluation order of function arguments is
    // unspecified, and the name precedes its value in the archive.
    str_t name = archive_read_string(archive);
    read.emplace_back(std::move(name), archive_read_variant(archive));
  }
  end_chunk_read(chunk);
  // If a name occurs twice in the chunk, the later value wins.
  for (const auto& [name, value] : read) Set(name, value);
}
