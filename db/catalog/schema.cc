#include "db/catalog/schema.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include <cstring>
#include <limits>
#include <set>
#include <algorithm>

#include "core/engine_error.h"
#include "db/catalog/request.h"
#include "db/catalog/select_cursor.h"
#include "db/catalog/write_cursor.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage_locator.h"
#include "platform/text_convert.h"

namespace qzd {

namespace {

std::string narrow_path(const std::u16string& path) {
  std::string out;
  for (char16_t c : path) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The text of a message word: a 0x25 cell, or empty for 0 and for any other word.
std::u16string_view word_text(cell_word_t word) {
  if (word >= -kBoxedLimit && word <= kBoxedLimit) return {};
  const void* cell = reinterpret_cast<const void*>(word);
  if (cell_type(cell) != kCellText) return {};
  return static_cast<const char16_t*>(cell);
}

uint32_t word_id(cell_word_t word) { return static_cast<uint32_t>(cell_int(word)); }

// The 0x21 cell a word addresses, with its entry count; null for anything else.
const cell_word_t* word_array(cell_word_t word, size_t* count) {
  *count = 0;
  if (word >= -kBoxedLimit && word <= kBoxedLimit) return nullptr;
  const auto* cell = reinterpret_cast<const cell_word_t*>(word);
  if (cell_type(cell) != kCellIntArray) return nullptr;
  *count = int_array_count(cell);
  return cell;
}

// The column names of a select: at most `stated` of the array's text cells.
std::vector<std::u16string> word_names(cell_word_t array, int32_t stated) {
  size_t count = 0;
  const cell_word_t* names = word_array(array, &count);
  std::vector<std::u16string> out;
  for (size_t i = 0; names && i < count && static_cast<int64_t>(i) < stated; ++i) {
    const std::u16string_view name = word_text(names[i]);
    if (name.empty()) raise_error("incorrect field name in select");
    out.emplace_back(name);
  }
  return out;
}

// The ids of a select by ids: int-pair cells (low, high), at most `stated` of them.
std::vector<int64_t> word_ids(cell_word_t array, int32_t stated) {
  size_t count = 0;
  const cell_word_t* cells = word_array(array, &count);
  std::vector<int64_t> out;
  for (size_t i = 0; cells && i < count && static_cast<int64_t>(i) < stated; ++i) {
    const cell_word_t w = cells[i];
    if (w >= -kBoxedLimit && w <= kBoxedLimit) continue;
    const void* cell = reinterpret_cast<const void*>(w);
    if (cell_type(cell) != kCellIntPair) continue;
    const auto* pair = static_cast<const uint32_t*>(cell);
    out.push_back(static_cast<int64_t>((static_cast<uint64_t>(pair[1]) << 32) | pair[0]));
  }
  return out;
}

// The extent of a select by extent: four 0x26 cells holding the bit patterns of xmin,
// ymin, xmax and ymax.
bool word_extent(cell_word_t array, double out[4]) {
  size_t count = 0;
  const cell_word_t* cells = word_array(array, &count);
  if (!cells || count < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const cell_word_t w = cells[i];
    if (w >= -kBoxedLimit && w <= kBoxedLimit) return false;
    const void* cell = reinterpret_cast<const void*>(w);
    if (cell_type(cell) != kCellInt64) return false;
    int64_t bits;
    std::memcpy(&bits, cell, sizeof bits);
    out[i] = std::bit_cast<double>(bits);
  }
  return true;
}

}  // namespace

Schema::Schema(const storage_params_t& params) : path_(params.path.c_str()) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Column trees are read through the codecs' coders.
  install_column_coders();
  try {
    storage_params_t p = params;
    p.create = false;
    if (p.buffer_count == 0) p.buffer_count = 1024;
    if (p.initial_page_count == 0) p.initial_page_count = 5;
    if (p.page_size == 0) p.page_size = 8192;
    main_ = new storage(this, p);
    cursor_base_.set_main_storage(main_);
    for (MultiIndexDef* index : locators_) {
      for (const MultiIndexDef::table_t& t : index->tables()) {
        TableDef* table = find_table(t.name);
        if (!table) raise_error("Attempt to create an index for unknown table");
        table->add_index(index);
        // A grid index and the table it indexes are read together: records that
        // contradict each other make the registry unreadable, never a grid over the
        // wrong extent (whose searches would miss rows).
        if (!table->grid_index_agrees(*index)) raise_error("storage::Can't load registry");
      }
    }
    // The records that have a twin in the trees are checked against it once, here: a grid
    // index's tree against its cell count, a tier's footprints against its Shape column's
    // extent (the names were checked as each table's record was read).
    for (TableDef* table : tables_) {
      if (!table->footprints_agree(*main_)) raise_error("storage::Can't load registry");
      for (const MultiIndexDef* index : table->indexes())
        if (!table->grid_tree_agrees(*main_, *index)) raise_error("storage::Can't load registry");
    }
    stub_ = std::make_unique<itf_gen_server_stub_t>(*this);
    if (server_itf_register(path_.c_str(), stub_.get(), this) != 0) {
      // The text outlives the throw on this thread alone.
      static thread_local char message[600];
      std::snprintf(message, sizeof message, "Interfaces startup failed:%s", narrow_path(path_).c_str());
      raise_error(message);
    }
    registered_ = true;
  } catch (...) {
    teardown();
    throw;
  }
}

Schema::~Schema() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  teardown();
}

