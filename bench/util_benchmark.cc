// Costs of the utilities on the logging path: the timestamps read for every log line and
// record (which must not allocate without a hook registry), the calendar split, compressing
// one log line on a long-lived compressor, and one header field through a fresh data stream.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "util/data_stream.h"
#include "util/string_compressor.h"
#include "util/time.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

// Reports heap allocations per iteration next to the time.
void CountAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

const std::string kLogLine =
    "[2026-12-31 08:42:17.123][1234567 ][fault   ][variant.cc:201][AsInteger] This not a "
    "interger! content = Variant[7ffd5a3c1e40, 0]:(null)";

void BM_GetTimestampMsec(benchmark::State& state) {
  const uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(util::GetTimestampMsec());
  CountAllocations(state, before);
}
BENCHMARK(BM_GetTimestampMsec);

void BM_GetTimestamp(benchmark::State& state) {
  const uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(util::GetTimestamp());
  CountAllocations(state, before);
}
BENCHMARK(BM_GetTimestamp);

void BM_ToCalendar(benchmark::State& state) {
  int64_t seconds = 1798700000;
  for (auto _ : state) benchmark::DoNotOptimize(util::ToCalendar(seconds++));
}
BENCHMARK(BM_ToCalendar);

void BM_CompressLogLine(benchmark::State& state) {
  auto compressor = util::stringhelp::CreateDefaultStringCompressor();
  std::string out;
  for (auto _ : state) {
    compressor->Compress(kLogLine, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogLine.size()));
}
BENCHMARK(BM_CompressLogLine);

void BM_DataStreamHeaderField(benchmark::State& state) {
  for (auto _ : state) {
    auto stream = util::datastream::CreateDataStream();
    stream->WriteInt32(51200);
    benchmark::DoNotOptimize(stream->RemainingBytes());
  }
}
BENCHMARK(BM_DataStreamHeaderField);

}  // namespace

// Replaced so that CountAllocations sees every allocation; kept out of line so that the
// compiler does not pair the replaced new and delete with malloc and free.
[[gnu::noinline]] void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
