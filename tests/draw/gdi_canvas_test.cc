// test-label: draw
// The GDI canvas against a recording device context (the values it hands over), and one
// pixel test of the canvas over the software device context.
#include "draw/gdi_canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "draw/agg_canvas.h"
#include "draw/soft_device_context.h"
#include "draw/surface_png.h"
#include "tests/support/recording_device_context.h"

namespace {

using platform::DeviceTechnology;

// Colours hold alpha in the top byte, then blue, green and red: 0xff0000ff is opaque red. The
// context receives the lower 24 bits.
Pen make_pen(Colour colour, float width, int32_t style = kPenSolid) {
  Pen pen;
  pen.colour = colour;
  pen.width = width;
  pen.style = style;
  return pen;
}

Brush make_brush(Colour colour, int32_t style = kBrushSolid) {
  Brush brush;
  brush.colour = colour;
  brush.style = style;
  return brush;
}

Font make_font(float size, double angle = 0, uint32_t style = 0) {
  Font font;
  font.face = sunvex::str_t(u"Arial");
  font.size = size;
  font.angle = angle;
  font.style = style;
  return font;
}

// In flags, 1 draws the halo and 2 the text itself; the default of 3 asks for both.
void draw_text(Canvas& canvas, const Font& font, std::u16string_view text, PointF at, uint32_t flags = 3) {
  canvas.DrawText(font, text.data(), static_cast<int32_t>(text.size()), at, flags);
}

// The canvas recognises a pen by its record's address and not by its contents, so edits made in
// place go unseen until drawing begins anew.
TEST(GdiCanvas, PensAreTruncatedAndChangedOnlyWithTheRecord) {
  RecordingDeviceContext dc;
  GdiCanvas canvas(dc);
  // The width 3.9 reaches the context as 3, and the dash style as 1.
  Pen pen = make_pen(0xff0000ff, 3.9f, kPenDash);
  canvas.DrawLine(&pen, 1.9f, 2.2f, 10.7f, 5.0f);
  // Only the address is kept, to tell whether a later call selected the same object.
  const platform::DcPen* made = dc.state().pen.get();
  // The same record, changed in place, keeps its first object.
  pen.colour = 0xff00ff00;
  pen.width = 7;
  canvas.DrawLine(&pen, 0, 0, 4, 4);
  EXPECT_EQ(dc.state().pen.get(), made);
  // A null pen leaves the context's pen as it is.
  canvas.DrawLine(nullptr, 0, 0, 1, 1);
  // BeginDraw makes the canvas read the record afresh: the same &pen now gives width 7 and green.
  canvas.BeginDraw();
  canvas.DrawLine(&pen, 0, 0, 2, 2);
  canvas.EndDraw();
  const std::vector<std::string> expected = {
      "LineTo (1,2)-(10,5) pen{1,3,0x0000ff}",
      "LineTo (0,0)-(4,4) pen{1,3,0x0000ff}",
      "LineTo (0,0)-(1,1) pen{1,3,0x0000ff}",
      "LineTo (0,0)-(2,2) pen{1,7,0x00ff00}",
  };
  EXPECT_EQ(dc.calls, expected);
  // Drawing ended: the state of its start is back, with the object made before it.
  EXPECT_EQ(dc.state().pen.get(), made);
  // The state saved by BeginDraw must have been restored by EndDraw, leaving nothing on the stack.
  EXPECT_EQ(dc.SaveDepth(), 0);
}

// Coordinates and widths lose their fractions and colours lose their alpha on the way to the
// context; the expected list below shows both for each shape.
TEST(GdiCanvas, BrushesAndShapesHandOverWholePixels) {
  RecordingDeviceContext dc;
  GdiCanvas canvas(dc);
  const Pen pen = make_pen(0xff102030, 1.5f);
  const Brush brush = make_brush(0x80aabbcc);
  const Brush hollow = make_brush(0xff000000, kBrushHollow);
  const PointF ring[] = {{0.9f, 0.1f}, {10.5f, 0.0f}, {10.0f, 8.99f}};
  // Splits the three points of ring into two contours, the first of two points and the second of
  // one.
  const int32_t counts[] = {2, 1};
  canvas.DrawRect(&pen, &brush, RectF{1.5f, 2.5f, 20.9f, 30.1f});
  // Expected as a plain Rectangle: the corner radius 3 does not reach the context. The hollow
  // brush is handed over as style 1.
  canvas.DrawRoundRect(&pen, &hollow, RectF{0, 0, 5, 5}, 3);
  canvas.DrawEllipse(&pen, &brush, 1.2f, 1.8f, 9.9f, 7.5f);
  // A point becomes a circle reaching 3 pixels either way from its truncated centre: (10.5, 20.25)
  // gives (10, 20), hence the box (7,17,13,23).
  canvas.DrawPoint(&pen, &brush, 10.5f, 20.25f);
  canvas.DrawPolyline(&pen, ring, 3);
  canvas.DrawPolygon(&pen, &brush, ring, 3);
  canvas.DrawPolyPolygon(&pen, &brush, ring, counts, 2);
  canvas.SetPixel(3.7f, 4.2f, 0xff332211);
  const Colour white = 0xffffffff;
  // Without a rectangle the fill covers the whole context, here 1024 x 768.
  canvas.Clear(white, nullptr);
  const RectF part{2.9f, 3.1f, 8.5f, 9.9f};
  // Each edge is truncated by itself, giving (2,3,8,9). The zero alpha of the colour does not
  // suppress the fill.
  canvas.Clear(0x00010203, &part);
  // Pictures and text along lines are not drawn here.
  Bitmap picture;
  canvas.DrawBitmap(&picture, part, true, 255);
  canvas.DrawTextAlongLine(make_font(12), u"ab", 2, ring, 3);
  const std::vector<std::string> expected = {
      "Rectangle (1,2,20,30) pen{0,1,0x102030} brush{0,0xaabbcc}",
      "Rectangle (0,0,5,5) pen{0,1,0x102030} brush{1,0x000000}",
      "Ellipse (1,1,9,7) pen{0,1,0x102030} brush{0,0xaabbcc}",
      "Ellipse (7,17,13,23) pen{0,1,0x102030} brush{0,0xaabbcc}",
      "Polyline (0,0)(10,0)(10,8) pen{0,1,0x102030}",
      "Polygon (0,0)(10,0)(10,8) pen{0,1,0x102030} brush{0,0xaabbcc} fill=1",
      "PolyPolygon [2,1] (0,0)(10,0)(10,8) pen{0,1,0x102030} brush{0,0xaabbcc} fill=1",
      "SetPixel (3,4) 0x332211",
      "FillRect (0,0,1024,768) brush{0,0xffffff}",
      "FillRect (2,3,8,9) brush{0,0x010203}",
  };
  EXPECT_EQ(dc.calls, expected);
  EXPECT_EQ(canvas.GetPixel(1, 1), 0xff123456u);  // alpha forced to 255
}

// The height is the truncated size, negated, which in GDI asks for a character height instead of a
// cell height. Escapement and orientation both hold the angle in tenths of a degree, and the
// weight is 700 for bold or 400 otherwise. For example, -30.55 degrees is -305.5 tenths and
// truncates toward zero to -305.
TEST(GdiCanvas, FontsCarryHeightEscapementAndWeight) {
  struct Case {
    float size;
    double angle;
    uint32_t style;
    const char* font;
  };
  const Case cases[] = {
      {12, 45, kFontBold, "font{-12,450,450,700,0,0,0,Arial}"},
      {10.7f, 0, kFontItalic | kFontUnderline, "font{-10,0,0,400,1,1,0,Arial}"},
      {20, -30.55, 0, "font{-20,-305,-305,400,0,0,0,Arial}"},
  };
  for (const Case& c : cases) {
    RecordingDeviceContext dc;
    GdiCanvas canvas(dc);
    const Font font = make_font(c.size, c.angle, c.style);
    // Flag 2 draws the text alone, so exactly one call is recorded and calls[0] is the one that
    // shows the font.
    draw_text(canvas, font, u"x", {0, 0}, 2);
    ASSERT_EQ(dc.calls.size(), 1u);
    EXPECT_NE(dc.calls[0].find(c.font), std::string::npos) << dc.calls[0];
  }
}

// A font object is reused while the record's address and its angle stay the same; the other fields
// are not compared.
TEST(GdiCanvas, FontsAreMadeAgainForANewRecordOrAngle) {
  RecordingDeviceContext dc;
  GdiCanvas canvas(dc);
  Font font = make_font(12);
  float width = 0;
  canvas.MeasureText(font, u"abc", 3, &width, nullptr, nullptr);
  const platform::DcFont* first = dc.state().font.get();
  font.size = 30;  // changed in place: the object stays
  canvas.MeasureText(font, u"abc", 3, &width, nullptr, nullptr);
  EXPECT_EQ(dc.state().font.get(), first);
  font.angle = 90;  // a new angle makes a new object
  canvas.MeasureText(font, u"abc", 3, &width, nullptr, nullptr);
  EXPECT_NE(dc.state().font.get(), first);
  // The new object is built from the whole record, so it also picks up the size changed earlier:
  // height -30, with escapement 90 x 10 = 900.
  EXPECT_EQ(dc.state().font->record().height, -30);
  EXPECT_EQ(dc.state().font->record().escapement, 900);
}

TEST(GdiCanvas, MeasuresTextThroughTheContext) {
  RecordingDeviceContext dc;
  GdiCanvas canvas(dc);
  const Font font = make_font(12);
  // Starts at -1, a value no measurement gives, so that an output left unwritten can be
  // recognised.
  float w = -1, h = -1, a = -1, size = -1;
  // The line break makes two lines of height 15, so the height is 30, while the ascent stays that
  // of one line, 12.
  canvas.MeasureText(font, u"abcd\r\nxy", 8, &w, &h, &a);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(a, 12);
  canvas.GetFontMetrics(font, &h, &a, &size);
  EXPECT_EQ(h, 15);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(size, -1);  // not written
  // Each output pointer may be null; the call only has to return.
  canvas.MeasureText(font, u"abc", 3, nullptr, nullptr, nullptr);
}

// The block is first shifted for its vertical alignment by whole line heights of 15, then the
// lines follow 15.5 apart, and each position is truncated only when handed over. For the centred
// case, 100 - 3 x 15 / 2 = 77.5 is drawn at 77 and the next line at 77.5 + 15.5 = 93.
TEST(GdiCanvas, MultiLineTextIsPlacedByLineSteps) {
  struct Case {
    const char16_t* text;
    // 0 puts the top of the block at the anchor, 1 its middle, 2 the baseline of its last line
    // (100 - 12 - 15 = 73) and 3 its bottom (100 - 15 = 85).
    int32_t v_align;
    // 0, 1 and 2 are left, centre and right; they reach the context as GDI's alignment values 0, 6
    // and 2.
    int32_t h_align;
    double angle;
    std::vector<std::string> outs;  // "(x,y) text align"
  };
  // Metrics: height 15, ascent 12; anchor (100, 100).
  const Case cases[] = {
      // Two line feeds: three lines for the centring, two drawn one step (15.5) apart.
      {u"ab\n\ncd", 1, 1, 0, {"(100,77) \"ab\" 6", "(100,93) \"cd\" 6"}},
      {u"ab\r\ncd", 0, 2, 0, {"(100,100) \"ab\" 2", "(100,115) \"cd\" 2"}},
      // Baseline of the last line: up by the ascent and one line step.
      {u"ab\ncd", 2, 0, 0, {"(100,73) \"ab\" 0", "(100,88) \"cd\" 0"}},
      {u"ab", 3, 0, 0, {"(100,85) \"ab\" 0"}},
      // Turned a quarter: lines step to the right.
      {u"ab\ncd", 0, 0, 90, {"(100,100) \"ab\" 0", "(115,100) \"cd\" 0"}},
  };
  for (const Case& c : cases) {
    RecordingDeviceContext dc;
    GdiCanvas canvas(dc);
    Font font = make_font(12, c.angle);
    font.v_align = c.v_align;
    font.h_align = c.h_align;
    draw_text(canvas, font, c.text, {100, 100});
    std::vector<std::string> outs;
    for (const std::string& line : dc.calls) {
      const size_t open = line.find("(");
      // The closing quote is found together with the word after it, so a quote within the text
      // would not end the search early.
      const size_t close = line.find("\" font");
      // The value starts 6 characters on, past "align=", and runs to the next space.
      const size_t align = line.find("align=");
      outs.push_back(line.substr(open, close + 1 - open) + " " +
                     line.substr(align + 6, line.find(' ', align) - align - 6));
    }
    EXPECT_EQ(outs, c.outs) << c.v_align << " " << c.h_align;
    // Modes and alignment are given back.
    EXPECT_EQ(dc.state().text_align, 0u);
    EXPECT_EQ(dc.state().background_mode, platform::BackgroundMode::kOpaque);
  }
}

// A halo is made by drawing the text into a path, stroking that path with a wide pen and then
// drawing the text again on top. The order matters: stroked last, the halo would cover the glyphs.
TEST(GdiCanvas, TextColoursModesAndTheHaloPath) {
  RecordingDeviceContext dc;
  GdiCanvas canvas(dc);
  Font font = make_font(12);
  font.colour = 0xff0000ff;
  font.back_colour = 0xffffff00;
  font.halo = 2;
  // A font that is not transparent asks for GDI's opaque background mode, recorded as bk=2; the
  // transparent one further down gives bk=1.
  font.transparent = 0;
  // Held as a handle, to check that the stroke's own pen does not stay selected afterwards.
  const platform::PenHandle pen_before = dc.state().pen;
  draw_text(canvas, font, u"ab", {10.6f, 20.2f}, 3);
  ASSERT_EQ(dc.calls.size(), 3u);
  EXPECT_EQ(dc.calls[0],
            "TextOut (10,20) \"ab\" font{-12,0,0,400,0,0,0,Arial} align=0 bk=2,0xffff00 colour=0x0000ff path=1");
  // The halo pen: 2 halo + 1 wide, in the back colour; the pen before is selected again.
  EXPECT_EQ(dc.calls[1], "StrokePath pen{0,5,0xffff00} vertices=1");
  EXPECT_EQ(dc.calls[2],
            "TextOut (10,20) \"ab\" font{-12,0,0,400,0,0,0,Arial} align=0 bk=2,0xffff00 colour=0x0000ff path=0");
  EXPECT_EQ(dc.state().pen, pen_before);
  // A path left open would swallow later drawing instead of showing it.
  EXPECT_FALSE(dc.state().path_open);

  dc.calls.clear();
  draw_text(canvas, font, u"ab", {0, 0}, 1);  // halo only
  draw_text(canvas, font, u"ab", {0, 0}, 2);  // text only
  font.halo = 0;
  draw_text(canvas, font, u"ab", {0, 0}, 1);  // no halo to draw
  draw_text(canvas, font, u"ab", {0, 0}, 0);
  // The halo alone makes two calls, TextOut into the path and StrokePath, and the text alone makes
  // one. The last two draws add none: one has no halo width, the other no flags.
  ASSERT_EQ(dc.calls.size(), 3u);
  EXPECT_NE(dc.calls[0].find("path=1"), std::string::npos);
  // A result of 0 from rfind at position 0 means that the call starts with this word.
  EXPECT_EQ(dc.calls[1].rfind("StrokePath", 0), 0u);
  EXPECT_NE(dc.calls[2].find("path=0"), std::string::npos);
  // A transparent font draws without a background box.
  font.transparent = 1;
  dc.calls.clear();
  draw_text(canvas, font, u"ab", {0, 0}, 2);
  EXPECT_NE(dc.calls[0].find("bk=1,"), std::string::npos);
  // Nothing for no units; a NUL ends the text.
  dc.calls.clear();
  canvas.DrawText(font, u"ab", 0, {0, 0}, 3);
  canvas.DrawText(font, u"a\0b", 3, {0, 0}, 3);
  // Both draws together make one call: the length 0 draws nothing, and the second stops at the NUL
  // although its length is 3.
  ASSERT_EQ(dc.calls.size(), 1u);
  EXPECT_NE(dc.calls[0].find("\"a\""), std::string::npos);
}

TEST(GdiCanvas, ClipRectangleWithAndWithoutARegion) {
  RecordingDeviceContext dc(1024, 768);
  GdiCanvas canvas(dc);
  // Exact comparison of floats works here because the rectangles come back as whole numbers.
  auto same = [](RectF a, RectF b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; };
  EXPECT_TRUE(same(canvas.GetClipRect(), RectF{0, 0, 1024, 768}));
  canvas.SetClipRect(RectF{1.7f, 2.2f, 50.9f, 60.0f});
  EXPECT_TRUE(same(canvas.GetClipRect(), RectF{1, 2, 50, 60}));
  const PointF ring[] = {{5.5f, 6.5f}, {40.2f, 6}, {20, 30.9f}};
  const int32_t count = 3;
  // With a polygon as clip, the answer is the box around its truncated points: x from 5 to 40 and
  // y from 6 to 30.
  canvas.SetClipPolygons(ring, &count, 1);
  EXPECT_TRUE(same(canvas.GetClipRect(), RectF{5, 6, 40, 30}));
  // When the context cannot tell its clip box, the canvas answers a rectangle whose right and
  // bottom edges lie before its left and top, which no real clip has.
  dc.clip_box_fails = true;
  EXPECT_TRUE(same(canvas.GetClipRect(), RectF{0, 0, -1, -1}));
  dc.clip_box_fails = false;
  canvas.ResetClip();
  EXPECT_TRUE(same(canvas.GetClipRect(), RectF{0, 0, 1024, 768}));
}

TEST(GdiCanvas, DeviceKindFollowsTheTechnology) {
  // A raster camera counts as a screen; character streams, metafiles and display files share
  // kDeviceOther.
  const std::pair<DeviceTechnology, int32_t> cases[] = {
      {DeviceTechnology::kRasterDisplay, kDeviceScreen},   {DeviceTechnology::kRasterPrinter, kDevicePrinter},
      {DeviceTechnology::kPlotter, kDevicePlotter},        {DeviceTechnology::kCharacterStream, kDeviceOther},
      {DeviceTechnology::kMetafile, kDeviceOther},         {DeviceTechnology::kDisplayFile, kDeviceOther},
      {DeviceTechnology::kRasterCamera, kDeviceScreen},
  };
  for (const auto& [technology, kind] : cases) {
    RecordingDeviceContext dc(10, 10, technology);
    GdiCanvas canvas(dc);
    EXPECT_EQ(canvas.GetDeviceKind(), kind);
  }
}

TEST(GdiCanvas, TypesOriginsAndCompatibleCanvases) {
  RecordingDeviceContext dc;
  GdiCanvas canvas(dc);
  EXPECT_EQ(canvas.TypeId(), type_ids::kGdiCanvas);
  // Compared as Canvas* because the address of a base class can differ from that of the whole
  // object.
  EXPECT_EQ(canvas.QueryType(type_ids::kCanvas), static_cast<Canvas*>(&canvas));
  EXPECT_EQ(canvas.QueryType(type_ids::kGdiCanvas), static_cast<Canvas*>(&canvas));
  EXPECT_NE(canvas.QueryType(type_ids::kDeviceSurface), nullptr);
  EXPECT_EQ(canvas.QueryType(type_ids::kBitmapSurface), nullptr);
  // The bitmap record exists but carries no pixels, so a caller has to test its pixels pointer and
  // not just the record.
  EXPECT_EQ(canvas.GetBitmap()->pixels, nullptr);
  EXPECT_EQ(canvas.GetBitmap()->format, kBitmap32);

  // Truncation goes toward zero, not down: -2.5 becomes -2.
  canvas.SetViewportOrg({3.9f, -2.5f});
  EXPECT_EQ(canvas.GetViewportOrg().x, 3);
  EXPECT_EQ(canvas.GetViewportOrg().y, -2);
  canvas.SetBrushOrg({7.2f, 8.8f});
  EXPECT_EQ(canvas.GetBrushOrg().x, 7);
  EXPECT_EQ(canvas.GetBrushOrg().y, 8);

  // The caller owns the returned canvas. Its size is truncated to 64 x 32, and the recorded call
  // shows this canvas's viewport origin being passed along.
  std::unique_ptr<Canvas> other(canvas.CreateCompatible(64.7f, 32.2f));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->TypeId(), type_ids::kGdiCanvas);
  EXPECT_EQ(other->GetClipRect().x1, 64);
  EXPECT_EQ(other->GetClipRect().y1, 32);
  EXPECT_EQ(dc.calls.back(), "CreateCompatible 64x32 origin=(3,-2)");
}

