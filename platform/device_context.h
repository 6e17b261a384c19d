// Device contexts: the drawing state and operations that DC-based code (the GDI canvas,
// widgets, dialogs, printing) draws through, in place of a system graphics interface.
//
// A `DeviceContext` holds a state record (`DcState`) and a save stack; the state operations
// (object selection, clip region, origins, modes, alignment, current position, path
// capture) live here, the drawing operations are virtual. The software device context
// (draw/soft_device_context.h) renders them into a `MemorySurface`; tests use a recording
// one. A window's device context is one whose surface is the window's back buffer; a
// printer's is one with a page-sized surface and the printer technology.
//
// Coordinates are logical pixels, moved by the viewport origin to device pixels; the clip
// region is in device pixels. Rectangles, ellipses and filled polygons cover their left and
// top edges but not their right and bottom ones: Rectangle(0, 0, 4, 3) covers columns 0-3
// and rows 0-2. A line covers its start point but not its end point.
//
// Colours are `ColourRef`s: red in the low byte, then green and blue; the high byte is 0.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/surface.h"

namespace platform {

using ColourRef = uint32_t;

struct DcPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const DcPoint&) const = default;
};

struct DcRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const DcRect&) const = default;
};

// What the device is (the device capability "technology").
enum class DeviceTechnology : int32_t {
  kPlotter,
  kRasterDisplay,
  kRasterPrinter,
  kRasterCamera,
  kCharacterStream,
  kMetafile,
  kDisplayFile,
};

// Device capabilities: the technology and the size of the display surface in pixels.
struct DeviceCaps {
  DeviceTechnology technology = DeviceTechnology::kRasterDisplay;
  int32_t horizontal_resolution = 0;
  int32_t vertical_resolution = 0;
};

// Pen styles: 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none.
enum DcPenStyle : int32_t {
  kDcPenSolid = 0,
  kDcPenDash = 1,
  kDcPenDot = 2,
  kDcPenDashDot = 3,
  kDcPenDashDotDot = 4,
  kDcPenNull = 5,
};
// Brush styles: 0 solid, 1 hollow; other values fill as solid.
enum DcBrushStyle : int32_t { kDcBrushSolid = 0, kDcBrushHollow = 1 };

struct PenRecord {
  int32_t style = kDcPenSolid;
  int32_t width = 0;  // 0 and 1 both draw one pixel wide
  ColourRef colour = 0;
};

struct BrushRecord {
  int32_t style = kDcBrushSolid;
  ColourRef colour = 0;
};

struct FontRecord {
  int32_t height = 0;  // negative: character height in pixels; positive: cell height; 0: default
  int32_t escapement = 0;  // tenths of a degree, counter-clockwise
  int32_t orientation = 0;  // tenths of a degree (taken as equal to the escapement)
  int32_t weight = 400;  // 400 normal, 700 bold
  bool italic = false;
  bool underline = false;
  uint8_t charset = 0;
  std::u16string face;
};

// The objects a device context selects. They are immutable; a state holds them by shared
// pointer, so an object stays alive as long as a current or saved state refers to it.
class DcPen {
 public:
  explicit DcPen(const PenRecord& record) : record_(record) {}
  const PenRecord& record() const { return record_; }

 private:
  PenRecord record_;
};

class DcBrush {
 public:
  explicit DcBrush(const BrushRecord& record) : record_(record) {}
  const BrushRecord& record() const { return record_; }

 private:
  BrushRecord record_;
};

class DcFont {
 public:
  explicit DcFont(FontRecord record) : record_(std::move(record)) {}
  const FontRecord& record() const { return record_; }

 private:
  FontRecord record_;
};

using PenHandle = std::shared_ptr<const DcPen>;
using BrushHandle = std::shared_ptr<const DcBrush>;
using FontHandle = std::shared_ptr<const DcFont>;

// What a new device context has selected: a black solid pen one pixel wide, a white solid
// brush and the default sans face, 16 pixels high.
PenHandle stock_pen();
BrushHandle stock_brush();
FontHandle stock_font();

enum class BackgroundMode : int32_t { kTransparent = 1, kOpaque = 2 };
enum class FillMode : int32_t { kAlternate = 1, kWinding = 2 };

// Text alignment bits: horizontal (left 0, right 2, centre 6) and vertical (top 0,
// bottom 8, baseline 24) reference of the point given to `TextOut`.
inline constexpr uint32_t kTextAlignLeft = 0;
inline constexpr uint32_t kTextAlignRight = 2;
inline constexpr uint32_t kTextAlignCenter = 6;
inline constexpr uint32_t kTextAlignTop = 0;
inline constexpr uint32_t kTextAlignBottom = 8;
inline constexpr uint32_t kTextAlignBaseline = 24;

// The clip region: none (the whole surface), a rectangle, or polygon rings inside which a
// point lies when it has an odd number of ring crossings.
struct ClipRegion {
  enum class Kind { kNone, kRect, kPolygons };
  Kind kind = Kind::kNone;
  DcRect rect;
  std::vector<DcPoint> points;  // every ring's points, one ring after another
  std::vector<int32_t> counts;  // points per ring
};

// A captured path in device coordinates; curves are flattened when they are captured.
struct PathVertex {
  enum Command : uint8_t { kMoveTo, kLineTo, kClose };
  double x = 0;
  double y = 0;
  Command command = kMoveTo;
};

