// The logger measured side by side with spdlog's asynchronous logger: the caller's cost of a
// passing statement (1 and 4 threads), of a statement below the level, the worker's
// throughput against the same encoding work done alone, heap allocations per statement and the
// memory held by records waiting for the worker.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <zlib.h>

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

#include "base/log/log_line_format.h"
#include "base/log/log_statement.h"
#include "base/log/logger.h"
#include "base/mmap_file/memory_mapping_impl.h"
#include "build_settings.h"
#include "platform/process.h"
#include "platform/testing/resource_usage.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/worker_probe.h"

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
  base::log::ScratchDir dir;
  base::log::WorkerProbe probe;
};

ProcessLogger& Process() {
  static ProcessLogger* logger = new ProcessLogger();
  return *logger;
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
// A burst of 100,000 statements per thread, and sustained logging: a million statements in
// all, far more than the worker gets through meanwhile.
BENCHMARK(BM_PassingStatement)->Threads(1)->Threads(4)->Iterations(100000)->UseRealTime();
BENCHMARK(BM_PassingStatement)->Threads(1)->Iterations(1000000)->UseRealTime();
BENCHMARK(BM_PassingStatement)->Threads(4)->Iterations(250000)->UseRealTime();

struct Spdlog {
  Spdlog() {
    spdlog::init_thread_pool(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir.File("spdlog.log"), true);
    logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                    spdlog::async_overflow_policy::block);
  }
  void Drain() {
    logger->flush();
    while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::yield();
  }
  base::log::ScratchDir dir;
  std::shared_ptr<spdlog::async_logger> logger;
};

Spdlog& SpdlogLogger() {
  static Spdlog* spd = new Spdlog();
  return *spd;
}

void BM_SpdlogAsyncStatement(benchmark::State& state) {
  Spdlog& spd = SpdlogLogger();
  int64_t i = 0;
  for (auto _ : state) {
    spd.logger->info("{}{}", kText, i++);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) spd.Drain();
}
BENCHMARK(BM_SpdlogAsyncStatement)->Threads(1)->Threads(4)->Iterations(100000)->UseRealTime();
BENCHMARK(BM_SpdlogAsyncStatement)->Threads(1)->Iterations(1000000)->UseRealTime();
BENCHMARK(BM_SpdlogAsyncStatement)->Threads(4)->Iterations(250000)->UseRealTime();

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

void BM_QueuedRecordMemory(benchmark::State& state) {
  constexpr int kQueued = 100000;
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
        static_cast<double>(platform::CurrentResidentBytes() - resident);
    state.counters["heap_bytes_per_100k"] = static_cast<double>(t_allocated_bytes - bytes);
    state.counters["allocs_per_record"] =
        static_cast<double>(t_allocations - allocations) / kQueued;
    state.counters["peak_rss"] = static_cast<double>(platform::PeakResidentBytes());
    own.gate.Open();
    own.probe.Wait();
  }
}
BENCHMARK(BM_QueuedRecordMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
