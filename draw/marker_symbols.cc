/*
 * Stores point markers and draws them at every point handed over in device pixels, as simple
 * shapes, pictures, glyphs decoded from stored outlines, or arrowheads. Prepare does the costly
 * work once: it turns sizes and angles into pixels, a total turn, pens, brushes or ready-made
 * pictures held in the object. DrawDevice and GetDeviceBounds then reuse that state for each
 * point, so Prepare must run first, and again after a size, angle or colour changes. A derived
 * Prepare begins with the base one, whose total_angle_ and offsets it builds on. Write and Read
 * nest the base's chunk first and must keep the same field order.
 */
#include "draw/marker_symbols.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/archive.h"
#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/picture_source.h"
#include "draw/symbol_archive.h"

namespace {

constexpr double kRadians = 0.017453292519943295;
// Glyph pictures larger than this many pixels (a marker over 1000 pixels across) are not
// made: a stored base size near 0 or a huge symbol size would ask for any amount of memory,
// and a marker that turns along a line renders its picture again at every turn.
constexpr int64_t kMaxGlyphPixels = int64_t{1} << 20;

// Calls `f(point)` for every point of every part.
template <class F>
void for_each_point(const PointF* points, const int32_t* counts, int32_t parts, F f) {
  // The parts lie back to back in one array, so p runs on from part to part and is never reset.
  // With counts {2, 3}, part 0 takes points 0 and 1 and part 1 takes points 2 to 4; a count of 0
  // adds nothing.
  const PointF* p = points;
  for (int32_t i = 0; i < parts; ++i) {
    for (int32_t j = 0; j < counts[i]; ++j, ++p) f(*p);
  }
}

}  // namespace

// MarkerSymbol

MarkerSymbol::MarkerSymbol() : Color(random_fill_colour()) {}

// The pointer comes back as void*, already converted to the class asked for, so a caller must cast
// it to exactly the type that belongs to the id. Unknown ids climb the base classes one by one.
void* MarkerSymbol::QueryType(int32_t id) { return id == type_ids::kMarkerSymbol ? this : Symbol::QueryType(id); }

void MarkerSymbol::Write(Archive& archive) {
  // Version 2 adds IgnoreMapRotation as the last field. A new field belongs at the end with a
  // higher version, so that Read can still tell where an older chunk stops.
  const ChunkMarker chunk = begin_chunk_write(2, archive);
  Symbol::Write(archive);
  archive_write_double(archive, Angle);
  archive_write_u32(archive, Color);
  archive_write_double(archive, Size);
  archive_write_double(archive, OffsetX);
  archive_write_double(archive, OffsetY);
  archive_write_bool(archive, IgnoreMapRotation);
  end_chunk_write(chunk);
}

void MarkerSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Symbol::Read(archive);
  Angle = archive_read_finite(archive);
  Color = archive_read_u32(archive);
  Size = archive_read_finite(archive);
  OffsetX = archive_read_finite(archive);
  OffsetY = archive_read_finite(archive);
  // A version 1 chunk ends before this flag; reading it there would consume bytes that belong to
  // whatever follows. Such markers get false and so turn with the map.
  IgnoreMapRotation = chunk.version > 1 ? archive_read_bool(archive) : false;
  end_chunk_read(chunk);
}

// Computes the pixel state shared by the derived markers. The offset is turned by the same total
// angle as the marker, so it stays fixed relative to the drawing: an offset of (10, 0) pixels at
// 90 degrees becomes (0, 10).
void MarkerSymbol::Prepare(DrawContext& ctx) {
  const DisplayTransform* t = ctx.transformation;
  // This is half the size, in whole pixels: 9 pixels give 4.5, floored to 4. Shapes use it as the
  // reach from their centre; the picture and character markers replace it with a full size after
  // calling this method.
  size_px_ = std::floor(symbol_size_to_device(ScaleDependent, Size, t) * 0.5f);
  dx_ = symbol_size_to_device(ScaleDependent, OffsetX, t);
  // Negated so that a positive OffsetY moves the marker towards smaller device y. The sign must be
  // settled before the rotation below mixes dx_ and dy_.
  dy_ = -symbol_size_to_device(ScaleDependent, OffsetY, t);
  // Without a transform there is no map rotation to add, and the marker keeps its own Angle alone.
  total_angle_ = Angle + (IgnoreMapRotation || t == nullptr ? 0 : t->rotation);
  if (total_angle_ != 0) {
    const double a = total_angle_ * kRadians;
    // Both inputs are copied first, because dx_ is overwritten before dy_ is computed from the old
    // pair.
    const double x = dx_, y = dy_;
    dx_ = static_cast<float>(x * std::cos(a) - y * std::sin(a));
    dy_ = static_cast<float>(x * std::sin(a) + y * std::cos(a));
  }
}

