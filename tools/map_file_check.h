// What the tools that show a map document (maprender, mapshot) tell about the file they were
// given: why it cannot be a map before it is opened, and why a map did not come out of it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "map/map_document.h"

namespace tools {

// Why the file at `path` cannot be opened as a map document, or empty when it can be read:
//   "the file does not exist" | "it is a folder, not a map file" | "the file cannot be read (<reason>)"
inline std::string map_file_problem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "the file does not exist";
    return std::string("the file cannot be read (") + std::strerror(errno) + ")";
  }
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a map file";
  if (::access(path.c_str(), R_OK) != 0) return std::string("the file cannot be read (") + std::strerror(errno) + ")";
  return {};
}

// Why no map came out of a readable file, for the user; `reason` is the engine's text that
// `load_map_project` gave with the outcome. Only a protected map's refused key speaks of a
// password.
inline std::string map_outcome_problem(MapLoadOutcome outcome, const std::string& reason = {}) {
  switch (outcome) {
    case MapLoadOutcome::NoDatabase: return "the file is not a map file (it holds no map document), or it is damaged";
    case MapLoadOutcome::KeyRefused: return "the map document is protected by a password (give the right --password)";
    case MapLoadOutcome::Damaged: return "the map document is damaged: " + map_open_failure_words(reason);
    case MapLoadOutcome::CutShort:
      return "the map document is cut short (the file ends before the end of its database): " +
             map_open_failure_words(reason);
    case MapLoadOutcome::NoProject:
    case MapLoadOutcome::ProjectUnreadable:
      return reason.empty() ? std::string("the map document is damaged: its map cannot be read")
                            : "the map document is damaged: its map cannot be read (" + reason + ")";
    default: return "the map document did not open";
  }
}

}  // namespace tools
