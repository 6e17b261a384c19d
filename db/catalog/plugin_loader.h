// Plug-ins: shared libraries that the engine's configuration profile names, loaded at the
// engine's start and handed the resource lookup (db/base/interface_registry.h).
//
// Start-up reads the section "qzd_srv" of the profile:
//   "PluginsFolder"   the folder of the libraries. Empty: the program's folder, written back
//                     to the profile and read again (a profile without the section keeps
//                     the empty folder, and then nothing loads). A folder that does not
//                     start with "/" is taken below the program's folder.
//   "Plugins.Number"  how many; plug-in i (1-based) is "Plugin<i>.Source" (the library's
//                     file name without ".so") and "Plugin<i>.Name".
// The process-wide profile is never filled from a file, so the program loads none.
//
// Loading, under the plug-ins' own lock: the library "<folder>/<source>.so" has a record
// keyed by that path (name, module, use count). A record without a module loads the library
// and calls its exported
//     extern "C" void plugin_initialize(plugin_lookup_fn lookup);
// once; every load counts one use. A library that does not load prints "Cant dlopen '%ls'";
// one without "plugin_initialize" prints "shared library is not plugable: %ls" and is
// unloaded; both drop the record and answer -1.
//
// A library is only ever loaded from a private folder, because loading runs its code:
//   - the source is a plain file name: not empty, ".", ".."; no "/", "\" or NUL;
//   - the folder is an existing absolute directory, owned by the user or root, and not
//     writable by group or others;
//   - the file is a regular file directly inside that folder once symbolic links are
//     resolved, owned by the user or root, and not writable by group or others.
// Any other case is refused as "Cant dlopen '%ls'" with -1, and nothing is loaded. The
// library is loaded by its resolved path.
//
// Shut-down frees the records; the modules stay loaded until the process ends (their code
// may still be referenced by what they registered).
#pragma once

#include <cstdint>
#include <string>

#include "db/base/interface_registry.h"

namespace qzd {

class config_profile_t;

// The argument of "plugin_initialize": finds a registered resource by name.
using plugin_lookup_fn = resource_fn (*)(const char16_t* name);
using plugin_initialize_fn = void (*)(plugin_lookup_fn lookup);

// Refuses a second start (-1). Otherwise settles the folder from `profile` (null: the
// process-wide one), loads the plug-ins it names and answers 0.
int plugin_startup(config_profile_t* profile = nullptr);
// Drops the records; the next start begins afresh.
void plugin_shutdown();
// Loads one plug-in as above: 0, or -1 (also when the plug-ins are not started).
int plugin_load(const char16_t* source, const char16_t* name);

// The folder settled by the start-up ("" before it, or when it stayed empty).
std::u16string plugin_folder();
// The number of records, and the use count of the one keyed by `path` (-1 when none).
int32_t plugin_count();
int32_t plugin_uses(const std::u16string& path);

}  // namespace qzd
