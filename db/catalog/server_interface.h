// The SERVER interface: one implementation per open database, named by the database path.
//
// Its instance record is `server_instance_t` (db/base/engine_services.h): the request
// handler below, the interface name "SERVER", the database path and the database's
// catalogue. The catalogue layer implements the handler; connections bind an instance and
// hand every request to it, on the caller's thread.
#pragma once

#include <cstdint>

#include "db/base/engine_services.h"

namespace qzd {

class cli_request_t;

class server_stub_t {
 public:
  virtual ~server_stub_t() = default;
  // Creates a session; true with its handle when one was made.
  virtual bool open_session(uint32_t* session) = 0;
  // Closes a session and clears the caller's handle; false for an invalid session.
  virtual bool close_session(uint32_t* session) = 0;
  // Dispatches one request: reads the message words and the parameter values, writes the
  // reply into the request's stream and rewinds it. False for a request without a message,
  // an unknown kind or a missing object.
  virtual bool perform(cli_request_t& request) = 0;
};

inline constexpr char16_t kServerInterface[] = u"SERVER";
inline constexpr int32_t kServerInstanceSize = sizeof(server_instance_t);

// Declares "SERVER" (fatal "Can't declare interface" when that does not take) / undeclares.
void server_itf_declare();
void server_itf_undeclare();
// Registers and enables the SERVER implementation of a database: `path` (which must
// outlive the registration) names it, `server` handles its requests, `schema` is its
// catalogue (may be null). 0, or -1 as itf_instantiate.
int server_itf_register(const char16_t* path, server_stub_t* server, memory_releaser_t* schema);
// Removes it: 0 or -1 (busy: an instance of it is bound; or unknown).
int server_itf_unregister(const char16_t* path);
// True while an implementation of that name is registered.
bool server_itf_registered(const char16_t* path);
// Fills an instance from the implementation: the size copied, or -1.
int server_itf_fill(const char16_t* implementation, server_instance_t* instance);

}  // namespace qzd
