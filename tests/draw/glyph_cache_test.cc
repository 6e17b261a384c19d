// test-label: draw threads
// The shared glyph cache: text drawn from kept masks looks as text rasterised from outlines
// (positions inside the pixel, turns, halos, synthesised bold, several lines, clips), a
// repaint rasterises nothing, the byte budget holds, the least recently used masks go first,
// and canvases on several threads share the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "draw/agg_canvas.h"
#include "draw/glyph_cache.h"
#include "draw/surface_png.h"

namespace {

// Restores the shared cache's budget (and empties it) when a test ends.
class CacheBudget {
 public:
  explicit CacheBudget(size_t bytes) { shared_glyph_cache().SetBudget(bytes); }
  ~CacheBudget() {
    shared_glyph_cache().SetBudget(0);
    shared_glyph_cache().SetBudget(kSharedGlyphCacheBudget);
  }
};

Font face(const char16_t* name, float size) {
  Font f;
  f.face = sunvex::str_t(name);
  f.size = size;
  f.colour = make_colour(0x20, 0x30, 0x90);
  return f;
}

struct TextCase {
  const char* what;
  Font font;
  std::u16string text;
  PointF anchor;
  uint32_t flags = 2;
  RectF clip{0, 0, 0, 0};  // none when empty
};

std::vector<TextCase> cases() {
  std::vector<TextCase> v;
  v.push_back({"whole pixels", face(u"DejaVu Sans", 12), u"Result 12, a longer name", {3, 4}});
  v.push_back({"inside the pixel", face(u"DejaVu Sans", 13), u"Wavy AVAV kerning", {3.3f, 4.71f}});
  v.push_back({"large", face(u"DejaVu Sans", 40), u"Ag", {1.5f, 2.25f}});
  Font turned = face(u"DejaVu Sans", 14);
  turned.angle = 33.7;
  v.push_back({"turned", turned, u"Along a road", {60.2f, 80.6f}});
  Font back = face(u"DejaVu Sans", 14);
  back.angle = -120;
  back.h_align = 1;
  back.v_align = 1;
  v.push_back({"turned back, centred", back, u"Centred text", {100, 60}});
  Font halo = face(u"DejaVu Sans", 15);
  halo.halo = 2;
  halo.back_colour = make_colour(0xff, 0xf0, 0x80);
  v.push_back({"halo", halo, u"Haloed label", {10.4f, 20.2f}, 3});
  Font bold = face(u"No Such Face", 14);
  bold.style = kFontBold | kFontItalic;
  v.push_back({"synthesised bold italic", bold, u"Bold and leaning", {5, 30}});
  Font lines = face(u"DejaVu Sans", 12);
  lines.h_align = 2;
  v.push_back({"lines, right aligned", lines, u"first\nsecond line\rback", {190, 10}});
  v.push_back({"clipped", face(u"DejaVu Sans", 18), u"Cut by the clip", {2, 40}, 2, {20, 45, 90, 58}});
  Font translucent = face(u"DejaVu Sans", 16);
  translucent.colour = make_colour(0x10, 0x80, 0x10, 0x80);
  v.push_back({"translucent", translucent, u"Half seen", {4.5f, 8}});
  return v;
}

// The case drawn on a new canvas over a grey ground.
std::unique_ptr<BitmapCanvas> draw(const TextCase& c) {
  auto canvas = std::make_unique<BitmapCanvas>(200.0f, 120.0f, false);
  canvas->Clear(make_colour(0xd0, 0xd0, 0xd0), nullptr);
  if (c.clip.x1 > c.clip.x0) canvas->SetClipRect(c.clip);
  canvas->DrawText(c.font, c.text.data(), static_cast<int32_t>(c.text.size()), c.anchor, c.flags);
  return canvas;
}

// The largest difference in any channel between two canvases of one size, and how many
// pixels differ at all.
struct Difference {
  int largest = 0;
  int pixels = 0;
};
Difference compare(BitmapCanvas& a, BitmapCanvas& b) {
  Difference d;
  for (int32_t y = 0; y < a.height(); ++y) {
    const uint8_t* p = a.Row(y);
    const uint8_t* q = b.Row(y);
    for (int32_t x = 0; x < 4 * a.width(); x += 4) {
      int most = 0;
      for (int k = 0; k < 4; ++k) most = std::max(most, std::abs(int{p[x + k]} - int{q[x + k]}));
      d.largest = std::max(d.largest, most);
      d.pixels += most != 0;
    }
  }
  return d;
}

int inked(BitmapCanvas& c) {
  int n = 0;
  for (int32_t y = 0; y < c.height(); ++y)
    for (int32_t x = 0; x < c.width(); ++x) n += c.Row(y)[4 * x] != 0xd0;
  return n;
}

TEST(GlyphCache, DrawsAsOutlinesDo) {
  for (const TextCase& c : cases()) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<BitmapCanvas> outlines, cached, again;
    {
      CacheBudget off(0);
      outlines = draw(c);
    }
    {
      CacheBudget on(kSharedGlyphCacheBudget);
      cached = draw(c);
      EXPECT_GT(shared_glyph_cache().masks(), 0u);
      again = draw(c);  // from kept masks only
    }
    EXPECT_GT(inked(*outlines), 20);
    // Keeps both pictures for a person to look at when TRELMOSS_DRAW_PNG names a folder.
    if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG")) {
      write_canvas_png(*outlines, std::string(dir) + "/glyphs " + c.what + " outlines.png");
      write_canvas_png(*again, std::string(dir) + "/glyphs " + c.what + " cached.png");
    }
    const Difference first = compare(*outlines, *cached), second = compare(*outlines, *again);
    EXPECT_LE(first.largest, 2) << first.pixels << " pixels differ";
    EXPECT_LE(second.largest, 2) << second.pixels << " pixels differ";
  }
}

