// Worker threads whose body is a delegate.
//
// The owner of a worker thread binds one of its member functions into a delegate
// (core/delegate.h) and hands it to a `WorkerThread`, which starts a thread that invokes
// the delegate once through `thread_trampoline`:
//
//   render_thread_ = std::make_unique<WorkerThread>(
//       make_member_delegate(this, &TileRenderer::RenderLoop));
//   ...
//   quit_ = true;  signal the loop
//   render_thread_.reset();  // waits for RenderLoop to return
//
// The record owns the delegate; the delegate's owner must stay alive until the thread has
// been joined. Joining waits without a time limit. An exception that escapes the body ends
// the process. A thread must not join or delete its own record.
#pragma once

#include <cstdint>
#include <memory>

#include "core/delegate.h"
#include "platform/thread.h"

class WorkerThread {
 public:
  // Starts a thread that invokes `body`. Throws std::invalid_argument for a null body and
  // std::system_error when no thread can be started; the body is then destroyed.
  explicit WorkerThread(std::unique_ptr<Pexlor::delegate_t> body);
  // `thread_join`, when that has not been done.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // The thread's number (`platform::current_thread_id` inside it).
  uint32_t id() const { return id_; }
  // True until the thread has been joined.
  bool running() const { return handle_.joinable(); }

 private:
  friend void thread_join(WorkerThread& thread);

  std::unique_ptr<Pexlor::delegate_t> body_;  // declared before the handle: it outlives the thread
  platform::Thread handle_;
  uint32_t id_ = 0;
};

// The start routine of worker threads: invokes the delegate `body` points to and returns 0
// as the thread's exit code.
uint32_t thread_trampoline(void* body);

// Waits for the thread to end (no time limit), closes it and destroys its body. Joining a
// thread again does nothing.
void thread_join(WorkerThread& thread);
