/*
 * Streams page pictures into a PDF, counting bytes as they go out so that the closing
 * cross-reference table can name each object's offset. Begin opens the output and writes the fixed
 * objects, AddPage appends four objects per page, and Finish adds the page tree and table and
 * commits the output. The calls must come in that order, and they share file_, written_, offsets_
 * and pages_. A step that fails on an open document drops all of it, so the caller has to start
 * again with Begin.
 */
#include "app/pdf_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Pexlor::App {

namespace {

constexpr int32_t kFirstPageObject = 4;
constexpr int32_t kObjectsPerPage = 4;

// A number of points as PDF writes a real: at most four decimals, no exponent.
std::string points(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  std::string text(buffer);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // All four decimals are printed, so the zero trimming stops at the point at the latest: 595.2000
  // becomes 595.2, and 612.0000 becomes 612 without losing digits of the whole part.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}


}  // namespace

PdfWriter::~PdfWriter() { Abort(); }

std::string PdfWriter::SystemReason(const char* what) {
  // errno is saved before anything else here, since building the string may change it.
  error_number_ = errno;
  return std::string(what) + ": " + std::strerror(error_number_);
}

bool PdfWriter::Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  // The reason is already built when Abort runs, so closing the stream cannot disturb the errno it
  // was made from.
  Abort();
  return false;
}

bool PdfWriter::OutputFailed(std::string* error, const std::string& path) {
  // An error that is not positive is none of the system's: the number becomes 0 and the output's
  // own reason is used as the text.
  error_number_ = output_.error() > 0 ? output_.error() : 0;
  if (error != nullptr)
    *error = path + ": " + (error_number_ != 0 ? std::string(std::strerror(error_number_)) : output_.reason());
  return false;
}

long PdfWriter::Offset() { return written_; }

bool PdfWriter::Write(std::string_view bytes) {
  // The count advances even when the write fails; the offsets no longer matter then, as the
  // document is dropped.
  written_ += static_cast<long>(bytes.size());
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

void PdfWriter::StartObject(int32_t number) {
  // Objects may start out of number order: Begin writes 1 and 3, so slot 2 holds 0 until Finish
  // starts the page tree.
  if (offsets_.size() <= static_cast<size_t>(number)) offsets_.resize(static_cast<size_t>(number) + 1, 0);
  offsets_[static_cast<size_t>(number)] = Offset();
  // The result is not passed on; a failed write sets the stream's error flag, which the callers
  // test with ferror before they report success.
  Write(std::to_string(number) + " 0 obj\n");
}

bool PdfWriter::Begin(const std::string& path, std::u16string_view title, std::string* error) {
  Abort();
  error_number_ = 0;
  if (path.empty()) {
    if (error != nullptr) *error = "no output file";
    return false;
  }
  // The document is an output file: made beside the target and renamed over it once whole,
  // or written as it is to a device or a pipe.
  if (!output_.Open(path)) return OutputFailed(error, path);
  const bool held = output_.in_place() && in_place_writer_;
  // The stream gets its own copy of the descriptor, so fclose leaves the output's descriptor open
  // for Commit or Abort.
  const int fd = held ? -1 : ::fcntl(output_.fd(), F_DUPFD_CLOEXEC, 0);
  file_ = held ? ::open_memstream(&memory_, &memory_size_) : fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const std::string why = SystemReason(path.c_str());  // before close changes errno
    if (fd >= 0) ::close(fd);
    output_.Abort();
    if (error != nullptr) *error = why;
    return false;
  }
  path_ = path;
  written_ = 0;
  offsets_.assign(1, 0);
  pages_.clear();
  bool ok = Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  StartObject(1);
  ok = ok && Write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  StartObject(3);
  std::string hex = "<FEFF";
  // Each UTF-16 unit becomes four hex digits, so "Ab" gives <FEFF00410062>; brackets and
  // backslashes in a title need no escaping, and a surrogate pair is simply two units.
  for (const char16_t unit : title) {
    char four[8];
    std::snprintf(four, sizeof four, "%04X", static_cast<unsigned>(unit));
    hex += four;
  }
  hex += ">";
  ok = ok && Write("<< /Title " + hex + " /Producer (Trelmoss) >>\nendobj\n");
  if (!ok || std::ferror(file_)) return Fail(error, SystemReason(path.c_str()));
  return true;
}

