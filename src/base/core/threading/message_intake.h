// MessageIntake: where posts from other threads leave their messages for the looper's thread.
// Posters push without a lock; the looper takes everything pushed so far in one exchange, in
// the order of the pushes. Ids and due times travel in the messages, so the order the messages
// run in is the queue's business, not the intake's.
#ifndef SRC_BASE_CORE_THREADING_MESSAGE_INTAKE_H_
#define SRC_BASE_CORE_THREADING_MESSAGE_INTAKE_H_

#include <atomic>

#include "base/core/threading/queued_message.h"

namespace base::threading {

class MessageIntake {
 public:
  MessageIntake() = default;
  MessageIntake(const MessageIntake&) = delete;
  MessageIntake& operator=(const MessageIntake&) = delete;

  // Any thread. Sequentially consistent, so that a poster that pushes and then reads the
  // looper's wake-up state, and a looper that publishes that state and then looks here, cannot
  // both miss each other.
  void Push(QueuedMessage* message) {
    QueuedMessage* top = head.load(std::memory_order_relaxed);
    do {
      message->next = top;
    } while (!head.compare_exchange_weak(top, message, std::memory_order_seq_cst,
                                         std::memory_order_relaxed));
  }

  // Whether nothing has been pushed since the last TakeAll. Any thread.
  bool Empty() const { return head.load(std::memory_order_seq_cst) == nullptr; }

  // Everything pushed so far, oldest first, linked through next. One thread at a time.
  QueuedMessage* TakeAll() {
    QueuedMessage* newest_first = head.exchange(nullptr, std::memory_order_seq_cst);
    QueuedMessage* oldest_first = nullptr;
    while (newest_first != nullptr) {
      QueuedMessage* next = newest_first->next;
      newest_first->next = oldest_first;
      oldest_first = newest_first;
      newest_first = next;
    }
    return oldest_first;
  }

 private:
  std::atomic<QueuedMessage*> head = nullptr;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_MESSAGE_INTAKE_H_
