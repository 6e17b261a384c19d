/*
 * Both find_resource overloads hand find_by a test on id or name; it walks the table in order and
 * returns a view of the first entry whose type also fits, or nothing.
 */
#include "platform/resources.h"

#include <strings.h>

namespace platform {

// The default when the program links no bundle: no resources at all.
__attribute__((weak)) ResourceTable resource_table() { return {nullptr, 0}; }

namespace {

bool same_type(const char* a, std::string_view b) {
  // The sizes must agree first: strncasecmp stops after b.size() characters, so "PNGX" would
  // otherwise pass for "PNG".
  return std::string_view(a).size() == b.size() && ::strncasecmp(a, b.data(), b.size()) == 0;
}

template <class Match>
std::optional<std::span<const uint8_t>> find_by(std::string_view type, Match match) {
  const ResourceTable t = resource_table();
  for (size_t i = 0; i < t.count; ++i) {
    const ResourceEntry& e = t.entries[i];
    if (same_type(e.type, type) && match(e)) return std::span<const uint8_t>(e.data, e.size);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::span<const uint8_t>> find_resource(std::string_view type, uint32_t id) {
  return find_by(type, [id](const ResourceEntry& e) { return e.id == id; });
}

std::optional<std::span<const uint8_t>> find_resource(std::string_view type, std::string_view name) {
  return find_by(type, [name](const ResourceEntry& e) { return name == e.name; });
}

}  // namespace platform
