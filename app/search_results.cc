#include "app/search_results.h"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>

#include "core/edit_distance.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "core/variant.h"
#include "map/feature_layer.h"
#include "map/layer_collection.h"
#include "map/map_object.h"
#include "map/map_type_ids.h"
#include "ui/mapwindow/map_host.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::App {

using Pexlor::GeoDatabase::FreeTextHit;
using Pexlor::GeoDatabase::FreeTextLocator;
using Pexlor::GeoDatabase::FreeTextResults;
using Pexlor::GeoDatabase::Table;
using sunvex::str_t;

namespace {

constexpr size_t kCompareUnits = 256;

// Whether the row's other columns than its name read (the name itself is what failed).
bool row_reads_without_name(FeatureLayer& layer, int64_t id) {
  GeoDatabase::FeatureClass* table = layer.GetFeatureClass();
  bool row_reads = false;
  if (table != nullptr) {
    GeoDatabase::QueryFilter filter;
    filter.ObjectIds.insert(id);
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
      const str_t& name = table->Field(i)->Name;
      if (name.compare(layer.GetDisplayField(), false) != 0) filter.SubFields.insert(name);
    }
    try {
      GeoDatabase::CursorRef cursor(table, table->OpenCursor(&filter));
      row_reads = cursor && cursor->Reset() && cursor->MoveNext() && cursor->Error().empty();
    } catch (...) {
    }
  }
  return row_reads;
}

// What a hit whose name could not be read is listed as, in the user's language: the name
// when only the name failed, else the feature.
str_t unreadable_label(bool name_only) {
  return UI::translate(name_only ? u"search_result_name_unreadable" : u"search_result_feature_unreadable");
}

// The fault of a layer whose hits' names could not be read: told as names when each of
// those rows reads without its name, else as a feature.
LayerFault unreadable_fault(FeatureLayer& layer, bool names_only, const std::string& error) {
  return LayerFault{names_only ? LayerFault::Kind::kNameUnreadable : LayerFault::Kind::kFeatureUnreadable,
                    layer.GetName(), layer.GetFeatureClass()->Name(), error};
}

bool is_ascii_punctuation(char16_t c) {
  return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
}

// The first `kCompareUnits` units of `s` that are not punctuation, into `out`; their count.
size_t without_punctuation(std::u16string_view s, char16_t (&out)[kCompareUnits]) {
  size_t n = 0;
  for (const char16_t c : s) {
    if (n >= kCompareUnits) break;
    if (!is_ascii_punctuation(c)) out[n++] = c;
  }
  return n;
}

bool has_unsafe_unit(std::u16string_view s) {
  for (const char16_t c : s)
    if (c == u'"' || c < 0x20 || c == 0x7F) return true;
  return false;
}

std::vector<FeatureLayer*> feature_layers(MapObject* map) {
  std::vector<FeatureLayer*> layers;
  if (map != nullptr) UI::collect_feature_layers(map->GetLayers(), layers, true);
  return layers;
}

// True when the feature passes the layer's definition query `where` (or there is none).
bool passes_definition(const str_t& where, Table* table, int64_t id) {
  if (where.empty()) return true;
  str_t clause(u"(");
  clause += where;
  clause += u") AND (\"";
  clause += table->OIDFieldName();
  clause += u"\"=";
  clause += str_t(std::to_string(id).c_str());
  clause += u")";
  GeoDatabase::QueryFilter filter(clause);
  filter.SubFields.insert(table->OIDFieldName());
  GeoDatabase::CursorRef cursor(table, table->OpenCursor(&filter));
  if (!cursor) return false;
  cursor->Reset();
  return cursor->MoveNext();
}

}  // namespace

