/*
 * Translates canvas calls into device context calls: float coordinates are cut to integers,
 * colours lose their top byte and point lists are copied. Shapes and text first go through
 * SelectPen, SelectBrush or SelectFont, which keep the object they made together with the one the
 * context held before. BeginDraw saves the context's state, and EndDraw puts the earlier objects
 * back and restores it, so the two are called as a pair, without nesting. DrawText lays out the
 * lines and hands each to TextLine for halo and glyphs. DrawCanvas and CopyDestination place a
 * block by the same arithmetic and have to change together.
 */
#include "draw/gdi_canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "draw/soft_device_context.h"

using platform::DcPoint;
using platform::DcRect;
using platform::DeviceContext;
using platform::DeviceTechnology;

namespace {

// A coordinate truncated to a whole pixel; values beyond what a device can address are
// held at +-2^30 (NaN at 0) so that the conversion is always defined.
int32_t whole(double v) {
  // NaN fails both range tests below and would otherwise reach the cast, whose result is then
  // undefined.
  if (!(v == v)) return 0;
  if (v > 1073741824.0) return 1073741824;
  if (v < -1073741824.0) return -1073741824;
  // The cut is toward zero, so 2.9 gives 2 and -2.9 gives -2; values on both sides of zero, such
  // as -0.5 and 0.5, share pixel 0.
  return static_cast<int32_t>(v);
}

platform::ColourRef colour_ref(Colour c) { return c & 0xFFFFFFu; }

std::vector<DcPoint> whole_points(const PointF* points, size_t n) {
  std::vector<DcPoint> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = {whole(points[i].x), whole(points[i].y)};
  return out;
}

}  // namespace

GdiCanvas::GdiCanvas(DeviceContext& dc) : dc_(&dc) {
  device_.surface = dc.surface();
}

// dc_ is read from owned_dc_, which works because owned_dc_ is declared first in the class and so
// is initialised first.
GdiCanvas::GdiCanvas(std::unique_ptr<DeviceContext> dc) : owned_dc_(std::move(dc)), dc_(owned_dc_.get()) {
  device_.surface = dc_->surface();
}

// Covers a canvas that selected objects without a later EndDraw: a borrowed context outlives it
// and gets its earlier objects back. After EndDraw the handles are empty and nothing happens here.
GdiCanvas::~GdiCanvas() {
  if (pen_) dc_->SelectPen(earlier_pen_);
  if (brush_) dc_->SelectBrush(earlier_brush_);
  if (font_) dc_->SelectFont(earlier_font_);
}

void* GdiCanvas::QueryType(int32_t id) {
  if (id == type_ids::kCanvas || id == type_ids::kGdiCanvas) return static_cast<Canvas*>(this);
  if (id == type_ids::kDeviceSurface) {
    // Read anew at each query, so the answer follows the surface the context has now and not the
    // one it had at construction.
    device_.surface = dc_->surface();
    return &device_;
  }
  return nullptr;
}

int32_t GdiCanvas::GetDeviceKind() {
  switch (dc_->caps().technology) {
    case DeviceTechnology::kRasterDisplay: return kDeviceScreen;
    case DeviceTechnology::kRasterPrinter: return kDevicePrinter;
    case DeviceTechnology::kPlotter: return kDevicePlotter;
    case DeviceTechnology::kCharacterStream:
    case DeviceTechnology::kMetafile:
    case DeviceTechnology::kDisplayFile: return kDeviceOther;
    default: return kDeviceScreen;
  }
}

void GdiCanvas::BeginDraw() {
  // Forgetting the records makes the next selection build new objects, even for a record at the
  // same address whose contents have changed.
  last_pen_ = nullptr;
  last_brush_ = nullptr;
  last_font_ = nullptr;
  last_angle_ = 0;
  saved_level_ = dc_->SaveDC();
}

void GdiCanvas::EndDraw() {
  // The objects this canvas made go; the records that chose them are forgotten with them.
  if (pen_) {
    // The earlier pen is selected before the own one is dropped. An empty pen_ also tells the next
    // SelectPen to note the context's pen afresh.
    dc_->SelectPen(earlier_pen_);
    pen_.reset();
    last_pen_ = nullptr;
  }
  if (brush_) {
    dc_->SelectBrush(earlier_brush_);
    brush_.reset();
    last_brush_ = nullptr;
  }
  if (font_) {
    dc_->SelectFont(earlier_font_);
    font_.reset();
    last_font_ = nullptr;
  }
  dc_->RestoreDC(saved_level_);
}

