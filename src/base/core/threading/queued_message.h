// QueuedMessage: one message of a looper from its post until it has run or been dropped: its
// key, its work and its links in the looper's structures. A node comes from its looper's
// MessagePool and goes back there, cleared, so that posting and running do not go through the
// general allocator. At any time a node is in one place: the pool's free list, the looper's
// intake, its queue, or a pass that has taken it out to run. A message that a pass has taken out
// (staged) stays findable by id until the pass has run it, so that it can still be removed.
#ifndef SRC_BASE_CORE_THREADING_QUEUED_MESSAGE_H_
#define SRC_BASE_CORE_THREADING_QUEUED_MESSAGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/core/threading/looper.h"

namespace base::threading {

// The queue's key: messages run in ascending due time; at equal due times in ascending id.
struct MessageKey {
  uint64_t id;
  // Steady-clock nanoseconds.
  int64_t due;

  bool operator<(const MessageKey& other) const {
    if (due != other.due) return due < other.due;
    return id < other.id;
  }
};

struct QueuedMessage {
  // Where the node stands in its queue's running order.
  enum class Place : uint8_t {
    kNone,  // not in running order: in the pool, the intake, or staged by a pass
    kHeap,  // in the queue's heap, at position
    kRun,   // in the queue's run of messages that arrived in running order, at position
  };

  // The intake's and the pool's link.
  QueuedMessage* next = nullptr;
  MessageKey key{0, 0};
  Place place = Place::kNone;
  // Its place in the heap, or its place in the run counted from the run's start.
  size_t position = 0;
  // Set by whichever of a pass and RemoveMessage takes a staged message first.
  std::atomic<bool> claimed = false;

  // The work: a posted task with the texts of its post site, or a Message of the interface.
  Task task;
  std::string file;
  int32_t line = 0;
  std::string extra;
  std::shared_ptr<Message> message;
  // The name the watchdog hears, made only when it listens; keeps its storage for the next
  // message that uses the node.
  std::string name;

  // The message's name: the Message's own, or the post site's text form ("file:line", then
  // "|extra"), made here. Valid until the node is cleared.
  const char* Name();
  // Does the message's work.
  void Run();
  // Releases the work and what it holds; the texts keep their storage.
  void ClearWork();
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_QUEUED_MESSAGE_H_
