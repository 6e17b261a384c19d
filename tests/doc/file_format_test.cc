// test-label: doc
// The worked examples of doc/file-format.md: every named hex block of the document (a
// fenced block whose info line is "hex NAME") is compared with the bytes that a writer or
// an encoder of the build produces for it, and every producer here has its block, so that
// the document cannot drift from the code.
//
// A block line holds hex digits (spaces and '|' between them are ignored) up to the first
// two spaces in a row; the rest of the line is a comment. A line whose bytes are "..."
// ends the bytes shown: the block then shows the start of the produced bytes only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/md5.h"
#include "core/property_set.h"
#include "db/base/bit_string.h"
#include "db/base/memory_stream.h"
#include "db/codecs/bilevel_mask.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/codecs/int_compressors.h"
#include "db/file/hash_file.h"
#include "db/file/page_cipher.h"
#include "db/file/page_format.h"
#include "db/file/storage_locator.h"
#include "db/index/grid_index.h"
#include "db/tree/grid_rect.h"
#include "db/tree/record_layout.h"
#include "db/tree/value_handle.h"
#include "draw/line_symbols.h"
#include "geodata/domain.h"
#include "draw/symbol_archive.h"
#include "map/assigner_kind.h"
#include "map/class_breaks_assigner.h"
#include "map/dataset_ref.h"
#include "map/feature_layer.h"
#include "map/renderer.h"
#include "geodata/db_workspace.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "map/raster_layer.h"
#include "map/raster_renderer.h"
#include "map/symbol_assigner.h"
#include "map/unique_value_assigner.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/column_sections.h"
#include "tests/support/container_writer.h"
#include "tests/support/fulltext_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/lossless_tile_encoder.h"
#include "tests/support/map_document_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qzd::aggr_t;
using qzd::coder_family;
using sunvex::str_t;

// ---- the document's blocks ----------------------------------------------------------------

struct doc_block_t {
  // The decoded bytes of all the block's lines, joined in document order; the comments on those
  // lines are gone.
  Bytes bytes;
  bool start_only = false;  // the block ends with "...": it shows the first bytes only
  // The line of the opening fence, counted from 1, kept only so that a failure can point into the
  // document.
  int line = 0;
};

