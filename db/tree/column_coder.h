// Column coders: the interface through which tree pages store and read their columns.
//
// Every column of a tree page is one section of the page's single bit stream, written and
// read by the column's coder. A coder belongs to the family of its column's value type and
// is one kind k (1..N) of that family; the kind is the first field of the section, and a
// coder rebuilds itself in place as the kind a page names, so one coder object serves
// pages written with any kind of its family.
//
//   family   kinds  value slot             family   kinds  value slot
//   int      4      child page / int64     string   3      bytes_value_t
//   int64    3      int64_t                blob     3      blob or raster handle
//   double   2      double_value_t         rect     2      grid_rect_t
//   float    1      double_value_t         shape    3      shape_handle_t
//
// The record layer (this folder) creates coders through a factory that the codecs library
// installs (`qzd::install_column_coders()` in db/codecs/coder_factory.h); the concrete
// coders, the bit streams and the section layout live there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qzd {

class aggr_t;
class arena_t;
class bit_reader_t;
class bit_writer_t;
class stdBitCompressor;
class storage;
struct page_row_t;

enum class coder_family : uint8_t {
  kInt = 0,  // 32-bit integers; serves the child-page column of internal pages
  kInt64,
  kDouble,
  kFloat,
  kString,
  kBlob,
  kRect,
  kShape,
};
inline constexpr int kCoderFamilyCount = 8;

// Kinds per family (a family's kinds are 1..N).
inline constexpr int32_t kCoderKinds[kCoderFamilyCount] = {4, 3, 2, 1, 3, 3, 2, 3};
constexpr int32_t coder_kind_count(coder_family f) { return kCoderKinds[static_cast<int>(f)]; }

// What a page's coders share while one page is read or written. The page owns it and
// fills it before a coder runs.
// What one page may decode to unless its cache says less.
inline constexpr size_t kDefaultDecodeBudget = size_t{16} << 20;

struct coder_context_t {
  page_row_t** entries = nullptr;  // the page's entries in order
  int32_t entry_count = 0;
  int32_t level = 0;               // 0 for a leaf
  const aggr_t* layout = nullptr;
  storage* store = nullptr;        // the storage whose data pages hold large values
  int32_t page_size = 0;
  arena_t* arena = nullptr;        // memory living as long as the page's rows
  // Bytes the page may decode to in all (rows, values and a coder's working text).
  size_t decode_budget = kDefaultDecodeBudget;

  // First entry that holds a key: entry 0 of an internal page holds none.
  int32_t first_key_entry() const { return level > 0 ? 1 : 0; }
};

// The operations every column coder offers. Rows are the page's entries; the rows a
// coder considers are all entries on a leaf and all but entry 0 on internal pages (coders
// of child pages consider every entry).
//
// Writing a page: the writer puts the coder kind (vluint7), calls `recompute_size` (which
// gathers the statistics `encode` works from) and then `encode`. Reading: see
// `read_column` in db/codecs/coder_factory.h (kind, rebuild, `reset`, `decode`).
//
// A writer may instead keep the statistics up to date row by row: `add_value` for a row
// appended after every row counted, `add_value_inserted` for a row placed between rows
// (the row is already among the context's entries), `remove_value_estimate` or
// `remove_value` for a row about to leave the page (still among the entries; the writer
// takes it out afterwards). After any such sequence `total_size_bits` is the exact size of
// the section `encode` then writes, kind included. After a page was read, the statistics
// describe that page: they are counted again from its rows before the first operation
// that needs them (a row being added is not counted twice).
class stdACompressor {
 public:
  virtual ~stdACompressor() = default;

  // The coder's kind within its family.
  virtual int32_t kind() const = 0;
  // Store the column index (also in the presence mask); returns it.
  virtual int32_t set_column(int32_t column) = 0;
  // Store the page context (also in the presence mask).
  virtual void set_context(coder_context_t* context) = 0;
  // Account for one more row's value (rows in page order); returns the new size in bits.
  virtual int32_t add_value(const page_row_t& row) = 0;
  // As `add_value`, keeping a copy of the statistics that `remove_value` with `restore`
  // returns to.
  virtual int32_t add_value_saved(const page_row_t& row) = 0;
  // Accounts a row placed before rows already counted; returns the new size.
  virtual int32_t add_value_inserted(const page_row_t& row) = 0;
  // Takes the row's value out of the statistics; returns the new size.
  virtual int32_t remove_value_estimate(const page_row_t& row) = 0;
  // A quick estimate of the size without the row's value (the statistics stay).
  virtual int32_t size_without(const page_row_t& row) = 0;
  // Takes the row's value out; with `restore`, the row was the last one added through
  // `add_value_saved` and the statistics return to the copy kept then.
  virtual int32_t remove_value(const page_row_t& row, bool restore) = 0;
  // Empties the statistics. String coders with `keep` let decoded cells keep pointing
  // into their dictionary until `release_statistics`.
  virtual void reset_statistics(bool keep) = 0;
  virtual void release_statistics() = 0;
  // Coders with code tables of their own (the number-length integer and double coders)
  // take over the tables of another coder of their class and empty their counts, or
  // empty their statistics when `other` is null or of another class; others do nothing.
  virtual void copy_state(const stdACompressor* other) = 0;
  // The page splits before entry `split_row`: coders whose values share data pages across
  // the split separate them.
  virtual void refresh_size(int32_t split_row) = 0;
  // Write the presence mask (kind and body) and the values; the kind was written before.
  virtual void encode(bit_writer_t& writer) = 0;
  // Read the presence mask and the values into the page's rows.
  virtual void decode(bit_reader_t& reader) = 0;
  // Empty the statistics and the mask; size 8 bits (the kind number).
  virtual void reset() = 0;
  // Current size in bits, recomputed from the page's rows when not valid.
  virtual int32_t total_size_bits() = 0;
  // `reset`, then account for every considered row of the page; returns the size in bits.
  virtual int32_t recompute_size() = 0;
  // The cached size without recomputation.
  virtual int32_t cached_size_bits() const = 0;
};

