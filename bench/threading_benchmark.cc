// Cross-thread posting on the event-loop looper, side by side with two references: a plain
// libuv loop fed through a mutex-guarded queue and uv_async_send, and Boost.Asio's
// io_context. Also the cost of posting into and removing from a looper whose queue already
// holds many delayed messages, of taking a burst of messages into the queue, and the memory a
// queued message takes.
#include <benchmark/benchmark.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/loopers/message_looper_default.h"
#include "base/core/threading/primitives/location.h"
#include "platform/testing/resource_usage.h"

namespace {

using base::threading::Location;
using base::threading::Looper;
using base::threading::LooperThreadImpl;
using Task = std::function<void()>;

constexpr uint64_t kOneHourMs = 3'600'000;

// Each executor runs tasks on one thread of its own and takes tasks from any thread.
class LooperExecutor {
 public:
  LooperExecutor() : looper_thread("bench.looper", false), looper(looper_thread.GetLooper()) {}
  ~LooperExecutor() {
    looper->Terminate();
    looper_thread.Join();
  }
  void Post(Task task) { looper->PostDelayedTask(std::move(task), 0, FROM_HERE); }

 private:
  LooperThreadImpl looper_thread;
  std::shared_ptr<Looper> looper;
};

// The baseline: what a looper on libuv costs at the least.
class UvQueueExecutor {
 public:
  UvQueueExecutor() {
    uv_loop_init(&loop);
    uv_async_init(&loop, &async, &UvQueueExecutor::OnAsync);
    async.data = this;
    thread = std::thread([this] { uv_run(&loop, UV_RUN_DEFAULT); });
  }
  ~UvQueueExecutor() {
    Post([this] { uv_close(reinterpret_cast<uv_handle_t*>(&async), nullptr); });
    thread.join();
    uv_loop_close(&loop);
  }
  void Post(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(task));
    }
    uv_async_send(&async);
  }

 private:
  static void OnAsync(uv_async_t* handle) {
    auto* self = static_cast<UvQueueExecutor*>(handle->data);
    std::deque<Task> taken;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      taken.swap(self->queue);
    }
    for (Task& task : taken) task();
  }

  uv_loop_t loop;
  uv_async_t async;
  std::mutex mutex;
  std::deque<Task> queue;
  std::thread thread;
};

class AsioExecutor {
 public:
  AsioExecutor() : guard(io.get_executor()), thread([this] { io.run(); }) {}
  ~AsioExecutor() {
    guard.reset();
    thread.join();
  }
  void Post(Task task) { boost::asio::post(io, std::move(task)); }

 private:
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::thread thread;
};

constexpr int kTasksPerIteration = 20'000;

// Threads that live as long as the benchmark and post one burst each time they are released,
// so that starting and joining them stays out of the measured time.
class PosterThreads {
 public:
  PosterThreads(int count, std::function<void()> burst) : burst(std::move(burst)) {
    for (int i = 0; i < count; ++i) threads.emplace_back([this] { Serve(); });
  }
  ~PosterThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

  // Releases every thread for one burst; returns at once.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++round;
    }
    wake.notify_all();
  }

 private:
  void Serve() {
    uint64_t served = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || round != served; });
        if (stopping) return;
        served = round;
      }
      burst();
    }
  }

  std::function<void()> burst;
  std::mutex mutex;
  std::condition_variable wake;
  uint64_t round = 0;  // under mutex
  bool stopping = false;  // under mutex
  std::vector<std::thread> threads;
};

// Tasks posted with delay 0 by state.range(0) threads. Each poster ends its burst with one task
// that counts it off, which runs after all its others; the benchmark's thread sleeps until the
// last poster is counted off, so that only the posters and the executor's thread are busy.
template <typename Executor>
void BM_Throughput(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  Executor executor;
  std::atomic<int> posters_left = 0;
  PosterThreads threads(posters, [&] {
    for (int i = 0; i < kTasksPerIteration / posters; ++i) executor.Post([] {});
    executor.Post([&posters_left] {
      if (posters_left.fetch_sub(1, std::memory_order_acq_rel) == 1) posters_left.notify_one();
    });
  });
  for (auto _ : state) {
    posters_left.store(posters);
    threads.Release();
    for (int left = posters_left.load(); left != 0; left = posters_left.load()) {
      posters_left.wait(left);
    }
  }
  state.SetItemsProcessed(state.iterations() * kTasksPerIteration);
}