void Schema::teardown() {
  // Every session still open closes as a client's would: its transactions roll back.
  std::vector<uint32_t> open_sessions;
  for (const auto& entry : sessions_) open_sessions.push_back(entry.first);
  for (uint32_t id : open_sessions) {
    try {
      close_session(&id);
    } catch (const char*) {
      // The end of the catalogue forgets what a failed rollback left.
    }
  }
  cursors_.clear();
  blobs_.clear();
  transactions_.clear();
  opened_fulltext_.clear();  // the trees go with the main storage
  sessions_.clear();
  if (registered_) {
    server_itf_unregister(path_.c_str());
    registered_ = false;
  }
  if (main_) {
    main_->close();
    main_->release();
    main_ = nullptr;
  }
  if (temp_) {
    temp_->close();
    temp_->release();
    temp_ = nullptr;
    // Only the file and the folder this catalogue created are deleted.
    ::unlink(storage_file_path(temp_path_).c_str());
    ::rmdir(temp_folder_.c_str());
  }
  tables_.clear();
  locators_.clear();
  by_name_.clear();
  objects_.clear();
}

bool Schema::load_registry_object(registry_entry_t& entry, int32_t length, sess_t& body) {
  if (length < 0) return false;
  const uint32_t size = static_cast<uint32_t>(length);
  if (entry.kind == kTableSection) {
    std::unique_ptr<TableDef> table = TableDef::read_record(body, size);
    entry.section = table.get();
    table->set_entry(&entry);
    // A record named otherwise than its section, or columns otherwise than their trees'
    // sections, would read another table's or another column's values.
    if (!table->names_agree()) raise_error("storage::Can't load registry");
    table->set_storage(entry.owner);
    if (!by_name_.emplace(table->name(), table.get()).second) raise_error("Such a table already exists");
    tables_.push_back(table.get());
    objects_.push_back(std::move(table));
    return true;
  }
  if (entry.kind == kIndexSection || entry.kind == kIndexSectionOld) {
    std::unique_ptr<MultiIndexDef> index = MultiIndexDef::read_record(entry.kind, body, size);
    entry.section = index.get();
    index->set_entry(&entry);
    if (!by_name_.emplace(index->name(), index.get()).second) raise_error("Can't load index record");
    locators_.push_back(index.get());
    objects_.push_back(std::move(index));
    return true;
  }
  return false;
}

storage& Schema::temp_storage() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (temp_) return *temp_;
  const char* folder = std::getenv("TMPDIR");
  std::string directory = folder && *folder ? folder : "/tmp";
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  // A folder of our own, made exclusively (mode 0700) under an unpredictable name: the
  // storage file inside it can be neither foreseen nor placed there by anyone else.
  std::string pattern = directory + "/trelmoss-XXXXXX";
  if (!::mkdtemp(pattern.data())) raise_error("Can't create storage");
  // The database file's name without folder and extension.
  std::u16string base = path_;
  const size_t slash = base.find_last_of(u"/\\");
  if (slash != std::u16string::npos) base.erase(0, slash + 1);
  const size_t dot = base.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0) base.erase(dot);
  if (base.empty()) base = u"db";
  const std::u16string file = platform::utf8_to_utf16(pattern) + u"/" + base + u".$$$";
  storage_params_t p;
  p.path = str_t(file.c_str());
  p.create = true;
  try {
    temp_ = new storage(nullptr, p);
  } catch (...) {
    ::unlink(storage_file_path(file).c_str());
    ::rmdir(pattern.c_str());
    throw;
  }
  temp_folder_ = pattern;
  temp_path_ = file;
  return *temp_;
}

