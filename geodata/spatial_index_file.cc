/*
 * Stores points in fixed-size blocks on disk and keeps the entries of one block in memory at a
 * time. Create or Open must come before inserts, removals and searches, which choose blocks by the
 * descriptors in blocks_ and bring their data into buffer_ through LoadBlock. current_ says which
 * block the buffer holds, and two dirty flags say whether the descriptors or the buffer are newer
 * than the file. Insert splits a full block, a split may enlarge the descriptor area, and Flush or
 * Close writes what is still pending. The public operations share this state under one lock.
 */
#include "geodata/spatial_index_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/gis_exception.h"
#include "core/shape_buffer.h"
#include "platform/text_convert.h"

namespace Pexlor::GeoDatabaseShape {

namespace {

using sunvex::load_le_f64;
using sunvex::load_le_i32;
using sunvex::load_le_u32;
using sunvex::store_le_f64;
using sunvex::store_le_i32;
using sunvex::store_le_u32;

// Entries closer than this in x and in y share one location.
constexpr double kSameLocation = 2.220446e-16;

[[noreturn]] void fail(const char16_t* message) { throw Pexlor::UserMessageException(message); }

// The offsets fit a 32-bit long: with 16384 blocks the data ends at 56 + (16384 x 128 + 2 x 16384)
// x 20 = 42598456. The call is also the positioning step that C requires between reading and
// writing on one update stream, so a switch from one to the other must go through it.
bool seek(std::FILE* f, int64_t offset) { return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0; }

// Fields are stored one by one at fixed offsets, so struct padding does not reach the file. p must
// have room for kHeaderSize bytes.
void encode_header(const SpatialIndexFile::Header& h, uint8_t* p) {
  store_le_u32(p + 0, h.magic);
  store_le_u32(p + 4, h.version);
  store_le_u32(p + 8, h.object_type);
  store_le_u32(p + 12, h.entries_per_block);
  store_le_u32(p + 16, h.block_count);
  store_le_u32(p + 20, h.max_blocks);
  store_le_f64(p + 24, h.xmin);
  store_le_f64(p + 32, h.ymin);
  store_le_f64(p + 40, h.xmax);
  store_le_f64(p + 48, h.ymax);
}

// Takes the values as they stand; ReadHeader checks them before they become header_.
SpatialIndexFile::Header decode_header(const uint8_t* p) {
  SpatialIndexFile::Header h;
  h.magic = load_le_u32(p + 0);
  h.version = load_le_u32(p + 4);
  h.object_type = load_le_u32(p + 8);
  h.entries_per_block = load_le_u32(p + 12);
  h.block_count = load_le_u32(p + 16);
  h.max_blocks = load_le_u32(p + 20);
  h.xmin = load_le_f64(p + 24);
  h.ymin = load_le_f64(p + 32);
  h.xmax = load_le_f64(p + 40);
  h.ymax = load_le_f64(p + 48);
  return h;
}

void encode_descriptor(const SpatialIndexFile::BlockDescriptor& d, uint8_t* p) {
  store_le_i32(p + 0, d.count);
  store_le_i32(p + 4, d.offset);
  store_le_f64(p + 8, d.xmin);
  store_le_f64(p + 16, d.ymin);
  store_le_f64(p + 24, d.xmax);
  store_le_f64(p + 32, d.ymax);
}

SpatialIndexFile::BlockDescriptor decode_descriptor(const uint8_t* p) {
  SpatialIndexFile::BlockDescriptor d;
  d.count = load_le_i32(p + 0);
  d.offset = load_le_i32(p + 4);
  d.xmin = load_le_f64(p + 8);
  d.ymin = load_le_f64(p + 16);
  d.xmax = load_le_f64(p + 24);
  d.ymax = load_le_f64(p + 32);
  return d;
}

}  // namespace

SpatialIndexFile::SpatialIndexFile() = default;

// An exception must not leave a destructor, so a failed last write is dropped here. A caller that
// needs to know of it calls Close first.
SpatialIndexFile::~SpatialIndexFile() {
  try {
    Close();
  } catch (const Pexlor::UserMessageException&) {
    CloseFile();
  }
}

void SpatialIndexFile::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

// Reads from whichever block current_ names; i is not checked. The doubles start at bytes 4 and 12
// of a 20-byte record, off their natural alignment, so they go through the load helpers and not a
// cast pointer. Entry 127 takes bytes 2540 to 2559, the last of the buffer.
SpatialIndexFile::Entry SpatialIndexFile::entry(int32_t i) const {
  const uint8_t* p = buffer_.data() + kEntrySize * i;
  return Entry{load_le_i32(p), load_le_f64(p + 4), load_le_f64(p + 12)};
}

void SpatialIndexFile::set_entry(int32_t i, const Entry& e) {
  uint8_t* p = buffer_.data() + kEntrySize * i;
  store_le_i32(p, e.id);
  store_le_f64(p + 4, e.x);
  store_le_f64(p + 12, e.y);
}

void SpatialIndexFile::Create(const sunvex::str_t& path, double xmin, double ymin, double xmax, double ymax) {
  platform::CriticalSectionLock hold(lock_);
  // Close, and Flush inside it, take lock_ again on this thread, so the lock has to allow nested
  // holds. Pending changes of an index already open go to its own file before the state is reset.
  Close();
  current_ = -1;
  blocks_.clear();
  file_ = std::fopen(platform::utf16_to_utf8(path.view()).c_str(), "w+b");
  if (file_ == nullptr) fail(u"Cannot create file of spatial index");
  header_ = Header{};
  header_.xmin = xmin;
  header_.ymin = ymin;
  header_.xmax = xmax;
  header_.ymax = ymax;
  // WriteHeader does nothing while this flag is clear, so it is set to force the first write.
  header_dirty_ = true;
  data_dirty_ = false;
  try {
    WriteHeader();
  } catch (...) {
    CloseFile();
    throw;
  }
  // The header reaches the disk now: a file seen empty is taken for one never made.
  std::fflush(file_);
  buffer_.assign(kBlockBytes, 0);
}

void SpatialIndexFile::Open(const sunvex::str_t& path) {
  platform::CriticalSectionLock hold(lock_);
  Close();
  current_ = -1;
  blocks_.clear();
  // A Close that failed leaves its flags set; clearing them keeps the old index's pending state
  // from being written into this file.
  header_dirty_ = data_dirty_ = false;
  file_ = std::fopen(platform::utf16_to_utf8(path.view()).c_str(), "r+b");
  if (file_ == nullptr) fail(u"Cannot open file of spatial index");
  try {
    ReadHeader();
  } catch (...) {
    // ReadHeader may have stored some descriptors before it failed.
    blocks_.clear();
    CloseFile();
    throw;
  }
  buffer_.assign(kBlockBytes, 0);
}

void SpatialIndexFile::Close() {
  platform::CriticalSectionLock hold(lock_);
  if (file_ == nullptr) return;
  // The file is closed even when the last write fails, so file_ is null after Close whether it
  // returns or throws.
  try {
    Flush();
  } catch (...) {
    CloseFile();
    throw;
  }
  CloseFile();
}

void SpatialIndexFile::Flush() {
  platform::CriticalSectionLock hold(lock_);
  // Writes the header too when it is dirty, and throws when no file is open.
  WriteBlock();
  std::fflush(file_);
}

bool SpatialIndexFile::IsOpen() {
  platform::CriticalSectionLock hold(lock_);
  return file_ != nullptr;
}

SpatialIndexFile::Header SpatialIndexFile::header() {
  platform::CriticalSectionLock hold(lock_);
  return header_;
}

std::vector<SpatialIndexFile::BlockDescriptor> SpatialIndexFile::descriptors() {
  platform::CriticalSectionLock hold(lock_);
  return {blocks_.begin(), blocks_.end()};
}

void SpatialIndexFile::WriteHeader() {
  if (file_ == nullptr) fail(u"Index file is not opened");
  if (!header_dirty_) return;
  // Covers only the descriptors in use: with 3 blocks, 56 + 3 x 40 = 176 bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(kHeaderSize + kDescriptorSize * blocks_.size()));
  header_.block_count = static_cast<uint32_t>(blocks_.size());
  encode_header(header_, bytes.data());
  for (size_t b = 0; b < blocks_.size(); ++b) encode_descriptor(blocks_[b], bytes.data() + kHeaderSize + kDescriptorSize * b);
  if (!seek(file_, 0) || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    fail(u"Cannot write header to index file");
  }
  // Cleared only after a complete write, so a failed one stays pending.
  header_dirty_ = false;
}

void SpatialIndexFile::ReadHeader() {
  uint8_t bytes[kHeaderSize];
  if (!seek(file_, 0) || std::fread(bytes, 1, sizeof bytes, file_) != sizeof bytes) fail(u"Cannot create index file");
  const Header h = decode_header(bytes);
  if (h.magic != kMagic) fail(u"Incorrect index file");
  if (h.version != kVersion) fail(u"Invalid version of index file");
  if (h.object_type != kObjectTypePoints) fail(u"Invalid object type in index file");
  // The block geometry is fixed: a file stating another cannot be read safely.
  if (h.entries_per_block != kEntriesPerBlock || !valid_max_blocks(h.max_blocks) || h.block_count > h.max_blocks) {
    fail(u"Incorrect index file");
  }
  header_ = h;
  // The descriptors follow the header directly, so reading goes on from byte 56 without a seek.
  for (uint32_t b = 0; b < h.block_count; ++b) {
    uint8_t d[kDescriptorSize];
    if (std::fread(d, 1, sizeof d, file_) != sizeof d) fail(u"Cannot read header from index file");
    const BlockDescriptor descriptor = decode_descriptor(d);
    if (descriptor.count < 0 || descriptor.count > kEntriesPerBlock || descriptor.offset != block_offset(b, h.max_blocks)) {
      fail(u"Incorrect index file");
    }
    blocks_.push_back(descriptor);
  }
  // Every block's data is written when the block is made, so a shorter file lost some.
  if (h.block_count > 0) {
    // The offset of the block after the last is where the data must end: for 3 blocks of 1024, 56
    // + (384 + 2048) x 20 = 48696.
    if (std::fseek(file_, 0, SEEK_END) != 0 || std::ftell(file_) < block_offset(h.block_count, h.max_blocks)) {
      fail(u"Incorrect index file");
    }
  }
}

// Writes the header first when it is dirty, then the buffer to the place of block current_, even
// if the buffer is unchanged. With no block loaded only the header is written.
void SpatialIndexFile::WriteBlock() {
  if (header_dirty_) WriteHeader();
  if (file_ == nullptr) fail(u"Index file is not opened");
  if (current_ < 0) return;
  if (!seek(file_, block_offset(current_, header_.max_blocks)) || std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    fail(u"Cannot write data to index file");
  }
  data_dirty_ = false;
}

// Leaves header_dirty_ as it is, so changed counts and rectangles stay pending until the next
// WriteHeader.
void SpatialIndexFile::WriteData() {
  if (file_ == nullptr) fail(u"Index file is not opened");
  if (current_ < 0) return;
  if (!seek(file_, block_offset(current_, header_.max_blocks)) ||
      std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    fail(u"Cannot write data to index file");
  }
  data_dirty_ = false;
}

void SpatialIndexFile::LoadBlock(int32_t b) {
  // More than a shortcut: the buffer may hold changes the file lacks, and reading the block again
  // would lose them.
  if (b == current_) return;
  // Only the block's data: the descriptors are written when a block is made and by
  // `Flush` and `Close` (rewriting them at every change of block made each insert cost
  // the whole descriptor area).
  if (data_dirty_) WriteData();
  // Expects all 2560 bytes to be in the file already, which is why code that adds a block also
  // writes its zeroed or filled buffer at once.
  if (!seek(file_, block_offset(b, header_.max_blocks)) || std::fread(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    fail(u"Cannot read data from index file");
  }
  current_ = b;
}

// Block numbers do not change, so current_ and the buffer stay valid. Going from 1024 to 2048
// moves block 0 from 41016 to 56 + 4096 x 20 = 81976.
void SpatialIndexFile::Grow() {
  if (header_.max_blocks >= static_cast<uint32_t>(kMaxGrownBlocks)) fail(u"Too many blocks in index");
  // The data is about to be read back from the file, so pending buffer changes must be there
  // first.
  if (header_dirty_ || data_dirty_) WriteBlock();
  // Every block's data, read whole, then written again after the larger descriptor area.
  const uint32_t old_max = header_.max_blocks, new_max = 2 * old_max;
  // The old and new data areas overlap, so all blocks are held in memory before the first is
  // written to its new place.
  std::vector<uint8_t> data(static_cast<size_t>(kBlockBytes) * blocks_.size());
  if (!blocks_.empty() && (!seek(file_, block_offset(0, old_max)) || std::fread(data.data(), 1, data.size(), file_) != data.size()))
    fail(u"Cannot read data from index file");
  if (!blocks_.empty() && (!seek(file_, block_offset(0, new_max)) || std::fwrite(data.data(), 1, data.size(), file_) != data.size()))
    fail(u"Cannot write data to index file");
  for (size_t b = 0; b < blocks_.size(); ++b)
    blocks_[b].offset = static_cast<int32_t>(block_offset(static_cast<int64_t>(b), new_max));
  header_.max_blocks = new_max;
  header_dirty_ = true;
  WriteHeader();
}

void SpatialIndexFile::AppendBlock(double xmin, double ymin, double xmax, double ymax) {
  // Must precede the offset below, which depends on max_blocks: block 1024 goes to 56 + (1024 x
  // 128 + 4096) x 20 = 2703416 once the area has doubled.
  if (blocks_.size() >= header_.max_blocks) Grow();
  BlockDescriptor d;
  d.offset = static_cast<int32_t>(block_offset(static_cast<int64_t>(blocks_.size()), header_.max_blocks));
  d.xmin = xmin, d.ymin = ymin, d.xmax = xmax, d.ymax = ymax;
  // May move the array, so references into blocks_ taken before this call are no longer valid. The
  // new count is 0, and the caller still has to write the block's data.
  blocks_.push_back(d);
  header_.block_count = static_cast<uint32_t>(blocks_.size());
  header_dirty_ = true;
}

void SpatialIndexFile::Insert(int32_t id, double x, double y) {
  platform::CriticalSectionLock hold(lock_);
  if (file_ == nullptr) fail(u"Index file is not opened");
  if (blocks_.empty()) {
    // The first block covers the whole extent.
    if (header_dirty_ || data_dirty_) WriteBlock();
    AppendBlock(header_.xmin, header_.ymin, header_.xmax, header_.ymax);
    current_ = 0;
    std::fill(buffer_.begin(), buffer_.end(), 0);
    data_dirty_ = true;
    WriteBlock();
  }
  int32_t taken = -1;
  int32_t last_containing = -1;
  // Every insert looks at every block: kept to plain reads of one array.
  const BlockDescriptor* all = blocks_.data();
  const size_t n = blocks_.size();
  for (size_t b = 0; b < n; ++b) {
    const BlockDescriptor& d = all[b];
    // Written as a negated test so that a NaN coordinate matches no block and ends in the failure
    // below.
    if (!(x >= d.xmin && x <= d.xmax && y >= d.ymin && y <= d.ymax)) continue;
    // Rectangles include their edges and may coincide, so several blocks can hold the point. The
    // first with room is taken; only when all of them are full is the last one split.
    last_containing = static_cast<int32_t>(b);
    if (taken < 0 && d.count < kEntriesPerBlock) taken = static_cast<int32_t>(b);
  }
  if (taken < 0) {
    if (last_containing < 0) fail(u"Index sub-system panic");
    taken = SplitBlock(last_containing, x, y);
  }
  LoadBlock(taken);
  // Taken after the split, which may have moved the array.
  BlockDescriptor& block = blocks_[static_cast<size_t>(taken)];
  // A split always leaves room where the point goes; never write past a block.
  if (block.count >= kEntriesPerBlock) fail(u"Index sub-system panic");
  set_entry(block.count, Entry{id, x, y});
  ++block.count;
  header_dirty_ = data_dirty_ = true;
}

// Divides the full block a and returns the block that should receive (x, y), which has room for
// it. The caller adds the point itself.
int32_t SpatialIndexFile::SplitBlock(int32_t a, double x, double y) {
  LoadBlock(a);
  // A copy, because AppendBlock may move the array.
  const BlockDescriptor whole = blocks_[static_cast<size_t>(a)];
  const int32_t n = whole.count;
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(n));
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  double sum_x = 0, sum_y = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Entry e = entry(i);
    entries.push_back(e);
    min_x = std::min(min_x, e.x), max_x = std::max(max_x, e.x);
    min_y = std::min(min_y, e.y), max_y = std::max(max_y, e.y);
    sum_x += e.x, sum_y += e.y;
  }