// SimpleMarkerSymbol

SimpleMarkerSymbol::SimpleMarkerSymbol() : outline_colour_(random_line_colour()) {}

void* SimpleMarkerSymbol::QueryType(int32_t id) {
  return id == type_ids::kSimpleMarkerSymbol ? this : MarkerSymbol::QueryType(id);
}

// The new type takes effect in DrawDevice at once, but pens and brush are filled by Prepare
// according to the type. Changing between a cross and a filled shape therefore needs a new Prepare
// before drawing.
void SimpleMarkerSymbol::SetType(int32_t type) {
  type_ = type;
  SetDirty();
}
void SimpleMarkerSymbol::SetOutline(bool on) {
  outline_ = on;
  SetDirty();
}
void SimpleMarkerSymbol::SetOutlineColor(Colour c) {
  outline_colour_ = c;
  SetDirty();
}
void SimpleMarkerSymbol::SetOutlineSize(double mm) {
  outline_size_ = mm;
  SetDirty();
}

void SimpleMarkerSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  MarkerSymbol::Write(archive);
  // One byte is stored, so only types from 0 to 255 survive a round trip.
  archive_write_u8(archive, static_cast<uint8_t>(type_));
  archive_write_bool(archive, outline_);
  // Outline colour and size are present only when the flag is set; Read tests the flag it has just
  // read to know whether they follow. Without an outline, Read leaves both fields at their former
  // values.
  if (outline_) {
    archive_write_u32(archive, outline_colour_);
    archive_write_double(archive, outline_size_);
  }
  end_chunk_write(chunk);
}

void SimpleMarkerSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  MarkerSymbol::Read(archive);
  type_ = archive_read_u8(archive);
  outline_ = archive_read_bool(archive);
  if (outline_) {
    outline_colour_ = archive_read_u32(archive);
    outline_size_ = archive_read_finite(archive);
  }
  end_chunk_read(chunk);
}

// Crosses and filled shapes use different tools. A cross is made of lines, so its Color goes to
// line_pen_ and the outline is a wider pen drawn underneath; a filled shape puts Color in the
// brush and strokes its edge with outline_pen_.
void SimpleMarkerSymbol::Prepare(DrawContext& ctx) {
  MarkerSymbol::Prepare(ctx);
  const float o = symbol_size_to_device(ScaleDependent, outline_size_, ctx.transformation);
  if (type_ == kMarkerCross || type_ == kMarkerX) {
    line_pen_.colour = Color;
    if (outline_) {
      outline_pen_.colour = outline_colour_;
      outline_pen_.width = line_pen_.width + 2 * o;
      outline_pen_.style = kPenSolid;
    }
  } else {
    brush_.colour = Color;
    if (outline_) {
      outline_pen_.colour = outline_colour_;
      outline_pen_.width = o;
      outline_pen_.style = kPenSolid;
    } else {
      // DrawDevice passes outline_pen_ to the canvas for filled shapes even when there is no
      // outline, so the pen itself has to say that nothing is stroked.
      outline_pen_.style = kPenNone;
    }
  }
}

// One visible colour is enough: a marker with a fully transparent fill is still drawn if its
// outline has both alpha and a positive size.
bool SimpleMarkerSymbol::CanDraw(const sunvex::shp_t& shape) {
  return shape.num_points() > 0 && Size > 0 &&
         (colour_alpha(Color) != 0 || (outline_ && colour_alpha(outline_colour_) != 0 && outline_size_ > 0));
}

