// test-label: map
// Every page of a small map (its main page too), damaged in turn in the ways a file gets
// damaged: every byte after the page's 16-byte header flipped; the page zeroed whole, as a
// torn copy leaves it; its body zeroed under a sound header; a run of 256 zero bytes at the
// middle and at the end of its used bytes (a torn sector inside a page). Then the
// registry's entry count zeroed or made smaller and its free list's entry renamed, registries
// whose records contradict each other (a column root that is another column's, one digit of
// a grid index's extent or of its cell count, the count's key renamed, a column or a table
// named otherwise than its section), each byte of a tier's footprints flipped, and a coded
// tile whose stream is cut inside otherwise sound pages. The map (a feature table
// with its grid index, imagery of two tiers, one coded and one raw, each with its grid
// index, the full-text index, the project table) is opened, drawn at two extents (one per
// tier), identified at a county and searched, in process. Each damaged copy either is told
// for what it is (the document does not open as damaged or cut short, never as one that
// wants a key; a layer's fault or the search's engine error is kept), or gives exactly the
// sound map's answers; what was told is asked too (a page whose used bytes were zeroed is
// told as zeroed). The map file is read only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/base/arena.h"
#include "db/file/storage.h"
#include "db/tree/btree.h"
#include "db/tree/value_handle.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "geodata/db_workspace.h"
#include "map/map_document.h"
#include "map/map_object.h"
#include "platform/text_convert.h"
#include "tests/support/damaged_map.h"
#include "tests/support/every_kind_map.h"
#include "tests/support/registry_rewrite.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using Pexlor::GeoDatabase::DbWorkspace;
using Pexlor::GeoDatabase::FreeTextResults;
using Pexlor::GeoDatabase::Workspace;
using sunvex::str_t;

using testsupport::every_kind_map_t;
constexpr uint32_t kPageSize = testsupport::kEveryKindPageSize;
constexpr double kX0 = every_kind_map_t::kX0, kY0 = every_kind_map_t::kY0;
constexpr double kX1 = every_kind_map_t::kX1, kY1 = every_kind_map_t::kY1;

// What a user gets from the map: the pictures of the two views, the hits of an identify
// and of a search, and whatever was told.
struct answers_t {
  MapLoadOutcome outcome = MapLoadOutcome::NoDatabase;
  bool opened = false;
  std::vector<uint8_t> whole, close;
  std::vector<std::string> hits;
  std::vector<int64_t> found;
  std::vector<std::string> told;  // faults, errors, the search's engine error
};

std::vector<uint8_t> draw(MapObject& map, const sunvex::bbox_t& box, int w, int h) {
  BitmapCanvas canvas(static_cast<float>(w), static_cast<float>(h), false);
  DisplayTransform t(RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, map.GetMapUnits(), 96.0, 1.0);
  t.spatial_reference = map.GetSpatialReference();
  t.FitExtent(box);
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &t;
  DrawProgress progress;
  map.Draw(kDrawAll, ctx, &progress);
  const Bitmap* b = canvas.GetBitmap();
  return std::vector<uint8_t>(b->pixels, b->pixels + static_cast<size_t>(b->width) * b->height * 4);
}

// A map document opened as the viewer opens it, closed (maps first, then the workspace) when
// it goes.
struct loaded_map_t {
  std::vector<std::unique_ptr<MapObject>> maps;
  Workspace* ws = nullptr;
  std::string reason;
  MapLoadOutcome outcome;
  explicit loaded_map_t(const std::string& path)
      : outcome(load_map_project(maps, str_t(storage_test::wide(path)), &ws, 1, nullptr, 0, &reason)) {}
  ~loaded_map_t() {
    maps.clear();
    if (ws != nullptr) ws->Close();
  }
  loaded_map_t(const loaded_map_t&) = delete;
  loaded_map_t& operator=(const loaded_map_t&) = delete;
};

