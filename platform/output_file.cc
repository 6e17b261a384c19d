#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <random>

namespace platform {

namespace {

// --- The paths a signal's end removes ---
//
// Kept where a signal handler may read them: slots in chunks of a list that only grows, each
// slot marked live by an atomic once its path is whole. A chunk is added (and a slot's path
// buffer made) outside any handler, linked in with one atomic store once it is ready, and
// never freed, so that a handler on any thread walks the list without taking memory or a
// lock: however many outputs are open, every one is on it. The handler only reads them,
// removes, and ends.

constexpr int kChunkSlots = 64;
enum : int { kSlotFree = 0, kSlotTaken = 1, kSlotLive = 2 };

struct RemovalSlot {
  std::atomic<int> state{kSlotFree};
  std::atomic<char*> path{nullptr};  // PATH_MAX bytes, made when the slot is first taken
};

struct RemovalChunk {
  RemovalSlot slots[kChunkSlots];
  std::atomic<RemovalChunk*> next{nullptr};
};

RemovalChunk g_removals;
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<char*>::is_always_lock_free);
static_assert(std::atomic<RemovalChunk*>::is_always_lock_free);

// The signals that end a program and after which its new files are removed.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A slot for `path`, its handle (its place over all chunks), or -1 when the path is empty or
// too long or no memory is left for it.
int take_removal_slot(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  int base = 0;
  for (RemovalChunk* chunk = &g_removals; chunk != nullptr; base += kChunkSlots) {
    for (int i = 0; i < kChunkSlots; ++i) {
      RemovalSlot& slot = chunk->slots[i];
      int expected = kSlotFree;
      if (!slot.state.compare_exchange_strong(expected, kSlotTaken)) continue;
      char* buffer = slot.path.load(std::memory_order_acquire);
      if (buffer == nullptr) {
        buffer = new (std::nothrow) char[PATH_MAX];
        if (buffer == nullptr) {
          slot.state.store(kSlotFree, std::memory_order_release);
          return -1;
        }
        slot.path.store(buffer, std::memory_order_release);
      }
      std::memcpy(buffer, path.c_str(), path.size() + 1);
      slot.state.store(kSlotLive, std::memory_order_release);
      return base + i;
    }
    RemovalChunk* next = chunk->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      auto* grown = new (std::nothrow) RemovalChunk;
      if (grown == nullptr) return -1;
      if (chunk->next.compare_exchange_strong(next, grown, std::memory_order_acq_rel)) {
        next = grown;
      } else {
        delete grown;  // another thread linked one first: `next` is that one
      }
    }
    chunk = next;
  }
  return -1;
}

RemovalSlot* removal_slot(int handle) {
  if (handle < 0) return nullptr;
  RemovalChunk* chunk = &g_removals;
  for (int skip = handle / kChunkSlots; skip > 0 && chunk != nullptr; --skip)
    chunk = chunk->next.load(std::memory_order_acquire);
  return chunk != nullptr ? &chunk->slots[handle % kChunkSlots] : nullptr;
}

void free_removal_slot(int handle) {
  if (RemovalSlot* slot = removal_slot(handle)) slot->state.store(kSlotFree, std::memory_order_release);
}

// What getdents64 returns, one entry after another.
struct DirEntry64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Removes `name` in the folder `at`: a file, or a folder with all in it (to a bounded depth).
// Only calls that a signal handler may make: no memory is taken.
void remove_tree_at(int at, const char* name, int depth) {
  if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return;
  if (depth > 8) return;
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char entries[2048];
  // Entries removed while the folder is read may be passed over: it is read again until a
  // pass finds nothing left to remove.
  for (int pass = 0; pass < 64; ++pass) {
    bool removed = false;
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
      if (n <= 0) break;
      for (long i = 0; i < n;) {
        const auto* entry = reinterpret_cast<const DirEntry64*>(entries + i);
        i += entry->reclen;
        const char* child = entry->name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0))) continue;
        remove_tree_at(fd, child, depth + 1);
        removed = true;
      }
    }
    if (!removed) break;
  }
  ::close(fd);
  ::unlinkat(at, name, AT_REMOVEDIR);
}

// What each end signal did before `watch_output_signals` took it: a handler of its own (the
// window system's quit) is still called when the program has no output open.
struct sigaction g_before[std::size(kEndSignals)];
void on_end_signal(int signal_number, siginfo_t* info, void* context);