// Expects four ends: 0 and 1 are joined by one line, while 2 and 3 are each joined to the centre.
// The caller turns the ends beforehand, and this method applies no rotation.
void SimpleMarkerSymbol::DrawLines(Canvas* canvas, const Pen* pen, const PointF* ends, const PointF& centre) {
  canvas->DrawLine(pen, ends[0].x, ends[0].y, ends[1].x, ends[1].y);
  canvas->DrawLine(pen, ends[2].x, ends[2].y, centre.x, centre.y);
  canvas->DrawLine(pen, ends[3].x, ends[3].y, centre.x, centre.y);
}

void SimpleMarkerSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  Canvas* canvas = ctx.canvas;
  const float h = size_px_;
  for_each_point(points, counts, parts, [&](const PointF& p) {
    const PointF c{p.x + dx_, p.y + dy_};
    switch (type_) {
      case kMarkerCircle:
        // A circle looks the same at every angle, so unlike the other shapes it skips the
        // rotation.
        canvas->DrawEllipse(&outline_pen_, &brush_, c.x - h, c.y - h, c.x + h, c.y + h);
        break;
      case kMarkerSquare: {
        // The first corner is repeated as the fifth point to close the ring. The polygon calls
        // here count on five points.
        PointF ring[5] = {{c.x - h, c.y - h}, {c.x + h, c.y - h}, {c.x + h, c.y + h}, {c.x - h, c.y + h},
                          {c.x - h, c.y - h}};
        rotate_points_about(total_angle_, 5, ring, p);
        canvas->DrawPolygon(&outline_pen_, &brush_, ring, 5);
        break;
      }
      case kMarkerDiamond: {
        PointF ring[5] = {{c.x, c.y - h}, {c.x - h, c.y}, {c.x, c.y + h}, {c.x + h, c.y}, {c.x, c.y - h}};
        rotate_points_about(total_angle_, 5, ring, p);
        canvas->DrawPolygon(&outline_pen_, &brush_, ring, 5);
        break;
      }
      case kMarkerX:
      case kMarkerCross: {
        PointF ends[4];
        if (type_ == kMarkerX) {
          ends[0] = {c.x - h, c.y - h};
          ends[1] = {c.x + h + 1, c.y + h + 1};
          ends[2] = {c.x - h, c.y + h};
          ends[3] = {c.x + h, c.y - h};
        } else {
          ends[0] = {c.x, c.y - h};
          ends[1] = {c.x, c.y + h + 1};
          ends[2] = {c.x - h, c.y};
          ends[3] = {c.x + h, c.y};
        }
        rotate_points_about(total_angle_, 4, ends, p);
        // The wide outline goes down first and the line on top of it; in the other order the
        // outline would hide the marker's own colour.
        if (outline_) DrawLines(canvas, &outline_pen_, ends, c);
        DrawLines(canvas, &line_pen_, ends, c);
        break;
      }
      // The type comes from a stored byte that Read does not check, so an unknown value ends up
      // here and draws nothing.
      default:
        break;
    }
  });
}

void SimpleMarkerSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext&,
                                         RectF& bounds) {
  const float h = size_px_ + outline_pen_.width / 2;
  for_each_point(points, counts, parts, [&](const PointF& p) {
    const PointF c{p.x + dx_, p.y + dy_};
    ExtendRectByPoint(bounds, c.x - h, c.y - h);
    ExtendRectByPoint(bounds, c.x + h, c.y + h);
  });
}

// PictureMarkerSymbol

PictureMarkerSymbol::~PictureMarkerSymbol() { DropPrepared(); }

void* PictureMarkerSymbol::QueryType(int32_t id) {
  return id == type_ids::kPictureMarkerSymbol ? this : MarkerSymbol::QueryType(id);
}

// prepared_ either points at picture_ itself (32-bit pictures) or owns a converted copy; comparing
// the pointers decides whether to delete. Call this before picture_ is replaced or reset:
// afterwards the comparison would no longer recognise the shared picture, and it would be deleted
// a second time.
void PictureMarkerSymbol::DropPrepared() {
  if (prepared_ != nullptr && prepared_ != picture_.get()) delete prepared_;
  prepared_ = nullptr;
  charge_.Release();
}

void PictureMarkerSymbol::SetBitmap(std::unique_ptr<Bitmap> picture) {
  DropPrepared();
  picture_ = std::move(picture);
  SetDirty();
}

void PictureMarkerSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  MarkerSymbol::Write(archive);
  // The flag tells Read whether a bitmap chunk follows, so a marker without a picture can be
  // stored too.
  archive_write_bool(archive, picture_ != nullptr);
  if (picture_ != nullptr) write_bitmap_chunk(archive, *picture_);
  archive_write_u32(archive, BackgroundColor);
  archive_write_u32(archive, TransparentColor);
  end_chunk_write(chunk);
}

void PictureMarkerSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  MarkerSymbol::Read(archive);
  DropPrepared();
  picture_.reset();
  if (archive_read_bool(archive)) picture_ = read_bitmap_chunk(archive);
  BackgroundColor = archive_read_u32(archive);
  TransparentColor = archive_read_u32(archive);
  end_chunk_read(chunk);
}

// Leaves prepared_ as a 32-bit picture, or null when there is no picture, the budget refuses it or
// the conversion fails. DrawDevice draws nothing for null.
void PictureMarkerSymbol::Prepare(DrawContext& ctx) {
  MarkerSymbol::Prepare(ctx);
  // Turns the base's half size into a full one that is still an even number of pixels: a size of 9
  // gives 4, then 8.
  size_px_ = 2 * size_px_;
  DropPrepared();
  if (picture_ == nullptr) return;
  if (picture_->format == kBitmap32) {
    // A 32-bit picture is used directly, without a copy and without a charge against the picture
    // budget.
    prepared_ = picture_.get();
  } else {
    // A two-colour picture serves as a stencil: pixels with index 0 take the marker's Color and
    // those with index 1 the background. TransparentColor becomes 0, which has no alpha, so the
    // replacement at the end is skipped.
    if (picture_->format == kBitmap1 && picture_->palette != nullptr) {
      picture_->palette[0] = Color;
      picture_->palette[1] = BackgroundColor;
      TransparentColor = 0;
    }
    // The budget is charged before the copy is allocated, and given back if the conversion yields
    // nothing, so a failed picture does not keep its share.
    if (!charge_.Take(picture_->width, picture_->height)) return;
    prepared_ = picture_to_32(*picture_);
    if (prepared_ == nullptr) {
      charge_.Release();
      return;
    }
  }
  if (colour_alpha(TransparentColor) != 0) replace_transparent_colour(*prepared_, TransparentColor, BackgroundColor);
}

void PictureMarkerSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  if (prepared_ == nullptr || prepared_->width <= 0 || prepared_->height <= 0) return;
  // The smaller ratio keeps the proportions and fits the picture into the size_px_ square. A 64 x
  // 32 picture at 16 pixels gets min(0.25, 0.5) = 0.25 and is drawn 16 x 8. The test above rules
  // out a division by zero.
  const double s = std::min(double{size_px_} / prepared_->width, double{size_px_} / prepared_->height);
  for_each_point(points, counts, parts, [&](const PointF& p) {
    ctx.canvas->DrawBitmapTransformed(prepared_, {p.x + dx_, p.y + dy_}, -total_angle_, false, 255, s, s, false,
                                      false);
  });
}

void PictureMarkerSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext&,
                                          RectF& bounds) {
  const float h = size_px_ / 2;
  for_each_point(points, counts, parts, [&](const PointF& p) {
    ExtendRectByPoint(bounds, p.x + dx_ - h, p.y + dy_ - h);
    ExtendRectByPoint(bounds, p.x + dx_ + h, p.y + dy_ + h);
  });
}

// CharacterMarkerSymbol

CharacterMarkerSymbol::CharacterMarkerSymbol() { GlyphFont.size = 0; }

void* CharacterMarkerSymbol::QueryType(int32_t id) {
  return id == type_ids::kCharacterMarkerSymbol ? this : MarkerSymbol::QueryType(id);
}

void CharacterMarkerSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  MarkerSymbol::Write(archive);
  archive_write_bytes(archive, GlyphPath.data(), static_cast<uint32_t>(GlyphPath.size()));
  archive_write_u32(archive, HaloColor);
  archive_write_double(archive, HaloSize);
  archive_write_u32(archive, BgColor);
  archive_write_u8(archive, static_cast<uint8_t>(VAlignment));
  archive_write_u8(archive, static_cast<uint8_t>(HAlignment));
  archive_write_bool(archive, Transparent);
  archive_write_i32(archive, BoundingRectMaxx);
  archive_write_i32(archive, BoundingRectMaxy);
  archive_write_i32(archive, BoundingRectMinx);
  archive_write_i32(archive, BoundingRectMiny);
  archive_write_double(archive, BaseSize);
  archive_write_double(archive, BaseWidth);
  archive_write_double(archive, BaseHeigh);
  write_font_chunk(archive, GlyphFont);
  // The font size follows the font chunk as its raw 32 bits, so Read restores the exact float,
  // whatever the chunk itself put into GlyphFont.size.
  archive_write_u32(archive, std::bit_cast<uint32_t>(GlyphFont.size));
  end_chunk_write(chunk);
}

void CharacterMarkerSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  MarkerSymbol::Read(archive);
  const sunvex::blob_t path = archive_read_blob(archive);
  GlyphPath.assign(path.data(), path.data() + path.size());
  HaloColor = archive_read_u32(archive);
  HaloSize = archive_read_finite(archive);
  BgColor = archive_read_u32(archive);
  VAlignment = archive_read_u8(archive);
  HAlignment = archive_read_u8(archive);
  Transparent = archive_read_bool(archive);
  BoundingRectMaxx = archive_read_i32(archive);
  BoundingRectMaxy = archive_read_i32(archive);
  BoundingRectMinx = archive_read_i32(archive);
  BoundingRectMiny = archive_read_i32(archive);
  BaseSize = archive_read_finite(archive);
  BaseWidth = archive_read_finite(archive);
  BaseHeigh = archive_read_finite(archive);
  read_font_chunk(archive, GlyphFont);
  GlyphFont.size = std::bit_cast<float>(archive_read_u32(archive));
  // The rendered pictures belong to the former glyph. They are dropped along with their budget
  // shares, and the marker draws nothing until Prepare renders the new one.
  glyph_.reset();
  halo_.reset();
  glyph_charge_.Release();
  halo_charge_.Release();
  end_chunk_read(chunk);
}

// Each vertex takes 8 bytes, two 32-bit integers in the machine's byte order. The lowest bit of
// each forms the command (0 move, 1 line, 2 quadratic, 3 cubic); the rest is a coordinate in 1/64
// units. For example wx = 129, wy = 128 gives the point (1, 1) and command 1. Curves are
// flattened, so the result holds only straight-edged contours.
std::vector<std::vector<PointF>> decode_glyph_path(const std::vector<uint8_t>& bytes) {
  struct Vertex {
    double x, y;
    int cmd;
  };
  std::vector<Vertex> vertices;
  // A tail shorter than 8 bytes is ignored. The copy through memcpy avoids reading integers from
  // addresses that may not be aligned for them.
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    int32_t wx, wy;
    std::memcpy(&wx, bytes.data() + at, 4);
    std::memcpy(&wy, bytes.data() + at + 4, 4);
    vertices.push_back({(wx >> 1) / 64.0, (wy >> 1) / 64.0, (wx & 1) | ((wy & 1) << 1)});
  }
  std::vector<std::vector<PointF>> contours;
  std::vector<PointF> current;
  auto finish = [&] {
    // Fewer than three points enclose no area, so such a contour is dropped. The clear afterwards
    // gives the moved-from vector a known empty state for the next contour.
    if (current.size() >= 3) contours.push_back(std::move(current));
    current.clear();
  };
  constexpr int kCurveSteps = 8;
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vertex& v = vertices[i];
    if (v.cmd == 0) {
      finish();
      current.push_back({static_cast<float>(v.x), static_cast<float>(v.y)});
      continue;
    }
    // Only a path that does not start with a move gets here with no points; its first contour then
    // starts at the origin, and current.back() below always has a point.
    if (current.empty()) current.push_back({0, 0});
    const PointF from = current.back();
    // The vertex carrying the command is the control point and the next one is the end, whose own
    // command bits are ignored. A curve cut short by the end of the data falls through to a
    // straight line to this vertex.
    if (v.cmd == 2 && i + 1 < vertices.size()) {
      const Vertex& end = vertices[++i];
      // Starts at 1 because the start point is already in the contour; step 8 gives t = 1, the end
      // itself. From (0, 0) with control (4, 8) and end (8, 0), step 4 adds (4, 4).
      for (int s = 1; s <= kCurveSteps; ++s) {
        const double t = double(s) / kCurveSteps, u = 1 - t;
        current.push_back({static_cast<float>(u * u * from.x + 2 * u * t * v.x + t * t * end.x),
                           static_cast<float>(u * u * from.y + 2 * u * t * v.y + t * t * end.y)});
      }
    } else if (v.cmd == 3 && i + 2 < vertices.size()) {
      const Vertex& c2 = vertices[++i];
      const Vertex& end = vertices[++i];
      for (int s = 1; s <= kCurveSteps; ++s) {
        const double t = double(s) / kCurveSteps, u = 1 - t;
        current.push_back(
            {static_cast<float>(u * u * u * from.x + 3 * u * u * t * v.x + 3 * u * t * t * c2.x + t * t * t * end.x),
             static_cast<float>(u * u * u * from.y + 3 * u * u * t * v.y + 3 * u * t * t * c2.y +
                                t * t * t * end.y)});
      }
    } else {
      current.push_back({static_cast<float>(v.x), static_cast<float>(v.y)});
    }
  }
  finish();
  return contours;
}