TableDef* Schema::find_table(std::u16string_view name) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = by_name_.find(name);
  return it != by_name_.end() && it->second->kind() == kTableSection ? static_cast<TableDef*>(it->second) : nullptr;
}

MultiIndexDef* Schema::find_locator(std::u16string_view name) const {
  auto it = by_name_.find(name);
  // Bare key layouts (LonelyIndexDef) are objects of the same kind but no locators.
  return it != by_name_.end() && it->second->kind() == kSchemaIndexKind ? dynamic_cast<MultiIndexDef*>(it->second)
                                                                        : nullptr;
}

void Schema::list_tables(cli_request_t& reply) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  reply.write_int(static_cast<int32_t>(tables_.size()));
  for (const TableDef* table : tables_) table->describe(reply);
}

void Schema::describe_table(cli_request_t& reply, std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const TableDef* table = find_table(name);
  reply.write_int(table ? 1 : 0);
  if (table) table->describe(reply);
}

void Schema::list_locators(cli_request_t& reply) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  reply.write_int(static_cast<int32_t>(locators_.size()));
  for (const MultiIndexDef* index : locators_) index->describe(reply);
}

void Schema::get_locator(cli_request_t& reply, std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const MultiIndexDef* index = find_locator(name);
  reply.write_int(index ? 1 : 0);
  if (index) index->describe(reply);
}

void server_session_t::add_trx(catalog_trx_t& trx, uint32_t id) {
  if (trx.linked || has_trx(id)) raise_error("Busy trx in register");
  transactions.push_back(id);
  trx.linked = true;
}

bool server_session_t::remove_trx(catalog_trx_t& trx, uint32_t id) {
  if (!has_trx(id)) return false;
  std::erase(transactions, id);
  trx.linked = false;
  return true;
}

bool server_session_t::has_trx(uint32_t id) const {
  return std::find(transactions.begin(), transactions.end(), id) != transactions.end();
}

void server_session_t::note_statement_end(uint32_t id, bool committed) {
  ended_by_statement[id] = committed;
  // Ids grow: the first entry is the oldest.
  while (ended_by_statement.size() > kEndedKept) ended_by_statement.erase(ended_by_statement.begin());
}

bool server_session_t::take_statement_end(uint32_t id, bool* committed) {
  auto it = ended_by_statement.find(id);
  if (it == ended_by_statement.end()) return false;
  *committed = it->second;
  ended_by_statement.erase(it);
  return true;
}

bool Schema::name_taken(std::u16string_view name) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (by_name_.find(name) != by_name_.end()) return true;
  return main_ != nullptr && main_->find_section(std::u16string(name).c_str()) != nullptr;
}

void Schema::enter(std::unique_ptr<SchemaObjDef> object) {
  SchemaObjDef* made = object.get();
  if (!by_name_.emplace(made->name(), made).second) raise_error("Such a table already exists");
  if (auto* table = dynamic_cast<TableDef*>(made)) tables_.push_back(table);
  if (auto* index = dynamic_cast<MultiIndexDef*>(made)) locators_.push_back(index);
  objects_.push_back(std::move(object));
}

namespace {

// Removes a section a creation registered, dropping the tree made under it.
void remove_made_section(storage& store, registry_entry_t* entry, server_trx* trx) {
  if (entry == nullptr) return;
  root_desc_t& root = entry->root;
  ABTreeEntry* tree = root.tree;
  const uint32_t visible = storage::visible_root(root, trx);
  if (tree == nullptr && visible != 0) tree = store.find_tree(visible);
  if (tree != nullptr) {
    drop_tree(store, trx, tree);  // also removes the section
    return;
  }
  // A root page made for a tree that is no longer open: a new tree has only its root.
  for (uint32_t page : {root.private_root, root.committed_root}) {
    if (page != 0) page_buffers(store).delete_page(&page, trx);
  }
  if (root.owner != nullptr) root.owner->remove_record(&root);
  store.remove_section(entry);
}

}  // namespace

