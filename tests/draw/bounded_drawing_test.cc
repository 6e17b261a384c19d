// test-label: draw
// Symbols are stored by whoever made the map: each case below is a symbol that once hung,
// took gigabytes or ran into undefined behaviour, and now draws within bounds on a real
// raster canvas (time is measured in bench/, not here; the sanitizers watch the arithmetic).
// Then golden pixel probes of how a cartographer expects labels and markers to look.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/outline_font.h"
#include "draw/picture_source.h"
#include "draw/surface_png.h"
#include "draw/symbol_archive.h"
#include "draw/symbol_list.h"
#include "draw/text_symbol.h"
#include "tests/support/symbol_scene.h"

namespace {

constexpr Colour kBlack = 0xff000000;
constexpr Colour kWhite = 0xffffffff;
constexpr Colour kRed = 0xff0000ff;

// A 200 x 200 raster canvas under the symbol scene's transform (device pixels are map units,
// device y = 200 - map y; one millimetre is one pixel).
struct RasterScene {
  RasterScene() : canvas(200, 200, false), transform({0, 0, 200, 200}, 1, kPixelPerMillimetreDpi, kPixelPerMillimetreDpi) {
    transform.SetCentreAndScale(100, 100, 0);
    canvas.Clear(kWhite, nullptr);
    ctx.canvas = &canvas;
    ctx.transformation = &transform;
  }
  // Keeps the picture for a person to look at when TRELMOSS_DRAW_PNG names a folder.
  void Keep(const char* name) {
    if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG")) write_canvas_png(canvas, std::string(dir) + "/" + name + ".png");
  }
  Colour At(int x, int y) { return canvas.GetPixel(static_cast<float>(x), static_cast<float>(y)) | 0xff000000; }
  // Mostly ink: darker than mid grey (anti-aliased edges half covered or less are not).
  bool Dark(int x, int y) {
    const Colour c = At(x, y);
    return colour_red(c) + colour_green(c) + colour_blue(c) < 3 * 128;
  }

  BitmapCanvas canvas;
  DisplayTransform transform;
  DrawContext ctx{};
};

template <class T>
std::unique_ptr<T> round_trip(T& symbol) {
  MemoryArchive out;
  write_symbol_ref(&symbol, out);
  MemoryArchive in(sunvex::blob_t(out.bytes().data(), out.bytes().size()));
  std::unique_ptr<Symbol> back = read_symbol(in);
  return std::unique_ptr<T>(static_cast<T*>(back.release()));
}

std::unique_ptr<Bitmap> one_bit_picture(int32_t w, int32_t h) {
  auto picture = std::make_unique<Bitmap>();
  EXPECT_TRUE(sunvex::alloc_raster(picture.get(), w, h, kBitmap1));
  std::fill(picture->pixels, picture->pixels + picture->Stride() * static_cast<size_t>(h), 0x55);
  return picture;
}

std::unique_ptr<TextSymbol> text_symbol(const char16_t* text, double size_mm) {
  auto t = std::make_unique<TextSymbol>();
  t->TextFont.face = sunvex::str_t(u"DejaVu Sans");
  t->TextFont.colour = kBlack;
  t->Size = size_mm;
  t->SetText(sunvex::str_t(text));
  return t;
}

const sunvex::shp_t kDiagonal = SymbolScene::shape({{{10, 10}, {190, 190}}});
const sunvex::shp_t kSquare = SymbolScene::shape({{{20, 20}, {180, 20}, {180, 180}, {20, 180}, {20, 20}}}, true);

TEST(HostileSymbols, AFontAngleThatIsNotANumberReadsAsZero) {
  for (const double angle : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    std::unique_ptr<TextSymbol> stored = text_symbol(u"Label", 5);
    stored->TextFont.angle = angle;
    std::unique_ptr<TextSymbol> read = round_trip(*stored);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->TextFont.angle, 0);
    RasterScene scene;
    read->Draw(scene.ctx, SymbolScene::point({50, 100}));
  }
  // The canvas itself takes an angle that is not a number as 0 too.
  RasterScene scene;
  Font font;
  font.face = sunvex::str_t(u"DejaVu Sans");
  font.size = 20;
  font.colour = kBlack;
  font.angle = std::numeric_limits<double>::quiet_NaN();
  scene.canvas.DrawText(font, u"Label", 5, {50, 100}, 3);
}