namespace {

// A 32-bit picture of M x K pixels (the old one when it has that size), its bytes taken
// from the picture budget; null when they cannot be had.
void make_glyph_picture(std::unique_ptr<Bitmap>& picture, PictureCharge& charge, int32_t m, int32_t k) {
  // Reuse keeps both the memory and its charge when the size is unchanged, which helps a marker
  // prepared over and over. The old pixels are still in it, so the caller must render it afresh.
  if (picture != nullptr && picture->width == m && picture->height == k && picture->format == kBitmap32) return;
  picture.reset();
  if (!charge.Take(m, k)) return;
  picture = std::make_unique<Bitmap>();
  if (!sunvex::alloc_raster(picture.get(), m, k, kBitmap32)) {
    picture.reset();
    charge.Release();
  }
}

// Clears the picture to the background, then fills (and with a pen strokes) the contours.
void render_glyph(Bitmap& picture, Colour background, const Pen* pen, const Brush& brush,
                  const std::vector<PointF>& points, const std::vector<int32_t>& counts) {
  BitmapCanvas canvas(picture);
  // A reused picture still holds the previous glyph, which would show through at a new angle
  // without this.
  canvas.Clear(background, nullptr);
  if (!counts.empty()) {
    canvas.DrawPolyPolygon(pen, &brush, points.data(), counts.data(), static_cast<int32_t>(counts.size()));
  }
}

}  // namespace