// Base of every column coder: the fields and the defaults shared by all families.
class stdCompressor : public stdACompressor {
 public:
  int32_t set_column(int32_t column) override {
    column_ = column;
    return column;
  }
  void set_context(coder_context_t* context) override { context_ = context; }
  void reset() override {
    size_bits_ = 8;
    size_valid_ = 1;
  }
  int32_t total_size_bits() override { return size_bits_; }
  int32_t cached_size_bits() const override { return size_bits_; }
  int32_t size_without(const page_row_t&) override { return 0x20000; }
  void release_statistics() override {}
  void copy_state(const stdACompressor*) override {}
  void refresh_size(int32_t) override {}

  int32_t column() const { return column_; }
  coder_context_t* context() const { return context_; }
  stdBitCompressor* mask() const { return mask_; }

 protected:
  stdCompressor() = default;
  stdCompressor(const stdCompressor&) = delete;
  stdCompressor& operator=(const stdCompressor&) = delete;

  uint8_t size_valid_ = 0;
  int32_t column_ = 0;
  int32_t size_bits_ = 8;   // including the 8 bits of the kind number
  coder_context_t* context_ = nullptr;
  stdBitCompressor* mask_ = nullptr;  // null for coders without a presence mask
};

// --- factory hook ------------------------------------------------------------------------

class column_coders_t;
struct raster_handle_t;

// The coder classes, supplied by the codecs library.
struct column_coder_factory_t {
  // Bytes (aligned for any scalar) that every kind of the family fits in; 0 while the
  // family has no coder.
  size_t (*object_size)(coder_family family);
  // Builds kind `kind` of the family in `memory`; null when the family has no such kind.
  // Does not throw.
  stdACompressor* (*construct)(coder_family family, int32_t kind, void* memory);
  // Whether kind `kind` of the family exists and may serve column `column` of the layout
  // (the child-page column is column `layout.column_count()`): a page that names a kind
  // reading a slot of another type cannot be read.
  bool (*accepts)(coder_family family, int32_t kind, const aggr_t& layout, int32_t column);
  // Reads `sections` column sections of a tree page, one per coder in order, from the bit
  // stream that starts at `begin`; the bytes up to `end` belong to the page, and the
  // sections end in its last byte. Raises the engine error on a page that cannot be read
  // ("bad tree page (length)" for sections that end before the page's used bytes do).
  void (*read_columns)(column_coders_t& coders, int32_t sections, const uint8_t* begin,
                       const uint8_t* end);
  // Copies a raster value into `destination`, coding raw samples and a raw mask on the
  // way (a raster handle's deep copy); null copies the bytes as they are.
  void (*compress_raster)(raster_handle_t& destination, const raster_handle_t& source, arena_t* arena);
};

// Installs the factory (null removes it). Called once at start-up, before other threads
// exist, and by tests.
void set_column_coder_factory(const column_coder_factory_t* factory);
const column_coder_factory_t* column_coder_factory();

// One column's coder in memory of its own, large enough for any kind of its family, so
// that the coder can be rebuilt there as another kind.
class column_coder_t {
 public:
  column_coder_t() = default;
  ~column_coder_t() { clear(); }
  column_coder_t(column_coder_t&& other) noexcept;
  column_coder_t& operator=(column_coder_t&& other) noexcept;

  // Kind `kind` of the family through the installed factory, given the context and the
  // column. False, leaving no coder, when there is no factory or no such kind.
  bool create(coder_family family, int32_t kind, coder_context_t* context, int32_t column);

  stdACompressor* get() const { return coder_; }
  stdACompressor* operator->() const { return coder_; }
  explicit operator bool() const { return coder_ != nullptr; }
  coder_family family() const { return family_; }

  // Rebuilding in place: end the coder's life (the memory stays), then adopt the coder
  // constructed in `memory()`.
  void* memory() const { return memory_; }
  void destroy_coder();
  void adopt(stdACompressor* coder) { coder_ = coder; }

  // Destroys the coder and frees the memory.
  void clear();

 private:
  stdACompressor* coder_ = nullptr;
  void* memory_ = nullptr;
  coder_family family_ = coder_family::kInt;
};

// The coders of a layout: one per column, then the child-page column's.
class column_coders_t {
 public:
  column_coders_t() = default;
  explicit column_coders_t(int32_t count);

  int32_t size() const { return count_; }
  column_coder_t& operator[](int32_t i) { return coders_[i]; }
  const column_coder_t& operator[](int32_t i) const { return coders_[i]; }
  column_coder_t& child() { return coders_[count_ - 1]; }
  bool empty() const { return count_ == 0; }
  // Destroys every coder; no coders remain.
  void clear();

 private:
  std::unique_ptr<column_coder_t[]> coders_;
  int32_t count_ = 0;
};

}  // namespace qzd
