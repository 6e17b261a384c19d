#include "tools/mapbuild/container_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace mapbuild {
namespace {

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
void put_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
void put_le64(uint8_t* p, uint64_t v) {
  put_le32(p, uint32_t(v));
  put_le32(p + 4, uint32_t(v >> 32));
}

}  // namespace

void put_vluint7(Bytes& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
}

void put_engine_text(Bytes& out, std::u16string_view text) {
  Bytes utf8;
  for (char16_t u : text) {
    if (u < 0x80) {
      utf8.push_back(uint8_t(u));
    } else if (u < 0x800) {
      utf8.push_back(uint8_t(0xC0 | (u >> 6)));
      utf8.push_back(uint8_t(0x80 | (u & 0x3F)));
    } else {
      utf8.push_back(uint8_t(0xE0 | (u >> 12)));
      utf8.push_back(uint8_t(0x80 | ((u >> 6) & 0x3F)));
      utf8.push_back(uint8_t(0x80 | (u & 0x3F)));
    }
  }
  put_vluint7(out, utf8.size());
  out.insert(out.end(), utf8.begin(), utf8.end());
}

Rc4::Rc4(const uint8_t* key, size_t length) {
  for (int k = 0; k < 256; ++k) s[k] = uint8_t(k);
  uint8_t jj = 0;
  for (int k = 0; k < 256; ++k) {
    jj = uint8_t(jj + s[k] + key[k % length]);
    std::swap(s[k], s[jj]);
  }
}

void Rc4::crypt(uint8_t* data, size_t length) {
  for (size_t n = 0; n < length; ++n) {
    i = uint8_t(i + 1);
    j = uint8_t(j + s[i]);
    std::swap(s[i], s[j]);
    data[n] ^= s[uint8_t(s[i] + s[j])];
  }
}

uint32_t hashed_file_hash(std::span<const uint8_t> key) {
  uint32_t value = 0x238F13AFu * static_cast<uint32_t>(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    const int32_t byte = static_cast<int8_t>(key[i]);
    value = (value + (static_cast<uint32_t>(byte) << ((i * 5) % 24))) & 0x7FFFFFFFu;
  }
  return (1103515243u * value + 12345u) & 0x7FFFFFFFu;
}

Bytes with_prefix(Bytes prefix, const Bytes& container, uint8_t fill) {
  while (prefix.size() % 16) prefix.push_back(fill);
  prefix.insert(prefix.end(), container.begin(), container.end());
  return prefix;
}

ContainerWriter::ContainerWriter(uint32_t page_size, uint32_t storage_id)
    : page_size_(page_size), storage_id_(storage_id), pages_(1) {}

uint32_t ContainerWriter::add_page(uint32_t kind_word, std::span<const uint8_t> payload, uint32_t next,
                                   uint32_t prev) {
  const uint32_t n = reserve_page();
  set_page(n, kind_word, payload, next, prev);
  return n;
}

uint32_t ContainerWriter::reserve_page() {
  if (finished_) throw std::logic_error("container already finished");
  pages_.emplace_back();
  return static_cast<uint32_t>(pages_.size() - 1);
}

void ContainerWriter::set_page(uint32_t page, uint32_t kind_word, std::span<const uint8_t> payload,
                               uint32_t next, uint32_t prev) {
  set_page_moved(page, kind_word, Bytes(payload.begin(), payload.end()), next, prev);
}

void ContainerWriter::set_page_moved(uint32_t page, uint32_t kind_word, Bytes&& payload, uint32_t next, uint32_t prev) {
  if (page == 0 || page >= pages_.size() || payload.size() > payload_size())
    throw std::invalid_argument("bad page or payload too large");
  Page& p = pages_[page];
  p.kind_word = kind_word;
  p.used = static_cast<uint32_t>(payload.size());
  p.next = next;
  p.prev = prev;
  p.payload = std::move(payload);
}

uint32_t ContainerWriter::chain_page_count(size_t bytes, uint32_t payload) {
  return bytes == 0 ? 1 : static_cast<uint32_t>((bytes + payload - 1) / payload);
}

uint32_t ContainerWriter::write_chain_pages(uint32_t kind, std::span<const uint8_t> bytes, uint32_t first) {
  const uint32_t count = chain_page_count(bytes.size(), payload_size());
  for (uint32_t k = 0; k < count; ++k) {
    const size_t start = size_t(k) * payload_size();
    const size_t len = std::min<size_t>(payload_size(), bytes.size() - std::min(bytes.size(), start));
    const uint32_t page = first + k;
    set_page(page, kind, bytes.subspan(std::min(start, bytes.size()), len),
             k + 1 < count ? page + 1 : 0, k > 0 ? page - 1 : 0);
  }
  return first;
}

uint32_t ContainerWriter::add_chain(uint32_t kind, std::span<const uint8_t> bytes) {
  const uint32_t count = chain_page_count(bytes.size(), payload_size());
  const uint32_t first = reserve_page();
  for (uint32_t k = 1; k < count; ++k) reserve_page();
  return write_chain_pages(kind, bytes, first);
}