// Renders the glyph, already scaled and turned, into a picture centred on the marker point, plus a
// second picture of equal size for the halo. Drawing is then a plain copy per point. When the size
// is unusable, both pictures and their charges are dropped.
void CharacterMarkerSymbol::Prepare(DrawContext& ctx) {
  MarkerSymbol::Prepare(ctx);
  const DisplayTransform* t = ctx.transformation;
  const double s = symbol_size_to_device(ScaleDependent, Size, t);
  size_px_ = static_cast<float>(s);
  // Pixels per stored glyph unit. A BaseSize of 0 gives an infinity or not-a-number, which the
  // isfinite test below turns away.
  const double k = s / BaseSize;
  const double w = k * BaseWidth + 2, h = k * BaseHeigh + 2;
  // Converted to double before adding, since the sum of two large stored integers could overflow.
  const double cx = (static_cast<double>(BoundingRectMinx) + BoundingRectMaxx) / 2;
  const double cy = (static_cast<double>(BoundingRectMiny) + BoundingRectMaxy) / 2;
  const double a = -total_angle_ * kRadians;
  const double ca = std::cos(a), sa = std::sin(a);
  // The box of the rectangle (0, 0)-(w, h) turned about its centre.
  const double bw = std::fabs(w * ca) + std::fabs(h * sa), bh = std::fabs(w * sa) + std::fabs(h * ca);
  const double g = std::trunc(bw + 1), i = std::trunc(bh + 1);
  // The comparisons are negated so that not-a-number fails them as well. The area is checked in
  // double, before the conversion to int32_t, which is undefined for values out of range.
  if (!std::isfinite(k) || !(g > 1) || !(i > 1) || g * i > double(kMaxGlyphPixels)) {
    glyph_.reset();
    halo_.reset();
    glyph_charge_.Release();
    halo_charge_.Release();
    return;
  }
  const double halo_px = symbol_size_to_device(ScaleDependent, HaloSize, t);
  const double thick = std::trunc(2 * halo_px);
  // Rounds the turned box up to an even size and adds room for the halo: g = 23 becomes 24, and a
  // halo of 1.5 pixels adds 3, giving 27. The limit is tested again because the halo may be large,
  // or negative and shrink the box to nothing.
  const double m = std::ceil(g / 2) * 2 + thick, kk = std::ceil(i / 2) * 2 + thick;
  if (!(m > 0) || !(kk > 0) || m * kk > double(kMaxGlyphPixels)) {
    glyph_.reset();
    halo_.reset();
    glyph_charge_.Release();
    halo_charge_.Release();
    return;
  }
  const auto mw = static_cast<int32_t>(m), kh = static_cast<int32_t>(kk);
  std::vector<std::vector<PointF>> contours = decode_glyph_path(GlyphPath);
  std::vector<PointF> points;
  std::vector<int32_t> counts;
  for (const auto& contour : contours) {
    for (const PointF& p : contour) {
      const double x = (p.x - cx) * k, y = (p.y - cy) * k;
      // Stored vertices far outside the glyph box cannot show; kept near the picture they
      // stay within what the rasterizer converts.
      // A huge scale can make infinities whose difference is not a number; such a vertex
      // is put at the picture's origin, since nothing beyond the limit shows anyway.
      const auto near = [](double v) {
        const double limit = kMaxSymbolPixels;
        return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, -limit, limit));
      };
      // Moves the glyph's centre to the middle of the picture. Unturned, with cx = 10, k = 2 and
      // mw = 24, a vertex at x = 15 lands at (15 - 10) * 2 + 12 = 22.
      points.push_back({near(x * ca - y * sa + mw / 2), near(x * sa + y * ca + kh / 2)});
    }
    counts.push_back(static_cast<int32_t>(contour.size()));
  }
  const Colour background = Transparent ? 0 : BgColor;
  make_glyph_picture(glyph_, glyph_charge_, mw, kh);
  if (glyph_ != nullptr) {
    Brush brush;
    brush.colour = Color;
    render_glyph(*glyph_, background, nullptr, brush, points, counts);
  }
  // A halo picture may remain from an earlier Prepare with another HaloSize; it must go, or
  // DrawHalos would still paint it.
  if (HaloSize == 0) {
    halo_.reset();
    halo_charge_.Release();
    return;
  }
  make_glyph_picture(halo_, halo_charge_, mw, kh);
  if (halo_ != nullptr) {
    Pen pen;
    pen.colour = HaloColor;
    // The pen is centred on the contour, so half its width reaches outward: a halo of 2 pixels
    // gives a 5 pixel pen and 2.5 pixels outside the glyph. The fill in the same colour closes the
    // inside.
    pen.width = static_cast<float>(2 * halo_px + 1);
    Brush brush;
    brush.colour = HaloColor;
    render_glyph(*halo_, background, &pen, brush, points, counts);
  }
}

void CharacterMarkerSymbol::DrawPicture(Canvas* canvas, const Bitmap* picture, const PointF* points,
                                        const int32_t* counts, int32_t parts) {
  if (picture == nullptr) return;
  const int32_t hw = picture->width / 2, hh = picture->height / 2;
  for_each_point(points, counts, parts, [&](const PointF& p) {
    canvas->DrawBitmap(picture, {p.x - hw + dx_, p.y - hh + dy_, p.x + hw + dx_, p.y + hh + dy_}, false, 255);
  });
}

void CharacterMarkerSymbol::DrawHalos(DrawContext& ctx, const PointF* points, const int32_t* counts,
                                      int32_t parts) {
  // The halo is rendered even when the glyph's picture could not be had, so glyph_ is tested here
  // to avoid painting a halo alone.
  if (glyph_ != nullptr) DrawPicture(ctx.canvas, halo_.get(), points, counts, parts);
}