void GdiCanvas::SelectPen(const Pen* pen) {
  // A null record leaves the current pen in place, so the shape is drawn with whatever the context
  // holds.
  if (!pen || pen == last_pen_) return;
  last_pen_ = pen;
  auto made = std::make_shared<const platform::DcPen>(
      platform::PenRecord{pen->style, whole(pen->width), colour_ref(pen->colour)});
  auto before = dc_->SelectPen(made);
  // Only the first displaced pen is the context's own. If it held P and this canvas selects A and
  // then B, the second call displaces A, and P has to stay the one to put back.
  if (!pen_) earlier_pen_ = std::move(before);
  pen_ = std::move(made);
}

void GdiCanvas::SelectBrush(const Brush* brush) {
  if (!brush || brush == last_brush_) return;
  last_brush_ = brush;
  auto made = std::make_shared<const platform::DcBrush>(platform::BrushRecord{brush->style, colour_ref(brush->colour)});
  auto before = dc_->SelectBrush(made);
  // The same rule as for pens: later displaced brushes are this canvas's own and are not kept.
  if (!brush_) earlier_brush_ = std::move(before);
  brush_ = std::move(made);
}

void GdiCanvas::SelectFont(const Font& font) {
  if (&font == last_font_ && font.angle == last_angle_) return;
  last_font_ = &font;
  last_angle_ = font.angle;
  platform::FontRecord record;
  record.charset = static_cast<uint8_t>(font.charset);
  record.face.assign(font.face.c_str(), static_cast<size_t>(font.face.length()));
  // As in GDI, a negative height asks for the character height without internal leading. A size of
  // 12.7 is cut to 12 and passed as -12.
  record.height = -whole(font.size);
  record.italic = (font.style & kFontItalic) != 0;
  record.underline = (font.style & kFontUnderline) != 0;
  record.weight = (font.style & kFontBold) ? 700 : 400;
  // The angle is in degrees and the record wants tenths: 45 becomes 450. Both fields get the same
  // value, so the glyphs turn with their baseline.
  record.escapement = record.orientation = whole(font.angle * 10);
  auto made = std::make_shared<const platform::DcFont>(std::move(record));
  auto before = dc_->SelectFont(made);
  if (!font_) earlier_font_ = std::move(before);
  font_ = std::move(made);
}

RectF GdiCanvas::GetClipRect() {
  DcRect box;
  const int32_t kind = dc_->GetClipBox(&box);
  // Zero is taken as no clip and gives the whole device; a negative result gives a rectangle whose
  // right and lower edges lie before its left and upper ones, which callers can tell from a real
  // area.
  if (kind == 0)
    return {0, 0, static_cast<float>(dc_->caps().horizontal_resolution),
            static_cast<float>(dc_->caps().vertical_resolution)};
  if (kind < 0) return {0, 0, -1, -1};
  return {static_cast<float>(box.left), static_cast<float>(box.top), static_cast<float>(box.right),
          static_cast<float>(box.bottom)};
}

void GdiCanvas::SetClipRect(const RectF& r) { dc_->SelectClipRect({whole(r.x0), whole(r.y0), whole(r.x1), whole(r.y1)}); }

void GdiCanvas::SetClipPolygons(const PointF* points, const int32_t* counts, int32_t rings) {
  size_t total = 0;
  // The rings lie end to end in points, so the sum of the counts is the number to convert: counts
  // 4 and 3 read 7 points. A negative count adds nothing, where a plain cast would make it huge.
  for (int32_t i = 0; i < rings; ++i) total += counts[i] > 0 ? static_cast<size_t>(counts[i]) : 0;
  const std::vector<DcPoint> whole_pts = whole_points(points, total);
  dc_->SelectClipPolygons(whole_pts, std::span<const int32_t>(counts, rings > 0 ? static_cast<size_t>(rings) : 0));
}

void GdiCanvas::ResetClip() { dc_->SelectNoClip(); }

void GdiCanvas::Clear(const Colour& colour, const RectF* rect) {
  // The brush goes straight to FillRect and is not selected, so the current brush and last_brush_
  // stay in step.
  const platform::DcBrush brush(platform::BrushRecord{platform::kDcBrushSolid, colour_ref(colour)});
  const DcRect r = rect ? DcRect{whole(rect->x0), whole(rect->y0), whole(rect->x1), whole(rect->y1)}
                        : DcRect{0, 0, dc_->caps().horizontal_resolution, dc_->caps().vertical_resolution};
  dc_->FillRect(r, brush);
}

