/*
 * Lays out a program, an optional property block, key blocks and a database in one byte buffer,
 * recording where each part after the program begins. Parts are only appended, and each one before
 * the database is padded to a 512-byte boundary, which the placing of the database relies on. The
 * other public functions prepare input: key material from a password, and project rows in a
 * database description.
 */
#include "tools/mapbuild/map_document_writer.h"

#include <cstring>
#include <stdexcept>

#include "core/archive.h"
#include "core/md5.h"
#include "core/property_set.h"
#include "db/file/file_signatures.h"

namespace mapbuild {

namespace {

constexpr size_t kBlock = 512;

void pad(Bytes& out) {
  // Rounds up to whole blocks: 513 bytes become 1024, while 512 stay 512.
  out.resize((out.size() + kBlock - 1) / kBlock * kBlock, 0);
}

void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The block tags, put together here so no tool holds them as one constant either.
void put_tag(Bytes& out, char last) {
  for (const char c : {'C', 'R', 'M'}) out.push_back(static_cast<uint8_t>(c));
  out.push_back(static_cast<uint8_t>(last));
}

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

MapKey map_key_material(const MapKey& key, std::u16string_view password) {
  uint8_t digest[16];
  if (!sunvex::md5_of_units(password, digest)) throw std::invalid_argument("empty password");
  MapKey out{};
  // XOR undoes itself, so combining the stored material with the same password's digest gives the
  // key back.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(key[i] ^ digest[i]);
  sunvex::wipe_secret(digest, sizeof digest);
  return out;
}

map_document_t assemble_map_document(const map_document_spec_t& spec) {
  const Bytes& db = spec.database;
  const auto tag = qzd::main_page_tag();
  // Both marks are four bytes at offset 16; the length test comes first so that neither read
  // passes the end.
  const bool paged = db.size() >= 24 && std::memcmp(db.data() + 16, tag.data(), 4) == 0;
  const bool hashed = db.size() >= 24 && load_le32(db.data() + 16) == qzd::hashed_file_magic();
  if (!paged && !hashed) throw std::invalid_argument("the database is neither a paged nor a hashed file");

  map_document_t out;
  out.bytes = spec.program;
  pad(out.bytes);
  if (spec.property_block || !spec.properties.empty() || !spec.text_properties.empty()) {
    PropertySet set;
    for (const auto& [name, value] : spec.properties)
      set.Set(std::u16string_view(name), qzd::qzd_variant_t().set_blob(sunvex::blob_t(value.data(), value.size())));
    for (const auto& [name, text] : spec.text_properties)
      set.Set(std::u16string_view(name), qzd::qzd_variant_t().set_string(sunvex::str_t(std::u16string_view(text))));
    MemoryArchive archive;
    set.Write(archive);
    out.property_block = static_cast<int64_t>(out.bytes.size());
    put_tag(out.bytes, 'I');
    // This is the chunk's length before padding. The offset recorded above is that of the tag, 8
    // bytes ahead of the chunk.
    put_u32(out.bytes, archive.size());
    out.bytes.insert(out.bytes.end(), archive.bytes().begin(), archive.bytes().end());
    pad(out.bytes);
  }
  for (const MapKey& material : spec.key_materials) {
    out.key_blocks.push_back(static_cast<int64_t>(out.bytes.size()));
    put_tag(out.bytes, 'P');
    out.bytes.insert(out.bytes.end(), material.begin(), material.end());
    pad(out.bytes);
  }
  // The buffer ends on a boundary here, so 496 more zeros put offset 16 of the database on the
  // next one: from 1024, the database starts at 1520 and its tag at 1536.
  if (paged && !hashed) out.bytes.resize(out.bytes.size() + kBlock - 16, 0);
  out.database_base = static_cast<int64_t>(out.bytes.size());
  out.bytes.insert(out.bytes.end(), db.begin(), db.end());
  return out;
}

void add_project_entry(database_spec_t& spec, const std::u16string& name, const Bytes& body) {
  table_spec_t* projects = nullptr;
  for (table_spec_t& t : spec.tables)
    if (t.name == u"$$Projects$$") projects = &t;
  if (projects == nullptr) {
    spec.tables.push_back({u"$$Projects$$", u"", {{u"Name", 7, u""}, {u"Description", 7, u""}, {u"Body", 9, u""}}, {}});
    // Taken only after push_back, which may move the tables in memory.
    projects = &spec.tables.back();
  }
  projects->rows.push_back({name, std::u16string(), blob_value_t{body}});
}

}  // namespace mapbuild
