/*
 * Holds the chooser's decisions without any window: which entries of a folder are listed and which
 * path a typed name means. List reads the folder afresh on every call and keeps nothing, so the
 * selected filter is the one piece of state that changes. Resolve builds its path through
 * Candidate and then checks it against the disk; both take the filter's extension into account.
 */
#include "ui/mapwindow/file_chooser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace Pexlor::UI {

namespace file_chooser_detail {

// Needs at least one character before the dot: "a.kml" matches "kml", while ".kml" (4 characters,
// not more than 3 + 1) does not. That size test also keeps the index of the dot inside the name.
bool ends_with_extension(const std::string& name, const std::string& extension) {
  if (extension.empty()) return true;
  if (name.size() <= extension.size() + 1 || name[name.size() - extension.size() - 1] != '.') return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(name[name.size() - extension.size() + i]);
    if (std::tolower(a) != std::tolower(static_cast<unsigned char>(extension[i]))) return false;
  }
  return true;
}

}  // namespace file_chooser_detail

FileChooserModel::FileChooserModel(std::vector<FileFilter> filters, std::string default_extension, bool must_exist)
    : filters_(std::move(filters)), default_extension_(std::move(default_extension)), must_exist_(must_exist) {}

std::vector<FolderEntry> FileChooserModel::List(const std::string& folder, std::string* error) const {
  std::vector<FolderEntry> folders, files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) {
    if (error != nullptr) *error = folder + ": " + ec.message();
    return {};
  }
  // With no filters at all the extension is empty, which lets every file name through.
  const std::string extension = filter_ < filters_.size() ? filters_[filter_].extension : std::string();
  for (const std::filesystem::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code kind_error;
    // A link to a folder counts as a folder, as is_directory follows links. When the kind cannot
    // be found out, the entry goes on to the file test.
    if (e.is_directory(kind_error)) {
      folders.push_back({name, true});
    } else if (file_chooser_detail::ends_with_extension(name, extension)) {
      files.push_back({name, false});
    }
  }
  const auto by_name = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

std::string FileChooserModel::Candidate(const std::string& folder, const std::string& typed) const {
  if (typed.empty()) return {};
  std::filesystem::path path;
  // The slash after "~" is cut off too ("~/a" gives "a"), because joining an absolute path would
  // replace the home folder instead of extending it.
  if (typed == "~" || typed.rfind("~/", 0) == 0)
    path = std::filesystem::path(home_folder()) / typed.substr(typed.size() > 1 ? 2 : 1);
  else
    path = std::filesystem::path(typed);
  if (path.is_relative()) path = std::filesystem::path(folder) / path;
  // The chosen filter's extension (as a save dialog gives it), else the default one; a
  // device or a pipe that is there is taken as it is named (it is written in place).
  const std::string& extension =
      filter_ < filters_.size() && !filters_[filter_].extension.empty() ? filters_[filter_].extension : default_extension_;
  std::error_code ec;
  // With an error code, a path that does not exist gives a status that matches none of the three
  // kinds, instead of an exception.
  const std::filesystem::file_status there = std::filesystem::status(path, ec);
  const bool device = std::filesystem::is_character_file(there) || std::filesystem::is_block_file(there) ||
                      std::filesystem::is_fifo(there);
  // "pins" becomes "pins.kml" under the KML filter, while "pins.kmz" stays as typed. A path ending
  // in a slash has no file name, so nothing is added.
  if (!path.has_extension() && path.has_filename() && !extension.empty() && !device) path += "." + extension;
  return path.string();
}

std::string FileChooserModel::Resolve(const std::string& folder, const std::string& typed, std::string* error) const {
  const auto refuse = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return std::string();
  };
  const std::string path = Candidate(folder, typed);
  if (path.empty()) return refuse("no file name");
  std::error_code ec;
  const bool is_folder = std::filesystem::is_directory(path, ec);
  if (is_folder) return refuse(path + ": is a folder");
  // Links are followed here, and a status that cannot be read counts as no such file.
  if (must_exist_ && !std::filesystem::is_regular_file(path, ec)) return refuse(path + ": no such file");
  return path;
}

std::string home_folder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no limit known"; then, or for a size of 1 MiB or more, 16384 bytes
  // are used.
  std::string buffer(size > 0 && size < (1 << 20) ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // The strings of the entry lie in the local buffer, so pw_dir is copied into the returned string
  // before the buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return "/";
}

FileChooserModel pushpin_file_chooser(bool for_opening) {
  return FileChooserModel({{"kml files (*.kml)", "kml", "file_chooser_kml_files"},
                           {"kmz files (*.kmz)", "kmz", "file_chooser_kmz_files"}},
                          "kml", for_opening);
}

}  // namespace Pexlor::UI
