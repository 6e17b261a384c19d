// Stored views: named query-language queries kept as rows of the relation "$SYS_VIEWS$"
// (var "$SYS_VIEWS$" real relation {"NAME" CHARACTER, "TEXT" BLOB, "META" BLOB} KEY
// {"NAME"}). "TEXT" is the query without the leading "select " and the trailing ";",
// "META" the view's meta text, both stored as UTF-8 bytes with a terminating zero and read
// back as UTF-8.
//
// Looking a view up (request 26) compiles
//   select "$SYS_VIEWS$" where "NAME" = [char:name] ;
// runs it for the name and, for a row, compiles "select " + text + ";" as a statement the
// catalogue keeps as a cursor; the reply is int 1 and the view description:
//   wstr name, wstr query text, wstr meta, int column count and per column wstr name and
//   int type, int parameter count and per parameter wstr name and int type, raw word the
//   statement handle
// or int 0 (no such row, no views relation, or a text that no longer compiles).
// Creating one (request 27) fails with "Such a View already exists" for a known name and
// with the compile error of a text that does not compile; otherwise it runs
//   insert "$SYS_VIEWS$" tuple {"NAME"  [char:name], "META"  [blob:meta], "TEXT" [blob:text]};
// whose row goes to the table writer (a read-only database refuses it). Without the
// relation nothing is stored and the request answers false.
//
// On the client a view is an `ExtViewDef`: a prepared query over the view's statement
// (executing it gives a query-language record set) with its name and meta text.
#pragma once

#include <cstdint>
#include <string>

#include "db/catalog/engine_interfaces.h"

namespace qzd {

class Connection;
class ExtTTMQuery;
class cli_request_t;

class ExtViewDef final : public ref_counted<IView> {
 public:
  // Takes over one reference on the query.
  ExtViewDef(str_t name, str_t text, str_t meta, ExtTTMQuery* query);

  int32_t column_count() override;
  bool column_desc(int32_t i, field_desc_t& out) override;
  // Exact comparison of the column names.
  bool column_by_name(const char16_t* name, field_desc_t& out) override;
  bool set_columns(int32_t, const char16_t* const*) override { return false; }
  int32_t param_count() override;
  void check_param(int32_t, int32_t) override {}
  int32_t param_type(int32_t i) override;
  str_t param_name(int32_t i) override;
  int32_t kind() override { return kView; }
  IRecordSet* execute(Trx* transaction) override;
  IConnection* connection() override;
  uint32_t statement_handle() override;
  str_t name() override { return name_; }
  str_t meta() override { return meta_; }
  const str_t& text() const { return text_; }

 private:
  ~ExtViewDef() override;

  str_t name_;
  str_t text_;
  str_t meta_;
  ExtTTMQuery* query_;
};

// The view of a view description (after its int 1); null when it does not read.
IView* read_view_description(Connection& connection, cli_request_t& reply);

// Installs the view service of requests 26 and 27 and the connection's view reader.
void install_views();

}  // namespace qzd
