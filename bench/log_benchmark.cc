// The logger measured side by side with spdlog's asynchronous logger: the caller's cost of a
// passing statement (1 and 4 threads; bursts that fit spdlog's queue and bursts that do not;
// spdlog with the policy that blocks its callers and with the one that drops the oldest
// message instead), of a statement below the level, the worker's throughput against the same
// encoding work done alone, heap allocations per statement, the memory held by records waiting
// for the worker, and four threads logging flat out for a while: the memory the process
// grows by and what each statement costs its caller.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/log/logger/log_line_format.h"
#include "base/log/logger/logger.h"
#include "base/log/statement/log_statement.h"
#include "base/mmap_file/memory_mapping_impl.h"
#include "build_settings.h"
#include "platform/process.h"
#include "platform/testing/resource_usage.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/worker_probe.h"
#include "util/time.h"

// Heap allocations of the calling thread, counted by the global allocation functions.
thread_local uint64_t t_allocations = 0;
thread_local uint64_t t_allocated_bytes = 0;

[[gnu::noinline]] void* operator new(std::size_t size) {
  ++t_allocations;
  t_allocated_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with an inlined new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using base::log::GetLogger;
using base::log::LoggerImpl;
using base::log::LogSettings;

constexpr char kText[] = "the quick brown fox jumps over a lazy do";  // 40 characters
static_assert(sizeof(kText) - 1 == 40);

// The process's logger with a directory, the cache and encryption on (the built-in settings).
struct ProcessLogger {
  ProcessLogger() : probe(*GetLogger()) {
    GetLogger()->SetLogDir(dir.Path().c_str());
    probe.Wait();
  }
  // The logger lives on; it lets go of the directory before the directory goes.
  ~ProcessLogger() {
    GetLogger()->SetLogDir("");
    // Runs behind the change of directory, which closes the files.
    GetLogger()->Flush();
  }
  base::log::ScratchDir dir;
  base::log::WorkerProbe probe;
};

std::unique_ptr<ProcessLogger> g_process_logger;

ProcessLogger& Process() {
  static std::once_flag once;
  std::call_once(once, [] { g_process_logger = std::make_unique<ProcessLogger>(); });
  return *g_process_logger;
}

void BM_PassingStatement(benchmark::State& state) {
  ProcessLogger& process = Process();
  const uint64_t allocations = t_allocations;
  int64_t i = 0;
  for (auto _ : state) {
    BASE_LOG(base::log::kInfo) << kText << i++;
  }
  state.counters["allocs_per_stmt"] = benchmark::Counter(
      static_cast<double>(t_allocations - allocations) / static_cast<double>(state.iterations()),
      benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
  // Drain the backlog outside the timed loop so that the next run starts idle.
  if (state.thread_index() == 0) process.probe.Wait();
}
// Bursts of 4,096 statements in all, which fit spdlog's 8,192 slots, so that both measure
// their callers alone; bursts of 100,000 statements per thread, and sustained logging (a
// million statements in all), far more than either worker gets through meanwhile.
BENCHMARK(BM_PassingStatement)->Threads(1)->Iterations(4096)->UseRealTime();
BENCHMARK(BM_PassingStatement)->Threads(4)->Iterations(1024)->UseRealTime();
BENCHMARK(BM_PassingStatement)->Threads(1)->Threads(4)->Iterations(100000)->UseRealTime();
BENCHMARK(BM_PassingStatement)->Threads(1)->Iterations(1000000)->UseRealTime();
BENCHMARK(BM_PassingStatement)->Threads(4)->Iterations(250000)->UseRealTime();

// spdlog's asynchronous logger on a pool of its own (8,192 slots, one thread) and a file sink.
struct Spdlog {
  explicit Spdlog(spdlog::async_overflow_policy policy)
      : pool(std::make_shared<spdlog::details::thread_pool>(8192, 1)) {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir.File("spdlog.log"), true);
    logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, policy);
  }
  ~Spdlog() {
    Drain();
    logger.reset();
    pool.reset();
  }
  void Drain() {
    logger->flush();
    while (pool->queue_size() != 0) std::this_thread::yield();
  }
  base::log::ScratchDir dir;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;
};

std::unique_ptr<Spdlog> g_spdlog_block;
std::unique_ptr<Spdlog> g_spdlog_overrun;

