#include "base/core/threading/loopers/arrived_ids.h"

#include <bit>

namespace base::threading {
namespace {

constexpr uint64_t kBitsPerWord = 64;
// Words passed over are dropped from the vector's front once they are this many and the
// larger part of it, so that dropping them costs a constant per word.
constexpr size_t kDropFloor = 64;

}  // namespace

void ArrivedIds::AddOutOfOrder(uint64_t id) {
  if (early_count == 0) {
    words.clear();
    words_front = 0;
    first_word = (all_up_to + 1) / kBitsPerWord;
  }
  const size_t slot = words_front + static_cast<size_t>(id / kBitsPerWord - first_word);
  if (slot >= words.size()) words.resize(slot + 1, 0);
  words[slot] |= uint64_t{1} << (id % kBitsPerWord);
  ++early_count;

  // The ids that came early and follow on from all_up_to without a gap are in order now.
  for (;;) {
    const uint64_t next = all_up_to + 1;
    const size_t at = words_front + static_cast<size_t>(next / kBitsPerWord - first_word);
    if (at >= words.size()) break;
    const uint64_t following = words[at] >> (next % kBitsPerWord);
    const auto arrived = static_cast<uint64_t>(std::countr_one(following));
    if (arrived == 0) break;
    all_up_to += arrived;
    early_count -= static_cast<size_t>(arrived);
  }
  if (early_count == 0) {
    words.clear();
    words_front = 0;
    return;
  }
  while (first_word < (all_up_to + 1) / kBitsPerWord) {
    ++words_front;
    ++first_word;
  }
  if (words_front >= kDropFloor && words_front * 2 >= words.size()) {
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(words_front));
    words_front = 0;
  }
}

}  // namespace base::threading
