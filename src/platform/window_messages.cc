/*
 * Gives each thread a message queue and lets other threads reach it through a process-wide
 * registry that maps window handles to queues. Posting and timer calls look up the queue, change
 * it under its mutex and wake its owner; the owner retrieves messages from its own queue and
 * dispatches them to procedures with no lock held. A window is recorded both in the registry and
 * in its queue, so code that found a queue checks again under the queue's lock that the window
 * still exists. Failures leave an error code in a thread-local variable.
 */
#include "platform/window_messages.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A successful call does not reset this, so it means something only right after a call that
// reported failure.
thread_local uint32_t g_last_error = 0;

// Records the error and passes the result through, so a failing path fits in one return statement.
template <typename T>
T Fail(uint32_t error, T result) {
  g_last_error = error;
  return result;
}

uintptr_t IdOf(WindowHandle window) { return static_cast<uintptr_t>(window); }

// A timer is identified by window and id together, so two windows may use the same id.
struct Timer {
  uintptr_t window;
  uintptr_t id;
  Clock::duration interval;
  Clock::time_point due;
  TimerProcedure procedure;
};

// One thread's queue with the windows that thread owns. Reached from other threads through
// the registry; everything in it is guarded by mutex.
struct ThreadQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uintptr_t, WindowProcedure> windows;  // written under mutex
  std::deque<WindowMessage> posted;                        // written under mutex
  std::vector<Timer> timers;                               // written under mutex
  // One slot, not a queue: a second PostQuitMessage before the first is retrieved replaces the
  // exit code.
  std::optional<int32_t> quit;                             // written under mutex
};

// Process-wide: window classes and which queue each window lives in. Lock order: the registry
// mutex may be held while a queue's mutex is taken, never the other way round.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::string, InstanceHandle>, WindowProcedure> classes;
  // Shared ownership keeps a queue alive for a thread that has just looked it up while the owning
  // thread ends.
  std::unordered_map<uintptr_t, std::shared_ptr<ThreadQueue>> windows;
  // Incremented before use, so the first handle is 1 and 0 stays free for kNullWindow.
  uintptr_t last_window = 0;
};

Registry& GetRegistry() {
  // Never destroyed: threads may still post or end while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<uint32_t> g_post_failure{0};

// The registry lock is released on return, so the window may be destroyed before the caller locks
// the queue. Callers that change the queue therefore check its windows again.
std::shared_ptr<ThreadQueue> FindQueue(WindowHandle window) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.windows.find(IdOf(window));
  if (it == registry.windows.end()) return nullptr;
  return it->second;
}

// Destroys the windows of a thread when it ends, as their owner is gone.
class QueueOwner {
 public:
  QueueOwner() : queue(std::make_shared<ThreadQueue>()) {}
  ~QueueOwner();
  QueueOwner(const QueueOwner&) = delete;
  QueueOwner& operator=(const QueueOwner&) = delete;

  std::shared_ptr<ThreadQueue> queue;
};

// Kept outside QueueOwner so that it can still be read after the owner's destructor has run, when
// other thread-local destructors may call into this layer.
thread_local bool t_queue_gone = false;

QueueOwner::~QueueOwner() {
  t_queue_gone = true;
  std::vector<uintptr_t> owned;
  {
    // The ids are copied out and this lock is released before the registry's is taken, which keeps
    // the lock order. In between, another thread can still find the queue, but its window check
    // fails there and it gets EBADF.
    std::lock_guard lock(queue->mutex);
    for (const auto& [id, procedure] : queue->windows) owned.push_back(id);
    queue->windows.clear();
    queue->posted.clear();
    queue->timers.clear();
  }
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  for (uintptr_t id : owned) registry.windows.erase(id);
}

// The calling thread's queue owner, made on first use; null once the thread's queue has been
// destroyed at its end.
QueueOwner* CurrentOwner() {
  if (t_queue_gone) return nullptr;
  thread_local QueueOwner owner;
  return &owner;
}

ThreadQueue* CurrentQueue() {
  QueueOwner* owner = CurrentOwner();
  return owner == nullptr ? nullptr : owner->queue.get();
}

