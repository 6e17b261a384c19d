// The point index kept beside a shapefile ("<name>.shp.index"): one (id, x, y) entry per
// feature, in fixed-size blocks that each cover a rectangle of the dataset's extent. A full
// block is split in two across its wider spread when one more point arrives.
//
// File layout, little-endian:
//   offset  size            what
//   0       56              header
//   56      40 x 1024       block descriptors; only the first `block count` are written
//   41016   2560 per block  block data: block b at 41016 + 2560 b (= 56 + (128 b + 2048) 20)
//
//   header                               block descriptor (40 bytes)
//   0   u32 magic 0x54535049 ("IPST")    0   i32 entry count (0..128)
//   4   u32 version 1                    4   i32 offset of the block's data
//   8   u32 object type 1 (points)       8   f64 xmin   16 f64 ymin
//   12  u32 entries per block 128        24  f64 xmax   32 f64 ymax
//   16  u32 block count (0..1024)
//   20  u32 max blocks 1024              entry (20 bytes, packed)
//   24  f64 xmin   32 f64 ymin           0   i32 id
//   40  f64 xmax   48 f64 ymax           4   f64 x      12 f64 y
//
// An index that needs more than 1024 blocks grows: "max blocks" doubles (up to 16384), the
// descriptor area with it (40 x max blocks), and the block data moves behind it, to
// 56 + (128 b + 2 max) 20. An index of up to 1024 blocks is exactly the layout above.
//
// A block's data is always read and written whole (128 entries); only the first `entry
// count` entries mean anything. A stored header is checked before use: besides magic,
// version and object type, the block geometry must be 128 x (1024, 2048, ... 16384), the
// block count at most max blocks, every descriptor must hold a count of 0..128 and the
// data offset its position gives, and the file must hold every block's data, so no stored
// number chooses where the file is read or written.
//
// Failures throw `Pexlor::UserMessageException` with the messages below. Every public
// operation holds the object's lock for its whole run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/str.h"
#include "platform/sync.h"

namespace Pexlor::GeoDatabaseShape {

class SpatialIndexFile {
 public:
  static constexpr uint32_t kMagic = 0x54535049;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kObjectTypePoints = 1;
  static constexpr int32_t kEntriesPerBlock = 128;
  static constexpr int32_t kMaxBlocks = 1024;
  static constexpr int64_t kHeaderSize = 56;
  static constexpr int64_t kDescriptorSize = 40;
  static constexpr int64_t kEntrySize = 20;
  static constexpr int64_t kBlockBytes = kEntriesPerBlock * kEntrySize;  // 2560

  // The most blocks an index grows to (2^21 entries).
  static constexpr int32_t kMaxGrownBlocks = 16 * kMaxBlocks;

  // Where block b's data lies in a file of `max_blocks` descriptors.
  static constexpr int64_t block_offset(int64_t b, int64_t max_blocks = kMaxBlocks) {
    return kHeaderSize + (b * kEntriesPerBlock + 2 * max_blocks) * kEntrySize;
  }
  // 1024, 2048, 4096, 8192 or 16384.
  static constexpr bool valid_max_blocks(uint32_t n) {
    return n >= static_cast<uint32_t>(kMaxBlocks) && n <= static_cast<uint32_t>(kMaxGrownBlocks) && (n & (n - 1)) == 0;
  }

  struct Header {
    uint32_t magic = kMagic;
    uint32_t version = kVersion;
    uint32_t object_type = kObjectTypePoints;
    uint32_t entries_per_block = kEntriesPerBlock;
    uint32_t block_count = 0;
    uint32_t max_blocks = kMaxBlocks;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  };
  struct BlockDescriptor {
    int32_t count = 0;
    int32_t offset = 0;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;

    bool contains(double x, double y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
  };

  SpatialIndexFile();
  ~SpatialIndexFile();
  SpatialIndexFile(const SpatialIndexFile&) = delete;
  SpatialIndexFile& operator=(const SpatialIndexFile&) = delete;

  // A new, empty index over the extent (the file is replaced). "Cannot create file of
  // spatial index"; "Cannot write header to index file".
  void Create(const sunvex::str_t& path, double xmin, double ymin, double xmax, double ymax);
  // "Cannot open file of spatial index"; "Cannot create index file" (header too short);
  // "Incorrect index file"; "Invalid version of index file"; "Invalid object type in index
  // file"; "Cannot read header from index file" (descriptors too short); "Incorrect index
  // file" also for a stated block geometry other than 128 x 1024, a block count above 1024,
  // a descriptor count outside 0..128 or offset out of place, and a file missing block data.
  void Open(const sunvex::str_t& path);
  // Flushes and closes; nothing when not open.
  void Close();
  void Flush();
  bool IsOpen();

  // Adds (id, x, y). "Index sub-system panic" for a point outside the extent; "Too many
  // blocks in index" when a split needs a block beyond `kMaxGrownBlocks`. A split beyond
  // the file's descriptors doubles them first (`Grow`).
  void Insert(int32_t id, double x, double y);
  // Removes the first entry with that id (nothing when there is none).
  void Remove(int32_t id);
  // The ids of the entries inside the rectangle (ends included), in block and entry order.
  void Search(std::vector<int32_t>& ids, double xmin, double ymin, double xmax, double ymax);

  // Calls `visit` (id, x, y, descriptor of its block) for every entry, block by block in
  // order, each block's data read once; stops early when `visit` answers false.
  using EntryVisitor = std::function<bool(int32_t id, double x, double y, const BlockDescriptor& block)>;
  void ForEachEntry(const EntryVisitor& visit);

  // For inspection.
  Header header();
  std::vector<BlockDescriptor> descriptors();

 private:
  struct Entry {
    int32_t id;
    double x, y;
  };

  void WriteHeader();
  void ReadHeader();
  void WriteBlock();
  void WriteData();
  void LoadBlock(int32_t b);
  int32_t SplitBlock(int32_t a, double x, double y);
  void AppendBlock(double xmin, double ymin, double xmax, double ymax);
  // Doubles the descriptor area: the block data moves behind it, once per doubling.
  void Grow();
  Entry entry(int32_t i) const;
  void set_entry(int32_t i, const Entry& e);
  void CloseFile();

  platform::CriticalSection lock_;
  Header header_;
  std::vector<BlockDescriptor> blocks_;
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  int32_t current_ = -1;
  bool header_dirty_ = false;
  bool data_dirty_ = false;
};

}  // namespace Pexlor::GeoDatabaseShape
