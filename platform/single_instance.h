// One running copy per program file: the first copy of a program file listens at a
// rendezvous; a later copy of the same file finds it there, asks it to come to the front
// and ends.
//
// The rendezvous is named after the program file's full path: lower-cased (A to Z only),
// with every "\" and then every "/" removed, cut to 260 units (`rendezvous_name`). On
// Linux it is a Unix socket in the private folder "$XDG_RUNTIME_DIR/trelmoss" (made with
// mode 0700 and refused when it is not a folder of this user's with that mode), named by a
// 64-bit digest of the name in hexadecimal, because a socket path holds at most 108 bytes.
// Without $XDG_RUNTIME_DIR (su, some ssh and container sessions) the runtime folder is the
// private folder "/tmp/trelmoss-<uid>" (`private_runtime_folder`), checked the same way;
// without the program's path, or when no such folder can be had, there is no check and
// every copy runs.
//
// The first copy accepts only peers of its own user (SO_PEERCRED) and reads at most one
// short fixed message from each; anything else is ignored. Reading never waits: each `Poll`
// takes what its peers have sent so far, and a peer that has not sent its whole message
// within `kPeerPolls` polls is dropped, so that a peer sending slowly cannot hold up the
// thread that polls. A socket that a crashed copy left behind (nobody accepts on it) is
// replaced. Two copies started at the same moment may both run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The message a later copy sends to the first.
inline constexpr std::string_view kActivateMessage = "trelmoss:activate\n";
// The longest rendezvous name, in UTF-16 units.
inline constexpr size_t kMaxRendezvousName = 260;

std::u16string rendezvous_name(std::u16string_view program_path);
// The runtime folder used without $XDG_RUNTIME_DIR: "<base>/trelmoss-<uid>", made with mode
// 0700 when missing; empty when it is not a real folder of this user's with that mode.
std::string private_runtime_folder(const std::string& base = "/tmp");
// The socket path for a rendezvous name in the runtime folder `runtime_dir`.
std::string rendezvous_socket_path(std::string_view runtime_dir, std::u16string_view name);

class SingleInstance {
 public:
  enum class Outcome {
    kFirst,     // this copy listens at the rendezvous
    kOtherRuns, // another copy runs and was asked to come forward
    kSkipped,   // no runtime folder, no usable folder or no socket: no check, run
  };

  SingleInstance() = default;
  // Stops listening and removes the socket this copy made.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the rendezvous `name` in `runtime_dir` (empty: none, so the check is skipped).
  Outcome Claim(const std::string& runtime_dir, std::u16string_view name);
  // The same with $XDG_RUNTIME_DIR and the name of this program's own file.
  Outcome ClaimForThisProgram();

  // Polls a peer may take to send its whole message.
  static constexpr int kPeerPolls = 10;
  // Peers read at one time; more are turned away until some are done.
  static constexpr size_t kMaxPendingPeers = 16;

  // Accepts the copies waiting at the rendezvous and reads what each has sent, without
  // blocking; calls `activate` once for each whose activation message is complete. Returns
  // how many were.
  int Poll(const std::function<void()>& activate);
  // Peers accepted whose message is not complete yet.
  size_t pending_peers() const { return pending_.size(); }

  bool listening() const { return fd_ >= 0; }
  const std::string& socket_path() const { return path_; }
  // The listening socket (for a loop that waits on it); -1 when not listening.
  int fd() const { return fd_; }

 private:
  struct Peer {
    int fd = -1;
    std::string got;
    int polls = 0;
  };
  int fd_ = -1;
  std::string path_;
  std::vector<Peer> pending_;
};

}  // namespace platform