Canvas* GdiCanvas::CreateCompatible(float width, float height) {
  // The new canvas owns its context, and no pointer to it is kept here, so whoever receives it has
  // to delete it.
  return new GdiCanvas(dc_->CreateCompatible(whole(width), whole(height)));
}

void GdiCanvas::DrawCanvas(Canvas* source, const PointF& src, const RectF& target, bool) {
  if (!source) return;
  const int32_t x = whole(target.x0), y = whole(target.y0);
  // The size is cut from the difference, not from the two edges: 0.6 to 10.5 gives a width of 9,
  // while cutting each edge first would give 10.
  const int32_t w = whole(target.x1 - target.x0), h = whole(target.y1 - target.y0);
  // This type is asked for first because a GdiCanvas also answers to the device surface id. One
  // without a surface draws nothing.
  if (auto* gdi = query_type<GdiCanvas>(source, type_ids::kGdiCanvas)) {
    if (const platform::MemorySurface* surface = gdi->dc().surface())
      dc_->BitBlt(x, y, w, h, *surface, whole(src.x), whole(src.y));
    return;
  }
  if (auto* device = query_type<DeviceSurface>(source, type_ids::kDeviceSurface)) {
    if (device->surface) dc_->BitBlt(x, y, w, h, *device->surface, whole(src.x), whole(src.y));
    return;
  }
  if (auto* picture = query_type<BitmapSurface>(source, type_ids::kBitmapSurface)) {
    const Bitmap& b = picture->bitmap;
    // Pictures in another format, without pixels or without area are passed over silently.
    if (!b.pixels || b.format != kBitmap32 || b.width <= 0 || b.height <= 0) return;
    // The picture's rows run top-down; the context counts the source row from the lower
    // edge, so the block that starts at row src.y begins height - (h + src.y) rows up.
    const platform::DibDescription description{b.width, -b.height, 32};
    // For a picture 100 rows high, a block of 20 rows from row 10 starts at 100 - (20 + 10) = 70.
    dc_->DrawDib(x, y, w, h, whole(src.x), b.height - (h + whole(src.y)), description, b.pixels);
  }
}

platform::MemorySurface* GdiCanvas::CopyDestination(const RectF& target, DcPoint* corner, DcRect* written) {
  if (dynamic_cast<SoftDeviceContext*>(dc_) == nullptr) return nullptr;
  platform::MemorySurface* s = dc_->surface();
  if (s == nullptr || s->width() <= 0 || s->height() <= 0 || s->layout().bits_per_pixel != 32) return nullptr;
  const platform::ClipRegion& clip = dc_->state().clip;
  // The written part is reported as one rectangle, which cannot describe a polygon clip.
  if (clip.kind == platform::ClipRegion::Kind::kPolygons) return nullptr;
  // As the context's block copy places and cuts it.
  const int64_t x = int64_t{whole(target.x0)} + dc_->state().viewport_origin.x;
  const int64_t y = int64_t{whole(target.y0)} + dc_->state().viewport_origin.y;
  const int64_t w = std::max<int64_t>(whole(target.x1 - target.x0), 0), h = std::max<int64_t>(whole(target.y1 - target.y0), 0);
  // The corner stays uncut while the written part is cut to the surface. With x = -10 and a width
  // of 50, the corner is at -10 and columns 0 to 40 are written, so the first written column is
  // column 10 of the block.
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(x + w, s->width()), y1 = std::min<int64_t>(y + h, s->height());
  if (clip.kind == platform::ClipRegion::Kind::kRect) {
    x0 = std::max<int64_t>(x0, clip.rect.left), y0 = std::max<int64_t>(y0, clip.rect.top);
    x1 = std::min<int64_t>(x1, clip.rect.right), y1 = std::min<int64_t>(y1, clip.rect.bottom);
  }
  // The corner has to fit 32 bits before it is narrowed. Below, the far edges are raised to the
  // near ones, so a block wholly outside gives an empty rectangle and not an inverted one.
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return nullptr;
  *corner = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
  *written = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(std::max(x0, x1)),
              static_cast<int32_t>(std::max(y0, y1))};
  return s;
}

void GdiCanvas::DrawPoint(const Pen* pen, const Brush* brush, float x, float y) {
  SelectPen(pen);
  SelectBrush(brush);
  // The box reaches 3 to each side before it is cut to pixels: x = 10.5 gives 7 to 13.
  dc_->Ellipse(whole(x - 3.0), whole(y - 3.0), whole(x + 3.0), whole(y + 3.0));
}

