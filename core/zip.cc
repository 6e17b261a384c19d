/*
 * Reads zip archives by walking the local headers in stream order, and writes new ones front to
 * back. The reader consults the central directory only for entries whose sizes follow their data,
 * then sorts what it found so that lookups can use binary search. It opens entries through the one
 * archive stream it was given, and moves that stream's position as it does so. The writer
 * remembers each entry it has put out and turns that list into the central directory on Close, so
 * an archive is complete only after Close has returned true.
 */
#include "core/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "platform/code_page.h"
#include "platform/text_convert.h"

namespace sunvex {
namespace {

constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndRecordSize = 22;
constexpr int kZip64LocatorSize = 20;
constexpr int kZip64EndRecordSize = 56;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
// A 32-bit size field with this value means that the real size is in the Zip64 extra field. It
// therefore never counts as a size itself, and sizes from this value up are refused.
constexpr uint32_t kZip64Placeholder = 0xFFFFFFFF;
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflated = 20;
constexpr uint16_t kVersionMadeBy = 30;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more cannot overflow
// a signed int. Reading byte by byte also works at any alignment and on any host byte order.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

// Low byte first: 0x1234 is appended as 34 12. put32 builds on this, low half first.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// Reads exactly n bytes at `at`; false when the stream cannot give them.
bool read_at(DataStream* s, int64_t at, void* out, int64_t n) {
  // Seek takes a 32-bit position, so a start beyond INT32_MAX is refused before the cast. The size
  // check comes first as well, so a caller's length never asks for more than the stream holds.
  if (at < 0 || n < 0 || at + n > s->Size() || at > INT32_MAX) return false;
  if (!s->Seek(static_cast<int32_t>(at), false)) return false;
  return n == 0 || s->Read(out, static_cast<int32_t>(n)) == n;
}

// Sizes from the Zip64 extra field of a local header: each 8-byte value is present only
// when its header field holds the placeholder, uncompressed size first.
bool zip64_sizes(const std::vector<uint8_t>& extra, ZipEntry& e) {
  size_t p = 0;
  while (p + 4 <= extra.size()) {
    const uint16_t id = le16(&extra[p]);
    const uint16_t len = le16(&extra[p + 2]);
    if (p + 4 + len > extra.size()) return false;
    if (id == kZip64ExtraId) {
      const uint8_t* field = &extra[p + 4];
      size_t used = 0;
      // The order of this list is the order of the values in the field. With both placeholders
      // set, the uncompressed size is read at 0 and the compressed size at 8; with only the
      // compressed one set, its value is at 0, because `used` advances only for values that are
      // present.
      for (uint32_t* size : {&e.uncompressed_size, &e.compressed_size}) {
        if (*size != kZip64Placeholder) continue;
        if (used + 8 > len) return false;
        const uint64_t v = le64(field + used);
        used += 8;
        if (v >= kZip64Placeholder) return false;  // beyond 32-bit sizes
        *size = static_cast<uint32_t>(v);
      }
      return e.uncompressed_size != kZip64Placeholder && e.compressed_size != kZip64Placeholder;
    }
    p += 4 + len;
  }
  return false;
}

bool is_record_signature(uint32_t sig) {
  return sig == kZipLocalHeaderSignature || sig == kZipCentralHeaderSignature || sig == kZipEndRecordSignature;
}

// The position after the data descriptor that follows an entry's data at `data_end`, found by
// the signature of the record after it: the descriptor may or may not carry its own
// signature and may hold 4- or 8-byte sizes. -1 when no record follows.
int64_t skip_descriptor(DataStream* s, int64_t data_end) {
  uint8_t sig[4];
  if (!read_at(s, data_end, sig, 4)) return -1;
  // CRC-32 plus two sizes take 4 + 4 + 4 = 12 bytes, or 4 + 8 + 8 = 20 with 8-byte sizes; a
  // signature adds 4 to each. A length is accepted only if a known record signature stands right
  // after it.
  static constexpr int64_t kSigned[] = {16, 24};
  static constexpr int64_t kUnsigned[] = {12, 20};
  for (const int64_t length : le32(sig) == kZipDescriptorSignature ? kSigned : kUnsigned) {
    if (read_at(s, data_end + length, sig, 4) && is_record_signature(le32(sig))) return data_end + length;
  }
  return -1;
}

// Inflates raw deflate data that must come out as exactly `expected` bytes with the given
// CRC-32. Memory grows with the output actually produced, never to a size the header merely
// claims.
std::optional<std::vector<uint8_t>> inflate_entry(const std::vector<uint8_t>& in, uint32_t expected, uint32_t crc) {
  if (expected > INT32_MAX || in.size() > UINT_MAX) return std::nullopt;
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and checksum, which is how
  // zip stores it. The CRC-32 is therefore checked separately at the end.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  // One byte more than expected, so that honest data ends with room to spare and longer
  // output shows.
  const size_t limit = size_t{expected} + 1;
  // For 10,000 packed bytes said to give 1,000,000, the buffer starts at 65,536 and doubles to
  // 524,288, then stops at the limit of 1,000,001.
  std::vector<uint8_t> out(std::min(limit, std::max<size_t>(in.size() * 4, 64 * 1024)));
  int ret = Z_OK;
  for (;;) {
    // The output pointer is set again on each pass because the resize below may move the buffer;
    // total_out tells how much of it is already filled.
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    ret = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible with the space and input at hand, so it
    // is left to the two checks below, which tell a full buffer from exhausted input.
    if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR)) break;
    if (z.avail_out > 0) break;  // input used up without the end of the stream
    if (out.size() == limit) break;  // more output than the header says
    out.resize(std::min(limit, out.size() * 2));
  }
  const uLong produced = z.total_out;
  inflateEnd(&z);
  if (ret != Z_STREAM_END || produced != expected) return std::nullopt;
  out.resize(expected);
  if (crc32(0L, out.data(), static_cast<uInt>(out.size())) != crc) return std::nullopt;
  return out;
}

}  // namespace

