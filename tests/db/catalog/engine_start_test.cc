// test-label: catalog
#include "db/catalog/engine_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/field_types.h"
#include "db/base/config_profile.h"
#include "db/base/engine_log.h"
#include "db/base/hash_table.h"
#include "db/base/interface_registry.h"
#include "db/catalog/client_inproc.h"
#include "db/catalog/server_interface.h"

namespace {

using Names = std::vector<std::u16string>;

TEST(EngineStart, AnEmptyProfileStartsTheDefaultLoggerAndTheInProcessClientOnly) {
  // Holds only if the tests run earlier in this process balanced their starts with stops.
  EXPECT_FALSE(qzd::engine_running());
  ASSERT_EQ(qzd::engine_start(), 0);
  qzd::engine_start_clients();
  EXPECT_TRUE(qzd::engine_running());
  EXPECT_EQ(qzd::log_started_names(), Names{u"LOG-dflt"});
  EXPECT_EQ(qzd::client_started_names(), Names{u"client_inproc"});
  EXPECT_EQ(qzd::plugin_count(), 0);
  EXPECT_EQ(qzd::plugin_startup(), -1);  // a second plug-in start is refused
  EXPECT_TRUE(qzd::itf_is_declared(u"SERVER"));
  // The interface is declared by the engine start, but its implementations come from
  // server_itf_register, and nothing has been registered yet.
  EXPECT_EQ(qzd::itf_implementation_count(u"SERVER"), 0);
  EXPECT_EQ(qzd::itf_implementation_count(u"CLIENT"), 1);
  EXPECT_EQ(qzd::itf_implementation_count(u"LOG"), 2);  // the class and the logger
  // The default logger's parameters; it writes nowhere.
  const qzd::name_text_map_t* params = qzd::itf_params(u"LOG", u"LOG-dflt");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(std::u16string(params->get(u"class")), u"log_file");
  EXPECT_EQ(std::u16string(params->get(u"source")), u"log/dflt.log");
  ASSERT_NE(qzd::log_find(u"LOG-dflt"), nullptr);
  // -1 is the descriptor of a logger that has no file open.
  EXPECT_EQ(qzd::log_find(u"LOG-dflt")->descriptor(), -1);
  // The in-process client bound the default logger.
  EXPECT_NE(qzd::client_inproc_log(), nullptr);

  for (const char16_t* name : {u"InstantiateInterface", u"EnableInterfaceInstance",
                               u"RemoveInterfaceInstance", u"RegisterVMSlotResource",
                               u"UnregisterVMSlotResource", u"add_shcall"}) {
    EXPECT_NE(qzd::resource_lookup(name), nullptr) << qzd::resource_count();
  }

  // Starts are counted: a second database open starts nothing more.
  qzd::engine_start();
  qzd::engine_start_clients();
  // The count is now 2, so the first pair of stops leaves it at 1 and the engine running; only the
  // second pair takes everything down.
  EXPECT_EQ(qzd::engine_start_count(), 2);
  EXPECT_EQ(qzd::client_started_names().size(), 1u);
  qzd::engine_stop_clients();
  qzd::engine_stop();
  EXPECT_TRUE(qzd::engine_running());

  qzd::engine_stop_clients();
  qzd::engine_stop();
  EXPECT_FALSE(qzd::engine_running());
  // The last stop also removes the interface declarations, not just the implementations under
  // them.
  EXPECT_FALSE(qzd::itf_is_declared(u"LOG"));
  EXPECT_EQ(qzd::client_inproc_log(), nullptr);
  EXPECT_EQ(qzd::resource_lookup(u"InstantiateInterface"), nullptr);
  EXPECT_EQ(qzd::resource_lookup(u"add_shcall"), nullptr);

  // And the engine starts again.
  qzd::engine_start();
  qzd::engine_start_clients();
  EXPECT_EQ(qzd::client_started_names(), Names{u"client_inproc"});
  qzd::engine_stop_clients();
  qzd::engine_stop();
}

TEST(EngineStart, VmSlotResourcesJoinTheirNames) {
  qzd::engine_start();
  // Any function address will do: it is stored and compared but not called through this type.
  auto f = reinterpret_cast<void (*)()>(&qzd::plugin_count);
  EXPECT_EQ(qzd::vm_slot_register(u"geo", u"clip", f), 0);
  // A name already in the map is refused, and the first entry stays.
  EXPECT_EQ(qzd::vm_slot_register(u"geo", u"clip", f), -1);
  EXPECT_EQ(qzd::vm_slot_lookup(u"geo", u"clip"), f);
  // The name is a + "$$" + b.
  EXPECT_EQ(qzd::vm_slot_register(u"geo$", u"clip", f), 0);
  // "geo$" + "$$" + "clip" and "geo" + "$$" + "$clip" both give "geo$$$clip", so this pair counts
  // as a duplicate.
  EXPECT_EQ(qzd::vm_slot_register(u"geo", u"$clip", f), -1);
  // For the same reason this removes the entry that was registered as "geo$" and "clip".
  EXPECT_EQ(qzd::vm_slot_unregister(u"geo", u"$clip"), 0);
  EXPECT_EQ(qzd::vm_slot_unregister(u"geo", u"clip"), 0);
  EXPECT_EQ(qzd::vm_slot_unregister(u"geo", u"clip"), -1);
  qzd::engine_stop_clients();
  qzd::engine_stop();
  EXPECT_EQ(qzd::vm_slot_register(u"geo", u"clip", f), -1);  // no map after the stop
}

// A profile with the engine's section, for the configured entries.
class Profile {
 public:
  // The section is added at once because set() writes its keys there.
  Profile() : profile_(new qzd::config_profile_t(u"test")) { profile_->add_section(qzd::server_itf_name()); }
  ~Profile() { qzd::config_profile_t::free(&profile_); }
  void set(const char16_t* key, const char16_t* value) {
    // A failed ASSERT returns from set() only; the calling test is marked as failed but runs on.
    ASSERT_EQ(qzd::config_set(qzd::server_itf_name(), key, value, nullptr, profile_), 0);
  }
  // The profile stays owned by this object, so the pointer must not outlive it.
  qzd::config_profile_t* get() { return profile_; }