// A document that cannot be opened comes back as an empty string, not as an error. The parser then
// finds no blocks, and the ASSERT in the first test stops there.
std::string read_document() {
  std::ifstream in(std::string(TRELMOSS_SOURCE_DIR) + "/doc/file-format.md", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every "```hex NAME" block of the document by name; a name given twice fails the test.
std::map<std::string, doc_block_t> document_blocks() {
  std::map<std::string, doc_block_t> out;
  std::istringstream in(read_document());
  std::string line;
  int number = 0;
  std::string name;
  doc_block_t block;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (!inside) {
      // The space after "hex" is part of the match, so fences of other kinds, and the bare fences
      // that close them, are passed over while no block is open.
      if (line.rfind("```hex ", 0) == 0) {
        // 7 is the length of the opening marker with its space. Trailing spaces are then cut,
        // because the name must equal a producer's key exactly.
        name = line.substr(7);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        block = doc_block_t{};
        block.line = number;
        inside = true;
      }
      continue;
    }
    // The closing fence is tested before the start_only skip below; in the other order a block
    // that ends in "..." would never be closed.
    if (line.rfind("```", 0) == 0) {
      // emplace keeps the first block of a name, so the second one is dropped and reported, and
      // parsing goes on.
      EXPECT_TRUE(out.emplace(name, block).second) << "block " << name << " twice (line " << number << ")";
      inside = false;
      continue;
    }
    if (block.start_only) continue;
    // Without two spaces in a row, find gives npos and substr takes the whole line. For "00 1F |
    // 02  size" the part kept is "00 1F | 02", which the loop below turns into "001F02".
    std::string bytes = line.substr(0, line.find("  "));
    std::string hex;
    for (const char c : bytes) {
      if (c != '|' && c != ' ') hex += c;
    }
    if (hex == "...") {
      block.start_only = true;
      continue;
    }
    // A bad line is reported with its number and adds no bytes; the parser carries on, so one run
    // can list several bad lines.
    try {
      const Bytes more = test_hex::bytes(hex);
      block.bytes.insert(block.bytes.end(), more.begin(), more.end());
    } catch (const std::invalid_argument& e) {
      ADD_FAILURE() << "block " << name << " line " << number << ": " << e.what() << ": " << line;
    }
  }
  // Blocks enter the map only at their closing fence, so an unclosed last block would otherwise
  // vanish from the result without a word.
  EXPECT_FALSE(inside) << "block " << name << " not closed";
  return out;
}

// ---- producers --------------------------------------------------------------------------

Bytes contents(const qzd::memses_t& s) {
  Bytes out(s.size());
  s.copy_out(out.data(), -1);
  return out;
}

// `a` must really be a MemoryArchive: the cast to a reference throws std::bad_cast otherwise.
// `size` must not exceed the length of its buffer, as the range is taken unchecked.
Bytes archive_bytes(Archive& a, uint32_t size) {
  MemoryArchive& m = dynamic_cast<MemoryArchive&>(a);
  return Bytes(m.bytes().begin(), m.bytes().begin() + size);
}

// Runs `write` on a fresh memory archive and returns what it wrote, up to the archive's own size.
// The project producers below go through this, so that no bytes of one block can reach another.
template <class F>
Bytes archived(F&& write) {
  MemoryArchive a;
  write(a);
  return archive_bytes(a, a.size());
}

// One column of `code` written with coder `kind`; `fill` adds the rows.
Bytes column_section(int32_t code, coder_family family, int32_t kind,
                     const std::function<void(const aggr_t&, page_test::row_set_t&)>& fill) {
  // The layout has a single column, so the `fill` callbacks address it as index 0. The rows are
  // built on that same layout and must be filled before write_column turns them into bytes.
  const int32_t codes[1] = {code};
  aggr_t layout(1, codes);
  page_test::row_set_t rows(layout);
  fill(layout, rows);
  return page_test::write_column(family, layout, rows, kind, nullptr, 8192, 1 << 16).bytes;
}

// Gives direct access to column 0 of a row, for handles that are filled field by field. T must be
// the type which that column holds: here blob_handle_t for code 9 and shape_handle_t for code 8.
template <class T>
T& slot(const aggr_t& layout, const qzd::page_row_t& row) {
  return *row.slot<T>(layout.slot_offset(0));
}

// A whole tree page: header (kind 0, used, no links) and the composed payload.
Bytes tree_page(const aggr_t& layout, page_test::row_set_t& rows, const page_test::page_spec_t& spec) {
  const Bytes payload = page_test::compose_page(layout, rows.rows(), spec);
  Bytes out(16);
  // The second field is the payload's length without these 16 header bytes. The producers that cut
  // a page out of a finished file read it back at offset 4.
  qzd::write_disk_header(out.data(), {0, static_cast<uint32_t>(payload.size()), 0, 0});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A unique path with no file behind it. mkstemp creates the file to claim the name, and it is
// removed at once so that the code under test can create its own; the destructor removes whatever
// was put there.
struct temp_file_t {
  std::string path;
  temp_file_t() {
    // mkstemp replaces the XXXXXX in place, hence the writable data() of a named string.
    std::string name = storage_test::temp_root() + "/trelmoss-doc-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    path = name;
    std::remove(path.c_str());
  }
  ~temp_file_t() { std::remove(path.c_str()); }
  Bytes read() const {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
};

// A new hashed file with "abcdefgh" -> "xyz" stored: its bytes.
Bytes hashed_file(bool with_record) {
  temp_file_t file;
  // Each char becomes one char16_t, which is right for a path in ASCII.
  const std::u16string name(file.path.begin(), file.path.end());
  // An error reported by the hashed file becomes an exception, so the test fails with its message.
  qzd::hashfile_t* f = qzd::hashfile_open(name, 0, 16384, qzd::kHashfileNew | qzd::kHashfileNoLock, 0600,
                                          [](const char* message) { throw std::runtime_error(message); });
  if (f == nullptr) return {};
  if (with_record) {
    const uint8_t key[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, data[] = {'x', 'y', 'z'};
    qzd::hashfile_store(f, key, 8, data, 3, qzd::kHashfileReplace);
  }
  // The file is closed before it is read back, since the bytes are taken from disk through a
  // separate stream. The result is built before `file` goes out of scope and deletes it.
  qzd::hashfile_close(f);
  return file.read();
}

// A range that passes the end gives an empty result, not a shortened one. Producers rely on this:
// a wrong offset shows up as a mismatch with the block, and a header can be checked by its size
// before it is decoded.
Bytes slice(const Bytes& b, size_t at, size_t n) {
  if (at + n > b.size()) return {};
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Low byte first: u"abc" gives 61 00 62 00 63 00.
Bytes u16le(std::u16string_view s) {
  Bytes out;
  for (const char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

std::unique_ptr<SimpleLineSymbol> red_line() {
  auto line = std::make_unique<SimpleLineSymbol>();
  line->Color = 0xFF0000FFu;
  line->Width = 0.5;
  return line;
}

// A bare 32-bit base-and-width section (W = 6): header, then the values.
Bytes base_width(const std::vector<int32_t>& values) {
  // Two passes over the values: add_value must have seen them all before write_header, because the
  // header comes first in the output and describes the whole set. The 64-byte buffer bounds what
  // can be written and is then cut to the length that finish() returns.
  qzd::baseIntCompressorImpl<qzd::baseIntData> impl;
  impl.reset();
  for (const int32_t v : values) impl.add_value(v);
  Bytes out(64);
  qzd::bit_writer_t w(out.data(), out.size());
  impl.write_header(w);
  impl.write_values(w, values.data(), values.size(), 1);
  out.resize(static_cast<size_t>(w.finish()));
  return out;
}

using producer_t = std::function<Bytes()>;

// Maps each block name to a function that makes its bytes. Nothing is built until a function is
// called, so the names can be compared without running any of them. A producer that fails part way
// returns empty bytes, which cannot match a block that shows some.
std::map<std::string, producer_t> producers() {
  std::map<std::string, producer_t> p;

  // The program file and its map document.
  p["property-block"] = [] {
    mapbuild::map_document_spec_t spec;
    spec.program = Bytes(1000, 0x90);
    spec.properties.push_back({u"LOGO", Bytes(1500, 0xAB)});
    spec.database = testsupport::build_database({});
    const auto doc = mapbuild::assemble_map_document(spec);
    // The length is fixed by the input: 8 + 1518 is 1526 bytes, 26 more than the 1500 bytes of the
    // value. Another name or value size needs another number here, or the slice ends early or
    // takes in what follows.
    return slice(doc.bytes, static_cast<size_t>(doc.property_block), 8 + 1518);
  };
  p["key-block"] = [] {
    mapbuild::MapKey key{};
    // The key is 00 01 02 up to 0F, so that the place and order of its bytes can be followed in
    // the block.
    for (uint8_t i = 0; i < 16; ++i) key[i] = i;
    mapbuild::map_document_spec_t spec;
    spec.key_materials.push_back(mapbuild::map_key_material(key, u"abc"));
    spec.database = testsupport::build_database({});
    const auto doc = mapbuild::assemble_map_document(spec);
    return slice(doc.bytes, static_cast<size_t>(doc.key_blocks.at(0)), 20);
  };
  p["password-digest"] = [] {
    const Bytes units = u16le(u"abc");
    uint8_t digest[16];
    sunvex::md5_of_units(u"abc", digest);
    // The block holds the 6 bytes of the text first and the 16 bytes of the digest after them, 22
    // in all.
    Bytes out = units;
    out.insert(out.end(), digest, digest + 16);
    return out;
  };

  // Finding the database.
  p["locator-base"] = [] {
    testsupport::ContainerWriter w(4096);
    w.finish();
    temp_file_t file;
    // The prefix is 4144 = 4096 + 48 bytes, which is not a whole number of 4096-byte pages.
    const Bytes bytes = testsupport::with_prefix(Bytes(4144, 0x90), w.plain_file());
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before locate_storage opens it.
    std::ofstream(file.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    int64_t base = -1;
    int32_t kind = 0;
    if (qzd::locate_storage(file.path, &base, &kind) != 0 || kind != 1) return Bytes{};
    Bytes out(8);
    // The base is written as one big-endian 64-bit number in two halves; a base of 4144 would read
    // 00 00 00 00 00 00 10 30. The 24 bytes found at that place follow, so the block has 32 bytes.
    qzd::store_be32(out.data(), static_cast<uint32_t>(static_cast<uint64_t>(base) >> 32));
    qzd::store_be32(out.data() + 4, static_cast<uint32_t>(base));
    const Bytes start = slice(bytes, static_cast<size_t>(base), 24);
    out.insert(out.end(), start.begin(), start.end());
    return out;
  };

  // Paged storage file.
  p["page-header"] = [] {
    Bytes image(16);
    qzd::write_disk_header(image.data(), {0x80000002u, 0x1FF0, 7, 0x01020304});
    return image;
  };
  p["main-page"] = [] {
    qzd::main_page_t page;
    page.registry_root = 3;
    page.second_root = 0x11223344;
    page.check_value = 0xCAFEBABE;
    page.storage_id = 0x0A0B0C0D;
    page.page_size = 4096;
    // The image is filled with 0xEE beforehand, so a byte that the encoder leaves alone shows as
    // EE and cannot pass for a written zero.
    Bytes image(4096, 0xEE);
    qzd::encode_main_page(page, image.data(), image.size());
    return image;
  };
  p["registry"] = [] {
    qzd::memses_t out;
    // The count is written separately and must agree with the number of entries that follow, here
    // two.
    qzd::write_registry_count(out, 2);
    qzd::write_registry_entry(out, u"freelist", 0, 2, 0, {});
    const Bytes body = {1, 2};
    qzd::write_registry_entry(out, u"TAB$$r\u00e9", 257, 300, -1, body);
    return contents(out);
  };
  p["free-list"] = [] {
    qzd::BitString* bits = nullptr;
    // `bits` starts as null and gets its storage from resize; it must be released with
    // BitString::free. Size 11 allows the indexes 0 to 10, so 10 below is the last one.
    qzd::BitString::resize(bits, 11);
    for (int i : {1, 2, 8, 10}) qzd::BitString::set(bits, i);
    qzd::memses_t out;
    qzd::encode_free_list(bits, out);
    qzd::BitString::free(bits);
    return contents(out);
  };
  p["remap"] = [] {
    // The pairs are deliberately not in ascending order, so the block shows what the encoder does
    // with 5 given before 1.
    const std::vector<std::pair<uint32_t, uint32_t>> pairs = {{5, 200}, {1, 3}};
    qzd::memses_t out;
    qzd::encode_remap(pairs, out);
    return contents(out);
  };

  // Hashed key/value file.
  p["hashed-header"] = [] { return slice(hashed_file(false), 0, 80); };
  p["hashed-element"] = [] {
    const Bytes b = hashed_file(true);
    // These offsets hold only for this key and the size 16384 given to hashfile_open: 49152 is 3 *
    // 16384. The record's 11 bytes are the 8 of the key and the 3 of the data.
    Bytes out = slice(b, 41280, 24);
    const Bytes record = slice(b, 49152, 11);
    out.insert(out.end(), record.begin(), record.end());
    return out;
  };

  // Page cipher.
  p["page-key"] = [] {
    const Bytes app = {1, 2, 3, 4, 5};
    qzd::page_cipher_t cipher;
    cipher.set_vendor_key(0xA1B2C3D4u, app.data(), static_cast<int32_t>(app.size()));
    const auto key = cipher.page_key(0x01020304u);
    Bytes out(4);
    // The check value takes the first 4 bytes and the key for page 0x01020304 follows. Both depend
    // on set_vendor_key having been called.
    qzd::store_be32(out.data(), cipher.check_value());
    out.insert(out.end(), key.begin(), key.end());
    return out;
  };

  // Tree pages.
  p["tree-leaf"] = [] {
    const int32_t codes[1] = {3};
    aggr_t layout(1, codes);
    page_test::row_set_t rows(layout);
    for (int i = 0; i < 3; ++i) layout.set_int(rows.add(), 0, -5);
    page_test::page_spec_t spec;
    spec.kinds = {2};
    return tree_page(layout, rows, spec);
  };
  p["tree-internal"] = [] {
    const int32_t codes[1] = {3};
    aggr_t layout(1, codes);
    page_test::row_set_t rows(layout);
    const int64_t keys[2] = {0, 7};
    const uint32_t children[2] = {10, 12};
    for (int i = 0; i < 2; ++i) {
      qzd::page_row_t& row = rows.add();
      layout.set_int(row, 0, keys[i]);
      row.child = static_cast<int32_t>(children[i]);
    }
    page_test::page_spec_t spec;
    spec.level = 1;
    // There are two kinds here against one for the leaf, although the layout has one column: a row
    // of this level also carries a child page number.
    spec.kinds = {2, 2};
    return tree_page(layout, rows, spec);
  };

  // Column sections and their coders.
  p["bit-fields"] = [] {
    Bytes out(8);
    qzd::bit_writer_t w(out.data(), out.size());
    // The widths 3 + 5 + 4 + 12 make 24 bits, three whole bytes. The first two fields share a byte
    // and the 12-bit one starts in the middle of the second, so the block shows how fields cross a
    // byte boundary.
    w.put(5, 3);
    w.put(31, 5);
    w.put(3, 4);
    w.put(0xabc, 12);
    out.resize(static_cast<size_t>(w.finish()));
    return out;
  };
  p["base-width-equal"] = [] { return base_width({7, 7, 7}); };
  p["base-width-two"] = [] { return base_width({10, 12}); };
  p["int-numlen"] = [] {
    return column_section(3, coder_family::kInt64, 3, [](const aggr_t& l, page_test::row_set_t& rows) {
      for (int v : {10, 12, 14, 16}) l.set_int(rows.add(), 0, v);
    });
  };
  p["double-plain"] = [] {
    return column_section(6, coder_family::kDouble, 1, [](const aggr_t& l, page_test::row_set_t& rows) {
      // -0.0 compares equal to 0.0 and differs only in its sign bit, so the block shows that bit
      // as stored.
      for (double v : {1.5, -0.0}) l.set_double(rows.add(), 0, v);
    });
  };
  p["string-plain"] = [] {
    return column_section(7, coder_family::kString, 2, [](const aggr_t& l, page_test::row_set_t& rows) {
      // The empty string is set as a text here, unlike in "string-bwt", where it marks a row
      // without a value.
      for (const char* v : {"ab", ""}) l.set_text(rows.add(), 0, v, &rows.arena());
    });
  };
  p["string-dictionary"] = [] {
    return column_section(7, coder_family::kString, 1, [](const aggr_t& l, page_test::row_set_t& rows) {
      // Three rows with two distinct strings, so that one entry is used twice.
      for (const char* v : {"ab", "x", "ab"}) l.set_text(rows.add(), 0, v, &rows.arena());
    });
  };
  p["string-bwt"] = [] {
    return column_section(7, coder_family::kString, 3, [](const aggr_t& l, page_test::row_set_t& rows) {
      for (const char* v : {"ab", "ab", "", "ab", "c"}) {
        qzd::page_row_t& row = rows.add();
        // An empty string in this list stands for a row with no value: its count is set to 0 and
        // no text is assigned.
        if (*v) l.set_text(row, 0, v, &rows.arena());
        else row.set_count(0);
      }
    });
  };
  p["blob-section"] = [] {
    return column_section(9, coder_family::kBlob, 1, [](const aggr_t& l, page_test::row_set_t& rows) {
      // The array is static because the column is written after this callback has returned, and
      // the bytes must still exist then.
      static const uint8_t abc[] = {'a', 'b', 'c'};
      slot<qzd::blob_handle_t>(l, rows.add()).assign_bytes(abc, 3, nullptr, false);
      auto& two = slot<qzd::blob_handle_t>(l, rows.add());
      // The numbers fit 8192-byte pages with a 16-byte header, so 8176 bytes of payload each.
      // Starting at 100, 10000 bytes end at 10100, and 10100 - 8176 = 1924 on page 8. The next
      // blob starts exactly there and, ending at 5924, stays on that page.
      two.first_page = 7, two.last_page = 8, two.start_offset = 100, two.size = 10000, two.in_pages = 1;
      auto& next = slot<qzd::blob_handle_t>(l, rows.add());
      next.first_page = 8, next.last_page = 8, next.start_offset = 1924, next.size = 4000, next.in_pages = 1;
    });
  };
  p["raster-tile"] = [] {
    const uint8_t samples[4] = {0, 1, 1, 0};
    return raster_test::encode_lossless_tile(samples, 2, 1, 8, false, 0);
  };
  p["bilevel-mask"] = [] {
    // One byte per cell, 0 or 255, in a 4 by 4 mask: two lines of 0 0 255 255, then two of 0 0 0
    // 255.
    const Bytes mask = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    return qzd::bilevel_mask_encode(mask, 4, 4);
  };

  // Full-text index: the "_DICT" leaf of the text "Main-Street".
  p["fulltext-dict"] = [] {
    testsupport::ContainerWriter w(1024);
    const auto written = mapbuild::write_fulltext_index(w, {}, {{0, 0, 6, u"Main-Street"}});
    w.finish();
    const Bytes file = w.plain_file();
    // roots holds page numbers, so the root is multiplied by the page size of 1024 given to the
    // writer. The text is short enough for this page to be a leaf; a change of either number must
    // be made in both places.
    const size_t at = static_cast<size_t>(written.roots[1]) * 1024;
    const Bytes header = slice(file, at, 16);
    // slice gives nothing when the root lies outside the file, and the length at offset 4 must not
    // be read then.
    if (header.size() != 16) return Bytes{};
    return slice(file, at, 16 + qzd::load_be32(header.data() + 4));
  };

  // Rectangle and shape sections.
  p["rect-base-width"] = [] {
    return column_section(11, coder_family::kRect, 1, [](const aggr_t& l, page_test::row_set_t& rows) {
      qzd::grid_rect_t a, b;
      a.set(10, 20, 30, 45);
      // Against the first rectangle, the first and third values change by 2 and 1 while the second
      // and fourth stay the same, so the section shows both varying and constant parts.
      b.set(12, 20, 31, 45);
      l.set_rect(rows.add(), 0, a);
      l.set_rect(rows.add(), 0, b);
    });
  };
  p["shape-plain"] = [] {
    // The handle refers to the shape's bytes: they must outlive the section.
    const sunvex::shp_t line = mapbuild::polyline_shape({1, 2, 3, 5});
    return column_section(8, coder_family::kShape, 3, [&line](const aggr_t& l, page_test::row_set_t& rows) {
      slot<qzd::shape_handle_t>(l, rows.add()).assign_shape(line);
      // The second row has no shape at all, so the section also shows how a missing value is
      // stored.
      rows.add().set_count(0);
    });
  };

  // Grid spatial index rows.
  p["grid-key"] = [] {
    const qzd::grid_extent_t full{0, 0, 100, 100};
    const qzd::grid_rect_t r = qzd::grid_rect_from_extent({12.3, 40, 12.9, 41.5}, full, 100);
    Bytes out;
    // Four cell bounds, then the key words from index 3 down to 0, each big-endian: 32 bytes.
    for (const uint32_t v : {r.x0, r.x1, r.y0, r.y1, r.key[3], r.key[2], r.key[1], r.key[0]}) {
      uint8_t word[4];
      qzd::store_be32(word, v);
      out.insert(out.end(), word, word + 4);
    }
    return out;
  };

  p["grid-index-leaf"] = [] {
    aggr_t layout(2, qzd::kGridIndexCodes);
    page_test::row_set_t rows(layout);
    qzd::grid_rect_t r;
    r.set(12, 14, 40, 43);
    // Both rows have the same rectangle and differ only in the id, as with two objects that cover
    // the same cells.
    for (const int64_t id : {5, 9}) {
      qzd::page_row_t& row = rows.add();
      layout.set_rect(row, 0, r);
      layout.set_int(row, 1, id);
    }
    page_test::page_spec_t spec;
    spec.kinds = {1, 2};
    return tree_page(layout, rows, spec);
  };

  // Catalogue records.
  p["table-record"] = [] {
    mapbuild::table_spec_t t{u"roads", u"", {{u"NAME", 7, u""}, {u"Shape", 8, u"xmin=0;xmax=10"}}, {}};
    // Two rows without values are enough, as only the table's record is produced and not its data.
    t.rows.resize(2);
    return mapbuild::table_record(t);
  };
  p["catalogue-registry"] = [] {
    testsupport::database_spec_t spec;
    spec.page_size = 256;
    spec.tables.push_back({u"t", u"", {{u"c", 2, u""}}, {{int64_t{7}}}});
    const Bytes file = testsupport::build_database(spec);
    // The registry chain's first page, from the main page's registry root.
    if (file.size() < 256) return Bytes{};
    // The registry root is a big-endian page number at byte 24 of the main page. With root 3, the
    // page starts at 3 * 256 = 768 and its payload at 784. Only that payload is returned, without
    // the header, and only for the first page of the chain.
    const uint32_t root = qzd::load_be32(file.data() + 24);
    const Bytes header = slice(file, static_cast<size_t>(root) * 256, 16);
    if (header.size() != 16) return Bytes{};
    return slice(file, static_cast<size_t>(root) * 256 + 16, qzd::load_be32(header.data() + 4));
  };
  p["index-record-261"] = [] {
    mapbuild::index_spec_t i;
    i.name = u"roads_NAME";
    i.kind = 1;
    i.key_types = {7};
    i.tables = {{u"roads", u"", {u"NAME"}}};
    return mapbuild::index_record(i);
  };
  p["index-record-260"] = [] {
    mapbuild::index_spec_t i;
    i.name = u"roads_Shape";
    // The form is set explicitly here; the producer above leaves it at its default.
    i.form = 260;
    i.params = u"ncells=1000";
    i.key_types = {8};
    i.tables = {{u"roads", u"", {u"Shape"}}};
    return mapbuild::index_record(i);
  };
  p["projects-record"] = [] {
    testsupport::database_spec_t spec;
    mapbuild::add_project_entry(spec, u"BinaryProject", {1});
    // The entry brings its own row. It is dropped so that the record describes the table with no
    // rows; at(0) is that table because the specification started out empty.
    spec.tables.at(0).rows.clear();
    return mapbuild::table_record(spec.tables.at(0));
  };

  p["workspace-domains"] = [] {
    // The body of "WorkspaceDomains": count, then per domain a kind byte (1) and its chunk.
    Pexlor::GeoDatabase::CodedValueDomain domain;
    domain.Name = str_t(u"D");
    domain.CodedValues.push_back({qzd::qzd_variant_t().set_int32(1), str_t(u"one")});
    const Bytes body = archived([&](Archive& a) {
      archive_write_vluint7(a, 1);
      archive_write_u8(a, 1);
      domain.Write(a);
    });
    // The reader must find the domain in it.
    Pexlor::GeoDatabase::DomainSet set;
    MemoryArchive in(sunvex::blob_t(body.data(), body.size()));
    Pexlor::GeoDatabase::read_domain_set(set, in);
    const auto* found = set.Find(str_t(u"D"));
    // A domain that does not come back with its one coded value gives empty bytes, so the block
    // fails even if the written bytes are those it shows.
    if (found == nullptr || found->CodedValues.size() != 1) return Bytes{};
    return body;
  };

  // The binary project.
  p["map-object-empty"] = [] {
    MapObject map;
    map.SetName(str_t(u"M"));
    return archived([&](Archive& a) { map.Write(a); });
  };
  p["layer-collection-group"] = [] {
    LayerCollection layers;
    auto group = std::make_unique<GroupLayer>();
    group->SetName(str_t(u"G"));
    layers.Add(std::move(group));
    return archived([&](Archive& a) { layers.Write(a); });
  };
  p["symbol-none"] = [] { return archived([](Archive& a) { write_symbol_ref(nullptr, a); }); };
  p["symbol-simple-line"] = [] {
    auto line = red_line();
    // The archive code only borrows the symbol; `line` owns it until the producer returns.
    return archived([&](Archive& a) { write_symbol_ref(line.get(), a); });
  };
  p["assigner-simple"] = [] {
    SimpleSymbolAssigner s;
    s.Label = str_t(u"A");
    return archived([&](Archive& a) { write_symbol_assigner(&s, a); });
  };
  p["assigner-unique-value"] = [] {
    UniqueValueSymbolAssigner<int32_t> u;
    u.FieldName = str_t(u"F");
    u.AddEntry(7, str_t(u"a"), nullptr);
    return archived([&](Archive& a) { write_symbol_assigner(&u, a); });
  };
  p["assigner-class-breaks"] = [] {
    ClassBreaksSymbolAssigner c;
    c.FieldName = str_t(u"F");
    c.AddBreak(10, true, str_t(u"a"), str_t(), nullptr);
    return archived([&](Archive& a) { write_symbol_assigner(&c, a); });
  };
  // Feature layers, dataset references and renderers.
  p["feature-layer"] = [] {
    FeatureLayer layer;
    // Each text is a different single letter, so the fields can be told apart in the bytes.
    layer.SetName(str_t(u"F"));
    layer.SetDisplayField(str_t(u"D"));
    layer.SetWhereClause(str_t(u"W"));
    layer.SetOwnReferenceScale(true, 5000);
    layer.SetSymbolMargin(2.5, true);
    layer.SetFeatureIds({3, 7});
    auto renderer = std::make_unique<ShapeRenderer>();
    renderer->ShapeField = str_t(u"S");
    // The layer takes over the renderer, so its fields must be set before this: the local pointer
    // is null afterwards.
    layer.AddRenderer(std::move(renderer));
    return archived([&](Archive& a) { layer.Write(a); });
  };
  p["renderer-shape"] = [] {
    ShapeRenderer renderer;
    renderer.ShapeField = str_t(u"Shape");
    renderer.MaximumScale = 1000;
    auto assigner = std::make_unique<SimpleSymbolAssigner>();
    assigner->Label = str_t(u"A");
    renderer.SetAssigner(std::move(assigner));
    return archived([&](Archive& a) { renderer.Write(a); });
  };
  p["renderer-label"] = [] {
    LabelRenderer renderer(nullptr);
    renderer.ShapeField = str_t(u"S");
    renderer.LabelField = str_t(u"N");
    return archived([&](Archive& a) { renderer.Write(a); });
  };
  p["raster-layer"] = [] {
    RasterLayer layer;
    layer.SetName(str_t(u"R"));
    auto renderer = std::make_unique<RasterRGBRenderer>();
    renderer->SetOpacity(128);
    layer.SetRenderer(std::move(renderer));
    return archived([&](Archive& a) { layer.Write(a); });
  };
  p["dataset-ref-none"] = [] { return archived([](Archive& a) { write_dataset_ref(a, nullptr); }); };
  p["dataset-ref-database"] = [] {
    // A feature class of the document's own database, opened by a path relative to the
    // working folder (the path is stored as it was given).
    std::string folder = storage_test::temp_root() + "/trelmoss-doc-ref-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return Bytes{};
    char here[4096];
    // The working folder belongs to the whole process. It is remembered here and restored below,
    // so that later code with relative paths is not affected.
    if (getcwd(here, sizeof here) == nullptr || chdir(folder.c_str()) != 0) return Bytes{};
    testsupport::database_spec_t spec;
    spec.tables.push_back({u"roads", u"", {{u"Shape", 8, u""}}, {{mapbuild::polyline_shape({0, 0, 1, 1})}}});
    const Bytes file = testsupport::build_database(spec);
    std::ofstream("map.db", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    Bytes out;
    if (auto* ws = Pexlor::GeoDatabase::DbWorkspace::Open(str_t(u"map.db"), nullptr, 0, 0)) {
      // The workspace is made current before the reference is written, and this is undone before
      // Close, so no closed workspace stays current. The bytes must also be made before Close, as
      // the dataset comes from this workspace.
      Pexlor::GeoDatabase::DbWorkspace::SetCurrentMap(ws);
      if (Pexlor::GeoDatabase::Dataset* roads = ws->OpenDataset(str_t(u"roads"), 2))
        out = archived([&](Archive& a) { write_dataset_ref(a, roads); });
      Pexlor::GeoDatabase::DbWorkspace::SetCurrentMap(nullptr);
      ws->Close();
    }
    // The relative name works only while the folder is still the current one, so the file goes
    // before chdir. rmdir removes empty folders only and so must come last.
    std::remove("map.db");
    if (chdir(here) != 0) return Bytes{};
    rmdir(folder.c_str());
    return out;
  };
  return p;
}

// ---- the checks -------------------------------------------------------------------------

TEST(FileFormatDocument, EveryBlockShowsTheBytesItsProducerMakes) {
  // The coders must be in place before any producer writes a column or a page. The second test
  // runs no producer and does without them.
  qzd::install_column_coders();
  // TRELMOSS_DOC_PRINT=1 prints what every producer makes, for writing new blocks.
  if (std::getenv("TRELMOSS_DOC_PRINT") != nullptr) {
    // The full output is printed, also for blocks that show only a start; those have to be cut by
    // hand and ended with "...". The comparison still runs afterwards.
    for (const auto& [name, produce] : producers()) std::printf("%s\n%s\n", name.c_str(), test_hex::text(produce()).c_str());
  }
  const auto blocks = document_blocks();
  ASSERT_FALSE(blocks.empty());
  for (const auto& [name, produce] : producers()) {
    const auto found = blocks.find(name);
    if (found == blocks.end()) continue;  // reported by the next test
    const doc_block_t& block = found->second;
    Bytes made = produce();
    // Only a surplus is cut: if a block shows 32 bytes of a 4096-byte page, 32 are compared.
    // Output shorter than the block is left as it is and fails.
    if (block.start_only && made.size() > block.bytes.size()) made.resize(block.bytes.size());
    // Both sides are compared as hex text, so a failure prints in the notation of the document.
    EXPECT_EQ(test_hex::text(block.bytes), test_hex::text(made))
        << "block " << name << " (doc/file-format.md line " << block.line << ")";
  }
}

// Compares the two sets of names in both directions without producing any bytes. A misspelt name
// is therefore reported twice, once as an unchecked block and once as a producer without one.
TEST(FileFormatDocument, EveryBlockHasAProducerAndEveryProducerABlock) {
  const auto blocks = document_blocks();
  const auto made = producers();
  for (const auto& [name, block] : blocks)
    EXPECT_TRUE(made.count(name)) << "block " << name << " (line " << block.line << ") is checked by nothing";
  for (const auto& [name, produce] : made) EXPECT_TRUE(blocks.count(name)) << "no block " << name << " in the document";
}

}  // namespace
