// test-label: print
// The PDF writer: pages of pictures that qpdf finds sound and poppler draws back with their
// colours, rows and sizes; a document that is not finished leaves no file behind, and the
// target is replaced only by a whole document.
#include "app/pdf_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/picture_helpers.h"
#include "tests/app/pdf_pages.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using Pexlor::App::PdfWriter;

// A w x h 32-bit picture, rows top-down: red on the top half's left, green on its right,
// blue below; alpha 0 everywhere (the writer drops it).
Bitmap quarters(int32_t w, int32_t h) {
  Bitmap b;
  sunvex::alloc_raster(&b, w, h, kBitmap32);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = b.pixels + b.Stride() * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
      const bool top = y < h / 2, left = x < w / 2;
      p[0] = top ? 0 : 255;                 // blue
      p[1] = top && !left ? 255 : 0;        // green
      p[2] = top && left ? 255 : 0;         // red
      p[3] = 0;
    }
  return b;
}

size_t files_in(const std::string& dir) {
  size_t n = 0;
  // The tools' error reports (".err") are the test's own.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    n += e.is_regular_file() && e.path().extension() != ".err" ? 1 : 0;
  return n;
}

TEST(PdfWriter, PagesComeBackWithTheirColoursRowsAndSizes) {
  storage_test::temp_dir_t dir;
  const std::string pdf = dir.file("out.pdf");
  const Bitmap picture = quarters(60, 40);
  PdfWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Begin(pdf, u"@", &error)) << error;
  ASSERT_TRUE(writer.AddPage(picture, true, 72, &error)) << error;
  ASSERT_TRUE(writer.AddPage(picture, false, 144, &error)) << error;  // bottom-up: blue on top
  EXPECT_EQ(writer.page_count(), 2);
  EXPECT_FALSE(std::filesystem::exists(pdf));  // nothing at the target before it is whole
  ASSERT_TRUE(writer.Finish(&error)) << error;
  EXPECT_FALSE(writer.open());

  const auto check = print_test::qpdf_check(pdf);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(print_test::pdfinfo_value(pdf, "Pages"), "2");
  EXPECT_EQ(print_test::pdfinfo_value(pdf, "Page size").substr(0, 11), "60 x 40 pts");
  EXPECT_EQ(print_test::pdfinfo_value(pdf, "Title"), "@");

  const print_test::PageImage first = print_test::render_page(pdf, 1, 72);
  ASSERT_EQ(first.width, 60);
  ASSERT_EQ(first.height, 40);
  EXPECT_EQ(first.at(10, 5), 0xFF0000u);
  EXPECT_EQ(first.at(50, 5), 0x00FF00u);
  EXPECT_EQ(first.at(30, 35), 0x0000FFu);
  // The second page is half as large in points and its stored rows read upwards.
  const print_test::PageImage second = print_test::render_page(pdf, 2, 144);
  ASSERT_EQ(second.width, 60);
  ASSERT_EQ(second.height, 40);
  EXPECT_EQ(second.at(30, 5), 0x0000FFu);
  EXPECT_EQ(second.at(10, 35), 0xFF0000u);
  EXPECT_EQ(files_in(dir.file("")), 1u);  // no temporary file left
}