// Text from the cache over opaque ground is blended several pixels at a time; a clip polygon
// holding the whole canvas sends every pixel through the pixel writer one by one instead:
// both must leave the same bytes (over opaque and over half-transparent ground).
TEST(GlyphCache, BlendsOverOpaqueGroundAsPixelByPixel) {
  const PointF all[] = {{-10, -10}, {300, -10}, {300, 300}, {-10, 300}};
  const int32_t corners = 4;
  for (const TextCase& c : cases()) {
    for (const Colour ground : {make_colour(0xd0, 0xd0, 0xd0), make_colour(0x40, 0x90, 0xd0, 0x80)}) {
      BitmapCanvas fast(200, 120, false), single(200, 120, false);
      fast.Clear(ground, nullptr);
      single.Clear(ground, nullptr);
      const RectF band{0, 50, 200, 70};
      fast.Clear(make_colour(0x30, 0x30, 0x30), &band);  // a band of another opaque colour
      single.Clear(make_colour(0x30, 0x30, 0x30), &band);
      single.SetClipPolygons(all, &corners, 1);
      for (BitmapCanvas* canvas : {&fast, &single}) {
        if (c.clip.x1 > c.clip.x0) canvas->SetClipRect(c.clip);
        canvas->DrawText(c.font, c.text.data(), static_cast<int32_t>(c.text.size()), c.anchor, c.flags);
      }
      const Difference d = compare(fast, single);
      EXPECT_EQ(d.pixels, 0) << c.what << " over " << std::hex << ground;
    }
  }
}

// A canvas keeps what its text needs from draw to draw (glyphs by character, kerned pairs,
// masks, blends over the grounds met): one canvas drawing every case over and over, in
// more sizes than its tables hold and over changing grounds, leaves the bytes a new canvas
// drawing each case alone leaves.
TEST(GlyphCache, ACanvasDrawingAgainDrawsAsANewOne) {
  CacheBudget on(kSharedGlyphCacheBudget);
  std::vector<TextCase> all = cases();
  for (int size = 7; size < 30; size += 3)
    all.push_back({"size", face(u"DejaVu Sans", static_cast<float>(size)), u"AVAV To Wavy, kerned", {2.5f, 30.25f}});
  BitmapCanvas reused(200, 120, false);
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < all.size(); ++i) {
      const TextCase& c = all[i];
      const Colour under = (i + static_cast<size_t>(round)) % 2 ? make_colour(0xd0, 0xd0, 0xd0) : make_colour(0x30, 0x50, 0x30);
      reused.SetClipRect(RectF{0, 0, 200, 120});
      reused.Clear(under, nullptr);
      if (c.clip.x1 > c.clip.x0) reused.SetClipRect(c.clip);
      reused.DrawText(c.font, c.text.data(), static_cast<int32_t>(c.text.size()), c.anchor, c.flags);
      BitmapCanvas fresh(200, 120, false);
      fresh.Clear(under, nullptr);
      if (c.clip.x1 > c.clip.x0) fresh.SetClipRect(c.clip);
      fresh.DrawText(c.font, c.text.data(), static_cast<int32_t>(c.text.size()), c.anchor, c.flags);
      const Difference d = compare(reused, fresh);
      EXPECT_EQ(d.pixels, 0) << c.what << " " << c.font.size << " round " << round;
    }
  }
}

