// Format: doc/file-format.md, section 'Page cipher'.
// Page cipher of the storage file.
//
// With an application key (1 to 48 bytes) every page but the main page is enciphered with
// RC4 under a key of its own:
//
//   schedule key  = storage id (4 bytes, big-endian) || application key
//   key state     = RC4 permutation after the key schedule (256 bytes), then i and j (0, 0)
//   check value   = fold of the 256 permutation bytes (below); stored in the main page
//   page key      = page number (4 bytes, big-endian) || first 12 permutation bytes
//   page image    = XOR with the keystream of a fresh RC4 state scheduled from the page key,
//                   over the whole image (header and payload) as stored
//
// Enciphering is on exactly when the check value is not 0. The keystream is positional, so
// deciphering a whole page buffer restores any prefix of it that was stored (the hashed
// back end stores only the header and the used payload).
//
// The check value is this system's own: a polynomial evaluation at 31 over the permutation
// bytes in order, started at 7, with 32-bit wrap-around,
//   h = 7;  for k in 0..255: h = h * 31 + S[k];  (h == 0 becomes 1)
// so that a set key never yields 0, the value that means "no key". Files enciphered by
// another implementation whose fold differs are refused as "storage::illegal vendor key".
//
// This is obfuscation that the file format requires, not protection: RC4 is broken, the
// check value allows guessing keys offline, and a rewritten page reuses its keystream.
// Key material is wiped once used and is never logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qzd {

// RC4 key state: the permutation followed by the two indexes (258 bytes).
struct rc4_state_t {
  uint8_t s[256];
  uint8_t i;
  uint8_t j;
};
static_assert(sizeof(rc4_state_t) == 258);

// The RC4 key schedule over key bytes (used cyclically); both indexes set to 0. A key of
// length 0 leaves the identity permutation.
void rc4_init(const uint8_t* key, size_t length, rc4_state_t& state);
// XORs the buffer in place with the keystream, continuing from and updating the indexes.
void rc4_crypt(uint8_t* buffer, size_t length, rc4_state_t& state);
// The check value of a key state (the fold described above).
uint32_t rc4_state_check(const rc4_state_t& state);

// Wipes memory so that the compiler cannot drop the store.
void wipe_bytes(void* bytes, size_t length);

// The key state and check value of one storage.
class page_cipher_t {
 public:
  static constexpr int32_t kMaxKeyLength = 48;
  static constexpr size_t kPageKeyLength = 16;

  page_cipher_t();
  ~page_cipher_t();
  page_cipher_t(const page_cipher_t&) = delete;
  page_cipher_t& operator=(const page_cipher_t&) = delete;

  // Sets the key state from the storage id and the application key. Raises "storage::vendor
  // key has been already set" when a key is already set and "storage::vendor key too long
  // (max 48 bytes)" for a longer key. A null key or a length of 0 or less clears the state
  // (check value 0, no enciphering).
  void set_vendor_key(uint32_t storage_id, const uint8_t* key, int32_t length);
  // Forgets the key: the state is wiped and the check value becomes 0.
  void clear();

  uint32_t check_value() const { return check_; }
  bool enabled() const { return check_ != 0; }

  // The 16-byte key of a page.
  std::array<uint8_t, kPageKeyLength> page_key(uint32_t page) const;
  // XORs a page image with its page keystream (enciphers and deciphers alike). Does nothing
  // for page 0 or while no key is set.
  void apply(uint32_t page, uint8_t* image, size_t length) const;

 private:
  rc4_state_t state_;
  uint32_t check_ = 0;
};

}  // namespace qzd
