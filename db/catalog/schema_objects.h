// Format: doc/file-format.md, section 18 'The catalogue: tables, columns and indexes'.
// The server's schema objects: table definitions and index definitions, each a named
// section of the main storage whose registry body describes it.
// Registry bodies (numbers vluint7, texts vluint7 byte length + UTF-8, parameter lists a
// count and name/value text pairs):
//   table (kind 257, entry "TAB$$" + table name):
//     table name, section name, next object id (64-bit), meta parameter list, column count,
//     per column: name, storage name, registry word, type code, flags byte (raw),
//     column meta parameter list.
//   index, current form (kind 261, entry = index name):
//     name, parameter list, kind, key count k, k key types, table count,
//     per table: name, second text, column count, column names.
//   index, older single-table form (kind 260):
//     name, table name, parameter list, key count,
//     per key: column name, an empty text, 0, key type, 0.
// A column's values live in a tree {object id (4), value} whose root is the registry entry
// named by the column's storage name ("TAB$$" + table name + "$$" + column name, each side cut
// to 32 characters), section kind 258.
//
// Counts read from a body are checked against the bytes the body still holds, so that a
// damaged record raises "Can't load table record" / "Can't load index record" and never
// drives a loop or an allocation by itself. A table's counter and its column trees are
// checked against each other when the table is first opened (`TableDef::open_column_tree`);
// a table that fails is damaged, "table <name> is damaged (<what>)", and the rest of the
// catalogue stays readable.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/param_list.h"
#include "db/catalog/engine_interfaces.h"
#include "db/file/storage.h"
#include "db/index/index_maker.h"
#include "db/index/index_objects.h"

namespace qzd {

class ABTreeEntry;
class BTree2dRectSpatial;
class cli_request_t;
class fulltext_index_t;
class MultiIndexDef;
class routing_index_t;
class server_trx;

inline constexpr int32_t kTableSection = 257;
inline constexpr int32_t kColumnTreeSection = 258;
inline constexpr int32_t kSchemaIndexKind = 259;
inline constexpr int32_t kIndexSectionOld = 260;
inline constexpr int32_t kIndexSection = 261;
inline constexpr int32_t kLonelyIndexSection = 262;

// Index kinds.
inline constexpr int32_t kKeyIndex = 1;
inline constexpr int32_t kMultiKeyIndex = 2;
inline constexpr int32_t kSpatialIndex = 3;
inline constexpr int32_t kFullTextIndex = 4;
inline constexpr int32_t kRoutingIndex = 5;

class SchemaObjDef {
 public:
  virtual ~SchemaObjDef() = default;
  virtual int32_t kind() const = 0;
  const std::u16string& name() const { return name_; }

 protected:
  std::u16string name_;
};

struct column_def_t {
  std::u16string name;
  std::u16string storage_name;
  int32_t type = 0;
  uint8_t flags = 0;
  int32_t position = 0;
  int32_t index_position = 0;  // of the index covering the column (meaningful when index_kind is set)
  int32_t index_kind = 0;
  uint32_t registry_word = 0;
  double extent[4] = {0, 0, 0, 0};  // xmin, xmax, ymin, ymax of a shape column
  std::u16string meta;
};

// An opened index of a table: a key index's tree (kinds 1 and 2; the storage owns it),
// or a grid index (kind 3; owned here, over the storage's tree of its section).
struct column_index_t {
  column_index_t();
  ~column_index_t();
  column_index_t(column_index_t&&) noexcept;
  column_index_t& operator=(column_index_t&&) noexcept;

  int32_t kind = 0;
  const MultiIndexDef* definition = nullptr;
  ABTreeEntry* tree = nullptr;
  std::unique_ptr<BTree2dRectSpatial> grid;

