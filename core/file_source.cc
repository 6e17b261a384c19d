/*
 * Finds named files in archives first, then in folders, then in the real file system, and hands a
 * hit back as a stream the caller owns. Sources of one kind are tried in the order they were
 * added, so an earlier one hides the same name in a later one. Archives get the path as given,
 * while folder sources and real files go through Resolve, which joins relative paths to the list's
 * own current folder.
 */
#include "core/file_source.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_system.h"
#include "platform/text_convert.h"

namespace sunvex {
namespace {

bool is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

// A name a folder source may open: not empty, not absolute, no ".." segment.
bool stays_inside(std::u16string_view name) {
  if (name.empty() || is_separator(name.front())) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    // Only a whole segment counts: "a/../b" is refused at its second segment, while "a..b" passes.
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

FolderSource::FolderSource(const FileSourceList* owner, const str_t& folder, bool case_insensitive, bool strip_folders)
    : case_insensitive_(case_insensitive), strip_folders_(strip_folders), owner_(owner), folder_(folder) {
  const std::u16string_view v = folder_.view();
  if (v.empty() || !is_separator(v.back())) folder_.append(u'/');
}

std::unique_ptr<FileInputStream> FolderSource::Open(const str_t& name) const {
  if (!stays_inside(name.view())) return nullptr;
  str_t path = folder_ + name;
  // Must come before Resolve, which takes only a leading "/" as absolute; a folder given with a
  // leading backslash would otherwise be joined to the current folder.
  path.replace(u'\\', u'/');
  if (owner_ != nullptr) path = owner_->Resolve(path);
  auto stream = std::make_unique<FileInputStream>(path, name);
  if (!stream->IsOpen()) return nullptr;
  return stream;
}

void EntryListSource::Add(const str_t& name, bool flag) {
  // upper_bound places a new entry behind those with an equal name, so duplicates are kept in the
  // order they were added.
  const auto at = std::upper_bound(entries_.begin(), entries_.end(), name,
                                   [](const str_t& n, const Entry& e) { return n.compare(e.name) < 0; });
  Entry e;
  e.name = name;
  e.flag = flag;
  entries_.insert(at, std::move(e));
}

// The pointer leads into the vector's storage, so a later Add can leave it dangling.
const str_t* EntryListSource::NameAt(int32_t i) const {
  return i >= 0 && i < Count() ? &entries_[static_cast<size_t>(i)].name : nullptr;
}

const str_t* EntryListSource::FullPathAt(int32_t i) const {
  if (i < 0 || i >= Count()) return nullptr;
  const Entry& e = entries_[static_cast<size_t>(i)];
  // The path is cached in mutable members, so the first call for an entry writes to it even though
  // the method is const.
  if (!e.has_full_path) {
    e.full_path = base_;
    // Base "data" and entry "x" give "data/x"; a three-character base such as "C:/" already ends
    // in its separator and gives "C:/x".
    if (base_.length() > 3) e.full_path.append(u'/');
    e.full_path.append(e.name);
    e.has_full_path = true;
  }
  return &e.full_path;
}

bool EntryListSource::FlagAt(int32_t i) const { return i >= 0 && i < Count() && entries_[static_cast<size_t>(i)].flag; }

FileSourceList::FileSourceList() = default;
FileSourceList::~FileSourceList() = default;

str_t FileSourceList::Resolve(const str_t& path) const {
  const std::u16string_view v = path.view();
  // With no current folder set, a relative path is returned unchanged and the operating system
  // resolves it against the process's folder.
  if (current_.empty() || v.empty() || v.front() == u'/') return path;
  return current_ + u"/" + path;
}

std::unique_ptr<DataStream> FileSourceList::Open(const str_t& path) {
  for (ArchiveSource& a : archives_) {
    if (auto s = a.reader->Open(path)) return s;
  }
  for (const FolderSource& f : folders_) {
    if (auto s = f.Open(path)) return s;
  }
  auto file = std::make_unique<FileInputStream>(Resolve(path), path);
  if (!file->IsOpen()) return nullptr;
  return file;
}

std::unique_ptr<DataStream> FileSourceList::OpenMemory(const uint8_t* data, int32_t size, const str_t& name) {
  if (data == nullptr) return nullptr;
  return std::make_unique<MemoryInputStream>(data, size, name);
}

std::unique_ptr<DataStream> FileSourceList::OpenMemory(std::vector<uint8_t> data, const str_t& name) {
  return std::make_unique<MemoryInputStream>(std::move(data), name);
}

std::unique_ptr<FileOutputStream> FileSourceList::OpenForWriting(const str_t& path, bool append) {
  auto file = std::make_unique<FileOutputStream>(Resolve(path), append);
  if (!file->IsOpen()) return nullptr;
  return file;
}

bool FileSourceList::AddArchive(const str_t& path, bool case_insensitive, bool strip_folders) {
  auto file = std::make_unique<FileInputStream>(Resolve(path), path);
  if (!file->IsOpen()) return false;
  ArchiveSource a;
  a.reader = std::make_unique<ZipReader>(case_insensitive, strip_folders, file.get());
  // The reader holds a plain pointer to the stream. Moving the unique_ptr leaves the stream at the
  // same address, and since the struct declares the stream first, the reader is destroyed before
  // it.
  a.stream = std::move(file);
  archives_.push_back(std::move(a));
  return true;
}

bool FileSourceList::AddArchive(const uint8_t* data, int32_t size) {
  if (data == nullptr) return false;
  ArchiveSource a;
  a.stream = std::make_unique<MemoryInputStream>(data, size, str_t(u"skin.zip"));
  a.reader = std::make_unique<ZipReader>(true, true, a.stream.get());
  archives_.push_back(std::move(a));
  return true;
}

bool FileSourceList::AddFolder(const str_t& path, bool case_insensitive, bool strip_folders) {
  // The source keeps this list's address for later Resolve calls, which holds because the list
  // can't be copied or moved.
  folders_.emplace_back(this, path, case_insensitive, strip_folders);
  return true;
}

bool FileSourceList::ChangeDirectory(const str_t& path) {
  if (path.empty()) return false;
  const std::string target = platform::utf16_to_utf8(Resolve(path).view());
  std::error_code ec;
  // canonical fails through ec when the target does not exist, and otherwise gives an absolute
  // path without links or dot segments, so later relative changes build on a full path.
  const std::filesystem::path canonical = std::filesystem::canonical(target, ec);
  if (ec || !platform::is_directory(canonical.string())) return false;
  current_ = str_t(platform::utf8_to_utf16(canonical.string()));
  return true;
}

str_t FileSourceList::FolderOf(const str_t& path) {
  // The later of the two separators wins: "a/b\c" cuts at 3 and gives "a/b".
  const int cut = std::max(path.rfind(u'/'), path.rfind(u'\\'));
  return cut >= 0 ? path.left(cut) : str_t(u".");
}

bool FileSourceList::Exists(const str_t& path) {
  for (const ArchiveSource& a : archives_) {
    if (a.reader->Find(path) >= 0) return true;
  }
  for (const FolderSource& f : folders_) {
    // Opening is the test itself; the temporary stream is destroyed right away.
    if (f.Open(path)) return true;
  }
  return FileInputStream(Resolve(path), path).IsOpen();
}

}  // namespace sunvex
