// MessageIntake: where posts from other threads leave their messages for the looper's thread.
// Posters push without a lock; the looper takes everything pushed so far, in exchanges, in the
// order of each thread's pushes. Ids and due times travel in the messages, so the order the
// messages run in is the queue's business, not the intake's.
//
// The intake is striped: each posting thread pushes onto one of a few lists, its own as far as
// the number of stripes allows, so that posters on different threads do not contend for one
// list head.
#ifndef SRC_BASE_CORE_THREADING_MESSAGE_INTAKE_H_
#define SRC_BASE_CORE_THREADING_MESSAGE_INTAKE_H_

#include <atomic>
#include <cstddef>

#include "base/core/threading/queued_message.h"

namespace base::threading {

class MessageIntake {
 public:
  static constexpr size_t kStripes = 8;

  MessageIntake() = default;
  MessageIntake(const MessageIntake&) = delete;
  MessageIntake& operator=(const MessageIntake&) = delete;

  // Any thread. Sequentially consistent, so that a poster that pushes and then reads the
  // looper's wake-up state, and a looper that publishes that state and then looks here, cannot
  // both miss each other.
  void Push(QueuedMessage* message) {
    std::atomic<QueuedMessage*>& head = stripes[ThreadStripe()].head;
    QueuedMessage* top = head.load(std::memory_order_relaxed);
    do {
      message->next = top;
    } while (!head.compare_exchange_weak(top, message, std::memory_order_seq_cst,
                                         std::memory_order_relaxed));
  }

  // Whether nothing has been pushed since the last TakeAll. Any thread.
  bool Empty() const {
    for (const Stripe& stripe : stripes) {
      if (stripe.head.load(std::memory_order_seq_cst) != nullptr) return false;
    }
    return true;
  }

  // Everything pushed so far, each thread's pushes oldest first, linked through next. One
  // thread at a time.
  QueuedMessage* TakeAll() {
    QueuedMessage* oldest_first = nullptr;
    for (Stripe& stripe : stripes) {
      if (stripe.head.load(std::memory_order_relaxed) == nullptr) continue;
      QueuedMessage* newest_first = stripe.head.exchange(nullptr, std::memory_order_seq_cst);
      // Reversed in front of what the stripes before gave: each stripe keeps its order.
      QueuedMessage* taken = nullptr;
      QueuedMessage* last = nullptr;
      while (newest_first != nullptr) {
        QueuedMessage* next = newest_first->next;
        newest_first->next = taken;
        if (taken == nullptr) last = newest_first;
        taken = newest_first;
        newest_first = next;
      }
      if (last != nullptr) {
        last->next = oldest_first;
        oldest_first = taken;
      }
    }
    return oldest_first;
  }

 private:
  struct alignas(64) Stripe {
    std::atomic<QueuedMessage*> head = nullptr;
  };

  // The calling thread's stripe, handed out in turn as threads first post.
  static size_t ThreadStripe();

  Stripe stripes[kStripes];
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_MESSAGE_INTAKE_H_
