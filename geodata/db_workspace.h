// The workspace over one database of the embedded engine (type id 8000).
//
// Layers, identify, search, attachments and scripts open tables and rasters through it.
// It is also the map's free-text locator (3008), its domain set (3011) and, through its
// "MetaInfo" property set, a property holder (1011). Workspaces are cached process-wide by
// path (compared with case) and key together, so every opener of a database with the same
// key shares one workspace and one engine connection; the connection guards its own
// state, so render threads use it at once.
//
// Paths: a file (the database may sit at an offset inside a host file, found by the
// storage), or "qzd://HOST:PORT/DATABASE" for a server, which the in-process engine
// cannot reach; such a URL only ever comes from the caller, never from a stored reference.
//
// Stored reference (archive encoding of core/archive.h), chunk v1:
//   u8 1 when it is the current map's workspace, else 0 | path string | key: count + bytes
// The current map's key is never written (its byte 1 alone finds the workspace again).
//
// Project entries are the rows of "$$Projects$$" ({Name, Description, Body, object id});
// "MetaInfo" (name without regard to case) holds the property set, "WorkspaceDomains"
// (exact name) the domain set. Only entries before the first "MetaInfo" are examined.
//
// Free-text search: the first full-text locator of the connection; the statement
//   select "LOCATOR" CLAUSE where ft_contains([char:par1]);
// with the search text as parameter 1, rows {table index, object id, score}.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/blob.h"
#include "core/blob_io.h"
#include "core/property_set.h"
#include "core/str.h"
#include "db/catalog/engine_interfaces.h"
#include "geodata/domain.h"
#include "geodata/geodatabase.h"
#include "geodata/named_object_store.h"
#include "platform/sync.h"

namespace qzd {
class db_handle_t;
}

namespace Pexlor::GeoDatabase {

class DbTable;
class DbRasterDataset;
class DbWorkspace;

// Walks the rows of the project table: `First`, then `Next` until false. The workspace's
// own walker is the named-object store of kind 1; tests give entries of their own.
class ProjectEntrySource {
 public:
  virtual ~ProjectEntrySource() = default;
  virtual void First() = 0;
  // Reads the current row into the entry and advances; false when no row is left.
  virtual bool Next(named_entry& entry) = 0;
  virtual void Close() = 0;
};

// Makes the project-entry walker over a connection.
using ProjectEntrySourceFactory = std::unique_ptr<ProjectEntrySource> (*)(qzd::IConnection* connection);
void set_project_entry_source_factory(ProjectEntrySourceFactory factory);

// Makes the engine connection of a new workspace (tests give a fake engine's).
using ConnectionFactory = void (*)(qzd::IConnection** out);
void set_connection_factory(ConnectionFactory factory);

// A locator table: the hits' table index, the table's name and its searched columns.
struct LocatorTable {
  int32_t Index = 0;
  sunvex::str_t Name;
  std::vector<sunvex::str_t> Columns;
};

class DbWorkspace final : public Workspace {
 public:
  // The workspace of the path and key, from the cache or newly opened (a workspace opened
  // with another key, or none, is never handed out); null when the path is
  // neither an existing file nor a server URL with a port, or when the engine fails. The
  // engine's scan for the database in the file begins at byte `scan_from` (a multiple of
  // 16): a caller that knows where the database starts (the document loader) lets a
  // database far into a large host file be found. When it answers null and `failure` is
  // given, that receives why in the engine's words ("storage::Can't load registry",
  // "storage::illegal vendor key", ...), or "no such file" for a path that names none.
  static DbWorkspace* Open(const sunvex::str_t& path, const uint8_t* key, int32_t key_length,
                           int64_t scan_from = 0, std::string* failure = nullptr);

  // A workspace over a connection the caller made (not cached).
  DbWorkspace(const sunvex::str_t& path, qzd::IConnection* connection);
  ~DbWorkspace() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return geo_type_ids::kDbWorkspace; }

  void Write(Archive& archive) override;
  void Read(Archive& archive) override;  // throws GisNotImplementedException

