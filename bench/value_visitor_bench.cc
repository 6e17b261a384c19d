// Field values turned into label and card texts, and variant copies, as a feature layer
// does once per drawn feature.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/value_visitor.h"
#include "core/variant.h"

namespace {

using qzd::qzd_variant_t;

void run_to_str(benchmark::State& state, const qzd_variant_t& value) {
  for (auto _ : state) {
    Pexlor::ToStrVisitor visitor;
    value.accept(visitor);
    benchmark::DoNotOptimize(visitor.Result().c_str());
  }
}

void BM_ToStrInt32(benchmark::State& state) {
  qzd_variant_t v;
  v.set_int32(-123456);
  run_to_str(state, v);
}
BENCHMARK(BM_ToStrInt32);

void BM_ToStrDouble(benchmark::State& state) {
  qzd_variant_t v;
  v.set_double(1234.5678);
  run_to_str(state, v);
}
BENCHMARK(BM_ToStrDouble);

void BM_ToStrString(benchmark::State& state) {
  qzd_variant_t v;
  v.set_string(sunvex::str_t(u"Main street"));
  run_to_str(state, v);
}
BENCHMARK(BM_ToStrString);

void BM_ToStrDateTime(benchmark::State& state) {
  run_to_str(state, qzd_variant_t::from_datetime(sunvex::datetime_t(2012, 3, 5, 14, 7, 9)));
}
BENCHMARK(BM_ToStrDateTime);

void BM_DoubleVisitor(benchmark::State& state) {
  qzd_variant_t v;
  v.set_int32(42);
  for (auto _ : state) {
    Pexlor::DoubleVisitor visitor;
    v.accept(visitor);
    benchmark::DoNotOptimize(visitor.result);
  }
}
BENCHMARK(BM_DoubleVisitor);

// A row of eight field values copied into another row of different types, as a cursor
// hands out its current row.
void BM_VariantRowAssign(benchmark::State& state) {
  std::vector<qzd_variant_t> source(8), target(8);
  for (int i = 0; i < 8; ++i) {
    if (i % 2 == 0) source[i].set_string(sunvex::str_t(u"value"));
    else source[i].set_double(i);
    target[i].set_int64(i);
  }
  bool flip = false;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) target[i] = source[i];
    for (int i = 0; i < 8; ++i) {
      if (flip) target[i].set_int64(i);
    }
    flip = !flip;
    benchmark::DoNotOptimize(target.data());
  }
}
BENCHMARK(BM_VariantRowAssign);

}  // namespace