Spdlog& SpdlogLogger(spdlog::async_overflow_policy policy) {
  static std::once_flag once;
  std::call_once(once, [] {
    g_spdlog_block = std::make_unique<Spdlog>(spdlog::async_overflow_policy::block);
    g_spdlog_overrun = std::make_unique<Spdlog>(spdlog::async_overflow_policy::overrun_oldest);
  });
  return policy == spdlog::async_overflow_policy::block ? *g_spdlog_block : *g_spdlog_overrun;
}

// range(0): 0 for the policy that makes a caller wait for a free slot, 1 for the one that
// drops the oldest queued message instead and never makes its caller wait.
void BM_SpdlogAsyncStatement(benchmark::State& state) {
  Spdlog& spd = SpdlogLogger(state.range(0) == 0 ? spdlog::async_overflow_policy::block
                                                 : spdlog::async_overflow_policy::overrun_oldest);
  int64_t i = 0;
  for (auto _ : state) {
    spd.logger->info("{}{}", kText, i++);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) spd.Drain();
}
BENCHMARK(BM_SpdlogAsyncStatement)->Arg(0)->Arg(1)->Threads(1)->Iterations(4096)->UseRealTime();
BENCHMARK(BM_SpdlogAsyncStatement)->Arg(0)->Arg(1)->Threads(4)->Iterations(1024)->UseRealTime();
BENCHMARK(BM_SpdlogAsyncStatement)
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(4)
    ->Iterations(100000)
    ->UseRealTime();
BENCHMARK(BM_SpdlogAsyncStatement)->Arg(0)->Arg(1)->Threads(1)->Iterations(1000000)->UseRealTime();
BENCHMARK(BM_SpdlogAsyncStatement)->Arg(0)->Arg(1)->Threads(4)->Iterations(250000)->UseRealTime();

void BM_StatementBelowLevel(benchmark::State& state) {
  Process();
  int64_t i = 0;
  for (auto _ : state) {
    BASE_LOG(base::log::kDebug) << kText << i++;
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_StatementBelowLevel)->Threads(1)->Threads(4);

// Holds a logger's worker inside an interceptor until released, so that records can be queued
// behind it.
class WorkerGate {
 public:
  explicit WorkerGate(base::log::Logger& logger) {
    logger.AddLogProcessInterceptorFunction([this](const base::log::LogInfo& info, std::string&) {
      if (info.message != "gate") return false;
      std::unique_lock<std::mutex> lock(mutex);
      held = true;
      cond.notify_all();
      cond.wait(lock, [this] { return open; });
      held = false;
      open = false;
      return true;
    });
  }
  void Close(base::log::Logger& logger) {
    logger.PrintLog("", "gate", 0, "Gate", 6, "gate");
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return held; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cond.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable cond;
  bool held = false;
  bool open = false;
};

// A logger of its own with a directory, the cache and encryption on.
struct OwnLogger {
  OwnLogger() : logger(std::make_unique<LogSettings>()), probe(logger), gate(logger) {
    logger.SetLogDir(dir.Path().c_str());
    probe.Wait();
  }
  base::log::ScratchDir dir;
  LoggerImpl logger;
  base::log::WorkerProbe probe;
  WorkerGate gate;
};

constexpr int kBatch = 5000;

void BM_WorkerThroughput(benchmark::State& state) {
  OwnLogger own;
  int64_t n = 0;
  for (auto _ : state) {
    own.gate.Close(own.logger);
    for (int i = 0; i < kBatch; ++i) {
      own.logger.PrintLog("", "log_benchmark.cc", 120, "BM_WorkerThroughput", 6,
                          std::string(kText) + std::to_string(n++));
    }
    auto start = std::chrono::steady_clock::now();
    own.gate.Open();
    own.probe.Wait();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WorkerThroughput)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same work done alone: deflate on one stream with the logger's settings and a sync flush
// per record (a new stream every 51200 bytes), AES-256-CTR with a fresh context per record,
// and a copy into a mapped file.
void BM_WorkerFloor(benchmark::State& state) {
  base::log::ScratchDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < kBatch; ++i) {
    base::log::LogInfo info;
    info.file = "log_benchmark.cc";
    info.line = 120;
    info.function = "BM_WorkerThroughput";
    info.message = std::string(kText) + std::to_string(i);
    info.thread_id = base::log::ThreadIdText(platform::CurrentThreadId());
    lines.push_back(base::log::FormatLogLine(info));
  }
  std::unique_ptr<base::mmap_file::MemoryMapping> mapping =
      base::mmap_file::Mmap(dir.File("floor.mmap"), 153600, nullptr);
  auto* mapped = static_cast<char*>(mapping->GetData());
  const uint64_t capacity = mapping->GetSize();
  const auto* key = reinterpret_cast<const uint8_t*>(MARLO_LOG_KEY);
  const auto* iv = reinterpret_cast<const uint8_t*>(MARLO_LOG_IV);
  z_stream stream{};
  bool stream_open = false;
  uint64_t since_restart = 0;
  uint64_t offset = 6;
  std::vector<uint8_t> deflated(1 << 16);
  std::vector<uint8_t> encrypted(1 << 16);
  for (auto _ : state) {
    for (const std::string& line : lines) {
      if (!stream_open) {
        deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
        stream_open = true;
      }
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(line.data()));
      stream.avail_in = static_cast<uInt>(line.size());
      stream.next_out = deflated.data();
      stream.avail_out = static_cast<uInt>(deflated.size());
      deflate(&stream, Z_SYNC_FLUSH);
      int size = static_cast<int>(deflated.size() - stream.avail_out);

      EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
      int out = 0;
      int last = 0;
      EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, key, iv);
      EVP_EncryptUpdate(context, encrypted.data(), &out, deflated.data(), size);
      EVP_EncryptFinal_ex(context, encrypted.data() + out, &last);
      EVP_CIPHER_CTX_free(context);

      uint64_t record = static_cast<uint64_t>(out + last) + 7;
      if (offset + record >= capacity) offset = 6;
      std::memcpy(mapped + offset, encrypted.data(), record - 7);
      offset += record;
      since_restart += record;
      if (since_restart >= 51200) {
        deflateEnd(&stream);
        stream_open = false;
        since_restart = 0;
      }
    }
    benchmark::ClobberMemory();
  }
  if (stream_open) deflateEnd(&stream);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WorkerFloor)->Unit(benchmark::kMillisecond);