  // Kind 1 or 2: a table; 8: a raster dataset; else null. Cached by name.
  Dataset* OpenDataset(const sunvex::str_t& name, int32_t kind) override;
  // Destroys the workspace when the cache holds it (the caller must not use it afterwards).
  void Close() override;

  void FirstEntry() override;
  bool NextEntry() override;
  void EndEntries() override;
  sunvex::str_t* EntryName() override { return &current_entry_.Name; }
  qzd::blob_io_t* EntryBody() override { return &current_entry_.Body; }

  FreeTextLocator& Locator() { return locator_; }
  DomainSet& Domains() { return domains_; }
  PropertySet& MetaInfo() { return meta_.properties(); }
  qzd::IConnection* Connection() const { return connection_.get(); }
  const sunvex::str_t& Path() const { return path_; }
  bool Remote() const { return remote_ != 0; }
  const std::vector<FieldDef>& LocatorFields() const { return locator_fields_; }
  const std::vector<LocatorTable>& LocatorTables() const { return locator_tables_; }

  // The workspace of the open map (set by the document loader).
  static DbWorkspace* CurrentMap();
  static void SetCurrentMap(DbWorkspace* workspace);

  // Reads MetaInfo and the domain set from the project entries.
  void LoadEntries();

 private:
  class DbLocator final : public FreeTextLocator {
   public:
    explicit DbLocator(DbWorkspace* owner) : owner_(owner) {}
    Table* TableAt(int32_t index) override;
    void Search(const sunvex::str_t& text, const sunvex::str_t& clause, FreeTextResults& results,
                DrawProgress* progress) override;
    // Releases the statement kept for the next search (before the connection goes).
    void Forget();

   private:
    // The search statement of `text`: the kept one when it is that statement's, else a
    // new one prepared on the connection (null when preparing fails). Each search has the
    // statement to itself until it gives it back.
    qzd::IHQuery* TakeStatement(const std::u16string& text);
    void GiveBack(std::u16string text, qzd::IHQuery* statement);
    // Runs the statement in a transaction of its own and keeps the best hits.
    void ReadHits(qzd::IHQuery& query, const sunvex::str_t& text, FreeTextResults& results);

    DbWorkspace* owner_;
    // One prepared search statement and its text, kept from search to search (compiling
    // it took about a fifth of a search); each run has a transaction of its own.
    platform::CriticalSection statement_lock_;
    std::u16string statement_text_;
    qzd::ref_holder<qzd::IHQuery> statement_;
  };

  DbWorkspace();
  // False when the path cannot be opened.
  // False with the engine's reason in `*failure` (when given).
  bool Connect(const sunvex::str_t& path, const uint8_t* key, int32_t key_length, int64_t scan_from,
               std::string* failure);
  void ReadLocatorTables();

  DbLocator locator_;
  DomainSet domains_;
  PropertyHolder meta_;
  std::unique_ptr<qzd::db_handle_t> engine_;
  qzd::ref_holder<qzd::IConnection> connection_;
  sunvex::str_t path_;
  uint8_t remote_ = 0;
  platform::CriticalSection lock_;  // dataset opening, the two dataset caches and the locator tables
  std::map<std::u16string, std::unique_ptr<DbTable>> tables_;
  std::map<std::u16string, std::unique_ptr<DbRasterDataset>> rasters_;
  std::unique_ptr<ProjectEntrySource> entry_store_;
  named_entry current_entry_;
  sunvex::blob_t key_;
  std::vector<FieldDef> locator_fields_;
  std::vector<LocatorTable> locator_tables_;
  sunvex::str_t locator_name_;
};

// Reads a stored workspace reference: the current map's workspace for byte 1, else the
// workspace of the stored file path and key (a server URL is refused: null).
Workspace* read_db_workspace(Archive& archive);

// The parts of a "qzd://HOST:PORT/DATABASE" path; all empty when a separator is missing or
// the path does not start with "qzd://".
struct ServerPath {
  std::u16string host, port, database;
};
ServerPath parse_server_path(std::u16string_view path);

}  // namespace Pexlor::GeoDatabase
