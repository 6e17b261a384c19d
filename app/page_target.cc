/*
 * Works out a print's page size and output path, then writes page bitmaps into a PDF through the
 * writer. The calls run StartDoc, then StartPage, DrawPage and EndPage for each page, then EndDoc,
 * or AbortDoc to give up. The int32_t steps return 1 for success and 0 for failure. Two flags
 * carry a page's state from StartPage to EndPage, and the error text and number keep the reason
 * for a failure.
 */
#include "app/page_target.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/output_file.h"
#include "platform/text_convert.h"

namespace Pexlor::App {

void paper_pixels(Paper paper, int32_t dpi, int32_t* width, int32_t* height) {
  // The clamp keeps a zero or negative resolution from giving an empty page. At 300 dpi, Letter is
  // 2550 x 3300 pixels and the other paper 2480 x 3508.
  const double d = std::clamp(dpi, 1, 600);
  const double inches_w = paper == Paper::kLetter ? 8.5 : 210 / 25.4;
  const double inches_h = paper == Paper::kLetter ? 11.0 : 297 / 25.4;
  *width = static_cast<int32_t>(std::lround(inches_w * d));
  *height = static_cast<int32_t>(std::lround(inches_h * d));
}

std::string print_file_name(const sunvex::str_t& map_name) {
  std::u16string name(map_name.view());
  // Separators become underscores before the trimming, so a map name cannot add folders to the
  // path: " ../Town " ends as "_Town.pdf".
  for (char16_t& c : name)
    if (c < 0x20 || c == 0x7f || c == u'/' || c == u'\\') c = u'_';
  size_t first = 0;
  while (first < name.size() && (name[first] == u'.' || name[first] == u' ')) ++first;
  name.erase(0, first);
  while (!name.empty() && name.back() == u' ') name.pop_back();
  if (name.size() > 120) {
    size_t cut = 120;
    // If unit 119 is the first half of a surrogate pair, the cut moves to 119 and drops that half
    // too.
    if (name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;  // keep a pair whole
    name.resize(cut);
  }
  // Tested last, because trimming can empty a name such as "...".
  if (name.empty()) name = u"map";
  return platform::utf16_to_utf8(name) + ".pdf";
}

std::string print_home_folder() {
  std::string home;
  // A HOME that is set but empty counts as unset, and the user database is asked instead.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) home = ".";
  // Callers append a file name directly, so the slash must be there.
  if (home.back() != '/') home += '/';
  return home;
}

PrintSettings default_print_settings(const sunvex::str_t& map_name) {
  PrintSettings s;
  s.path = print_home_folder() + print_file_name(map_name);
  return s;
}

std::string resolve_print_path(std::u16string_view typed, const std::string& home) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!typed.empty() && blank(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && blank(typed.back())) typed.remove_suffix(1);
  if (typed.empty()) return {};
  std::string path = platform::utf16_to_utf8(typed);
  std::string base = home.empty() ? std::string("./") : home;
  if (base.back() != '/') base += '/';
  // With home "/h", "~/plan" becomes "/h/plan" and later "/h/plan.pdf"; a bare "~" keeps its final
  // slash and is returned below as a folder.
  if (path == "~") path = base;
  else if (path.rfind("~/", 0) == 0) path = base + path.substr(2);
  else if (path.front() != '/') path = base + path;
  // The file's own name: after the last '/'.
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  if (name_at == path.size()) return path;  // a folder: writing it fails and says why
  // A device or a pipe that is there is the target as it is named: it is written in place.
  struct stat st {};
  // This test comes before the extension is added, or "/dev/null" would turn into "/dev/null.pdf".
  if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)))
    return path;
  while (path.size() > name_at + 1 && path.back() == '.') path.pop_back();
  const size_t dot = path.find('.', name_at + 1);  // a leading dot is no extension
  // "plan.v2" stays as typed, while "plan..." and ".plan" become "plan.pdf" and ".plan.pdf". A
  // name of dots alone shrinks to one dot and also gets the extension.
  if (dot == std::string::npos || path.back() == '.') path += ".pdf";
  return path;
}

int probe_print_folder(const std::string& path) {
  // Blank input resolves to an empty path, which is answered here without a probe.
  if (path.empty()) return ENOENT;
  return platform::output_error(path);
}

PdfPageTarget::PdfPageTarget(PrintSettings settings, sunvex::str_t title)
    : settings_(std::move(settings)), title_(std::move(title)) {
  // A resolution outside the offered list is replaced here, so Caps and DrawPage both work with a
  // listed one.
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
  // EndPage adds its own message only when this text is empty, so one left from an earlier
  // document would hide it.
  error_.clear();
  const sunvex::str_t& title = title_.empty() ? document_name : title_;
  const bool begun = writer_.Begin(settings_.path, title.view(), &error_);
  error_number_ = writer_.error_number();
  return begun ? 1 : 0;
}

int32_t PdfPageTarget::StartPage() {
  if (!writer_.open()) {
    error_ = "no document is open";
    error_number_ = 0;
    return 0;
  }
  in_page_ = true;
  page_written_ = false;
  return 1;
}

void PdfPageTarget::DrawPage(const Bitmap& page) {
  if (!in_page_ || !writer_.open()) return;
  // The last draw within a page decides whether EndPage reports success.
  page_written_ = writer_.AddPage(page, true, settings_.dpi, &error_);
  if (!page_written_) error_number_ = writer_.error_number();
}

int32_t PdfPageTarget::EndPage() {
  const bool ok = in_page_ && page_written_;
  in_page_ = false;
  page_written_ = false;
  // A writer's message from DrawPage is kept; the general one covers a page that was never drawn.
  if (!ok && error_.empty()) {
    error_ = "the page was not drawn";
    error_number_ = 0;
  }
  return ok ? 1 : 0;
}

int32_t PdfPageTarget::EndDoc() {
  if (!writer_.open()) return 0;
  const bool finished = writer_.Finish(&error_);
  if (!finished) error_number_ = writer_.error_number();
  return finished ? 1 : 0;
}

int32_t PdfPageTarget::AbortDoc() {
  writer_.Abort();
  // Leaving the page makes a late DrawPage do nothing.
  in_page_ = false;
  return 1;
}

}  // namespace Pexlor::App