answers_t answers_of(const std::string& path) {
  answers_t a;
  const loaded_map_t loaded(path);
  const std::vector<std::unique_ptr<MapObject>>& maps = loaded.maps;
  Workspace* ws = loaded.ws;
  const std::string& reason = loaded.reason;
  const MapLoadOutcome outcome = loaded.outcome;
  a.outcome = outcome;
  if (outcome != MapLoadOutcome::Opened || maps.empty()) {
    a.told.push_back(std::string(map_load_outcome_text(outcome)) + ": " + reason);
    return a;
  }
  a.opened = true;
  MapObject& map = *maps.front();
  // 30 pixels over the imagery's width: coarser than tier 1 (its tier); a sixth of it:
  // finer than tier 0.
  a.whole = draw(map, sunvex::finite_bbox(kX0, kY0 - 0.8, kX1, kY1), 30, 12);
  a.close = draw(map, sunvex::finite_bbox(-81.8, 36.2, -80.6, 36.6), 30, 10);
  {
    DisplayTransform t(RectF{0, 0, 100, 50}, map.GetMapUnits(), 96.0, 1.0);
    t.spatial_reference = map.GetSpatialReference();
    t.FitExtent(sunvex::finite_bbox(-82.0, 35.9, -79.0, 36.7));
    std::vector<IdentifyHit> hits;
    map.Identify(hits, -81.5, 36.4, t);  // Ashe county
    for (const IdentifyHit& h : hits)
      a.hits.push_back(std::string(h.layer_name.narrow()) + "/" + std::to_string(h.feature_id) + "/" + h.label.narrow());
  }
  for (const LayerFault& f : map.Faults()) a.told.push_back(f.Text());
  for (std::string& e : map.TakeErrors()) a.told.push_back(std::move(e));
  if (auto* db = dynamic_cast<DbWorkspace*>(ws)) {
    try {
      FreeTextResults results;
      db->Locator().MaxResults = 50;
      db->Locator().Search(str_t(u"Alleghany"), str_t(), results, nullptr);
      for (const auto& r : results) a.found.push_back(r.ObjectId * 1000 + r.TableIndex * 100 + r.Score);
    } catch (const char* e) {
      a.told.push_back(std::string("search: ") + e);
    }
  } else {
    a.told.push_back("no database workspace");
  }
  return a;
}

// The imagery's tier 0 drawn over its whole extent, finer than tier 1 (so that tier 0 is
// the one drawn), with each tile's place in the picture, and whatever was told.
struct imagery_view_t {
  bool opened = false;
  std::vector<uint8_t> picture;
  std::vector<RectF> tiles;  // tile i + 1's rectangle in the picture
  std::vector<std::string> told;
};

constexpr int kImageryWidth = 280, kImageryHeight = 40;

imagery_view_t imagery_view(const std::string& path) {
  imagery_view_t v;
  const loaded_map_t loaded(path);
  const std::vector<std::unique_ptr<MapObject>>& maps = loaded.maps;
  const MapLoadOutcome outcome = loaded.outcome;
  if (outcome != MapLoadOutcome::Opened || maps.empty()) return v;
  v.opened = true;
  MapObject& map = *maps.front();
  const sunvex::bbox_t box = sunvex::finite_bbox(kX0, kY0, kX1, kY1);
  v.picture = draw(map, box, kImageryWidth, kImageryHeight);
  DisplayTransform t(RectF{0, 0, kImageryWidth, kImageryHeight}, map.GetMapUnits(), 96.0, 1.0);
  t.spatial_reference = map.GetSpatialReference();
  t.FitExtent(box);
  using tiles_t = every_kind_map_t;
  const double px = (kX1 - kX0) / tiles_t::kWidth, py = (kY1 - kY0) / tiles_t::kHeight;
  for (int ty = 0; ty < tiles_t::kHeight; ty += tiles_t::kTile) {
    for (int tx = 0; tx < tiles_t::kWidth; tx += tiles_t::kTile) {
      const double left = kX0 + tx * px, top = kY1 - ty * py;
      v.tiles.push_back(
          t.MapRectToDevice(sunvex::finite_bbox(left, top - tiles_t::kTile * py, left + tiles_t::kTile * px, top)));
    }
  }
  for (const LayerFault& f : map.Faults()) v.told.push_back(f.Text());
  for (std::string& e : map.TakeErrors()) v.told.push_back(std::move(e));
  return v;
}