void GdiCanvas::SetPixel(float x, float y, const Colour& colour) { dc_->SetPixel(whole(x), whole(y), colour_ref(colour)); }

void GdiCanvas::DrawLine(const Pen* pen, float x0, float y0, float x1, float y1) {
  SelectPen(pen);
  dc_->MoveTo(whole(x0), whole(y0));
  dc_->LineTo(whole(x1), whole(y1));
}

void GdiCanvas::DrawPolyline(const Pen* pen, const PointF* points, int32_t n) {
  SelectPen(pen);
  // Tested before the cast to size_t, where a negative count would become an enormous one.
  if (n <= 0) return;
  dc_->Polyline(whole_points(points, static_cast<size_t>(n)));
}

// The radius is not used, so the corners come out square.
void GdiCanvas::DrawRoundRect(const Pen* pen, const Brush* brush, const RectF& rect, float) { DrawRect(pen, brush, rect); }

void GdiCanvas::DrawRect(const Pen* pen, const Brush* brush, const RectF& r) {
  SelectPen(pen);
  SelectBrush(brush);
  dc_->Rectangle(whole(r.x0), whole(r.y0), whole(r.x1), whole(r.y1));
}

void GdiCanvas::DrawEllipse(const Pen* pen, const Brush* brush, float x0, float y0, float x1, float y1) {
  SelectPen(pen);
  SelectBrush(brush);
  dc_->Ellipse(whole(x0), whole(y0), whole(x1), whole(y1));
}

void GdiCanvas::DrawPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n) {
  SelectPen(pen);
  SelectBrush(brush);
  if (n <= 0) return;
  dc_->Polygon(whole_points(points, static_cast<size_t>(n)));
}

void GdiCanvas::DrawPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points, const int32_t* counts,
                                int32_t rings) {
  SelectPen(pen);
  SelectBrush(brush);
  if (rings <= 0) return;
  size_t total = 0;
  // Counted as in SetClipPolygons: the points of all rings follow one another in a single array.
  for (int32_t i = 0; i < rings; ++i) total += counts[i] > 0 ? static_cast<size_t>(counts[i]) : 0;
  dc_->PolyPolygon(whole_points(points, total), std::span<const int32_t>(counts, static_cast<size_t>(rings)));
}

void GdiCanvas::MeasureText(const Font& font, const char16_t* text, int32_t count, float* width, float* height,
                            float* ascent) {
  SelectFont(font);
  // Null text or a count below one is measured as an empty string, so the ascent is still filled
  // in. Unlike DrawText, measuring does not stop at a zero unit.
  const std::u16string_view units = text && count > 0 ? std::u16string_view(text, static_cast<size_t>(count))
                                                       : std::u16string_view();
  const DcRect r = dc_->MeasureText(units);
  if (width) *width = static_cast<float>(std::abs(r.right - r.left));
  if (height) *height = static_cast<float>(std::abs(r.bottom - r.top));
  if (ascent) *ascent = static_cast<float>(dc_->GetTextMetrics().ascent);
}

// The last output is not written, so the caller's value stays as it was.
void GdiCanvas::GetFontMetrics(const Font& font, float* height, float* ascent, float*) {
  SelectFont(font);
  const platform::TextMetrics m = dc_->GetTextMetrics();
  if (height) *height = static_cast<float>(m.height);
  if (ascent) *ascent = static_cast<float>(m.ascent);
}

