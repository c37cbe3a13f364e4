// ArrivedIds: which of a looper's message ids have reached the looper's thread. A poster takes
// its id before its message can reach the looper, so ids arrive a little out of order; this
// tells the looper up to which id it has every message, so that it runs none while one with a
// smaller id is still on its way.
//
// Ids start at 1 and each arrives once. Those that arrive in order cost a counter step; one
// that comes early is held as a bit until the ids before it have come. Not thread-safe: the
// looper guards it with its queue mutex.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_ARRIVED_IDS_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_ARRIVED_IDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base::threading {

class ArrivedIds {
 public:
  ArrivedIds() = default;
  ArrivedIds(const ArrivedIds&) = delete;
  ArrivedIds& operator=(const ArrivedIds&) = delete;

  // Records the arrival of id, which must not have arrived before.
  void Add(uint64_t id) {
    if (id == all_up_to + 1 && early_count == 0) {
      all_up_to = id;
      return;
    }
    AddOutOfOrder(id);
  }

  // Records the arrival of every id from first to last, none of which has arrived before.
  void AddRun(uint64_t first, uint64_t last) {
    if (first == all_up_to + 1 && early_count == 0) {
      all_up_to = last;
      return;
    }
    for (uint64_t id = first; id <= last; ++id) Add(id);
  }

  // Every id from 1 to this one has arrived.
  uint64_t AllUpTo() const { return all_up_to; }

 private:
  void AddOutOfOrder(uint64_t id);

  uint64_t all_up_to = 0;
  // Ids above all_up_to + 1 that have arrived, as bits: bit b of words[i] stands for id
  // (first_word + i) * 64 + b. Words from words_front on are in use.
  std::vector<uint64_t> words;
  size_t words_front = 0;
  uint64_t first_word = 0;
  size_t early_count = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_ARRIVED_IDS_H_
