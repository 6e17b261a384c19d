/*
 * Looks keys up in a field's meta text, passes the field array functions on to counted_array, and
 * steps through the objects an enumerator owns.
 */
#include "db/catalog/engine_interfaces.h"

#include "db/base/param_list.h"
#include "db/catalog/counted_array.h"

namespace qzd {

bool field_desc_t::get_param(const char16_t* key, str_t& value) const {
  if (!key || meta.empty()) return false;
  param_list_t list;
  try {
    list.parse(meta.c_str());
  } catch (const char*) {
    // Meta text that does not parse counts as a missing key, and value stays untouched.
    return false;
  }
  const char16_t* found = list.get(key);
  if (!found) return false;
  value = str_t(found);
  return true;
}

field_desc_t* field_desc_array_new(int32_t count) { return counted_array<field_desc_t>::make(count); }

int32_t field_desc_array_count(const field_desc_t* array) {
  return counted_array<field_desc_t>::count(array);
}

void field_desc_array_delete(field_desc_t* array) { counted_array<field_desc_t>::destroy(array); }

bool TablesEnum::next(IRefCnt** object) {
  if (!object || position_ >= objects_.size()) return false;
  // The caller's pointer must be null or hold a reference before the first call, because that
  // reference is given up here.
  if (*object) (*object)->release();
  *object = objects_[position_++];
  (*object)->add_ref();
  return true;
}

TablesEnum::~TablesEnum() {
  for (IRefCnt* object : objects_) object->release();
}

}  // namespace qzd
