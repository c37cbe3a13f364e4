// Looper: a queue of work bound to one thread. Every component that hands work to another
// thread posts a task with the Location of its post site, at once or after a delay, and gets a
// 64-bit message id with which it can remove the message again; 0 means refused, dropped or
// run at once. Loopers are made through std::make_shared and held by shared references; every
// operation of the interface may be called on any thread unless its comment says otherwise.
//
// Message is the queued unit of work, RunnableMessageImpl its one implementation (a task and
// the text of its Location). EmptyLooperImpl is the null looper: lookups that find no looper
// hand out the process-wide EmptyLooper, so posts to a missing looper are dropped quietly.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/core/threading/primitives/location.h"

namespace base {

// Work handed to a looper: a callable with no arguments and no result. Must not be empty.
using Task = std::function<void()>;

// The posting half of a looper.
class RunnableExecutor {
 public:
  virtual ~RunnableExecutor() = default;

  // Runs the task at once when called on the executor's own thread and returns 0; otherwise
  // queues it with delay 0 and returns its message id (0 when refused).
  virtual uint64_t PostOrRunTask(Task task, threading::Location location) = 0;
  // Queues the task to run after delay_ms; returns its message id, 0 when refused. Task and
  // location are consumed whatever the outcome.
  virtual uint64_t PostDelayedTask(Task task, uint64_t delay_ms, threading::Location location) = 0;
  // Removes the queued message with this id unrun; true when one was removed. A message
  // already taken out for running cannot be removed.
  virtual bool RemoveMessage(uint64_t id) = 0;
};

namespace threading {

class Message;
class Watchdog;

class Looper : public RunnableExecutor, public std::enable_shared_from_this<Looper> {
 public:
  ~Looper() override = default;

  // The looper's name, owned by the looper and valid while it lives.
  virtual const char* GetName() = 0;
  // The loop object of the looper's platform (event loop, window, strategy's handle); null
  // where there is none.
  virtual void* GetPlatformHandle() = 0;
  // Drives the looper on the calling thread until it is told to stop, then drains and closes
  // it. The looper's thread only.
  virtual void Run() = 0;
  // Runs the messages whose due time has passed: the entry point of every wake-up. The
  // looper's thread only.
  virtual void RunDueMessages() = 0;
  // Asks the looper to stop; later posts are refused. Repeated calls do nothing.
  virtual void Terminate() = 0;
  // Whether this is an isolate looper, one whose thread may not post to the main looper.
  virtual bool IsIsolate() = 0;
  // Hands the looper the watchdog that hears about each message it takes from its queue. The
  // looper keeps it weakly.
  virtual void SetWatchdog(std::shared_ptr<Watchdog> watchdog) = 0;
  // Queues a message to run after delay_ms; returns its id, 0 when refused.
  virtual uint64_t PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) = 0;

  // The calling thread's looper, or EmptyLooper when the thread is not a looper thread.
  // Empty only on a new looper thread between its registration and the making of its looper.
  static std::shared_ptr<Looper> Current();
};

// A unit of queued work. Made through std::make_shared; run on its looper's thread only.
class Message : public std::enable_shared_from_this<Message> {
 public:
  virtual ~Message() = default;

  // Nothing in the module reads these two.
  virtual int32_t GetCode() = 0;
  virtual int64_t GetValue() = 0;
  // Does the message's work, on the looper's thread.
  virtual void Run() = 0;
  // The message's name as used in watchdog reports; valid while the message lives.
  virtual const char* GetName() = 0;
};

// A posted task, named by the text form of its post site ("file:line").
class RunnableMessageImpl : public Message {
 public:
  RunnableMessageImpl(Task task, const Location& location);
  ~RunnableMessageImpl() override = default;

  RunnableMessageImpl(const RunnableMessageImpl&) = delete;
  RunnableMessageImpl& operator=(const RunnableMessageImpl&) = delete;

  // -1.
  int32_t GetCode() override;
  // 0.
  int64_t GetValue() override;
  void Run() override;
  const char* GetName() override;

 private:
  std::string name;
  Task task;
};

// The null looper: drops every post (result 0), answers true to every RemoveMessage and is
// named "empty". Holds no state that changes, so any number of threads may use it at once.
class EmptyLooperImpl : public Looper {
 public:
  EmptyLooperImpl() = default;
  ~EmptyLooperImpl() override = default;

  EmptyLooperImpl(const EmptyLooperImpl&) = delete;
  EmptyLooperImpl& operator=(const EmptyLooperImpl&) = delete;

  uint64_t PostOrRunTask(Task task, Location location) override;
  uint64_t PostDelayedTask(Task task, uint64_t delay_ms, Location location) override;
  bool RemoveMessage(uint64_t id) override;
  const char* GetName() override;
  void* GetPlatformHandle() override;
  void Run() override;
  void RunDueMessages() override;
  void Terminate() override;
  bool IsIsolate() override;
  void SetWatchdog(std::shared_ptr<Watchdog> watchdog) override;
  uint64_t PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) override;
};

// Makes a new EmptyLooperImpl as a shared Looper; used once, to fill EmptyLooper.
std::shared_ptr<Looper> MakeEmptyLooper();

// The process-wide null looper, made while the module is loaded and released at unload.
extern const std::shared_ptr<Looper> EmptyLooper;

}  // namespace threading
}  // namespace base

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_H_
