// test-label: geodata threads
// The process-wide cache of decoded raster tiles: one decode per stored tile however many
// threads ask at once, the byte budget, failed decodes, and raw tiles that need no decoding.
#include "geodata/raster_tile_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "db/codecs/raster_tile.h"
#include "tests/support/lossless_tile_encoder.h"

namespace {

using Pexlor::GeoDatabase::RasterTileCache;

constexpr int kSide = 16;

// A wavelet-coded colour tile with a pattern of its own per `seed`.
qzd::raster_record_t coded_tile(int seed) {
  std::vector<uint8_t> pixels(kSide * kSide * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(seed * 37 + (i * 13) % 251);
  return raster_test::lossless_record(pixels.data(), kSide, 3, 8, 1);
}

bool same_picture(const qzd::raster_record_t& a, const qzd::raster_record_t& b) {
  return std::memcmp(a.words, b.words, sizeof a.words) == 0 && a.samples.size() == b.samples.size() &&
         std::memcmp(a.samples.data(), b.samples.data(), a.samples.size()) == 0 && a.mask.size() == b.mask.size() &&
         (a.mask.size() == 0 || std::memcmp(a.mask.data(), b.mask.data(), a.mask.size()) == 0);
}

// Counts decodes; the first decode holds until another thread waits for it.
struct Observer {
  std::atomic<int> decodes{0};
  std::atomic<int> waits{0};
  std::latch waiter_arrived{1};
  bool hold_first = false;

  static void on_decoding(void* self) {
    auto* o = static_cast<Observer*>(self);
    if (o->decodes.fetch_add(1) == 0 && o->hold_first) o->waiter_arrived.wait();
  }
  static void on_waiting(void* self) {
    auto* o = static_cast<Observer*>(self);
    if (o->waits.fetch_add(1) == 0) o->waiter_arrived.count_down();
  }
};

class RasterTileCacheTest : public testing::Test {
 protected:
  void SetUp() override { RasterTileCache::SetHooks({&Observer::on_decoding, &Observer::on_waiting, &observer_}); }
  void TearDown() override { RasterTileCache::SetHooks({}); }
  Observer observer_;
};

TEST_F(RasterTileCacheTest, ThreadsAskingForOneTileAtOnceShareOneDecode) {
  observer_.hold_first = true;
  RasterTileCache cache(size_t{1} << 20);
  const qzd::raster_record_t stored = coded_tile(1);
  RasterTileCache::Picture got[2];
  // Whichever thread comes first decodes, and only once the other waits for it.
  std::thread a([&] { got[0] = cache.Get(stored, 0); });
  std::thread b([&] { got[1] = cache.Get(stored, 0); });
  a.join();
  b.join();
  EXPECT_EQ(observer_.decodes.load(), 1);
  EXPECT_EQ(observer_.waits.load(), 1);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0], got[1]);
  qzd::raster_record_t direct;
  qzd::raster_tile_decode(stored, 0, direct);
  EXPECT_TRUE(same_picture(*got[0], direct));
  // A later asker finds it; another reduction is another picture.
  EXPECT_EQ(cache.Get(stored, 0), got[0]);
  const RasterTileCache::Picture half = cache.Get(stored, 1);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->width(), kSide / 2);
  EXPECT_EQ(observer_.decodes.load(), 2);
}