bool PdfWriter::AddPage(const Bitmap& page, bool top_down, double dpi, std::string* error) {
  error_number_ = 0;
  if (file_ == nullptr) {
    if (error != nullptr) *error = "no document is open";
    return false;
  }
  if (page.format != kBitmap32 || page.pixels == nullptr || page.width <= 0 || page.height <= 0)
    return Fail(error, "the page is no 32-bit picture");
  // Written as a negated comparison so that NaN is refused too; isfinite catches infinity.
  if (!(dpi > 0) || !std::isfinite(dpi)) return Fail(error, "the page has no resolution");
  const int32_t index = static_cast<int32_t>(pages_.size());
  // The third page has index 2, so its objects are 12 (page), 13 (contents), 14 (image) and 15
  // (image length).
  const int32_t page_object = kFirstPageObject + kObjectsPerPage * index;
  // A picture 2480 pixels wide at 300 dpi is 2480 * 72 / 300 = 595.2 points wide.
  const double w = page.width * 72.0 / dpi, h = page.height * 72.0 / dpi;

  StartObject(page_object);
  bool ok = Write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + points(w) + " " + points(h) +
                  "] /Resources << /XObject << /Im0 " + std::to_string(page_object + 2) +
                  " 0 R >> >> /Contents " + std::to_string(page_object + 1) + " 0 R >>\nendobj\n");
  const std::string contents = "q " + points(w) + " 0 0 " + points(h) + " 0 0 cm /Im0 Do Q\n";
  StartObject(page_object + 1);
  ok = ok && Write("<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents + "endstream\nendobj\n");
  StartObject(page_object + 2);
  ok = ok && Write("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.width) + " /Height " +
                   std::to_string(page.height) +
                   " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 12"
                   " /Colors 3 /BitsPerComponent 8 /Columns " +
                   std::to_string(page.width) + " >> /Length " + std::to_string(page_object + 3) + " 0 R >>\nstream\n");
  if (!ok) return Fail(error, SystemReason(path_.c_str()));

  // The rows, top row first, as R G B bytes, each led by the PNG filter "Up" (2): a byte is
  // stored as its difference from the byte above it, so the page's even areas become runs of
  // zeros. Compressed as they go at zlib's fastest level, which on such rows gives a smaller
  // file than its default level on the plain rows, in less than half the time.
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return Fail(error, "the compressor could not start");
  std::vector<uint8_t> row(1 + static_cast<size_t>(page.width) * 3);
  std::vector<uint8_t> out(1 << 16);
  const size_t stride = page.Stride();
  long compressed = 0;
  bool written = true;
  // Set once for the whole image: the loops below fill the row from its second byte on, so the
  // filter byte stays.
  row[0] = 2;
  const uint8_t* above = nullptr;  // the previous row written (none above the top row)
  for (int32_t y = 0; y < page.height && written; ++y) {
    // Bottom-up pictures are read from the end: with 100 rows, the first row written is stored row
    // 99. The row above is therefore the one written before, not the one before it in memory.
    const int32_t stored = top_down ? y : page.height - 1 - y;
    const uint8_t* source = page.pixels + stride * static_cast<size_t>(stored);
    uint8_t* to = row.data() + 1;
    // The filter takes the row above the top one as zeros, so plain bytes are already its correct
    // result.
    if (above == nullptr) {
      for (int32_t x = 0; x < page.width; ++x, to += 3) {
        const uint8_t* p = source + 4 * static_cast<size_t>(x);
        to[0] = p[2];
        to[1] = p[1];
        to[2] = p[0];
      }
    } else {
      for (int32_t x = 0; x < page.width; ++x, to += 3) {
        const uint8_t* p = source + 4 * static_cast<size_t>(x);
        const uint8_t* q = above + 4 * static_cast<size_t>(x);
        // The difference wraps modulo 256: 10 below 20 is stored as 246, and the reader's 246 + 20
        // wraps back to 10. It is taken from the source pixels, not from the filtered row.
        to[0] = static_cast<uint8_t>(p[2] - q[2]);
        to[1] = static_cast<uint8_t>(p[1] - q[1]);
        to[2] = static_cast<uint8_t>(p[0] - q[0]);
      }
    }
    above = source;
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == page.height ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A full output buffer may mean that zlib holds more, so deflate is called again; after the
    // last row it goes on until the end of the stream is reported.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = deflate(&z, flush);
      const size_t have = out.size() - z.avail_out;
      if (have > 0) {
        written = written && Write({reinterpret_cast<const char*>(out.data()), have});
        compressed += static_cast<long>(have);
      }
    } while (written && (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END)) && status != Z_STREAM_ERROR);
  }
  // A failed write ends the loops without a return, so zlib's state is released here in that case
  // too.
  deflateEnd(&z);
  // The line break before endstream is not counted in the compressed length.
  ok = written && Write("\nendstream\nendobj\n");
  StartObject(page_object + 3);
  ok = ok && Write(std::to_string(compressed) + "\nendobj\n");
  if (!ok || std::ferror(file_)) return Fail(error, SystemReason(path_.c_str()));
  // Added only once the page is complete, so the page tree and page_count never include a partial
  // page.
  pages_.push_back(page_object);
  return true;
}

