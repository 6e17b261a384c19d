// `PrintJob`: prints the current map view through a `PrinterDevice`: one map page with the
// map's name as title, a frame, the map, the scale bar and the north arrow, and on request
// a legend of the map's layers, either in the lower half of the map page or on pages of its
// own. `PrintLegend` builds the legend (layers numbered like the layer tree, "2.1.3"), lays
// it out in balanced columns over as many pages as it needs and draws it.
//
// Lengths are device pixels of the page; n mm is n x DPI x 0.03937 pixels at the printer's
// DPI (`PrintJob::Mm`), or a fixed number of pixels while the device has no transform.
//
// Page geometry (all rectangles x0, y0, x1, y1):
//   printable  the page shrunk by max(offset x, offset y) + 2.5 mm on every side
//   frame      the printable rectangle below the title (12 mm Arial, centred at its top),
//              outlined in black 0.5 mm wide; only its upper half when the legend shares
//              the page
//   inner      the frame shrunk by 1 mm: the map, or with the legend on the page the map
//              above (y0 + y1) / 2 - 2 mm and the legend from 1 mm below the middle
//   elements   the scale bar at the map's bottom left (5 mm in, 2 mm up), the north arrow at
//              its top right, each at its size for the page
//
// Legend rows: the number, 1.5 mm, the swatch (a square as high as the name; a marker's
// grown until the whole marker shows), 1.5 mm, the name, the texts centred on the row. The
// text is the largest of 5, 4.5, 4, 3.5 and 3 mm with which the whole legend fits its first
// page (3 mm when none does: the legend goes on over further pages).
//
// A print that fails (the document, a page or a page canvas cannot be had) ends with a
// text that says why; the print window shows it.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/printer_device.h"
#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/str.h"
#include "draw/text_symbol.h"
#include "ui/mapwindow/map_host.h"

class MapLayer;
class MapObject;
class LayerCollection;
class Symbol;

namespace Pexlor::App {

class PrintJob;

// A w x h 32-bit picture (rows top-down, transparent white ground) of `symbol` drawing its
// sample: a marker at (w/2, h/2), a line from (w/25, h/2) to (24w/25, h/2), a fill over
// (w/25, h/16)-(24w/25, 15h/16) (integer divisions); a multi-layer symbol by its first
// layer. Drawn through a transformation of the page's units and DPI at scale 1, so
// millimetre sizes come out at the page's resolution. Null for other kinds, a null symbol
// or an empty size; the symbol is marked stale afterwards.
std::unique_ptr<Bitmap> draw_legend_swatch(Symbol* symbol, const DrawContext& page, int32_t w, int32_t h);

class PrintLegend {
 public:
  // One row of the printed legend.
  struct Row {
    sunvex::str_t number;  // empty for class rows
    sunvex::str_t name;
    std::unique_ptr<Bitmap> swatch;  // null: none
    double height = 0;
    double width = 0;
    double number_width = 0;
    double swatch_width = 0;
    double text_height = 0;  // the taller of the number and the name
  };
  // The plan of one legend page.
  struct PagePlan {
    int32_t columns = 0;
    int32_t rows_per_column = 0;  // the trial's column length
    int32_t used_width = 0;
    // The rows of each column: the length, or fewer where a layer's rows went on together
    // in the next column, or more where a column holds one layer's rows whole.
    std::vector<int32_t> column_rows;
  };

  // The text sizes tried, largest first: the legend takes the largest with which it fits
  // its first page, else the last.
  static constexpr double kFontSizesMm[] = {5, 4.5, 4, 3.5, 3};

  explicit PrintLegend(PrintJob* job);
  ~PrintLegend();
  PrintLegend(const PrintLegend&) = delete;
  PrintLegend& operator=(const PrintLegend&) = delete;

  // The layers the legend lists, in legend order (see the file comment of print_job.cc).
  void BuildList(MapObject* map, bool all_layers, double scale);
  // Both fonts at the current size (`font_mm`, 3 mm at first), prepared on the context.
  void PrepareFonts(DrawContext& dc);
  // The rows from the list, with their swatches.
  void LayoutLegend(DrawContext& dc);
  // Each row's parts measured on the context's canvas.
  void MeasureRows(DrawContext& dc);
  // The plan of every legend page, the first in `first` from `start_offset` down.
  void PlanPages(int32_t start_offset, const RectF& first);
  // Lays out and draws the legend from `rect` on (the first page from `start_offset` down),
  // ending a page and starting the next whenever one is full.
  void PrintLegendPages(PrinterDevice& printer, DrawContext& dc, int32_t start_offset, const RectF& rect);