// One directory record cut down to what Scan needs. The position already includes the archive's
// displacement, so it compares directly with the positions Scan walks through.
struct ZipReader::CentralSizes {
  int64_t header_position;  // of the local header in the stream
  uint32_t crc32;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
};

ZipReader::ZipReader(bool case_insensitive, bool strip_folders, DataStream* archive)
    : case_insensitive_(case_insensitive), strip_folders_(strip_folders), archive_(archive) {
  if (archive_ == nullptr) return;
  Scan();
  // The sort must be stable: entries with equal lookup names stay in archive order, and Find,
  // which takes the lower bound, then answers the first of them.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const ZipEntry& a, const ZipEntry& b) { return a.lookup_name.compare(b.lookup_name) < 0; });
}

// The sizes the central directory gives for each local header it names (entries whose sizes
// do not fit 32 bits left out), sorted by header position. Empty when there is no usable end
// record. The archive may sit at an offset in the stream: the directory's stored offset
// and its actual place tell the displacement.
std::vector<ZipReader::CentralSizes> ZipReader::ReadCentralDirectory(int64_t scan_start) const {
  std::vector<CentralSizes> found;
  const int64_t size = archive_->Size();
  // The end record is followed by a comment of at most 0xFFFF bytes, so it must begin within this
  // last stretch of the stream.
  const int64_t tail_length = std::min<int64_t>(size - scan_start, kEndRecordSize + 0xFFFF);
  if (tail_length < kEndRecordSize) return found;
  const int64_t tail_start = size - tail_length;
  std::vector<uint8_t> tail(static_cast<size_t>(tail_length));
  if (!read_at(archive_, tail_start, tail.data(), tail_length)) return found;

  int64_t end_record = -1;
  // Searches backwards from the last place the record could start. A signature whose comment
  // length would run past the end of the stream is passed over.
  for (int64_t i = tail_length - kEndRecordSize; i >= 0; --i) {
    const uint8_t* p = &tail[static_cast<size_t>(i)];
    if (le32(p) == kZipEndRecordSignature && i + kEndRecordSize + le16(p + 20) <= tail_length) {
      end_record = i;
      break;
    }
  }
  if (end_record < 0) return found;
  const uint8_t* end = &tail[static_cast<size_t>(end_record)];
  const uint32_t directory_size = le32(end + 12);
  const uint32_t directory_offset = le32(end + 16);

  // Zip64 writers put their own end record and its locator between the directory and the
  // classic end record.
  int64_t directory_end = tail_start + end_record;
  const int64_t locator = end_record - kZip64LocatorSize;
  const int64_t record64 = locator - kZip64EndRecordSize;
  if (record64 >= 0 && le32(&tail[static_cast<size_t>(locator)]) == kZip64LocatorSignature &&
      le32(&tail[static_cast<size_t>(record64)]) == kZip64EndRecordSignature) {
    directory_end = tail_start + record64;
  }
  const int64_t directory_start = directory_end - directory_size;
  // If the directory is stored as starting at 1000 but really starts at 1500, the archive sits 500
  // bytes into the stream, and a header stored at 0 is found at 500.
  const int64_t displacement = directory_start - directory_offset;
  // This check also bounds the allocation below: the directory cannot be larger than the part of
  // the stream between the scan start and its own end.
  if (directory_start < scan_start || displacement < 0) return found;

  std::vector<uint8_t> dir(directory_size);
  if (!read_at(archive_, directory_start, dir.data(), directory_size)) return found;
  size_t p = 0;
  while (p + kCentralHeaderSize <= dir.size() && le32(&dir[p]) == kZipCentralHeaderSignature) {
    const uint8_t* h = &dir[p];
    // The fixed part is followed by name, extra field and comment, whose lengths are at 28, 30 and
    // 32. All three must be stepped over to reach the next record.
    const size_t record = size_t{kCentralHeaderSize} + le16(h + 28) + le16(h + 30) + le16(h + 32);
    if (p + record > dir.size()) break;
    const CentralSizes c{displacement + le32(h + 42), le32(h + 16), le32(h + 20), le32(h + 24)};
    if (c.compressed_size != kZip64Placeholder && c.uncompressed_size != kZip64Placeholder) found.push_back(c);
    p += record;
  }
  std::sort(found.begin(), found.end(),
            [](const CentralSizes& a, const CentralSizes& b) { return a.header_position < b.header_position; });
  return found;
}