TEST(HostileSymbols, PicturesOfHugeScalesStayWithinThePictureBudget) {
  const uint64_t before = symbol_picture_bytes_in_use();
  // A 1 x 1 picture scaled 8191 times, eight times over: the scaled copies would take
  // 2.1 GB; each is refused and the fill keeps its picture at its own size.
  std::vector<std::unique_ptr<PictureFillSymbol>> fills;
  for (int i = 0; i < 8; ++i) {
    auto fill = std::make_unique<PictureFillSymbol>();
    fill->Source().SetPicture(one_bit_picture(1, 1));
    fill->Source().SetScaleX(8191);
    fill->Source().SetScaleY(8191);
    RasterScene scene;
    fill->Draw(scene.ctx, kSquare);
    const Bitmap* prepared = fill->Source().Prepared();
    if (prepared != nullptr) EXPECT_LE(int64_t{prepared->width} * prepared->height, kMaxSymbolPicturePixels);
    fills.push_back(std::move(fill));
  }
  EXPECT_LE(symbol_picture_bytes_in_use() - before, uint64_t{8} * 4);
  // A scale the budget allows is made; the bytes go back with the symbol.
  {
    PictureFillSymbol fill;
    fill.Source().SetPicture(one_bit_picture(8, 8));
    fill.Source().SetScaleX(4);
    fill.Source().SetScaleY(4);
    RasterScene scene;
    fill.Draw(scene.ctx, kSquare);
    ASSERT_NE(fill.Source().Prepared(), nullptr);
    EXPECT_EQ(fill.Source().Prepared()->width, 32);
    EXPECT_EQ(symbol_picture_bytes_in_use() - before, uint64_t{8} * 4 + 32 * 32 * 4);
  }
  fills.clear();
  EXPECT_EQ(symbol_picture_bytes_in_use(), before);
  // The budget itself: what does not fit is refused, what is given back can be taken again.
  std::vector<PictureCharge> charges(kSymbolPictureBudgetBytes / (uint64_t{4} * kMaxSymbolPicturePixels) + 1);
  size_t taken = 0;
  for (PictureCharge& c : charges) taken += c.Take(1 << 11, 1 << 11) ? 1 : 0;
  EXPECT_LT(taken, charges.size());
  EXPECT_LE(symbol_picture_bytes_in_use(), kSymbolPictureBudgetBytes);
  charges.clear();
  EXPECT_EQ(symbol_picture_bytes_in_use(), before);
}

TEST(HostileSymbols, APictureWithoutWidthHasNoPixelsToWalk) {
  // The stored form of a 0 x 520,093,696 picture: no pixel bytes follow.
  MemoryArchive out;
  const ChunkMarker chunk = begin_chunk_write(1, out);
  archive_write_u32(out, 0);
  archive_write_u32(out, 520093696);
  archive_write_u8(out, static_cast<uint8_t>(kBitmap32));
  end_chunk_write(chunk);
  MemoryArchive in(sunvex::blob_t(out.bytes().data(), out.bytes().size()));
  std::unique_ptr<Bitmap> picture = read_bitmap_chunk(in);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture_to_32(*picture), nullptr);
  Bitmap target;
  ASSERT_TRUE(sunvex::alloc_raster(&target, 0, picture->height, kBitmap32));
  EXPECT_TRUE(copy_image_to_argb32(target, *picture));
  PictureMarkerSymbol marker;
  picture->format = kBitmap1;  // a palette picture is converted before it is drawn
  marker.SetBitmap(std::move(picture));
  RasterScene scene;
  marker.Draw(scene.ctx, SymbolScene::point({100, 100}));
  EXPECT_EQ(marker.Prepared(), nullptr);
}

TEST(HostileSymbols, CharacterMarkerGlyphsStayNumbersAndItsBoxWritesBackAsRead) {
  CharacterMarkerSymbol marker;
  // Two vertices a few units apart and a base size so small that the scale overflows.
  const int32_t words[] = {0 << 7, 0 << 7, (100 << 7) | 1, 0 << 7, (100 << 7) | 1, (100 << 7), (0 << 7) | 1, 100 << 7};
  marker.GlyphPath.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + sizeof words);
  marker.BaseSize = 1e-300;
  marker.BaseWidth = 0;
  marker.BaseHeigh = 0;
  marker.Size = 5;
  marker.Angle = 30;
  marker.HaloSize = 1;
  marker.BoundingRectMinx = std::numeric_limits<int32_t>::min();
  marker.BoundingRectMiny = -16777217;
  marker.BoundingRectMaxx = std::numeric_limits<int32_t>::max();
  marker.BoundingRectMaxy = 16777217;
  RasterScene scene;
  marker.Draw(scene.ctx, SymbolScene::point({100, 100}));

  MemoryArchive first;
  write_symbol_ref(&marker, first);
  std::unique_ptr<CharacterMarkerSymbol> back = round_trip(marker);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->BoundingRectMaxx, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(back->BoundingRectMiny, -16777217);
  MemoryArchive second;
  write_symbol_ref(back.get(), second);
  EXPECT_EQ(std::vector<uint8_t>(first.bytes().begin(), first.bytes().end()),
            std::vector<uint8_t>(second.bytes().begin(), second.bytes().end()));
}

