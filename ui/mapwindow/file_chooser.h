// `FileChooserModel`: what the file chooser of the settings window's pushpin export and
// import decides, apart from its window: the entries of a folder (sub-folders first, then
// the files that match the chosen filter, each group sorted by name in plain byte order;
// hidden entries left out), and the path a typed name stands for (relative to the folder,
// "~" standing for the home folder; a name without extension gets the chosen filter's
// extension, or the default one under a filter without, unless it names a device or a pipe
// that is there, which is written in place as it is named; for opening, refused when no such
// file exists; for saving, refused when it names a folder).
#pragma once

#include <string>
#include <vector>

namespace Pexlor::UI {

struct FileFilter {
  std::string label;      // "kml files (*.kml)"
  std::string extension;  // "kml": names ending in ".kml", in any letter case
  std::string key;        // the language key the window shows the label by; empty: the label as it is
};

struct FolderEntry {
  std::string name;
  bool folder = false;
};

class FileChooserModel {
 public:
  // `default_extension` without its dot ("kml"); `must_exist` for opening.
  FileChooserModel(std::vector<FileFilter> filters, std::string default_extension, bool must_exist);

  const std::vector<FileFilter>& filters() const { return filters_; }
  void SelectFilter(size_t index) {
    if (index < filters_.size()) filter_ = index;
  }
  size_t filter() const { return filter_; }

  // The entries of `folder`; empty (and `error` set) when it cannot be read.
  std::vector<FolderEntry> List(const std::string& folder, std::string* error = nullptr) const;
  // The full path `typed` stands for in `folder`, unchecked; empty for an empty name.
  std::string Candidate(const std::string& folder, const std::string& typed) const;
  // The same, checked; empty when it is refused (`error` says why).
  std::string Resolve(const std::string& folder, const std::string& typed, std::string* error = nullptr) const;

 private:
  std::vector<FileFilter> filters_;
  size_t filter_ = 0;
  std::string default_extension_;
  bool must_exist_;
};

// The user's home folder ($HOME when it is an absolute path, else the password database's),
// or "/" when neither is known.
std::string home_folder();

// The chooser of the pushpin files: KML and KMZ filters, default extension "kml".
FileChooserModel pushpin_file_chooser(bool for_opening);

}  // namespace Pexlor::UI