  // No cut can separate such entries. From magnitude 1 upwards distinct doubles lie further apart
  // than this limit, so there it means equal coordinates.
  if (max_x - min_x < kSameLocation && max_y - min_y < kSameLocation) {
    // Every entry sits on one location: the new point gets an empty block of its own.
    BlockDescriptor kept = whole, fresh = whole;
    // When the new point shares the location too, both blocks keep the same full rectangle. The
    // 129th point on one spot thus starts a second block there, and later ones fill it.
    const bool same_place = std::fabs(x - min_x) < kSameLocation && std::fabs(y - min_y) < kSameLocation;
    if (!same_place) {
      if (x - min_x >= y - min_y) {
        // With the entries at x = 10 and the new point at x = 30, the cut is 20: the old block
        // ends there and the new one begins there.
        const double mid = (x + min_x) / 2;
        const bool upper = x >= mid;
        (upper ? fresh : kept).xmin = mid;
        (upper ? kept : fresh).xmax = mid;
      } else {
        const double mid = (y + min_y) / 2;
        const bool upper = y >= mid;
        (upper ? fresh : kept).ymin = mid;
        (upper ? kept : fresh).ymax = mid;
      }
    }
    AppendBlock(fresh.xmin, fresh.ymin, fresh.xmax, fresh.ymax);
    BlockDescriptor& old = blocks_[static_cast<size_t>(a)];
    old.xmin = kept.xmin, old.ymin = kept.ymin, old.xmax = kept.xmax, old.ymax = kept.ymax;
    // The buffer still holds block a, and its unsaved entries must reach the file before the
    // buffer is cleared for the new block.
    if (data_dirty_) WriteBlock();
    current_ = static_cast<int32_t>(blocks_.size()) - 1;
    std::fill(buffer_.begin(), buffer_.end(), 0);
    header_dirty_ = data_dirty_ = true;
    WriteBlock();
    return current_;
  }