// Removes every listed path; whether there was one.
bool remove_listed() {
  bool any = false;
  for (RemovalChunk* chunk = &g_removals; chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
    for (RemovalSlot& slot : chunk->slots) {
      if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
      if (const char* path = slot.path.load(std::memory_order_acquire)) {
        remove_tree_at(AT_FDCWD, path, 0);
        any = true;
      }
    }
  }
  return any;
}

// How many threads hold the end signals (`EndSignalsHeld`), and a signal another thread took
// meanwhile, which the last holder raises again as it lets go.
std::atomic<int> g_holds{0};
std::atomic<int> g_deferred{0};

void on_end_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved = errno;
  if (g_holds.load() > 0) {
    // A thread is between two steps that must not be parted (a file made and listed): the
    // signal waits for it. Should it let go meanwhile, whoever takes the signal back ends.
    g_deferred.store(signal_number);
    if (g_holds.load() > 0 || g_deferred.exchange(0) == 0) {
      errno = saved;
      return;
    }
  }
  const bool removed = remove_listed();
  size_t which = 0;
  while (which < std::size(kEndSignals) && kEndSignals[which] != signal_number) ++which;
  if (!removed && which < std::size(kEndSignals)) {
    // Nothing of an output to take away: the signal is the earlier handler's, which is
    // called as it would have been; this handler is then put back (a handler that puts
    // itself back with signal() would have taken its place).
    const struct sigaction& before = g_before[which];
    const bool own = (before.sa_flags & SA_SIGINFO) != 0
                         ? before.sa_sigaction != nullptr
                         : before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr;
    if (own) {
      if ((before.sa_flags & SA_SIGINFO) != 0) before.sa_sigaction(signal_number, info, context);
      else before.sa_handler(signal_number);
      struct sigaction again {};
      again.sa_sigaction = on_end_signal;
      again.sa_flags = SA_SIGINFO;
      sigemptyset(&again.sa_mask);
      for (const int s : kEndSignals) sigaddset(&again.sa_mask, s);
      ::sigaction(signal_number, &again, nullptr);
      errno = saved;
      return;
    }
  }
  // Ended by the signal itself, with its status: it is delivered, now with its default
  // action, as soon as this handler returns (it is blocked until then).
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal_number, &plain, nullptr);
  ::raise(signal_number);
  errno = saved;
}

void (*g_open_hook)(const std::string& path) = nullptr;

// Where the bytes for a path go, found by following its links one by one.
struct Route {
  int error = 0;         // why the path cannot be written at all (EISDIR, ELOOP, ...)
  bool in_place = false;
  bool table = false;    // a process's open file (/proc/PID/fd/N): written where it stands
  int own_fd = -1;       // one of this process's descriptors that the path names
  std::string target;    // the file made or opened: the end of the chain of links
  bool replaces = false; // a regular file is at the target, to be replaced
  struct stat old {};    // that file's mode and owner
};

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `folder` is a process's table of open files (/proc/PID/fd, /proc/PID/task/TID/fd,
// also reached as /proc/self/fd or /dev/fd); `own`: this process's.
bool is_open_file_table(const std::string& folder, bool* own) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string r(real);
  std::free(real);
  if (r.rfind("/proc/", 0) != 0 || r.size() < 9 || r.compare(r.size() - 3, 3, "/fd") != 0) return false;
  const std::string pid = r.substr(6, r.find('/', 6) - 6);
  *own = pid == std::to_string(::getpid());
  return true;
}

// A link is followed one step at a time, so that a link into a process's open files is
// seen as such: its text ("pipe:[4026]", a deleted file's name) is no path to make a file
// beside.
Route route_of(const std::string& path) {
  Route route;
  if (path.empty()) {
    route.error = ENOENT;
    return route;
  }
  std::string at = path;
  struct stat st {};
  for (int hop = 0;; ++hop) {
    if (hop > 40) {
      route.error = ELOOP;
      return route;
    }
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) route.error = errno;
      route.target = at;  // a new file (a missing folder is told when the file is made)
      return route;
    }
    if (!S_ISLNK(st.st_mode)) break;
    const std::string folder = folder_of(at);
    bool own = false;
    if (is_open_file_table(folder, &own)) {
      route.in_place = true;
      route.table = true;
      route.target = at;
      if (own) {
        const std::string number = at.substr(at.rfind('/') + 1);
        char* end = nullptr;
        const long fd = std::strtol(number.c_str(), &end, 10);
        if (!number.empty() && *end == 0 && fd >= 0 && fd <= INT_MAX) route.own_fd = static_cast<int>(fd);
      }
      return route;
    }
    char text[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text - 1);
    if (n < 0) {
      route.error = errno;
      return route;
    }
    const std::string link(text, static_cast<size_t>(n));
    at = !link.empty() && link.front() == '/' ? link : folder + "/" + link;
  }
  route.target = at;
  if (S_ISDIR(st.st_mode)) route.error = EISDIR;
  else if (!S_ISREG(st.st_mode)) route.in_place = true;
  else {
    route.replaces = true;
    route.old = st;
  }
  return route;
}

