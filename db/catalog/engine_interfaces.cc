#include "db/catalog/engine_interfaces.h"

#include <new>

#include "db/base/param_list.h"

namespace qzd {

bool field_desc_t::get_param(const char16_t* key, str_t& value) const {
  if (!key || meta.empty()) return false;
  param_list_t list;
  try {
    list.parse(meta.c_str());
  } catch (const char*) {
    return false;
  }
  const char16_t* found = list.get(key);
  if (!found) return false;
  value = str_t(found);
  return true;
}

namespace {

// The count sits in a header of its own, aligned for the elements that follow it.
struct array_header_t {
  alignas(field_desc_t) int32_t count;
};

}  // namespace

field_desc_t* field_desc_array_new(int32_t count) {
  if (count < 0) return nullptr;
  void* block = ::operator new(sizeof(array_header_t) + sizeof(field_desc_t) * static_cast<size_t>(count));
  auto* header = static_cast<array_header_t*>(block);
  header->count = count;
  auto* first = reinterpret_cast<field_desc_t*>(header + 1);
  for (int32_t i = 0; i < count; ++i) new (first + i) field_desc_t();
  return first;
}

int32_t field_desc_array_count(const field_desc_t* array) {
  return array ? (reinterpret_cast<const array_header_t*>(array) - 1)->count : 0;
}

void field_desc_array_delete(field_desc_t* array) {
  if (!array) return;
  auto* header = reinterpret_cast<array_header_t*>(array) - 1;
  for (int32_t i = 0; i < header->count; ++i) array[i].~field_desc_t();
  ::operator delete(header);
}

bool TablesEnum::next(IRefCnt** object) {
  if (!object || position_ >= objects_.size()) return false;
  if (*object) (*object)->release();
  *object = objects_[position_++];
  (*object)->add_ref();
  return true;
}

TablesEnum::~TablesEnum() {
  for (IRefCnt* object : objects_) object->release();
}

}  // namespace qzd
