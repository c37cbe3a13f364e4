// IntrusivePushList: a list that any number of threads push nodes onto without a lock, and
// that one thread at a time takes whole. The nodes link through a pointer member of their own
// (Next), so a push allocates nothing; a taken list comes newest first, linked through Next
// and ending in null. The list owns nothing: a node pushed is the list's until it is taken,
// and whoever takes it has it then. Nothing of the platform is used.
//
// The loopers' intake and the log worker's queue are built on it; each pairs the list with a
// flag of its own that says the taker is asleep, or about to sleep, in the handshake that
// Push's comment describes.
#ifndef SRC_BASE_CORE_THREADING_PRIMITIVES_INTRUSIVE_PUSH_LIST_H_
#define SRC_BASE_CORE_THREADING_PRIMITIVES_INTRUSIVE_PUSH_LIST_H_

#include <atomic>

namespace base {

template <typename T, T* T::*Next>
class IntrusivePushList {
 public:
  IntrusivePushList() = default;
  IntrusivePushList(const IntrusivePushList&) = delete;
  IntrusivePushList& operator=(const IntrusivePushList&) = delete;

  // Pushes node, which must be on no list. Any thread.
  //
  // Sequentially consistent, as are Empty and TakeAll's exchange: the users pair the list with
  // a flag in a Dekker-style handshake. A pusher pushes, then reads whether the taker sleeps;
  // the taker says that it sleeps, then looks at the list with Empty one last time. Only one
  // total order over those four operations makes sure that at least one side sees the other,
  // so that a push never finds the taker awake while the taker's last look misses the push;
  // release and acquire alone would let both miss. The exchange that succeeds also publishes
  // what was written to the node before it, for the thread that takes it. A failed exchange
  // writes nothing and is retried, so it may be relaxed.
  void Push(T* node) {
    T* top = head.load(std::memory_order_relaxed);
    do {
      node->*Next = top;
    } while (!head.compare_exchange_weak(top, node, std::memory_order_seq_cst,
                                         std::memory_order_relaxed));
  }

  // Whether nothing has been pushed since the last take; the last look of a taker before it
  // sleeps. Any thread.
  bool Empty() const { return head.load(std::memory_order_seq_cst) == nullptr; }

  // Takes everything pushed so far, newest first, or null when there is nothing. One thread at
  // a time. A list that a relaxed look finds empty is left unwritten, so that takers looking at
  // many lists do not pull each one's line away from its pushers; such a look may miss a push
  // that the taker has not synchronised with yet, which the next take finds, and a taker about
  // to sleep looks with Empty instead.
  T* TakeAll() {
    if (head.load(std::memory_order_relaxed) == nullptr) return nullptr;
    return head.exchange(nullptr, std::memory_order_seq_cst);
  }

 private:
  std::atomic<T*> head{nullptr};
};

}  // namespace base

#endif  // SRC_BASE_CORE_THREADING_PRIMITIVES_INTRUSIVE_PUSH_LIST_H_