// Gives the new file `fd` the owner of the file it replaces. Its mode is given once the
// last byte is written (`OutputFile::Finish`): a change of owner clears the set-user and
// set-group bits, and so does a write by a process that may not keep them (any but root's).
// 0, or the error.
int keep_owner(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return errno == EPERM ? kOwnerNotKept : errno;
  return 0;
}

// Makes a new file beside `route.target` (".NAME.XXXXXX" in its folder), open for writing and
// listed for removal should a signal end the program; the descriptor, or -1 with the error
// in `*error`. A new file's permission bits are `mode` (kUserFileMode: 0666) less the umask,
// which the system takes off as it makes the file; one that replaces a file is made private
// and given that file's owner (its mode comes after the last write). A file that cannot be
// listed is not made.
int make_beside(const Route& route, int mode, std::string* made, int* slot, int* error) {
  const std::string& target = route.target;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // Long names are shortened so that the new file's name stays within a folder's limit.
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const mode_t made_mode = route.replaces ? 0600 : mode == kUserFileMode ? 0666 : static_cast<mode_t>(mode & 07777);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + "." + name + ".";
    for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
    int fd = -1, open_error = 0;
    {
      const EndSignalsHeld held;
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, made_mode);
      open_error = errno;
      if (fd >= 0) *slot = take_removal_slot(path);
    }
    if (fd >= 0) {
      const int failed = *slot < 0 ? (path.size() >= PATH_MAX ? ENAMETOOLONG : ENOMEM)
                         : route.replaces ? keep_owner(fd, route.old)
                                          : 0;
      if (failed != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        free_removal_slot(*slot);
        *slot = -1;
        *error = failed;
        return -1;
      }
      *made = std::move(path);
      return fd;
    }
    if (open_error != EEXIST) {
      *error = open_error;
      return -1;
    }
  }
  *error = EEXIST;
  return -1;
}

// Opens a device or a pipe for writing without waiting: a pipe that no program reads is
// refused at once (ENXIO) instead of holding the caller until a reader comes. The writes
// then wait as any write does.
int open_in_place(const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

bool OutputFile::Open(const std::string& path, int mode) {
  Abort();
  error_ = 0;
  in_place_ = false;
  finished_ = false;
  mode_after_ = -1;
  Route route = route_of(path);
  if (route.error != 0) {
    error_ = route.error;
    return false;
  }
  if (route.in_place) {
    if (g_open_hook != nullptr) g_open_hook(path);
    // Written as it is: opened without being made or emptied.
    fd_ = route.own_fd >= 0 ? ::fcntl(route.own_fd, F_DUPFD_CLOEXEC, 0) : open_in_place(route.target);
    if (fd_ < 0) {
      error_ = errno;
      return false;
    }
    // What was opened is asked again on its descriptor: a regular file put at the path since
    // it was looked at (a pipe swapped for a file) is written by the regular file's rule,
    // never over its old bytes. A process's open file is written where it stands.
    struct stat opened {};
    if (!route.table && (::fstat(fd_, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode))) {
      const int failed = S_ISDIR(opened.st_mode) ? EISDIR : errno;
      const bool regular = S_ISREG(opened.st_mode);
      ::close(fd_);
      fd_ = -1;
      if (!regular) {
        error_ = failed;
        return false;
      }
      route = route_of(path);
      if (route.error == 0 && route.in_place) route.error = EAGAIN;  // swapped back again
      if (route.error != 0) {
        error_ = route.error;
        return false;
      }
    } else {
      in_place_ = true;
      return true;
    }
  }
  fd_ = make_beside(route, mode, &temp_, &removal_, &error_);
  if (fd_ < 0) return false;
  target_ = route.target;
  if (route.replaces) mode_after_ = static_cast<int>(route.old.st_mode & 07777);
  return true;
}

void OutputFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : -1;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0) Fail(EBADF);
  if (error_ != 0) return false;
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno);
}

