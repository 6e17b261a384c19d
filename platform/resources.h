// Resources compiled into the program: files listed in a bundle manifest, looked up by
// type ("PNG", ...) and numeric id, or by type and name.
//
// A program links exactly one resource bundle (an object library made by
// `trelmoss_resource_bundle` in CMake), which supplies `resource_table`. A program that
// links none has an empty table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct ResourceEntry {
  const char* type;     // "PNG", ...
  uint32_t id;
  const char* name;     // the file's name without its folder
  const uint8_t* data;
  size_t size;
};

struct ResourceTable {
  const ResourceEntry* entries;
  size_t count;
};

// The program's resources; supplied by the linked bundle.
ResourceTable resource_table();

// The bytes of a resource; they live as long as the program. Types compare without case.
std::optional<std::span<const uint8_t>> find_resource(std::string_view type, uint32_t id);
std::optional<std::span<const uint8_t>> find_resource(std::string_view type, std::string_view name);

}  // namespace platform
