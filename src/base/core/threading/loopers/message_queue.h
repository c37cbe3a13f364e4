// MessageQueue: a looper's queued messages in running order (due time, then id), with an index
// by id so that a message can be found for removal without walking the queue.
//
// Most messages arrive in running order (posts with the same delay, one after another), so
// they join a run: a first-in, first-out vector that costs nothing to append to and to take
// from. A message that would come before the end of the run moves the few later ones at its
// end into a heap, or goes there itself behind more of them; the heap is four-ary, so that a
// removal from a large one passes half the levels of a binary heap. Nodes know their place
// in either part, and the first message is the earlier of the two fronts. A
// removed message leaves at once and its node is the caller's again: in the heap its place is
// filled, in the run it leaves an empty slot, swept out once the empty slots are as many as
// the messages. The index is a vector of ids in ascending order, searched by bisection, whose
// entries of messages gone are cleared and swept out once they are as many as the live ones.
// Nothing here allocates per message.
//
// Not thread-safe: the looper guards it with its queue mutex.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_QUEUE_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/core/threading/loopers/queued_message.h"

namespace base::threading {

class MessageQueue {
 public:
  MessageQueue() = default;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Whether no message waits in running order (taken ones do not count).
  bool Empty() const { return heap.empty() && run_front == run.size(); }
  // The first message in running order; the queue must not be empty.
  QueuedMessage* First() const;

  // Adds a message, in running order and to the index.
  void Insert(QueuedMessage* message);
  // Adds the messages of a take, at least one, in any order, in time proportional to their
  // number times its logarithm (and to the index entries of larger ids already there).
  // Returns the earliest due time among them and leaves them sorted by id; the vector's
  // storage is the caller's.
  int64_t InsertAll(std::vector<QueuedMessage*>& messages);
  // Takes the first message out of running order. It stays in the index until Unindex.
  QueuedMessage* TakeFirst();
  // The message of id, in running order or taken out but not yet unindexed; null for none.
  QueuedMessage* Find(uint64_t id) const;
  // Takes a message that is in running order out of it and out of the index; its node is the
  // caller's again at once.
  void Remove(QueuedMessage* message);
  // Takes a message that TakeFirst gave out of the index.
  void Unindex(QueuedMessage* message);
  // Takes every node out, in no particular order, linked through next.
  QueuedMessage* TakeAll();

 private:
  struct IndexEntry {
    uint64_t id;
    QueuedMessage* message;  // null once the message has gone
  };

  // Puts a message into running order, the run or the heap.
  void Place(QueuedMessage* message);
  // Whether the run holds a message; its first and last slots are never empty.
  bool RunHasMessages() const { return run_front < run.size(); }
  void AppendToRun(QueuedMessage* message);
  // Takes the last slot off the run, then the empty ones it leaves at the end.
  void PopRunBack();
  // Moves the front past empty slots, drops the taken part once it is the larger, and sweeps
  // out the empty slots once they are as many as the messages.
  void TidyRun();
  // The run's vector slot of a message in it.
  size_t RunSlot(const QueuedMessage* message) const { return message->position - run_base; }
  void PushHeap(QueuedMessage* message);
  void SiftUp(size_t position);
  void SiftDown(size_t position);
  void PutAt(QueuedMessage* message, size_t position);
  // Sorts a take's messages by id.
  static void SortById(std::vector<QueuedMessage*>& messages);
  // Merges messages sorted by id into the index.
  void AddToIndex(QueuedMessage* const* messages, size_t count);

  std::vector<QueuedMessage*> heap;
  // The run is run[run_front] to its end, in running order; null slots are removed messages.
  // A message in the run has position run_base + its slot, so that dropping the taken part
  // moves no node.
  std::vector<QueuedMessage*> run;
  size_t run_front = 0;
  size_t run_base = 0;
  // Null slots from run_front on.
  size_t run_empty_slots = 0;
  std::vector<IndexEntry> index;
  // Entries cleared, and the position of the first live one (or the end).
  size_t cleared_entries = 0;
  size_t index_front = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_QUEUE_H_