// The next message of a queue, under its lock; nullopt when there is none now. Sets *wait_until
// to the earliest timer's due time when there is one.
std::optional<WindowMessage> NextMessage(ThreadQueue& queue, bool remove,
                                         std::optional<Clock::time_point>* wait_until) {
  // Posted messages hide the quit message, and both hide due timers, so a queue that never runs
  // empty delivers no timer messages.
  if (!queue.posted.empty()) {
    WindowMessage message = queue.posted.front();
    if (remove) queue.posted.pop_front();
    return message;
  }
  if (queue.quit) {
    // A negative exit code is sign-extended here; casting wparam back to int32_t restores it.
    WindowMessage message{kNullWindow, kQuitMessage, static_cast<uintptr_t>(*queue.quit), 0,
                          TickCount()};
    if (remove) queue.quit.reset();
    return message;
  }
  auto earliest = std::min_element(queue.timers.begin(), queue.timers.end(),
                                   [](const Timer& a, const Timer& b) { return a.due < b.due; });
  if (earliest == queue.timers.end()) {
    if (wait_until) wait_until->reset();
    return std::nullopt;
  }
  const Clock::time_point now = Clock::now();
  if (earliest->due > now) {
    if (wait_until) *wait_until = earliest->due;
    return std::nullopt;
  }
  WindowMessage message{WindowHandle{earliest->window}, kTimerMessage, earliest->id, 0,
                        TickCount()};
  // The next due time counts from retrieval, not from the old due time, so a late thread gets one
  // message instead of a burst. With an interval of 10 ms, a timer due at 100 but taken at 135 is
  // next due at 145.
  if (remove) earliest->due = now + earliest->interval;
  return message;
}

}  // namespace

uint32_t LastWindowError() { return g_last_error; }

uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

InstanceHandle ProcessInstance() {
  // The executable stays loaded for the life of the process, so one handle serves every call.
  static const InstanceHandle instance = dlopen(nullptr, RTLD_LAZY);
  return instance;
}

InstanceHandle ModuleInstance(const void* address) {
  Dl_info info;
  void* map = nullptr;
  if (address == nullptr || dladdr1(address, &info, &map, RTLD_DL_LINKMAP) == 0) return nullptr;
  // The loader's record of a module is also its handle, the one dlopen gives.
  return map;
}

bool RegisterWindowClass(const WindowClass* window_class) {
  if (window_class == nullptr || window_class->size != sizeof(WindowClass) ||
      window_class->procedure == nullptr || window_class->class_name == nullptr ||
      window_class->class_name[0] == '\0') {
    return Fail(EINVAL, false);
  }
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  // The key holds its own copy of the name, so the caller's string need not outlive the call. An
  // existing entry is left untouched.
  auto [it, inserted] = registry.classes.try_emplace(
      {window_class->class_name, window_class->instance}, window_class->procedure);
  if (!inserted) return Fail(it->second == window_class->procedure ? EEXIST : EBUSY, false);
  return true;
}

WindowHandle CreateWindow(const char* class_name, WindowHandle parent, InstanceHandle instance) {
  if (class_name == nullptr || parent != kMessageParent) return Fail(EINVAL, kNullWindow);
  Registry& registry = GetRegistry();
  // Held until the window is in both maps, so no other thread can look up a half-created window.
  // The queue's mutex is taken inside it, as the lock order allows.
  std::lock_guard lock(registry.mutex);
  auto found = registry.classes.find({class_name, instance});
  if (found == registry.classes.end()) return Fail(ENOENT, kNullWindow);
  QueueOwner* owner = CurrentOwner();
  if (owner == nullptr) return Fail(ESRCH, kNullWindow);
  const uintptr_t id = ++registry.last_window;
  {
    std::lock_guard queue_lock(owner->queue->mutex);
    owner->queue->windows.emplace(id, found->second);
  }
  registry.windows.emplace(id, owner->queue);
  return WindowHandle{id};
}

// The registry entry goes first, so new lookups fail at once. A thread that found the queue
// earlier may still post or set a timer until the queue's lock is taken below; the erasures then
// remove that too.
bool DestroyWindow(WindowHandle window) {
  std::shared_ptr<ThreadQueue> queue;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(IdOf(window));
    if (it == registry.windows.end()) return Fail(EBADF, false);
    // Taken out of the map before the erase, so the queue stays alive for the cleanup even if its
    // thread ends meanwhile.
    queue = std::move(it->second);
    registry.windows.erase(it);
  }
  const uintptr_t id = IdOf(window);
  std::lock_guard lock(queue->mutex);
  queue->windows.erase(id);
  std::erase_if(queue->timers, [id](const Timer& timer) { return timer.window == id; });
  std::erase_if(queue->posted,
                [window](const WindowMessage& message) { return message.window == window; });
  return true;
}

intptr_t DefaultWindowProcedure(WindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }

bool SetTimer(WindowHandle window, uintptr_t timer_id, uint32_t timeout, TimerProcedure procedure) {
  std::shared_ptr<ThreadQueue> queue = FindQueue(window);
  if (!queue) return Fail(EBADF, false);
  // A timeout of 0 becomes 10 ms, 25 stays 25, and 0xFFFFFFFF becomes 0x7FFFFFFF.
  const auto interval =
      std::chrono::milliseconds(std::clamp(timeout, kMinimumTimerInterval, kMaximumTimerInterval));
  const uintptr_t id = IdOf(window);
  {
    std::lock_guard lock(queue->mutex);
    if (!queue->windows.contains(id)) return Fail(EBADF, false);
    Timer timer{id, timer_id, interval, Clock::now() + interval, procedure};
    // Replacing overwrites the due time as well, so setting a timer again restarts its countdown.
    auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                           [&](const Timer& t) { return t.window == id && t.id == timer_id; });
    if (it == queue->timers.end()) {
      queue->timers.push_back(timer);
    } else {
      *it = timer;
    }
  }
  // The waiter sleeps until its earliest due time, which this timer may have moved.
  queue->wake.notify_all();
  return true;
}