 private:
  qzd::config_profile_t* profile_;
};

TEST(ClientStartup, TheNumberOfClientsIsChecked) {
  qzd::engine_start();
  // One value above the accepted range and one below it.
  for (const char16_t* count : {u"1025", u"-1"}) {
    Profile profile;
    profile.set(u"Client.Number", count);
    try {
      // Called directly rather than through engine_start_clients, so that the test can pass its
      // own profile.
      qzd::client_startup(profile.get());
      ADD_FAILURE() << "accepted a client count out of range";
    } catch (const char* message) {
      EXPECT_STREQ(message, "Incorrect number of clients");
    }
    // Undoes what the refused startup had already set up, so the next round starts from the same
    // state.
    qzd::client_shutdown();
  }
  qzd::engine_stop_clients();
  qzd::engine_stop();
}

TEST(ClientStartup, ConfiguredClientsAreMadeFromTheirClass) {
  qzd::engine_start();
  Profile profile;
  profile.set(u"Client.Number", u"1");
  // Clients are numbered from 1, and so are the arguments of a client: the first one is
  // Client1.Arg1.
  profile.set(u"Client1.Name", u"second");
  profile.set(u"Client1.Class", u"client_inproc");
  profile.set(u"Client1.Source", u"");
  profile.set(u"Client1.Arg.Number", u"1");
  profile.set(u"Client1.Arg1.Name", u"mode");
  profile.set(u"Client1.Arg1.Value", u"fast");
  qzd::client_startup(profile.get());
  // The in-process client is started without being configured and comes first; the configured ones
  // follow.
  EXPECT_EQ(qzd::client_started_names(), (Names{u"client_inproc", u"second"}));
  const qzd::name_text_map_t* params = qzd::itf_params(u"CLIENT", u"second");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(std::u16string(params->get(u"mode")), u"fast");
  // The client's own name is stored among its parameters beside the configured arguments, which is
  // where start() looks for it.
  EXPECT_EQ(std::u16string(params->get(u"name")), u"second");
  qzd::client_shutdown();
  EXPECT_FALSE(qzd::itf_is_declared(u"CLIENT"));
  qzd::engine_stop_clients();  // balances the start, so the engine really stops
  qzd::engine_stop();
  EXPECT_FALSE(qzd::engine_running());
}

TEST(ClientStartup, AClientWithoutANameIsRefused) {
  qzd::client_inproc_stub_t client;
  qzd::name_text_map_t params;
  // Capturing has to begin before start(), since the message is written to stderr as well as
  // thrown.
  testing::internal::CaptureStderr();
  try {
    client.start(params);
    ADD_FAILURE() << "started without a name";
  } catch (const char* message) {
    EXPECT_STREQ(message, "ERROR: you should define 'name' argument for client");
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "ERROR: you should define 'name' argument for client"),
            std::string::npos);
}

TEST(ServerInterface, ImplementationsAreFilledByPath) {
  qzd::engine_start();
  // A server that refuses everything is enough here, because only its address is looked at.
  struct Server : qzd::server_stub_t {
    bool open_session(uint32_t*) override { return false; }
    bool close_session(uint32_t*) override { return false; }
    bool perform(qzd::cli_request_t&) override { return false; }
  } server;
  ASSERT_EQ(qzd::server_itf_register(u"a.db", &server, nullptr), 0);
  // A path can be registered once; the second attempt fails even with the same server.
  EXPECT_EQ(qzd::server_itf_register(u"a.db", &server, nullptr), -1);
  qzd::server_instance_t instance{};
  // On success the result is the size of the filled structure, not 0; an unknown path gives -1.
  EXPECT_EQ(qzd::server_itf_fill(u"a.db", &instance), qzd::kServerInstanceSize);
  EXPECT_EQ(instance.server, &server);
  EXPECT_EQ(std::u16string(instance.interface_name), u"SERVER");
  EXPECT_EQ(std::u16string(instance.path), u"a.db");
  EXPECT_EQ(qzd::server_itf_fill(u"b.db", &instance), -1);
  // Unregistered while `server` still exists, because the registry holds only its address.
  EXPECT_EQ(qzd::server_itf_unregister(u"a.db"), 0);
  qzd::engine_stop_clients();
  qzd::engine_stop();
}

}  // namespace