// Collects entries until something other than a complete, plausible local header turns up.
// Stopping is not an error: the entries gathered so far are kept. The start is the stream's
// current position, not its beginning.
void ZipReader::Scan() {
  const int64_t size = archive_->Size();
  const int64_t scan_start = archive_->Tell();
  if (scan_start < 0) return;
  std::optional<std::vector<CentralSizes>> central;  // read when first needed

  for (int64_t at = scan_start;;) {
    uint8_t h[kLocalHeaderSize];
    if (!read_at(archive_, at, h, kLocalHeaderSize)) break;
    ZipEntry e;
    e.signature = le32(h);
    if (e.signature != kZipLocalHeaderSignature) break;
    e.version_needed = le16(h + 4);
    e.flags = le16(h + 6);
    e.method = le16(h + 8);
    e.time = le16(h + 10);
    e.date = le16(h + 12);
    e.crc32 = le32(h + 14);
    e.compressed_size = le32(h + 18);
    e.uncompressed_size = le32(h + 22);
    e.name_length = le16(h + 26);
    e.extra_length = le16(h + 28);

    const int64_t name_at = at + kLocalHeaderSize;
    std::string raw_name(e.name_length, '\0');
    std::vector<uint8_t> extra(e.extra_length);
    if (!read_at(archive_, name_at, raw_name.data(), e.name_length) ||
        !read_at(archive_, name_at + e.name_length, extra.data(), e.extra_length)) {
      break;
    }
    const int64_t data_at = name_at + e.name_length + e.extra_length;

    const bool descriptor = (e.flags & kZipFlagDataDescriptor) != 0;
    const bool placeholders = e.compressed_size == kZip64Placeholder || e.uncompressed_size == kZip64Placeholder;
    // With a descriptor, the local header may hold zeros for the sizes, and without the compressed
    // size the next header cannot be located. The central directory takes precedence; the header's
    // own values serve only when they are nonzero and not placeholders.
    if (descriptor) {
      if (!central) central = ReadCentralDirectory(scan_start);
      const auto it = std::lower_bound(central->begin(), central->end(), at,
                                       [](const CentralSizes& c, int64_t pos) { return c.header_position < pos; });
      if (it != central->end() && it->header_position == at) {
        e.crc32 = it->crc32;
        e.compressed_size = it->compressed_size;
        e.uncompressed_size = it->uncompressed_size;
      } else if (e.compressed_size == 0 || placeholders) {
        break;  // the sizes are nowhere to be found
      }
    } else if (placeholders && !zip64_sizes(extra, e)) {
      break;
    }
    if (e.compressed_size > size - data_at || data_at > INT32_MAX) break;  // claims more than the stream holds
    e.data_offset = static_cast<int32_t>(data_at);

    e.full_name = str_t((e.flags & kZipFlagUtf8Name) != 0 ? platform::utf8_to_utf16(raw_name)
                                                           : platform::cp437_to_utf16(raw_name));
    // Lower-casing comes before the split, so folder and lookup name are both in the form Find
    // compares with. With folders stripped, "skin/img/a.png" gives the folder "skin/img/" and the
    // lookup name "a.png".
    if (case_insensitive_) e.full_name.to_lower();
    const int slash = e.full_name.rfind(u'/');
    e.folder = slash >= 0 ? e.full_name.left(slash + 1) : str_t();
    e.lookup_name = strip_folders_ && slash >= 0 ? e.full_name.mid(slash + 1) : e.full_name;
    entries_.push_back(std::move(e));

    const int64_t data_end = data_at + entries_.back().compressed_size;
    // The entry is already in the list, so when no record follows its descriptor, the scan ends
    // but the entry stays.
    at = descriptor ? skip_descriptor(archive_, data_end) : data_end;
    if (at < 0) break;
  }
}

