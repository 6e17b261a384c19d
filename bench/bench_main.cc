// The main of every benchmark program: Google Benchmark's own run, shown as its flags ask,
// and a non-zero status when any case reported an error (`SkipWithError`): a case that could
// not measure what it names fails its program, and so the start test that runs it. (Google
// Benchmark 1.7 ends with status 0 whatever its cases reported.) A case's set-up that throws
// (bench_setup.h turns that into the case's error where the case asks) fails the program the
// same way instead of ending it in std::terminate; the cases after it do not run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// Passes every report on to the display reporter and keeps the cases that reported an error.
class ErrorCounter : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorCounter(benchmark::BenchmarkReporter& shown) : shown_(shown) {}
  bool ReportContext(const Context& context) override { return shown_.ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) failed_.push_back(run.benchmark_name() + ": " + run.error_message);
    shown_.ReportRuns(runs);
  }
  void Finalize() override { shown_.Finalize(); }
  const std::vector<std::string>& failed() const { return failed_; }

 private:
  benchmark::BenchmarkReporter& shown_;
  std::vector<std::string> failed_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::unique_ptr<benchmark::BenchmarkReporter> shown(benchmark::CreateDefaultDisplayReporter());
  ErrorCounter counter(*shown);
  std::string escaped;
  try {
    benchmark::RunSpecifiedBenchmarks(&counter);
  } catch (const std::exception& e) {
    escaped = std::string("a case's set-up failed, the run ends: ") + e.what();
  } catch (...) {
    escaped = "a case's set-up failed, the run ends";
  }
  benchmark::Shutdown();
  std::vector<std::string> failed = counter.failed();
  if (!escaped.empty()) failed.push_back(escaped);
  if (failed.empty()) return 0;
  std::fflush(stdout);
  std::fprintf(stderr, "%zu benchmark case%s failed:\n", failed.size(), failed.size() == 1 ? "" : "s");
  for (const std::string& line : failed) std::fprintf(stderr, "  %s\n", line.c_str());
  return 1;
}
