// The registry of a plain, unenciphered database, decoded from its chain and written back
// in place: for the tests that make two registry records contradict each other (a column
// whose root is another section's page, a grid index whose extent is not its column's).
// `base` is where the database begins in `file` (0 for a database file, the database's
// offset inside a map document).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db/base/memory_stream.h"
#include "db/file/page_format.h"
#include "tests/support/storage_file_fixtures.h"

namespace testsupport {

struct registry_image_t {
  std::vector<uint32_t> pages;  // the registry chain, in order
  std::vector<qzd::registry_record_t> entries;

  qzd::registry_record_t* entry(const std::u16string& name) {
    for (qzd::registry_record_t& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
};

inline uint32_t image_be32(const storage_test::bytes_t& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

inline registry_image_t read_registry_image(const storage_test::bytes_t& file, size_t base, uint32_t page_size) {
  registry_image_t image;
  std::vector<uint8_t> body;
  // At most as many pages as the file holds.
  for (uint32_t page = image_be32(file, base + 24); page != 0 && image.pages.size() < file.size() / page_size;) {
    const size_t at = base + static_cast<size_t>(page) * page_size;
    image.pages.push_back(page);
    const uint32_t used = image_be32(file, at + 4);
    body.insert(body.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 16),
                file.begin() + static_cast<std::ptrdiff_t>(at + 16 + used));
    page = image_be32(file, at + 8);
  }
  image.entries = qzd::decode_registry(body);
  return image;
}

// Writes the entries back over the chain's pages, each page full but the last. False (the
// file unchanged) when the new body no longer takes exactly the chain's pages.
inline bool write_registry_image(storage_test::bytes_t& file, size_t base, uint32_t page_size,
                                 const registry_image_t& image) {
  qzd::memses_t out;
  qzd::write_registry_count(out, static_cast<uint32_t>(image.entries.size()));
  for (const qzd::registry_record_t& e : image.entries) qzd::write_registry_entry(out, e.name, e.kind, e.root, e.third, e.body);
  std::vector<uint8_t> body(out.size());
  if (!body.empty()) out.copy_out(body.data(), -1);
  const size_t payload = page_size - 16;
  if (image.pages.empty() || (body.size() + payload - 1) / payload != image.pages.size()) return false;
  for (size_t i = 0; i < image.pages.size(); ++i) {
    const size_t at = base + static_cast<size_t>(image.pages[i]) * page_size;
    const size_t from = i * payload, n = std::min(payload, body.size() - from);
    storage_test::put_be32(file, at + 4, static_cast<uint32_t>(n));
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(at + 16), file.begin() + static_cast<std::ptrdiff_t>(at + page_size), 0);
    std::copy(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(from + n),
              file.begin() + static_cast<std::ptrdiff_t>(at + 16));
  }
  return true;
}

// The parameter value `key` of a "key=value;" text (engine text in a record body) replaced by
// `value`: the body's first occurrence of the key's text, then its value text. False when not
// found or when the lengths differ (the value keeps its length byte).
inline bool replace_param_value(std::vector<uint8_t>& body, const std::string& key, const std::string& value) {
  std::vector<uint8_t> pattern{static_cast<uint8_t>(key.size())};
  pattern.insert(pattern.end(), key.begin(), key.end());
  auto at = std::search(body.begin(), body.end(), pattern.begin(), pattern.end());
  if (at == body.end()) return false;
  at += static_cast<std::ptrdiff_t>(pattern.size());
  if (at == body.end() || *at != value.size() || body.end() - at <= static_cast<std::ptrdiff_t>(value.size())) return false;
  std::copy(value.begin(), value.end(), at + 1);
  return true;
}

// The first text `from` of a record body (its length byte and its bytes) replaced by `to`
// (each of fewer than 128 bytes, so that one byte gives the length). False when not found.
inline bool replace_text(std::vector<uint8_t>& body, const std::string& from, const std::string& to) {
  if (from.size() >= 128 || to.size() >= 128) return false;
  std::vector<uint8_t> pattern{static_cast<uint8_t>(from.size())};
  pattern.insert(pattern.end(), from.begin(), from.end());
  auto at = std::search(body.begin(), body.end(), pattern.begin(), pattern.end());
  if (at == body.end()) return false;
  std::vector<uint8_t> text{static_cast<uint8_t>(to.size())};
  text.insert(text.end(), to.begin(), to.end());
  at = body.erase(at, at + static_cast<std::ptrdiff_t>(pattern.size()));
  body.insert(at, text.begin(), text.end());
  return true;
}

// The parameter value `key` of a record body, as text ("" when not found).
inline std::string param_value(const std::vector<uint8_t>& body, const std::string& key) {
  std::vector<uint8_t> pattern{static_cast<uint8_t>(key.size())};
  pattern.insert(pattern.end(), key.begin(), key.end());
  auto at = std::search(body.begin(), body.end(), pattern.begin(), pattern.end());
  if (at == body.end()) return "";
  at += static_cast<std::ptrdiff_t>(pattern.size());
  if (at == body.end() || body.end() - at <= *at) return "";
  return std::string(at + 1, at + 1 + *at);
}

}  // namespace testsupport
