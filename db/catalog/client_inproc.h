// The CLIENT interface and its one implementation, the in-process client "client_inproc".
//
// A CLIENT instance record holds the client object; instances filled from one
// implementation share it. Operations: 0 start (parameter map; "name" required), 1 three
// ignored arguments, 2 stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/str.h"

namespace qzd {

class config_profile_t;
class name_text_map_t;
struct log_instance_t;

class itf_client_stub_t {
 public:
  virtual ~itf_client_stub_t() = default;
  virtual int start(const name_text_map_t& params) = 0;
  virtual int notify(void*, void*, void*) { return 0; }
  virtual int stop() = 0;
};

struct client_instance_t {
  itf_client_stub_t* client;
};
inline constexpr int32_t kClientInstanceSize = sizeof(client_instance_t);
inline constexpr char16_t kClientInterface[] = u"CLIENT";
inline constexpr char16_t kClientInproc[] = u"client_inproc";
inline constexpr char16_t kDefaultLog[] = u"LOG-dflt";

class client_inproc_stub_t final : public itf_client_stub_t {
 public:
  client_inproc_stub_t() = default;
  client_inproc_stub_t(const client_inproc_stub_t& other)
      : interface_name_(other.interface_name_), name_(other.name_) {}

  // Stores the "name" parameter and binds the process-wide logger "LOG-dflt". Without a
  // name: "ERROR: you should define 'name' argument for client" on descriptor 2, then the
  // engine error; a logger that cannot be bound: "inproc client logger startup failed\n".
  int start(const name_text_map_t& params) override;
  // Frees the bound logger instance.
  int stop() override;

  const sunvex::str_t& name() const { return name_; }

 private:
  sunvex::str_t interface_name_{kClientInterface};
  sunvex::str_t name_{kClientInproc};
};

// The logger bound by the in-process client's start (null before start and after stop).
log_instance_t* client_inproc_log();

// Registers "client_inproc" with "CLIENT" / removes it.
int register_client_inproc();
int unregister_client_inproc();

// CLIENT start-up: declares "CLIENT", registers "client_inproc" and starts the configured
// clients ("Client.Number" outside 0..1024 raises "Incorrect number of clients"); the
// profile is the process-wide one when null. Shutdown stops them, removes the built-in
// implementation and undeclares "CLIENT".
void client_startup(config_profile_t* profile = nullptr);
void client_shutdown();
std::vector<std::u16string> client_started_names();

}  // namespace qzd
