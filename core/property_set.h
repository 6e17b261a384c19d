// Property sets: the system's persistent bag of named engine values.
//
// A `PropertySet` maps wide names to `qzd::qzd_variant_t` values, ordered by the names'
// case-sensitive ordinal comparison of UTF-16 units (upper-case letters before lower-case
// ones; "Logo" and "LOGO" are two entries). The map document's property block behind its
// "CRMI" marker is one ("LOGO": the publisher's logo as PNG bytes); the database workspace
// and feature classes carry one for their metadata; a map's pushpin table is the one whose
// "EXTTYPE" holds the text "BOOKMARKS".
//
// Stored form (core/archive.h), one chunk of version 1:
//   u8 version 01 | u32 chunk length | vluint7 count n
//   | n times: string name, variant value        (in name order)
// The empty set is 01 05 00 00 00 00.
//
// Reading merges: names in the archive replace their values, other entries stay. The
// version byte is not examined, and whatever the chunk holds after the n entries is
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string_view>

#include "core/archive.h"
#include "core/buffer_allocator.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "core/variant.h"

namespace property_set_detail {

// Container nodes from `default_allocator()`, the client the core's containers use.
template <class T>
struct node_allocator {
  using value_type = T;
  node_allocator() = default;
  template <class U>
  node_allocator(const node_allocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = default_allocator()->alloc(static_cast<uint32_t>(n * sizeof(T)));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { default_allocator()->free(p); }
  template <class U>
  bool operator==(const node_allocator<U>&) const noexcept { return true; }
};

// Ordinal order of UTF-16 units, as `str_t::operator<`; also finds names given as views.
struct ordinal_less {
  using is_transparent = void;
  static std::u16string_view view_of(const sunvex::str_t& s) { return s.view(); }
  static std::u16string_view view_of(std::u16string_view s) { return s; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const { return view_of(a) < view_of(b); }
};

}  // namespace property_set_detail

// Persistent (answers and reports 1002, `Pexlor::System::StreamSerialize`).
class PropertySet : public Pexlor::System::StreamSerialize {
 public:
  using entries_type =
      std::map<sunvex::str_t, qzd::qzd_variant_t, property_set_detail::ordinal_less,
               property_set_detail::node_allocator<std::pair<const sunvex::str_t, qzd::qzd_variant_t>>>;

  PropertySet() = default;
  ~PropertySet() override = default;
  PropertySet(const PropertySet&) = default;
  PropertySet& operator=(const PropertySet&) = default;

  bool Has(std::u16string_view name) const { return entries_.find(name) != entries_.end(); }
  bool Has(const sunvex::str_t& name) const { return Has(name.view()); }
  bool Has(const char16_t* name) const { return Has(std::u16string_view(name)); }

  // The stored value; throws `GisNotExistsException` when the name is absent. The reference
  // stays valid while the set lives (entries are never removed; `Set` keeps the entry).
  qzd::qzd_variant_t& Get(std::u16string_view name);
  const qzd::qzd_variant_t& Get(std::u16string_view name) const;
  qzd::qzd_variant_t& Get(const sunvex::str_t& name) { return Get(name.view()); }
  const qzd::qzd_variant_t& Get(const sunvex::str_t& name) const { return Get(name.view()); }
  qzd::qzd_variant_t& Get(const char16_t* name) { return Get(std::u16string_view(name)); }
  const qzd::qzd_variant_t& Get(const char16_t* name) const { return Get(std::u16string_view(name)); }

  // Inserts the name with a copy of the value, or makes the stored value a copy of it (in
  // place when the types match, otherwise taking the value's type).
  void Set(std::u16string_view name, const qzd::qzd_variant_t& value);
  void Set(const sunvex::str_t& name, const qzd::qzd_variant_t& value);
  void Set(const char16_t* name, const qzd::qzd_variant_t& value) { Set(std::u16string_view(name), value); }

  // Whether "EXTTYPE" is present and holds a value of `value`'s type that compares equal
  // to it.
  bool HasExtType(const qzd::qzd_variant_t& value) const;

  void Write(Archive& archive) override;
  // Merges what the archive holds. On a failure of the archive the set is unchanged.
  void Read(Archive& archive) override;

  // The entries in name order.
  const entries_type& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  entries_type entries_;
};

// The part of an object that carries a property set (type id 1011): a carrier derives from
// it and answers `QueryType (1011)` with this part.
class PropertyHolder : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == type_ids::kPropertyHolder ? this : nullptr; }
  int32_t TypeId() const override { return type_ids::kPropertyHolder; }

  PropertySet& properties() { return properties_; }
  const PropertySet& properties() const { return properties_; }

 private:
  PropertySet properties_;
};
