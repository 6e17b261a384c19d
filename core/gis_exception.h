// Exceptions of the object framework, and the one exception type for texts meant for the
// user.
//
// Framework errors are `Pexlor::GisException` objects, thrown and caught by value; a handler
// for `GisException` also receives its two kinds:
// - `GisNotImplementedException` ("Not implemented"): an operation an interface has but the
//   class cannot perform, or a persisted form it cannot read back;
// - `GisNotExistsException` ("Not exists"): a missing entry, such as an absent property.
// Copies share the message text (copying the `str_t` handle).
//
// Texts that user-interface operations raise for their caller to show in a message box
// ("Can't load resource", "Can not EndPage", "Cannot read xml", failures of the shapefile
// layer) are thrown as `Pexlor::UserMessageException`, wide or narrow at the throw site alike.
// It is deliberately not a `GisException`, so a handler of framework errors does not swallow
// a message meant for the user. Engine errors are neither: they stay the engine's own short
// narrow texts.
#pragma once

#include "core/str.h"

namespace Pexlor {

inline constexpr char16_t kNotImplementedMessage[] = u"Not implemented";
inline constexpr char16_t kNotExistsMessage[] = u"Not exists";

class GisException {
 public:
  explicit GisException(sunvex::str_t text) : message(std::move(text)) {}

  sunvex::str_t message;
};

class GisNotImplementedException : public GisException {
 public:
  GisNotImplementedException();
};

class GisNotExistsException : public GisException {
 public:
  GisNotExistsException();
};

// A text for the user, thrown by user-interface operations and shown by their caller.
class UserMessageException {
 public:
  explicit UserMessageException(sunvex::str_t text) : message(std::move(text)) {}
  explicit UserMessageException(const char16_t* text) : message(text) {}
  // Narrow texts are UTF-8.
  explicit UserMessageException(const char* text) : message(text) {}

  sunvex::str_t message;
};

}  // namespace Pexlor
