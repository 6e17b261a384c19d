/*
 * Runs a delegate once on its own thread: the constructor gives the trampoline a raw pointer to
 * the body it keeps, and a join waits before freeing that body.
 */
#include "core/worker_thread.h"

#include <stdexcept>
#include <utility>

WorkerThread::WorkerThread(std::unique_ptr<Pexlor::delegate_t> body) : body_(std::move(body)) {
  if (body_ == nullptr) throw std::invalid_argument("WorkerThread: no body");
  handle_ = platform::Thread(thread_trampoline, body_.get());
  id_ = handle_.id();
}

WorkerThread::~WorkerThread() { thread_join(*this); }

uint32_t thread_trampoline(void* body) {
  static_cast<Pexlor::delegate_t*>(body)->invoke();
  return 0;
}

void thread_join(WorkerThread& thread) {
  thread.handle_.join();
  thread.handle_ = platform::Thread();
  thread.body_.reset();
}
