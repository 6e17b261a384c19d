// A plug-in for the loader's tests. Each initialisation is counted, with whether the lookup
// it was handed finds "InstantiateInterface"; the counts are published through the
// resource "RegisterVMSlotResource" as the slot "test_plugin" + "$$" + "state", whose
// function answers them (plain types only: the test calls it through its own declaration).
using resource_fn = void (*)();
using lookup_fn = resource_fn (*)(const char16_t* name);
using register_slot_fn = int (*)(const char16_t* a, const char16_t* b, void (*function)());

namespace {

// [0] initialisations, [1] those whose lookup found "InstantiateInterface".
int g_state[2];

const int* state() { return g_state; }

}  // namespace

extern "C" __attribute__((visibility("default"))) void plugin_initialize(lookup_fn lookup) {
  ++g_state[0];
  if (lookup(u"InstantiateInterface")) ++g_state[1];
  if (auto add_slot = reinterpret_cast<register_slot_fn>(lookup(u"RegisterVMSlotResource")))
    add_slot(u"test_plugin", u"state", reinterpret_cast<resource_fn>(&state));
}
