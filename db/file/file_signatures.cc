#include "db/file/file_signatures.h"

#include <cstddef>

namespace qzd {
namespace {

// Read through a volatile object, so the unmasked values exist only at run time.
volatile uint32_t g_word_mask = 0x5AC3E71Du;
volatile uint8_t g_byte_mask = 0xA7u;

constexpr uint32_t kMaskedMagic = 0x13579ACEu ^ 0x5AC3E71Du;
constexpr uint32_t kMaskedFormatWord = 0x01000000u ^ 0x5AC3E71Du;

template <std::size_t N>
constexpr std::array<uint8_t, N> masked(const char (&text)[N + 1]) {
  std::array<uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ 0xA7u);
  return out;
}

// The text "vse propalo!" followed by four zero bytes, and "STRG", each byte masked.
constexpr std::array<uint8_t, 16> kMaskedTextSignature = masked<16>("vse propalo!\0\0\0\0");
constexpr std::array<uint8_t, 4> kMaskedMainPageTag = masked<4>("STRG");

template <std::size_t N>
std::array<uint8_t, N> unmask(const std::array<uint8_t, N>& bytes) {
  const uint8_t mask = g_byte_mask;
  std::array<uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(bytes[i] ^ mask);
  return out;
}

}  // namespace

std::array<uint8_t, 16> hashed_file_text_signature() { return unmask(kMaskedTextSignature); }
uint32_t hashed_file_magic() { return kMaskedMagic ^ g_word_mask; }
uint32_t hashed_file_format_word() { return kMaskedFormatWord ^ g_word_mask; }
std::array<uint8_t, 4> main_page_tag() { return unmask(kMaskedMainPageTag); }

}  // namespace qzd
