/*
 * Turns a table and a filter into a cursor with an executed query behind it, whose rows are either
 * read from a record set or passed to a row procedure. build_draw_query first tries a select the
 * table kept for the same columns; failing that, it opens the engine table, lists the columns and
 * hands over to run_query. That either selects by object ids or composes statement text with
 * draw_query_text. Throughout, the cursor's column names and types run in parallel, with a pseudo
 * column at index 0 ahead of the filter's fields. Error texts thrown by the engine are kept in the
 * cursor.
 */
#include "geodata/draw_query.h"

#include <charconv>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "core/field_types.h"
#include "core/str.h"
#include "db/catalog/engine_interfaces.h"
#include "db/query/builtin_registry.h"
#include "db/query/sqlwhere_driver.h"
#include "geodata/db_cursor.h"
#include "geodata/db_table.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "geodata/spatial_reference.h"
#include "platform/thread.h"

namespace Pexlor::GeoDatabase {

using sunvex::str_t;

namespace {

void append_ascii(std::u16string& out, std::string_view text) {
  // Going through unsigned char stops sign extension: where char is signed, byte 0xE9 would
  // otherwise become 0xFFE9.
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

// Names are put between quotes without escaping, so one that contains a quote cannot be written
// and draw_query_text refuses it.
bool quotable(std::u16string_view name) { return name.find(u'"') == std::u16string_view::npos; }

void append_quoted(std::u16string& out, std::u16string_view name) {
  out += u'"';
  out += name;
  out += u'"';
}

// Each number brings its own leading comma, so the box must follow a first argument. The order is
// xmin, ymin, xmax, ymax, and 12.5 is written as eleven spaces and "12.5".
void append_box(std::u16string& out, const sunvex::bbox_t& box) {
  const double numbers[4] = {box.xmin, box.ymin, box.xmax, box.ymax};
  for (double v : numbers) {
    out += u',';
    out += format_query_number(v, 15, 10);
  }
}

// clip_shape("N",E...,P)
void append_clip(std::u16string& out, const DrawQueryText& q, std::u16string_view name) {
  out += u"clip_shape(";
  append_quoted(out, name);
  append_box(out, q.extent);
  out += u',';
  out += format_query_number(q.precision);
  out += u')';
}

}  // namespace

// The margin is added on both sides, so the width and height each grow by twice the margin's
// share. An extent of no width stays that way.
sunvex::bbox_t grow_for_reprojection(const sunvex::bbox_t& extent) {
  sunvex::bbox_t grown = extent;
  const double dx = (extent.xmax - extent.xmin) * kReprojectionClipMargin;
  const double dy = (extent.ymax - extent.ymin) * kReprojectionClipMargin;
  grown.xmin -= dx;
  grown.xmax += dx;
  grown.ymin -= dy;
  grown.ymax += dy;
  return grown;
}

// The comparisons are strict, so touching a limit already fails. Longitudes -179.9 to 179.9 give a
// dx of about 0.216, which reaches -180.116, and the answer is false.
bool clips_within_longlat(const sunvex::bbox_t& extent) {
  // The area clipper leads rings around corner points 0.0002 of the width and height
  // beyond the rectangle; three times that leaves room.
  const double dx = (extent.xmax - extent.xmin) * 0.0006, dy = (extent.ymax - extent.ymin) * 0.0006;
  return extent.xmin - dx > -180 && extent.xmax + dx < 180 && extent.ymin - dy > -90 && extent.ymax + dy < 90;
}

// The width only pads on the left; a longer number is written whole. A negative precision means 6,
// and a number that does not fit the buffer gives an empty string.
std::u16string format_query_number(double value, int width, int precision) {
  char digits[64];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision < 0 ? 6 : precision);
  std::u16string out;
  if (error != std::errc()) return out;
  const auto length = static_cast<int>(end - digits);
  if (width > length) out.assign(static_cast<size_t>(width - length), u' ');
  append_ascii(out, std::string_view(digits, static_cast<size_t>(length)));
  return out;
}

// Every name is checked before any text is written, so false leaves `out` empty. The where text
// and the callback name go in as they stand: the caller must supply them in the engine's own
// syntax.
bool draw_query_text(const DrawQueryText& q, std::u16string& out) {
  out.clear();
  bool names_ok = quotable(q.table) && quotable(q.geometry) && quotable(q.oid_field);
  for (const auto& f : q.fields) names_ok = names_ok && quotable(f);
  if (!names_ok) return false;

  out += u"select ";
  append_quoted(out, q.table);
  out += u' ';
  if (q.spatial) {
    out += u" where sp_overlap(";
    append_quoted(out, q.geometry);
    append_box(out, q.rectangle);
    out += u')';
    // The parentheses keep the whole clause as one operand beside the overlap test, even when it
    // contains an OR.
    if (!q.where.empty()) {
      out += u" and (";
      out += q.where;
      out += u") ";
    }
  } else if (!q.where.empty()) {
    out += u" where ";
    out += q.where;
  }
  // This part opens with AND, so a condition must already stand before it; run_query handles ids
  // without a WHERE clause separately. Ids 3 and 7 on a field OID give AND ("OID" = 3 OR "OID" =
  // 7).
  if (!q.ids.empty()) {
    out += u" AND (";
    for (size_t i = 0; i < q.ids.size(); ++i) {
      if (i > 0) out += u" OR ";
      append_quoted(out, q.oid_field);
      out += u" = ";
      append_ascii(out, std::to_string(q.ids[i]));
    }
    out += u')';
  }
  // Only the geometry column is ever wrapped in the clip call. An empty geometry name matches no
  // field, so such a query returns its columns unchanged.
  const auto clipped = [&q](const std::u16string& name) {
    return q.clip && !q.geometry.empty() && name == q.geometry;
  };
  // Without a callback each field is assigned to its own name, so a clipped shape still comes back
  // under the geometry column's name.
  if (q.callback.empty()) {
    out += u"chew {";
    for (size_t i = 0; i < q.fields.size(); ++i) {
      const std::u16string& name = q.fields[i];
      out += i == 0 ? u' ' : u',';
      append_quoted(out, name);
      out += u":=";
      if (clipped(name)) append_clip(out, q, name);
      else append_quoted(out, name);
    }
    out += u" }; ";
  } else {
    out += u"{ ";
    for (size_t i = 0; i < q.fields.size(); ++i) {
      if (i > 0) out += u", ";
      append_quoted(out, q.fields[i]);
    }
    out += u" } chew { \"ret\" integer } hook \"row\" { call ";
    out += q.callback;
    // The handle is the first argument and the fields follow in order, matching the parameters
    // build_draw_query registers, where the pseudo column comes first.
    out += u'(';
    append_ascii(out, std::to_string(q.handle));
    for (const auto& name : q.fields) {
      out += u", ";
      if (clipped(name)) append_clip(out, q, name);
      else append_quoted(out, name);
    }
    out += u"); };";
  }
  return true;
}

// The thread id keeps threads that draw at the same time from sharing a procedure name; thread 12
// gets my_callback_12. Later queries on one thread use the same name again.
std::u16string row_callback_name() {
  std::u16string name = u"my_callback_";
  append_ascii(name, std::to_string(platform::current_thread_id()));
  return name;
}

namespace {

// Object ids without a WHERE clause, and no row hook: the table's select by ids.
bool selects_ids_only(const QueryFilter& filter, RowCallback* callback) {
  return callback == nullptr && !filter.ObjectIds.empty() && filter.WhereClause.empty();
}

// Fills the cursor's record set; throws the engine's text exceptions.
void run_query(DbCursor& cursor, DbTable& table, qzd::ITable* engine_table, QueryFilter& filter,
               const std::u16string& callback_name) {
  std::vector<std::u16string> fields;
  // Starts at 1 to leave out the pseudo column, which the engine's table does not have.
  for (size_t i = 1; i < cursor.column_names.size(); ++i) fields.emplace_back(cursor.column_names[i].view());

  if (!filter.ObjectIds.empty() && filter.WhereClause.empty()) {
    if (engine_table == nullptr) return;
    const std::vector<int64_t> ids(filter.ObjectIds.begin(), filter.ObjectIds.end());
    qzd::query_ref_t query;
    engine_table->new_select_by_ids(query.out(), ids.data(), static_cast<int32_t>(ids.size()));
    if (!query) return;
    // These pointers refer to the strings in `fields`, which must stay unchanged until set_columns
    // has returned.
    std::vector<const char16_t*> names;
    for (const auto& f : fields) names.push_back(f.c_str());
    query->set_columns(static_cast<int32_t>(names.size()), names.data());
    cursor.record_set.reset(query->execute(nullptr));
    if (auto* settable = dynamic_cast<qzd::ids_settable_t*>(query.get()); settable != nullptr && callback_name.empty()) {
      // Kept by the table for the next cursor of these columns, only once this select has
      // run: another thread's cursor may take it at once and give it other ids.
      auto kept = std::make_unique<DbTable::IdsSelect>();
      kept->connection = cursor.connection.get();
      // The pseudo column is left out here too, because the kept select is looked up by the
      // filter's fields alone and build_draw_query puts the pseudo column back.
      kept->columns.assign(cursor.column_names.begin() + 1, cursor.column_names.end());
      kept->types.assign(cursor.column_types.begin() + 1, cursor.column_types.end());
      // The local holder gives up its reference on return, so the kept select needs one of its
      // own. `settable` is the same object seen through another interface and adds no reference.
      query->add_ref();
      kept->query.reset(query.get());
      kept->ids = settable;
      table.GiveBackIdsSelect(std::move(kept));
    }
    return;
  }

  DrawQueryText q;
  q.table = table.Name().view();
  auto* spatial = query_type<SpatialFilter>(&filter, geo_type_ids::kSpatialFilter);
  if (spatial != nullptr) q.geometry = spatial->GeometryField.view();
  else if (table.HasGeometry()) q.geometry = table.ShapeFieldName().view();
  if (!filter.WhereClause.empty()) {
    qzd::SQLWhereDriver translator;
    translator.set_input(filter.WhereClause.view());
    // A clause the translator rejects selects nothing rather than everything.
    if (!translator.translate(q.where)) return;
  }
  q.spatial = spatial != nullptr;
  if (spatial != nullptr) q.rectangle = spatial->Rectangle;
  q.ids.assign(filter.ObjectIds.begin(), filter.ObjectIds.end());
  q.oid_field = table.OIDFieldName().view();
  q.fields = std::move(fields);
  q.clip = filter.ClipApplies();
  q.extent = filter.Extent;
  // ChooseTargetReference must have run by now. The extent is grown before the test because
  // growing may itself push it past the longitude and latitude limits; when it does, shapes are
  // fetched whole instead of clipped.
  if (q.clip && cursor.target_reference != nullptr) {
    q.extent = grow_for_reprojection(q.extent);
    const SpatialReference* source = cursor.SpatialReference();
    if (source != nullptr && source->IsGeographic() && !clips_within_longlat(q.extent)) q.clip = false;
  }
  q.precision = filter.ClipPrecision;
  q.callback = callback_name;
  q.handle = cursor.handle;
  std::u16string text;
  // A name that cannot be quoted ends here with no record set and no error text.
  if (!draw_query_text(q, text)) return;

  qzd::ref_holder<qzd::IHQuery> query;
  cursor.connection->prepare(query.out(), text.c_str(), false);
  if (!query) return;
  cursor.record_set.reset(query->execute(nullptr));
}

}  // namespace

// Null comes back only when the cursor itself cannot be made. An engine error text still yields a
// cursor, without rows and with the text kept, so callers must look at the error before treating
// it as an empty result.
DbCursor* build_draw_query(DbTable* table, QueryFilter* filter, RowCallback* callback) {
  DbCursor* cursor = table->MakeCursor<DbCursor>(filter, table, callback);
  if (cursor == nullptr) return nullptr;

  std::u16string callback_name;
  if (callback != nullptr) callback_name = row_callback_name();
  qzd::IConnection* connection = table->Owner()->Connection();
  // Connection() hands out a plain pointer, while the cursor's holder releases a reference when it
  // goes. Without this add_ref that release would use up the workspace's own reference.
  if (connection != nullptr) connection->add_ref();
  cursor->connection.reset(connection);
  if (connection == nullptr || filter == nullptr) return cursor;

  if (selects_ids_only(*filter, callback)) {
    // The select made for the same columns before, given these ids: no table, column or
    // query lookups.
    std::vector<str_t> columns(filter->SubFields.begin(), filter->SubFields.end());
    // Taking the select removes it from the table, so this cursor has it alone while it changes
    // the ids and runs it.
    if (std::unique_ptr<DbTable::IdsSelect> kept = table->TakeIdsSelect(connection, columns)) {
      cursor->column_names.emplace_back(u"cursor_ctx_pointer");
      cursor->column_types.push_back(3);
      cursor->column_names.insert(cursor->column_names.end(), kept->columns.begin(), kept->columns.end());
      cursor->column_types.insert(cursor->column_types.end(), kept->types.begin(), kept->types.end());
      cursor->ChooseTargetReference();
      const std::vector<int64_t> ids(filter->ObjectIds.begin(), filter->ObjectIds.end());
      try {
        // The record set a cursor of these columns left takes the ids with one request;
        // otherwise (none kept, or it cannot) the select runs again.
        qzd::recordset_ref_t reused(kept->record_set.detach());
        // The pointer is cleared along with the detached record set, so the kept select goes back
        // without a link to rows that now belong to this cursor. It is used only when a record set
        // was there.
        qzd::ids_reselectable_t* reselect = std::exchange(kept->reselect, nullptr);
        if (reused && reselect->reselect(ids.data(), static_cast<int32_t>(ids.size()))) {
          cursor->record_set.reset(reused.detach());
        } else {
          reused.reset();
          kept->ids->set_ids(ids.data(), static_cast<int32_t>(ids.size()));
          cursor->record_set.reset(kept->query->execute(nullptr));
        }
        // Reached only when neither way of selecting threw.
        cursor->ids_select_table = table;
      } catch (const char* e) {
        cursor->record_set.reset();
        cursor->KeepError(e);
      }
      // Handed back after success and failure alike, but only once the select has run, since the
      // next taker may set other ids at once.
      table->GiveBackIdsSelect(std::move(kept));
      return cursor;
    }
  }

  qzd::table_ref_t engine_table;
  try {
    connection->open_table(engine_table.out(), table->Name().c_str());
  } catch (const char* e) {
    cursor->KeepError(e);
    return cursor;
  }

  cursor->column_names.emplace_back(u"cursor_ctx_pointer");
  cursor->column_types.push_back(3);
  for (const str_t& name : filter->SubFields) {
    qzd::field_desc_t desc;
    // The open may leave no table without throwing, hence the test here and the one in run_query.
    if (engine_table) engine_table->column_by_name(name.c_str(), desc);
    // The row ids are no column of the table: their pseudo column carries the row-id code,
    // so that the row procedure's argument takes the id as the select hands it over.
    if (desc.type == 0 && name.compare(table->OIDFieldName(), false) == 0) desc.type = static_cast<int32_t>(qzd::field_type::kObjectId);
    cursor->column_names.push_back(name);
    cursor->column_types.push_back(desc.type);
  }

  cursor->ChooseTargetReference();

  // Registration and the handle must precede run_query, whose statement text names the procedure
  // and contains the handle. The parameters point into the column names, which are complete by
  // now, and `values` gets one slot for each parameter, including the pseudo column.
  if (callback != nullptr) {
    std::vector<qzd::builtin_param_t> params;
    for (size_t i = 0; i < cursor->column_names.size(); ++i)
      params.push_back({cursor->column_names[i].c_str(), cursor->column_types[i]});
    qzd::builtin_register(callback_name, qzd::kBuiltinProcedure, 2, params, db_cursor_row_procedure);
    cursor->values.resize(cursor->column_names.size());
    cursor->RegisterHandle();
  }

  try {
    run_query(*cursor, *table, engine_table.get(), *filter, callback_name);
  } catch (const char* e) {
    // The cursor has no rows; the error stays for the caller (a damaged page met by the
    // query's first read is not an empty answer).
    cursor->record_set.reset();
    cursor->KeepError(e);
  }
  return cursor;
}

}  // namespace Pexlor::GeoDatabase
