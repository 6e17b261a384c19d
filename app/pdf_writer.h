// `PdfWriter`: a document of page images written as PDF, the printer's output on this
// system. Each page is one RGB image, Flate-compressed (zlib), that covers the whole page;
// the page's size in points is its size in pixels x 72 / its resolution.
//
// The file, top down (PDF 1.4; n the number of pages, object numbers fixed):
//   header     "%PDF-1.4", then a comment line of four bytes above 127 (a binary file)
//   1          the catalogue: << /Type /Catalog /Pages 2 0 R >>
//   2          the page tree: << /Type /Pages /Kids [the pages] /Count n >>  (written last)
//   3          the information: << /Title <FEFF + the title in UTF-16BE> /Producer (Trelmoss) >>
//   per page i (from 0), objects 4 + 4i .. 7 + 4i:
//     4 + 4i   the page: /MediaBox [0 0 w h] in points, the image as /Im0, the contents
//     5 + 4i   the contents: "q w 0 0 h 0 0 cm /Im0 Do Q" (the image stretched over the page)
//     6 + 4i   the image: /Width /Height in pixels, /DeviceRGB, 8 bits, /FlateDecode with the
//              PNG predictor (/DecodeParms << /Predictor 12 /Colors 3 /BitsPerComponent 8
//              /Columns width >>: every row led by the filter "Up"), its /Length an indirect
//              reference to the next object
//     7 + 4i   the image's compressed length (known only once the stream is written)
//   xref       one 20-byte entry per object, in number order; trailer /Size /Root /Info;
//              "startxref", the xref's offset, "%%EOF"
//
// The document is an output file (platform/output_file.h): written to a new file beside the
// target and renamed onto it only when `Finish` has written it whole; `Abort`, a failed step
// or the destructor of an unfinished document removes the new file, so an incomplete document
// leaves nothing behind and the file that was there is kept. A device or a pipe is written
// as it is. Offsets are counted as written, so the document needs no seek. With an in-place
// writer given, a device or a pipe gets the document whole from memory at `Finish`, through
// that writer (the viewer's, which does not hold its window while the reader reads).
// Image rows are filtered and compressed as they are read: besides the caller's picture the
// writer holds one row and zlib's buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitmap.h"
#include "platform/output_file.h"

namespace Pexlor::App {

class PdfWriter {
 public:
  // Writes the bytes to an output written in place; false with the output failed.
  using InPlaceWriter = std::function<bool(platform::OutputFile& out, std::span<const uint8_t> bytes)>;

  PdfWriter() = default;
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // Starts a document that will become `path` (UTF-8). False, with the reason in `error`,
  // when the output cannot be made or opened (an open document is aborted first).
  bool Begin(const std::string& path, std::u16string_view title, std::string* error);
  // Appends a page: `page` is a 32-bit picture (bytes blue, green, red, alpha; alpha is
  // dropped), rows top-down when `top_down`, else bottom-up; `dpi` its resolution. False
  // with the reason when nothing is open, the picture is no 32-bit one with pixels, the
  // resolution is not positive, or writing fails (the document is then aborted).
  bool AddPage(const Bitmap& page, bool top_down, double dpi, std::string* error);
  // Writes the page tree, the cross-reference table and the trailer, then renames the
  // temporary file onto the target. False with the reason otherwise (the document is then
  // aborted).
  bool Finish(std::string* error);
  // Closes and removes the temporary file; nothing when no document is open.
  void Abort();

  // How a device or a pipe is written (see above); none: as the pages come.
  void SetInPlaceWriter(InPlaceWriter writer) { in_place_writer_ = std::move(writer); }

  bool open() const { return file_ != nullptr; }
  int32_t page_count() const { return static_cast<int32_t>(pages_.size()); }
  // The system's error number of the last call's failure (errno); 0 when that call did not
  // fail for a reason of the system's.
  int error_number() const { return error_number_; }

 private:
  bool Fail(std::string* error, const std::string& why);
  // The output's own failure to open or to end, as "`path`: " and the system's text.
  bool OutputFailed(std::string* error, const std::string& path);
  // "`what`: " and the system's text of errno, which is kept as the error number.
  std::string SystemReason(const char* what);
  void StartObject(int32_t number);
  bool Write(std::string_view bytes);
  long Offset();

  platform::OutputFile output_;
  std::FILE* file_ = nullptr;  // over a copy of the output's descriptor, or over `memory_`
  InPlaceWriter in_place_writer_;
  char* memory_ = nullptr;  // the document held for the in-place writer
  size_t memory_size_ = 0;
  long written_ = 0;           // bytes written: the next object's offset
  std::string path_;
  std::vector<long> offsets_;  // by object number; 0 is the free head
  std::vector<int32_t> pages_;
  int error_number_ = 0;
};

}  // namespace Pexlor::App