void ContainerWriter::finish() {
  if (finished_) throw std::logic_error("container already finished");

  // The remap chain, the free list and the registry go behind the caller's pages. Their
  // sizes depend on page numbers and on the page count, so iterate until the layout holds.
  Bytes remap_body;
  if (!remap_.empty()) {
    put_vluint7(remap_body, remap_.size());
    for (auto [logical, physical] : remap_) {
      put_vluint7(remap_body, logical);
      put_vluint7(remap_body, physical);
    }
  }
  const uint32_t base = static_cast<uint32_t>(pages_.size());
  const uint32_t remap_pages = remap_.empty() ? 0 : chain_page_count(remap_body.size(), payload_size());
  uint32_t free_pages = free_list_ ? 1 : 0, registry_pages = 1;
  Bytes free_body, registry_body;
  for (int round = 0; round < 8; ++round) {
    const uint32_t remap_root = remap_.empty() ? 0 : base;
    const uint32_t free_root = base + remap_pages;
    const uint32_t registry_root = free_root + free_pages;
    const uint32_t total = registry_root + registry_pages;

    free_body.clear();
    const uint32_t bit_count = std::max(total, free_bits_);
    put_vluint7(free_body, bit_count);
    Bytes bits((bit_count + 7) / 8, 0);
    for (uint32_t page : extra_free_)
      if (page < total) bits[page / 8] |= uint8_t(1u << (page % 8));
    free_body.insert(free_body.end(), bits.begin(), bits.end());

    std::vector<RegistryEntrySpec> entries;
    if (free_list_) entries.push_back({u"freelist", 0, free_root, 0, {}});
    entries.push_back({u"remap", 0, remap_root, 0, {}});
    entries.insert(entries.end(), sections_.begin(), sections_.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RegistryEntrySpec& a, const RegistryEntrySpec& b) { return a.kind < b.kind; });
    registry_body.clear();
    put_vluint7(registry_body, entries.size());
    for (const auto& e : entries) {
      put_engine_text(registry_body, e.name);
      put_vluint7(registry_body, e.kind);
      put_vluint7(registry_body, e.root);
      put_vluint7(registry_body, e.third);
      put_vluint7(registry_body, e.body.size());
      registry_body.insert(registry_body.end(), e.body.begin(), e.body.end());
    }
    const uint32_t f = free_list_ ? chain_page_count(free_body.size(), payload_size()) : 0;
    const uint32_t r = chain_page_count(registry_body.size(), payload_size());
    if (f == free_pages && r == registry_pages) {
      registry_root_ = registry_root;
      break;
    }
    free_pages = f;
    registry_pages = r;
  }
  if (registry_root_ == 0) throw std::logic_error("container layout did not settle");

  for (uint32_t k = 0; k < remap_pages + free_pages + registry_pages; ++k) reserve_page();
  if (!remap_.empty()) write_chain_pages(3, remap_body, base);
  if (free_list_) write_chain_pages(4, free_body, base + remap_pages);
  write_chain_pages(2, registry_body, registry_root_);

  if (!key_.empty()) {
    Bytes schedule(4);
    put_be32(schedule.data(), storage_id_);
    schedule.insert(schedule.end(), key_.begin(), key_.end());
    Rc4 state(schedule.data(), schedule.size());
    std::memcpy(permutation_, state.s, 256);
    key_check_ = fold_ ? fold_(permutation_) : 0;
    if (key_check_ == 0) throw std::logic_error("a key needs a non-zero check value");
  }

  Page& main = pages_[0];
  main.kind_word = 1;
  main.used = 28;
  main.payload.assign(28, 0);
  std::memcpy(main.payload.data(), "STRG", 4);
  put_be32(main.payload.data() + 4, 8);
  put_be32(main.payload.data() + 8, registry_root_);
  put_be32(main.payload.data() + 12, second_root_);
  put_be32(main.payload.data() + 16, key_check_);
  put_be32(main.payload.data() + 20, storage_id_);
  put_be32(main.payload.data() + 24, page_size_);
  finished_ = true;
}

void ContainerWriter::store_page(uint32_t page, uint8_t* out) const {
  const Page& p = pages_.at(page);
  put_be32(out, p.kind_word);
  put_be32(out + 4, p.used);
  put_be32(out + 8, p.next);
  put_be32(out + 12, p.prev);
  std::copy(p.payload.begin(), p.payload.end(), out + 16);
  std::fill(out + 16 + p.payload.size(), out + page_size_, uint8_t{0});
  if (page != 0 && key_check_ != 0) {
    uint8_t page_key[16];
    put_be32(page_key, page);
    std::memcpy(page_key + 4, permutation_, 12);
    Rc4(page_key, 16).crypt(out, page_size_);
  }
}

Bytes ContainerWriter::stored_page(uint32_t page) const {
  Bytes out(page_size_);
  store_page(page, out.data());
  return out;
}

