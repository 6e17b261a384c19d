// The search of the left panel: free text asked of a workspace's locator, the hits turned
// into `IdentifyHit` records and kept in the order the panel shows them.
//
// `SearchResults` keeps its hits in a vector in `hit_before` order (sorted with
// `sort_hits`, equal hits dropped); the order value is `layer_order` = locator score x 8 +
// label similarity x 2, so the better score comes first, then the label closer to the
// typed text. The comparison's distance rule has a tolerance, so the order is not
// transitive: a vector sorted by a merge sort, never a `std::set`.
//
// `query_result_group` asks one workspace:
// 1. the map's feature layers, depth first (their position in that list is the hit's rank);
// 2. the workspace's locator (none: nothing), at most `limit` hits, minimum score 30; the
//    text goes to the locator as a value, never into a query text;
// 3. once an exact hit (score 100) was seen, the hits below 100 are dropped;
// 4. a hit counts for each visible layer whose table is the hit's table; a layer with a
//    definition query lists only features that pass it (the table is asked for
//    `(DEF) AND ("OID"=id)`, selecting only the object-id field; no row: not listed);
// 5. a failing locator, cursor or query ends the walk; what was found stays.
//
// `fill_search_results` runs the panel's search: the pushpin search asks the pushpin
// workspace alone with no limit; the default search with a text asks the pushpin workspace
// and then the document's, a custom search or an empty text the document's only (limit
// 200).
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shape.h"
#include "core/str.h"
#include "map/identify_hit.h"

class FeatureLayer;
class MapObject;
namespace Pexlor::GeoDatabase {
class Workspace;
}
namespace Pexlor::UI {
class MapHost;
}

namespace Pexlor::App {

inline constexpr int32_t kSearchLimit = 200;
inline constexpr int32_t kSearchMinScore = 30;

// 0 when either text is empty once ASCII punctuation is removed, else 100 - 100 x (edit
// distance) / (length of the longer one), on UTF-16 units. Texts are compared over their
// first 256 units at most, so that the work per hit stays bounded.
int32_t compare_ignoring_punctuation(std::u16string_view a, std::u16string_view b);

class SearchResults {
 public:
  // Takes the hits (in any order), sorts them and drops equal ones.
  void Add(std::vector<IdentifyHit> hits);
  void Clear() { hits_.clear(); }
  size_t Count() const { return hits_.size(); }
  const IdentifyHit& At(size_t index) const { return hits_[index]; }
  const std::vector<IdentifyHit>& hits() const { return hits_; }
  // Every hit takes its layer's name as the layer gives it now (a change of language renames
  // the pushpin layer), in the order shown; true when any name changed.
  bool FollowLayerNames();

 private:
  std::vector<IdentifyHit> hits_;
};

// See the file comment. Returns the number of hits added.
size_t query_result_group(MapObject* map, GeoDatabase::Workspace* workspace, SearchResults& results, int32_t limit,
                          const sunvex::str_t& text, const sunvex::str_t& specification);

void fill_search_results(UI::MapHost* host, const sunvex::str_t& text, const sunvex::str_t& specification,
                         bool pushpins, SearchResults& results);

// Brings the hits of the tables of `workspace` (the pushpins') up to date with them, in
// place: a hit whose feature is gone (its row deleted, or the table's rows made anew since
// the hit was read: `IdentifyHit::rows_generation`) leaves, one still there takes the
// label its layer gives now. Other hits stay as they are. True when anything changed.
bool follow_table_changes(std::vector<IdentifyHit>& hits, GeoDatabase::Workspace* workspace);
// False for a hit whose table's rows were made anew since it was read.
bool hit_rows_current(const IdentifyHit& hit);

// The map's custom searches, read from the rows of its table "TrelmossCustomSearchTable"
// (each cell as text; a cell that is not text is absent). Column 0 is not read; columns
// 2k + 1 and 2k + 2 belong to custom search k. Row 0 holds each search's caption and the
// number n of data rows that are its own; data row r (the rows after row 0, from 0) belongs
// to search k when r < n, and holds a layer id (the first layer of the map, depth first,
// whose property "ID" is that 32-bit integer; it must be a feature layer) and a field name
// appended to that layer's list. Negative, unreadable or unknown ids, absent cells and an
// unpaired last column are skipped. The pushpin entry (`pushpin_caption`) ends the
// captions; it has no field lists.
struct CustomSearches {
  std::vector<sunvex::str_t> captions;
  std::vector<std::map<FeatureLayer*, std::vector<sunvex::str_t>>> fields;
};
using CustomSearchRows = std::vector<std::vector<std::optional<sunvex::str_t>>>;
CustomSearches read_custom_searches(const CustomSearchRows& rows, MapObject* map, const sunvex::str_t& pushpin_caption);
// The rows of the table "TrelmossCustomSearchTable" of `workspace`; nullopt when the
// workspace has no such table.
std::optional<CustomSearchRows> load_custom_search_rows(GeoDatabase::Workspace* workspace);

// The shape of the hit's feature (its layer's feature class asked for that object id and
// the shape field only); false when there is none or it is no shape.
bool read_result_geometry(const IdentifyHit& hit, sunvex::shp_t& shape, std::string* error = nullptr);

// The custom search's specification text: `["table"{"F1", "F2"}, "other"{"F"}]` over the
// map's feature layers in layer order that have field names in `fields`. A layer or field
// name that does not exist in the layer's table, or holds a `"` or a control character,
// is left out (the text is spliced into the locator's query). Empty brackets when nothing
// is left.
sunvex::str_t build_search_specification(MapObject* map,
                                         const std::map<FeatureLayer*, std::vector<sunvex::str_t>>& fields);

}  // namespace Pexlor::App
