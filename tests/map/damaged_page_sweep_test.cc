// test-label: map
// Every page of a small map (its main page too), damaged in turn in both ways a file gets
// damaged (every byte after the page's 16-byte header flipped; the page zeroed whole, as a
// torn copy leaves it), is told or changes nothing: the map (a feature table with its grid index, imagery of two
// tiers, one coded and one raw, each with its grid index, the full-text index, the project
// table) is opened, drawn at two extents (one per tier), identified at a county and
// searched, in process; each damaged page either gives a fault or an engine error to the
// caller (the document does not open, a layer's fault is kept, the search raises the
// engine's error), or exactly the sound map's answers. The map file is read only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "geodata/db_workspace.h"
#include "map/map_document.h"
#include "map/map_object.h"
#include "tests/support/every_kind_map.h"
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

answers_t answers_of(const std::string& path) {
  answers_t a;
  std::vector<std::unique_ptr<MapObject>> maps;
  Workspace* ws = nullptr;
  const MapLoadOutcome outcome = load_map_project(maps, str_t(storage_test::wide(path)), &ws, 1, nullptr, 0);
  struct close_t {
    Workspace*& ws;
    std::vector<std::unique_ptr<MapObject>>& maps;
    ~close_t() {
      maps.clear();
      if (ws != nullptr) ws->Close();
    }
  } close{ws, maps};
  if (outcome != MapLoadOutcome::Opened || maps.empty()) {
    a.told.push_back(map_load_outcome_text(outcome));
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

  int told = 0, same = 0;
  std::vector<std::string> untold;
  for (uint32_t page = 0; page < map_->pages(); ++page) {
    const size_t at = static_cast<size_t>(map_->base) + static_cast<size_t>(page) * kPageSize;
    const uint8_t* original = map_->document.data() + at;
    for (const bool zeroed : {false, true}) {
      std::vector<uint8_t> damaged(original, original + kPageSize);
      if (zeroed) {
        std::fill(damaged.begin(), damaged.end(), 0);
      } else {
        for (size_t i = 16; i < damaged.size(); ++i) damaged[i] ^= 0xFF;
      }
      if (std::equal(damaged.begin(), damaged.end(), original)) continue;  // an unused zero page
      put_at(path, at, damaged.data(), damaged.size());
      const answers_t a = answers_of(path);
      put_at(path, at, original, kPageSize);
      if (!a.told.empty()) {
        ++told;
        continue;
      }
      if (a.opened && a.whole == sound.whole && a.close == sound.close && a.hits == sound.hits && a.found == sound.found) {
        ++same;
        continue;
      }
      std::string what = "page " + std::to_string(page) + (zeroed ? " zeroed" : " flipped") + ":";
      if (!a.opened) what += " not opened";
      if (a.whole != sound.whole) what += " whole view differs";
      if (a.close != sound.close) what += " close view differs";
      if (a.hits != sound.hits) what += " identify differs (" + std::to_string(a.hits.size()) + " hits)";
      if (a.found != sound.found) what += " search differs (" + std::to_string(a.found.size()) + " hits)";
      untold.push_back(what);
    }
  }
  for (const std::string& u : untold) ADD_FAILURE() << u << " and nothing told";
  EXPECT_GT(told, 0);
  std::printf("%u pages: %d damaged copies told, %d answered as the sound map\n", map_->pages(), told, same);
  EXPECT_EQ(storage_test::read_bytes(path), map_->document);
}

}  // namespace