void Schema::forget_objects_since(size_t mark, server_trx* trx) {
  while (objects_.size() > mark) {
    SchemaObjDef* object = objects_.back().get();
    registry_entry_t* entry = nullptr;
    if (auto* index = dynamic_cast<MultiIndexDef*>(object)) {
      for (TableDef* table : tables_) table->remove_index(index);
      std::erase(locators_, index);
      entry = index->entry();
    } else if (auto* lonely = dynamic_cast<LonelyIndexDef*>(object)) {
      entry = lonely->entry();
    } else if (auto* table = dynamic_cast<TableDef*>(object)) {
      std::erase(tables_, table);
      entry = table->entry();
    }
    remove_made_section(*main_, entry, trx);
    auto named = by_name_.find(object->name());
    if (named != by_name_.end() && named->second == object) by_name_.erase(named);
    objects_.pop_back();
  }
}

template <class T>
T* Schema::attach_and_enter(std::unique_ptr<T> object) {
  T* made = object.get();
  made->attach(*main_);
  registry_entry_t* entry = made->entry();
  try {
    enter(std::move(object));
  } catch (...) {
    main_->remove_section(entry);
    throw;
  }
  return made;
}

TableDef* Schema::create_table(uint32_t, std::u16string_view name, int32_t count, const field_desc_t* fields,
                               std::u16string_view meta) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (find_table(name) != nullptr) raise_error("Such a table already exists");
  std::unique_ptr<TableDef> table = TableDef::from_descriptions(name, count, fields, meta);
  // The new table's sections may meet no section of the storage, nor any section another
  // table names (a column tree not made yet included).
  std::set<std::u16string, std::less<>> named;
  for (const TableDef* other : tables_)
    for (std::u16string& section : other->storage_section_names()) named.insert(std::move(section));
  table->check_sections_free([&](std::u16string_view section) {
    return named.count(section) != 0 || main_->find_section(std::u16string(section).c_str()) != nullptr;
  });
  const size_t mark = objects_.size();
  TableDef* made = attach_and_enter(std::move(table));
  // Its column trees are made at once, outside any transaction: a table checkpointed
  // before its first use reads back empty, and no transaction owns its roots.
  try {
    made->make_column_trees(*main_);
  } catch (...) {
    forget_objects_since(mark, nullptr);
    throw;
  }
  return made;
}

MultiIndexDef* Schema::create_index(uint32_t transaction, std::u16string_view table,
                                    const std::vector<std::u16string>& columns, std::u16string_view params) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (find_table(table) == nullptr) raise_error("Attempt to create an index for unknown table");
  MultiIndexDef::description_t description;
  description.params = params;
  description.tables.push_back({std::u16string(table), u"", columns});
  return create_multi_index(transaction, description);
}

MultiIndexDef* Schema::create_multi_index(uint32_t transaction, const MultiIndexDef::description_t& description) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  catalog_trx_t* t = this->transaction(transaction);
  const size_t mark = objects_.size();
  try {
    // The sub-table definitions of a full-text or routing index are made (and entered)
    // while the definition is made.
    MultiIndexDef* made = attach_and_enter(MultiIndexDef::create(*this, description));
    for (const MultiIndexDef::table_t& entry_table : made->tables()) find_table(entry_table.name)->add_index(made);
    return made;
  } catch (...) {
    forget_objects_since(mark, t ? &t->trx : nullptr);
    throw;
  }
}

bool Schema::create_lonely_index(const std::u16string& name, int32_t key_count, const int32_t* key_types) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (name.empty() || name_taken(name)) return false;
  attach_and_enter(std::make_unique<LonelyIndexDef>(name, key_count, key_types));
  return true;
}

bool Schema::withdraw_server() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!registered_) return true;
  // Refused while an instance is bound; a path no longer registered is gone already.
  if (server_itf_unregister(path_.c_str()) != 0 && server_itf_registered(path_.c_str())) return false;
  registered_ = false;
  return true;
}

bool Schema::checkpoint() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return main_ != nullptr && main_->checkpoint();
}

uint32_t Schema::new_session() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto session = std::make_unique<server_session_t>();
  const uint32_t id = handles_.add(handle_kind::session, session.get());
  if (id) sessions_.emplace(id, std::move(session));
  return id;
}

size_t Schema::client_session_count() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const auto& entry) { return entry.second->client; }));
}

void Schema::mark_client_session(uint32_t session) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = sessions_.find(session);
  if (it != sessions_.end()) it->second->client = true;
}

bool Schema::is_session(uint32_t session) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto* s = handles_.find_as<server_session_t>(session, handle_kind::session);
  return s && s->magic == server_session_t::kMagic;
}

