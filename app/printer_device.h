// `PrinterDevice`: one print job on one page target (the printer). It asks the print dialog
// for the target, starts and ends the document and its pages, and owns the page canvas on
// which a page is drawn before it goes to the target, with the `DisplayTransform` that maps
// the printed map extent onto the page.
//
// Life: made (no target; the page is 2100 x 2970 until one is known) -> a target (chosen in
// the print dialog by `BeginDocument`, or the default target without a dialog when a page
// canvas or draw context is asked for first) -> the document started -> pages (started by
// the job through `StartPage`, ended by `EndPage`) -> closed (the document ended, or aborted
// after a failed page; the target let go). A device whose print failed stays open until it
// is destroyed, which then ends or aborts the document.
//
// The page canvas is a 32-bit raster canvas of the page rectangle's size, at most
// `kMaxPagePixels` pixels (A4 and Letter at 600 dpi fit); a canvas that cannot be made is
// reported as null, never used.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/page_target.h"
#include "core/bbox.h"
#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/str.h"
#include "platform/window.h"
#include "ui/mapwindow/map_host.h"

class DisplayTransform;
namespace Pexlor::GeoDatabase {
class SpatialReference;
}

namespace Pexlor::App {

// A print's failure as the user is told it: a system error (`error_number`, errno) about
// the document's file `path` in the user's words and language, saying what it concerns
// (the folder that does not exist or may not be written in, the disk that is full, the
// file that could not be written and why: read-only, too large, a pipe that no program
// reads; a device or a pipe is told as the file); any other failure is `detail`, this
// system's own reason, or "Printing failed" in the user's language without one.
sunvex::str_t print_failure_text(int error_number, const std::string& path, const std::string& detail);

class PrinterDevice {
 public:
  static constexpr int32_t kDefaultPageWidth = 2100;
  static constexpr int32_t kDefaultPageHeight = 2970;
  // The largest page canvas made (Letter at 600 dpi is 33.7 M pixels, A4 34.8 M).
  static constexpr int64_t kMaxPagePixels = 36'000'000;

  PrinterDevice(const sunvex::str_t& document_name, platform::WindowId owner, UI::ModuleHandle module,
                TargetChooser chooser);
  ~PrinterDevice();
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  // Without a target, runs the print dialog; a cancelled dialog (or none chosen) gives
  // false. Then starts the document: true when it started; a failure throws
  // `UserMessageException` with the target's reason.
  bool BeginDocument();
  // The page canvas of the page rectangle's size, replacing the previous one; null when no
  // target can be had or the canvas cannot be made.
  Canvas* CreatePageCanvas();
  // Stores the page rectangle and makes the page's transformation: the device rectangle
  // (0, 0, width, height) of the page rectangle, the units, the target's DPI, scale 1,
  // fitted to `extent`, with the spatial reference. Null without a target.
  DrawContext* CreateDrawContext(const RectF& page_rect, int32_t units, const sunvex::bbox_t& extent,
                                 Pexlor::GeoDatabase::SpatialReference* reference);
  // Starts a page on the target: its result (above 0 is success; 0 without a document).
  int32_t StartPage();
  // Hands the page canvas to the target, clears the canvas to opaque white and ends the
  // page; a failure sets the failed flag and throws `FailureText("Can not EndPage")`.
  void EndPage();
  // Ends the document (aborts it after a failure) and lets the target go. False when an
  // ended document could not be completed (`LastError` says why).
  bool Close();

  // Marks the document failed (a page that could not start): it is aborted, not ended.
  void SetFailed() { failed_ = true; }
  bool started() const { return started_; }
  bool failed() const { return failed_; }
  bool has_target() const { return target_ != nullptr; }
  PageTarget* target() const { return target_.get(); }
  std::string LastError() const;
  // The system's error number of that failure (ECANCELED: the user stopped the writing).
  int LastErrorNumber() const { return target_ != nullptr ? target_->LastErrorNumber() : close_error_number_; }
  // The last failure of the target (or of the document's end) in the user's words
  // (`print_failure_text`); `fallback` is the reason when the target gives none.
  sunvex::str_t FailureText(const std::string& fallback) const;

  int32_t page_width() const { return page_width_; }
  int32_t page_height() const { return page_height_; }
  // LOGPIXELSX and PHYSICALOFFSETX/Y of the target; 0 without one.
  int32_t dpi() const { return caps_.dpi; }
  int32_t offset_x() const { return caps_.offset_x; }
  int32_t offset_y() const { return caps_.offset_y; }
  const RectF& page_rect() const { return page_rect_; }
  Canvas* page_canvas() const { return canvas_.get(); }
  DisplayTransform* transform() const { return transform_.get(); }
  DrawContext& draw_context() { return context_; }
  const sunvex::str_t& document_name() const { return document_name_; }
  platform::WindowId owner() const { return owner_; }
  UI::ModuleHandle module() const { return module_; }

 private:
  // The default target when there is none yet; false when none can be had.
  bool EnsureTarget();
  void TakeTarget(std::unique_ptr<PageTarget> target);

  sunvex::str_t document_name_;
  platform::WindowId owner_;
  UI::ModuleHandle module_;
  TargetChooser chooser_;
  std::unique_ptr<PageTarget> target_;
  PageCaps caps_;
  bool started_ = false;
  bool failed_ = false;
  std::string close_error_;
  int close_error_number_ = 0;
  std::string close_path_;
  int32_t page_width_ = kDefaultPageWidth;
  int32_t page_height_ = kDefaultPageHeight;
  RectF page_rect_ = RectF::EmptyValue();
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<DisplayTransform> transform_;
  DrawContext context_;
};

}  // namespace Pexlor::App
