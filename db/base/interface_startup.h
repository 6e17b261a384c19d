// Start-up and shutdown of the configured implementations of one interface (loggers,
// clients) from the engine's configuration profile, section "qzd_srv".
//
// Entry i (1-based) reads "<Prefix><i>.Name", "<Prefix><i>.Source", "<Prefix><i>.Class"
// and its arguments "<Prefix><i>.Arg.Number", "<Prefix><i>.Arg<j>.Name" and
// "<Prefix><i>.Arg<j>.Value"; "<Prefix>.Number" counts the entries besides the default
// one (entry 0), whose name, class and source are built in. For every entry:
//   1. an empty source enables the class (loggers) or the entry's own name (clients);
//   2. the implementation `name` is made from the class's prototype (refused, and then
//      left as it is, when the name exists), enabled, and given the parameters "name",
//      "class", "source" and the entry's arguments;
//   3. an instance is allocated and filled (a result below 1 is fatal: "Interfaces startup
//      failed:%ls"), its start operation runs with the parameter map, the instance is freed.
// The profile is never filled in this system, so only the default entry runs.
#pragma once

#include <string>
#include <vector>

namespace qzd {

class config_profile_t;
class name_text_map_t;

struct itf_startup_spec_t {
  const char16_t* interface_name;  // "LOG"
  const char16_t* prefix;          // "Log"
  const char16_t* default_name;    // "LOG-dflt"
  const char16_t* default_class;   // "log_file"
  const char16_t* default_source;  // "log/dflt.log"
  bool empty_source_enables_class; // loggers: the class; clients: the entry's name
  int first_entry_with_args;       // loggers 0, clients 1
  int max_count;                   // entries allowed besides the default (-1: no limit)
  const char* count_error;         // raised for a count outside 0..max_count or a bad k
  // The instance's start operation.
  int (*start)(void* instance, const name_text_map_t& params);
};

// Runs the steps above; answers the started names in order. A negative count without a
// limit ends the step after nothing; a count outside 0..max_count raises `count_error`.
std::vector<std::u16string> itf_start_entries(const itf_startup_spec_t& spec,
                                              config_profile_t* profile = nullptr);

// For every started name: the stop operation on a freshly filled instance, then the
// implementation is removed.
void itf_stop_entries(const char16_t* interface_name, const std::vector<std::u16string>& names,
                      int (*stop)(void* instance));

}  // namespace qzd
