/*
 * Gives the two framework exceptions their fixed texts by passing them to the base constructor.
 */
#include "core/gis_exception.h"

namespace Pexlor {

GisNotImplementedException::GisNotImplementedException() : GisException(sunvex::str_t(kNotImplementedMessage)) {}

GisNotExistsException::GisNotExistsException() : GisException(sunvex::str_t(kNotExistsMessage)) {}

}  // namespace Pexlor