TEST(GdiCanvas, BlitsFromDeviceSurfacesAndPictures) {
  RecordingDeviceContext dc;
  GdiCanvas canvas(dc);
  SoftDeviceContext soft(30, 20, platform::PixelLayout::Rgb32());
  GdiCanvas gdi_source(soft);
  Dib32Canvas dib_source(25, 15, false);
  BitmapCanvas picture_source(20, 10, false);
  const RectF target{5.5f, 6.2f, 15.9f, 10.4f};  // 10 x 4 at (5, 6)
  // A null source is accepted and draws nothing, so the four draws leave only three calls.
  canvas.DrawCanvas(nullptr, {0, 0}, target, false);
  canvas.DrawCanvas(&gdi_source, {1.8f, 2.1f}, target, false);
  // Canvases with a device surface go through BitBlt; the plain BitmapCanvas below has none and is
  // sent as a DIB.
  canvas.DrawCanvas(&dib_source, {0, 0}, target, true);
  // A picture's rows run top-down; the block that starts at row 3 starts 10 - (4 + 3) rows
  // above the lower edge.
  canvas.DrawCanvas(&picture_source, {2, 3}, target, false);
  // The height of -10 in the last entry is the DIB convention for rows stored from the top down.
  const std::vector<std::string> expected = {
      "BitBlt (5,6) 10x4 from (1,2) of 30x20",
      "BitBlt (5,6) 10x4 from (0,0) of 25x15",
      "DrawDib (5,6) 10x4 from (2,3) dib{20,-10,32}",
  };
  EXPECT_EQ(dc.calls, expected);
}