struct TextMetrics {
  int32_t height = 0;  // ascent + descent
  int32_t ascent = 0;
  int32_t descent = 0;
};

// A picture in the layout of a device-independent bitmap: 32 bits per pixel (bytes blue,
// green, red, unused), rows padded to 32 bits; `height` negative for rows stored top-down.
struct DibDescription {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits_per_pixel = 32;
};

struct DcState {
  MemorySurface* surface = nullptr;  // the selected bitmap; not owned
  PenHandle pen;
  BrushHandle brush;
  FontHandle font;
  ClipRegion clip;
  DcPoint viewport_origin;
  DcPoint brush_origin;
  BackgroundMode background_mode = BackgroundMode::kOpaque;
  ColourRef background_colour = 0xFFFFFF;
  ColourRef text_colour = 0;
  uint32_t text_align = kTextAlignLeft | kTextAlignTop;
  FillMode fill_mode = FillMode::kAlternate;
  DcPoint position;  // the current position (logical)
  bool path_open = false;  // between BeginPath and EndPath: drawing goes into the path
  std::vector<PathVertex> path;
};

class DeviceContext {
 public:
  DeviceContext(MemorySurface* surface, const DeviceCaps& caps);
  virtual ~DeviceContext() = default;
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  const DeviceCaps& caps() const { return caps_; }
  const DcState& state() const { return state_; }
  MemorySurface* surface() const { return state_.surface; }
  MemorySurface* SelectSurface(MemorySurface* surface);

  // The save stack. `SaveDC` answers the new depth (1 for the first save); `RestoreDC`
  // takes a depth (or, negative, a count back from the top), restores that state and drops
  // every state above it; false for a depth that is not on the stack.
  int32_t SaveDC();
  bool RestoreDC(int32_t level);
  int32_t SaveDepth() const { return static_cast<int32_t>(saved_.size()); }

  // Each answers the object selected before; a null handle selects nothing and answers null.
  PenHandle SelectPen(PenHandle pen);
  BrushHandle SelectBrush(BrushHandle brush);
  FontHandle SelectFont(FontHandle font);

  void SelectClipRect(const DcRect& rect);
  // Rings in device pixels; `counts` and `points` as in `ClipRegion`.
  void SelectClipPolygons(std::span<const DcPoint> points, std::span<const int32_t> counts);
  void SelectNoClip();
  // The bounding box of the clip region: 1 with a region (the box in `box`), 0 without one,
  // -1 when the box cannot be had.
  virtual int32_t GetClipBox(DcRect* box) const;

  DcPoint SetViewportOrg(DcPoint origin);
  DcPoint SetBrushOrg(DcPoint origin);
  BackgroundMode SetBkMode(BackgroundMode mode);
  ColourRef SetBkColor(ColourRef colour);
  ColourRef SetTextColor(ColourRef colour);
  uint32_t SetTextAlign(uint32_t align);
  FillMode SetPolyFillMode(FillMode mode);
  DcPoint MoveTo(int32_t x, int32_t y);

  // Path capture: drawing between BeginPath and EndPath (text outlines here) is added to the
  // path instead of reaching the surface; StrokePath draws the path with the pen and drops it.
  void BeginPath();
  void EndPath();
  void AbortPath();
  virtual void StrokePath() = 0;

  virtual void LineTo(int32_t x, int32_t y) = 0;
  virtual void Polyline(std::span<const DcPoint> points) = 0;
  virtual void Polygon(std::span<const DcPoint> points) = 0;
  virtual void PolyPolygon(std::span<const DcPoint> points, std::span<const int32_t> counts) = 0;
  virtual void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  virtual void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  virtual void FillRect(const DcRect& rect, const DcBrush& brush) = 0;
  // Answers the colour set; `GetPixel` answers 0xFFFFFFFF outside the surface and the clip.
  virtual ColourRef SetPixel(int32_t x, int32_t y, ColourRef colour) = 0;
  virtual ColourRef GetPixel(int32_t x, int32_t y) const = 0;

  // The selected font's metrics, the rectangle (0, 0, width, height) that `text` needs as
  // lines broken at carriage returns and line feeds (a CR LF pair is one break), and one line
  // of text at the point, placed by the text alignment.
  virtual TextMetrics GetTextMetrics() = 0;
  virtual DcRect MeasureText(std::u16string_view text) = 0;
  virtual void TextOut(int32_t x, int32_t y, std::u16string_view text) = 0;

  // Copies the w x h block at (sx, sy) of `source` (device pixels) to logical (x, y).
  virtual void BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const MemorySurface& source, int32_t sx,
                      int32_t sy) = 0;
  // Copies a w x h block of a picture 1:1 to logical (x, y). The source block starts at
  // column sx, and at sy rows above the picture's lower edge: its lowest row is picture row
  // height - 1 - sy counted from the top.
  virtual void DrawDib(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                       const DibDescription& description, const uint8_t* bits) = 0;

  // A new memory device context of the same kind holding a surface of w x h pixels in this
  // context's pixel layout.
  virtual std::unique_ptr<DeviceContext> CreateCompatible(int32_t width, int32_t height) = 0;

 protected:
  DcState& mutable_state() { return state_; }

 private:
  DeviceCaps caps_;
  DcState state_;
  std::vector<DcState> saved_;
};

}  // namespace platform