  // Split across the wider spread at the entries' mean. When rounding puts the mean at or
  // below the smallest value, the next larger value is taken instead, so both halves keep
  // entries and the new point always finds room.
  const bool across_x = max_y - min_y < max_x - min_x;
  const double low = across_x ? min_x : min_y;
  // The mean follows the values, not the middle of the rectangle, so halves can be uneven: 127
  // entries at 0 and one at 128 give a cut of 1, which moves one entry and keeps 127.
  double cut = (across_x ? sum_x : sum_y) / n;
  if (!(cut > low)) {
    cut = across_x ? max_x : max_y;
    // Finds the smallest value above low: for 5, 5, 6, 7 the cut becomes 6, which leaves both 5s
    // in the lower half.
    for (const Entry& e : entries) {
      const double v = across_x ? e.x : e.y;
      if (v > low && v < cut) cut = v;
    }
  }
  BlockDescriptor upper = whole, lower = whole;
  if (across_x) {
    upper.xmin = cut;
    lower.xmax = cut;
  } else {
    upper.ymin = cut;
    lower.ymax = cut;
  }
  AppendBlock(upper.xmin, upper.ymin, upper.xmax, upper.ymax);
  const int32_t fresh = static_cast<int32_t>(blocks_.size()) - 1;

  std::vector<Entry> moved, kept;
  // An entry exactly on the cut lies in both rectangles; testing the upper one first puts it
  // there, and only there.
  for (const Entry& e : entries) (upper.contains(e.x, e.y) ? moved : kept).push_back(e);

