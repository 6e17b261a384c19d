// The map builder's document assembler: a program's bytes with the map appended (mkmap and the
// tests; never part of the viewer). Layout, each part at a 512-byte boundary:
//   the program, padded with zeros to a multiple of 512
//   the property block: "CRMI", u32 L, the PropertySet chunk (L bytes); padded (only when
//     there are properties or `property_block` is set)
//   one block per key: "CRMP" and 16 bytes of key material; padded
//   the database: a paged file 16 bytes before a boundary (its main page's "STRG" then
//     starts the block, where both the viewer's block test and the engine's scan see it),
//     a hashed file on the boundary
// Key material for a password opening a database made with KEY (16 bytes):
//   material[i] = KEY[i] XOR MD5(UTF-16LE password)[i]
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/mapbuild/catalog_writer.h"

namespace mapbuild {

using MapKey = std::array<uint8_t, 16>;

struct map_document_spec_t {
  Bytes program;
  // Byte-array entries of the property block, such as "LOGO" with PNG bytes.
  std::vector<std::pair<std::u16string, Bytes>> properties;
  // Text entries of the property block, such as "MapGUID" (a name in both lists: the text).
  std::vector<std::pair<std::u16string, std::u16string>> text_properties;
  bool property_block = false;  // write the block even without properties
  std::vector<MapKey> key_materials;
  Bytes database;
};

struct map_document_t {
  Bytes bytes;
  int64_t property_block = -1;
  std::vector<int64_t> key_blocks;
  int64_t database_base = -1;  // where the database file begins
};

// The key material that turns the password's digest into `key`; the password must not be
// empty.
MapKey map_key_material(const MapKey& key, std::u16string_view password);

// Throws std::invalid_argument for a database whose start is neither a paged nor a hashed
// file.
map_document_t assemble_map_document(const map_document_spec_t& spec);

// Appends a "$$Projects$$" row (name, empty description, the body) to the database
// description, making the table when there is none; rows keep the order they are added in.
void add_project_entry(database_spec_t& spec, const std::u16string& name, const Bytes& body);

}  // namespace mapbuild