// The ids of the tiles drawn otherwise than in the sound view: within each tile two pixels
// from its edges (where neighbours blend), any pixel that differs.
std::vector<int64_t> tiles_lost(const imagery_view_t& sound, const imagery_view_t& damaged) {
  std::vector<int64_t> lost;
  for (size_t i = 0; i < sound.tiles.size(); ++i) {
    const RectF& r = sound.tiles[i];
    const int x0 = std::max(0, static_cast<int>(std::ceil(std::min(r.x0, r.x1))) + 2);
    const int x1 = std::min(kImageryWidth, static_cast<int>(std::floor(std::max(r.x0, r.x1))) - 2);
    const int y0 = std::max(0, static_cast<int>(std::ceil(std::min(r.y0, r.y1))) + 2);
    const int y1 = std::min(kImageryHeight, static_cast<int>(std::floor(std::max(r.y0, r.y1))) - 2);
    bool differs = false;
    for (int y = y0; y < y1 && !differs; ++y)
      for (int x = x0; x < x1 && !differs; ++x) {
        const size_t at = 4 * (static_cast<size_t>(y) * kImageryWidth + static_cast<size_t>(x));
        differs = !std::equal(sound.picture.begin() + at, sound.picture.begin() + at + 4, damaged.picture.begin() + at);
      }
    if (differs) lost.push_back(static_cast<int64_t>(i) + 1);
  }
  return lost;
}

class DamagedPageSweep : public testing::Test {
 protected:
  static void SetUpTestSuite() { map_ = new every_kind_map_t(every_kind_map_t::make()); }
  static void TearDownTestSuite() { delete map_; }

  static inline every_kind_map_t* map_ = nullptr;
  storage_test::temp_dir_t dir_;
};

// Writes `bytes` over the file at `offset`.
void put_at(const std::string& path, size_t offset, const uint8_t* bytes, size_t n) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes, n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
  ::close(fd);
}

// What a damaged copy gave: told, the sound answers, raw pixels drawn as stored (which no
// reader can tell), or a wrong answer.
enum class outcome_t { told, same, raw, wrong };

// How one damaged copy was answered: told for what it is, exactly the sound answers, or
// neither (`why` says what is wrong).
struct judged_t {
  outcome_t outcome = outcome_t::wrong;
  std::string why;
};

// What the format cannot know about the page a copy damaged: raw values zeroed in place.
struct page_role_t {
  bool main = false;     // the main page: without its tag the file holds no database
  bool project = false;  // a page of the project table: its XML bytes zeroed do not parse
  bool raw_tile = false;  // the raw tier's tiles: its pixels zeroed are drawn as stored
};

// `expect_zeroed`: the copy's used bytes of one page are all zero, so a tree page's fault
// must say so. `must_tell`: the sound answers are no answer for this damage. `runs`: the
// damage is a run of zeros inside used bytes, which may fall on raw values alone.
judged_t judge(const answers_t& a, const answers_t& sound, const page_role_t& role, bool expect_zeroed, bool must_tell,
               bool runs = false) {
  judged_t j;
  if (!a.opened) {
    // A database that does not open is damaged or cut short; never one that wants a key
    // (the map has none). A main page whose tag is gone holds no database at all; a
    // project whose bytes were zeroed does not parse.
    if (a.outcome == MapLoadOutcome::Damaged || a.outcome == MapLoadOutcome::CutShort ||
        (role.main && a.outcome == MapLoadOutcome::NoDatabase) ||
        (role.project && runs && a.outcome == MapLoadOutcome::ProjectUnreadable)) {
      j.outcome = outcome_t::told;
    } else {
      j.why = "not opened, told as \"" + a.told.front() + "\"";
      return j;
    }
  } else if (!a.told.empty()) {
    j.outcome = outcome_t::told;
  } else if (a.whole == sound.whole && a.close == sound.close && a.hits == sound.hits && a.found == sound.found) {
    j.outcome = must_tell ? outcome_t::wrong : outcome_t::same;
    if (must_tell) j.why = "answered as the sound map";
    return j;
  } else if (role.raw_tile && runs && a.close == sound.close && a.hits == sound.hits && a.found == sound.found) {
    // Raw pixels zeroed in place: the raw tier (the whole view's) is drawn as stored.
    j.outcome = outcome_t::raw;
    return j;
  } else {
    if (a.whole != sound.whole) j.why += " whole view differs";
    if (a.close != sound.close) j.why += " close view differs";
    if (a.hits != sound.hits) j.why += " identify differs (" + std::to_string(a.hits.size()) + " hits)";
    if (a.found != sound.found) j.why += " search differs (" + std::to_string(a.found.size()) + " hits)";
    j.why += " and nothing told";
    return j;
  }
  // What was told: a tree page whose used bytes are all zero is a zeroed page.
  if (expect_zeroed) {
    for (const std::string& t : a.told) {
      const size_t at = t.find("bad tree page (");
      if (at != std::string::npos && t.compare(at, 22, "bad tree page (zeroed)") != 0) {
        j.outcome = outcome_t::wrong;
        j.why = "zeroed used bytes told as \"" + t + "\"";
      }
    }
  }
  return j;
}