void CharacterMarkerSymbol::DrawGlyphs(DrawContext& ctx, const PointF* points, const int32_t* counts,
                                       int32_t parts) {
  DrawPicture(ctx.canvas, glyph_.get(), points, counts, parts);
}

// Finishes halo and glyph at one point before going on, so the halo of a later marker can cover
// part of an earlier glyph. DrawHalos and DrawGlyphs can also be called separately to put every
// halo below every glyph.
void CharacterMarkerSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts,
                                       int32_t parts) {
  if (glyph_ == nullptr) return;
  const int32_t one = 1;
  for_each_point(points, counts, parts, [&](const PointF& p) {
    DrawHalos(ctx, &p, &one, 1);
    DrawGlyphs(ctx, &p, &one, 1);
  });
}

void CharacterMarkerSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts,
                                            DrawContext&, RectF& bounds) {
  if (glyph_ == nullptr) return;
  // The picture's size already includes the turn and the room for the halo, and both pictures
  // share it, so no further margin is added.
  const int32_t hw = glyph_->width / 2, hh = glyph_->height / 2;
  for_each_point(points, counts, parts, [&](const PointF& p) {
    RectF::Union(bounds, {p.x - hw + dx_, p.y - hh + dy_, p.x + hw + dx_, p.y + hh + dy_});
  });
}

// ArrowheadMarkerSymbol

ArrowheadMarkerSymbol::ArrowheadMarkerSymbol() {
  brush_.style = kBrushSolid;
  brush_.colour2 = 0xff000000;
}

void* ArrowheadMarkerSymbol::QueryType(int32_t id) {
  return id == type_ids::kArrowheadMarkerSymbol ? this : MarkerSymbol::QueryType(id);
}

void ArrowheadMarkerSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  MarkerSymbol::Write(archive);
  archive_write_double(archive, ArrowLength);
  archive_write_double(archive, ArrowWidth);
  end_chunk_write(chunk);
}

void ArrowheadMarkerSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  MarkerSymbol::Read(archive);
  ArrowLength = archive_read_finite(archive);
  ArrowWidth = archive_read_finite(archive);
  end_chunk_read(chunk);
}

// Builds the outline around the origin, pointing along +x, from ArrowLength and ArrowWidth rather
// than the base's size_px_. A length of 12 and a width of 6 give the tip (6, 0), the tails (-6, 3)
// and (-6, -3), and a notch at (-4, 0); the fifth point closes the ring.
void ArrowheadMarkerSymbol::Prepare(DrawContext& ctx) {
  MarkerSymbol::Prepare(ctx);
  const float l = symbol_size_to_device(ScaleDependent, ArrowLength, ctx.transformation);
  const float w = symbol_size_to_device(ScaleDependent, ArrowWidth, ctx.transformation);
  brush_.colour = Color;
  outline_[0] = {-l / 2, w / 2};
  outline_[1] = {l / 2, 0};
  outline_[2] = {-l / 2, -w / 2};
  outline_[3] = {-l / 3, 0};
  outline_[4] = {-l / 2, w / 2};
}

// Turns the prepared outline about the origin and moves it to p, writing five points to out. The
// outline itself stays unturned, so one Prepare serves all points.
void ArrowheadMarkerSymbol::Place(const PointF& p, PointF* out) const {
  const double a = total_angle_ * kRadians;
  const double c = std::cos(a), s = std::sin(a);
  for (int i = 0; i < 5; ++i) {
    const double x = outline_[i].x, y = outline_[i].y;
    out[i] = {static_cast<float>(p.x + x * c - y * s), static_cast<float>(p.y + x * s + y * c)};
  }
}

void ArrowheadMarkerSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts,
                                       int32_t parts) {
  for_each_point(points, counts, parts, [&](const PointF& p) {
    PointF ring[5];
    Place(p, ring);
    ctx.canvas->DrawPolygon(nullptr, &brush_, ring, 5);
  });
}

void ArrowheadMarkerSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts,
                                            DrawContext&, RectF& bounds) {
  for_each_point(points, counts, parts, [&](const PointF& p) {
    PointF ring[5];
    Place(p, ring);
    // Uses the same placed points as DrawDevice, so the bounds follow the arrowhead's turn.
    for (const PointF& q : ring) ExtendRectByPoint(bounds, q.x, q.y);
  });
}