Bytes ContainerWriter::plain_file() const {
  Bytes out;
  out.reserve(size_t(page_size_) * pages_.size());
  write_plain_file([&out](std::span<const uint8_t> page) { out.insert(out.end(), page.begin(), page.end()); });
  return out;
}

void ContainerWriter::write_plain_file(const std::function<void(std::span<const uint8_t>)>& write) const {
  if (!finished_) throw std::logic_error("finish() first");
  Bytes page(page_size_);
  for (uint32_t n = 0; n < pages_.size(); ++n) {
    store_page(n, page.data());
    write(page);
  }
}

Bytes ContainerWriter::hashed_file(uint32_t block) const {
  if (!finished_) throw std::logic_error("finish() first");
  // Directory: 64 bytes (3 bits) doubling up to the block size.
  uint32_t dir_size = 64, dir_bits = 3;
  while (dir_size < block) {
    dir_size *= 2;
    ++dir_bits;
  }
  if (dir_size != block) throw std::invalid_argument("block size must be 64 * 2^k");
  const uint32_t per_bucket = (block - 136) / 24 + 1;
  const uint32_t avail_capacity = (block - 96) / 16 + 1;

  struct Record {
    uint32_t hash;
    Bytes key, data;
  };
  std::vector<Record> records;
  for (uint32_t n = 0; n < pages_.size(); ++n) {
    Record r;
    r.key.resize(4);
    put_le32(r.key.data(), n);
    const Bytes page = stored_page(n);
    r.data.assign(page.begin(), page.begin() + 16 + pages_[n].used);
    r.hash = hashed_file_hash(r.key);
    records.push_back(std::move(r));
  }
  // Fewest buckets (top `bucket_bits` bits of the hash) that hold every record.
  uint32_t bucket_bits = 0;
  for (;; ++bucket_bits) {
    if (bucket_bits > dir_bits) throw std::logic_error("too many records for one directory");
    std::map<uint32_t, uint32_t> fill;
    bool fits = true;
    for (const auto& r : records)
      if (++fill[bucket_bits ? r.hash >> (31 - bucket_bits) : 0] > per_bucket) fits = false;
    if (fits) break;
  }
  const uint64_t buckets = uint64_t(1) << bucket_bits;
  const uint64_t data_start = (2 + buckets) * block;
  uint64_t end = data_start;
  for (const auto& r : records) end += r.key.size() + r.data.size();
  const uint64_t next_free = (end + block - 1) / block * block;

  Bytes out(next_free, 0);
  uint8_t* h = out.data();
  std::memcpy(h, "vse propalo!", 12);
  put_le32(h + 16, 0x13579ACEu);
  h[20] = 0; h[21] = 0; h[22] = 0; h[23] = 1;
  put_le32(h + 24, block);
  put_le64(h + 32, block);
  put_le32(h + 40, dir_size);
  put_le32(h + 44, dir_bits);
  put_le32(h + 48, block);
  put_le32(h + 52, per_bucket);
  put_le64(h + 56, next_free);
  put_le32(h + 64, avail_capacity);
  put_le32(h + 68, 0);
  put_le64(h + 72, 0);

  for (uint32_t d = 0; d < (1u << dir_bits); ++d)
    put_le64(out.data() + block + 8 * d, (2 + (uint64_t(d) >> (dir_bits - bucket_bits))) * block);

  for (uint64_t b = 0; b < buckets; ++b) {
    uint8_t* bucket = out.data() + (2 + b) * block;
    put_le32(bucket + 104, bucket_bits);
    for (uint32_t s = 0; s < per_bucket; ++s) put_le32(bucket + 112 + 24 * s, 0xFFFFFFFFu);
  }
  uint64_t offset = data_start;
  for (const auto& r : records) {
    const uint64_t b = bucket_bits ? r.hash >> (31 - bucket_bits) : 0;
    uint8_t* bucket = out.data() + (2 + b) * block;
    uint32_t count;
    std::memcpy(&count, bucket + 108, 4);
    put_le32(bucket + 108, count + 1);
    uint32_t slot = r.hash % per_bucket;
    while (std::memcmp(bucket + 112 + 24 * slot, "\xFF\xFF\xFF\xFF", 4) != 0) slot = (slot + 1) % per_bucket;
    uint8_t* e = bucket + 112 + 24 * slot;
    put_le32(e, r.hash);
    std::memcpy(e + 4, r.key.data(), std::min<size_t>(4, r.key.size()));
    put_le64(e + 8, offset);
    put_le32(e + 16, static_cast<uint32_t>(r.key.size()));
    put_le32(e + 20, static_cast<uint32_t>(r.data.size()));
    std::copy(r.key.begin(), r.key.end(), out.begin() + offset);
    std::copy(r.data.begin(), r.data.end(), out.begin() + offset + r.key.size());
    offset += r.key.size() + r.data.size();
  }
  return out;
}

}  // namespace mapbuild