void GdiCanvas::DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor, uint32_t flags) {
  if (!text || count <= 0) return;
  SelectFont(font);
  // The setters return the former values, which are kept and put back at the end.
  const auto mode = dc_->SetBkMode(font.transparent ? platform::BackgroundMode::kTransparent
                                                    : platform::BackgroundMode::kOpaque);
  const auto back = dc_->SetBkColor(colour_ref(font.back_colour));
  const auto fore = dc_->SetTextColor(colour_ref(font.colour));

  const platform::TextMetrics m = dc_->GetTextMetrics();
  const double H = m.height, A = m.ascent;
  size_t end = 0;
  int32_t lines = 1;
  // Text ends at the count or at a zero unit, whichever comes first. Only line feeds are counted,
  // so a carriage return and line feed pair makes one new line.
  for (; end < static_cast<size_t>(count) && text[end]; ++end)
    if (text[end] == 10) ++lines;

  // (dx, dy) leads from one line to the next and (ax, ay) from a line's top to its baseline.
  // Upright text steps straight down by H; at 90 degrees the step is H to the right, as the text
  // then runs upward.
  double dx = 0, dy = H, ax = 0, ay = A;
  if (font.angle != 0) {
    const double a = font.angle * 0.017453292519943295;
    dx = H * std::sin(a), dy = H * std::cos(a);
    ax = A * std::sin(a), ay = A * std::cos(a);
  }
  const uint32_t horizontal = font.h_align == 1   ? platform::kTextAlignCenter
                              : font.h_align == 2 ? platform::kTextAlignRight
                                                  : platform::kTextAlignLeft;
  const uint32_t align = dc_->SetTextAlign(horizontal | platform::kTextAlignTop);

  float x = anchor.x, y = anchor.y;
  // With H 20, A 16, two lines and an anchor at y = 100, case 1 starts at 80 and centres the
  // block, case 2 starts at 64 so that the last baseline falls on 100, and case 3 starts at 60 so
  // that the block ends at 100.
  switch (font.v_align) {
    case 1:
      x -= static_cast<float>(dx * lines / 2), y -= static_cast<float>(dy * lines / 2);
      break;
    case 2:
      x -= static_cast<float>(ax + dx * (lines - 1)), y -= static_cast<float>(ay + dy * (lines - 1));
      break;
    case 3:
      x -= static_cast<float>(dx * lines), y -= static_cast<float>(dy * lines);
      break;
    default:
      break;
  }

  // Lines end at a line feed or carriage return; a run of them is one break.
  const std::u16string_view all(text, end);
  size_t at = 0;
  while (at < all.size()) {
    size_t stop = at;
    while (stop < all.size() && all[stop] != 10 && all[stop] != 13) ++stop;
    // An empty piece arises only when the text begins with a break; it draws nothing and does not
    // move the position.
    if (stop > at) {
      TextLine(font, all.substr(at, stop - at), x, y, flags);
      // Fractions are carried along, with half a pixel added per step, and cut in TextLine: from y
      // = 0 with dy = 20 the lines fall on 0, 20 and 41.
      x += static_cast<float>(dx + 0.5);
      y += static_cast<float>(dy + 0.5);
    }
    at = stop;
    while (at < all.size() && (all[at] == 10 || all[at] == 13)) ++at;
  }

  // The font stays selected, so a following text with the same record and angle needs no new
  // object.
  dc_->SetTextAlign(align);
  dc_->SetBkColor(back);
  dc_->SetTextColor(fore);
  dc_->SetBkMode(mode);
}

void GdiCanvas::TextLine(const Font& font, std::u16string_view line, float x, float y, uint32_t flags) {
  // Bit 1 of flags asks for the halo and bit 2 for the glyphs; with 3 the glyphs are drawn second
  // and lie over the halo.
  if (font.halo != 0 && (flags & 1)) {
    dc_->BeginPath();
    dc_->TextOut(whole(x), whole(y), line);
    dc_->EndPath();
    // The pen is centred on the outline, so a halo of 2 needs a width of 2 * 2 + 1 = 5. It is
    // selected directly and put back, because going through SelectPen would replace pen_ and
    // last_pen_.
    auto halo_pen = std::make_shared<const platform::DcPen>(
        platform::PenRecord{platform::kDcPenSolid, whole(2.0 * font.halo + 1.0), colour_ref(font.back_colour)});
    auto before = dc_->SelectPen(std::move(halo_pen));
    dc_->StrokePath();
    dc_->SelectPen(std::move(before));
  }
  if (flags & 2) dc_->TextOut(whole(x), whole(y), line);
}

// colour_ref drops the top byte on the way in, so it is set to 255 here on the way out.
Colour GdiCanvas::GetPixel(float x, float y) { return (dc_->GetPixel(whole(x), whole(y)) & 0xFFFFFFu) | 0xFF000000u; }

PointF GdiCanvas::GetViewportOrg() {
  const DcPoint p = dc_->state().viewport_origin;
  return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

// A fraction of the origin is lost here: 2.7 is handed on as 2.
void GdiCanvas::SetViewportOrg(const PointF& origin) { dc_->SetViewportOrg({whole(origin.x), whole(origin.y)}); }

PointF GdiCanvas::GetBrushOrg() {
  const DcPoint p = dc_->state().brush_origin;
  return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

void GdiCanvas::SetBrushOrg(const PointF& origin) { dc_->SetBrushOrg({whole(origin.x), whole(origin.y)}); }
