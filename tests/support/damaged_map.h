// What the tests of maps that cannot be read whole share: an XML project over the North
// Carolina counties (optionally with a layer over a table the database does not hold), a
// section's root page in a database file made by mkdb, the leaf page that holds a row of a
// column tree, and a page damaged in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "db/file/storage.h"
#include "db/tree/btree.h"
#include "tests/support/storage_file_fixtures.h"

namespace testsupport {

inline constexpr size_t kMkdbPageSize = 8192;  // mkdb's own for a database without imagery

// The counties filled and labelled by NAME; with `with_missing_layer`, a layer "Rivers" over
// the table "rivers", which is not there.
inline std::string nc_project_xml(bool with_missing_layer) {
  std::string layers =
      R"(<FeatureLayer Name="Counties" DisplayField="NAME"><FeatureClass Name="nc"/><Renderers><ShapeRenderer>)"
      R"(<SimpleSymbolAssigner Label="c"><SimpleFillSymbol Type="0" Color="200,120,40,255" ColorBack="0,0,0,0">)"
      R"(<Border><SimpleLineSymbol Width="0.3" Color="0,0,0,255"/></Border></SimpleFillSymbol>)"
      R"(</SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer>)";
  if (with_missing_layer)
    layers += R"(<FeatureLayer Name="Rivers"><FeatureClass Name="rivers"/><Renderers><ShapeRenderer>)"
              R"(<SimpleSymbolAssigner Label="r"><SimpleLineSymbol Width="0.3" Color="0,0,255,255"/>)"
              R"(</SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer>)";
  return R"(<Tavrun><Map Name="Counties" MapUnits="11"><Layers>)" + layers + "</Layers></Map></Tavrun>";
}

// The root page of `section` in the database file at `path`; 0 when it has none.
inline uint32_t section_root(const std::string& path, const std::u16string& section) {
  qzd::storage_params_t params;
  params.path = sunvex::str_t(storage_test::wide(path).c_str());
  qzd::storage store(nullptr, params);
  const qzd::registry_entry_t* entry = store.find_section(section.c_str());
  const uint32_t root = entry != nullptr ? entry->root.committed_root : 0;
  store.close();
  return root;
}

// The leaf page of the column tree `section` ("TAB$$table$$column", of column type `type`)
// that holds row `id`'s entry in the database file at `path`; 0 when the tree has no such row.
inline uint32_t column_leaf_of(const std::string& path, const std::u16string& section, int32_t type, int64_t id) {
  qzd::storage_params_t params;
  params.path = sunvex::str_t(storage_test::wide(path).c_str());
  qzd::storage store(nullptr, params);
  const int32_t codes[2] = {4, type};
  qzd::ABTreeEntry* tree = qzd::open_section_tree(store, nullptr, section.c_str(), 2, codes, 2);
  uint32_t page = 0;
  const qzd::row_t* entry = nullptr;
  qzd::tree_path_t* walk = nullptr;
  for (bool more = tree->first(nullptr, &entry, &walk); more && page == 0; more = tree->next(nullptr, &entry, &walk, false)) {
    void* value = nullptr;
    if (entry != nullptr && tree->layout().value_ptr(*entry, 0, &value) && *static_cast<const int64_t*>(value) == id)
      page = walk->levels[0].page->page_number();
  }
  tree->release_path(nullptr, &walk);
  store.close();
  return page;
}

// The file's bytes with those of `page` after its first 16 (its header) flipped.
inline storage_test::bytes_t with_page_damaged(storage_test::bytes_t file, uint32_t page) {
  for (size_t i = page * kMkdbPageSize + 16; i < (page + 1) * kMkdbPageSize && i < file.size(); ++i) file[i] ^= 0xFF;
  return file;
}

}  // namespace testsupport
