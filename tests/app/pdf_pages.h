// The print tests' look at written PDF documents through the poppler and qpdf tools:
// `qpdf --check` on the structure (renderers repair a broken cross-reference table without
// a word, so the structure is checked apart), `pdfinfo` for the page count and size, and
// `pdftoppm` for a page's pixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace print_test {

// A page rendered by pdftoppm: R G B bytes, rows top-down.
struct PageImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;

  // The pixel as 0xRRGGBB; 0 outside.
  uint32_t at(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const uint8_t* p = rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

inline std::string err_file(const std::string& pdf) { return pdf + ".err"; }

// `qpdf --check`: status 0 and its report.
inline testsupport::tool_run_t qpdf_check(const std::string& pdf) {
  return testsupport::run_tool("qpdf --check " + testsupport::shell_quoted(pdf), err_file(pdf));
}

// The value of a `pdfinfo` line ("Pages", "Page size"), empty when missing.
inline std::string pdfinfo_value(const std::string& pdf, const std::string& key) {
  const auto r = testsupport::run_tool("pdfinfo " + testsupport::shell_quoted(pdf), err_file(pdf));
  const size_t at = r.out.find(key + ":");
  if (at == std::string::npos) return {};
  size_t from = at + key.size() + 1;
  while (from < r.out.size() && r.out[from] == ' ') ++from;
  return r.out.substr(from, r.out.find('\n', from) - from);
}

// A binary PPM file (removed once read); an empty image when it cannot be read.
inline PageImage read_ppm(const std::string& path) {
  PageImage image;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255) return image;
  image.width = w;
  image.height = h;
  image.rgb.resize(3 * static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  if (!in) image = PageImage{};
  std::remove(path.c_str());
  return image;
}

// Page `page` (from 1) at `dpi` through pdftoppm; an empty image when it fails.
inline PageImage render_page(const std::string& pdf, int page, int dpi) {
  const std::string out = pdf + "-page";
  const std::string n = std::to_string(page);
  const auto r = testsupport::run_tool("pdftoppm -f " + n + " -l " + n + " -r " + std::to_string(dpi) +
                                           " -singlefile " + testsupport::shell_quoted(pdf) + " " +
                                           testsupport::shell_quoted(out),
                                       err_file(pdf));
  if (r.status != 0) return PageImage{};
  return read_ppm(out + ".ppm");
}

// The image of page `page` (from 1) as it is stored, through pdfimages: no resampling, no
// colour handling; an empty image when it fails.
inline PageImage extract_image(const std::string& pdf, int page) {
  const std::string out = pdf + "-image";
  const std::string n = std::to_string(page);
  const auto r = testsupport::run_tool("pdfimages -f " + n + " -l " + n + " " + testsupport::shell_quoted(pdf) + " " +
                                           testsupport::shell_quoted(out),
                                       err_file(pdf));
  if (r.status != 0) return PageImage{};
  return read_ppm(out + "-000.ppm");
}

}  // namespace print_test
