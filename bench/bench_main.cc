// The main of every benchmark program: Google Benchmark's own run, shown as its flags ask,
// and a non-zero status when any case reported an error (`SkipWithError`): a case that could
// not measure what it names fails its program, and so the start test that runs it. (Google
// Benchmark 1.7 ends with status 0 whatever its cases reported.)
#include <benchmark/benchmark.h>

#include <cstdio>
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
  benchmark::RunSpecifiedBenchmarks(&counter);
  benchmark::Shutdown();
  if (counter.failed().empty()) return 0;
  std::fprintf(stderr, "%zu benchmark case%s failed:\n", counter.failed().size(), counter.failed().size() == 1 ? "" : "s");
  for (const std::string& line : counter.failed()) std::fprintf(stderr, "  %s\n", line.c_str());
  return 1;
}