// The extents of the footprints a tier's Shape column holds, as its tree reads them; none
// when a page of it does not read.
std::vector<sunvex::bbox_t> footprints_of(const std::string& db_path, const std::u16string& section) {
  std::vector<sunvex::bbox_t> out;
  qzd::storage_params_t params;
  params.path = str_t(storage_test::wide(db_path).c_str());
  qzd::storage store(nullptr, params);
  const int32_t codes[2] = {4, 8};
  qzd::ABTreeEntry* tree = qzd::open_section_tree(store, nullptr, section.c_str(), 2, codes, 2);
  const qzd::row_t* entry = nullptr;
  qzd::tree_path_t* walk = nullptr;
  qzd::arena_t scratch;
  try {
    for (bool more = tree->first(nullptr, &entry, &walk); more && entry != nullptr;
         more = tree->next(nullptr, &entry, &walk, false)) {
      qzd::shape_handle_t* handle = nullptr;
      sunvex::shp_t shape;
      if (entry->has_column(1) && tree->layout().value_ptr_shape(*entry, 1, &handle) && handle != nullptr &&
          handle->load_shape(shape, &scratch) && shape.size() > 0)
        out.push_back(shape.extent());
    }
  } catch (const char*) {
    out.clear();
  }
  tree->release_path(nullptr, &walk);
  store.close();
  return out;
}

uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// Registries whose records contradict each other, each a few bytes changed in the registry's
// pages of the map document: a column whose root is another column's of the same type (its
// values would be the other column's), one digit of a grid index's extent (a grid over
// another extent than its Shape column's finds the wrong rows), a grid of 0 cells.
struct contradiction_t {
  std::string what;
  storage_test::bytes_t document;
};