bool KillTimer(WindowHandle window, uintptr_t timer_id) {
  std::shared_ptr<ThreadQueue> queue = FindQueue(window);
  if (!queue) return Fail(EBADF, false);
  const uintptr_t id = IdOf(window);
  std::lock_guard lock(queue->mutex);
  if (!queue->windows.contains(id)) return Fail(EBADF, false);
  // No wake-up is needed: a waiter sleeping for this timer wakes at the old due time, finds
  // nothing due and sleeps again.
  const size_t erased = std::erase_if(
      queue->timers, [&](const Timer& t) { return t.window == id && t.id == timer_id; });
  if (erased == 0) return Fail(EINVAL, false);
  return true;
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Tested before the window is looked up, so the forced error wins even for an invalid handle.
  if (const uint32_t error = g_post_failure.load(std::memory_order_relaxed); error != 0) {
    return Fail(error, false);
  }
  std::shared_ptr<ThreadQueue> queue = FindQueue(window);
  if (!queue) return Fail(EBADF, false);
  {
    std::lock_guard lock(queue->mutex);
    if (!queue->windows.contains(IdOf(window))) return Fail(EBADF, false);
    queue->posted.push_back({window, message, wparam, lparam, TickCount()});
  }
  queue->wake.notify_all();
  return true;
}

void SetPostMessageFailureForTesting(uint32_t error) {
  g_post_failure.store(error, std::memory_order_relaxed);
}

// Nothing is notified, because the only thread that waits on this queue is the one making this
// call. On an ending thread the call does nothing and records no error.
void PostQuitMessage(int32_t exit_code) {
  ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr) return;
  std::lock_guard lock(queue->mutex);
  queue->quit = exit_code;
}

bool GetMessage(WindowMessage* message) {
  if (message == nullptr) return Fail(EINVAL, false);
  ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr) return Fail(ESRCH, false);
  std::unique_lock lock(queue->mutex);
  for (;;) {
    // Declared inside the loop so that a due time from an earlier pass is not reused after its
    // timer is gone.
    std::optional<Clock::time_point> wait_until;
    if (std::optional<WindowMessage> next = NextMessage(*queue, true, &wait_until)) {
      *message = *next;
      // Both fields are tested because a program may post a message numbered kQuitMessage to a
      // real window; that one returns true like any other.
      return message->message != kQuitMessage || message->window != kNullWindow;
    }
    if (wait_until) {
      // The wait releases the lock while sleeping. Any wake-up, even a spurious one, just goes
      // round the loop and examines the queue again.
      queue->wake.wait_until(lock, *wait_until);
    } else {
      queue->wake.wait(lock);
    }
  }
}

bool PeekMessage(WindowMessage* message, bool remove) {
  if (message == nullptr) return Fail(EINVAL, false);
  ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr) return Fail(ESRCH, false);
  std::lock_guard lock(queue->mutex);
  std::optional<WindowMessage> next = NextMessage(*queue, remove, nullptr);
  // An empty queue is not an error, so LastWindowError keeps its earlier value.
  if (!next) return false;
  *message = *next;
  return true;
}

intptr_t DispatchMessage(const WindowMessage* message) {
  if (message == nullptr || message->window == kNullWindow) return Fail(EINVAL, intptr_t{0});
  ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr) return Fail(ESRCH, intptr_t{0});
  const uintptr_t id = IdOf(message->window);
  WindowProcedure procedure = nullptr;
  TimerProcedure timer_procedure = nullptr;
  {
    std::lock_guard lock(queue->mutex);
    // The lookup uses the calling thread's own windows, so a window owned by another thread is not
    // found and its procedure cannot run here.
    auto window = queue->windows.find(id);
    if (window != queue->windows.end()) procedure = window->second;
    if (procedure != nullptr && message->message == kTimerMessage) {
      auto timer = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
        return t.window == id && t.id == message->wparam;
      });
      // This also drops a message posted by hand with the number kTimerMessage if its wparam names
      // no timer of the window.
      if (timer == queue->timers.end()) return 0;
      timer_procedure = timer->procedure;
    }
  }
  if (procedure == nullptr) {
    // The registry tells the two cases apart: a window still listed there belongs to another
    // thread. The queue's lock is already released, as the lock order requires.
    return Fail(FindQueue(message->window) != nullptr ? EPERM : EBADF, intptr_t{0});
  }
  // Procedures run with no lock held: they post, set timers and destroy windows themselves.
  if (timer_procedure != nullptr) {
    timer_procedure(message->window, kTimerMessage, message->wparam, message->time);
    return 0;
  }
  return procedure(message->window, message->message, message->wparam, message->lparam);
}

}  // namespace platform
