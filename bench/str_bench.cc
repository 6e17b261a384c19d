// Wide strings against std::u16string on the same work: decoding engine texts (UTF-8, one
// unit per sequence) into strings, comparing, copying and appending.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "core/unicode.h"
#include "platform/text_convert.h"

namespace {

using sunvex::str_t;

// Texts like those in a map database: field and layer names, place names in Latin and
// Cyrillic script, short codes and a longer description.
const std::vector<std::string>& engine_texts() {
  static const std::vector<std::string> texts = [] {
    const char* base[] = {
        "NAME", "OBJECTID", "Shape_Length", "roads_primary", "Rue de la Paix", "S\xC3\xA3o Paulo",
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",  // Moscow in Cyrillic
        "\xD1\x83\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0 \xD0\x9B\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xBD\xD0\xB0",
        "M-10", "Gro\xC3\x9F" "e Stra\xC3\x9F" "e 12",
        "Regional road connecting the northern districts with the ring road, two lanes each way",
        "\xE2\x82\xAC 12.50",
    };
    std::vector<std::string> out;
    for (int i = 0; i < 64; ++i) out.push_back(std::string(base[i % 12]) + (i >= 12 ? std::to_string(i) : ""));
    return out;
  }();
  return texts;
}

std::vector<str_t> as_strings() {
  std::vector<str_t> out;
  for (const std::string& t : engine_texts()) out.push_back(sunvex::string_from_utf8(t.c_str()));
  return out;
}

std::vector<std::u16string> as_u16strings() {
  std::vector<std::u16string> out;
  for (const str_t& s : as_strings()) out.emplace_back(s.view());
  return out;
}

int64_t text_bytes() {
  int64_t n = 0;
  for (const std::string& t : engine_texts()) n += static_cast<int64_t>(t.size());
  return n;
}

// --- decoding ------------------------------------------------------------------------

// Each value read becomes a string of its own, as when a column of a page is decoded.
void BM_Decode_StrT(benchmark::State& state) {
  const auto& texts = engine_texts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      str_t s = sunvex::string_from_utf8(t.c_str());
      benchmark::DoNotOptimize(s.c_str());
    }
  }
  state.SetBytesProcessed(state.iterations() * text_bytes());
}
BENCHMARK(BM_Decode_StrT);

// The same codec into std::u16string: size by the byte count, decode, trim to the units.
void BM_Decode_U16String(benchmark::State& state) {
  const auto& texts = engine_texts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      std::u16string s(t.size(), u'\0');
      const char* in = t.data();
      const int64_t produced = utf8_decode(s.data(), &in, t.size(), s.size() * 2);
      s.resize(static_cast<size_t>(produced / 2));
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * text_bytes());
}
BENCHMARK(BM_Decode_U16String);

// The strict converter used at library boundaries, for scale.
void BM_Decode_U16String_SystemConverter(benchmark::State& state) {
  const auto& texts = engine_texts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      std::u16string s = platform::utf8_to_utf16(t);
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * text_bytes());
}
BENCHMARK(BM_Decode_U16String_SystemConverter);

// --- comparing -----------------------------------------------------------------------

void BM_Compare_StrT(benchmark::State& state) {
  const std::vector<str_t> a = as_strings(), b = as_strings();
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      for (size_t j = 0; j < b.size(); j += 7) sum += a[i].compare(b[j]);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Compare_StrT);

void BM_Compare_U16String(benchmark::State& state) {
  const std::vector<std::u16string> a = as_u16strings(), b = as_u16strings();
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      for (size_t j = 0; j < b.size(); j += 7) {
        const int c = a[i].compare(b[j]);
        sum += c < 0 ? -1 : c > 0;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Compare_U16String);

void BM_CompareNoCase_StrT(benchmark::State& state) {
  std::vector<str_t> a = as_strings(), b = as_strings();
  for (str_t& s : b) s.to_upper();
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      for (size_t j = 0; j < b.size(); j += 7) sum += a[i].compare(b[j], false) < 0;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_CompareNoCase_StrT);

// The same case-blind rule over std::u16string.
void BM_CompareNoCase_U16String(benchmark::State& state) {
  std::vector<std::u16string> a = as_u16strings(), b = as_u16strings();
  for (std::u16string& s : b) wcs_to_upper(s.data());
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      for (size_t j = 0; j < b.size(); j += 7) {
        const char16_t* x = a[i].c_str();
        const char16_t* y = b[j].c_str();
        int d = 0;
        for (;; ++x, ++y) {
          if (!*x || !*y) { d = *x - *y; break; }
          const char16_t p = char_to_upper(*x), q = char_to_upper(*y);
          if (p != q) { d = p - q; break; }
        }
        sum += d < 0;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_CompareNoCase_U16String);

// --- copying -------------------------------------------------------------------------

void BM_Copy_StrT(benchmark::State& state) {
  const std::vector<str_t> texts = as_strings();
  for (auto _ : state) {
    for (const str_t& t : texts) {
      str_t copy(t);
      benchmark::DoNotOptimize(copy.record());
    }
  }
}
BENCHMARK(BM_Copy_StrT);

void BM_Copy_U16String(benchmark::State& state) {
  const std::vector<std::u16string> texts = as_u16strings();
  for (auto _ : state) {
    for (const std::u16string& t : texts) {
      std::u16string copy(t);
      benchmark::DoNotOptimize(copy.data());
    }
  }
}
BENCHMARK(BM_Copy_U16String);

// --- appending (argument: number of pieces appended) -----------------------------------

// Exact growth: every append that does not fit takes a new block.
void BM_Append_StrT(benchmark::State& state) {
  const std::vector<str_t> texts = as_strings();
  for (auto _ : state) {
    str_t s;
    for (int64_t i = 0; i < state.range(0); ++i) s.append(texts[i % texts.size()]);
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_Append_StrT)->Arg(16)->Arg(256)->Arg(2048);

// With the total reserved first, as callers that build long texts do.
void BM_Append_StrT_Reserved(benchmark::State& state) {
  const std::vector<str_t> texts = as_strings();
  int total = 0;
  for (int64_t i = 0; i < state.range(0); ++i) total += texts[i % texts.size()].length();
  for (auto _ : state) {
    str_t s;
    s.reserve(total);
    for (int64_t i = 0; i < state.range(0); ++i) s.append(texts[i % texts.size()]);
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_Append_StrT_Reserved)->Arg(16)->Arg(256)->Arg(2048);

void BM_Append_U16String(benchmark::State& state) {
  const std::vector<std::u16string> texts = as_u16strings();
  for (auto _ : state) {
    std::u16string s;
    for (int64_t i = 0; i < state.range(0); ++i) s.append(texts[i % texts.size()]);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Append_U16String)->Arg(16)->Arg(256)->Arg(2048);

}  // namespace
