#include "base/core/threading/loopers/arrived_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace base::threading {
namespace {

TEST(ArrivedIdsTest, CountsUpToTheFirstIdStillMissing) {
  struct Case {
    const char* what;
    std::vector<uint64_t> arrivals;
    std::vector<uint64_t> all_up_to;  // after each arrival
  };
  const Case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}},
      {"one late", {1, 3, 4, 2, 5}, {1, 1, 1, 4, 5}},
      {"the first late", {2, 3, 1}, {0, 0, 3}},
      {"two gaps, filled from the back", {1, 3, 5, 4, 2}, {1, 1, 1, 1, 5}},
      {"across words of 64", {1, 65, 130, 2, 128}, {1, 1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArrivedIds arrived;
    EXPECT_EQ(arrived.AllUpTo(), 0u);
    std::vector<uint64_t> seen;
    for (uint64_t id : c.arrivals) {
      arrived.Add(id);
      seen.push_back(arrived.AllUpTo());
    }
    EXPECT_EQ(seen, c.all_up_to);
  }
}

// Ids arrive as a looper takes them in: runs of a few hundred in any order or, without a gap,
// as one, some held back by a slow poster for thousands of ids, against the smallest id not
// yet seen.
TEST(ArrivedIdsTest, AgreesWithTheSmallestMissingIdOverShuffledRunsAndLongGaps) {
  std::mt19937_64 random(99);
  ArrivedIds arrived;
  constexpr uint64_t kIds = 200'000;
  std::vector<bool> seen(kIds + 2, false);
  uint64_t smallest_missing = 1;
  std::vector<uint64_t> held_back;
  uint64_t next = 1;
  while (next <= kIds || !held_back.empty()) {
    std::vector<uint64_t> take;
    const uint64_t size = 1 + random() % 300;
    for (uint64_t i = 0; i < size && next <= kIds; ++i, ++next) {
      (random() % 500 == 0 ? held_back : take).push_back(next);
    }
    if (!held_back.empty() && (next > kIds || random() % 20 == 0)) {
      take.push_back(held_back.front());
      held_back.erase(held_back.begin());
    }
    std::shuffle(take.begin(), take.end(), random);
    // A take that is a run without a gap may arrive as one.
    std::vector<uint64_t> sorted = take;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty() && sorted.back() - sorted.front() + 1 == sorted.size() &&
        random() % 2 == 0) {
      arrived.AddRun(sorted.front(), sorted.back());
      for (uint64_t id : sorted) seen[id] = true;
      while (seen[smallest_missing]) ++smallest_missing;
      ASSERT_EQ(arrived.AllUpTo(), smallest_missing - 1) << "after the run to " << sorted.back();
      continue;
    }
    for (uint64_t id : take) {
      arrived.Add(id);
      seen[id] = true;
      while (seen[smallest_missing]) ++smallest_missing;
      ASSERT_EQ(arrived.AllUpTo(), smallest_missing - 1) << "after id " << id;
    }
  }
  EXPECT_EQ(arrived.AllUpTo(), kIds);
}

}  // namespace
}  // namespace base::threading