// The memory of records queued behind a held worker, given per 100,000 records. Fewer than the
// worker queue's mark holds (some 90,000) are queued: past it a caller waits for a second and a
// held worker's records are then dropped.
void BM_QueuedRecordMemory(benchmark::State& state) {
  constexpr int kQueued = 80000;
  constexpr double kPer100k = 100000.0 / kQueued;
  for (auto _ : state) {
    OwnLogger own;
    own.gate.Close(own.logger);
    // The caller's strings are made before the count, so that it holds only what the logger
    // allocates for the records it keeps.
    std::vector<std::string> files(kQueued, "log_benchmark.cc");
    std::vector<std::string> functions(kQueued, "BM_QueuedRecordMemory");
    std::vector<std::string> messages;
    messages.reserve(kQueued);
    for (int i = 0; i < kQueued; ++i) messages.push_back(std::string(kText) + std::to_string(i));
    const uint64_t resident = platform::CurrentResidentBytes();
    const uint64_t bytes = t_allocated_bytes;
    const uint64_t allocations = t_allocations;
    for (int i = 0; i < kQueued; ++i) {
      own.logger.PrintLog("", std::move(files[i]), 200, std::move(functions[i]), 6,
                          std::move(messages[i]));
    }
    state.counters["rss_delta_per_100k"] =
        static_cast<double>(static_cast<int64_t>(platform::CurrentResidentBytes()) -
                            static_cast<int64_t>(resident)) *
        kPer100k;
    state.counters["heap_bytes_per_100k"] =
        static_cast<double>(t_allocated_bytes - bytes) * kPer100k;
    state.counters["allocs_per_record"] =
        static_cast<double>(t_allocations - allocations) / kQueued;
    state.counters["peak_rss"] = static_cast<double>(platform::PeakResidentBytes());
    own.gate.Open();
    own.probe.Wait();
  }
}
BENCHMARK(BM_QueuedRecordMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Per-statement times of one thread, in nanoseconds, counted in buckets of 10 ns up to 100 us
// and of powers of two beyond, so that counting takes no memory of its own as it goes.
class Latencies {
 public:
  void Add(int64_t ns) {
    if (ns < kFineLimitNs) {
      ++fine[static_cast<size_t>(ns / kFineStepNs)];
      return;
    }
    size_t power = 0;
    while (power + 1 < coarse.size() && (kFineLimitNs << (power + 1)) <= ns) ++power;
    ++coarse[power];
  }
  // The q-th quantile in microseconds (the upper end of its bucket).
  double QuantileUs(double q) const {
    uint64_t total = 0;
    for (uint64_t count : fine) total += count;
    for (uint64_t count : coarse) total += count;
    const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(total));
    uint64_t seen = 0;
    for (size_t i = 0; i < fine.size(); ++i) {
      seen += fine[i];
      if (seen > rank) return static_cast<double>((i + 1) * kFineStepNs) / 1000.0;
    }
    for (size_t i = 0; i < coarse.size(); ++i) {
      seen += coarse[i];
      if (seen > rank) return static_cast<double>(kFineLimitNs << (i + 1)) / 1000.0;
    }
    return 0;
  }

 private:
  static constexpr int64_t kFineStepNs = 10;
  static constexpr int64_t kFineLimitNs = 100'000;
  std::vector<uint64_t> fine = std::vector<uint64_t>(kFineLimitNs / kFineStepNs, 0);
  std::vector<uint64_t> coarse = std::vector<uint64_t>(24, 0);
};


