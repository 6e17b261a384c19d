/*
 * Turns profile entries into running implementations of one interface and later stops and removes
 * them. itf_start_entries makes each entry's implementation from its class, stores its parameters,
 * and passes a temporary instance to the start operation. The returned names are what
 * itf_stop_entries needs to stop and remove the same implementations. Instances live only for one
 * start or stop call, so whatever must last between them has to be reachable through the
 * prototype's bytes. The registry must be started, and the interface and its classes registered,
 * beforehand.
 */
#include "db/base/interface_startup.h"

#include <string>

#include "core/engine_error.h"
#include "core/field_types.h"
#include "db/base/config_profile.h"
#include "db/base/engine_log.h"
#include "db/base/hash_table.h"
#include "db/base/interface_registry.h"

namespace qzd {

namespace {

std::u16string number_text(int n) {
  const std::string digits = std::to_string(n);
  // Decimal digits are ASCII, so widening them one by one gives the right UTF-16 text.
  return std::u16string(digits.begin(), digits.end());
}

std::u16string profile_text(const std::u16string& key, config_profile_t* profile) {
  const str_t value = config_get_string(server_itf_name(), key.c_str(), profile);
  return std::u16string(value.c_str());
}

int profile_int(const std::u16string& key, config_profile_t* profile) {
  return config_get_int(server_itf_name(), key.c_str(), profile);
}

}  // namespace

std::vector<std::u16string> itf_start_entries(const itf_startup_spec_t& spec,
                                              config_profile_t* profile) {
  const std::u16string prefix = spec.prefix;
  const int count = profile_int(prefix + u".Number", profile);
  if (spec.max_count >= 0) {
    // With max_count 3, counts 0 to 3 are accepted, and 4 or -1 raises the error.
    if (count < 0 || count > spec.max_count) raise_error(spec.count_error);
  } else if (count < 0) {
    // Not even the default entry is started in this case.
    return {};
  }
  std::vector<std::u16string> started;
  // The upper bound is included because entry 0 is not part of the count: a count of 2 runs
  // entries 0, 1 and 2, and a count of 0 runs the default alone.
  for (int i = 0; i <= count; ++i) {
    const std::u16string entry = prefix + number_text(i);
    std::u16string name, source, cls;
    if (i == 0) {
      name = spec.default_name;
      source = spec.default_source;
      cls = spec.default_class;
    } else {
      name = profile_text(entry + u".Name", profile);
      source = profile_text(entry + u".Source", profile);
      cls = profile_text(entry + u".Class", profile);
    }
    const char16_t* itf = spec.interface_name;
    // Runs before the implementation is made, so enabling the entry's own name has an effect here
    // only if that name is registered already. The result is ignored.
    if (source.empty()) itf_enable(itf, spec.empty_source_enables_class ? cls.c_str() : name.c_str());
    // A refusal is not checked here. If the name exists, the lines below enable it and set its
    // parameters; if the class is missing, the allocation further down returns null and the entry
    // fails there.
    itf_instantiate_from(itf, cls.c_str(), name.c_str());
    itf_enable(itf, name.c_str());
    itf_set_param(itf, name.c_str(), u"name", name.c_str());
    itf_set_param(itf, name.c_str(), u"class", cls.c_str());
    itf_set_param(itf, name.c_str(), u"source", source.c_str());
    if (i >= spec.first_entry_with_args) {
      const int args = profile_int(entry + u".Arg.Number", profile);
      if (args < 0) raise_error(spec.count_error);
      for (int j = 1; j <= args; ++j) {
        // For prefix "Log", entry 2 and argument 1 the keys are "Log2.Arg1.Name" and
        // "Log2.Arg1.Value". Arguments are set after the three built-in parameters, so one called
        // "source" is applied on top of the entry's source.
        const std::u16string arg = entry + u".Arg" + number_text(j);
        itf_set_param(itf, name.c_str(), profile_text(arg + u".Name", profile).c_str(),
                      profile_text(arg + u".Value", profile).c_str());
      }
    }
    void* instance = itf_alloc_instance(itf, name.c_str());
    const int filled = instance ? itf_fill_instance(itf, name.c_str(), instance,
                                                    itf_instance_size(itf))
                                : -1;
    // Covers a failed allocation, a refused fill and an interface of size 0, whose fill returns 0.
    if (filled < 1) {
      if (instance) itf_free_instance(itf, name.c_str(), &instance);
      log_fatal(u"Interfaces startup failed:%ls", name.c_str());
    }
    started.push_back(name);
    const name_text_map_t* params = itf_params(itf, name.c_str());
    try {
      // Called with no registry lock held, so the start operation may itself use the registry. Its
      // return value is ignored; only an exception stops the sequence.
      if (params) spec.start(instance, *params);
    } catch (...) {
      // Gives the use back before passing the exception on; otherwise the implementation would
      // count as busy and itf_remove_instance would refuse it.
      itf_free_instance(itf, name.c_str(), &instance);
      throw;
    }
    itf_free_instance(itf, name.c_str(), &instance);
  }
  return started;
}

void itf_stop_entries(const char16_t* interface_name, const std::vector<std::u16string>& names,
                      int (*stop)(void* instance)) {
  // All entries are stopped, in the order given, before any is removed, so a stop operation can
  // still find the other implementations.
  for (const std::u16string& name : names) {
    void* instance = itf_alloc_instance(interface_name, name.c_str());
    if (!instance) continue;
    if (itf_fill_instance(interface_name, name.c_str(), instance,
                          itf_instance_size(interface_name)) > 0) {
      stop(instance);
    }
    // Needed even when the fill was refused, because the allocation has already counted a use that
    // would block the removal below.
    itf_free_instance(interface_name, name.c_str(), &instance);
  }
  for (const std::u16string& name : names) itf_remove_instance(interface_name, name.c_str());
}

}  // namespace qzd
