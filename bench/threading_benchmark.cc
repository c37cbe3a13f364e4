// Cross-thread posting on the event-loop looper, side by side with two references: a plain
// libuv loop fed through a mutex-guarded queue and uv_async_send, and Boost.Asio's
// io_context. Also the cost of posting into and removing from a looper whose queue already
// holds many delayed messages.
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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/threading/looper.h"
#include "base/core/threading/looper_thread.h"
#include "base/core/threading/message_looper_default.h"

namespace {

using base::threading::Looper;
using base::threading::LooperThreadImpl;
using Task = std::function<void()>;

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

// Tasks posted with delay 0 by state.range(0) threads, counted once they have all run.
template <typename Executor>
void BM_Throughput(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  Executor executor;
  std::atomic<int> remaining = 0;
  PosterThreads threads(posters, [&] {
    for (int i = 0; i < kTasksPerIteration / posters; ++i) {
      executor.Post([&remaining] { remaining.fetch_sub(1, std::memory_order_relaxed); });
    }
  });
  for (auto _ : state) {
    remaining.store(kTasksPerIteration);
    threads.Release();
    while (remaining.load(std::memory_order_acquire) != 0) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kTasksPerIteration);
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
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  }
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

BENCHMARK_TEMPLATE(BM_Throughput, LooperExecutor)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, UvQueueExecutor)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, AsioExecutor)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, LooperExecutor)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, UvQueueExecutor)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, AsioExecutor)->UseRealTime();
BENCHMARK(BM_PostIntoQueue)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_RemoveFromQueue)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);

}  // namespace
