#include "base/core/threading/engine/engine.h"

#include <uv.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/loopers/looper_thread_sites.h"
#include "base/core/threading/loopers/message_looper_impl.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "base/core/threading/watchdog/watchdog_impl.h"
#include "base/log/statement/log_statement.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/thread_census.h"

namespace base::threading {
namespace {

constexpr uint32_t kDefaultPoolThreads = 4;
constexpr uint32_t kMaxPoolThreads = 1024;

// The engine's state: the mutex is made once and never freed, so a lookup racing with the end
// of UnInitEngine never touches a freed mutex; up stands for the mutex's existence, the sign
// that the engine is up.
struct EngineState {
  // Held by InitEngine and UnInitEngine for all of their work, so that starts and stops called
  // on several threads take turns. Taken before mutex, and never by the lookups. Recursive, so
  // that a start or stop reached again from inside one on the same thread finds the engine
  // starting or stopping and does nothing.
  RecursiveMutex start_stop_mutex;
  RecursiveMutex mutex;
  std::atomic<bool> up = false;
  // Moved on every start and stop, so that what threads keep of a lookup knows when it is
  // stale.
  std::atomic<uint64_t> generation = 0;
  std::unique_ptr<LooperThreadHost> host GUARDED_BY(mutex);
  // The threads that the engine up or stopping has started, from the end of its start to the
  // end of its stop: a stop joins them, so a start or stop called on one of them must not wait
  // for start_stop_mutex.
  std::vector<const LooperThread*> started_threads GUARDED_BY(mutex);
  // The main loopers of engines stopped on another thread than the one that started them:
  // terminated, yet still in their thread's slot, which only that thread can clear.
  std::vector<std::weak_ptr<Looper>> left_behind GUARDED_BY(mutex);
};

EngineState& Engine() {
  static EngineState* state = new EngineState;
  return *state;
}

std::atomic<int32_t> thread_pool_size = 1;
// Keeps the writes of the setting and of the environment in step when several threads set it.
Mutex thread_pool_size_mutex;

struct NumberedLooper {
  int32_t id;
  const char* suffix;
  bool EngineConfig::*with;
  bool isolate;
};

constexpr NumberedLooper kNewLoopers[] = {
    {2, ".io", &EngineConfig::with_io_looper, false},
    {3, ".worker", &EngineConfig::with_worker_looper, false},
    {4, ".file", &EngineConfig::with_file_looper, false},
    {5, ".isolatework", &EngineConfig::with_isolatework_looper, true},
    {7, ".whiteboard", &EngineConfig::with_whiteboard_looper, false},
};

// Whether looper_thread is the wrapper of a main looper that a stopped engine left behind.
bool IsLeftBehind(LooperThread* looper_thread) REQUIRES(Engine().mutex) {
  std::vector<std::weak_ptr<Looper>>& left_behind = Engine().left_behind;
  std::erase_if(left_behind, [](const std::weak_ptr<Looper>& looper) { return looper.expired(); });
  std::shared_ptr<Looper> looper = looper_thread->GetLooper();
  for (const std::weak_ptr<Looper>& left : left_behind) {
    if (left.lock() == looper) return true;
  }
  return false;
}

// Makes the calling thread a looper thread around a platform looper named name + ".main"
// unless it already is one; a main looper left behind by an engine stopped elsewhere is
// replaced, as it is terminated for good. Returns the wrapper it made, owned by the slot, or
// null.
LooperThread* SetupMainLooperThread(const std::string& name) REQUIRES(Engine().mutex) {
  LooperThread* current = LooperThread::Current();
  if (current != nullptr && !IsLeftBehind(current)) return nullptr;
  EnsureThreadSlots();
  std::string main_name = name + ".main";
  auto* wrapper = new LooperThreadImpl(CreatePlatformLooper(main_name.c_str()));
  // Destroys the wrapper left behind, if there was one.
  SetThreadSlot(kLooperThreadSlot, wrapper, DeleteLooperThread);
  return wrapper;
}

// Marks looper as the main looper, or takes the mark back, for the isolate rule that the
// message loopers apply; other loopers (EmptyLooper) apply none.
void MarkMainLooper(const std::shared_ptr<Looper>& looper, bool marked) {
  if (auto* message_looper = dynamic_cast<MessageLooperImpl*>(looper.get())) {
    message_looper->SetIsMainLooper(marked);
  }
}

// Whether the calling thread is one that the engine up or stopping has started.
bool OnThreadOfTheEngine() {
  EngineState& engine = Engine();
  LooperThread* current = LooperThread::Current();
  if (current == nullptr) return false;
  RecursiveMutexLock lock(engine.mutex);
  return std::find(engine.started_threads.begin(), engine.started_threads.end(), current) !=
         engine.started_threads.end();
}

}  // namespace

// Made with the engine mutex held (a constructor is not checked for it).
LooperThreadHost::LooperThreadHost(const std::string& name, const EngineConfig& config) {
  main_wrapper = SetupMainLooperThread(name);
  if (config.with_main_looper) threads[1] = LooperThread::Current();
  for (const NumberedLooper& numbered : kNewLoopers) {
    if (!(config.*numbered.with)) continue;
    auto looper_thread =
        std::make_unique<LooperThreadImpl>(name + numbered.suffix, numbered.isolate);
    if (looper_thread->GetLooper() == nullptr) {
      BASE_LOG_SITE(log::kFault, looper_thread_sites::kLooperNotStarted)
          << "looper thread not started:" << name << numbered.suffix;
      continue;
    }
    threads[numbered.id] = looper_thread.get();
    owned_threads[numbered.id] = std::move(looper_thread);
  }
  watchdog_thread = std::make_unique<LooperThreadImpl>(name + ".watchdog", false);
  std::shared_ptr<Looper> monitor_looper = watchdog_thread->GetLooper();
  if (monitor_looper == nullptr) {
    BASE_LOG_SITE(log::kFault, looper_thread_sites::kWatchdogThreadNotStarted)
        << "looper thread not started:" << name << ".watchdog";
    monitor_looper = EmptyLooper;
  }
  watchdog = WatchdogImpl::Create(std::move(monitor_looper), EngineLooperLookup());
}

LooperThreadHost::~LooperThreadHost() {
  // Every numbered looper is told to stop before any thread is waited for.
  for (const auto& [id, looper_thread] : threads) looper_thread->GetLooper()->Terminate();
  // Only the threads started here are joined; looper 1 belongs to its thread's slot.
  for (auto& [id, looper_thread] : owned_threads) {
    looper_thread->Join();
    looper_thread.reset();
  }
  if (std::shared_ptr<Looper> monitor_looper = watchdog_thread->GetLooper()) {
    monitor_looper->Terminate();
  }
  watchdog_thread->Join();
  watchdog_thread.reset();
  // The thread made looper 1 here releases it with its slots. A thread that was a looper
  // thread of its own before keeps its slots, which its owner clears.
  LooperThread* current = LooperThread::Current();
  if (current == nullptr || current == main_wrapper) ClearThreadSlots();
  threads.clear();
  owned_threads.clear();
  watchdog.reset();
}

std::shared_ptr<Looper> LooperThreadHost::LooperOf(int32_t id) {
  auto it = threads.find(id);
  if (it == threads.end()) return EmptyLooper;
  std::shared_ptr<Looper> looper = it->second->GetLooper();
  return looper != nullptr ? looper : EmptyLooper;
}

int32_t LooperThreadHost::IdOf(const std::shared_ptr<Looper>& looper) {
  for (const auto& [id, looper_thread] : threads) {
    if (looper_thread->GetLooper() == looper) return id;
  }
  return 0;
}

std::shared_ptr<Looper> LooperThreadHost::MainLooperLeftBehind() {
  if (main_wrapper == nullptr || LooperThread::Current() == main_wrapper) return nullptr;
  return main_wrapper->GetLooper();
}

std::shared_ptr<Watchdog> LooperThreadHost::GetWatchdog() { return watchdog; }

std::vector<const LooperThread*> LooperThreadHost::StartedThreads() {
  std::vector<const LooperThread*> started;
  for (const auto& [id, owned] : owned_threads) started.push_back(owned.get());
  started.push_back(watchdog_thread.get());
  return started;
}

void InitEngine(const std::string& name, const EngineConfig& config) {
  SetThreadPoolSize(config.thread_pool_size);
  EngineState& engine = Engine();
  // The engine is up or stopping; waiting for a stop that joins this very thread would never
  // end.
  if (OnThreadOfTheEngine()) return;
  RecursiveMutexLock start_stop(engine.start_stop_mutex);
  if (engine.up.load()) return;
  RecursiveMutexLock lock(engine.mutex);
  engine.up.store(true);
  engine.host = std::make_unique<LooperThreadHost>(name, config);
  // Marked as MainLooper starts to give it, under the mutex that MainLooper takes.
  MarkMainLooper(engine.host->LooperOf(1), true);
  engine.started_threads = engine.host->StartedThreads();
  engine.generation.fetch_add(1);
}

void UnInitEngine() {
  EngineState& engine = Engine();
  if (!engine.up.load()) return;
  if (OnThreadOfTheEngine()) {
    // Such a thread would have to join itself.
    BASE_LOG_SITE(log::kFault, looper_thread_sites::kUnInitRefused)
        << "UnInitEngine refused on an engine looper thread";
    return;
  }
  RecursiveMutexLock start_stop(engine.start_stop_mutex);
  std::unique_ptr<LooperThreadHost> host;
  {
    RecursiveMutexLock lock(engine.mutex);
    // Stopped by the stop that this one waited for, or being started or stopped further up
    // this thread's own stack.
    if (engine.host == nullptr) return;
    host = std::move(engine.host);
    // From here on MainLooper gives EmptyLooper: looper 1 is no longer the main looper, also
    // when it stays behind in its thread's slot.
    MarkMainLooper(host->LooperOf(1), false);
    engine.generation.fetch_add(1);
  }
  std::weak_ptr<Looper> left_behind = host->MainLooperLeftBehind();
  // Destroyed without the mutex, so that stopping threads can still look loopers up.
  host.reset();
  {
    RecursiveMutexLock lock(engine.mutex);
    if (!left_behind.expired()) engine.left_behind.push_back(std::move(left_behind));
    engine.started_threads.clear();
  }
  engine.up.store(false);
}

std::shared_ptr<Looper> LooperById(int32_t id) {
  EngineState& engine = Engine();
  if (!engine.up.load()) {
    BASE_LOG_SITE(log::kError, looper_thread_sites::kEngineNotInit) << "engine not init";
    return EmptyLooper;
  }
  RecursiveMutexLock lock(engine.mutex);
  if (engine.host == nullptr) return EmptyLooper;
  return engine.host->LooperOf(id);
}

std::shared_ptr<Looper> MainLooper() { return LooperById(1); }

int32_t IdFromLooper(std::shared_ptr<Looper> looper) {
  EngineState& engine = Engine();
  if (!engine.up.load()) {
    BASE_LOG_SITE(log::kInfo, looper_thread_sites::kHostMutexNull) << "host mutex is nullptr";
    return 0;
  }
  RecursiveMutexLock lock(engine.mutex);
  if (engine.host == nullptr) return 0;
  return engine.host->IdOf(looper);
}

int32_t IdOfCurrentLooper() {
  struct Cached {
    uint64_t generation = 0;
    LooperThread* looper_thread = nullptr;
    int32_t id = 0;
  };
  // Asked twice for every message a watchdog hears of; a thread's looper thread, and so its
  // id, stays the same for as long as the engine does.
  thread_local Cached cached;
  EngineState& engine = Engine();
  LooperThread* current = LooperThread::Current();
  const uint64_t generation = engine.generation.load();
  if (engine.up.load() && cached.generation == generation && generation != 0 &&
      cached.looper_thread == current) {
    return cached.id;
  }
  const int32_t id = IdFromLooper(Looper::Current());
  if (engine.up.load() && engine.generation.load() == generation) {
    cached = Cached{generation, current, id};
  }
  return id;
}

WatchdogImpl::LooperLookup EngineLooperLookup() {
  return WatchdogImpl::LooperLookup{&LooperById, &IdOfCurrentLooper};
}

std::shared_ptr<Watchdog> EngineWatchdog() {
  EngineState& engine = Engine();
  if (!engine.up.load()) return nullptr;
  RecursiveMutexLock lock(engine.mutex);
  if (engine.host == nullptr) return nullptr;
  return engine.host->GetWatchdog();
}

void SetThreadPoolSize(int32_t count) {
  MutexLock lock(thread_pool_size_mutex);
  thread_pool_size.store(count);
  // The library reads this once, when its pool starts on the first work queued to it. Other
  // threads may be reading the environment at any time, which writing it races with, so it
  // is written only when that can still matter: when the value changes, and while none of
  // the pool's threads can be seen waiting for work in the library.
  std::string value = std::to_string(ThreadPoolThreadCount(count));
  char current[16];
  size_t size = sizeof(current);
  if (uv_os_getenv("UV_THREADPOOL_SIZE", current, &size) == 0 && value == current) return;
  if (platform::AnyThreadWaitsOnModuleData(reinterpret_cast<const void*>(&uv_queue_work))) return;
  uv_os_setenv("UV_THREADPOOL_SIZE", value.c_str());
}

int32_t GetThreadPoolSize() { return thread_pool_size.load(); }

uint32_t ThreadPoolThreadCount(int32_t setting) {
  uint32_t count = static_cast<uint32_t>(setting);
  if (count == 0) return kDefaultPoolThreads;
  return count > kMaxPoolThreads ? kMaxPoolThreads : count;
}

}  // namespace base::threading