  explicit operator bool() const { return tree != nullptr || grid != nullptr; }
};

// A column's extent as `TableDef::column_extent` gives it: kind 2 for a shape column.
struct column_rect_t {
  int32_t kind = 0;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// The storage name of a column: "%.32s$$%.32s" of the section name and the column name,
// each cut to 32 characters (a surrogate pair that the cut would split is left out whole).
std::u16string column_storage_name(std::u16string_view section, std::u16string_view column);
// The engine error "table <name> is damaged (<what>)", the name cut to fit the message.
[[noreturn]] void raise_table_damaged(std::u16string_view table, const char* what);
// The extent of a shape column from its meta text: all 0 without "xmin", a missing other
// key reads 0.
void parse_column_extent(const char16_t* meta, double extent[4]);

class TableDef final : public SchemaObjDef, public sect_info_t, public index_table_def_t {
 public:
  // Reads a table record of `length` bytes.
  static std::unique_ptr<TableDef> read_record(sess_t& body, uint32_t length);
  // A new table of request 8: the columns of the descriptions in order (name, flags, type,
  // meta text when not empty), the meta list parsed from `meta`, then rebuilt. Not yet a
  // section of any storage (`attach`). A table that reading would call damaged is refused
  // before anything is made: "a table needs at least one column", "empty column name" for
  // a column without a name, "the table name has a lone surrogate: it cannot be stored as
  // given" (the same for "a column name"), "column <name> named twice" for a name two
  // columns carry once stored, "column <name> has the unknown type <code>" for a type
  // outside 1..12, "column <name> takes the name of the row ids" for a column named as a
  // select names the row ids ("$OBJECTID$").
  static std::unique_ptr<TableDef> from_descriptions(std::u16string_view name, int32_t count,
                                                     const field_desc_t* fields, std::u16string_view meta);

  // Registers the table as a section of the storage (raises "this file is read only" on a
  // storage that may not be written) and names every column's storage "%.32s$$%.32s" of
  // the section name and the column name. Under the table lock.
  void attach(storage& store);
  // The storage sections the table takes once attached: its own section, then each
  // column's value tree in column order (the names `attach` gives).
  std::vector<std::u16string> storage_section_names() const;
  // Refuses a new table whose storage sections would meet a section `taken` names, or each
  // other (two columns cut to one name): "storage section <name> is already in use".
  void check_sections_free(const std::function<bool(std::u16string_view)>& taken) const;
  // Makes every column's value tree (its section and an empty root page) in a storage that
  // may be written, outside any transaction, so that the table reads as empty from every
  // later opening, a read-only one included. On an error the trees made here are dropped
  // and their sections removed before the error passes on.
  void make_column_trees(storage& store);
  // The registry entry of the table's section (attached or loaded), or null.
  registry_entry_t* entry() const { return entry_; }
  void set_entry(registry_entry_t* entry) { entry_ = entry; }

  // Meta changes, under the table lock; they change the catalogue's copy only (a storage
  // that may be written records them at its next checkpoint, with the whole registry).
  // alter_meta: the meta list becomes the parsed text; true.
  bool alter_meta(std::u16string_view text);
  // The column's meta text becomes `text` and a shape column's extent is parsed again;
  // "Incorrect col in alterFieldMeta" for a bad position. Answers false, also when it made
  // the change.
  bool alterFieldMeta(int32_t i, std::u16string_view text);
  // A shape column's extent as a rectangle of kind 2; false for other columns; "Incorrect
  // col in setroot" for a bad position.
  bool column_extent(int32_t i, column_rect_t& out) const;
  // The value-tree root of the column of that name in the table's storage (null when the
  // storage has no tree for it); "Incorrect col in getroot" for an unknown name.
  root_desc_t* root_by_name(std::u16string_view name) const;
  // The position of the column of that name; "Incorrect col in getidx" for an unknown one.
  int32_t getidx(std::u16string_view name) const;
  // Takes an index definition out of the table's list (a creation that failed).
  void remove_index(const MultiIndexDef* index);
  std::recursive_mutex& lock() const { return lock_; }

  int32_t kind() const override { return kTableSection; }
  int32_t section_kind() const override { return kTableSection; }
  const char16_t* section_name() const override { return section_name_.c_str(); }
  bool has_body() const override { return true; }
  void write_body(sess_t& out) const override;

