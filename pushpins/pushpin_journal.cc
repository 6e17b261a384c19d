#include "pushpins/pushpin_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Pexlor::Pushpins {

namespace {

constexpr const char* kParts[] = {".shp", ".shx", ".dbf"};
constexpr char kMarkerText[] = "trelmoss pushpin journal 1\n";

std::function<void(JournalStep)>& step_hook() {
  static std::function<void(JournalStep)> hook;
  return hook;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `from` over `to` (made or emptied) and syncs `to`.
bool copy_synced(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (ok && ::fsync(out) != 0) ok = false;
  ::close(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

bool sync_path(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Makes `to` a second link of `from`. False (nothing left at `to`) where the file system
// has no links.
bool link_file(const std::string& from, const std::string& to) {
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return false;
  return ::link(from.c_str(), to.c_str()) == 0;
}

bool sync_file(const std::string& path, bool data_only) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = (data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0;
  ::close(fd);
  return ok;
}

// Syncs every file, each on a thread of its own: the file system then writes them in one
// go rather than one after another. False when one of them cannot be synced.
bool sync_files(const std::vector<std::string>& paths, bool data_only) {
  if (paths.size() == 1) return sync_file(paths[0], data_only);
  std::vector<char> ok(paths.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < paths.size(); ++i) {
    try {
      threads.emplace_back([&, i] { ok[i] = sync_file(paths[i], data_only) ? 1 : 0; });
    } catch (const std::system_error&) {
      ok[i] = sync_file(paths[i], data_only) ? 1 : 0;  // no thread to be had: here
    }
  }
  for (std::thread& t : threads) t.join();
  return std::all_of(ok.begin(), ok.end(), [](char k) { return k != 0; });
}

// True when both paths name one file (two links of it).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void set_pushpin_step_hook(std::function<void(JournalStep)> hook) { step_hook() = std::move(hook); }

void pushpin_step(JournalStep step) {
  if (step_hook()) step_hook()(step);
}

PushpinJournal::PushpinJournal(std::string base) : base_(std::move(base)) {
  const size_t slash = base_.rfind('/');
  folder_ = slash == std::string::npos ? std::string(".") : base_.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? base_ : base_.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? std::string() : base_.substr(0, slash + 1);
  journal_base_ = prefix + "." + name + ".journal";
  marker_ = journal_base_;
}

bool PushpinJournal::Pending() const { return exists(marker_); }

void PushpinJournal::Begin(bool replaces_files) {
  std::vector<std::string> linked;
  for (const char* part : kParts) {
    // A change that only makes new files leaves the ones it finds as they are: a second
    // link keeps them, without copying their bytes (which are synced below; the new names
    // are made lasting by the folder's sync after the marker).
    if (replaces_files && link_file(base_ + part, journal_base_ + part)) {
      linked.push_back(journal_base_ + part);
      continue;
    }
    if (!copy_synced(base_ + part, journal_base_ + part)) {
      for (const std::string& path : linked) ::unlink(path.c_str());
      throw std::runtime_error("cannot copy the pushpin table aside");
    }
  }
  if (!linked.empty() && !sync_files(linked, true)) {
    for (const std::string& path : linked) ::unlink(path.c_str());
    throw std::runtime_error("cannot copy the pushpin table aside");
  }
  pushpin_step(JournalStep::kCopied);
  // The marker counts by its name alone (a crash may leave it empty: it still marks the
  // change), so the folder's sync, which makes its name lasting together with the set-aside
  // names, is the one sync it needs.
  const int fd = ::open(marker_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write_all(fd, kMarkerText, sizeof kMarkerText - 1);
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok || !sync_path(folder_, true)) {
    std::remove(marker_.c_str());
    throw std::runtime_error("cannot write the pushpin journal");
  }
  pushpin_step(JournalStep::kMarked);
}

void PushpinJournal::Commit() {
  // (A migration moves the older files away: what is no longer there needs no sync.)
  std::vector<std::string> parts;
  for (const char* part : kParts) {
    if (exists(base_ + part)) parts.push_back(base_ + part);
  }
  if (!parts.empty() && !sync_files(parts, false)) throw std::runtime_error("cannot sync the pushpin table");
  pushpin_step(JournalStep::kSynced);
  if (std::remove(marker_.c_str()) != 0 && errno != ENOENT) throw std::runtime_error("cannot end the pushpin journal");
  sync_path(folder_, true);
  for (const char* part : kParts) std::remove((journal_base_ + part).c_str());
  pushpin_step(JournalStep::kDone);
}

bool PushpinJournal::Restore() {
  for (const char* part : kParts) {
    // A table file that is still the linked one holds the bytes set aside (copying a file
    // over itself would empty it).
    if (same_file(journal_base_ + part, base_ + part)) continue;
    if (!copy_synced(journal_base_ + part, base_ + part)) return false;
  }
  if (std::remove(marker_.c_str()) != 0 && errno != ENOENT) return false;
  sync_path(folder_, true);
  for (const char* part : kParts) std::remove((journal_base_ + part).c_str());
  return true;
}

void PushpinJournal::RemoveCopies() {
  for (const char* part : kParts) std::remove((journal_base_ + part).c_str());
}

bool recover_pushpin_journal(const std::string& base) {
  PushpinJournal journal(base);
  if (!journal.Pending()) {
    // Copies without their marker were cut short while being written: they are not whole
    // and nothing needs them.
    journal.RemoveCopies();
    return false;
  }
  return journal.Restore();
}

}  // namespace Pexlor::Pushpins
