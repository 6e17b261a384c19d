// How attribute values are shown: display settings of one field of a layer, and coded-value
// domains that map stored codes to names.
//
// Stored forms (archive encoding of core/archive.h; u32 through the archive's byte order):
//   FieldDisplay      chunk v1: Alias string | Visible u8 (1 visible, else hidden) |
//                     the format as `write_number_format` writes it (kind byte 0: none)
//   Domain            chunk v1: Name string | Description string | Tag u32
//   CodedValueDomain  chunk v1: the whole Domain chunk | vluint7 count |
//                     count x (Value variant | ValueName string)
//   domain set body   vluint7 count | count x (kind u8 | the domain); kind 1 is a
//   ("WorkspaceDomains")  CodedValueDomain, no other kind is defined
//
// A coded-value domain is also a number format (interface 1003), so a field's values are
// shown through its domain like through any other format.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/number_format.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "core/variant.h"
#include "geodata/geodatabase_ids.h"

class Archive;

namespace Pexlor::GeoDatabase {

// Display settings of one field (a persistent object, id 1002).
class FieldDisplay : public Pexlor::System::StreamSerialize {
 public:
  FieldDisplay() = default;
  FieldDisplay(const FieldDisplay&) = delete;
  FieldDisplay& operator=(const FieldDisplay&) = delete;

  const sunvex::str_t& Alias() const { return alias_; }
  void SetAlias(const sunvex::str_t& alias) { alias_ = alias; }
  bool IsVisible() const { return visible_ != 0; }
  void SetVisible(bool visible) { visible_ = visible ? 1 : 0; }
  NumberFormat* Format() const { return format_.get(); }
  // Takes ownership of `format` (may be null); the previous format is destroyed unless it
  // is the same object.
  void SetFormat(NumberFormat* format);

  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

 private:
  sunvex::str_t alias_;
  uint8_t visible_ = 1;
  std::unique_ptr<NumberFormat> format_;
};

// A named value domain (id 3010; answers 3010 and 1002).
class Domain : public Pexlor::System::StreamSerialize {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return geo_type_ids::kDomain; }

  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  sunvex::str_t Name;
  sunvex::str_t Description;
  int32_t Tag = 0;  // kept and stored, read by nothing else
};

struct CodedValue {
  qzd::qzd_variant_t Value;
  sunvex::str_t ValueName;
};

// A domain of coded values (id 3012; answers 3012, 3010 and 1002 with the object and 1003
// with its number-format part).
class CodedValueDomain : public Domain, public NumberFormat {
 public:
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return geo_type_ids::kCodedValueDomain; }

  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // The name of the first entry whose value has the same variant type and compares equal;
  // otherwise the value's own text.
  sunvex::str_t Format(const qzd::qzd_variant_t& value) const override;

  std::vector<CodedValue> CodedValues;
};

// The domains of a workspace by exact name (id 3011). Owns its domains.
class DomainSet : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == geo_type_ids::kDomainSet ? this : nullptr; }
  int32_t TypeId() const override { return geo_type_ids::kDomainSet; }

  // The domain of exactly that name, or null.
  CodedValueDomain* Find(const sunvex::str_t& name) const;
  // Adds the domain under its name; false (and the domain is destroyed) when the set
  // already holds that name.
  bool Add(std::unique_ptr<CodedValueDomain> domain);
  size_t size() const { return domains_.size(); }

 private:
  std::map<sunvex::str_t, std::unique_ptr<CodedValueDomain>> domains_;
};

// Reads a domain set body into `set`; of two domains with one name the first stays. A
// kind byte other than 1 ends the reading there: such an entry has no length by which to
// skip it, so nothing after it can be read.
void read_domain_set(DomainSet& set, Archive& archive);

}  // namespace Pexlor::GeoDatabase