bool Schema::close_session(uint32_t* session) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!session || !is_session(*session)) return false;
  const uint32_t id = *session;
  // What the session left open ends with it: a transaction no client can name any more
  // would hold its pages and trees from every other session until the catalogue closed.
  const std::vector<uint32_t> open = sessions_[id]->transactions;
  for (uint32_t trx : open) {
    uint32_t ending = trx;
    rollback(&ending);
  }
  std::vector<uint32_t> opened;
  for (const auto& [cursor_id, cursor] : cursors_)
    if (cursor->session == id) opened.push_back(cursor_id);
  for (uint32_t cursor_id : opened) close_cursor(cursor_id);
  handles_.remove(id, handle_kind::session);
  sessions_.erase(id);
  *session = 0;
  return true;
}

uint32_t Schema::begin_transaction(uint32_t session) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!is_session(session)) return 0;
  auto trx = std::make_unique<catalog_trx_t>(session);
  const uint32_t id = handles_.add(handle_kind::transaction, trx.get());
  if (!id) return 0;
  try {
    sessions_[session]->add_trx(*trx, id);
  } catch (...) {
    handles_.remove(id, handle_kind::transaction);
    throw;
  }
  transactions_.emplace(id, std::move(trx));
  return id;
}

catalog_trx_t* Schema::transaction(uint32_t trx) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto* t = handles_.find_as<catalog_trx_t>(trx, handle_kind::transaction);
  return t && t->magic == catalog_trx_t::kMagic ? t : nullptr;
}

bool Schema::foreign_transaction(uint32_t trx, uint32_t session) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const catalog_trx_t* t = transaction(trx);
  return t != nullptr && t->session != session;
}

void Schema::release_transaction(uint32_t id) {
  catalog_trx_t* t = transaction(id);
  if (!t) return;
  // Its cursors go with it, but for those that outlive it (prepared statements), which
  // only leave it.
  const std::vector<uint32_t> cursors = t->cursors;
  for (uint32_t c : cursors) {
    server_cursor_t* kept = cursor(c);
    if (kept && kept->outlives_transaction()) {
      std::erase(t->cursors, c);
      kept->transaction = 0;
      continue;
    }
    close_cursor(c);
  }
  auto s = sessions_.find(t->session);
  if (s != sessions_.end() && is_session(t->session)) s->second->remove_trx(*t, id);
  handles_.remove(id, handle_kind::transaction);
  transactions_.erase(id);
}

bool Schema::commit(uint32_t* trx) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  catalog_trx_t* t = trx ? transaction(*trx) : nullptr;
  if (!t) return false;
  const bool done = t->trx.commit();
  release_transaction(*trx);
  *trx = 0;
  return done;
}

bool Schema::rollback(uint32_t* trx) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  catalog_trx_t* t = trx ? transaction(*trx) : nullptr;
  if (!t) return false;
  // The pages it made or copied are given back; then its end forgets what is left.
  t->trx.rollback();
  release_transaction(*trx);
  *trx = 0;
  return true;
}

bool Schema::end_in_statement(uint32_t trx, bool commit) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  catalog_trx_t* t = transaction(trx);
  if (!t) return false;
  const uint32_t session = t->session;
  uint32_t id = trx;
  const bool committed = commit ? this->commit(&id) : (rollback(&id), false);
  if (is_session(session)) sessions_[session]->note_statement_end(trx, committed);
  return true;
}

bool Schema::end_for_client(uint32_t session, uint32_t trx, bool commit) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (transaction(trx) == nullptr) {
    bool committed = false;
    if (!is_session(session) || !sessions_[session]->take_statement_end(trx, &committed)) return false;
    if (committed == commit) return true;
    raise_error(committed ? kTransactionCommittedByStatement : kTransactionRolledBackByStatement);
  }
  return commit ? this->commit(&trx) : rollback(&trx);
}

uint32_t Schema::register_cursor(std::unique_ptr<server_cursor_t> cursor) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const uint32_t id = handles_.add(handle_kind::cursor, cursor.get());
  if (!id) return 0;
  if (catalog_trx_t* t = transaction(cursor->transaction)) t->cursors.push_back(id);
  cursors_.emplace(id, std::move(cursor));
  return id;
}

server_cursor_t* Schema::cursor(uint32_t id) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return handles_.find_as<server_cursor_t>(id, handle_kind::cursor);
}

std::shared_ptr<server_cursor_t> Schema::cursor_ref(uint32_t id) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!handles_.find_as<server_cursor_t>(id, handle_kind::cursor)) return nullptr;
  auto it = cursors_.find(id);
  return it == cursors_.end() ? nullptr : it->second;
}

