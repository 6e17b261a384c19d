// Card scripts under the processor-time budget, beside the same engine without one:
//   BM_HostileScript/N    how long each hostile script runs before the budget (half a second
//                         of processor time) or the heap cap stops it; the reported CPU time
//                         is the stop's, the label names the script
//   BM_BenignScript       a script that does ordinary work (loops, strings, objects, a regular
//                         expression, JSON) through script_run, budget included
//   BM_Duktape_Benign     the same script in a bare heap of the same engine (no budget, no
//                         host objects): the budget's cost is the difference less the set-up
// Items are runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cards/script_host.h"
#include "duktape.h"
#include "platform/app_log.h"

namespace {

using namespace Pexlor::Cards;

struct Hostile {
  const char* what;
  std::string script;
};

const std::vector<Hostile>& hostile_scripts() {
  static const std::vector<Hostile> scripts = [] {
    const std::string backtrack = "/(a+)+$/.test('" + std::string(40, 'a') + "b')";
    const std::string sparse = "var a = []; a.length = 4294967295; ";
    return std::vector<Hostile>{
        {"endless loop", "while (true) {}"},
        {"catches the stop and goes on", "for (;;) { try { while (true) {} } catch (e) { } }"},
        {"allocation loop", "var a = []; for (;;) { try { a.push({ n: a.length, s: 'x' + a.length }); } catch (e) { a = []; } }"},
        {"object churn", "for (;;) { var o = { a: [1, 2, 3], b: 'xy' + Math.random() }; }"},
        {"string doubling", "var s = 'x'; for (;;) { try { s = s + s; } catch (e) { s = 'x'; } }"},
        {"backtracking regular expression", backtrack + ";"},
        {"recursion that catches its overflow", "function f() { try { f(); } catch (e) { f(); } } f();"},
        {"join over a sparse array", sparse + "a.join(',');"},
        {"indexOf over a sparse array", "var a = []; a.length = 2147483647; a.indexOf(1);"},
        {"print in an endless loop", "for (;;) print('x');"},
        {"echo of a long text, caught", "var s = 'x'; for (var i = 0; i < 20; i++) s += s; for (;;) { try { echo(s); } catch (e) { } }"},
        {"indexOf in a long text, repeated", "var s = 'a'; for (var i = 0; i < 24; i++) s += s; for (;;) s.indexOf('b');"},
        {"reverse of a long array, repeated", "var a = []; for (var i = 0; i < 1 << 20; i++) a.push(i); for (;;) a.reverse();"},
    };
  }();
  return scripts;
}

void BM_HostileScript(benchmark::State& state) {
  const Hostile& hostile = hostile_scripts()[static_cast<size_t>(state.range(0))];
  const sunvex::str_t script = sunvex::string_from_utf8(hostile.script.c_str());
  platform::set_log_sink([](std::string_view) {});
  for (auto _ : state) {
    ScriptEnv env;
    if (script_run(env, script) != kScriptFailed) state.SkipWithError("the script was not stopped");
  }
  platform::set_log_sink(nullptr);
  state.SetLabel(hostile.what);
}
BENCHMARK(BM_HostileScript)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr const char* kBenign = R"JS(
var rows = [];
for (var i = 0; i < 2000; i++) rows.push({ name: 'Place ' + i, value: i * 0.5, code: 'c' + (i % 17) });
var text = rows.filter(function (r) { return /7$/.test(r.code); }).map(function (r) {
  return r.name + ': ' + r.value.toFixed(2);
}).join(', ');
var copy = JSON.parse(JSON.stringify(rows));
var total = 0;
for (var k = 0; k < copy.length; k++) total += copy[k].value;
)JS";

void BM_BenignScript(benchmark::State& state) {
  const sunvex::str_t script = sunvex::string_from_utf8(kBenign);
  for (auto _ : state) {
    ScriptEnv env;
    if (script_run(env, script) != kScriptOk) state.SkipWithError("the script failed");
  }
}
BENCHMARK(BM_BenignScript)->Unit(benchmark::kMillisecond);

void BM_Duktape_Benign(benchmark::State& state) {
  for (auto _ : state) {
    duk_context* ctx = duk_create_heap_default();
    if (duk_peval_string(ctx, kBenign) != 0) state.SkipWithError("the script failed");
    duk_destroy_heap(ctx);
  }
}
BENCHMARK(BM_Duktape_Benign)->Unit(benchmark::kMillisecond);

}  // namespace