std::vector<contradiction_t> contradicting_registries(const every_kind_map_t& map) {
  std::vector<contradiction_t> out;
  const size_t base = static_cast<size_t>(map.base);
  const auto changed = [&](const std::string& what, const std::function<bool(testsupport::registry_image_t&)>& change) {
    testsupport::registry_image_t image = testsupport::read_registry_image(map.document, base, kPageSize);
    contradiction_t c{what, map.document};
    EXPECT_TRUE(change(image)) << what;
    EXPECT_TRUE(testsupport::write_registry_image(c.document, base, kPageSize, image)) << what;
    EXPECT_NE(c.document, map.document) << what;
    out.push_back(std::move(c));
  };
  // Same-type columns of the counties: strings, doubles.
  const std::pair<const char16_t*, const char16_t*> shared[] = {
      {u"NAME", u"FIPS"}, {u"BIR74", u"BIR79"}, {u"AREA", u"PERIMETER"}};
  for (const auto& pair : shared) {
    const char16_t* column = pair.first;
    const char16_t* other = pair.second;
    changed(platform::utf16_to_utf8(column) + " names " + platform::utf16_to_utf8(other) + "'s root",
            [column, other](testsupport::registry_image_t& image) {
              qzd::registry_record_t* a = image.entry(std::u16string(u"TAB$$nc$$") + column);
              qzd::registry_record_t* b = image.entry(std::u16string(u"TAB$$nc$$") + other);
              if (a == nullptr || b == nullptr || a->root == b->root) return false;
              a->root = b->root;
              return true;
            });
  }
  // One digit of an extent: its first, or one in its middle (a value a little off).
  const struct {
    const char16_t* index;
    const char* key;
    bool middle;
  } digits[] = {{u"nc$$Shape", "ymax", false}, {u"nc$$Shape", "xmax", true}, {u"img$$Shape", "ymin", true}};
  for (const auto& d : digits) {
    changed(platform::utf16_to_utf8(d.index) + " " + d.key + (d.middle ? ": a middle digit" : ": its first digit"),
            [&d](testsupport::registry_image_t& image) {
              qzd::registry_record_t* index = image.entry(d.index);
              if (index == nullptr) return false;
              std::string v = testsupport::param_value(index->body, d.key);
              size_t at = d.middle ? v.size() / 2 : 0;
              while (at < v.size() && (v[at] < '0' || v[at] > '9')) ++at;
              if (at >= v.size()) return false;
              v[at] = v[at] == '9' ? '8' : static_cast<char>(v[at] + 1);
              return testsupport::replace_param_value(index->body, d.key, v);
            });
  }
  changed("nc$$Shape of 0 cells", [](testsupport::registry_image_t& image) {
    qzd::registry_record_t* index = image.entry(u"nc$$Shape");
    return index != nullptr && testsupport::param_value(index->body, "ncells") == "1000" &&
           testsupport::replace_param_value(index->body, "ncells", "0000");
  });
  // A grid index's cell count with one digit changed (each digit to each other, 0 for the
  // first is above), and its key renamed: the rows were indexed on 1000 cells.
  for (const char16_t* index_name : {u"nc$$Shape", u"img$$Shape", u"img_1$$Shape"}) {
    const std::string index_text = platform::utf16_to_utf8(index_name);
    for (size_t at = 0; at < 4; ++at) {
      for (char digit = '0'; digit <= '9'; ++digit) {
        std::string count = "1000";
        if (count[at] == digit || (at == 0 && digit == '0')) continue;
        count[at] = digit;
        changed(index_text + " of " + count + " cells", [index_name, count](testsupport::registry_image_t& image) {
          qzd::registry_record_t* index = image.entry(index_name);
          return index != nullptr && testsupport::param_value(index->body, "ncells") == "1000" &&
                 testsupport::replace_param_value(index->body, "ncells", count);
        });
      }
    }
    changed(index_text + " without ncells (the key renamed)", [index_name](testsupport::registry_image_t& image) {
      qzd::registry_record_t* index = image.entry(index_name);
      return index != nullptr && testsupport::replace_text(index->body, "ncells", "ncellz");
    });
  }
  // A table record whose names are not its twins': a column named otherwise than its
  // storage section ("BIR75" over "TAB$$nc$$BIR74"), a table named otherwise than its
  // section, a section name otherwise than its registry entry's.
  const struct {
    const char16_t* entry;
    const char* from;
    const char* to;
  } renamed[] = {{u"TAB$$nc", "BIR74", "BIR75"},
                 {u"TAB$$nc", "NAME", "NAMF"},
                 {u"TAB$$nc", "CNTY_ID", "CNTY_IE"},
                 {u"TAB$$nc", "nc", "nd"},
                 {u"TAB$$nc", "TAB$$nc", "TAB$$nd"},
                 {u"TAB$$img_1", "img_1", "img_2"},
                 {u"TAB$$$$Projects$$", "$$Projects$$", "$$Projectz$$"}};
  for (const auto& r : renamed) {
    changed(platform::utf16_to_utf8(r.entry) + ": " + r.from + " renamed " + r.to + " in its record",
            [&r](testsupport::registry_image_t& image) {
              qzd::registry_record_t* table = image.entry(r.entry);
              return table != nullptr && testsupport::replace_text(table->body, r.from, r.to);
            });
  }
  return out;
}