  // The buffer can be reused without saving block a, since its entries were copied out above and
  // both halves are written in full.
  current_ = fresh;
  std::fill(buffer_.begin(), buffer_.end(), 0);
  for (size_t i = 0; i < moved.size(); ++i) set_entry(static_cast<int32_t>(i), moved[i]);
  blocks_[static_cast<size_t>(fresh)].count = static_cast<int32_t>(moved.size());
  header_dirty_ = data_dirty_ = true;
  WriteBlock();

  current_ = a;
  std::fill(buffer_.begin(), buffer_.end(), 0);
  for (size_t i = 0; i < kept.size(); ++i) set_entry(static_cast<int32_t>(i), kept[i]);
  BlockDescriptor& old = blocks_[static_cast<size_t>(a)];
  old.count = static_cast<int32_t>(kept.size());
  old.xmin = lower.xmin, old.ymin = lower.ymin, old.xmax = lower.xmax, old.ymax = lower.ymax;
  header_dirty_ = data_dirty_ = true;
  WriteBlock();

  // A new point exactly on the cut goes to a, though old entries on the cut went to the new block.
  // Search still finds both, because the two rectangles share that edge.
  return old.contains(x, y) ? a : fresh;
}

void SpatialIndexFile::Remove(int32_t id) {
  platform::CriticalSectionLock hold(lock_);
  if (file_ == nullptr) fail(u"Index file is not opened");
  for (size_t b = 0; b < blocks_.size(); ++b) {
    if (blocks_[b].count == 0) continue;
    LoadBlock(static_cast<int32_t>(b));
    BlockDescriptor& block = blocks_[b];
    for (int32_t i = 0; i < block.count; ++i) {
      if (entry(i).id != id) continue;
      // The last entry fills the gap, so the used entries stay contiguous but their order changes.
      // An emptied block keeps its rectangle and is refilled by later inserts.
      if (i != block.count - 1) set_entry(i, entry(block.count - 1));
      --block.count;
      header_dirty_ = data_dirty_ = true;
      return;
    }
  }
}