int32_t compare_ignoring_punctuation(std::u16string_view a, std::u16string_view b) {
  // Both texts are cut to `kCompareUnits`: the work stays on the stack.
  char16_t x[kCompareUnits], y[kCompareUnits];
  const size_t nx = without_punctuation(a, x), ny = without_punctuation(b, y);
  if (nx == 0 || ny == 0) return 0;
  const size_t longer = std::max(nx, ny);
  const int distance = sunvex::short_edit_distance(std::u16string_view(x, nx), std::u16string_view(y, ny));
  if (distance >= 0) return static_cast<int32_t>(100 - 100 * static_cast<size_t>(distance) / longer);
  // Both are longer than a word of bits: the Levenshtein distance one row at a time.
  uint32_t row[kCompareUnits + 1];
  for (size_t j = 0; j <= ny; ++j) row[j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= nx; ++i) {
    uint32_t diagonal = row[0];
    row[0] = static_cast<uint32_t>(i);
    const char16_t xi = x[i - 1];
    for (size_t j = 1; j <= ny; ++j) {
      const uint32_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (xi == y[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return static_cast<int32_t>(100 - 100 * static_cast<size_t>(row[ny]) / longer);
}

void SearchResults::Add(std::vector<IdentifyHit> hits) {
  hits_.insert(hits_.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
  sort_hits(hits_);
  // Neighbours that neither order puts first are one entry.
  std::vector<IdentifyHit> kept;
  kept.reserve(hits_.size());
  for (IdentifyHit& h : hits_)
    if (kept.empty() || hit_before(kept.back(), h) || hit_before(h, kept.back())) kept.push_back(std::move(h));
  hits_ = std::move(kept);
}

bool SearchResults::FollowLayerNames() {
  bool changed = false;
  for (IdentifyHit& h : hits_) {
    if (h.layer == nullptr) continue;
    str_t name = h.layer->GetName();
    if (name == h.layer_name) continue;
    h.layer_name = std::move(name);
    changed = true;
  }
  return changed;
}

size_t query_result_group(MapObject* map, GeoDatabase::Workspace* workspace, SearchResults& results, int32_t limit,
                          const str_t& text, const str_t& specification) {
  const std::vector<FeatureLayer*> layers = feature_layers(map);
  if (workspace == nullptr) return 0;
  auto* locator = static_cast<FreeTextLocator*>(workspace->QueryType(GeoDatabase::geo_type_ids::kFreeTextLocator));
  if (locator == nullptr) return 0;
  // The hits that pass, in the locator's order; their labels are read afterwards, one
  // cursor per layer for all of its hits.
  struct pending_t {
    int64_t id;
    int32_t score;
    FeatureLayer* layer;
    int32_t rank;
    uint64_t rows_generation;
  };
  std::vector<pending_t> pending;
  // The full-text index is the workspace's, not one layer's: the search's own fault is told,
  // once, and uses up no layer's telling (a later drawing fault of a layer is still told).
  const auto locator_failed = [&](const std::string& why) {
    if (map == nullptr) return;
    map->NoteFault(LayerFault{LayerFault::Kind::kSearchIndex, str_t(), str_t(u"full-text index"), why});
  };
  try {
    locator->MaxResults = limit;
    locator->MinScore = kSearchMinScore;
    FreeTextResults hits;
    locator->Search(text, specification, hits, nullptr);
    // What the walk asks of every layer for every hit, asked once: whether it is visible,
    // its table and its definition query.
    struct layer_t {
      bool visible;
      Table* table;
      str_t where;
    };
    std::vector<layer_t> facts;
    facts.reserve(layers.size());
    for (FeatureLayer* layer : layers) {
      const bool visible = layer->GetVisible();
      facts.push_back({visible, visible ? static_cast<Table*>(layer->GetFeatureClass()) : nullptr,
                       visible ? layer->GetWhereClause() : str_t()});
    }
    // The locator's tables by index, each opened once per search.
    std::vector<std::pair<int32_t, Table*>> tables;
    bool exact = false;
    for (const FreeTextHit& hit : hits) {
      if (hit.Score == 100) exact = true;
      else if (exact) break;
      auto known = std::find_if(tables.begin(), tables.end(),
                                [&](const std::pair<int32_t, Table*>& t) { return t.first == hit.TableIndex; });
      if (known == tables.end()) known = tables.insert(tables.end(), {hit.TableIndex, locator->TableAt(hit.TableIndex)});
      Table* table = known->second;
      if (table == nullptr) continue;
      for (size_t rank = 0; rank < layers.size(); ++rank) {
        const layer_t& layer = facts[rank];
        if (!layer.visible || layer.table != table) continue;
        if (!passes_definition(layer.where, table, hit.ObjectId)) continue;
        pending.push_back({hit.ObjectId, hit.Score, layers[rank], static_cast<int32_t>(rank), table->RowsGeneration()});
      }
    }
  } catch (const std::exception&) {
    // A failing locator, cursor or query ends the walk; what was found stays.
  } catch (const char* engine_text) {
    // The engine's own errors (a damaged page of the full-text index among them).
    locator_failed(engine_text);
  }
  std::vector<str_t> labels(pending.size());
  size_t labelled = pending.size();
  try {
    std::vector<FeatureLayer*> order;
    std::unordered_map<FeatureLayer*, std::vector<size_t>> by_layer;
    for (size_t i = 0; i < pending.size(); ++i) {
      std::vector<size_t>& at = by_layer[pending[i].layer];
      if (at.empty()) order.push_back(pending[i].layer);
      at.push_back(i);
    }
    for (FeatureLayer* layer : order) {
      const std::vector<size_t>& at = by_layer[layer];
      std::vector<int64_t> ids;
      ids.reserve(at.size());
      for (const size_t i : at) ids.push_back(pending[i].id);
      std::string error;
      std::vector<bool> unread;
      std::vector<str_t> texts = layer->GetFeatureLabels(ids, &error, &unread);
      // The hits of a table whose names could not be read are kept, listed as such (never
      // with a blank passed off as a name), and the damage told as the names' when the rest
      // of each of those rows reads, else as the feature's.
      bool names_only = true;
      bool any_unread = false;
      for (size_t k = 0; k < at.size(); ++k) {
        if (!unread[k]) {
          labels[at[k]] = std::move(texts[k]);
          continue;
        }
        const bool name_only = row_reads_without_name(*layer, pending[at[k]].id);
        names_only = names_only && name_only;
        any_unread = true;
        labels[at[k]] = unreadable_label(name_only);
      }
      if (!error.empty() && map != nullptr && layer->GetFeatureClass() != nullptr)
        map->NoteFault(unreadable_fault(*layer, any_unread && names_only, error));
    }
  } catch (...) {
    // One by one then, as far as they go: the hits before a failing one stay (an engine
    // error is no exception class: it is caught here too, never left to the event loop).
    labelled = 0;
    try {
      for (; labelled < pending.size(); ++labelled) {
        FeatureLayer* layer = pending[labelled].layer;
        std::string error;
        labels[labelled] = layer->GetFeatureLabel(pending[labelled].id, &error);
        if (error.empty()) continue;
        const bool name_only = row_reads_without_name(*layer, pending[labelled].id);
        labels[labelled] = unreadable_label(name_only);
        if (map != nullptr && layer->GetFeatureClass() != nullptr) map->NoteFault(unreadable_fault(*layer, name_only, error));
      }
    } catch (...) {
    }
  }
  std::vector<IdentifyHit> found;
  found.reserve(labelled);
  for (size_t i = 0; i < labelled; ++i) {
    const pending_t& p = pending[i];
    IdentifyHit h;
    h.feature_id = p.id;
    h.rows_generation = p.rows_generation;
    h.label = std::move(labels[i]);
    h.layer = p.layer;
    h.layer_name = p.layer->GetName();
    h.layer_rank = p.rank;
    h.layer_order = p.score * 8 + compare_ignoring_punctuation(text.view(), h.label.view()) * 2;
    h.distance = 0;
    found.push_back(std::move(h));
  }
  const size_t n = found.size();
  results.Add(std::move(found));
  return n;
}

namespace {

// The row is there (a deleted row is not: cursors by id pass over it).
bool feature_row_exists(GeoDatabase::FeatureClass& table, int64_t id) {
  GeoDatabase::QueryFilter filter;
  filter.ObjectIds.insert(id);
  filter.SubFields.insert(table.OIDFieldName());
  GeoDatabase::CursorRef cursor(&table, table.OpenCursor(&filter));
  return cursor && cursor->Reset() && cursor->MoveNext();
}

}  // namespace

bool hit_rows_current(const IdentifyHit& hit) {
  GeoDatabase::FeatureClass* table = hit.layer != nullptr ? hit.layer->GetFeatureClass() : nullptr;
  return table == nullptr || table->RowsGeneration() == hit.rows_generation;
}

bool follow_table_changes(std::vector<IdentifyHit>& hits, GeoDatabase::Workspace* workspace) {
  if (workspace == nullptr) return false;
  bool changed = false;
  std::vector<IdentifyHit> kept;
  kept.reserve(hits.size());
  for (IdentifyHit& hit : hits) {
    GeoDatabase::FeatureClass* table = hit.layer != nullptr ? hit.layer->GetFeatureClass() : nullptr;
    if (table == nullptr || table->GetWorkspace() != workspace) {
      kept.push_back(std::move(hit));
      continue;
    }
    if (!hit_rows_current(hit) || !feature_row_exists(*table, hit.feature_id)) {
      changed = true;
      continue;
    }
    std::string error;
    str_t label = hit.layer->GetFeatureLabel(hit.feature_id, &error);
    // A name that cannot be read now keeps the one the list shows.
    if (error.empty() && !(label == hit.label)) {
      hit.label = std::move(label);
      changed = true;
    }
    kept.push_back(std::move(hit));
  }
  hits = std::move(kept);
  return changed;
}

void fill_search_results(UI::MapHost* host, const str_t& text, const str_t& specification, bool pushpins,
                         SearchResults& results) {
  if (host == nullptr) return;
  results.Clear();
  MapObject* map = host->GetMap();
  if (pushpins) {
    query_result_group(map, host->GetPushpinStoreWorkspace(), results, INT32_MAX, text, specification);
    return;
  }
  if (!text.empty() && specification.empty())
    query_result_group(map, host->GetPushpinStoreWorkspace(), results, kSearchLimit, text, specification);
  query_result_group(map, host->GetDocumentWorkspace(), results, kSearchLimit, text, specification);
}

namespace {

// The decimal integer the whole text holds (an optional minus, digits), or nullopt.
std::optional<int64_t> parse_whole_number(std::u16string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && text[at] == u'-') {
    negative = true;
    ++at;
  }
  if (at >= text.size() || text.size() - at > 18) return std::nullopt;
  int64_t v = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < u'0' || text[at] > u'9') return std::nullopt;
    v = v * 10 + (text[at] - u'0');
  }
  return negative ? -v : v;
}

FeatureLayer* layer_by_id(const std::vector<MapLayer*>& layers, int64_t id) {
  for (MapLayer* layer : layers) {
    if (!layer->Properties().Has(u"ID")) continue;
    const qzd::qzd_variant_t& v = layer->Properties().Get(u"ID");
    if (v.type() != qzd::variant_type::kInt32 || v.Get<int32_t>() != id) continue;
    return query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer);
  }
  return nullptr;
}

}  // namespace

CustomSearches read_custom_searches(const CustomSearchRows& rows, MapObject* map, const str_t& pushpin_caption) {
  CustomSearches out;
  if (!rows.empty()) {
    const auto& head = rows.front();
    std::vector<int64_t> counts;
    // Whole pairs only: an unpaired last column is left out.
    for (size_t column = 1; column + 1 < head.size(); column += 2) {
      out.captions.push_back(head[column] ? *head[column] : str_t());
      const std::optional<int64_t> n = head[column + 1] ? parse_whole_number(head[column + 1]->view()) : std::nullopt;
      counts.push_back(n.value_or(0));
    }
    out.fields.resize(out.captions.size());
    std::vector<MapLayer*> layers;
    if (map != nullptr) collect_layers(layers, map->GetLayers(), true);
    for (size_t r = 1; r < rows.size(); ++r) {
      const auto& row = rows[r];
      const int64_t data_row = static_cast<int64_t>(r - 1);
      for (size_t k = 0; k < counts.size(); ++k) {
        if (data_row >= counts[k]) continue;
        const size_t column = 2 * k + 1;
        if (column + 1 >= row.size() || !row[column] || !row[column + 1]) continue;
        const std::optional<int64_t> id = parse_whole_number(row[column]->view());
        if (!id || *id < 0) continue;
        FeatureLayer* layer = layer_by_id(layers, *id);
        if (layer == nullptr) continue;
        out.fields[k][layer].push_back(*row[column + 1]);
      }
    }
  }
  out.captions.push_back(pushpin_caption);
  return out;
}

std::optional<CustomSearchRows> load_custom_search_rows(GeoDatabase::Workspace* workspace) {
  if (workspace == nullptr) return std::nullopt;
  try {
    GeoDatabase::Dataset* dataset = workspace->OpenDataset(str_t(u"TrelmossCustomSearchTable"), 1);
    auto* table = dataset != nullptr ? static_cast<Table*>(dataset->QueryType(GeoDatabase::geo_type_ids::kTable)) : nullptr;
    if (table == nullptr) return std::nullopt;
    GeoDatabase::QueryFilter filter;
    GeoDatabase::CursorRef cursor(table, table->OpenCursor(&filter));
    if (!cursor || !cursor->Reset()) return CustomSearchRows{};
    CustomSearchRows rows;
    const int32_t columns = table->FieldCount();
    while (cursor->MoveNext()) {
      std::vector<std::optional<str_t>> row(static_cast<size_t>(std::max(0, columns)));
      for (int32_t c = 0; c < columns; ++c) {
        qzd::qzd_variant_t v;
        cursor->GetValue(c, v);
        if (v.type() == qzd::variant_type::kString) row[static_cast<size_t>(c)] = v.Get<str_t>();
      }
      rows.push_back(std::move(row));
    }
    return rows;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool read_result_geometry(const IdentifyHit& hit, sunvex::shp_t& shape, std::string* error) {
  return hit.layer != nullptr && read_feature_shape(*hit.layer, hit.feature_id, shape, error);
}

str_t build_search_specification(MapObject* map, const std::map<FeatureLayer*, std::vector<str_t>>& fields) {
  str_t spec(u"[");
  bool first_layer = true;
  for (FeatureLayer* layer : feature_layers(map)) {
    const auto it = fields.find(layer);
    if (it == fields.end() || it->second.empty()) continue;
    Table* table = static_cast<Table*>(layer->GetFeatureClass());
    if (table == nullptr || table->Name().empty() || has_unsafe_unit(table->Name().view())) continue;
    str_t entry(u"\"");
    entry += table->Name();
    entry += u"\"{";
    bool any = false;
    for (const str_t& name : it->second) {
      if (name.empty() || has_unsafe_unit(name.view()) || table->FieldByName(name) == nullptr) continue;
      if (any) entry += u", ";
      entry += u"\"";
      entry += name;
      entry += u"\"";
      any = true;
    }
    if (!any) continue;
    entry += u"}";
    if (!first_layer) spec += u", ";
    spec += entry;
    first_layer = false;
  }
  spec += u"]";
  return spec;
}

}  // namespace Pexlor::App
