// MessageIntake: where posts from other threads leave their messages for the looper's thread.
// Posters push without a lock; the looper takes everything pushed so far, in exchanges. Ids and
// due times travel in the messages, so the order the messages run in is the queue's business,
// not the intake's.
//
// The intake is striped: each posting thread pushes onto one of a few lists, its own as far as
// the number of stripes allows, so that posters on different threads do not contend for one
// list head.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_INTAKE_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_INTAKE_H_

#include <cstddef>
#include <vector>

#include "base/core/threading/loopers/queued_message.h"
#include "base/core/threading/primitives/intrusive_push_list.h"

namespace base::threading {

class MessageIntake {
 public:
  static constexpr size_t kStripes = 8;

  MessageIntake() = default;
  MessageIntake(const MessageIntake&) = delete;
  MessageIntake& operator=(const MessageIntake&) = delete;

  // Any thread. Sequentially consistent (see IntrusivePushList::Push), so that a poster that
  // pushes and then reads the looper's wake-up state, and a looper that publishes that state and
  // then looks here, cannot both miss each other.
  void Push(QueuedMessage* message) { stripes[ThreadStripe()].list.Push(message); }

  // Whether nothing has been pushed since the last TakeAll. Any thread.
  bool Empty() const {
    for (const Stripe& stripe : stripes) {
      if (!stripe.list.Empty()) return false;
    }
    return true;
  }

  // Appends everything pushed so far to taken, in no particular order. One thread at a time.
  void TakeAll(std::vector<QueuedMessage*>& taken) {
    QueuedMessage* lists[kStripes];
    size_t count = 0;
    for (Stripe& stripe : stripes) {
      if (QueuedMessage* list = stripe.list.TakeAll()) lists[count++] = list;
    }
    // The lists are walked side by side: each step reaches into memory that posters on other
    // threads have just written, and steps along different lists can wait for it together.
    while (count > 0) {
      for (size_t i = 0; i < count;) {
        taken.push_back(lists[i]);
        lists[i] = lists[i]->next;
        if (lists[i] == nullptr) {
          lists[i] = lists[--count];
        } else {
          ++i;
        }
      }
    }
  }

 private:
  struct alignas(64) Stripe {
    IntrusivePushList<QueuedMessage, &QueuedMessage::next> list;
  };

  // The calling thread's stripe, handed out in turn as threads first post.
  static size_t ThreadStripe();

  Stripe stripes[kStripes];
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_INTAKE_H_
