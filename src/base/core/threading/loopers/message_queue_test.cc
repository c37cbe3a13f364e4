#include "base/core/threading/loopers/message_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace base::threading {
namespace {

// Nodes for one test, owned here; the queue only links them.
class Nodes {
 public:
  QueuedMessage* Make(uint64_t id, int64_t due) {
    nodes.push_back(std::make_unique<QueuedMessage>());
    nodes.back()->key = MessageKey{id, due};
    return nodes.back().get();
  }
  // Frees a node now, as the looper's pool may reuse it: under the address sanitizer a queue
  // that still held it would be caught touching it.
  void Destroy(QueuedMessage* node) {
    for (std::unique_ptr<QueuedMessage>& owned : nodes) {
      if (owned.get() == node) owned.reset();
    }
  }

 private:
  std::vector<std::unique_ptr<QueuedMessage>> nodes;
};

std::vector<uint64_t> Ids(QueuedMessage* list) {
  std::vector<uint64_t> ids;
  for (; list != nullptr; list = list->next) ids.push_back(list->key.id);
  return ids;
}

// Takes everything in running order.
std::vector<uint64_t> Drain(MessageQueue& queue) {
  std::vector<uint64_t> ids;
  while (!queue.Empty()) {
    QueuedMessage* first = queue.TakeFirst();
    queue.Unindex(first);
    ids.push_back(first->key.id);
  }
  return ids;
}

TEST(MessageQueueTest, TakesInDueOrderThenIdWhateverTheArrivalOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, int64_t>> arrivals;  // id, due
    std::vector<uint64_t> order;
  };
  const Case cases[] = {
      {"in running order", {{1, 10}, {2, 20}, {3, 30}}, {1, 2, 3}},
      {"equal due times", {{1, 10}, {2, 10}, {3, 10}}, {1, 2, 3}},
      {"a late id with the same due time", {{2, 10}, {3, 10}, {1, 10}}, {1, 2, 3}},
      {"an earlier due time behind later ones", {{1, 30}, {2, 20}, {3, 10}}, {3, 2, 1}},
      {"interleaved", {{1, 10}, {2, 50}, {3, 20}, {4, 60}, {5, 5}}, {5, 1, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Nodes nodes;
    MessageQueue queue;
    for (auto [id, due] : c.arrivals) queue.Insert(nodes.Make(id, due));
    EXPECT_EQ(Drain(queue), c.order);
  }
}

TEST(MessageQueueTest, FindsByIdUntilUnindexedAndRemovesFromEitherPart) {
  Nodes nodes;
  MessageQueue queue;
  // 1 to 6 arrive in running order and form the run; 7 comes before most of them, moves the
  // last four into the heap and, still before 2, goes there too.
  for (uint64_t id = 1; id <= 6; ++id) queue.Insert(nodes.Make(id, static_cast<int64_t>(10 * id)));
  QueuedMessage* in_heap = nodes.Make(7, 15);
  queue.Insert(in_heap);
  QueuedMessage* run_tail = queue.Find(2);
  EXPECT_EQ(queue.Find(7), in_heap);
  EXPECT_EQ(queue.Find(8), nullptr);

  // Out of the heap and out of the run at once, the run's front left in place.
  queue.Remove(in_heap);
  EXPECT_EQ(queue.Find(7), nullptr);
  EXPECT_EQ(in_heap->place, QueuedMessage::Place::kNone);
  queue.Remove(run_tail);
  EXPECT_EQ(queue.Find(2), nullptr);
  EXPECT_EQ(run_tail->place, QueuedMessage::Place::kNone);

  // Taken out, the first is still found until it is unindexed.
  QueuedMessage* first = queue.TakeFirst();
  EXPECT_EQ(first->key.id, 1u);
  EXPECT_EQ(queue.Find(1), first);
  queue.Unindex(first);
  EXPECT_EQ(queue.Find(1), nullptr);
  EXPECT_EQ(Drain(queue), (std::vector<uint64_t>{3, 4, 5, 6}));
}

TEST(MessageQueueTest, TakeAllReturnsEveryNodeTheQueueHolds) {
  Nodes nodes;
  MessageQueue queue;
  for (uint64_t id = 1; id <= 6; ++id) {
    queue.Insert(nodes.Make(id, static_cast<int64_t>(id % 2 == 0 ? id : 100 - id)));
  }
  // Removed ones, from the heap and from the run, are no longer the queue's.
  queue.Remove(queue.Find(1));
  queue.Remove(queue.Find(4));
  std::vector<uint64_t> all = Ids(queue.TakeAll());
  EXPECT_EQ(std::set<uint64_t>(all.begin(), all.end()), (std::set<uint64_t>{2, 3, 5, 6}));
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Find(2), nullptr);
}

// A long random mix of inserts (mostly in order, some delayed, some brought late by a slow
// poster with an id and due time taken earlier), removals of any message and takes of the
// first, checked against an ordered set.
TEST(MessageQueueTest, AgreesWithAnOrderedSetOverARandomMix) {
  std::mt19937_64 random(20261231);
  Nodes nodes;
  MessageQueue queue;
  std::set<MessageKey> model;
  std::vector<QueuedMessage*> live;
  std::vector<MessageKey> held_back;
  uint64_t next_id = 1;
  int64_t clock = 0;
  auto insert = [&](MessageKey key) {
    QueuedMessage* node = nodes.Make(key.id, key.due);
    queue.Insert(node);
    model.insert(key);
    live.push_back(node);
  };
  for (int step = 0; step < 200'000; ++step) {
    const unsigned action = static_cast<unsigned>(random() % 10);
    if (action < 5 || model.empty()) {
      clock += static_cast<int64_t>(random() % 3);
      MessageKey key{next_id++, clock};
      if (random() % 8 == 0) key.due += static_cast<int64_t>(random() % 1000);
      if (random() % 32 == 0) {
        held_back.push_back(key);
      } else {
        insert(key);
      }
      if (!held_back.empty() && random() % 4 == 0) {
        insert(held_back.front());
        held_back.erase(held_back.begin());
      }
    } else if (action < 8) {
      QueuedMessage* first = queue.TakeFirst();
      ASSERT_EQ(first->key.id, model.begin()->id) << "step " << step;
      queue.Unindex(first);
      model.erase(model.begin());
    } else {
      QueuedMessage* node = live[static_cast<size_t>(random() % live.size())];
      if (queue.Find(node->key.id) == node) {
        queue.Remove(node);
        model.erase(node->key);
      } else {
        EXPECT_EQ(model.count(node->key), 0u) << "step " << step;
      }
    }
    if (live.size() > 4096) live.erase(live.begin(), live.begin() + 2048);
  }
  EXPECT_EQ(queue.Empty(), model.empty());
  EXPECT_EQ(Drain(queue).size(), model.size());
}

// A removed message gives its node back at once, wherever it stands: behind a live first
// message in the run (at the end, in the middle, at the front of what follows) or in the heap.
// The queue never hands such a node out again and never touches it: each is freed as soon as
// it is removed.
TEST(MessageQueueTest, ARemovedMessageBehindALiveOneIsTheCallersAtOnce) {
  Nodes nodes;
  MessageQueue queue;
  queue.Insert(nodes.Make(1, 10));  // stays first throughout
  uint64_t next_id = 2;
  int64_t due = 100;
  std::set<uint64_t> live = {1};
  for (int round = 0; round < 300; ++round) {
    // Four behind the first; the last comes before the run's end and moves the two before
    // that into the heap.
    std::vector<QueuedMessage*> posted;
    for (int i = 0; i < 3; ++i) posted.push_back(nodes.Make(next_id++, due += 10));
    posted.push_back(nodes.Make(next_id++, due - 15));
    for (QueuedMessage* node : posted) queue.Insert(node);
    // From the heap, from the run behind earlier rounds' messages, from the run's end, and
    // every other round the heap's other one.
    std::vector<QueuedMessage*> removed = {posted[2], posted[0], posted[3]};
    if (round % 2 == 0) removed.push_back(posted[1]);
    for (QueuedMessage* node : removed) {
      queue.Remove(node);
      EXPECT_EQ(queue.Find(node->key.id), nullptr);
      ASSERT_EQ(node->place, QueuedMessage::Place::kNone) << "round " << round;
      nodes.Destroy(node);
    }
    if (round % 2 != 0) live.insert(posted[1]->key.id);
  }
  EXPECT_EQ(queue.First()->key.id, 1u);
  std::vector<uint64_t> left = Ids(queue.TakeAll());
  EXPECT_EQ(std::set<uint64_t>(left.begin(), left.end()), live);
  EXPECT_EQ(left.size(), live.size());
}

// What one take from the intake brings comes in any order, due nearly in id order or not at
// all, or as one burst of one delay that the intake gives newest first, with ids below and
// above those already queued (a post of the looper's own thread takes its id between them):
// all of it is found by id and taken in running order, also after removals in between, and
// the take says when its earliest message is due.
TEST(MessageQueueTest, AWholeTakeJoinsTheQueueInRunningOrderAndIsFoundById) {
  std::mt19937_64 random(4711);
  Nodes nodes;
  MessageQueue queue;
  std::set<MessageKey> model;
  std::vector<QueuedMessage*> queued;
  uint64_t next_id = 1;
  for (int take = 0; take < 200; ++take) {
    // Some ids of this round go straight in, one at a time, before the take with the rest.
    std::vector<QueuedMessage*> batch;
    const int size = 1 + static_cast<int>(random() % 300);
    // A take is due nearly in id order, as the posts of a few threads at once are, or in any
    // order, or in id order as a burst of one poster with one delay.
    enum { kNearlyInOrder, kAnyOrder, kOneBurst } kind = static_cast<decltype(kind)>(take % 3);
    for (int i = 0; i < size; ++i) {
      const uint64_t id = next_id++;
      const int64_t due = kind == kNearlyInOrder ? static_cast<int64_t>(10 * id + random() % 40)
                          : kind == kAnyOrder    ? static_cast<int64_t>(random() % 5000)
                                                 : static_cast<int64_t>(10 * id);
      QueuedMessage* node = nodes.Make(id, due);
      model.insert(node->key);
      queued.push_back(node);
      if (random() % 10 == 0) {
        queue.Insert(node);
      } else {
        batch.push_back(node);
      }
    }
    if (kind == kOneBurst) {
      std::reverse(batch.begin(), batch.end());
    } else {
      std::shuffle(batch.begin(), batch.end(), random);
    }
    if (!batch.empty()) {
      const int64_t earliest =
          (*std::min_element(batch.begin(), batch.end(), [](auto* a, auto* b) {
            return a->key.due < b->key.due;
          }))->key.due;
      ASSERT_EQ(queue.InsertAll(batch), earliest) << "take " << take;
    }
    for (QueuedMessage* node : queued) {
      ASSERT_EQ(queue.Find(node->key.id), node) << "take " << take;
    }
    // Some leave: the first few and a few anywhere.
    for (int i = 0; i < 20 && !queue.Empty(); ++i) {
      QueuedMessage* first = queue.TakeFirst();
      ASSERT_EQ(first->key.id, model.begin()->id) << "take " << take;
      queue.Unindex(first);
      model.erase(model.begin());
    }
    for (int i = 0; i < 20; ++i) {
      QueuedMessage* node = queued[static_cast<size_t>(random() % queued.size())];
      if (queue.Find(node->key.id) != node) continue;
      queue.Remove(node);
      model.erase(node->key);
    }
    queued.erase(
        std::remove_if(queued.begin(), queued.end(),
                       [&](QueuedMessage* node) { return queue.Find(node->key.id) != node; }),
        queued.end());
  }
  std::vector<uint64_t> expected;
  for (const MessageKey& key : model) expected.push_back(key.id);
  EXPECT_EQ(Drain(queue), expected);
}

}  // namespace
}  // namespace base::threading