TEST(HostileSymbols, StepsDecorationsPatternsAndDashesAreBoundedPerDraw) {
  // A marker step line with a huge marker at every pixel: each marker covers the whole view,
  // so after the view has been covered `kMaxStepOverdraw` times no more are drawn. Small
  // markers are all drawn.
  {
    MarkerStepLineSymbol line;
    line.Width = 1;
    line.Pattern = {{1, 0}};  // a step at every pixel
    auto marker = std::make_unique<SimpleMarkerSymbol>();
    marker->Size = 1e9;
    marker->SetType(kMarkerCircle);
    SimpleMarkerSymbol* m = marker.get();
    line.SetMarker(std::move(marker));
    RasterScene scene;
    line.Draw(scene.ctx, kDiagonal);
    SymbolScene recorded(kPixelPerMillimetreDpi);
    line.Draw(recorded.ctx, kDiagonal);
    EXPECT_EQ(recorded.canvas.ellipses.size(), static_cast<size_t>(SteppedLineSymbol::kMaxStepOverdraw));
    m->Size = 2;
    line.SetDirty();  // prepares the marker again
    recorded.canvas.ellipses.clear();
    line.Draw(recorded.ctx, kDiagonal);
    // Every step within reach of the recording canvas's 100 x 100 clip: (100 - 10) x sqrt(2).
    EXPECT_GT(recorded.canvas.ellipses.size(), 127u);
    EXPECT_LT(recorded.canvas.ellipses.size(), 136u);
  }
  // A text pattern of text far smaller than a pixel: the outline only.
  {
    TextPatternFillSymbol fill;
    fill.SetPatternText(text_symbol(u"x", 0.01));
    RasterScene scene;
    fill.Draw(scene.ctx, kSquare);
  }
  // A decoration with 200,000 positions on a line of 10,000 parts.
  {
    LineDecoration decoration;
    decoration.Add(std::make_unique<SimpleMarkerSymbol>());
    std::vector<double>& positions = decoration.Positions(0);
    for (int i = 0; i < 200000; ++i) positions.push_back(i / 200000.0);
    std::vector<std::vector<PointF>> parts(10000, {{10, 10}, {190, 190}});
    decoration.PlaceMarkers(SymbolScene::shape(parts));
    EXPECT_EQ(decoration.Placements().size(), LineDecoration::kMaxPlacementsPerShape);
  }
  // Dashes: a pattern that adds up to less than a pixel strokes solid; a long line dashes
  // only where it can show, in the pattern's phase.
  {
    RasterScene scene;
    Pen pen;
    pen.colour = kBlack;
    pen.width = 0.01f;
    pen.style = kPenDash;
    scene.canvas.DrawLine(&pen, 10, 100, 190, 100);
    pen.width = 2;
    pen.style = kPenSolid;
    pen.cap = kCapFlat;
    pen.dashes = {{4, 4}};
    scene.canvas.DrawLine(&pen, -1000000.5f, 50, 1e6f, 50);  // dashes start on a pixel edge
    scene.Keep("bounded_dashes");
    int inked = 0;
    for (int x = 0; x < 200; ++x) inked += scene.Dark(x, 50) ? 1 : 0;
    EXPECT_GT(inked, 80);  // about half the row, in dashes
    EXPECT_LT(inked, 120);
    // The dashes keep the phase they have along the whole line: 4 on, 4 off from its start
    // (pixel x's centre lies x + 1e6 + 0.5 along it).
    int agree = 0;
    for (int x = 0; x < 200; ++x) {
      const bool on = std::fmod(x + 1e6, 8.0) < 4.0;
      agree += scene.Dark(x, 50) == on ? 1 : 0;
    }
    EXPECT_GT(agree, 180);
  }
}

TEST(HostileSymbols, ManyFontSizesAndAnglesNeverOverflowTheGlyphCache) {
  OutlineFont outline;
  Font font;
  font.face = sunvex::str_t(u"DejaVu Sans");
  for (int i = 0; i < 100; ++i) {
    font.size = 8.0f + static_cast<float>(i);
    ASSERT_TRUE(outline.Select(font, i * 3.7));
    ASSERT_NE(outline.cache->glyph(u'A'), nullptr);
  }
  EXPECT_GE(outline.rebuilds(), 3);
  // A label along a winding line longer than 32 characters turns every character its own way.
  RasterScene scene;
  std::unique_ptr<TextSymbol> label = text_symbol(u"A label that runs along a winding river for a while", 4);
  std::vector<PointF> river;
  for (int i = 0; i <= 40; ++i) river.push_back({5.0f + 4.7f * static_cast<float>(i), 100 + 40 * std::sin(i * 0.4f)});
  label->Draw(scene.ctx, SymbolScene::shape({river}));
  scene.Keep("text_along_river");
  int inked = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) inked += scene.At(x, y) != kWhite ? 1 : 0;
  EXPECT_GT(inked, 300);
}

