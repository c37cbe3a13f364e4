// Cost of the UTF-8 <-> UTF-16 conversions on short texts of the kinds the module converts
// (paths, names) and on a longer mixed-script text.
#include <benchmark/benchmark.h>

#include <string>

#include "util/text_conversion.h"

namespace {

const std::string kAsciiPath = "/home/user/.local/share/calvero/logs/zdr_2026123108.log";
const std::string kMixed = "Grüße, 世界! \xF0\x9F\x98\x80 — naïve café ÆØÅ 日本語のテキスト";

void BM_Utf8ToWideAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(util::Utf8ToWide(kAsciiPath));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAsciiPath.size()));
}
BENCHMARK(BM_Utf8ToWideAscii);

void BM_Utf8ToWideMixed(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += kMixed;
  for (auto _ : state) benchmark::DoNotOptimize(util::Utf8ToWide(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToWideMixed);

void BM_WideToUtf8Mixed(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += kMixed;
  const std::u16string wide = util::Utf8ToWide(text);
  for (auto _ : state) benchmark::DoNotOptimize(util::WideToUtf8(wide));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WideToUtf8Mixed);

}  // namespace