TEST_F(RasterTileCacheTest, KeepsWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  const qzd::raster_record_t tiles[3] = {coded_tile(1), coded_tile(2), coded_tile(3)};
  size_t one = 0;
  {
    RasterTileCache probe(size_t{1} << 20);
    probe.Get(tiles[0], 0);
    one = probe.BytesHeld();
  }
  ASSERT_GT(one, size_t{kSide * kSide * 3});
  RasterTileCache cache(2 * one);
  const RasterTileCache::Picture first = cache.Get(tiles[0], 0);
  cache.Get(tiles[1], 0);
  cache.Get(tiles[0], 0);  // the second is now the least recently used
  cache.Get(tiles[2], 0);
  EXPECT_EQ(cache.Entries(), 2u);
  EXPECT_LE(cache.BytesHeld(), cache.Budget());
  const int before = observer_.decodes.load();
  EXPECT_EQ(cache.Get(tiles[0], 0), first);
  cache.Get(tiles[2], 0);
  EXPECT_EQ(observer_.decodes.load(), before);
  cache.Get(tiles[1], 0);
  EXPECT_EQ(observer_.decodes.load(), before + 1);
  // A picture dropped from the cache stays whole for whoever holds it.
  cache.Clear();
  EXPECT_EQ(cache.Entries(), 0u);
  EXPECT_EQ(cache.BytesHeld(), 0u);
  EXPECT_EQ(first->width(), kSide);
  EXPECT_EQ(first->samples.size(), size_t{kSide * kSide * 3});

  // A picture larger than the whole budget is handed out, not kept.
  RasterTileCache tiny(16);
  EXPECT_NE(tiny.Get(tiles[0], 0), nullptr);
  EXPECT_EQ(tiny.Entries(), 0u);
  EXPECT_EQ(tiny.BytesHeld(), 0u);
}

TEST_F(RasterTileCacheTest, TilesThatFailToDecodeGiveNoneAndAreNotKept) {
  RasterTileCache cache(size_t{1} << 20);
  qzd::raster_record_t broken = coded_tile(4);
  broken.samples = sunvex::blob_t(broken.samples.data(), broken.samples.size() / 3);  // truncated stream
  qzd::raster_record_t unknown = coded_tile(4);
  unknown.words[6] = 7;  // no such compression
  for (const qzd::raster_record_t* r : {&broken, &unknown}) {
    const int before = observer_.decodes.load();
    EXPECT_EQ(cache.Get(*r, 0), nullptr);
    EXPECT_EQ(cache.Get(*r, 0), nullptr);
    EXPECT_EQ(observer_.decodes.load(), before + 2);  // asked again, decoded again
  }
  EXPECT_EQ(cache.Entries(), 0u);
  EXPECT_EQ(cache.BytesHeld(), 0u);
}

TEST(RasterTileCachePlain, RawTilesAreTheirOwnPictureAndNothingElseIs) {
  const auto raw = [](int side, int channels, int bits, size_t extra, size_t mask) {
    qzd::raster_record_t r;
    r.words[0] = r.words[1] = side;
    r.words[2] = channels;
    r.words[3] = channels * bits;
    r.words[5] = 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(side * side * channels * bits / 8) + extra);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    r.samples = sunvex::blob_t(bytes.data(), bytes.size());
    std::vector<uint8_t> m(mask, 200);
    if (mask != 0) r.mask = sunvex::blob_t(m.data(), m.size());
    return r;
  };
  struct case_t {
    const char* name;
    qzd::raster_record_t record;
    uint8_t reduce;
    bool plain;
  };
  std::vector<case_t> cases = {
      {"raw colour", raw(8, 3, 8, 0, 0), 0, true},
      {"raw colour with a raw mask", raw(8, 3, 8, 0, 64), 0, true},
      {"raw 16-bit grey", raw(8, 1, 16, 0, 0), 0, true},
      {"reduced", raw(8, 3, 8, 0, 0), 1, false},
      {"more samples than pixels", raw(8, 3, 8, 5, 0), 0, false},
      {"a coded mask", raw(8, 3, 8, 0, 10), 0, false},
      {"wavelet coded", coded_tile(5), 0, false},
  };
  case_t other_model{"another colour model", raw(8, 3, 8, 0, 0), 0, false};
  other_model.record.words[5] = 0;
  cases.push_back(other_model);
  case_t word4{"word 4 set", raw(8, 3, 8, 0, 0), 0, false};
  word4.record.words[4] = 3;
  cases.push_back(word4);
  case_t no_planes{"no planes", raw(8, 3, 8, 0, 0), 0, false};
  no_planes.record.words[2] = 0;
  cases.push_back(no_planes);
  for (const case_t& c : cases) {
    EXPECT_EQ(RasterTileCache::IsPlain(c.record, c.reduce), c.plain) << c.name;
    if (!c.plain) continue;
    // The decoder would give the very same record.
    qzd::raster_record_t decoded;
    qzd::raster_tile_decode(c.record, c.reduce, decoded);
    EXPECT_TRUE(same_picture(decoded, c.record)) << c.name;
  }
}

}  // namespace
