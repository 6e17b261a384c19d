/*
 * Carries one print from choosing a target to the finished document, and turns failures into
 * translated messages. A target comes from the chooser, either through the dialog in
 * `BeginDocument` or silently when a canvas or draw context is wanted first. `CreateDrawContext`
 * stores the page rectangle that `CreatePageCanvas` sizes its bitmap by, so it goes first.
 * `EndPage` passes the drawn bitmap to the target, and `Close` ends or aborts the document
 * depending on the failed flag.
 */
#include "app/printer_device.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "core/gis_exception.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "platform/text_convert.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::App {

namespace {

// The translated text of `key` with its "%s" replaced by `subject`.
sunvex::str_t print_text_with(const char16_t* key, const std::string& subject) {
  std::u16string text(UI::translate(key).view());
  const size_t at = text.find(u"%s");
  // Only the first "%s" is filled; a translation without one is shown as it stands.
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(subject));
  return sunvex::str_t(std::u16string_view(text));
}

}  // namespace

sunvex::str_t print_failure_text(int error_number, const std::string& path, const std::string& detail) {
  // Without both an error number and a path there is no file to blame, so the detail is the whole
  // message.
  if (error_number == 0 || path.empty())
    return detail.empty() ? UI::translate(u"print_error_failed") : sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(detail)));
  const size_t slash = path.rfind('/');
  // "/home/a/x.pdf" gives "/home/a", "/x.pdf" gives "/" and a bare "x.pdf" gives ".".
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st {};
  const bool folder_there = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A device or a pipe is written in place: its own failure is told, never its folder's.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return UI::output_failure_text(path, error_number);
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      // (The file's own name may be what is wrong: a name of a folder, say.)
      if (!folder_there) return print_text_with(u"print_error_no_folder", folder);
      return print_text_with(u"print_error_write", path);
    case EACCES:
    case EPERM:
      // The folder is named here, not the file.
      return print_text_with(u"print_error_denied", folder);
    case ENOSPC:
    case EDQUOT:
      return print_text_with(u"print_error_disk_full", path);
    case ENOMEM:
      return UI::translate(u"print_error_memory");
    default:
      // The file named with its reason in the user's words (a read-only disk, a file larger
      // than the system allows, a pipe that no program reads).
      return UI::output_failure_text(path, error_number);
  }
}

PrinterDevice::PrinterDevice(const sunvex::str_t& document_name, platform::WindowId owner, UI::ModuleHandle module,
                             TargetChooser chooser)
    : document_name_(document_name), owner_(owner), module_(module), chooser_(std::move(chooser)) {}

PrinterDevice::~PrinterDevice() {
  // The result is dropped: a document that cannot be completed at this point is not reported.
  Close();
  transform_.reset();
  canvas_.reset();
}

void PrinterDevice::TakeTarget(std::unique_ptr<PageTarget> target) {
  target_ = std::move(target);
  // A cancelled choice leaves the resolution and page size as they were.
  if (target_ == nullptr) return;
  caps_ = target_->Caps();
  page_width_ = caps_.width;
  page_height_ = caps_.height;
}

bool PrinterDevice::EnsureTarget() {
  if (target_ == nullptr && chooser_) TakeTarget(chooser_(false));
  return target_ != nullptr;
}

bool PrinterDevice::BeginDocument() {
  // A target already taken by `EnsureTarget` is kept, and the dialog is then not shown.
  if (target_ == nullptr) {
    if (!chooser_) return false;
    TakeTarget(chooser_(true));
    if (target_ == nullptr) return false;
  }
  // Cleared first, so that after a failed start `Close` neither ends nor aborts a document.
  started_ = false;
  if (target_->StartDoc(document_name_) > 0) {
    started_ = true;
    return true;
  }
  throw UserMessageException(FailureText("Can not start the document"));
}

Canvas* PrinterDevice::CreatePageCanvas() {
  if (!EnsureTarget()) return nullptr;
  // The old bitmap is freed before the new one is allocated, so two full pages are not held at
  // once.
  canvas_.reset();
  // Fractions are cut off: a width of 2100.7 gives 2100 pixels. The 64-bit type keeps the product
  // below from overflowing for large pages.
  const int64_t w = static_cast<int64_t>(page_rect_.x1 - page_rect_.x0);
  const int64_t h = static_cast<int64_t>(page_rect_.y1 - page_rect_.y0);
  if (w <= 0 || h <= 0 || w * h > kMaxPagePixels) return nullptr;
  try {
    canvas_ = std::make_unique<BitmapCanvas>(static_cast<float>(w), static_cast<float>(h), false);
  } catch (const std::bad_alloc&) {
    canvas_.reset();
    return nullptr;
  }
  // A page starts as white paper.
  canvas_->Clear(0xFFFFFFFFu, nullptr);
  return canvas_.get();
}

DrawContext* PrinterDevice::CreateDrawContext(const RectF& page_rect, int32_t units, const sunvex::bbox_t& extent,
                                              Pexlor::GeoDatabase::SpatialReference* reference) {
  if (!EnsureTarget()) return nullptr;
  page_rect_ = page_rect;
  // The page is moved to the origin: (100, 50, 2100, 2950) becomes (0, 0, 2000, 2900).
  const RectF device{0, 0, page_rect.x1 - page_rect.x0, page_rect.y1 - page_rect.y0};
  auto transform = std::make_unique<DisplayTransform>(device, units, caps_.dpi, 1.0);
  transform->FitExtent(extent);
  transform->spatial_reference = reference;
  transform_ = std::move(transform);
  // The context is a member, so a pointer returned earlier sees the new transformation too.
  context_.transformation = transform_.get();
  return &context_;
}

int32_t PrinterDevice::StartPage() {
  if (target_ == nullptr || !started_) return 0;
  return target_->StartPage();
}

void PrinterDevice::EndPage() {
  if (target_ != nullptr && canvas_ != nullptr) {
    if (const Bitmap* page = canvas_->GetBitmap(); page != nullptr) target_->DrawPage(*page);
    // The next page can reuse this canvas without traces of the last one.
    canvas_->Clear(0xFFFFFFFFu, nullptr);
  }
  if (target_ == nullptr || target_->EndPage() <= 0) {
    // Set before the throw, so that `Close` aborts the document; nothing in this class clears it
    // again.
    failed_ = true;
    throw UserMessageException(FailureText("Can not EndPage"));
  }
}

bool PrinterDevice::Close() {
  bool ok = true;
  if (started_ && target_ != nullptr) {
    if (failed_) {
      target_->AbortDoc();
    } else if (target_->EndDoc() <= 0) {
      ok = false;
      // The reason is copied out because the target is destroyed below, and `FailureText` is still
      // asked afterwards.
      close_error_ = target_->LastError();
      close_error_number_ = target_->LastErrorNumber();
      close_path_ = target_->FilePath();
    }
  }
  target_.reset();
  started_ = false;
  // An aborted document also gives true, as does a second call, which finds nothing started.
  return ok;
}

std::string PrinterDevice::LastError() const {
  if (target_ != nullptr) return target_->LastError();
  return close_error_;
}

sunvex::str_t PrinterDevice::FailureText(const std::string& fallback) const {
  const std::string why = LastError();
  const int number = target_ != nullptr ? target_->LastErrorNumber() : close_error_number_;
  const std::string path = target_ != nullptr ? target_->FilePath() : close_path_;
  // The fallback shows only when the error number is 0 or the path is empty.
  return print_failure_text(number, path, why.empty() ? fallback : why);
}

}  // namespace Pexlor::App
