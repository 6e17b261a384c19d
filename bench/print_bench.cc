// One printed A4 page of the demo map at 300 dpi (2480 x 3508 pixels): the whole print (the
// map drawn at the page's resolution with its title, frame and legend on the page, then
// written as a PDF page image) and the PDF writing alone, beside cairo's PDF surface writing
// the same page image, in one run. Each also reports the peak resident memory of one such
// page made in a child process of its own (`peak_MB`, the process's start-up and the opened
// map included: `base_MB` is the benchmark process when the child was made).
//
// The view is the whole demo map at 1600 x 900 on the screen, as the viewer opens it.
// TRELMOSS_DRAW_PNG names a folder to keep the printed PDF in, for a look.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/page_target.h"
#include "app/pdf_writer.h"
#include "app/print_job.h"
#include "bench/bench_setup.h"
#include "bench/demo_map_steps.h"
#include "geodata/db_workspace.h"
#include "map/map_document.h"
#include "tests/app/print_fixture.h"

namespace {

using Pexlor::App::PdfPageTarget;
using Pexlor::App::PrintJob;
using Pexlor::App::PrintSettings;

constexpr int kDpi = 300;

// The demo document opened once per run, with its first map and a 1600 x 900 view of it.
struct DemoPrint {
  BenchFolder folder{"trelmoss-print-bench-"};  // first: removed also when the constructor throws
  DemoPrint() : dir(folder.path()) {
    bench_make_demo(MKDB_PATH, folder);
    const std::string doc = dir + "/demo.map";
    const sunvex::str_t wide(doc.c_str());
    if (load_map_project(maps, wide, &workspace, 1, nullptr, 0) != MapLoadOutcome::Opened || maps.empty())
      throw std::runtime_error("the demo map does not open");
    view = demo_bench::whole_view(*maps[0], 1600, 900);
    host = std::make_unique<print_test::FakeHost>(maps[0].get(), view.get());
  }
  ~DemoPrint() {
    host.reset();
    view.reset();
    maps.clear();
  }
  // Prints one page to `pdf`; the page image is kept in `page` when asked.
  bool Print(const std::string& pdf, Bitmap* page = nullptr) {
    PrintJob job;
    job.choose_target = [&](bool) -> std::unique_ptr<Pexlor::App::PageTarget> {
      PrintSettings s;
      s.path = pdf;
      s.dpi = kDpi;
      if (page == nullptr) return std::make_unique<PdfPageTarget>(s);
      return std::make_unique<KeepingTarget>(s, page);
    };
    job.CreatePrinter(host.get());
    return job.Print(true, true, false) == PrintJob::Outcome::kPrinted;
  }
  // The PDF target that also keeps a copy of the page.
  class KeepingTarget final : public Pexlor::App::PageTarget {
   public:
    KeepingTarget(const PrintSettings& s, Bitmap* keep) : pdf_(s), keep_(keep) {}
    Pexlor::App::PageCaps Caps() const override { return pdf_.Caps(); }
    int32_t StartDoc(const sunvex::str_t& name) override { return pdf_.StartDoc(name); }
    int32_t StartPage() override { return pdf_.StartPage(); }
    void DrawPage(const Bitmap& page) override {
      *keep_ = page;
      pdf_.DrawPage(page);
    }
    int32_t EndPage() override { return pdf_.EndPage(); }
    int32_t EndDoc() override { return pdf_.EndDoc(); }
    int32_t AbortDoc() override { return pdf_.AbortDoc(); }

   private:
    PdfPageTarget pdf_;
    Bitmap* keep_;
  };

