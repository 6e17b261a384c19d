/*
 * Turns an application key into an RC4 permutation and derives a separate keystream from it for
 * each page. Setting a key schedules the storage id and key bytes into the held state, then folds
 * that state into the check value, which acts as the on/off switch. Applying the cipher schedules
 * a fresh local state per page, so the held permutation never advances and pages can be processed
 * in any order.
 */
#include "db/file/page_cipher.h"

#include <string.h>

#include <utility>

#include "core/engine_error.h"

namespace qzd {

void wipe_bytes(void* bytes, size_t length) {
  if (bytes && length) explicit_bzero(bytes, length);
}

void rc4_init(const uint8_t* key, size_t length, rc4_state_t& state) {
  for (int k = 0; k < 256; ++k) state.s[k] = static_cast<uint8_t>(k);
  if (length > 0) {
    uint8_t j = 0;
    size_t key_index = 0;
    for (int k = 0; k < 256; ++k) {
      j = static_cast<uint8_t>(j + state.s[k] + key[key_index]);
      std::swap(state.s[k], state.s[j]);
      if (++key_index == length) key_index = 0;
    }
  }
  state.i = 0;
  state.j = 0;
}

void rc4_crypt(uint8_t* buffer, size_t length, rc4_state_t& state) {
  uint8_t i = state.i;
  uint8_t j = state.j;
  uint8_t* s = state.s;
  for (size_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    const uint8_t si = s[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    // After the swap si + sj still equals s[i] + s[j], so the locals serve for both. The cast
    // wraps the sum: 200 + 100 selects s[44].
    buffer[n] ^= s[static_cast<uint8_t>(si + sj)];
  }
  state.i = i;
  state.j = j;
}

uint32_t rc4_state_check(const rc4_state_t& state) {
  uint32_t h = 7;
  for (int k = 0; k < 256; ++k) h = h * 31u + state.s[k];
  return h == 0 ? 1 : h;
}

page_cipher_t::page_cipher_t() { wipe_bytes(&state_, sizeof state_); }

page_cipher_t::~page_cipher_t() { clear(); }

void page_cipher_t::clear() {
  wipe_bytes(&state_, sizeof state_);
  check_ = 0;
}

void page_cipher_t::set_vendor_key(uint32_t storage_id, const uint8_t* key, int32_t length) {
  // Replacing a key takes a clear() first; raising here leaves the current state and check value
  // untouched.
  if (check_ != 0) raise_error("storage::vendor key has been already set");
  clear();
  if (key == nullptr || length <= 0) return;
  if (length > kMaxKeyLength) raise_error("storage::vendor key too long (max 48 bytes)");

  uint8_t schedule[4 + kMaxKeyLength];
  schedule[0] = static_cast<uint8_t>(storage_id >> 24);
  schedule[1] = static_cast<uint8_t>(storage_id >> 16);
  schedule[2] = static_cast<uint8_t>(storage_id >> 8);
  schedule[3] = static_cast<uint8_t>(storage_id);
  memcpy(schedule + 4, key, static_cast<size_t>(length));
  rc4_init(schedule, static_cast<size_t>(length) + 4, state_);
  wipe_bytes(schedule, sizeof schedule);
  check_ = rc4_state_check(state_);
}

std::array<uint8_t, page_cipher_t::kPageKeyLength> page_cipher_t::page_key(uint32_t page) const {
  std::array<uint8_t, kPageKeyLength> key;
  key[0] = static_cast<uint8_t>(page >> 24);
  key[1] = static_cast<uint8_t>(page >> 16);
  key[2] = static_cast<uint8_t>(page >> 8);
  key[3] = static_cast<uint8_t>(page);
  // The permutation changes only in set_vendor_key and clear, so a page gets the same key each
  // time in between.
  memcpy(key.data() + 4, state_.s, kPageKeyLength - 4);
  return key;
}

void page_cipher_t::apply(uint32_t page, uint8_t* image, size_t length) const {
  if (page == 0 || check_ == 0) return;
  auto key = page_key(page);
  rc4_state_t stream;
  rc4_init(key.data(), key.size(), stream);
  wipe_bytes(key.data(), key.size());
  rc4_crypt(image, length, stream);
  wipe_bytes(&stream, sizeof stream);
}

}  // namespace qzd