// ---- what a cartographer expects to see

TEST(Cartography, HalosFillTheCountersOfSmallLetters) {
  RasterScene scene;
  Font font;
  font.face = sunvex::str_t(u"DejaVu Sans");
  font.size = 40;
  font.colour = kBlack;
  font.back_colour = kRed;
  font.halo = 6;
  font.v_align = 2;
  scene.canvas.DrawText(font, u"o", 1, {60, 120}, 3);
  scene.Keep("halo_counter");
  // The halo widens the ink by 6.5 pixels, into the counter of "o" as well as outwards; the
  // counter is narrower than that on both sides, so it is all halo. The ink's box gives its
  // centre.
  int x0 = 200, x1 = -1, y0 = 200, y1 = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (scene.At(x, y) == kBlack) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  ASSERT_LT(x0, x1);
  const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  EXPECT_EQ(scene.At(cx, cy), kRed);
  // Outside the letter the halo reaches about its width, then the background shows.
  EXPECT_EQ(scene.At(x1 + 4, cy), kRed);
  EXPECT_EQ(scene.At(x1 + 9, cy), kWhite);
}

TEST(Cartography, CentredTextCentresEveryLine) {
  RasterScene scene;
  std::unique_ptr<TextSymbol> label = text_symbol(u"", 0);
  Font& font = label->TextFont;
  font.size = 20;
  font.v_align = 1;
  font.h_align = 1;
  const std::u16string text = u"WWWWW\r\nW";
  scene.canvas.DrawText(font, text.data(), static_cast<int32_t>(text.size()), {100, 100}, 3);
  scene.Keep("centred_two_lines");
  // Each line's ink is centred on x = 100; the two lines together are centred on y = 100.
  int top = 200, bottom = -1;
  int row_x0[200], row_x1[200];
  for (int y = 0; y < 200; ++y) {
    row_x0[y] = 200, row_x1[y] = -1;
    for (int x = 0; x < 200; ++x) {
      if (!scene.Dark(x, y)) continue;
      row_x0[y] = std::min(row_x0[y], x), row_x1[y] = std::max(row_x1[y], x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_LT(top, bottom);
  EXPECT_NEAR((top + bottom) / 2.0, 100, 4);
  // The first line (wide) and the second (one letter), each from a row through its middle.
  const int first = top + 5, second = bottom - 5;
  ASSERT_GT(row_x1[first], row_x0[first]);
  ASSERT_GT(row_x1[second], row_x0[second]);
  EXPECT_GT(row_x1[first] - row_x0[first], 60);
  EXPECT_LT(row_x1[second] - row_x0[second], 25);
  EXPECT_NEAR((row_x0[first] + row_x1[first]) / 2.0, 100, 3);
  EXPECT_NEAR((row_x0[second] + row_x1[second]) / 2.0, 100, 3);
}

TEST(Cartography, MarkerStepArrowsPointAlongADiagonal) {
  RasterScene scene;
  MarkerStepLineSymbol line;
  line.Width = 1;
  line.Pattern = {{2, 70}};  // steps at 1 and 73 pixels along the line
  auto arrow = std::make_unique<ArrowheadMarkerSymbol>();
  arrow->Color = kRed;
  arrow->ArrowLength = 30;
  arrow->ArrowWidth = 20;
  line.SetMarker(std::move(arrow));
  // Down and to the right on the screen.
  line.Draw(scene.ctx, SymbolScene::shape({{{20, 20}, {180, 180}}}));
  scene.Keep("marker_step_diagonal");
  // The second step is 73 pixels along the line: the arrow's tip lies 15 pixels further on,
  // its back 15 pixels behind; turned the other way (the mirror image) it would point up
  // and to the right.
  const double d = 73 / std::sqrt(2.0), t = 13 / std::sqrt(2.0);
  const int px = static_cast<int>(20 + d), py = static_cast<int>(20 + d);
  EXPECT_EQ(scene.At(px, py), kRed);
  EXPECT_EQ(scene.At(static_cast<int>(px + t), static_cast<int>(py + t)), kRed);  // towards the tip
  EXPECT_EQ(scene.At(static_cast<int>(px + t), static_cast<int>(py - t)), kWhite);  // where a mirror points
  EXPECT_EQ(scene.At(static_cast<int>(px - t), static_cast<int>(py + t)), kWhite);
}

}  // namespace
