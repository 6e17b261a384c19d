// The running program's own file, in place of the module file name the design asks the
// operating system for.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The full UTF-8 path of the program's file (what /proc/self/exe names), or nothing when
// it cannot be read.
std::optional<std::string> program_path();

}  // namespace platform