  const std::vector<sunvex::str_t>& list_numbers() const { return list_numbers_; }
  const std::vector<sunvex::str_t>& list_names() const { return list_names_; }
  const std::vector<MapLayer*>& list_layers() const { return list_layers_; }
  std::vector<Row>& rows() { return rows_; }
  const std::vector<PagePlan>& plan() const { return plan_; }
  double column_width() const { return column_width_; }
  int32_t total_height() const { return total_height_; }
  double font_mm() const { return font_mm_; }
  void set_font_mm(double mm) { font_mm_ = mm; }
  TextSymbol& number_symbol() { return number_symbol_; }
  TextSymbol& name_symbol() { return name_symbol_; }

 private:
  void AddLayerRows(MapLayer* layer, int32_t side, DrawContext& dc);
  void DrawRow(DrawContext& dc, const Row& row, double x, double y);

  PrintJob* job_;
  TextSymbol number_symbol_;
  TextSymbol name_symbol_;
  std::vector<sunvex::str_t> list_numbers_;
  std::vector<sunvex::str_t> list_names_;
  std::vector<MapLayer*> list_layers_;
  std::vector<Row> rows_;
  std::vector<PagePlan> plan_;
  double column_width_ = 0;
  int32_t total_height_ = 0;
  double font_mm_ = 3;
};

class PrintJob {
 public:
  // What a print came to.
  enum class Outcome { kPrinted, kCancelled, kFailed };

  PrintJob();
  virtual ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Stores the host and makes a new printer device (document name "@", the host's window
  // and module, `choose_target` as its print dialog), deleting the previous one.
  void CreatePrinter(UI::MapHost* host);
  // Prints one document of the host's current view. Errors never leave it: a failure gives
  // `kFailed` with the reason in `last_error` (the device is then left open for its
  // destructor, which aborts the document). A cancelled dialog, or writing to a device or
  // a pipe that the user cancelled (nothing left), gives `kCancelled`.
  Outcome Print(bool legend, bool legend_on_page, bool all_layers);
  const sunvex::str_t& last_error() const { return last_error_; }

  // The page rectangle shrunk by max(offset x, offset y) + 2.5 mm [3 pixels].
  virtual RectF GetPrintableRect();
  // The inner rectangle of the frame without a title (the printable rectangle shrunk by a
  // further 1 mm [1 pixel]).
  virtual RectF GetFrameRect();
  // Draws (with `draw`) the title and the frame and gives the inner rectangle.
  RectF DrawHeader(const sunvex::str_t* title, bool draw, bool legend_on_page);
  // The map page: the map, its elements and the legend.
  void RenderPage(const sunvex::bbox_t& view_extent, bool legend, bool legend_on_page, bool all_layers);
  // The scale bar and the north arrow in the map area.
  void PrintElements(const RectF& map_area);

  // n millimetres in page pixels; `bracket` while the device has no transform.
  double Mm(double mm, double bracket) const;
  // Starts a page on the printer; a failure marks it failed and throws "Can not StartPage".
  void StartPage();

  UI::MapHost* host() const { return host_; }
  PrinterDevice* printer() const { return printer_.get(); }
  const RectF& page_rect() const { return page_rect_; }
  DrawContext* draw_context() const { return draw_context_; }
  PrintLegend& legend() { return legend_; }

  // The print dialog the devices ask (see `TargetChooser`); the print window sets it, tests
  // give their own targets.
  TargetChooser choose_target;

 private:
  UI::MapHost* host_ = nullptr;
  std::unique_ptr<PrinterDevice> printer_;
  RectF page_rect_ = RectF::EmptyValue();
  DrawContext* draw_context_ = nullptr;
  PrintLegend legend_;
  sunvex::str_t last_error_;
};

}  // namespace Pexlor::App
