/*
 * Opens a map database, from a local file or through a server connection, and gives out its
 * tables, raster layers, project entries and free-text search. Open looks in a process-wide cache,
 * else connects, loads domains and metadata from the project entries, and caches the workspace
 * until Close deletes it. Datasets are opened on first request and owned by the workspace, so
 * their pointers die with it. Write and read_db_workspace archive what is needed to find or open a
 * workspace again. The locator runs a search through a prepared statement that is taken, used and
 * given back.
 */
#include "geodata/db_workspace.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/stream_archive.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/query/catalog_schema.h"
#include "geodata/db_raster_dataset.h"
#include "geodata/db_table.h"
#include "platform/file_system.h"

namespace Pexlor::GeoDatabase {

using sunvex::str_t;

namespace {

// The project entries through the named-object store of kind 1 ("$$Projects$$").
class ProjectTableEntries final : public ProjectEntrySource {
 public:
  explicit ProjectTableEntries(qzd::IConnection* connection) : store_(1, connection, 0) {}
  void First() override { store_.First(); }
  bool Next(named_entry& entry) override { return store_.Next(entry); }
  void Close() override { store_.Close(); }

 private:
  named_object_store store_;
};

std::unique_ptr<ProjectEntrySource> table_entries(qzd::IConnection* connection) {
  return std::make_unique<ProjectTableEntries>(connection);
}

void engine_connection(qzd::IConnection** out) {
  qzd::Connection* connection = nullptr;
  qzd::new_connection(&connection);
  *out = connection;
}

// The cache is keyed by path and key together: a workspace opened with one key is never
// handed out to a caller that gives another (or none).
using cache_key_t = std::pair<std::u16string, std::vector<uint8_t>>;

// A null key and a zero length both give an empty byte list, so either way of passing no key finds
// the same entry.
cache_key_t cache_key(const str_t& path, const uint8_t* key, int32_t key_length) {
  cache_key_t out{std::u16string(path.view()), {}};
  if (key != nullptr && key_length > 0) out.second.assign(key, key + key_length);
  return out;
}

struct workspace_globals_t {
  // Recursive, so that code reached while Open or Close holds the lock can call Open or CurrentMap
  // on the same thread without deadlock.
  std::recursive_mutex cache_lock;
  std::map<cache_key_t, DbWorkspace*> cache;
  DbWorkspace* current_map = nullptr;
  ProjectEntrySourceFactory entries = table_entries;
  ConnectionFactory connections = engine_connection;
};

workspace_globals_t& globals() {
  static workspace_globals_t g;
  return g;
}

bool is_server_path(std::u16string_view path) { return path.substr(0, 6) == u"qzd://"; }

}  // namespace

// A null factory brings back the built-in one. A workspace that already has its entry store keeps
// it, because FirstEntry asks the factory just when there is none.
void set_project_entry_source_factory(ProjectEntrySourceFactory factory) {
  globals().entries = factory != nullptr ? factory : table_entries;
}

void set_connection_factory(ConnectionFactory factory) {
  globals().connections = factory != nullptr ? factory : engine_connection;
}

// After the prefix, "alpha:5000/maps" gives host alpha, port 5000 and database maps; further
// slashes stay in the database name. Without a colon or a slash after it all three parts stay
// empty, and Connect takes an empty port to mean a local path.
ServerPath parse_server_path(std::u16string_view path) {
  ServerPath out;
  if (!is_server_path(path)) return out;
  const std::u16string_view rest = path.substr(6);
  const size_t colon = rest.find(u':');
  if (colon == std::u16string_view::npos) return out;
  const std::u16string_view after = rest.substr(colon + 1);
  const size_t slash = after.find(u'/');
  if (slash == std::u16string_view::npos) return out;
  out.host = rest.substr(0, colon);
  out.port = after.substr(0, slash);
  out.database = after.substr(slash + 1);
  return out;
}

// ---- opening and closing

DbWorkspace* DbWorkspace::Open(const str_t& path, const uint8_t* key, int32_t key_length, int64_t scan_from,
                               std::string* failure) {
  workspace_globals_t& g = globals();
  // The lock is held for the whole opening, so a second thread asking for the same path and key
  // waits and gets the cached workspace instead of opening another.
  std::lock_guard hold(g.cache_lock);
  const cache_key_t wanted = cache_key(path, key, key_length);
  const auto found = g.cache.find(wanted);
  if (found != g.cache.end()) return found->second;
  std::unique_ptr<DbWorkspace> workspace(new DbWorkspace());
  std::string why;
  // Kept apart from the text, because an exception with an empty message must still count as a
  // failure.
  bool failed = true;
  // Null on any failure: the engine's text exceptions, and the framework's errors of a
  // damaged entry ("MetaInfo", "WorkspaceDomains") or memory.
  try {
    if (!workspace->Connect(path, key, key_length, scan_from, &why)) {
      if (failure != nullptr) *failure = why;
      return nullptr;
    }
    workspace->LoadEntries();
    failed = false;
  } catch (const char* e) {
    why = e != nullptr ? e : "the engine failed";
  } catch (const Pexlor::GisException& e) {
    why = e.message.narrow();
  } catch (const Pexlor::UserMessageException& e) {
    why = e.message.narrow();
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (failed) {
    if (failure != nullptr) *failure = why.empty() ? std::string("the workspace did not open") : why;
    return nullptr;
  }
  DbWorkspace* made = workspace.release();
  g.cache.emplace(wanted, made);
  return made;
}

DbWorkspace::DbWorkspace() : locator_(this) {}

// connection_ takes over one reference, so one is added for it and the caller keeps its own. Such
// a workspace is not entered in the cache, so Close does nothing for it.
DbWorkspace::DbWorkspace(const str_t& path, qzd::IConnection* connection) : locator_(this), path_(path) {
  if (connection != nullptr) connection->add_ref();
  connection_.reset(connection);
}

bool DbWorkspace::Connect(const str_t& path, const uint8_t* key, int32_t key_length, int64_t scan_from,
                          std::string* failure) {
  // The key is copied because Close rebuilds the cache key from it and Write archives it, long
  // after the caller's buffer may be gone.
  if (key_length > 0 && key != nullptr) key_ = sunvex::blob_t(key, static_cast<size_t>(key_length));
  const ServerPath server = parse_server_path(path.view());
  if (server.port.empty()) {
    const std::string narrow = path.narrow();
    if (!platform::file_exists(narrow) || platform::is_directory(narrow)) {
      if (failure != nullptr) *failure = "no such file";
      return false;
    }
  }
  path_ = path;
  remote_ = 0;
  try {
    if (!server.port.empty()) {
      globals().connections(connection_.out());
      if (!connection_) throw "no connection";
      connection_->set_param(u"Server", server.host.c_str());
      connection_->set_param(u"Port", server.port.c_str());
      connection_->set_param(u"Protocol", u"tcp");
      connection_->connect(server.database.c_str());
      remote_ = 1;
    } else {
      qzd::install_query_language();
      engine_ = std::make_unique<qzd::db_handle_t>();
      const std::u16string wide(path.view());
      qzd::storage_params_t params;
      params.path = path;
      if (key != nullptr && key_length > 0) {
        params.key = key;
        params.key_length = key_length;
      }
      params.scan_from = scan_from;
      params.buffer_count = 0;
      params.initial_page_count = 0;
      params.page_size = 0;
      engine_->open_params(params);
      globals().connections(connection_.out());
      if (!connection_) throw "no connection";
      connection_->connect(wide.c_str());
    }
  } catch (const char* e) {
    // The connection is let go before the engine closes, as in the destructor. Other exception
    // types pass to Open, where destroying the workspace does the same.
    if (failure != nullptr) *failure = e != nullptr ? e : "the engine failed";
    connection_.reset();
    if (engine_) engine_->close_if_open();
    engine_.reset();
    return false;
  }
  return true;
}

// Entries are visited in store order until MetaInfo, which ends the walk, or the last row. A body
// has to be read before NextEntry, which empties it for the next one.
void DbWorkspace::LoadEntries() {
  FirstEntry();
  if (!NextEntry()) return;
  // Bounded by the rows of the project table: each step reads one.
  for (;;) {
    const str_t* name = EntryName();
    if (name->compare(str_t(u"MetaInfo"), false) == 0) {
      StreamArchive archive(current_entry_.Body);
      MetaInfo().Read(archive);
      break;
    }
    if (name->view() == u"WorkspaceDomains") {
      StreamArchive archive(current_entry_.Body);
      read_domain_set(domains_, archive);
    }
    if (!NextEntry()) break;
  }
  EndEntries();
}

DbWorkspace::~DbWorkspace() {
  // What hangs on the connection goes first: the kept statement, the entry store, then the
  // datasets with their selects and record sets. After that the connection is ended and released,
  // and the engine is closed last.
  locator_.Forget();
  if (entry_store_) entry_store_->Close();
  entry_store_.reset();
  tables_.clear();
  rasters_.clear();
  if (connection_) {
    try {
      connection_->disconnect();
    } catch (const char*) {
    }
  }
  connection_.reset();
  if (engine_) engine_->close_if_open();
}

// Deletes the workspace itself, so pointers that Open gave to other callers, and datasets opened
// from it, are dead afterwards. Comparing with this keeps a call on an uncached workspace from
// removing a cached one of the same path and key.
void DbWorkspace::Close() {
  workspace_globals_t& g = globals();
  std::lock_guard hold(g.cache_lock);
  const auto found = g.cache.find(cache_key(path_, key_.data(), static_cast<int32_t>(key_.size())));
  if (found == g.cache.end() || found->second != this) return;
  g.cache.erase(found);
  if (g.current_map == this) g.current_map = nullptr;
  delete this;
}

DbWorkspace* DbWorkspace::CurrentMap() {
  std::lock_guard hold(globals().cache_lock);
  return globals().current_map;
}

void DbWorkspace::SetCurrentMap(DbWorkspace* workspace) {
  std::lock_guard hold(globals().cache_lock);
  globals().current_map = workspace;
}

void* DbWorkspace::QueryType(int32_t id) {
  switch (id) {
    case geo_type_ids::kDbWorkspace:
    case geo_type_ids::kWorkspace: return this;
    case geo_type_ids::kFreeTextLocator: return &locator_;
    case geo_type_ids::kDomainSet: return &domains_;
    case type_ids::kPropertyHolder: return &meta_;
    default: return nullptr;
  }
}

// ---- datasets

Dataset* DbWorkspace::OpenDataset(const str_t& name, int32_t kind) {
  // The lock is held while a dataset opens, and DbRasterDataset::Open calls back here for its tile
  // table, so the lock must admit the same thread twice. Kinds 1 and 2 share one map: whichever
  // came first decides the object returned for both. Rasters have their own map, as a raster and
  // its tile table bear the same name.
  platform::CriticalSectionLock hold(lock_);
  const std::u16string key(name.view());
  if (kind == 8) {
    const auto found = rasters_.find(key);
    if (found != rasters_.end()) return found->second.get();
  } else {
    const auto found = tables_.find(key);
    if (found != tables_.end()) return found->second.get();
  }
  try {
    if (kind == 1 || kind == 2) {
      auto table = std::make_unique<DbTable>(this, name, kind);
      if (!table->Open()) return nullptr;
      return tables_.emplace(key, std::move(table)).first->second.get();
    }
    if (kind == 8) {
      auto raster = std::make_unique<DbRasterDataset>(this, name);
      if (!raster->Open()) return nullptr;
      return rasters_.emplace(key, std::move(raster)).first->second.get();
    }
  } catch (const char*) {
  }
  return nullptr;
}

// ---- project entries

void DbWorkspace::FirstEntry() {
  current_entry_.Body = qzd::blob_io_t();
  if (!entry_store_) entry_store_ = globals().entries(connection_.get());
  entry_store_->First();
}

bool DbWorkspace::NextEntry() {
  current_entry_.Body = qzd::blob_io_t();
  return entry_store_ && entry_store_->Next(current_entry_);
}

void DbWorkspace::EndEntries() { current_entry_.Body = qzd::blob_io_t(); }

// ---- persistence

void DbWorkspace::Write(Archive& archive) {
  const bool current = CurrentMap() == this;
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_u8(archive, current ? 1 : 0);
  archive_write_string(archive, path_);
  // The current map is archived without its key, as the reader takes CurrentMap for it instead of
  // opening the path.
  if (current) archive_write_bytes(archive, nullptr, 0);
  else archive_write_bytes(archive, key_.data(), static_cast<uint32_t>(key_.size()));
  end_chunk_write(chunk);
}

void DbWorkspace::Read(Archive&) { throw GisNotImplementedException(); }

Workspace* read_db_workspace(Archive& archive) {
  // Fields are read in the order Write puts them, path and key even when unused, so that the chunk
  // is consumed. The result is null for a server path not flagged as current, for a failed
  // opening, and when the flag is 1 but no current map is set.
  const ChunkMarker chunk = begin_chunk_read(archive);
  const uint8_t current = archive_read_u8(archive);
  const str_t path = archive_read_string(archive);
  const sunvex::blob_t key = archive_read_blob(archive);
  Workspace* workspace = nullptr;
  if (current == 1) workspace = DbWorkspace::CurrentMap();
  else if (!is_server_path(path.view()))
    workspace = DbWorkspace::Open(path, key.data(), static_cast<int32_t>(key.size()));
  end_chunk_read(chunk);
  return workspace;
}

// ---- free-text locator

void DbWorkspace::ReadLocatorTables() {
  locator_fields_.clear();
  locator_tables_.clear();
  FieldDef text;
  text.Name = u"TEXT";
  text.Alias = u"Text";
  text.Type = static_cast<int32_t>(FieldType::String);
  text.System = 1;
  locator_fields_.push_back(text);
  const char16_t* const names[3][2] = {{u"OID", u"Object ID"}, {u"TABID", u"Table ID"}, {u"SCORE", u"Score"}};
  for (const auto& n : names) {
    FieldDef f;
    f.Name = n[0];
    f.Alias = n[1];
    f.Type = static_cast<int32_t>(FieldType::Integer);
    f.Length = 4;
    f.Computed = 0;
    f.Nullable = 0;
    f.System = 1;
    locator_fields_.push_back(f);
  }
  if (!connection_) return;
  qzd::ref_holder<qzd::IEnum> locators;
  connection_->list_locators(locators.out(), u"");
  if (!locators) return;
  locators->reset();
  qzd::IRefCnt* object = nullptr;
  while (locators->next(&object)) {
    auto* locator = dynamic_cast<qzd::ILocator*>(object);
    // The first locator of kind 4 is taken and the walk ends with it, so positions in
    // locator_tables_ equal its own table numbers, which TableAt and ReadHits rely on.
    if (locator == nullptr || locator->kind() != 4) continue;
    locator_name_ = locator->name();
    for (int32_t i = 0; i < locator->table_count(); ++i) {
      LocatorTable table;
      table.Index = i;
      table.Name = locator->table_name(i);
      for (int32_t j = 0; j < locator->table_column_count(i); ++j) table.Columns.push_back(locator->table_column(i, j));
      locator_tables_.push_back(std::move(table));
    }
    break;
  }
  if (object != nullptr) object->release();
}

Table* DbWorkspace::DbLocator::TableAt(int32_t index) {
  const auto& tables = owner_->locator_tables_;
  if (index < 0 || static_cast<size_t>(index) >= tables.size()) return nullptr;
  Dataset* dataset = owner_->OpenDataset(tables[static_cast<size_t>(index)].Name, 2);
  return dataset != nullptr ? query_type<Table>(dataset, geo_type_ids::kTable) : nullptr;
}

namespace {

// The 32-bit integer of a record-set column; the engine's text exception otherwise.
int32_t int_column(qzd::IRecordSet& rs, int32_t column) {
  qzd::qzd_variant_t v;
  rs.get(column, v);
  return v.Get<int32_t>();
}

// The row id column: 64-bit row ids, or a 32-bit integer widened; the engine's text
// exception for any other type.
int64_t id_column(qzd::IRecordSet& rs, int32_t column) {
  qzd::qzd_variant_t v;
  rs.get(column, v);
  if (v.type() == qzd::variant_type::kInt64) return v.Get<int64_t>();
  return v.Get<int32_t>();
}

}  // namespace

void DbWorkspace::DbLocator::Search(const str_t& text, const str_t& clause, FreeTextResults& results,
                                    DrawProgress*) {
  results.clear();
  if (text.empty()) return;
  {
    // Two threads' first searches would otherwise fill the locator tables at once.
    platform::CriticalSectionLock hold(owner_->lock_);
    // An empty name is the mark of unread tables, so a database without such a locator is asked
    // again at each search.
    if (owner_->locator_name_.empty()) owner_->ReadLocatorTables();
  }
  qzd::IConnection* connection = owner_->connection_.get();
  if (connection == nullptr) return;

  // With a locator called names and an empty clause this gives: select "names"  where
  // ft_contains([char:par1]); The searched words go in as a parameter, which keeps the text the
  // same from search to search, so the prepared statement can be used again.
  std::u16string statement = u"select \"";
  statement += owner_->locator_name_.view();
  statement += u"\" ";
  statement += clause.view();
  statement += u" where ft_contains([char:par1]);";
  // The search's transaction and record set end inside ReadHits, before the statement is
  // given back for the next search; a search that fails lets its statement go.
  qzd::ref_holder<qzd::IHQuery> query(TakeStatement(statement));
  if (!query) return;
  ReadHits(*query.get(), text, results);
  GiveBack(std::move(statement), query.detach());
}

void DbWorkspace::DbLocator::ReadHits(qzd::IHQuery& query, const str_t& text, FreeTextResults& results) {
  qzd::IConnection* connection = owner_->connection_.get();
  // Declared before the record set, so that the record set is destroyed first and the transaction
  // after it.
  qzd::trx_ref_t transaction;
  connection->begin(transaction.out());
  qzd::recordset_ref_t rs(query.execute(transaction.get()));
  if (!rs) return;
  if (qzd::qzd_variant_t* param = rs->param_cell(0)) param->set_string(text);
  const size_t table_count = owner_->locator_tables_.size();
  // The lowest kept score, as last measured with the results full. With MaxResults 2, a MinScore
  // of 40 and scores 40, 70, 60, the 60 finds the set full, raises floor to 40, removes the 40 and
  // goes in. A following 50 passes the first test but meets a lowest of 60 and is skipped. At 100
  // reading stops, as just a score over 100 could still enter.
  int32_t floor = 0;
  // Bounded by the rows the engine returns.
  for (bool more = rs->execute(false); more && floor < 100; more = rs->next()) {
    const int32_t score = int_column(*rs.get(), 2);
    if (score >= MinScore && score > floor) {
      const int32_t table = int_column(*rs.get(), 0);
      if (table < 0 || static_cast<size_t>(table) >= table_count) break;
      const int64_t id = id_column(*rs.get(), 1);
      // The empty test guards std::prev when MaxResults is zero or less; one hit is then still
      // kept.
      if (static_cast<int64_t>(results.size()) >= MaxResults && !results.empty()) {
        const auto lowest = std::prev(results.end());
        floor = lowest->Score;
        if (score <= floor) continue;
        results.erase(lowest);
      }
      results.insert(FreeTextHit{table, id, score});
    }
  }
}

// Detaching hands the kept reference to the caller, so a search running at the same time finds
// none and prepares its own. Preparing happens outside the lock, and a null result means that no
// statement was made.
qzd::IHQuery* DbWorkspace::DbLocator::TakeStatement(const std::u16string& text) {
  {
    platform::CriticalSectionLock hold(statement_lock_);
    if (statement_ && statement_text_ == text) return statement_.detach();
  }
  qzd::ref_holder<qzd::IHQuery> query;
  owner_->connection_->prepare(query.out(), text.c_str(), false);
  return query.detach();
}

// Takes over the caller's reference. When two searches overlap, the later one given back replaces
// the other, and text and statement change together under the lock.
void DbWorkspace::DbLocator::GiveBack(std::u16string text, qzd::IHQuery* statement) {
  platform::CriticalSectionLock hold(statement_lock_);
  statement_.reset(statement);
  statement_text_ = std::move(text);
}

void DbWorkspace::DbLocator::Forget() {
  platform::CriticalSectionLock hold(statement_lock_);
  statement_.reset();
  statement_text_.clear();
}

}  // namespace Pexlor::GeoDatabase