// Lines in fonts and colours drawn in turn on one canvas (a list's bold grey names under
// plain dark texts, now and then a third font) look as each line drawn on a new canvas.
TEST(GlyphCache, FontsAndColoursInTurnDrawAsOnNewCanvases) {
  CacheBudget on(kSharedGlyphCacheBudget);
  Font plain = face(u"DejaVu Sans", 11);
  Font bold = face(u"DejaVu Sans", 10);
  bold.style = kFontBold;
  bold.colour = make_colour(0x78, 0x80, 0x88);
  Font third = face(u"DejaVu Serif", 12);
  third.colour = make_colour(0x90, 0x20, 0x20);
  const Font* order[] = {&plain, &bold, &plain, &bold, &third, &bold, &plain, &plain, &bold, &third, &plain, &bold};
  constexpr int32_t kBand = 20;  // each line keeps to its own band of rows
  const std::u16string text = u"Result 12, Wavy AVAV";
  const auto line = [&](BitmapCanvas& c, size_t i) {
    c.DrawText(*order[i], text.data(), static_cast<int32_t>(text.size()), {3.0f + 0.3f * i, 2.0f + kBand * i}, 2);
  };
  const Colour ground = make_colour(0xd0, 0xd0, 0xd0);
  BitmapCanvas in_turn(200, 250, false), one_by_one(200, 250, false);
  in_turn.Clear(ground, nullptr);
  for (size_t i = 0; i < std::size(order); ++i) line(in_turn, i);
  for (size_t i = 0; i < std::size(order); ++i) {
    BitmapCanvas fresh(200, 250, false);
    fresh.Clear(ground, nullptr);
    line(fresh, i);
    for (int32_t y = kBand * static_cast<int32_t>(i); y < kBand * static_cast<int32_t>(i + 1); ++y)
      std::memcpy(one_by_one.Row(y), fresh.Row(y), 4 * 200);
  }
  for (int32_t y = kBand * static_cast<int32_t>(std::size(order)); y < 250; ++y)
    std::memcpy(one_by_one.Row(y), in_turn.Row(y), 4 * 200);
  const Difference d = compare(in_turn, one_by_one);
  EXPECT_EQ(d.pixels, 0);
  EXPECT_GT(inked(in_turn), 1000);
}

TEST(GlyphCache, RepaintRasterisesNothing) {
  CacheBudget on(kSharedGlyphCacheBudget);
  const TextCase c = cases()[1];
  draw(c);
  const uint64_t misses = shared_glyph_cache().misses(), hits = shared_glyph_cache().hits();
  const size_t masks = shared_glyph_cache().masks();
  draw(c);
  EXPECT_EQ(shared_glyph_cache().misses(), misses);
  EXPECT_EQ(shared_glyph_cache().masks(), masks);
  EXPECT_GE(shared_glyph_cache().hits() - hits, c.text.size() - 2);  // spaces included
}

// Sizes a stored symbol can give that no face has: a negative size (the engine would wrap it
// to a giant one) draws and measures nothing; a halo of negative size shrinks the glyphs'
// back outline and is drawn from outlines, never kept as masks (a mask's reach grows with
// the size, and it is allocated whole before the cache could refuse it).
TEST(GlyphCache, SizesNoFaceHas) {
  struct Case {
    const char* what;
    float size, halo;
    bool inked;
  } cases[] = {
      {"negative size", -0.07f, 0, false},
      {"negative size with a halo", -3, 2, false},
      {"size past 16 bits", 70000, 0, false},
      {"negative halo", 14, -400, true},
      {"huge negative halo", 14, -100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheBudget on(kSharedGlyphCacheBudget);
    Font font = face(u"No Such Face", c.size);  // synthesised bold widens every glyph
    font.style = kFontBold;
    font.halo = c.halo;
    font.back_colour = make_colour(0xff, 0xf0, 0x80);
    std::unique_ptr<BitmapCanvas> canvas = draw({c.what, font, u"Ag", {10, 20}, 3});
    EXPECT_EQ(inked(*canvas) > 0, c.inked);
    EXPECT_LT(shared_glyph_cache().bytes(), size_t{16} << 10);
    float w = -1;
    canvas->MeasureText(font, u"Ag", 2, &w, nullptr, nullptr);
    EXPECT_EQ(w > 0, c.inked);
  }
}

TEST(GlyphCache, HoldsItsBudget) {
  constexpr size_t kBudget = 24 << 10;
  CacheBudget small(kBudget);
  const std::u16string text = u"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int size = 8; size < 40; ++size) {
    TextCase c{"size", face(u"DejaVu Sans", static_cast<float>(size)), text, {1.25f, 2}};
    std::unique_ptr<BitmapCanvas> cached = draw(c);
    EXPECT_LE(shared_glyph_cache().bytes(), kBudget) << size;
    if (size % 8 == 0) {
      shared_glyph_cache().SetBudget(0);
      std::unique_ptr<BitmapCanvas> outlines = draw(c);
      shared_glyph_cache().SetBudget(kBudget);
      EXPECT_LE(compare(*outlines, *cached).largest, 2) << size;
    }
  }
}

