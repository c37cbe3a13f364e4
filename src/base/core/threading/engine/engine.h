// The engine: the process-wide set of numbered looper threads and the watchdog. InitEngine,
// on the host's thread, makes that thread looper 1 (".main", a window looper), starts the
// looper threads 2 ".io", 3 ".worker", 4 ".file", 5 ".isolatework" (isolate) and 7
// ".whiteboard" as its configuration switches them on, and always a ".watchdog" thread whose
// looper is the watchdog's monitor looper. UnInitEngine, on that same thread, stops them all.
//
// InitEngine and UnInitEngine belong to the host's one thread. Called on several threads at
// once they take turns, each doing its work or nothing. The lookups may be called on any
// thread at any time: while the engine is down or stopping they answer EmptyLooper and 0.
#ifndef SRC_BASE_CORE_THREADING_ENGINE_ENGINE_H_
#define SRC_BASE_CORE_THREADING_ENGINE_ENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/watchdog/watchdog_impl.h"

namespace base::threading {

class LooperThread;

// The engine's configuration; the defaults are those the module's Init uses.
struct EngineConfig {
  bool with_main_looper = true;
  bool with_io_looper = true;
  bool with_worker_looper = true;
  bool with_file_looper = true;
  bool with_isolatework_looper = true;
  bool with_whiteboard_looper = true;
  int32_t thread_pool_size = 4;
};

// Owns the engine's new looper threads and the watchdog. Made by InitEngine with the engine
// mutex held; destroyed by UnInitEngine without it.
class LooperThreadHost {
 public:
  // Makes the calling thread a looper thread, starts the switched-on looper threads one after
  // another and the watchdog thread, and makes the watchdog on the latter's looper.
  LooperThreadHost(const std::string& name, const EngineConfig& config);
  // Terminates every numbered looper in id order, joins and destroys the threads it started
  // in id order, then the watchdog thread, clears the calling thread's slots unless it is a
  // looper thread other than the wrapper made here, and releases the watchdog last.
  virtual ~LooperThreadHost();

  LooperThreadHost(const LooperThreadHost&) = delete;
  LooperThreadHost& operator=(const LooperThreadHost&) = delete;

  // The looper of id, or EmptyLooper. Called with the engine mutex held.
  std::shared_ptr<Looper> LooperOf(int32_t id);
  // The id of looper among the numbered loopers, or 0. Called with the engine mutex held.
  int32_t IdOf(const std::shared_ptr<Looper>& looper);
  // Looper 1 when it stays behind in its thread's slot once this host is destroyed, as on any
  // thread but the one that made it; null otherwise. Its owner's thread, the one that will
  // destroy this host.
  std::shared_ptr<Looper> MainLooperLeftBehind();
  std::shared_ptr<Watchdog> GetWatchdog();
  // The threads this host started, the watchdog's included: those its destruction joins.
  std::vector<const LooperThread*> StartedThreads();

 private:
  std::unique_ptr<LooperThread> watchdog_thread;
  std::shared_ptr<Watchdog> watchdog;
  // Ascending by id. Id 1 is owned by its thread's slot; the others by owned_threads.
  std::map<int32_t, LooperThread*> threads;
  std::map<int32_t, std::unique_ptr<LooperThread>> owned_threads;
  // The wrapper made for the calling thread, or null when that thread already was a looper
  // thread; owned by that thread's slot.
  LooperThread* main_wrapper = nullptr;
};

// Starts the engine named name on the calling thread. Sets the thread-pool size every time;
// while the engine is up it changes nothing else. A main looper that an engine stopped on
// another thread left in this thread's slot is replaced by a new one. While another thread
// starts or stops the engine, waits for it to finish first. On one of the engine's own new
// looper threads, which a stop joins, it only sets the thread-pool size.
void InitEngine(const std::string& name, const EngineConfig& config);
// Stops the engine; call it on the thread that called InitEngine. Does nothing while the engine
// is down, also once a stop on another thread that it waited for has taken it down. Refused,
// with a level-1 record, on one of the engine's own new looper threads, which cannot join
// themselves. On another thread, looper 1 is terminated but its looper thread stays with the
// slot that owns it.
void UnInitEngine();

// The looper of id, or EmptyLooper (with a level-3 record while the engine is down).
std::shared_ptr<Looper> LooperById(int32_t id);
// LooperById(1).
std::shared_ptr<Looper> MainLooper();
// The id of looper among the numbered loopers; 0 for any other (with a level-6 record while
// the engine is down).
int32_t IdFromLooper(std::shared_ptr<Looper> looper);
// IdFromLooper(Looper::Current()), kept for the calling thread while the engine stays up.
int32_t IdOfCurrentLooper();
// The lookups through which a watchdog finds the engine's loopers: LooperById and
// IdOfCurrentLooper, records and all. The engine makes its own watchdog with them.
WatchdogImpl::LooperLookup EngineLooperLookup();
// The engine's watchdog; null while the engine is down.
std::shared_ptr<Watchdog> EngineWatchdog();

// The event-loop library's thread-pool size setting: 1 until set. Setting it also sets the
// library's pool size by the rule of ThreadPoolThreadCount, through the environment, as long
// as the pool has not started: once a thread of the pool is seen, the pool keeps its size
// and the environment is left as it is.
void SetThreadPoolSize(int32_t count);
int32_t GetThreadPoolSize();
// The pool's number of threads for a setting: read as unsigned 32-bit, 0 gives 4, and values
// above 1024 give 1024.
uint32_t ThreadPoolThreadCount(int32_t setting);

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_ENGINE_ENGINE_H_