  int32_t column_count() const { return static_cast<int32_t>(columns_.size()); }
  const column_def_t* column(int32_t i) const;
  // The column of that name (exact) and its position, or null. Raises "table ... is
  // damaged (column named twice)" for a name that two columns carry.
  const column_def_t* column_by_name(std::u16string_view name, int32_t* position = nullptr) const;
  bool column_desc(int32_t i, field_desc_t& out) const;
  int32_t index_count() const { return static_cast<int32_t>(indexes_.size()); }
  bool index_desc(int32_t i, index_desc_t& out) const;
  const std::vector<MultiIndexDef*>& indexes() const { return indexes_; }
  int64_t next_oid_value() const { return next_oid_; }
  // The id of a new row: the table's counter, post-incremented (under the catalogue lock).
  int64_t next_oid() { return next_oid_++; }
  char16_t* meta_text() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return meta_.to_text();
  }
  // Union of the shape columns' extents as xmin, ymin, xmax, ymax (all 0 without one).
  void extent(double out[4]) const;

  void add_index(MultiIndexDef* index);
  // A grid index over this table, as the registry was read: when it has an extent, its
  // grid must cover it (a cell count stated, of 1 or more, cells neither too small nor too
  // large)
  // and that extent must be the one the shape column it indexes carries (the same value, or
  // the value in the "%g" form the catalogue's own index build writes); a column that
  // carries none has nothing to contradict. False when they contradict each other.
  bool grid_index_agrees(const MultiIndexDef& index) const;
  // The table's record against its twins, as the registry is read: its section name is
  // "TAB$$" + its name, and is the name of the registry entry that holds the record; each
  // column's storage name is the one the writers make of the section and column names
  // ("<section>$$<column>", each cut to 32 units; the catalogue leaves out whole a surrogate
  // pair the cut would split, the map builder cuts units alone, and either is taken). False
  // when they contradict each other. Reads nothing.
  bool names_agree() const;
  // A grid index's tree against its grid, as the registry is read (`grid_index_agrees`
  // first): on the pages down the tree's left and right edges (its first and last leaf, and
  // the separator rows above them) no cell lies beyond what the grid's cell count gives (x1
  // and y1 at most the count, x0 and y0 at most one more), and the rows there that reach
  // furthest right and furthest up are stored as the extents of their shapes give them on
  // this grid. Reads those pages and the leaves of at most six rows in the shape column's
  // tree. A page that cannot be read leaves its part unchecked (its rows tell the damage
  // when they are read). False when they contradict each other.
  bool grid_tree_agrees(storage& store, const MultiIndexDef& index) const;
  // A tier of imagery (a table with a raster column) against its twins: every footprint
  // lies inside its Shape column's extent, and is stored in the tier's grid index as its
  // extent gives it. Reads the footprints' tree and the grid tree once each (small
  // rectangles, one a tile; the tiles' pixels are in their own column). A page that cannot
  // be read leaves the rest of its walk unchecked, as above. False when a footprint lies
  // outside or elsewhere than its grid rectangle.
  bool footprints_agree(storage& store) const;
  // Remakes the column positions and the columns' index positions and kinds.
  void rebuild();
  // The root descriptor of a column's value tree in `store`, or null when the storage has
  // no such section.
  root_desc_t* column_root(storage& store, int32_t i) const;
  // The tree {object id, value} of column i in `store`, as selects and table streams read
  // it. The table's first opening checks its trees as a whole, once: every column has its
  // tree (over a storage opened for reading, a root of 0 is no tree), the trees are all
  // empty or all hold rows, they start and end on the same object ids, and the last of
  // these lies below the table's next object id. A table that fails raises
  // "table <name> is damaged (<what>)" (`raise_damaged`) at every opening. An end whose
  // pages do not read is left out of the comparison: it is that column's damage, raised
  // as the engine's error when its rows are read, and the table's other rows still read.
  ABTreeEntry* open_column_tree(storage& store, server_trx* trx, int32_t i) const;
  // The number of object ids the table has given out (next object id - 1); raises the
  // damaged error for a next object id below 1.
  int64_t ids_given_out() const;
  [[noreturn]] void raise_damaged(const char* what) const;
  // Over a storage opened for reading: raises "table <name> is damaged (index <index> is
  // empty)" when the index's tree holds no entry while column i of the table holds a value
  // to index (a root page zeroed in place reads as an empty tree; nothing else tells it).
  // Rows whose key is null are not indexed, so a column without a value may have an empty
  // index. The column's answer is found once per table and kept.
  void check_index_not_emptied(storage& store, server_trx* trx, const MultiIndexDef& index, ABTreeEntry& tree) const;

