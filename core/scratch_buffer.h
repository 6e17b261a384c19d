// Per-thread scratch buffers: memory that drawing and scripting code reuses from call to
// call instead of allocating each time (the device points of a shape being drawn, say).
//
// A buffer belongs to the calling thread and a slot key of the caller's choosing (the
// drawing code uses 1000 and 1100, among others). The first request for a slot gives
// max(size, 4096) bytes; a later request for more than the buffer holds enlarges it to
// exactly `size` bytes, keeping its contents; a smaller request returns the buffer as it
// is. Contents stay from one call to the next; buffers never shrink.
//
// The buffers of all threads sit in one process-wide registry keyed by
// `platform::current_thread_id`, guarded by one lock held only while a buffer is looked up
// and sized. A buffer is used by its own thread alone, without a lock. A pointer stays
// valid until the same thread asks the same slot for more than it holds, or the thread
// ends: a thread's buffers are freed when it exits (thread numbers are never reused, so
// they could not serve a later thread).
#pragma once

#include <cstddef>
#include <cstdint>

// The calling thread's buffer for `slot`, at least `size` bytes long and aligned for any
// scalar type. Throws std::bad_alloc when the memory cannot be had.
void* thread_scratch_buffer(uint32_t size, int slot);

// The size in bytes of the calling thread's buffer for `slot`; 0 when it has none.
size_t thread_scratch_buffer_size(int slot);

// Number of threads that hold scratch buffers at present.
size_t scratch_buffer_thread_count();