  std::string dir;
  std::vector<std::unique_ptr<MapObject>> maps;
  Pexlor::GeoDatabase::Workspace* workspace = nullptr;
  std::unique_ptr<DisplayTransform> view;
  std::unique_ptr<print_test::FakeHost> host;
};

DemoPrint& demo() {
  static DemoPrint d;
  return d;
}

// The page image of the demo map, made once.
const Bitmap& demo_page() {
  static Bitmap page;
  if (page.pixels == nullptr && !demo().Print(demo().dir + "/page.pdf", &page))
    throw std::runtime_error("the demo page does not print");
  return page;
}

double rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The resident size now, in MB.
double resident_mb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs `work` once in a child process: how far its resident size rose above what it was when
// the work began, in MB (negative when the work failed).
double child_extra_mb(const std::function<bool()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const double start = resident_mb();
    const bool ok = work();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double extra = ok ? static_cast<double>(u.ru_maxrss) / 1024.0 - start : -1;
    const ssize_t ignored = ::write(fds[1], &extra, sizeof extra);
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  double extra = -1;
  if (pid < 0 || ::read(fds[0], &extra, sizeof extra) != sizeof extra) extra = -1;
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return extra;
}

bool write_with_pdf_writer(const Bitmap& page, const std::string& path) {
  Pexlor::App::PdfWriter writer;
  std::string error;
  return writer.Begin(path, u"@", &error) && writer.AddPage(page, true, kDpi, &error) && writer.Finish(&error);
}

bool write_with_cairo(const Bitmap& page, const std::string& path) {
  // 32-bit pixels blue, green, red, alpha are cairo's RGB24 on a little-endian machine.
  cairo_surface_t* image = cairo_image_surface_create_for_data(page.pixels, CAIRO_FORMAT_RGB24, page.width,
                                                               page.height, static_cast<int>(page.Stride()));
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), page.width * 72.0 / kDpi, page.height * 72.0 / kDpi);
  cairo_t* cr = cairo_create(pdf);
  cairo_scale(cr, 72.0 / kDpi, 72.0 / kDpi);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  const bool ok = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(pdf);
  cairo_surface_destroy(image);
  return ok;
}

void report_peak(benchmark::State& state, const std::function<bool()>& work) {
  state.counters["base_MB"] = rss_mb();
  state.counters["extra_MB"] = child_extra_mb(work);
}

void BM_Trelmoss_PrintDemoPage(benchmark::State& state) {
  DemoPrint* d_setup = bench_setup(state, [&]() -> DemoPrint& { return demo(); });
  if (d_setup == nullptr) return;
  DemoPrint& d = *d_setup;
  const std::string pdf = d.dir + "/print.pdf";
  for (auto _ : state)
    if (!d.Print(pdf)) state.SkipWithError("the print failed");
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(pdf));
  if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0)
    std::filesystem::copy_file(pdf, std::string(keep) + "/print-demo.pdf",
                               std::filesystem::copy_options::overwrite_existing);
  report_peak(state, [&] { return d.Print(d.dir + "/child.pdf"); });
}
BENCHMARK(BM_Trelmoss_PrintDemoPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Trelmoss_PdfWriterPage(benchmark::State& state) {
  const Bitmap* page_setup = bench_setup(state, [&]() -> const Bitmap& { return demo_page(); });
  if (page_setup == nullptr) return;
  const Bitmap& page = *page_setup;
  const std::string pdf = demo().dir + "/writer.pdf";
  for (auto _ : state)
    if (!write_with_pdf_writer(page, pdf)) state.SkipWithError("the writer failed");
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(pdf));
  report_peak(state, [&] { return write_with_pdf_writer(page, demo().dir + "/child.pdf"); });
}
BENCHMARK(BM_Trelmoss_PdfWriterPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Cairo_PdfSurfacePage(benchmark::State& state) {
  const Bitmap* page_setup = bench_setup(state, [&]() -> const Bitmap& { return demo_page(); });
  if (page_setup == nullptr) return;
  const Bitmap& page = *page_setup;
  const std::string pdf = demo().dir + "/cairo.pdf";
  for (auto _ : state)
    if (!write_with_cairo(page, pdf)) state.SkipWithError("cairo failed");
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(pdf));
  report_peak(state, [&] { return write_with_cairo(page, demo().dir + "/child.pdf"); });
}
BENCHMARK(BM_Cairo_PdfSurfacePage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