  // The table description of a reply (request 6 and 7).
  void describe(cli_request_t& reply) const;

  // Opens index t of the table for the transaction. `kind` 0 takes the index's own kind;
  // another kind than 1 takes the table's first index of that kind instead. Kind 1 is the
  // key tree {keys, row id}, kind 2 {keys, row id, table number} (a shape key stored as
  // its grid rectangle); kind 3 the grid index over the extent and cell count of the
  // parameters of the table's first grid index ("xmin", "ymin", "xmax", "ymax", "ncells";
  // without a count there is no grid). Empty for t out of range, a missing index section, and full-text
  // and routing indexes (opened by `open_fulltext_index` and `open_routing_index`). The
  // grid's errors pass on.
  column_index_t open_column_index(storage& store, server_trx* trx, int32_t t, int32_t kind) const;
  // The position of the table's first index of that kind, or -1.
  int32_t first_index_of_kind(int32_t kind) const;
  // Index t of the table when it has that kind; with t -1 the table's first index of that
  // kind; else null.
  const MultiIndexDef* index_of_kind(int32_t t, int32_t kind) const;

  // The full-text index t (kind 4; t -1: the table's first), its sub-tables opened in
  // `store` with "MAXID" from the definition's parameters. Null when the table has no
  // such index; a missing sub-table raises "NO SECT".
  std::unique_ptr<fulltext_index_t> open_fulltext_index(storage& store, server_trx* trx, int32_t t) const;
  // The routing index t (kind 5; t -1: the table's first) over the routed shape column's
  // tree and the table's first grid index, its sub-tables in `store`; `temp` takes its
  // temporary trees. Null when the table has no such index; the routing index's opening
  // errors pass on ("Routing table must have a spatial index", unit errors, ...).
  std::unique_ptr<routing_index_t> open_routing_index(storage& store, storage* temp, server_trx* trx,
                                                      int32_t t) const;

  // The index maker's view of the table, over the storage the table was loaded from.
  void set_storage(storage* store) { store_ = store; }
  std::u16string table_name() const override { return name_; }
  // The tree of the table's index of that definition name: a key tree, or the section tree
  // {rectangle, row id} of a grid index; null for another name, another kind, a missing
  // section, or a table not loaded from a storage.
  ABTreeEntry* open_index_tree(const std::u16string& index_name, server_trx* trx) override;

 private:
  TableDef() = default;
  ABTreeEntry* open_tree_of(storage& store, server_trx* trx, int32_t i) const;
  // Whether a row of column i holds a value (not null); walks the column's tree up to the
  // first such row, once per table.
  bool column_has_value(storage& store, server_trx* trx, int32_t i) const;
  // What makes the table's counter and column trees contradict each other ("next id", "ids
  // beyond the next id", "column trees differ"), or null; raises "column tree missing".
  const char* check_trees(storage& store, server_trx* trx) const;

  std::u16string section_name_;
  mutable std::recursive_mutex lock_;
  registry_entry_t* entry_ = nullptr;  // not owned: the storage's
  // Sections of column trees that a storage which may be written made on first use.
  mutable std::vector<std::unique_ptr<simple_sect_info_t>> column_sections_;
  mutable std::atomic<bool> trees_checked_{false};
  mutable std::atomic<const char*> trees_damage_{nullptr};  // what check_trees found
  // Per column: -1 not yet looked at, 0 no row holds a value, 1 a row does (under lock_).
  mutable std::vector<int8_t> column_has_value_;
  int64_t next_oid_ = 1;
  param_list_t meta_;
  std::vector<column_def_t> columns_;
  std::vector<MultiIndexDef*> indexes_;  // not owned: the catalogue owns every definition
  storage* store_ = nullptr;             // not owned
};

// What creating an index definition asks of the catalogue.
class index_catalog_t : public lonely_index_maker_t {
 public:
  virtual const TableDef* find_table(std::u16string_view name) const = 0;
  // True while a new definition may not take the name: the main storage holds a section of
  // that name, or the catalogue an object.
  virtual bool name_taken(std::u16string_view name) const = 0;

