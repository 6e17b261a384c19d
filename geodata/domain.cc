/*
 * Stores field display settings and coded-value domains in an archive, reads them back, and turns
 * stored codes into the names shown for them. Each object sits in a chunk of its own, and its
 * reader takes the fields in exactly the order its writer put them, so the two must change
 * together. A coded-value domain nests the base domain's whole chunk inside its own before its
 * entries. A domain set is a bare count followed by tagged domains, each of which goes into a map
 * by name.
 */
#include "geodata/domain.h"

#include "core/archive.h"
#include "core/value_visitor.h"

namespace Pexlor::GeoDatabase {

// Ownership passes in here. Without the first test, resetting the pointer to the object it already
// holds would destroy that object and leave it dangling.
void FieldDisplay::SetFormat(NumberFormat* format) {
  if (format == format_.get()) return;
  format_.reset(format);
}

void FieldDisplay::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, alias_);
  archive_write_u8(archive, visible_ != 0 ? 1 : 0);
  write_number_format(format_.get(), archive);
  end_chunk_write(chunk);
}

void FieldDisplay::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  alias_ = archive_read_string(archive);
  visible_ = archive_read_u8(archive) == 1 ? 1 : 0;
  format_ = read_number_format(archive);
  end_chunk_read(chunk);
}

void* Domain::QueryType(int32_t id) {
  return id == geo_type_ids::kDomain || id == type_ids::kStreamSerialize ? this : nullptr;
}

void Domain::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, Name);
  archive_write_string(archive, Description);
  archive_write_u32(archive, static_cast<uint32_t>(Tag));
  end_chunk_write(chunk);
}

void Domain::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Name = archive_read_string(archive);
  Description = archive_read_string(archive);
  Tag = static_cast<int32_t>(archive_read_u32(archive));
  end_chunk_read(chunk);
}

void* CodedValueDomain::QueryType(int32_t id) {
  switch (id) {
    case geo_type_ids::kCodedValueDomain:
    case geo_type_ids::kDomain:
    case type_ids::kStreamSerialize:
      // The caller gets a bare pointer and casts it straight to the type it asked for, so each
      // case must return that base's own address; the NumberFormat part lies elsewhere in the
      // object than the Domain part.
      return static_cast<Domain*>(this);
    case type_ids::kNumberFormat:
      return static_cast<NumberFormat*>(this);
    default:
      return nullptr;
  }
}

void CodedValueDomain::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  Domain::Write(archive);
  archive_write_vluint7(archive, static_cast<uint32_t>(CodedValues.size()));
  for (const CodedValue& entry : CodedValues) {
    archive_write_variant(archive, entry.Value);
    archive_write_string(archive, entry.ValueName);
  }
  end_chunk_write(chunk);
}

void CodedValueDomain::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Domain::Read(archive);
  // The position is taken before the count is read, so that a failure points at the count itself.
  // With 11 bytes left a count of 5 passes and 6 fails, before any memory is set aside for
  // entries.
  const uint64_t at = archive.Tell();
  const uint32_t count = archive_read_vluint7(archive);
  // Every entry takes at least two bytes (a type byte and a string count).
  if (count > archive.Remaining() / 2) archive_fail("coded value count beyond the data", at);
  CodedValues.resize(count);
  for (CodedValue& entry : CodedValues) {
    entry.Value = archive_read_variant(archive);
    entry.ValueName = archive_read_string(archive);
  }
  end_chunk_read(chunk);
}

sunvex::str_t CodedValueDomain::Format(const qzd::qzd_variant_t& value) const {
  for (const CodedValue& entry : CodedValues) {
    // The type is tested first, so values of different variant types never reach compare and never
    // match.
    if (entry.Value.type() == value.type() && entry.Value.compare(value) == 0) return entry.ValueName;
  }
  ToStrVisitor text;
  value.accept(text);
  return text.Result();
}

CodedValueDomain* DomainSet::Find(const sunvex::str_t& name) const {
  const auto found = domains_.find(name);
  return found == domains_.end() ? nullptr : found->second.get();
}

bool DomainSet::Add(std::unique_ptr<CodedValueDomain> domain) {
  // The set's key is a copy, so renaming a domain later does not move it in the map. When the name
  // is taken, try_emplace leaves the pointer unmoved and the domain dies with the parameter.
  const sunvex::str_t name = domain->Name;
  return domains_.try_emplace(name, std::move(domain)).second;
}

void read_domain_set(DomainSet& set, Archive& archive) {
  const uint32_t count = archive_read_vluint7(archive);
  for (uint32_t i = 0; i < count; ++i) {
    // Domains added before this return stay in the set.
    if (archive_read_u8(archive) != 1) return;
    auto domain = std::make_unique<CodedValueDomain>();
    domain->Read(archive);
    set.Add(std::move(domain));
  }
}

}  // namespace Pexlor::GeoDatabase