// The caller's time for each statement of a burst of 50,000 that stays below the worker
// queue's high-water mark: its median and tail.
void BM_StatementLatencyBelowTheMark(benchmark::State& state) {
  ProcessLogger& process = Process();
  constexpr int kBurst = 50'000;
  Latencies latencies;
  int64_t i = 0;
  for (auto _ : state) {
    for (int n = 0; n < kBurst; ++n) {
      const int64_t start = util::MonotonicNowNs();
      BASE_LOG(base::log::kInfo) << kText << i++;
      latencies.Add(util::MonotonicNowNs() - start);
    }
    state.PauseTiming();
    process.probe.Wait();
    state.ResumeTiming();
  }
  state.counters["p50_us"] = latencies.QuantileUs(0.50);
  state.counters["p99_us"] = latencies.QuantileUs(0.99);
  state.counters["p999_us"] = latencies.QuantileUs(0.999);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_StatementLatencyBelowTheMark)->Iterations(3)->UseRealTime();

// Four threads logging flat out for 20 seconds: how far the process's resident memory grows
// above where it started, sampled every 100 ms, and each statement's cost to its caller, waits
// for room included. Then the backlog is drained, untimed.
void BM_FloodFromFourThreads(benchmark::State& state) {
  ProcessLogger& process = Process();
  constexpr int kThreads = 4;
  constexpr auto kFor = std::chrono::seconds(20);
  for (auto _ : state) {
    process.probe.Wait();
    const uint64_t resident_before = platform::CurrentResidentBytes();
    std::atomic<uint64_t> peak_growth = 0;
    std::atomic<bool> done = false;
    std::vector<Latencies> latencies(kThreads);
    std::vector<uint64_t> counts(kThreads, 0);
    const auto until = std::chrono::steady_clock::now() + kFor;
    std::thread sampler([&] {
      while (!done.load()) {
        const uint64_t resident = platform::CurrentResidentBytes();
        if (resident > resident_before && resident - resident_before > peak_growth.load()) {
          peak_growth.store(resident - resident_before);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
      loggers.emplace_back([&, t] {
        int64_t i = 0;
        while (std::chrono::steady_clock::now() < until) {
          for (int n = 0; n < 1000; ++n) {
            const int64_t start = util::MonotonicNowNs();
            BASE_LOG(base::log::kInfo) << kText << i++;
            latencies[t].Add(util::MonotonicNowNs() - start);
          }
        }
        counts[t] = static_cast<uint64_t>(i);
      });
    }
    for (std::thread& logger : loggers) logger.join();
    done.store(true);
    sampler.join();
    state.PauseTiming();
    process.probe.Wait();
    state.ResumeTiming();
    uint64_t total = 0;
    for (int t = 0; t < kThreads; ++t) total += counts[t];
    // Each thread's own tail, the worst of the four.
    double p50 = 0, p99 = 0;
    for (Latencies& thread_latencies : latencies) {
      p50 = std::max(p50, thread_latencies.QuantileUs(0.50));
      p99 = std::max(p99, thread_latencies.QuantileUs(0.99));
    }
    state.counters["peak_growth_mb"] = static_cast<double>(peak_growth.load()) / (1 << 20);
    state.counters["statements_per_s"] = static_cast<double>(total) / 20.0;
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
  }
}
BENCHMARK(BM_FloodFromFourThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

// The benchmarks' own main, so that the scratch directories of the loggers are removed once
// every run is over.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_spdlog_block.reset();
  g_spdlog_overrun.reset();
  g_process_logger.reset();
  return 0;
}