 protected:
  ~index_catalog_t() override = default;
};

class MultiIndexDef final : public SchemaObjDef, public sect_info_t {
 public:
  struct table_t {
    std::u16string name;
    std::u16string text;
    std::vector<std::u16string> columns;
  };
  // A definition to make: its name (empty: made up), parameter text and tables.
  struct description_t {
    std::u16string name;
    std::u16string params;
    std::vector<table_t> tables;
  };

  // Reads a form-260 or form-261 record of `length` bytes.
  static std::unique_ptr<MultiIndexDef> read_record(int32_t form, sess_t& body, uint32_t length);
  // A new definition (form 261) from a description, not yet attached:
  //   - the parameter text as given, and its parsed list;
  //   - key types: those of the first table's named columns, then 4 (object id) and 2
  //     (table number); "inexistent table in multiindex create" / "inexistent column in
  //     multiindex create" when a table or column of any table entry does not exist;
  //   - the name: the description's, else every table name followed by "$$", then "$$" and
  //     the type name of each key; "_" appended while the catalogue says it is taken;
  //   - the kind: the parameter "type" "freetext" gives 4 and makes the full-text index's
  //     sub-table definitions, "routing" 5 and the routing index's, through the catalogue's
  //     `create_lonely_index` (a refusal there raises "can't define index sub-tables");
  //     otherwise 1 for one table, 2 for several, 3 when the first key is a shape.
  static std::unique_ptr<MultiIndexDef> create(index_catalog_t& catalog, const description_t& description);

  // Registers the definition as a section of the storage.
  void attach(storage& store);
  registry_entry_t* entry() const { return entry_; }
  void set_entry(registry_entry_t* entry) { entry_ = entry; }

  int32_t kind() const override { return kSchemaIndexKind; }
  int32_t section_kind() const override { return form_; }
  const char16_t* section_name() const override { return name_.c_str(); }
  bool has_body() const override { return true; }
  void write_body(sess_t& out) const override;

  int32_t index_kind() const { return kind_; }
  // Key types without the trailing object id (4) and table number (2).
  int32_t key_count() const { return key_count_; }
  bool key_type(int32_t i, int32_t* out) const;
  const std::vector<int32_t>& key_types() const { return key_types_; }
  const std::vector<table_t>& tables() const { return tables_; }
  // The parameter text, under the definition's lock.
  std::u16string param_text() const;
  // One parameter's value (empty when missing; `found` tells), under the lock.
  std::u16string get_param(std::u16string_view name, bool* found = nullptr) const;
  // Sets one parameter under the lock and remakes the text from the list; true.
  bool set_param(std::u16string_view name, std::u16string_view value);

  // The locator description of a reply (request 23 and 24).
  void describe(cli_request_t& reply) const;

 private:
  MultiIndexDef() = default;
  void set_params_text();

  mutable std::recursive_mutex lock_;
  registry_entry_t* entry_ = nullptr;  // not owned: the storage's
  int32_t form_ = kIndexSection;
  int32_t kind_ = kKeyIndex;
  int32_t key_count_ = 0;
  std::vector<int32_t> key_types_;  // key_count_ types, then 4 and 2
  std::vector<table_t> tables_;
  param_list_t params_;
  std::u16string params_text_;
};

// A bare key layout of the full-text and routing indexes' sub-tables (section kind 262,
// schema object kind 259). Its registry record: name, key count, key types. A catalogue
// holds one from its creation until the database closes; a later opening keeps the record
// raw.
class LonelyIndexDef final : public SchemaObjDef, public sect_info_t {
 public:
  LonelyIndexDef(std::u16string_view name, int32_t key_count, const int32_t* key_types);

  int32_t kind() const override { return kSchemaIndexKind; }
  int32_t section_kind() const override { return kLonelyIndexSection; }
  const char16_t* section_name() const override { return name_.c_str(); }
  bool has_body() const override { return true; }
  void write_body(sess_t& out) const override;

  void attach(storage& store);
  registry_entry_t* entry() const { return entry_; }
  const std::vector<int32_t>& key_types() const { return key_types_; }

 private:
  std::vector<int32_t> key_types_;
  registry_entry_t* entry_ = nullptr;  // not owned: the storage's
};

}  // namespace qzd