// Median and 99th percentile of samples in microseconds, as counters.
void ReportMedianAndP99(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

// One task posted from the benchmark's thread, which waits for the task to signal back.
template <typename Executor>
void BM_RoundTrip(benchmark::State& state) {
  Executor executor;
  std::vector<double> samples;
  samples.reserve(1 << 20);
  std::atomic<bool> done = false;
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    auto start = std::chrono::steady_clock::now();
    executor.Post([&done] { done.store(true, std::memory_order_release); });
    while (!done.load(std::memory_order_acquire)) {
    }
    samples.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  ReportMedianAndP99(state, samples);
}

// A looper that is never run, filled with state.range(0) messages due in two hours.
std::shared_ptr<Looper> FilledLooper(int64_t size) {
  auto looper = std::make_shared<base::threading::MessageLooperDefault>("bench.queue", false);
  for (int64_t i = 0; i < size; ++i) looper->PostDelayedTask([] {}, 7'200'000, FROM_HERE);
  return looper;
}

// Posts in front of the filler (due in one hour), 1000 per timed batch; the batch is removed
// untimed, from the front of the queue.
void BM_PostIntoQueue(benchmark::State& state) {
  std::shared_ptr<Looper> looper = FilledLooper(state.range(0));
  constexpr int kBatch = 1000;
  std::vector<uint64_t> ids(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) ids[i] = looper->PostDelayedTask([] {}, 3'600'000, FROM_HERE);
    state.PauseTiming();
    for (uint64_t id : ids) looper->RemoveMessage(id);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Posts a message behind the filler and removes it again: the removal walks the whole queue.
void BM_RemoveFromQueue(benchmark::State& state) {
  std::shared_ptr<Looper> looper = FilledLooper(state.range(0));
  for (auto _ : state) {
    uint64_t id = looper->PostDelayedTask([] {}, 10'800'000, FROM_HERE);
    benchmark::DoNotOptimize(looper->RemoveMessage(id));
  }
  state.SetItemsProcessed(state.iterations());
}

// A looper on a thread of its own whose queue holds count messages due in hours, posted from the
// looper's own thread: with one delay they arrive in running order and join the queue's
// in-order run; with random delays most of them go to its heap.
class QueuedLooper {
 public:
  QueuedLooper(int64_t count, bool random_delays)
      : looper_thread("bench.queued", false), looper(looper_thread.GetLooper()) {
    std::promise<void> filled;
    looper->PostDelayedTask(
        [&] {
          std::mt19937_64 random(7);
          ids.reserve(static_cast<size_t>(count));
          for (int64_t i = 0; i < count; ++i) {
            const uint64_t delay = 2 * kOneHourMs + (random_delays ? random() % kOneHourMs : 0);
            ids.push_back(looper->PostDelayedTask([] {}, delay, FROM_HERE));
          }
          filled.set_value();
        },
        0, FROM_HERE);
    filled.get_future().wait();
  }
  ~QueuedLooper() {
    looper->Terminate();
    looper_thread.Join();
  }

  Looper& Get() { return *looper; }
  // The ids of the queued messages, in the order they were posted.
  const std::vector<uint64_t>& Ids() const { return ids; }

 private:
  LooperThreadImpl looper_thread;
  std::shared_ptr<Looper> looper;
  std::vector<uint64_t> ids;
};

// Removals of messages picked at random from a million queued, from another thread, each timed
// alone; state.range(0) is 0 for a queue that holds them in its in-order run, 1 for one that
// holds most of them in its heap.
void BM_RemoveAtRandom(benchmark::State& state) {
  QueuedLooper queued(1'000'000, state.range(0) != 0);
  std::vector<uint64_t> ids = queued.Ids();
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(11));
  std::vector<double> samples;
  samples.reserve(ids.size());
  size_t next = 0;
  for (auto _ : state) {
    const uint64_t id = ids[next++ % ids.size()];
    const auto start = std::chrono::steady_clock::now();
    const bool removed = queued.Get().RemoveMessage(id);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(removed);
    samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  ReportMedianAndP99(state, samples);
  state.SetItemsProcessed(state.iterations());
}

// One take of state.range(0) messages that another thread posted to a looper that is never run,
// with delays spread over an hour (state.range(1) == 1) or all the same: the removal of the last
// of them takes the whole intake into the queue first. Only that removal is timed.
void BM_TakeIn(benchmark::State& state) {
  const int64_t count = state.range(0);
  const bool mixed = state.range(1) != 0;
  std::mt19937_64 random(3);
  for (auto _ : state) {
    auto looper = std::make_shared<base::threading::MessageLooperDefault>("bench.take", false);
    uint64_t last = 0;
    for (int64_t i = 0; i < count; ++i) {
      const uint64_t delay = kOneHourMs + (mixed ? random() % kOneHourMs : 0);
      last = looper->PostDelayedTask([] {}, delay, FROM_HERE);
    }
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(looper->RemoveMessage(last));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

constexpr int64_t kMessagesMeasured = 1'000'000;

// How many bytes the process grew by for each of kMessagesMeasured, since the last
// StartMeasure. Memory that the allocator holds free is handed back before each reading, so
// that the growth is what is in use, not what a vector left behind as it grew.
class GrowthPerMessage {
 public:
  void StartMeasure() {
    platform::ReturnFreeMemory();
    start = platform::CurrentResidentBytes();
  }
  double Bytes() const {
    platform::ReturnFreeMemory();
    // Signed: memory given back since the start reads as a shrink, not a huge growth.
    return static_cast<double>(static_cast<int64_t>(platform::CurrentResidentBytes()) -
                               static_cast<int64_t>(start)) /
           kMessagesMeasured;
  }

 private:
  uint64_t start = 0;
};

// Waits until the looper has run a task posted now: by then it has taken in what the calling
// thread posted before.
void WaitUntilTakenIn(Looper& looper) {
  std::promise<void> ran;
  looper.PostDelayedTask([&ran] { ran.set_value(); }, 0, FROM_HERE);
  ran.get_future().wait();
}

// The memory of a queued message: kMessagesMeasured messages due in hours, posted from the
// benchmark's thread to a running looper and taken into its queue, with the process's growth
// divided among them. state.range(0) names the post site: 0 by a short literal ("bench.cc"),
// 1 by FROM_HERE in this file (a base name of 22 characters), 2 by a path made at run time,
// which the looper must copy.
void BM_BytesPerQueuedMessage(benchmark::State& state) {
  const std::string runtime_path = std::string("bench/") + "bench.cc";
  for (auto _ : state) {
    LooperThreadImpl looper_thread("bench.memory", false);
    std::shared_ptr<Looper> looper = looper_thread.GetLooper();
    GrowthPerMessage growth;
    growth.StartMeasure();
    for (int64_t i = 0; i < kMessagesMeasured; ++i) {
      switch (state.range(0)) {
        case 0:
          looper->PostDelayedTask([] {}, kOneHourMs, Location(Location::BaseName{"bench.cc"}, 1));
          break;
        case 1:
          looper->PostDelayedTask([] {}, kOneHourMs, FROM_HERE);
          break;
        default:
          looper->PostDelayedTask([] {}, kOneHourMs, Location(runtime_path.c_str(), 1));
          break;
      }
    }
    WaitUntilTakenIn(*looper);
    state.counters["bytes_per_message"] = growth.Bytes();
    looper->Terminate();
    looper_thread.Join();
  }
}

// The same for a std::multimap from due time to std::function, the plainest delayed queue.
void BM_BytesPerMultimapEntry(benchmark::State& state) {
  for (auto _ : state) {
    GrowthPerMessage growth;
    growth.StartMeasure();
    std::multimap<int64_t, Task> queue;
    for (int64_t i = 0; i < kMessagesMeasured; ++i) queue.emplace(i, [] {});
    state.counters["bytes_per_message"] = growth.Bytes();
  }
}

// kMessagesMeasured messages posted behind one that is due in an hour, each removed again at
// once, on a running looper: what the process grew by, per message.
void BM_PostAndRemoveBehindDelayed(benchmark::State& state) {
  for (auto _ : state) {
    LooperThreadImpl looper_thread("bench.removed", false);
    std::shared_ptr<Looper> looper = looper_thread.GetLooper();
    looper->PostDelayedTask([] {}, kOneHourMs, FROM_HERE);
    WaitUntilTakenIn(*looper);
    GrowthPerMessage growth;
    growth.StartMeasure();
    for (int64_t i = 0; i < kMessagesMeasured; ++i) {
      looper->RemoveMessage(looper->PostDelayedTask([] {}, 2 * kOneHourMs, FROM_HERE));
    }
    WaitUntilTakenIn(*looper);
    state.counters["bytes_per_message"] = growth.Bytes();
    looper->Terminate();
    looper_thread.Join();
  }
}

BENCHMARK_TEMPLATE(BM_Throughput, LooperExecutor)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, UvQueueExecutor)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, AsioExecutor)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, LooperExecutor)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, UvQueueExecutor)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, AsioExecutor)->UseRealTime();
BENCHMARK(BM_PostIntoQueue)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_RemoveFromQueue)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_RemoveAtRandom)->ArgName("heap")->Arg(0)->Arg(1)->Iterations(20'000)->UseRealTime();
BENCHMARK(BM_TakeIn)
    ->ArgNames({"count", "mixed"})
    ->Args({10'000, 1})
    ->Args({30'000, 1})
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesPerQueuedMessage)
    ->ArgName("site")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesPerMultimapEntry)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostAndRemoveBehindDelayed)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