bool Schema::set_statement_budget(uint32_t session, uint64_t steps, uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!is_session(session)) return false;
  server_session_t& s = *sessions_[session];
  s.statement_steps = steps;
  s.statement_bytes = bytes;
  return true;
}

void Schema::statement_budget(uint32_t session, uint64_t* steps, uint64_t* bytes) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *steps = 0;
  *bytes = 0;
  if (!is_session(session)) return;
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  *steps = it->second->statement_steps;
  *bytes = it->second->statement_bytes;
}

uint32_t Schema::register_blob(std::unique_ptr<blobio_t> blob) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const uint32_t id = handles_.add(handle_kind::blob, blob.get());
  if (id) blobs_.emplace(id, std::move(blob));
  return id;
}

blobio_t* Schema::blob(uint32_t id) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return handles_.find_as<blobio_t>(id, handle_kind::blob);
}

bool Schema::close_blob(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!handles_.remove(id, handle_kind::blob)) return false;
  blobs_.erase(id);
  return true;
}

const fulltext_opened_t* Schema::opened_fulltext(const MultiIndexDef* locator) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto it = opened_fulltext_.find(locator);
  return it == opened_fulltext_.end() ? nullptr : &it->second;
}

void Schema::keep_opened_fulltext(const MultiIndexDef* locator, const fulltext_opened_t& opened) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A writable database may drop or rebuild what an opening found.
  if (main_ == nullptr || !main_->is_read_only()) return;
  opened_fulltext_[locator] = opened;
}

size_t Schema::blob_count() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return blobs_.size();
}

size_t Schema::cursor_count() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return cursors_.size();
}

bool Schema::close_cursor(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  server_cursor_t* c = cursor(id);
  if (!c) return false;
  if (catalog_trx_t* t = transaction(c->transaction)) std::erase(t->cursors, id);
  handles_.remove(id, handle_kind::cursor);
  cursors_.erase(id);
  return true;
}

// ---- dispatcher ----

namespace {
std::atomic<statement_preparer_fn> g_statement_preparer{nullptr};
}  // namespace

void set_statement_preparer(statement_preparer_fn preparer) { g_statement_preparer.store(preparer); }

namespace {
std::atomic<const view_service_t*> g_view_service{nullptr};
}  // namespace

void set_view_service(const view_service_t* service) { g_view_service.store(service); }

bool itf_gen_server_stub_t::open_session(uint32_t* session) {
  *session = schema_.new_session();
  return *session != 0;
}

bool itf_gen_server_stub_t::close_session(uint32_t* session) { return schema_.close_session(session); }

bool itf_gen_server_stub_t::perform(cli_request_t& request) {
  cell_word_t* message = request.message();
  if (!message) return false;
  const size_t words = int_array_count(message);
  if (words < 3) return false;
  const int32_t kind = cell_int(message[0]);
  // The parameter values of an execute stay in the stream for the cursor to read.
  if (kind != static_cast<int32_t>(request_kind::execute_cursor)) request.reset();
  bool result = false;
  try {
    result = dispatch(kind, message, words, request);
  } catch (...) {
    request.rewind();
    throw;
  }
  request.rewind();
  return result;
}

