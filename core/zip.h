// ZIP archives: `ZipReader` reads entries out of an archive given as a `DataStream`;
// `ZipWriter` writes an archive file entry by entry, stored or deflated.
//
// Layout (all fields little-endian):
//
//   local file header           central directory header      end of central directory
//   off size field              off size field                off size field
//    0   4  0x04034b50           0   4  0x02014b50             0   4  0x06054b50
//    4   2  version needed       4   2  version made by        4   2  this disk (0)
//    6   2  flags                6   2  version needed         6   2  disk of the directory (0)
//    8   2  method (0, 8)        8   2  flags                  8   2  entries on this disk
//   10   2  time                10   2  method                10   2  entries in total
//   12   2  date                12   2  time                  12   4  directory size
//   14   4  CRC-32              14   2  date                  16   4  directory offset
//   18   4  compressed size     16   4  CRC-32                20   2  comment length
//   22   4  uncompressed size   20   4  compressed size       22      comment
//   26   2  name length n       24   4  uncompressed size
//   28   2  extra length m      28   2  name length n
//   30   n  name                30   2  extra length m
//   30+n m  extra field         32   2  comment length k
//   30+n+m  entry data          34   2  disk number
//                               36   2  internal attributes
//                               38   4  external attributes
//                               42   4  offset of the local header
//                               46      name, extra, comment
//
// Flags: bit 3 - the sizes and CRC-32 follow the data in a data descriptor
// ([0x08074b50] CRC-32, compressed size, uncompressed size) and are 0 in the local header;
// bit 11 - the name is UTF-8. Names without bit 11 are CP437.
//
// Methods: 0 stored, 8 raw deflate (zlib with window bits -15). CRC-32 is zlib's crc32.
//
// Reading scans the local headers from the stream's position, as the archive's own order
// gives them. The central directory is consulted only for the sizes of entries that do not
// carry them in their local header (data descriptors, and the 0xFFFFFFFF placeholders of
// Zip64 writers for entries that fit 32 bits). Every size is checked against the stream
// before it is used: a header that claims more bytes than the stream holds ends the scan,
// and an entry whose data does not inflate to exactly its size with its CRC-32 does not
// open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_stream.h"
#include "core/str.h"
#include "platform/file.h"

namespace sunvex {

inline constexpr uint32_t kZipLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kZipCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kZipEndRecordSignature = 0x06054b50;
inline constexpr uint32_t kZipDescriptorSignature = 0x08074b50;
inline constexpr uint16_t kZipFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kZipFlagUtf8Name = 0x0800;
inline constexpr uint16_t kZipMethodStored = 0;
inline constexpr uint16_t kZipMethodDeflated = 8;

// One entry of a `ZipReader`: its names and its local header's fields. For an entry with a
// data descriptor the CRC-32 and sizes are those of the central directory.
struct ZipEntry {
  str_t full_name;    // lower-cased when the reader is case-insensitive
  str_t lookup_name;  // what `Find` compares with
  str_t folder;       // the full name up to and including its last "/"
  int32_t data_offset = 0;

  uint32_t signature = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
};

class ZipReader {
 public:
  // Reads the entries from the stream's current position (nothing for a null stream) and
  // sorts them by lookup name. The stream is not owned and must outlive the reader and every
  // stream it opens. With `case_insensitive`, names are compared lower-cased; with
  // `strip_folders`, only the part after the last separator counts.
  ZipReader(bool case_insensitive, bool strip_folders, DataStream* archive);

  // The entry's bytes, or null for a missing name, an unknown method or a corrupt entry.
  // A stored entry is a `SubRangeStream` over the archive named by its lookup name; a
  // deflated one an owning `MemoryInputStream` named by its full name.
  std::unique_ptr<DataStream> Open(const str_t& name);
  std::unique_ptr<DataStream> OpenAt(int32_t index);
  // The index of the first entry whose lookup name equals the name, or -1.
  int32_t Find(const str_t& name) const;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // `i` must be below `Count`.
  const ZipEntry& EntryAt(int32_t i) const { return entries_[static_cast<size_t>(i)]; }
  bool CaseInsensitive() const { return case_insensitive_; }
  bool StripFolders() const { return strip_folders_; }

 private:
  struct CentralSizes;
  void Scan();
  std::vector<CentralSizes> ReadCentralDirectory(int64_t scan_start) const;

  bool case_insensitive_;
  bool strip_folders_;
  DataStream* archive_;
  std::vector<ZipEntry> entries_;
};

// Writes an archive file: local headers with their data as entries are added, then the
// central directory and the end record on `Close`. Times and dates are 0.
//
// Names in ASCII are written as they are; other names as UTF-8 with flag bit 11.
// A deflated entry (raw deflate, level 8, window bits -15, memory level 8) that does not get
// smaller is stored instead. Every write is checked: a call that could not write its entry
// completely answers false, and `Close` then answers false too.
class ZipWriter {
 public:
  ZipWriter() = default;
  explicit ZipWriter(const str_t& path) { Open(path); }
  ~ZipWriter() { Close(); }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Creates (or empties) the file; false when it cannot be created.
  bool Open(const str_t& path);
  // Writes the archive to a copy of the open descriptor `fd` (an output file made by its
  // caller, a device or a pipe), from where it stands: the archive is written front to back
  // and never seeks. False when the descriptor cannot be used.
  bool Open(int fd);
  bool IsOpen() const { return file_.is_open(); }
  // The system's error number of the first write or close that failed (0: none, or a
  // failure of no system call).
  int ErrorNumber() const { return error_number_; }

  // A name ending in "/" is a folder entry and takes no data. A file entry without data (null
  // or size <= 0) is not written: false. False also when the writer is not open, when the
  // name is longer than 65535 bytes, when 65535 entries exist already, when the archive would
  // pass 4 GiB, when the compressor cannot be set up, or when a write fails.
  bool AddEntry(const void* data, const str_t& name, int32_t size, bool deflate);

  // Writes the central directory and the end record and closes the file. True when the
  // whole archive was written; false when it was not open or any write failed.
  bool Close();

 private:
  struct Written {
    uint16_t version_needed;
    uint16_t flags;
    uint16_t method;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    std::string name;  // the bytes as written
    uint32_t header_offset;
  };
  bool WriteAll(const void* bytes, size_t n);
  // The fields the local and the central header share, from "version needed" to the name
  // length.
  static void PutEntryFields(std::string& out, const Written& w);

  platform::File file_;
  std::vector<Written> entries_;
  std::vector<uint8_t> work_;  // compressed data of the entry being added
  uint64_t written_ = 0;       // bytes written so far: the next entry's offset
  bool failed_ = false;
  int error_number_ = 0;
};

}  // namespace sunvex