bool PdfWriter::Finish(std::string* error) {
  error_number_ = 0;
  if (file_ == nullptr) {
    if (error != nullptr) *error = "no document is open";
    return false;
  }
  StartObject(2);
  std::string kids;
  for (const int32_t p : pages_) kids += std::to_string(p) + " 0 R ";
  bool ok = Write("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>\nendobj\n");
  const long xref = Offset();
  ok = ok && Write("xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n");
  for (size_t i = 1; i < offsets_.size(); ++i) {
    char entry[32];
    // Entries must have a fixed width, hence the zero padding. Object 1 follows 15 header bytes,
    // so its entry starts with 0000000015.
    std::snprintf(entry, sizeof entry, "%010ld 00000 n \n", offsets_[i]);
    ok = ok && Write(entry);
  }
  ok = ok && Write("trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
                   std::to_string(xref) + "\n%%EOF\n");
  // Flushing brings out write errors that were still hidden in the stream's buffer.
  ok = ok && std::fflush(file_) == 0 && !std::ferror(file_);
  if (!ok) return Fail(error, SystemReason(path_.c_str()));
  std::FILE* file = file_;
  // Cleared before fclose, which ends the stream even when it fails; Abort would otherwise close
  // it a second time.
  file_ = nullptr;
  if (std::fclose(file) != 0) return Fail(error, SystemReason(path_.c_str()));
  if (memory_ != nullptr) {
    // The whole document to a device or a pipe, by the writer given.
    const bool written =
        in_place_writer_(output_, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(memory_), memory_size_));
    std::free(memory_);
    memory_ = nullptr;
    if (!written) {
      // The output's error is read before Abort resets the output.
      OutputFailed(error, path_);
      Abort();
      return false;
    }
  }
  if (!output_.Commit()) return OutputFailed(error, path_);
  return true;
}

void PdfWriter::Abort() {
  if (file_ != nullptr) {
    // Closed before the buffer is freed: a memory stream still writes to it, and may move it,
    // while closing. With nothing open, the steps on the stream and the buffer do nothing.
    std::fclose(file_);
    file_ = nullptr;
  }
  std::free(memory_);
  memory_ = nullptr;
  output_.Abort();
  pages_.clear();
  offsets_.clear();
}

}  // namespace Pexlor::App
