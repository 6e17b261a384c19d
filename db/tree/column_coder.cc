/*
 * Holds the process-wide coder factory and manages the memory each column's coder is built in.
 * Creation asks the factory for the family's size, allocates that much and has the coder
 * constructed in place. Teardown reverses this in two steps, so a coder can also be ended while
 * its memory stays.
 */
#include "db/tree/column_coder.h"

#include <atomic>
#include <new>
#include <utility>

namespace qzd {

namespace {

std::atomic<const column_coder_factory_t*> g_factory{nullptr};

constexpr std::align_val_t kCoderAlignment{alignof(std::max_align_t)};

}  // namespace

void set_column_coder_factory(const column_coder_factory_t* factory) {
  // Pairs with the acquire load: a thread that sees the pointer also sees the table's contents
  // written before this store.
  g_factory.store(factory, std::memory_order_release);
}

const column_coder_factory_t* column_coder_factory() { return g_factory.load(std::memory_order_acquire); }

// --- column_coder_t ------------------------------------------------------------------

column_coder_t::column_coder_t(column_coder_t&& other) noexcept
    : coder_(std::exchange(other.coder_, nullptr)),
      memory_(std::exchange(other.memory_, nullptr)),
      family_(other.family_) {}

column_coder_t& column_coder_t::operator=(column_coder_t&& other) noexcept {
  // On self-assignment, clear() would destroy the very coder about to be taken over.
  if (this != &other) {
    clear();
    coder_ = std::exchange(other.coder_, nullptr);
    memory_ = std::exchange(other.memory_, nullptr);
    family_ = other.family_;
  }
  return *this;
}

bool column_coder_t::create(coder_family family, int32_t kind, coder_context_t* context, int32_t column) {
  clear();
  family_ = family;
  const column_coder_factory_t* factory = column_coder_factory();
  if (!factory) return false;
  const size_t size = factory->object_size(family);
  if (size == 0) return false;
  memory_ = ::operator new(size, kCoderAlignment);
  coder_ = factory->construct(family, kind, memory_);
  if (!coder_) {
    // With coder_ null, this only frees the raw memory.
    clear();
    return false;
  }
  coder_->set_context(context);
  coder_->set_column(column);
  return true;
}

void column_coder_t::destroy_coder() {
  if (coder_) {
    coder_->~stdACompressor();
    coder_ = nullptr;
  }
}

void column_coder_t::clear() {
  // The coder lives inside memory_, so its destructor must run before the delete.
  destroy_coder();
  if (memory_) {
    ::operator delete(memory_, kCoderAlignment);
    memory_ = nullptr;
  }
}

// --- column_coders_t -----------------------------------------------------------------

column_coders_t::column_coders_t(int32_t count)
    : coders_(count > 0 ? std::make_unique<column_coder_t[]>(static_cast<size_t>(count)) : nullptr),
      count_(count > 0 ? count : 0) {}

void column_coders_t::clear() {
  coders_.reset();
  // With count 0, child() would index -1; check empty() first.
  count_ = 0;
}

}  // namespace qzd