TEST(GdiCanvas, DrawsPixelsThroughTheSoftwareContext) {
  SoftDeviceContext dc(60, 40, platform::PixelLayout::Rgb32());
  GdiCanvas canvas(dc);
  canvas.BeginDraw();
  canvas.Clear(0xffffffff, nullptr);
  const Brush red = make_brush(0xff0000ff);
  const Brush hollow = make_brush(0, kBrushHollow);
  const Pen blue = make_pen(0xffff0000, 1);
  // This pen draws no outline, so the fill alone decides which pixels change.
  const Pen none(true);
  // Fill without an outline: columns 5-14, rows 5-9; the right and bottom edges are out.
  canvas.DrawRect(&none, &red, RectF{5, 5, 15, 10});
  // A one-pixel outline lies inside the rectangle.
  canvas.DrawRect(&blue, &hollow, RectF{20, 5, 30, 10});
  // A picture blitted 1:1 from its rows 2 and 3 (row r holds grey r x 20).
  BitmapCanvas picture(4, 6, false);
  for (int32_t r = 0; r < 6; ++r) {
    // One row high, from r up to but not including r + 1; the greys run from 0 to 100 and fit a
    // byte.
    const RectF row{0, static_cast<float>(r), 4, static_cast<float>(r + 1)};
    const uint8_t g = static_cast<uint8_t>(r * 20);
    picture.Clear(make_colour(g, g, g), &row);
  }
  canvas.DrawCanvas(&picture, {0, 2}, RectF{40, 30, 44, 32}, false);
  // Text with a halo, clipped to the left half.
  canvas.SetClipRect(RectF{0, 0, 30, 40});
  Font font = make_font(16);
  font.halo = 1;
  font.back_colour = 0xff00ff00;
  draw_text(canvas, font, u"Hg", {4, 14});
  canvas.EndDraw();

  // Checks the last pixel inside and the first one outside: column 14 and row 9 are filled, column
  // 15 and row 10 are not.
  EXPECT_EQ(canvas.GetPixel(5, 5), 0xff0000ffu);
  EXPECT_EQ(canvas.GetPixel(14, 9), 0xff0000ffu);
  EXPECT_EQ(canvas.GetPixel(15, 9), 0xffffffffu);
  EXPECT_EQ(canvas.GetPixel(14, 10), 0xffffffffu);
  EXPECT_EQ(canvas.GetPixel(20, 5), 0xffff0000u);
  EXPECT_EQ(canvas.GetPixel(29, 9), 0xffff0000u);
  EXPECT_EQ(canvas.GetPixel(30, 9), 0xffffffffu);
  EXPECT_EQ(canvas.GetPixel(25, 7), 0xffffffffu);
  // Source row 2 lands on row 30 with grey 2 x 20 = 40, and row 3 on row 31 with grey 60; row 32
  // lies past the target.
  EXPECT_EQ(canvas.GetPixel(41, 30), make_colour(40, 40, 40));
  EXPECT_EQ(canvas.GetPixel(41, 31), make_colour(60, 60, 60));
  EXPECT_EQ(canvas.GetPixel(41, 32), 0xffffffffu);

  // The glyphs are dark, the halo green, and nothing reaches past the clip.
  int dark = 0, green = 0, clipped = 0;
  // Starts at row 10, below both rectangles, so that their colours do not enter the counts.
  for (int32_t y = 10; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const Colour c = canvas.GetPixel(static_cast<float>(x), static_cast<float>(y));
      const bool is_dark = colour_red(c) < 80 && colour_green(c) < 80 && colour_blue(c) < 80;
      const bool is_green = colour_green(c) > 200 && colour_red(c) < 80 && colour_blue(c) < 80;
      dark += is_dark;
      green += is_green;
      // Stops before row 30, where the picture lies to the right of the clip and would be counted
      // as spill.
      if (x >= 30 && y < 30 && c != 0xffffffffu) ++clipped;
    }
  // The picture's greys 40 and 60 are dark too but cover only 4 x 2 = 8 pixels, so more than 20
  // needs the glyphs.
  EXPECT_GT(dark, 20);
  EXPECT_GT(green, 20);
  EXPECT_EQ(clipped, 0);

  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG")) {
    Dib32Canvas copy(60, 40, false);
    // The PNG writer takes a canvas, so the context's pixels are first copied into one.
    platform::blit_surface(copy.surface(), 0, 0, 60, 40, *dc.surface(), 0, 0);
    write_canvas_png(copy, std::string(dir) + "/gdi_canvas.png");
  }
}

