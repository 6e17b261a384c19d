#include "app/page_target.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/text_convert.h"

namespace Pexlor::App {

void paper_pixels(Paper paper, int32_t dpi, int32_t* width, int32_t* height) {
  const double d = std::clamp(dpi, 1, 600);
  const double inches_w = paper == Paper::kLetter ? 8.5 : 210 / 25.4;
  const double inches_h = paper == Paper::kLetter ? 11.0 : 297 / 25.4;
  *width = static_cast<int32_t>(std::lround(inches_w * d));
  *height = static_cast<int32_t>(std::lround(inches_h * d));
}

std::string print_file_name(const sunvex::str_t& map_name) {
  std::u16string name(map_name.view());
  for (char16_t& c : name)
    if (c < 0x20 || c == 0x7f || c == u'/' || c == u'\\') c = u'_';
  size_t first = 0;
  while (first < name.size() && (name[first] == u'.' || name[first] == u' ')) ++first;
  name.erase(0, first);
  while (!name.empty() && name.back() == u' ') name.pop_back();
  if (name.size() > 120) {
    size_t cut = 120;
    if (name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;  // keep a pair whole
    name.resize(cut);
  }
  if (name.empty()) name = u"map";
  return platform::utf16_to_utf8(name) + ".pdf";
}

PrintSettings default_print_settings(const sunvex::str_t& map_name) {
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  } else {
    home = ".";
  }
  if (home.back() != '/') home += '/';
  PrintSettings s;
  s.path = home + print_file_name(map_name);
  return s;
}

PdfPageTarget::PdfPageTarget(PrintSettings settings) : settings_(std::move(settings)) {
  if (std::find(std::begin(kPrintResolutions), std::end(kPrintResolutions), settings_.dpi) ==
      std::end(kPrintResolutions))
    settings_.dpi = kDefaultPrintDpi;
}

PageCaps PdfPageTarget::Caps() const {
  PageCaps caps;
  paper_pixels(settings_.paper, settings_.dpi, &caps.width, &caps.height);
  caps.dpi = settings_.dpi;
  return caps;
}

int32_t PdfPageTarget::StartDoc(const sunvex::str_t& document_name) {
  error_.clear();
  return writer_.Begin(settings_.path, document_name.view(), &error_) ? 1 : 0;
}

int32_t PdfPageTarget::StartPage() {
  if (!writer_.open()) {
    error_ = "no document is open";
    return 0;
  }
  in_page_ = true;
  page_written_ = false;
  return 1;
}

void PdfPageTarget::DrawPage(const Bitmap& page) {
  if (!in_page_ || !writer_.open()) return;
  page_written_ = writer_.AddPage(page, true, settings_.dpi, &error_);
}

int32_t PdfPageTarget::EndPage() {
  const bool ok = in_page_ && page_written_;
  in_page_ = false;
  page_written_ = false;
  if (!ok && error_.empty()) error_ = "the page was not drawn";
  return ok ? 1 : 0;
}

int32_t PdfPageTarget::EndDoc() {
  if (!writer_.open()) return 0;
  return writer_.Finish(&error_) ? 1 : 0;
}

int32_t PdfPageTarget::AbortDoc() {
  writer_.Abort();
  in_page_ = false;
  return 1;
}

}  // namespace Pexlor::App