bool itf_gen_server_stub_t::dispatch(int32_t kind, cell_word_t* message, size_t words, cli_request_t& request) {
  const uint32_t session = word_id(message[1]);
  uint32_t trx = word_id(message[2]);
  // A transaction is named only by the session that began it: another session's commit or
  // rollback of it answers false, any other request naming it is refused in words.
  if (trx != 0 && schema_.foreign_transaction(trx, session)) {
    if (kind == static_cast<int32_t>(request_kind::commit) || kind == static_cast<int32_t>(request_kind::rollback))
      return false;
    raise_error(kTransactionOfAnotherSession);
  }
  auto word = [&](size_t i) -> cell_word_t { return i < words ? message[i] : 0; };
  // A request that works in the transaction it names (opens a cursor in it, compiles or
  // runs in it) is refused when the catalogue does not hold that transaction: it has
  // ended (a commit or rollback came first), or it never was. It never runs without one
  // instead. A cursor's own record set is told that its transaction ended. Requests that
  // only read the catalogue, and those that end or close something, go on.
  auto held = [&](const char* refusal) -> uint32_t {
    if (trx != 0 && !schema_.transaction(trx)) raise_error(refusal);
    return trx;
  };
  switch (static_cast<request_kind>(kind)) {
    case request_kind::open_session: {
      uint32_t id = 0;
      if (open_session(&id)) schema_.mark_client_session(id);
      request.write_word(id);
      return true;
    }
    case request_kind::close_session: {
      uint32_t id = session;
      return schema_.close_session(&id);
    }
    case request_kind::begin: {
      const uint32_t id = schema_.begin_transaction(session);
      request.write_word(id);
      return true;
    }
    // True only when the session's transaction was ended (and, for a commit, committed).
    // One a statement of the session ended answers for how it ended.
    case request_kind::commit:
      return schema_.end_for_client(session, trx, true);
    case request_kind::rollback:
      return schema_.end_for_client(session, trx, false);
    case request_kind::list_tables:
      schema_.list_tables(request);
      return true;
    case request_kind::describe_table:
      schema_.describe_table(request, word_text(word(3)));
      return true;
    case request_kind::list_locators:
      schema_.list_locators(request);
      return true;
    case request_kind::get_locator:
      schema_.get_locator(request, word_text(word(3)));
      return true;
    case request_kind::prepare: {
      const uint32_t in_trx = held(kRequestTransactionEnded);
      const statement_preparer_fn preparer = g_statement_preparer.load();
      return preparer && preparer(schema_, session, in_trx, word_text(word(3)),
                                  cell_int(word(4)) != 0, request);
    }
    case request_kind::get_view: {
      const uint32_t in_trx = held(kRequestTransactionEnded);
      const view_service_t* views = g_view_service.load();
      if (views) views->get_view(schema_, session, in_trx, word_text(word(3)), request);
      else request.write_int(0);
      return true;
    }
    case request_kind::create_view: {
      const uint32_t in_trx = held(kRequestTransactionEnded);
      const view_service_t* views = g_view_service.load();
      return views && views->create_view(schema_, session, in_trx, word_text(word(3)),
                                         word_text(word(4)), word_text(word(5)));
    }
    case request_kind::open_insert:
    case request_kind::open_update:
    case request_kind::open_delete: {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      const uint32_t in_trx = held(kRecordSetTransactionEnded);
      const write_kind how = kind == static_cast<int32_t>(request_kind::open_insert)   ? write_kind::insert
                             : kind == static_cast<int32_t>(request_kind::open_update) ? write_kind::update
                                                                                       : write_kind::remove;
      auto cursor = std::make_unique<write_cursor_t>(schema_, in_trx, word_text(word(3)), how);
      cursor->session = session;
      request.write_word(schema_.register_cursor(std::move(cursor)));
      return true;
    }
    case request_kind::create_table: {
      // Words 5 and 6: the column count and the array of {name, type, meta} arrays; every
      // column's flags byte is 1. At most the array's entries are read.
      size_t count = 0;
      const cell_word_t* array = word_array(word(6), &count);
      std::vector<field_desc_t> fields;
      for (size_t i = 0; array && i < count && static_cast<int64_t>(i) < cell_int(word(5)); ++i) {
        size_t parts = 0;
        const cell_word_t* column = word_array(array[i], &parts);
        field_desc_t f;
        if (column && parts >= 1) f.name = str_t(std::u16string(word_text(column[0])).c_str());
        if (column && parts >= 2) f.type = cell_int(column[1]);
        if (column && parts >= 3) f.meta = str_t(std::u16string(word_text(column[2])).c_str());
        f.flags = 1;
        fields.push_back(std::move(f));
      }
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      schema_.create_table(held(kRequestTransactionEnded), word_text(word(3)), static_cast<int32_t>(fields.size()),
                           fields.data(), word_text(word(4)));
      return true;
    }
    case request_kind::create_index: {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      std::vector<std::u16string> names;
      size_t count = 0;
      const cell_word_t* array = word_array(word(5), &count);
      for (size_t i = 0; array && i < count && static_cast<int64_t>(i) < cell_int(word(4)); ++i)
        names.emplace_back(word_text(array[i]));
      return schema_.build_index(held(kRequestTransactionEnded), word_text(word(3)), names, word_text(word(6)));
    }
    case request_kind::alter_column_meta:
    case request_kind::alter_table_meta: {
      // The catalogue's copy changes; no storage is touched.
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      TableDef* table = schema_.find_table(word_text(word(3)));
      if (!table) return false;
      if (kind == static_cast<int32_t>(request_kind::alter_table_meta))
        table->alter_meta(word_text(word(4)));
      else
        table->alterFieldMeta(cell_int(word(5)), word_text(word(6)));
      return true;
    }
    case request_kind::open_select:
    case request_kind::open_select_ids: {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      const uint32_t in_trx = held(kRecordSetTransactionEnded);
      const std::vector<std::u16string> names = word_names(word(5), cell_int(word(4)));
      std::vector<int64_t> ids;
      if (kind == static_cast<int32_t>(request_kind::open_select_ids)) ids = word_ids(word(9), cell_int(word(8)));
      auto cursor = std::make_unique<select_cursor_t>(
          schema_, in_trx, word_text(word(3)), names,
          kind == static_cast<int32_t>(request_kind::open_select_ids) ? &ids : nullptr);
      cursor->session = session;
      request.write_word(schema_.register_cursor(std::move(cursor)));
      return true;
    }
    case request_kind::open_select_extent: {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      const uint32_t in_trx = held(kRecordSetTransactionEnded);
      const std::vector<std::u16string> names = word_names(word(5), cell_int(word(4)));
      // A missing extent reads as not-a-number, which the grid search refuses.
      std::array<double, 4> extent;
      if (!word_extent(word(7), extent.data())) extent.fill(std::numeric_limits<double>::quiet_NaN());
      auto cursor = std::make_unique<select_cursor_t>(schema_, in_trx, word_text(word(3)), names, extent);
      cursor->session = session;
      request.write_word(schema_.register_cursor(std::move(cursor)));
      return true;
    }
    case request_kind::read_blob: {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      blobio_t* blob = schema_.blob(word_id(word(3)));
      if (!blob) return false;
      if (cell_int(word(5)) != 0) blob->rewind();
      // Pieces of at most 4096 bytes, each an integer k and k raw bytes, up to the bytes
      // asked for (at most 1 MiB a request).
      int64_t wanted = std::clamp<int64_t>(cell_int(word(4)), 0, int64_t{1} << 20);
      uint8_t piece[blobio_t::kPieceSize];
      while (wanted > 0) {
        int32_t copied = 0;
        if (!blob->read_chunk(piece, static_cast<int32_t>(std::min<int64_t>(wanted, sizeof piece)), &copied) ||
            copied <= 0)
          break;
        request.write_int(copied);
        request.write_raw(piece, static_cast<size_t>(copied));
        wanted -= copied;
      }
      return true;
    }
    case request_kind::execute_cursor:
    case request_kind::next_batch: {
      const bool execute = kind == static_cast<int32_t>(request_kind::execute_cursor);
      // Word 4 of request 16: the rows the client takes from one reply (0 and 1: one).
      const int32_t rows = execute ? 1 : cell_int(word(4));
      std::shared_ptr<server_cursor_t> c;
      {
        std::lock_guard<std::recursive_mutex> guard(schema_.lock());
        c = schema_.cursor_ref(word_id(word(3)));
        if (!c || c->session != session) return false;
        // A run starts only in a transaction that is still held (a statement checks it
        // again when it attaches to it); the next rows of a run may name one that a
        // statement ended on its way.
        if (execute) held(kRecordSetTransactionEnded);
        if (!c->runs_user_code()) return execute ? c->execute(request) : c->fetch_rows(request, rows);
      }
      // A statement runs user code for as long as its text makes it: it takes the catalogue
      // lock around the catalogue steps it makes, not for its whole run, so that a loop in
      // one connection's statement does not hold up the others.
      std::lock_guard<std::mutex> running(c->run_lock);
      return execute ? c->execute(request) : c->fetch_rows(request, rows);
    }
    case request_kind::execute_ids: {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      // Another session's cursor, and a cursor that is no select, are refused as they are.
      auto* c = dynamic_cast<select_cursor_t*>(schema_.cursor(word_id(word(3))));
      if (!c || c->session != session) return false;
      held(kRecordSetTransactionEnded);
      return c->execute_ids(request, word_ids(word(6), cell_int(word(5))), cell_int(word(4)));
    }
    case request_kind::set_statement_budget: {
      // Words 3 and 4: the step and byte budgets of the session's statements (0 for the
      // defaults).
      return schema_.set_statement_budget(session, static_cast<uint32_t>(cell_int(word(3))),
                                          static_cast<uint32_t>(cell_int(word(4))));
    }
    case request_kind::close_cursor: {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      // Another session's cursor is refused and stays open.
      const server_cursor_t* c = schema_.cursor(word_id(word(3)));
      if (c && c->session != session) return false;
      if (c) schema_.close_cursor(word_id(word(3)));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qzd