void SpatialIndexFile::Search(std::vector<int32_t>& ids, double xmin, double ymin, double xmax, double ymax) {
  platform::CriticalSectionLock hold(lock_);
  ids.clear();
  if (file_ == nullptr) fail(u"Index file is not opened");
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const BlockDescriptor& block = blocks_[b];
    // Skipping is sound because entries lie within their block's rectangle. Rectangles that only
    // touch are not skipped, as a point on the shared edge counts as inside.
    if (block.xmin > xmax || block.xmax < xmin || block.ymin > ymax || block.ymax < ymin) continue;
    LoadBlock(static_cast<int32_t>(b));
    for (int32_t i = 0; i < block.count; ++i) {
      const Entry e = entry(i);
      if (e.x >= xmin && e.x <= xmax && e.y >= ymin && e.y <= ymax) ids.push_back(e.id);
    }
  }
}

void SpatialIndexFile::ForEachEntry(const EntryVisitor& visit) {
  platform::CriticalSectionLock hold(lock_);
  if (file_ == nullptr) fail(u"Index file is not opened");
  for (size_t b = 0; b < blocks_.size(); ++b) {
    if (blocks_[b].count == 0) continue;
    LoadBlock(static_cast<int32_t>(b));
    // A copy, so the descriptor passed to the visitor does not depend on the storage of blocks_.
    const BlockDescriptor block = blocks_[b];
    for (int32_t i = 0; i < block.count; ++i) {
      const Entry e = entry(i);
      // The visitor runs with the lock held and the buffer in use. If it calls back into this
      // object and loads another block, the following entries are read from the wrong one.
      if (!visit(e.id, e.x, e.y, block)) return;
    }
  }
}

}  // namespace Pexlor::GeoDatabaseShape
