#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/program_path.h"
#include "platform/text_convert.h"

namespace platform {

namespace single_instance_detail {

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// The private folder exists (made when missing), is a real folder of ours and has mode 0700.
bool private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

// Connects to the socket at `path`: the connected descriptor, or -1 with errno set.
int connect_to(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads what the peer has sent so far without waiting, up to one byte more than the
// message (to see a longer one). True when the peer is done: it closed, failed, sent that
// many bytes, or sent exactly the message and nothing more so far.
bool read_some(int fd, std::string& got) {
  char buffer[64];
  static_assert(kActivateMessage.size() < sizeof buffer);
  while (got.size() <= kActivateMessage.size()) {
    const ssize_t n = ::recv(fd, buffer, kActivateMessage.size() + 1 - got.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got == kActivateMessage;
    if (n <= 0) return true;  // the peer closed, or an error
    got.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace single_instance_detail

std::u16string rendezvous_name(std::u16string_view program_path) {
  std::u16string lower;
  lower.reserve(program_path.size());
  for (char16_t c : program_path) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  std::u16string name;
  for (char16_t c : lower)
    if (c != u'\\') name += c;
  std::u16string out;
  for (char16_t c : name)
    if (c != u'/') out += c;
  if (out.size() > kMaxRendezvousName) out.resize(kMaxRendezvousName);
  return out;
}

std::string rendezvous_socket_path(std::string_view runtime_dir, std::u16string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  const uint64_t digest = single_instance_detail::fnv1a64(utf16_to_utf8(name));
  std::string hex;
  for (int shift = 60; shift >= 0; shift -= 4) hex += kHex[(digest >> shift) & 15];
  std::string path(runtime_dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "trelmoss/" + hex + ".sock";
}

std::string private_runtime_folder(const std::string& base) {
  if (base.empty() || base[0] != '/') return {};
  std::string folder = base;
  if (folder.back() != '/') folder += '/';
  folder += "trelmoss-" + std::to_string(::geteuid());
  return single_instance_detail::private_folder(folder) ? folder : std::string();
}

SingleInstance::~SingleInstance() {
  for (const Peer& p : pending_) ::close(p.fd);
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

SingleInstance::Outcome SingleInstance::Claim(const std::string& runtime_dir, std::u16string_view name) {
  if (fd_ >= 0 || runtime_dir.empty() || runtime_dir[0] != '/' || name.empty()) return Outcome::kSkipped;
  const std::string path = rendezvous_socket_path(runtime_dir, name);
  if (!single_instance_detail::private_folder(path.substr(0, path.find_last_of('/')))) return Outcome::kSkipped;
  sockaddr_un address;
  if (!single_instance_detail::fill_address(path, address)) return Outcome::kSkipped;
  // Two rounds: a copy that starts listening between our connect and our bind is found by
  // the second connect.
  for (int round = 0; round < 2; ++round) {
    const int peer = single_instance_detail::connect_to(path);
    if (peer >= 0) {
      single_instance_detail::send_all(peer, kActivateMessage);
      ::close(peer);
      return Outcome::kOtherRuns;
    }
    // Nobody accepts there: a socket a crashed copy left behind is removed (nothing else
    // of that name is touched).
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) return Outcome::kSkipped;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Outcome::kSkipped;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) {
      fd_ = fd;
      path_ = path;
      return Outcome::kFirst;
    }
    const int saved = errno;
    ::close(fd);
    if (saved != EADDRINUSE) return Outcome::kSkipped;
  }
  return Outcome::kSkipped;
}

SingleInstance::Outcome SingleInstance::ClaimForThisProgram() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const auto program = program_path();
  if (!program) return Outcome::kSkipped;
  const std::string folder = runtime != nullptr && runtime[0] == '/' ? std::string(runtime) : private_runtime_folder();
  return Claim(folder, rendezvous_name(utf8_to_utf16(*program)));
}

int SingleInstance::Poll(const std::function<void()>& activate) {
  if (fd_ < 0) return 0;
  // Bounded: a flood of peers is taken a batch at a time.
  for (int i = 0; i < 16; ++i) {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) break;
    ucred cred{};
    socklen_t size = sizeof cred;
    const bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred &&
                           cred.uid == ::geteuid();
    if (!same_user || pending_.size() >= kMaxPendingPeers) {
      ::close(peer);
      continue;
    }
    pending_.push_back(Peer{peer, {}, 0});
  }
  int activations = 0;
  for (size_t i = 0; i < pending_.size();) {
    Peer& p = pending_[i];
    const bool done = single_instance_detail::read_some(p.fd, p.got);
    if (!done && ++p.polls <= kPeerPolls) {
      ++i;
      continue;
    }
    const bool asked = p.got == kActivateMessage;
    ::close(p.fd);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    if (asked) {
      ++activations;
      if (activate) activate();
    }
  }
  return activations;
}

}  // namespace platform
