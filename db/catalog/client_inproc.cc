/*
 * Registers the built-in client with the interface registry, starts the configured clients and
 * takes everything down again. The registry calls back into construct_client and destroy_client
 * for the objects, and start_client and stop_client forward to each object's start and stop. All
 * clients share one logger, bound by the first start. One non-recursive mutex guards that logger
 * and the list of started names, so it must not be held while clients are started or stopped.
 */
#include "db/catalog/client_inproc.h"

#include <unistd.h>

#include <mutex>

#include "db/base/engine_log.h"
#include "db/base/hash_table.h"
#include "db/base/interface_registry.h"
#include "db/base/interface_startup.h"

namespace qzd {

namespace {

std::mutex g_clients_lock;
std::vector<std::u16string> g_clients;
log_instance_t* g_client_log = nullptr;

// Every implementation made from the class gets a client object of its own.
void construct_client(void* target, const void* prototype) {
  // The downcast holds only for prototypes whose client is a client_inproc_stub_t; one without a
  // client yields a default object.
  const auto* source = static_cast<const client_instance_t*>(prototype);
  const auto* model = static_cast<const client_inproc_stub_t*>(source->client);
  static_cast<client_instance_t*>(target)->client =
      model ? new client_inproc_stub_t(*model) : new client_inproc_stub_t;
}
void destroy_client(void* prototype) {
  auto* record = static_cast<client_instance_t*>(prototype);
  delete record->client;
  record->client = nullptr;
}

// The built-in implementation's own object, made at registration and ended at removal.
client_inproc_stub_t* g_template = nullptr;

int start_client(void* instance, const name_text_map_t& params) {
  // A record without a client object fails to start, while stopping one counts as done.
  itf_client_stub_t* client = static_cast<client_instance_t*>(instance)->client;
  return client ? client->start(params) : -1;
}

int stop_client(void* instance) {
  itf_client_stub_t* client = static_cast<client_instance_t*>(instance)->client;
  return client ? client->stop() : 0;
}

}  // namespace

int client_inproc_stub_t::start(const name_text_map_t& params) {
  const char16_t* name = params.get(u"name");
  if (!name) {
    log_fatal_fd(STDERR_FILENO, u"ERROR: you should define 'name' argument for client");
    return -1;
  }
  name_ = sunvex::str_t(name);
  std::lock_guard<std::mutex> guard(g_clients_lock);
  // A later start still stores its own name above, then keeps the logger already bound.
  if (g_client_log) return 0;
  void* instance = itf_alloc_instance(u"LOG", kDefaultLog);
  // A fill result below 1 means failure, and the allocated record is given back first. The
  // assignment further down counts on log_fatal not returning.
  if (!instance || itf_fill_instance(u"LOG", kDefaultLog, instance, kLogInstanceSize) < 1) {
    if (instance) itf_free_instance(u"LOG", kDefaultLog, &instance);
    log_fatal(u"inproc client logger startup failed\n");
  }
  g_client_log = static_cast<log_instance_t*>(instance);
  return 0;
}

int client_inproc_stub_t::stop() {
  std::lock_guard<std::mutex> guard(g_clients_lock);
  if (g_client_log) {
    void* instance = g_client_log;
    // Cleared before the free, so a second stop finds null and frees nothing.
    g_client_log = nullptr;
    itf_free_instance(u"LOG", kDefaultLog, &instance);
  }
  return 0;
}

log_instance_t* client_inproc_log() {
  std::lock_guard<std::mutex> guard(g_clients_lock);
  return g_client_log;
}

int register_client_inproc() {
  if (!g_template) g_template = new client_inproc_stub_t;
  const client_instance_t prototype{g_template};
  return itf_instantiate(kClientInterface, kClientInproc, &prototype, kClientInstanceSize,
                         construct_client, destroy_client);
}

int unregister_client_inproc() {
  const int result = itf_remove_instance(kClientInterface, kClientInproc);
  // The template goes with the implementation, also when a shutdown removed it already.
  if (result == 0 || itf_flags(kClientInterface, kClientInproc) < 0) {
    delete g_template;
    g_template = nullptr;
  }
  return result;
}

void client_startup(config_profile_t* profile) {
  if (!itf_is_declared(kClientInterface) && itf_declare(kClientInterface, kClientInstanceSize) != 0)
    log_fatal(u"Can't declare interface");
  register_client_inproc();
  const itf_startup_spec_t spec{kClientInterface, u"Client", kClientInproc, kClientInproc,
                                u"", false, 1, 1024, "Incorrect number of clients",
                                start_client};
  // Runs before the lock is taken, because each client's start locks g_clients_lock itself and
  // would deadlock.
  std::vector<std::u16string> started = itf_start_entries(spec, profile);
  std::lock_guard<std::mutex> guard(g_clients_lock);
  g_clients.insert(g_clients.end(), started.begin(), started.end());
}

void client_shutdown() {
  if (!itf_is_declared(kClientInterface)) return;
  std::vector<std::u16string> clients;
  {
    std::lock_guard<std::mutex> guard(g_clients_lock);
    // The names are moved out so that the stops below run unlocked, as stop takes the same mutex;
    // a second shutdown finds the list empty.
    clients.swap(g_clients);
  }
  // Stopping removes every started implementation, the built-in one among them.
  itf_stop_entries(kClientInterface, clients, stop_client);
  unregister_client_inproc();
  itf_undeclare(kClientInterface);
}

std::vector<std::u16string> client_started_names() {
  std::lock_guard<std::mutex> guard(g_clients_lock);
  return g_clients;
}

}  // namespace qzd