// The wanted name goes through the same folding and stripping as the stored ones, or the binary
// search would miss. When folders are stripped, a backslash also counts as a separator here.
// Answers -1 when nothing matches.
int32_t ZipReader::Find(const str_t& name) const {
  str_t wanted = name;
  if (case_insensitive_) wanted.to_lower();
  if (strip_folders_) {
    const int cut = std::max(wanted.rfind(u'/'), wanted.rfind(u'\\'));
    if (cut >= 0) wanted = wanted.mid(cut + 1);
  }
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), wanted,
                                   [](const ZipEntry& e, const str_t& w) { return e.lookup_name.compare(w) < 0; });
  if (it == entries_.end() || it->lookup_name.compare(wanted) != 0) return -1;
  return static_cast<int32_t>(it - entries_.begin());
}

std::unique_ptr<DataStream> ZipReader::Open(const str_t& name) {
  const int32_t i = Find(name);
  return i < 0 ? nullptr : OpenAt(i);
}

std::unique_ptr<DataStream> ZipReader::OpenAt(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  const ZipEntry& e = entries_[static_cast<size_t>(index)];
  if (e.method == kZipMethodStored) {
    // The substream is given a length but no offset, so the archive must be placed at the entry's
    // data first. Stored data has one size, and an entry whose two sizes differ is refused.
    if (e.compressed_size != e.uncompressed_size || !archive_->Seek(e.data_offset, false)) return nullptr;
    return std::make_unique<SubRangeStream>(archive_, static_cast<int32_t>(e.uncompressed_size), e.lookup_name);
  }
  if (e.method != kZipMethodDeflated) return nullptr;
  // A deflated entry is unpacked whole into memory, so the stream returned no longer depends on
  // the archive's position. Scan has already checked that the packed size fits in the stream.
  std::vector<uint8_t> packed(e.compressed_size);
  if (!read_at(archive_, e.data_offset, packed.data(), e.compressed_size)) return nullptr;
  auto bytes = inflate_entry(packed, e.uncompressed_size, e.crc32);
  if (!bytes) return nullptr;
  return std::make_unique<MemoryInputStream>(std::move(*bytes), e.full_name);
}

bool ZipWriter::Open(const str_t& path) {
  // Finishes an archive that is still open, directory included, before the state is reset for the
  // new one. Its result is dropped, so call Close directly to learn whether that archive
  // succeeded.
  Close();
  entries_.clear();
  failed_ = false;
  written_ = 0;
  error_number_ = 0;
  if (file_.open(path.view(), "wb")) return true;
  error_number_ = errno;
  return false;
}

bool ZipWriter::Open(int fd) {
  Close();
  entries_.clear();
  failed_ = false;
  written_ = 0;
  error_number_ = 0;
  if (file_.open_descriptor(fd, "wb")) return true;
  error_number_ = errno;
  return false;
}

// A failure sticks: after one short write nothing more is written until the next Open. `written_`
// is the running offset from which header and directory positions are taken, so all output must
// pass through here.
bool ZipWriter::WriteAll(const void* bytes, size_t n) {
  if (failed_) return false;
  if (n > 0 && file_.write(bytes, n) != n) {
    failed_ = true;
    error_number_ = errno;
  }
  written_ += n;
  return !failed_;
}

