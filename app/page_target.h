// The printer of this system: a page target that takes finished page images, with the
// device capabilities and document calls a print job needs (start and end the document
// and each page, abort), and the one real target, `PdfPageTarget`, which writes the pages
// as a PDF file of page images. What the print dialog chooses is a `PrintSettings`: the
// output file, the paper (A4 or Letter) and the resolution (150, 300 or 600 dpi).
//
// Nothing here starts another program: the document is only written to a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/pdf_writer.h"
#include "core/bitmap.h"
#include "core/str.h"

namespace Pexlor::App {

enum class Paper : int32_t { kA4 = 0, kLetter = 1 };

// The resolutions the print dialog offers; the default is 300.
inline constexpr int32_t kPrintResolutions[] = {150, 300, 600};
inline constexpr int32_t kDefaultPrintDpi = 300;

struct PrintSettings {
  std::string path;  // UTF-8
  Paper paper = Paper::kA4;
  int32_t dpi = kDefaultPrintDpi;
};

// The page of `paper` at `dpi` in whole pixels (rounded): A4 210 x 297 mm, Letter 8.5 x 11
// inches. A4 at 300 dpi is 2480 x 3508. `dpi` is clamped to 1 .. 600.
void paper_pixels(Paper paper, int32_t dpi, int32_t* width, int32_t* height);

// The file name a map's print is offered under: the map's name with every character that
// could leave the folder or confuse a file list ('/', '\', control characters) made '_',
// leading dots and blanks dropped, at most 120 characters, then ".pdf"; "map.pdf" for a
// name with nothing left.
std::string print_file_name(const sunvex::str_t& map_name);
// The home folder: $HOME, else the user's entry, else the current folder ("."); with a
// closing '/'.
std::string print_home_folder();
// The default settings: `print_file_name` in the home folder, A4, 300 dpi.
PrintSettings default_print_settings(const sunvex::str_t& map_name);
// The file a typed name means: blanks around it dropped; "~" and "~/..." in `home`, a
// relative name in `home` (not in the working folder); ".pdf" added when the file's own
// name has no extension (trailing dots dropped first), unless the name is that of a device
// or a pipe that is there (written in place as it is). Empty for an empty name.
std::string resolve_print_path(std::u16string_view typed, const std::string& home);
// Whether a document can be written to `path` (platform::output_error: a file of its own
// made and removed in that folder, as the PDF target starts its document; a device or a
// pipe only opened); the system's error number when not (EISDIR for a folder).
int probe_print_folder(const std::string& path);

// The device capabilities of a target, in device pixels.
struct PageCaps {
  int32_t width = 0;     // HORZRES
  int32_t height = 0;    // VERTRES
  int32_t dpi = 0;       // LOGPIXELSX
  int32_t offset_x = 0;  // PHYSICALOFFSETX
  int32_t offset_y = 0;  // PHYSICALOFFSETY
};

class PageTarget {
 public:
  virtual ~PageTarget() = default;

  virtual PageCaps Caps() const = 0;
  // The document calls: a result above 0 is success, as the system's printing calls answer.
  virtual int32_t StartDoc(const sunvex::str_t& document_name) = 0;
  virtual int32_t StartPage() = 0;
  // The finished page: a 32-bit picture of the caps' size, rows top-down, read during the
  // call only.
  virtual void DrawPage(const Bitmap& page) = 0;
  virtual int32_t EndPage() = 0;
  virtual int32_t EndDoc() = 0;
  virtual int32_t AbortDoc() = 0;
  // Why the last call that failed failed (empty when none did or it is not known).
  virtual std::string LastError() const { return {}; }
  // The system's error number (errno) of that failure; 0 when it was none of the system's.
  virtual int LastErrorNumber() const { return 0; }
  // The file the document goes to (UTF-8); empty when it goes to none.
  virtual std::string FilePath() const { return {}; }
};

// What stands in for the print dialog: with `show_dialog`, the user's choice (null when
// cancelled); without, the default target (null when there is none).
using TargetChooser = std::function<std::unique_ptr<PageTarget>(bool show_dialog)>;

// A PDF file of page images (see `PdfWriter`): `StartDoc` starts the document beside the
// target file, each page drawn is written when it is drawn, `EndDoc` completes the file
// and `AbortDoc` (or the destructor of an unfinished document) leaves nothing.
// The document's title is `title` (the map's name) when given, else the name the job
// starts the document with.
class PdfPageTarget final : public PageTarget {
 public:
  explicit PdfPageTarget(PrintSettings settings, sunvex::str_t title = {});
  ~PdfPageTarget() override = default;

  PageCaps Caps() const override;
  int32_t StartDoc(const sunvex::str_t& document_name) override;
  int32_t StartPage() override;
  void DrawPage(const Bitmap& page) override;
  int32_t EndPage() override;
  int32_t EndDoc() override;
  int32_t AbortDoc() override;
  std::string LastError() const override { return error_; }
  int LastErrorNumber() const override { return error_number_; }
  std::string FilePath() const override { return settings_.path; }

  const PrintSettings& settings() const { return settings_; }
  int32_t pages_written() const { return writer_.page_count(); }
  // How a device or a pipe gets the document (see `PdfWriter::SetInPlaceWriter`).
  void SetInPlaceWriter(PdfWriter::InPlaceWriter writer) { writer_.SetInPlaceWriter(std::move(writer)); }

 private:
  PrintSettings settings_;
  sunvex::str_t title_;
  PdfWriter writer_;
  bool in_page_ = false;
  bool page_written_ = false;
  std::string error_;
  int error_number_ = 0;
};

}  // namespace Pexlor::App