// Rows are stored as differences from the row above them: a picture whose every pixel differs
// from its neighbours comes back exactly, its stored rows read downwards or upwards.
TEST(PdfWriter, EveryPixelComesBackInBothRowOrders) {
  storage_test::temp_dir_t dir;
  const std::string pdf = dir.file("noise.pdf");
  Bitmap picture;
  sunvex::alloc_raster(&picture, 37, 23, kBitmap32);
  uint32_t state = 12345;
  for (int32_t y = 0; y < picture.height; ++y)
    for (int32_t x = 0; x < picture.width; ++x) {
      state = state * 1103515245u + 12345u;
      uint8_t* p = picture.pixels + picture.Stride() * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
      p[0] = static_cast<uint8_t>(state >> 8);
      p[1] = static_cast<uint8_t>(state >> 16);
      p[2] = static_cast<uint8_t>(state >> 24);
      p[3] = static_cast<uint8_t>(state);
    }
  PdfWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Begin(pdf, u"@", &error)) << error;
  ASSERT_TRUE(writer.AddPage(picture, true, 72, &error)) << error;
  ASSERT_TRUE(writer.AddPage(picture, false, 72, &error)) << error;
  ASSERT_TRUE(writer.Finish(&error)) << error;
  for (const int page : {1, 2}) {
    const print_test::PageImage image = print_test::extract_image(pdf, page);
    ASSERT_EQ(image.width, picture.width);
    ASSERT_EQ(image.height, picture.height);
    int wrong = 0;
    for (int32_t y = 0; y < picture.height; ++y)
      for (int32_t x = 0; x < picture.width; ++x) {
        const int32_t stored = page == 1 ? y : picture.height - 1 - y;
        const uint8_t* p = picture.pixels + picture.Stride() * static_cast<size_t>(stored) + 4 * static_cast<size_t>(x);
        const uint32_t expected = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        wrong += image.at(x, y) != expected ? 1 : 0;
      }
    EXPECT_EQ(wrong, 0) << "page " << page;
  }
}

TEST(PdfWriter, AnUnfinishedDocumentLeavesNothingAndKeepsTheOldFile) {
  storage_test::temp_dir_t dir;
  const std::string pdf = dir.file("kept.pdf");
  { std::ofstream(pdf) << "older"; }
  const Bitmap picture = quarters(8, 8);
  enum Ending { kAbort, kDestroy, kBadPage };
  for (const Ending ending : {kAbort, kDestroy, kBadPage}) {
    {
      PdfWriter writer;
      std::string error;
      ASSERT_TRUE(writer.Begin(pdf, u"@", &error)) << error;
      ASSERT_TRUE(writer.AddPage(picture, true, 300, &error));
      EXPECT_EQ(files_in(dir.file("")), 2u);
      if (ending == kAbort) writer.Abort();
      if (ending == kBadPage) {
        Bitmap small;
        sunvex::alloc_raster(&small, 4, 4, kBitmap24);
        EXPECT_FALSE(writer.AddPage(small, true, 300, &error));
        EXPECT_EQ(error, "the page is no 32-bit picture");
        EXPECT_FALSE(writer.open());
        EXPECT_FALSE(writer.Finish(&error));
      }
    }
    EXPECT_EQ(files_in(dir.file("")), 1u) << ending;
    EXPECT_EQ(storage_test::read_bytes(pdf).size(), 5u) << ending;
  }
}

// A target that is a pipe or a device is written as it is: the same document as into a
// file, with its offsets counted as written (a pipe has none to ask), and the pipe stays a
// pipe. Once a temporary file was renamed over it.
TEST(PdfWriter, APipeTakesTheSameDocumentAsAFile) {
  storage_test::temp_dir_t dir;
  const Bitmap picture = quarters(8, 8);
  const auto write = [&picture](const std::string& path) {
    PdfWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Begin(path, u"@", &error)) << error;
    ASSERT_TRUE(writer.AddPage(picture, true, 300, &error)) << error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
  };
  write(dir.file("file.pdf"));
  const auto check = print_test::qpdf_check(dir.file("file.pdf"));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const std::string pipe = dir.file("pipe.pdf");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // a small document fits the pipe's buffer
  ASSERT_GE(reader, 0);
  write(pipe);
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  ::close(reader);
  EXPECT_EQ(got, storage_test::read_bytes(dir.file("file.pdf")));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(files_in(dir.file("")), 1u);  // the file alone: nothing was made beside the pipe
}

TEST(PdfWriter, AFolderThatCannotTakeTheFileIsNamed) {
  storage_test::temp_dir_t dir;
  PdfWriter writer;
  std::string error;
  EXPECT_FALSE(writer.Begin(dir.file("missing/out.pdf"), u"@", &error));
  EXPECT_NE(error.find("missing/out.pdf: No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(writer.Begin("", u"@", &error));
  Bitmap b = quarters(2, 2);
  EXPECT_FALSE(writer.AddPage(b, true, 300, &error));
  EXPECT_EQ(error, "no document is open");
}

}  // namespace