TEST_F(DamagedPageSweep, EveryDamagedPageIsToldOrChangesNothing) {
  const std::string path = dir_.file("sweep.map");
  storage_test::write_bytes(path, map_->document);
  const answers_t sound = answers_of(path);
  ASSERT_TRUE(sound.opened) << sound.told.front();
  ASSERT_TRUE(sound.told.empty()) << sound.told.front();
  // The sound map shows something of everything: imagery and counties in both views (more
  // than the background's colours), a county at the point, hits of the search.
  for (const auto* picture : {&sound.whole, &sound.close}) {
    std::vector<uint32_t> colours;
    for (size_t i = 0; i + 4 <= picture->size(); i += 4) {
      uint32_t c;
      std::memcpy(&c, picture->data() + i, 4);
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    EXPECT_GT(colours.size(), 4u);
  }
  ASSERT_EQ(sound.hits.size(), 1u);
  EXPECT_EQ(sound.hits[0], "Counties/1/Ashe");
  ASSERT_FALSE(sound.found.empty());

  // The pages of the project table and of the raw tier's tiles (each a single leaf).
  std::set<uint32_t> project_pages, raw_tile_pages;
  {
    const std::string db_path = dir_.file("sweep.db");
    storage_test::write_bytes(db_path, map_->database);
    qzd::storage_params_t params;
    params.path = str_t(storage_test::wide(db_path).c_str());
    qzd::storage store(nullptr, params);
    for (const qzd::registry_entry_t* e : store.sections()) {
      if (e->root.committed_root == 0) continue;
      if (e->name.find(u"$$Projects$$") != std::u16string::npos) project_pages.insert(e->root.committed_root);
      if (e->name == u"TAB$$img_1$$Raster") raw_tile_pages.insert(e->root.committed_root);
    }
    store.close();
    ASSERT_FALSE(project_pages.empty());
    ASSERT_EQ(raw_tile_pages.size(), 1u);
    for (const uint32_t page : raw_tile_pages) ASSERT_EQ(map_->database[page * kPageSize + 20], 0) << "a leaf";
  }

  std::map<std::string, int> counts;  // per damage: told, same
  std::vector<std::string> wrong;
  const auto try_copy = [&](const std::string& what, const std::string& kind, size_t at,
                            const std::vector<uint8_t>& damaged, const page_role_t& role, bool expect_zeroed,
                            bool must_tell, bool runs) {
    const uint8_t* original = map_->document.data() + at;
    put_at(path, at, damaged.data(), damaged.size());
    const answers_t a = answers_of(path);
    put_at(path, at, original, damaged.size());
    const judged_t j = judge(a, sound, role, expect_zeroed, must_tell, runs);
    if (j.outcome == outcome_t::told) ++counts[kind + ": told"];
    if (j.outcome == outcome_t::same) ++counts[kind + ": as the sound map"];
    if (j.outcome == outcome_t::raw) ++counts[kind + ": raw pixels drawn as stored"];
    if (j.outcome == outcome_t::wrong) wrong.push_back(what + ":" + (j.why.front() == ' ' ? "" : " ") + j.why);
  };

  for (uint32_t page = 0; page < map_->pages(); ++page) {
    const size_t at = static_cast<size_t>(map_->base) + static_cast<size_t>(page) * kPageSize;
    const uint8_t* original = map_->document.data() + at;
    const size_t used = std::min<size_t>(be32(original + 4), kPageSize - 16);
    // The run of zeros at the middle and at the end of the used bytes.
    const size_t run = std::min<size_t>(256, used);
    const struct {
      const char* name;
      size_t from, to;  // the bytes changed
      bool flip, run;
    } damages[] = {
        {"flipped", 16, kPageSize, true, false},
        {"zeroed", 0, kPageSize, false, false},
        {"body zeroed", 16, kPageSize, false, false},
        {"zeros in the middle", 16 + (used - run) / 2, 16 + (used - run) / 2 + run, false, true},
        {"zeros at the end", 16 + used - run, 16 + used, false, true},
    };
    page_role_t role;
    role.main = page == 0;
    role.project = project_pages.count(page) > 0;
    role.raw_tile = raw_tile_pages.count(page) > 0;
    std::vector<std::vector<uint8_t>> tried;
    for (const auto& d : damages) {
      std::vector<uint8_t> damaged(original, original + kPageSize);
      for (size_t i = d.from; i < d.to; ++i) damaged[i] = d.flip ? static_cast<uint8_t>(~damaged[i]) : 0;
      if (std::equal(damaged.begin(), damaged.end(), original)) continue;  // an unused zero page
      if (std::find(tried.begin(), tried.end(), damaged) != tried.end()) continue;  // a run over every used byte
      tried.push_back(damaged);
      // Used bytes that are all zero, header kept.
      bool zeroed_used = used > 0 && !d.flip && d.from == 16;
      for (size_t i = 16; zeroed_used && i < 16 + used; ++i) zeroed_used = damaged[i] == 0;
      try_copy("page " + std::to_string(page) + " " + d.name, d.name, at, damaged, role, zeroed_used, false, d.run);
    }
  }

  // The registry: its entry count zeroed, made 2 (the storage's own entries, the free list
  // and the remap table, come first), its free list's entry renamed. Each is told.
  {
    const uint32_t registry = be32(map_->database.data() + 24);
    ASSERT_GT(registry, 0u);
    ASSERT_LT(registry, map_->pages());
    const size_t at = static_cast<size_t>(map_->base) + static_cast<size_t>(registry) * kPageSize;
    const uint8_t* original = map_->document.data() + at;
    ASSERT_GT(original[16], 3);
    ASSERT_LT(original[16], 0x80);
    const uint8_t name[] = {8, 'f', 'r', 'e', 'e', 'l', 'i', 's', 't'};
    const uint8_t* named = std::search(original + 16, original + kPageSize, std::begin(name), std::end(name));
    ASSERT_NE(named, original + kPageSize);
    for (const int change : {0, 1, 2}) {
      std::vector<uint8_t> damaged(original, original + kPageSize);
      if (change == 0) damaged[16] = 0;
      if (change == 1) damaged[16] = 2;
      if (change == 2) damaged[static_cast<size_t>(named - original) + 8] = 'u';
      const char* what[] = {"registry count zeroed", "registry count 2", "registry free list renamed"};
      try_copy(what[change], what[change], at, damaged, page_role_t{}, false, true, false);
    }
  }

  // Registries whose records contradict each other: told as a registry that cannot be read
  // (the engine's words).
  for (const contradiction_t& c : contradicting_registries(*map_)) {
    size_t from = 0, to = c.document.size();
    while (from < to && c.document[from] == map_->document[from]) ++from;
    while (to > from && c.document[to - 1] == map_->document[to - 1]) --to;
    const std::vector<uint8_t> damaged(c.document.begin() + static_cast<std::ptrdiff_t>(from),
                                       c.document.begin() + static_cast<std::ptrdiff_t>(to));
    try_copy(c.what, "contradicting registry", from, damaged, page_role_t{}, false, true, false);
    put_at(path, from, damaged.data(), damaged.size());
    const answers_t a = answers_of(path);
    put_at(path, from, map_->document.data() + from, damaged.size());
    EXPECT_TRUE(!a.opened && a.outcome == MapLoadOutcome::Damaged &&
                a.told.front().find("storage::Can't load registry") != std::string::npos)
        << c.what << ": " << (a.told.empty() ? std::string("nothing told") : a.told.front());
  }

  // Each byte of each tier's footprint leaf flipped in turn (the world tier's, img_1, and
  // tier 0's). A copy whose footprints, as the column's tree reads them, leave the extent
  // the Shape column carries must be told; every other copy is told or answers as the sound
  // map (a coordinate moved by less than a cell of the tier's grid draws the same).
  for (const char16_t* section : {u"TAB$$img_1$$Shape", u"TAB$$img$$Shape"}) {
    const std::string db_path = dir_.file("footprints.db");
    uint32_t leaf = 0;
    {
      storage_test::write_bytes(db_path, map_->database);
      qzd::storage_params_t params;
      params.path = str_t(storage_test::wide(db_path).c_str());
      qzd::storage store(nullptr, params);
      for (const qzd::registry_entry_t* e : store.sections())
        if (e->name == section) leaf = e->root.committed_root;
      store.close();
    }
    ASSERT_NE(leaf, 0u);
    ASSERT_EQ(map_->database[leaf * kPageSize + 20], 0) << "a leaf";
    const std::vector<sunvex::bbox_t> sound_footprints = footprints_of(db_path, section);
    ASSERT_FALSE(sound_footprints.empty());
    const size_t used = be32(map_->database.data() + leaf * kPageSize + 4);
    ASSERT_LE(used, kPageSize - 16);
    int outside = 0;
    for (size_t i = 16 + 5; i < 16 + used; ++i) {
      storage_test::bytes_t copy = map_->database;
      copy[leaf * kPageSize + i] ^= 0xFF;
      storage_test::write_bytes(db_path, copy);
      // Beyond what a coordinate read may differ from the one written (about 1e-7).
      constexpr double kBeyond = 1e-6;
      bool leaves_extent = false;
      for (const sunvex::bbox_t& b : footprints_of(db_path, section))
        leaves_extent = leaves_extent || b.xmin < kX0 - kBeyond || b.xmax > kX1 + kBeyond || b.ymin < kY0 - kBeyond ||
                        b.ymax > kY1 + kBeyond;
      outside += leaves_extent ? 1 : 0;
      const size_t at = static_cast<size_t>(map_->base) + leaf * kPageSize + i;
      const uint8_t flipped = static_cast<uint8_t>(map_->document[at] ^ 0xFF);
      try_copy(platform::utf16_to_utf8(section) + " byte " + std::to_string(i) + " flipped",
               leaves_extent ? "footprint byte flipped, outside the extent" : "footprint byte flipped", at,
               std::vector<uint8_t>{flipped}, page_role_t{}, false, leaves_extent, false);
    }
    ::unlink(db_path.c_str());
    EXPECT_GT(outside, 0) << platform::utf16_to_utf8(section) << ": no flip moves a footprint out";
  }

  // The imagery's first, a middle and its last leaf of tiles (tier 0's pixels) damaged, in
  // the same map with three entries a tree page (so that the tiles lie on three leaves):
  // told, and only the tiles that leaf holds are lost; the others are drawn as the sound map
  // draws them, those after the damaged leaf and those before it alike.
  {
    const every_kind_map_t leafy = every_kind_map_t::make(false, 3);
    const std::string leafy_path = dir_.file("leafy.map");
    storage_test::write_bytes(leafy_path, leafy.document);
    const imagery_view_t sound_tiles = imagery_view(leafy_path);
    ASSERT_TRUE(sound_tiles.opened);
    ASSERT_TRUE(sound_tiles.told.empty()) << sound_tiles.told.front();
    ASSERT_EQ(sound_tiles.tiles.size(), 8u);
    for (const RectF& r : sound_tiles.tiles) ASSERT_GT(std::fabs(r.y1 - r.y0), 8.0f) << "tiles drawn too small";
    const std::string db_path = dir_.file("leafy.db");
    storage_test::write_bytes(db_path, leafy.database);
    std::map<uint32_t, std::vector<int64_t>> leaves;  // leaf page -> its tiles' ids
    for (int64_t id = 1; id <= 8; ++id) {
      const uint32_t leaf = testsupport::column_leaf_of(db_path, u"TAB$$img$$Raster", 10, id);
      ASSERT_NE(leaf, 0u) << id;
      leaves[leaf].push_back(id);
    }
    ASSERT_GE(leaves.size(), 3u) << "a first, a middle and a last leaf";
    const struct {
      const char* name;
      int64_t on;  // a tile of the leaf
    } cases[] = {{"the first leaf of tiles", 1}, {"a middle leaf of tiles", 0}, {"the last leaf of tiles", 8}};
    for (const auto& c : cases) {
      uint32_t page = 0;
      for (const auto& [leaf, ids] : leaves)
        if (c.on > 0 ? std::find(ids.begin(), ids.end(), c.on) != ids.end() : ids.front() != 1 && ids.back() != 8)
          page = leaf;
      ASSERT_NE(page, 0u) << c.name;
      const size_t at = static_cast<size_t>(leafy.base) + static_cast<size_t>(page) * kPageSize;
      const uint8_t* original = leafy.document.data() + at;
      std::vector<uint8_t> damaged(original, original + kPageSize);
      for (size_t i = 16; i < kPageSize; ++i) damaged[i] = static_cast<uint8_t>(~damaged[i]);
      put_at(leafy_path, at, damaged.data(), damaged.size());
      const imagery_view_t v = imagery_view(leafy_path);
      put_at(leafy_path, at, original, damaged.size());
      std::string why;
      if (!v.opened) why = " not opened";
      else if (v.told.empty()) why = " nothing told";
      const std::vector<int64_t> lost = v.opened ? tiles_lost(sound_tiles, v) : std::vector<int64_t>{};
      if (v.opened && lost != leaves[page]) {
        why += " tiles lost:";
        for (const int64_t id : lost) why += " " + std::to_string(id);
        why += " (the leaf holds";
        for (const int64_t id : leaves[page]) why += " " + std::to_string(id);
        why += ")";
      }
      if (why.empty()) ++counts[std::string(c.name) + ": told, only its tiles lost"];
      else wrong.push_back(std::string(c.name) + " (page " + std::to_string(page) + "):" + why);
    }
  }

  // A coded tile of tier 0 whose stream is cut short, in pages that are otherwise sound:
  // told as a tile that does not decode.
  {
    const every_kind_map_t cut = every_kind_map_t::make(true);
    const std::string cut_path = dir_.file("cut-tile.map");
    storage_test::write_bytes(cut_path, cut.document);
    const answers_t a = answers_of(cut_path);
    const judged_t j = judge(a, sound, page_role_t{}, false, true);
    if (j.outcome != outcome_t::told) wrong.push_back("a cut tile: " + j.why);
    bool named = false;
    for (const std::string& t : a.told) named = named || t.find("a raster tile does not decode (") != std::string::npos;
    EXPECT_TRUE(named) << (a.told.empty() ? std::string("nothing told") : a.told.front());
    ++counts[j.outcome == outcome_t::told ? "a cut tile: told" : "a cut tile: not told"];
  }

  for (const std::string& w : wrong) ADD_FAILURE() << w;
  std::printf("%u pages:\n", map_->pages());
  for (const auto& [what, n] : counts) std::printf("  %s: %d\n", what.c_str(), n);
  EXPECT_EQ(storage_test::read_bytes(path), map_->document);
}

}  // namespace
