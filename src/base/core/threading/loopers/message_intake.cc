/*
 * Deals stripes to threads in turn, for life: the ninth thread shares stripe 0 (8 % 8).
 */
#include "base/core/threading/loopers/message_intake.h"

#include <atomic>

namespace base::threading {

size_t MessageIntake::ThreadStripe() {
  static std::atomic<size_t> next_stripe = 0;
  thread_local const size_t stripe = next_stripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return stripe;
}

}  // namespace base::threading
