// MessageQueue: a looper's queued messages in running order (due time, then id), with an index
// by id so that a message can be found for removal without walking the queue.
//
// Most messages arrive in running order (posts with the same delay, one after another), so
// they join a run: a first-in, first-out vector that costs nothing to append to and to take
// from. A message that would come before the end of the run moves the few later ones at its
// end into a binary heap, or goes there itself behind more of them; heap nodes know their
// place in it, and the first message is the earlier of the two fronts. A
// message removed from the heap leaves it at once; one removed from the run is marked and held
// there until it reaches the front, and its node comes back through TakeGone then. The index is
// a vector of ids in ascending order, searched by bisection, whose entries of messages gone are
// cleared and swept out once they are as many as the live ones. Nothing here allocates per
// message.
//
// Not thread-safe: the looper guards it with its queue mutex.
#ifndef SRC_BASE_CORE_THREADING_MESSAGE_QUEUE_H_
#define SRC_BASE_CORE_THREADING_MESSAGE_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/core/threading/queued_message.h"

namespace base::threading {

class MessageQueue {
 public:
  MessageQueue() = default;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Whether no message waits in running order (staged ones do not count).
  bool Empty() const { return heap.empty() && run_front == run.size(); }
  // The first message in running order; the queue must not be empty.
  QueuedMessage* First() const;

  // Adds a message, in running order and to the index.
  void Insert(QueuedMessage* message);
  // Takes the first message out of running order. It stays in the index until Unindex.
  QueuedMessage* TakeFirst();
  // The message of id, in running order or taken out but not yet unindexed; null for none.
  QueuedMessage* Find(uint64_t id) const;
  // Takes a message that is in running order out of it and out of the index. Its node comes
  // back through TakeGone, at once or once it would have reached the front.
  void Remove(QueuedMessage* message);
  // Takes a message that TakeFirst gave out of the index.
  void Unindex(QueuedMessage* message);
  // The nodes of removed messages that the queue holds no more, linked through next.
  QueuedMessage* TakeGone();
  // Takes every node out, removed ones included, in no particular order, linked through next.
  QueuedMessage* TakeAll();

 private:
  struct IndexEntry {
    uint64_t id;
    QueuedMessage* message;  // null once the message has gone
  };

  void PushHeap(QueuedMessage* message);
  void SiftUp(size_t position);
  void SiftDown(size_t position);
  void PutAt(QueuedMessage* message, size_t position);
  // Moves removed messages off the run's front, and the run's live part to the vector's start
  // once the taken part is the larger.
  void TrimRun();
  void AddGone(QueuedMessage* message);

  std::vector<QueuedMessage*> heap;
  // The run is run[run_front] to its end, in running order.
  std::vector<QueuedMessage*> run;
  size_t run_front = 0;
  std::vector<IndexEntry> index;
  // Entries cleared, and the position of the first live one (or the end).
  size_t cleared_entries = 0;
  size_t index_front = 0;
  QueuedMessage* gone = nullptr;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_MESSAGE_QUEUE_H_
