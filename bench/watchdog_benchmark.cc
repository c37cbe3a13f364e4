// Cost per message of the watchdog: the same engine looper runs batches of queued empty
// messages, once unwatched and once watched by a looper checker with an observer (checks on). The
// difference per message is what watching adds: the looper id resolution and the registry lock of
// both events, and the checker's record of the message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

#include "base/core/threading/engine/engine.h"
#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/primitives/location.h"
#include "base/core/threading/watchdog/watchdog_impl.h"
#include "tests/support/silent_observer.h"

namespace base::threading {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kBatch = 1000;

// The engine and a watchdog whose monitor looper runs on a thread of its own.
class Engine {
 public:
  Engine() {
    EngineConfig config;
    InitEngine("calveroext", config);
    monitor_thread = std::make_unique<LooperThreadImpl>("watchdog_bench.monitor", false);
    watchdog = WatchdogImpl::Create(monitor_thread->GetLooper(), EngineLooperLookup());
  }
  ~Engine() {
    monitor_thread->GetLooper()->Terminate();
    monitor_thread->Join();
    monitor_thread.reset();
    watchdog.reset();
    UnInitEngine();
  }

  std::unique_ptr<LooperThreadImpl> monitor_thread;
  std::shared_ptr<WatchdogImpl> watchdog;
};

// Per iteration: holds the looper with a gate message, queues kBatch empty messages behind
// it, then times only the looper running them, from the gate's release to the last message.
void RunBatches(benchmark::State& state, int32_t looper_id, bool watched) {
  Engine engine;
  auto observer = std::make_shared<SilentObserver>();
  if (watched) engine.watchdog->AddLooperObserver(looper_id, observer);
  std::shared_ptr<Looper> looper = LooperById(looper_id);
  // Let the looper take the watchdog (handed over by a task on its own thread).
  {
    std::promise<void> ready;
    looper->PostDelayedTask([&ready] { ready.set_value(); }, 0, FROM_HERE);
    ready.get_future().wait();
  }
  for (auto _ : state) {
    std::promise<void> gate_reached;
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    std::promise<Clock::time_point> done;
    looper->PostDelayedTask(
        [&gate_reached, gate] {
          gate_reached.set_value();
          gate.wait();
        },
        0, FROM_HERE);
    gate_reached.get_future().wait();
    for (int64_t i = 1; i < kBatch; ++i) looper->PostDelayedTask([] {}, 0, FROM_HERE);
    looper->PostDelayedTask([&done] { done.set_value(Clock::now()); }, 0, FROM_HERE);
    const Clock::time_point start = Clock::now();
    open_gate.set_value();
    const Clock::time_point end = done.get_future().get();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["time_per_message"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (watched) engine.watchdog->RemoveLooperObserver(looper_id, observer);
}

void BM_MessagesUnwatched(benchmark::State& state) { RunBatches(state, 3, false); }
void BM_MessagesWatched(benchmark::State& state) { RunBatches(state, 3, true); }

BENCHMARK(BM_MessagesUnwatched)->UseManualTime();
BENCHMARK(BM_MessagesWatched)->UseManualTime();

}  // namespace
}  // namespace base::threading