// A raster canvas drawing into the surface a context's copy would write (`CopyDestination`,
// `Dib32Canvas::DrawIntoSurface`) leaves that surface as drawing on its own pixels and
// copying them would: with the block cut by the surface, a clip rectangle or a viewport
// origin. Clip polygons, a 16-bit surface or a context of another kind answer no surface.
TEST(GdiCanvas, DrawingIntoTheCopysDestinationLeavesWhatTheCopyWould) {
  // Used for both the source canvas and the direct painter, so that any difference comes from the
  // route and not from the drawing.
  const auto paint = [](Canvas& c) {
    Pen pen;
    pen.colour = make_colour(0x20, 0x30, 0x40);
    Brush brush;
    brush.colour = make_colour(0xf0, 0xe0, 0x10);
    const RectF all{0, 0, 50, 40}, block{10, 5, 30, 25};
    c.Clear(make_colour(0xc0, 0x20, 0x20), &all);
    c.Clear(make_colour(0x20, 0x20, 0xc0), &block);
    c.DrawRect(&pen, &brush, RectF{5, 5, 45, 35});
  };
  struct Case {
    const char* what;
    RectF clip;  // none when empty
    PointF origin;
    RectF target;
    // Where the canvas's own (0, 0) falls on the surface; it may lie outside the written part.
    platform::DcPoint corner;
    // The part of the surface the copy would change, with the right and bottom edges excluded.
    platform::DcRect written;
  };
  // In the third case the origin (4, 6) moves the 50 x 40 target to (4, 6, 54, 46), which the 40 x
  // 30 surface cuts to (4, 6, 40, 30).
  const Case cases[] = {
      {"cut by the surface", {}, {0, 0}, {3, 2, 53, 42}, {3, 2}, {3, 2, 40, 30}},
      {"clipped at its corner", {0, 0, 20, 15}, {0, 0}, {0, 0, 50, 40}, {0, 0}, {0, 0, 20, 15}},
      {"moved by the viewport", {}, {4, 6}, {0, 0, 50, 40}, {4, 6}, {4, 6, 40, 30}},
      {"clipped inside", {5, 7, 30, 25}, {0, 0}, {0, 0, 50, 40}, {0, 0}, {5, 7, 30, 25}},
  };
  Dib32Canvas source(50, 40, false);
  paint(source);
  for (const Case& c : cases) {
    platform::MemorySurface copied(40, 30, platform::PixelLayout::Rgb32()), drawn(40, 30, platform::PixelLayout::Rgb32());
    SoftDeviceContext copied_dc(copied), drawn_dc(drawn);
    // Both surfaces start with the same grey, so the comparison also covers pixels outside the
    // block, where neither route may write.
    for (SoftDeviceContext* dc : {&copied_dc, &drawn_dc}) dc->FillRect({0, 0, 40, 30}, platform::DcBrush(platform::BrushRecord{platform::kDcBrushSolid, 0x808080}));
    GdiCanvas copy(copied_dc), draw(drawn_dc);
    for (GdiCanvas* g : {&copy, &draw}) {
      g->BeginDraw();
      if (c.clip.x1 > c.clip.x0) g->SetClipRect(c.clip);
      g->SetViewportOrg(c.origin);
    }
    copy.DrawCanvas(&source, {0, 0}, c.target, true);
    platform::DcPoint corner;
    platform::DcRect written;
    platform::MemorySurface* surface = draw.CopyDestination(c.target, &corner, &written);
    // It must be the context's own surface, since painting goes straight into it.
    ASSERT_EQ(surface, &drawn) << c.what;
    EXPECT_EQ(corner.x, c.corner.x) << c.what;
    EXPECT_EQ(corner.y, c.corner.y) << c.what;
    EXPECT_EQ(written, c.written) << c.what;
    // Only the last case ends here: it is written from (5, 7) while the corner is (0, 0).
    if (written.left != corner.x || written.top != corner.y) continue;  // not a block from the canvas's corner
    Dib32Canvas painter(50, 40, false);
    // A colour that paint does not use marks the painter's own pixels, so a stray write to them
    // would show later.
    painter.Clear(make_colour(0x11, 0x22, 0x33), nullptr);
    // The extent is what remains from the corner to the written edge: 40 - 3 = 37 by 30 - 2 = 28
    // in the first case.
    ASSERT_TRUE(painter.DrawIntoSurface(*surface, corner.x, corner.y, written.right - corner.x, written.bottom - corner.y));
    paint(painter);
    // Turns the painter back to its own pixels, so that GetPixel reads those and not the surface.
    painter.DrawOwnSurface();
    EXPECT_EQ(painter.GetPixel(12, 7), make_colour(0x11, 0x22, 0x33)) << c.what << ": its own pixels kept";
    for (int32_t y = 0; y < 30; ++y)
      EXPECT_EQ(std::memcmp(copied.display_row(y), drawn.display_row(y), 4 * 40), 0) << c.what << ", row " << y;
  }
  // No plain copy: clip polygons, a 16-bit surface, a context of another kind.
  platform::DcPoint corner;
  platform::DcRect written;
  SoftDeviceContext polygons(40, 30, platform::PixelLayout::Rgb32());
  GdiCanvas clipped(polygons);
  // A triangle, whose region no single written rectangle could describe.
  const PointF ring[3] = {{0, 0}, {30, 0}, {0, 20}};
  const int32_t count = 3;
  clipped.SetClipPolygons(ring, &count, 1);
  EXPECT_EQ(clipped.CopyDestination({0, 0, 50, 40}, &corner, &written), nullptr);
  SoftDeviceContext narrow(40, 30, platform::PixelLayout::Rgb565());
  GdiCanvas narrow_canvas(narrow);
  EXPECT_EQ(narrow_canvas.CopyDestination({0, 0, 50, 40}, &corner, &written), nullptr);
  RecordingDeviceContext recording;
  GdiCanvas recorded(recording);
  EXPECT_EQ(recorded.CopyDestination({0, 0, 50, 40}, &corner, &written), nullptr);
  // A canvas that runs bottom-up draws only on its own pixels.
  platform::MemorySurface target(40, 30, platform::PixelLayout::Rgb32());
  Dib32Canvas bottom_up(50, 40, true);
  EXPECT_FALSE(bottom_up.DrawIntoSurface(target, 0, 0, 40, 30));
}

}  // namespace
