/*
 * Looks up static names for column type codes and supplies two fixed engine names.
 */
#include "core/field_types.h"

namespace qzd {

namespace {

// Indexed directly by type code, so the entry order must follow the codes; slot 0 makes code 1
// land on index 1.
constexpr const char16_t* kTypeNames[] = {
    u"",        // 0: not a column type
    u"short",   u"int",    u"long",   u"long",   u"float", u"double",
    u"string",  u"shape",  u"blob",   u"raster", u"rect",  u"serialized_object",
};

static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == 13);

}  // namespace

const char16_t* type_name(int32_t code) { return is_field_type(code) ? kTypeNames[code] : u""; }

const char16_t* objectid_column_name() { return u"$OBJECTID$"; }

const char16_t* server_itf_name() { return u"qzd_srv"; }

}  // namespace qzd
