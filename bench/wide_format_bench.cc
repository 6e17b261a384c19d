// The core formatter and number parser against the C library on the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/str.h"
#include "core/wide_format.h"

namespace {

// Adds up lengths and drops the characters, so a benchmark using it pays for formatting but not
// for storing the text.
class count_sink final : public sunvex::wide_sink {
 public:
  size_t count = 0;
  void write(const char16_t*, size_t n) override { count += n; }
};

void BM_FormatWideLabel(benchmark::State& state) {
  count_sink sink;
  int i = 0;
  for (auto _ : state) {
    // The number grows with each iteration, so the text is not constant; the count runs on over
    // the whole loop and is consumed once after it.
    format_wide(sink, u"Road %d: %s (%.2e km)", ++i, u"North", 1234.5678);
  }
  benchmark::DoNotOptimize(sink.count);
}
BENCHMARK(BM_FormatWideLabel);

// Two passes (measure, then write into the string's own record).
void BM_StrPrintfLabel(benchmark::State& state) {
  sunvex::str_t s;
  int i = 0;
  for (auto _ : state) {
    s.printf(u"Road %d: %s (%.2e km)", ++i, u"North", 1234.5678);
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_StrPrintfLabel);

void BM_SnprintfLabel(benchmark::State& state) {
  // The longest label needs 37 bytes: 36 characters with a ten-digit number, plus the terminator,
  // so nothing is cut off.
  char buffer[128];
  int i = 0;
  for (auto _ : state) {
    std::snprintf(buffer, sizeof buffer, "Road %d: %s (%.2e km)", ++i, "North", 1234.5678);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfLabel);

void BM_FormatWideShortestDouble(benchmark::State& state) {
  count_sink sink;
  double v = 0.1;
  for (auto _ : state) {
    format_wide(sink, u"%20.20lf", v);
    // Steps through 0.1, 1.35, 2.6 and so on, so each call formats a new value.
    v += 1.25;
  }
  benchmark::DoNotOptimize(sink.count);
}
BENCHMARK(BM_FormatWideShortestDouble);

// Mixes signs, exponents and lengths; the 20-digit integer exceeds the signed 64-bit range and
// must be rounded to fit a double.
const char* const kNumbers[] = {"3.14159", "-1500.25e-3", "0.000123", "12345678901234567890",
                                "42", "6378137.0", "-122.41941550000001", "1e-7"};

void BM_TextToDouble(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    for (const char* text : kNumbers) sum += sunvex::text_to_double(text);
  }
  benchmark::DoNotOptimize(sum);
  // Eight items per iteration, so the rate is per number parsed.
  state.SetItemsProcessed(state.iterations() * std::size(kNumbers));
}
BENCHMARK(BM_TextToDouble);

void BM_Strtod(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    for (const char* text : kNumbers) sum += std::strtod(text, nullptr);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * std::size(kNumbers));
}
BENCHMARK(BM_Strtod);

}  // namespace