// Removes the new file (never what is at the path) and takes it off the list.
void OutputFile::DropNew() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
  free_removal_slot(removal_);
  removal_ = -1;
}

bool OutputFile::Finish() {
  if (finished_) return error_ == 0;
  if (fd_ < 0) Fail(EBADF);
  // A device or a pipe has nothing to sync (fsync refuses them); a new file is on disk
  // before it takes the target's name.
  // A replaced file's mode is given after the last write, which would have cleared its
  // set-user and set-group bits.
  if (!in_place_ && fd_ >= 0 && error_ == 0 && mode_after_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode_after_)) != 0)
    Fail(errno);
  if (!in_place_ && fd_ >= 0 && error_ == 0 && ::fsync(fd_) != 0) Fail(errno);
  Close();
  finished_ = true;
  if (error_ != 0) DropNew();
  return error_ == 0;
}

bool OutputFile::Commit() {
  Finish();
  if (!temp_.empty()) {
    if (error_ == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    if (error_ != 0) {
      DropNew();
    } else {
      temp_.clear();
      free_removal_slot(removal_);
      removal_ = -1;
    }
  }
  finished_ = false;
  return error_ == 0;
}

void OutputFile::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  DropNew();
  finished_ = false;
}

std::string OutputFile::reason() const { return output_error_text(error_); }

int output_error(const std::string& path) {
  const Route route = route_of(path);
  if (route.error != 0) return route.error;
  if (route.in_place) {
    if (route.own_fd >= 0) {
      const int flags = ::fcntl(route.own_fd, F_GETFL);
      return flags < 0 || (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
    }
    return ::access(route.target.c_str(), W_OK) == 0 ? 0 : errno;
  }
  struct stat st {};
  const std::string folder = folder_of(route.target);
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Whether the folder takes a new file is tried with one made and removed at once: its
  // mode alone does not say it (root writes where the mode forbids, a file system may refuse
  // what the mode allows).
  // So is whether a file there would keep the owner of the one it replaces.
  std::string probe;
  int slot = -1, error = 0;
  const int fd = make_beside(route, kUserFileMode, &probe, &slot, &error);
  if (fd < 0) return error;
  ::close(fd);
  ::unlink(probe.c_str());
  free_removal_slot(slot);
  return 0;
}

bool output_in_place(const std::string& path) {
  const Route route = route_of(path);
  return route.error == 0 && route.in_place;
}

std::string output_error_text(int error) {
  if (error == EISDIR) return "a folder";
  if (error == -1) return "the file could not be written";
  if (error == kOwnerNotKept) return "the file belongs to another user or group, which a new file in its place cannot keep";
  return std::strerror(error);
}

OutputReason output_reason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return OutputReason::kNoSpace;
    case EFBIG: return OutputReason::kTooLarge;
    case EACCES:
    case EPERM: return OutputReason::kPermission;
    case EROFS: return OutputReason::kReadOnly;
    case ENXIO:
    case EPIPE: return OutputReason::kNoReader;
    default: return OutputReason::kOther;
  }
}

std::string write_output(const std::string& path, std::span<const uint8_t> bytes, int mode) {
  OutputFile out;
  if (out.Open(path, mode)) {
    out.Write(bytes);
    if (out.Commit()) return {};
  }
  return out.reason();
}

void watch_output_signals() {
  // A write past the limit then fails with EFBIG, which the writer tells.
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_sigaction = on_end_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int s : kEndSignals) sigaddset(&action.sa_mask, s);
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction before {};
    if (::sigaction(kEndSignals[i], nullptr, &before) != 0) continue;
    const bool ignored = (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
    const bool ours = (before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction == on_end_signal;
    if (ignored || ours) continue;
    g_before[i] = before;
    ::sigaction(kEndSignals[i], &action, nullptr);
  }
}

// The signals are blocked in this thread, and another thread's handler defers them, so that
// no thread ends the program between the held steps.
EndSignalsHeld::EndSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int s : kEndSignals) sigaddset(&held, s);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  g_holds.fetch_add(1);
}

EndSignalsHeld::~EndSignalsHeld() {
  const bool last = g_holds.fetch_sub(1) == 1;
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  if (last) {
    if (const int deferred = g_deferred.exchange(0); deferred != 0) ::raise(deferred);
  }
}

void set_output_open_hook(void (*hook)(const std::string& path)) { g_open_hook = hook; }

int remove_on_signal(const std::string& path) { return take_removal_slot(path); }

void keep_on_signal(int handle) { free_removal_slot(handle); }

}  // namespace platform
