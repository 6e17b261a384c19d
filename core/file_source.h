// File sources: an ordered set of places where named files are looked for before the real
// file system: ZIP archives (KMZ files, the skin archive held in memory), then folders.
//
// Paths are UTF-16 text converted to UTF-8 at the operating system. The list never changes
// the process's current folder: it keeps a folder of its own (`ChangeDirectory`) against
// which it resolves the relative paths it is given, so worker threads that open files
// meanwhile are not affected.
//
// Streams from archive sources read through the archive's stream: they must not outlive the
// list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/data_stream.h"
#include "core/str.h"
#include "core/zip.h"

namespace sunvex {

class FileSourceList;

// A folder whose files are opened by names relative to it. Both "/" and "\" separate.
class FolderSource {
 public:
  // "/" is added to `folder` when it does not already end in "/" or "\". A relative folder
  // is taken relative to the owner's current folder at the time of each open.
  FolderSource(const FileSourceList* owner, const str_t& folder, bool case_insensitive, bool strip_folders);

  // The file folder + name opened for binary reading, reporting `name` as its name; null
  // when it does not open. Names that are empty, absolute or hold a ".." segment are
  // refused: a folder source never reaches outside its folder.
  std::unique_ptr<FileInputStream> Open(const str_t& name) const;
  const str_t& Folder() const { return folder_; }
  bool CaseInsensitive() const { return case_insensitive_; }
  bool StripFolders() const { return strip_folders_; }

 private:
  bool case_insensitive_;
  bool strip_folders_;
  const FileSourceList* owner_;
  str_t folder_;
};

// A base folder name and a sorted list of entries (a name and a one-byte flag).
class EntryListSource {
 public:
  explicit EntryListSource(const str_t& base = str_t()) : base_(base) {}

  // Inserts an entry, keeping the list sorted by name.
  void Add(const str_t& name, bool flag);
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // Null (false for the flag) when `i` is out of range.
  const str_t* NameAt(int32_t i) const;
  // The base name, a "/" when the base name is longer than 3 characters, and the entry's
  // name; built on first request, then kept.
  const str_t* FullPathAt(int32_t i) const;
  bool FlagAt(int32_t i) const;

 private:
  struct Entry {
    str_t name;
    mutable str_t full_path;
    mutable bool has_full_path = false;
    bool flag = false;
  };
  str_t base_;
  std::vector<Entry> entries_;
};

class FileSourceList {
 public:
  FileSourceList();
  ~FileSourceList();
  FileSourceList(const FileSourceList&) = delete;
  FileSourceList& operator=(const FileSourceList&) = delete;

  // The first archive source that has the name, else the first folder source that opens
  // it, else the real file; null when none has it.
  std::unique_ptr<DataStream> Open(const str_t& path);
  // A stream over memory the caller keeps alive (null for null data), or over bytes the
  // stream takes over.
  std::unique_ptr<DataStream> OpenMemory(const uint8_t* data, int32_t size, const str_t& name);
  std::unique_ptr<DataStream> OpenMemory(std::vector<uint8_t> data, const str_t& name);
  // The file created or emptied, or appended to; null when it cannot be opened.
  std::unique_ptr<FileOutputStream> OpenForWriting(const str_t& path, bool append);

  // Reads the file as a ZIP archive and appends it to the archive sources; false when the
  // file cannot be opened.
  bool AddArchive(const str_t& path, bool case_insensitive, bool strip_folders);
  // An archive held in memory, named "skin.zip", read case-insensitively with folder
  // stripping. The memory must outlive the list.
  bool AddArchive(const uint8_t* data, int32_t size);
  bool AddFolder(const str_t& path, bool case_insensitive, bool strip_folders);

  // Makes `path` (relative paths taken from the current folder) the list's current folder;
  // false when it is not a folder. The process's current folder does not change.
  bool ChangeDirectory(const str_t& path);
  // The list's current folder; empty for the process's current folder.
  const str_t& CurrentDirectory() const { return current_; }
  // `path` taken relative to the list's current folder when it is relative.
  str_t Resolve(const str_t& path) const;

  // The text before the last "/" or "\" of a path, "." when there is none.
  static str_t FolderOf(const str_t& path);
  std::unique_ptr<EntryListSource> NewEntryList() const { return std::make_unique<EntryListSource>(); }

  // True when an archive source has an entry of that name, a folder source opens it, or
  // the real file opens for binary reading.
  bool Exists(const str_t& path);

  int32_t ArchiveCount() const { return static_cast<int32_t>(archives_.size()); }
  const ZipReader& ArchiveAt(int32_t i) const { return *archives_[static_cast<size_t>(i)].reader; }
  int32_t FolderCount() const { return static_cast<int32_t>(folders_.size()); }
  const FolderSource& FolderAt(int32_t i) const { return folders_[static_cast<size_t>(i)]; }

 private:
  struct ArchiveSource {
    std::unique_ptr<DataStream> stream;
    std::unique_ptr<ZipReader> reader;
  };
  std::vector<ArchiveSource> archives_;
  std::vector<FolderSource> folders_;
  str_t current_;
};

}  // namespace sunvex
