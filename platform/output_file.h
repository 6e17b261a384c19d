// `OutputFile`: a file the user names as an output, written whole or written as it is. Every
// writer of such a file (the tools' pictures, databases and map documents, the pushpin
// export, the printer's PDF) goes through it, so that one rule holds for all of them:
//
//   what is at the path                          how it is written
//   nothing, or a regular file                   into a new file beside it (in the same folder,
//   (a link to one: the file the link names)     so that the rename stays on one file system),
//                                                synced and renamed over it once whole; the link
//                                                stays a link. A failed write removes only the
//                                                new file: what was at the path is kept
//   a device, a pipe or a socket, a link to      opened as it is and written in place: never
//   one, or a process's open file (/dev/stdout,  made, truncated, replaced, renamed or removed;
//   /dev/fd/N, /proc/self/fd/N)                  a pipe that no program reads is refused at
//                                                once (ENXIO), never waited on. What was
//                                                opened is asked again on its descriptor: a
//                                                regular file found there (put in the pipe's
//                                                place meanwhile) is written as a regular file
//   a folder                                     refused (EISDIR)
//
// A file that replaces another keeps that file's mode and owner, as an editor's save does: the
// owner given when the new file is made, the mode after its last write (a write by a process
// other than root's clears the set-user and set-group bits), so that those bits are kept for
// every user. A process that may not give it that owner (another user's file) says so and
// keeps the file that was there. A new file gets its writer's mode less the umask, never more.
//
// The folder is asked only where a file will be made in it, so /dev/null and /dev/stdout
// take a plain user's output. One of this process's own open files (/dev/stdout when it is
// a file the shell opened) is written through a copy of that descriptor: at its offset and
// with its append mode, as the shell's own redirection would write it. Every refusal and
// failure keeps the file system's error number; `reason()` is its text.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The permission bits a new file gets when its writer names none: 0666 less the umask.
inline constexpr int kUserFileMode = -1;

// The error of a regular file that belongs to another user or group, which its replacement
// cannot be given (only root may give a file away): the file is kept.
inline constexpr int kOwnerNotKept = -2;

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abort(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Gets `path` ready for writing by the rule above (an open output is dropped first).
  // `mode`: the permission bits of a new file, less the umask (kUserFileMode: 0666 less the
  // umask); a replaced file's mode and owner are kept, a device keeps its own. False, with
  // the reason kept, when it cannot be written.
  bool Open(const std::string& path, int mode = kUserFileMode);
  bool is_open() const { return fd_ >= 0; }
  // Whether the output is written in place (a device, a pipe, an open file of a process).
  bool in_place() const { return in_place_; }
  // The open descriptor the bytes go to (-1 when none is open).
  int fd() const { return fd_; }

  // Writes all of `size` bytes; false on the first failure (its reason kept; later writes
  // do nothing).
  bool Write(const void* data, size_t size);
  bool Write(std::span<const uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }
  // A failure the caller met while writing through `fd()` itself: `error` is its errno (0:
  // none known, "the file could not be written").
  void Fail(int error);
  // Ends the writing without putting the file in place: a new file synced and closed (not yet
  // renamed), a device closed. False with the reason when the output failed: then the new
  // file is removed. Lets a writer of several files finish each before any takes its name.
  bool Finish();
  // Ends the output: a new file synced, closed (when not yet finished) and renamed over the
  // target; a device closed. False with the reason when the output failed at any step: then
  // the new file is removed and what was at the path is as it was.
  bool Commit();
  // Drops an unfinished output: a new file is removed, never what was at the path.
  void Abort();

  // The error number of the first failure (0: none; -1: one without a number).
  int error() const { return error_; }
  // The file system's text of that failure ("No space left on device", "a folder", ...).
  std::string reason() const;

 private:
  void Close();

  void DropNew();

  int fd_ = -1;
  bool in_place_ = false;
  bool finished_ = false;
  int removal_ = -1;    // the new file's place in the list a signal's end removes
  int mode_after_ = -1; // the replaced file's mode, given after the last write (-1: none)
  int error_ = 0;
  std::string target_;  // the file renamed over (the end of a chain of links)
  std::string temp_;    // the new file beside it; empty when written in place
};

// What would stop `path` from being written, asked before any work is done: EISDIR for a
// folder; for a file made beside the target, its folder's reason (a missing folder, one that
// is not a folder, one that takes no new file); for an output written in place, the reason
// it cannot be opened for writing. 0 when nothing stands in the way that can be seen.
int output_error(const std::string& path);

// Whether `path` would be written in place (a device, a pipe or a socket, a link to one, or a
// process's open file such as /dev/stdout): nothing there is replaced, so a writer that asks
// leave to replace a file has none to ask.
bool output_in_place(const std::string& path);

// The text of an error number of `output_error` or `OutputFile::error`: "a folder" for
// EISDIR, "the file could not be written" for -1, kOwnerNotKept's words, else strerror's.
std::string output_error_text(int error);

// What a failure's error number means to the person who named the file, for the words they
// read (the interface has a text of its own for each): no space left (ENOSPC, EDQUOT), a
// file larger than the system allows (EFBIG), permission refused (EACCES, EPERM), a
// read-only file system (EROFS), a pipe that no program reads (ENXIO at the opening, EPIPE
// when the reader leaves); kOther for the rest.
enum class OutputReason { kOther, kNoSpace, kTooLarge, kPermission, kReadOnly, kNoReader };
OutputReason output_reason(int error);

// `bytes` written to `path` whole by the rule above. Empty when written, else the reason.
std::string write_output(const std::string& path, std::span<const uint8_t> bytes, int mode = kUserFileMode);

// A program that writes outputs calls this once at its start:
//   - a write past the file-size limit (ulimit -f) fails with EFBIG ("File too large"), told
//     and cleaned up as any failed write, instead of ending the program by SIGXFSZ;
//   - SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every new file not yet in place (and every
//     path given to `remove_on_signal`), however many there are, before the program ends
//     with the signal's own status. A signal the program was started with ignored stays
//     ignored. One that already has a handler (the window system's, which makes SIGINT and
//     SIGTERM a quit) keeps it while nothing is listed; while an output is open the signal
//     removes it and ends the program. A SIGKILL can leave a ".NAME.XXXXXX" beside an output
//     and whatever else a writer listed (a KML export's "images" folder and its icons).
void watch_output_signals();

// `path` (a file, or a folder with all in it) is removed should one of those signals end the
// program; the handle to pass to `keep_on_signal` once it is gone or kept, or -1 (nothing
// listed) when the path is empty or too long or no memory is left for it. The list has no
// fixed length.
int remove_on_signal(const std::string& path);
void keep_on_signal(int handle);

// Holds SIGINT, SIGTERM, SIGHUP and SIGPIPE while it lives: blocked in this thread, and put
// off by another thread that takes one until the last hold goes (then raised again). A writer
// that makes a file and lists it, or puts several in place and takes them off the list, does
// both before a signal's end comes between them.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// For tests: called with the path between its check and its opening in place, the moment
// another program could put something else there. None by default.
void set_output_open_hook(void (*hook)(const std::string& path));

}  // namespace platform
