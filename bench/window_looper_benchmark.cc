// Messages per second through the window-message layer and through the window looper, each
// dispatched the way a host does (GetMessage, DispatchMessage). One benchmark thread is the
// dispatching thread; where a second thread posts, it runs while the first dispatches.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/loopers/message_looper_win.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "platform/window_messages.h"

namespace {

using base::threading::MessageLooperWin;

constexpr char kLayerClass[] = "window_looper_benchmark.layer";

intptr_t CountingProcedure(platform::WindowHandle, uint32_t, uintptr_t wparam, intptr_t) {
  ++*reinterpret_cast<int64_t*>(wparam);
  return 0;
}

platform::WindowHandle MakeLayerWindow() {
  platform::WindowClass window_class{};
  window_class.size = sizeof(window_class);
  window_class.procedure = &CountingProcedure;
  window_class.instance = platform::ProcessInstance();
  window_class.class_name = kLayerClass;
  platform::RegisterWindowClass(&window_class);
  return platform::CreateWindow(kLayerClass, platform::kMessageParent, platform::ProcessInstance());
}

// The layer alone: post, get and dispatch on one thread.
void BM_LayerPostGetDispatch(benchmark::State& state) {
  platform::WindowHandle window = MakeLayerWindow();
  int64_t dispatched = 0;
  platform::WindowMessage message{};
  for (auto _ : state) {
    platform::PostMessage(window, platform::kUserMessage, reinterpret_cast<uintptr_t>(&dispatched),
                          0);
    platform::GetMessage(&message);
    platform::DispatchMessage(&message);
  }
  platform::DestroyWindow(window);
  state.SetItemsProcessed(dispatched);
}
BENCHMARK(BM_LayerPostGetDispatch);

// The layer with a posting thread: messages cross from the poster to the dispatcher.
void BM_LayerCrossThread(benchmark::State& state) {
  platform::WindowHandle window = MakeLayerWindow();
  int64_t dispatched = 0;
  const auto batch = static_cast<int64_t>(state.range(0));
  platform::WindowMessage message{};
  for (auto _ : state) {
    std::thread poster([&] {
      for (int64_t i = 0; i < batch; ++i) {
        platform::PostMessage(window, platform::kUserMessage,
                              reinterpret_cast<uintptr_t>(&dispatched), 0);
      }
    });
    for (int64_t i = 0; i < batch; ++i) {
      platform::GetMessage(&message);
      platform::DispatchMessage(&message);
    }
    poster.join();
  }
  platform::DestroyWindow(window);
  state.SetItemsProcessed(dispatched);
}
BENCHMARK(BM_LayerCrossThread)->Arg(1000)->UseRealTime();

// Makes the calling thread a looper thread of a window looper for the benchmark's length.
class WindowLooperThread {
 public:
  WindowLooperThread() : looper(std::make_shared<MessageLooperWin>("window_looper_benchmark")) {
    base::threading::EnsureThreadSlots();
    base::threading::SetThreadSlot(base::threading::kLooperThreadSlot,
                                   new base::threading::LooperThreadImpl(looper),
                                   &base::threading::DeleteLooperThread);
  }
  // The final pass of Run ends the looper and releases what is still queued.
  ~WindowLooperThread() {
    looper->Run();
    looper.reset();
    base::threading::ClearThreadSlots();
  }

  std::shared_ptr<base::threading::Looper> looper;
};

// Dispatches until count tasks have run.
void DispatchUntil(const std::atomic<int64_t>& ran, int64_t count) {
  platform::WindowMessage message{};
  while (ran.load(std::memory_order_relaxed) < count && platform::GetMessage(&message)) {
    platform::DispatchMessage(&message);
  }
}

// Tasks posted from another thread with delay 0: one posted wake-up message per task run.
void BM_WindowLooperCrossThread(benchmark::State& state) {
  WindowLooperThread thread;
  std::atomic<int64_t> ran = 0;
  const auto batch = static_cast<int64_t>(state.range(0));
  int64_t total = 0;
  for (auto _ : state) {
    std::thread poster([&] {
      for (int64_t i = 0; i < batch; ++i) {
        thread.looper->PostDelayedTask([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }, 0,
                                       FROM_HERE);
      }
    });
    total += batch;
    DispatchUntil(ran, total);
    poster.join();
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_WindowLooperCrossThread)->Arg(1000)->UseRealTime();

// A backlog queued on the looper's own thread, then worked off by the host's dispatch.
void BM_WindowLooperBacklog(benchmark::State& state) {
  WindowLooperThread thread;
  std::atomic<int64_t> ran = 0;
  const auto batch = static_cast<int64_t>(state.range(0));
  int64_t total = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) {
      thread.looper->PostDelayedTask([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }, 0,
                                     FROM_HERE);
    }
    total += batch;
    DispatchUntil(ran, total);
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_WindowLooperBacklog)->Arg(1000)->UseRealTime();

}  // namespace