bool ZipWriter::AddEntry(const void* data, const str_t& name, int32_t size, bool deflate) {
  // The end record counts entries in 16 bits, which limits an archive to 0xFFFF of them.
  if (!file_.is_open() || failed_ || entries_.size() >= 0xFFFF) return false;
  const std::u16string_view wide = name.view();
  // A name ending in '/' makes a folder entry, for which data and size are ignored. Other entries
  // need at least one byte of data.
  const bool folder = !wide.empty() && wide.back() == u'/';
  if (!folder && (data == nullptr || size <= 0)) return false;

  Written w{};
  w.version_needed = kVersionStored;
  w.method = kZipMethodStored;
  const bool ascii = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x80; });
  w.name = platform::utf16_to_utf8(wide);
  if (!ascii) w.flags |= kZipFlagUtf8Name;
  if (w.name.size() > 0xFFFF) return false;

  const uint8_t* payload = nullptr;
  if (!folder) {
    payload = static_cast<const uint8_t*>(data);
    w.uncompressed_size = w.compressed_size = static_cast<uint32_t>(size);
    w.crc32 = static_cast<uint32_t>(crc32(0L, payload, static_cast<uInt>(size)));
    if (deflate) {
      z_stream z{};
      if (deflateInit2(&z, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
      // deflateBound is the most the data can take, so one call always finishes.
      work_.resize(deflateBound(&z, static_cast<uLong>(size)));
      z.next_in = const_cast<Bytef*>(payload);
      z.avail_in = static_cast<uInt>(size);
      z.next_out = work_.data();
      z.avail_out = static_cast<uInt>(work_.size());
      const int ret = ::deflate(&z, Z_FINISH);
      const uLong packed = z.total_out;
      deflateEnd(&z);
      if (ret != Z_STREAM_END) return false;
      // Deflate is kept only if it gains something: 100 bytes that pack into 100 stay stored, and
      // the payload still points at the caller's data. Otherwise it points into `work_`, which
      // must stay untouched until written.
      if (packed < static_cast<uLong>(size)) {  // otherwise storing is smaller
        w.method = kZipMethodDeflated;
        w.version_needed = kVersionDeflated;
        w.compressed_size = static_cast<uint32_t>(packed);
        payload = work_.data();
      }
    }
  }

  const uint64_t offset = written_;
  const uint64_t end = offset + kLocalHeaderSize + w.name.size() + w.compressed_size;
  // Checked before the first byte goes out, so a refused entry leaves the archive unchanged and
  // smaller ones can still be added. A 5-byte name with 100 bytes of payload at offset 0 ends at
  // 30 + 5 + 100 = 135.
  if (end > 0xFFFFFFFFu) return false;  // offsets are 32-bit
  w.header_offset = static_cast<uint32_t>(offset);

  std::string header;
  put32(header, kZipLocalHeaderSignature);
  PutEntryFields(header, w);
  put16(header, 0);  // extra length
  header += w.name;
  if (!WriteAll(header.data(), header.size()) || !WriteAll(payload, w.compressed_size)) return false;
  if (!file_.flush()) {
    failed_ = true;
    error_number_ = errno;
    return false;
  }
  // Listed only after header, data and flush have succeeded, so the directory names no entry that
  // failed on the way.
  entries_.push_back(std::move(w));
  return true;
}

// The 24 bytes that local and central headers have in common, in the same order. With the
// signature and the extra length around them, they make up the 30 bytes of a local header.
void ZipWriter::PutEntryFields(std::string& out, const Written& w) {
  put16(out, w.version_needed);
  put16(out, w.flags);
  put16(out, w.method);
  put16(out, 0);  // time
  put16(out, 0);  // date
  put32(out, w.crc32);
  put32(out, w.compressed_size);
  put32(out, w.uncompressed_size);
  put16(out, static_cast<uint16_t>(w.name.size()));
}

// Writes the directory and end record, then closes the file. Returns true only if no write since
// Open failed and closing worked; false when nothing is open.
bool ZipWriter::Close() {
  if (!file_.is_open()) return false;
  const uint64_t start = written_;
  std::string out;
  for (const Written& w : entries_) {
    put32(out, kZipCentralHeaderSignature);
    put16(out, kVersionMadeBy);
    PutEntryFields(out, w);
    for (int i = 0; i < 4; ++i) put16(out, 0);  // extra and comment length, disk, internal attributes
    put32(out, 0);                              // external attributes
    put32(out, w.header_offset);
    out += w.name;
  }
  const uint64_t directory_end = start + out.size();
  const bool fits = directory_end <= 0xFFFFFFFFu;
  put32(out, kZipEndRecordSignature);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the central directory
  put16(out, static_cast<uint16_t>(entries_.size()));
  put16(out, static_cast<uint16_t>(entries_.size()));
  put32(out, static_cast<uint32_t>(directory_end - start));
  put32(out, static_cast<uint32_t>(start));
  put16(out, 0);  // comment length
  // Must precede the write: with `failed_` set, WriteAll puts out nothing, so no directory with
  // truncated offsets reaches the file. The file is closed all the same.
  if (!fits) failed_ = true;
  WriteAll(out.data(), out.size());
  const bool closed = file_.close();
  // An error number recorded earlier is kept, as it tells the first cause.
  if (!closed && error_number_ == 0) error_number_ = errno;
  entries_.clear();
  return closed && !failed_;
}

}  // namespace sunvex