GlyphMask mask_of(int32_t bytes) {
  GlyphMask m;
  m.width = bytes;
  m.height = 1;
  m.covers.assign(static_cast<size_t>(bytes), 7);
  return m;
}

TEST(GlyphCache, LeastRecentlyUsedGoFirst) {
  const size_t per = 100 + GlyphCache::kEntryOverhead;
  const size_t budget = 10 * per + 7 + GlyphCache::kEntryOverhead + 50;  // ten masks and the style
  GlyphCache cache(budget);
  const uint32_t style = cache.Style("face 12", 0);
  auto key = [&](uint32_t glyph) { return GlyphKey{style, glyph, 0, 0, 0}; };
  for (uint32_t g = 0; g < 10; ++g) cache.Insert(key(g), mask_of(100));
  EXPECT_EQ(cache.masks(), 10u);
  GlyphCache::MaskRef kept[2];
  const GlyphKey used[2] = {key(0), key(1)};
  cache.Find(used, 2, kept);  // glyphs 0 and 1 are now the most recently used
  ASSERT_TRUE(kept[0] && kept[1]);
  GlyphCache::MaskRef held = kept[0];
  cache.Insert(key(10), mask_of(100));  // over the budget: down to three quarters of it
  EXPECT_LE(cache.bytes(), budget - budget / 4);
  GlyphCache::MaskRef found[4];
  const GlyphKey asked[4] = {key(0), key(1), key(10), key(2)};
  cache.Find(asked, 4, found);
  EXPECT_TRUE(found[0] && found[1] && found[2]);
  EXPECT_FALSE(found[3]);
  EXPECT_EQ(held->covers.size(), 100u);  // a mask in use outlives its eviction
  // A mask larger than a quarter of the budget is handed back, not kept.
  const size_t before = cache.masks();
  EXPECT_EQ(cache.Insert(key(11), mask_of(800))->covers.size(), 800u);
  EXPECT_EQ(cache.masks(), before);
  // A key already kept keeps its first mask.
  EXPECT_EQ(cache.Insert(key(10), mask_of(50))->covers.size(), 100u);
}

TEST(GlyphCache, StylesAreNeverReused) {
  GlyphCache cache(1 << 20);
  const uint32_t first = cache.Style("face 12", 0);
  EXPECT_EQ(cache.Style("face 12", 0), first);
  EXPECT_NE(cache.Style("face 12", 0.5), first);
  EXPECT_NE(cache.Style("face 13", 0), first);
  cache.Insert({first, 1, 0, 0, 0}, mask_of(10));
  for (size_t i = 0; i < GlyphCache::kMaxStyles; ++i) cache.Style("face " + std::to_string(100 + i), 0);
  // The table was emptied: the first style gets a number of its own, its masks are gone.
  const uint32_t again = cache.Style("face 12", 0);
  EXPECT_NE(again, first);
  GlyphCache::MaskRef found;
  const GlyphKey key{again, 1, 0, 0, 0};
  cache.Find(&key, 1, &found);
  EXPECT_FALSE(found);
  EXPECT_LT(cache.bytes(), GlyphCache::kMaxStyles * 64);
}

// Canvases on four threads draw every case at once through a cache small enough to evict
// all the time; each picture matches the one drawn alone.
TEST(GlyphCache, SharedByThreads) {
  const std::vector<TextCase> all = cases();
  std::vector<std::unique_ptr<BitmapCanvas>> alone;
  {
    CacheBudget off(0);
    for (const TextCase& c : all) alone.push_back(draw(c));
  }
  CacheBudget small(16 << 10);
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<int> worst(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < all.size(); ++i) {
          const TextCase& c = all[(i + static_cast<size_t>(t)) % all.size()];
          std::unique_ptr<BitmapCanvas> drawn = draw(c);
          worst[static_cast<size_t>(t)] =
              std::max(worst[static_cast<size_t>(t)], compare(*alone[(i + static_cast<size_t>(t)) % all.size()], *drawn).largest);
        }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_LE(worst[static_cast<size_t>(t)], 2) << t;
}

}  // namespace
