#include "base/core/threading/loopers/message_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace base::threading {
namespace {

QueuedMessage* Link(const std::vector<QueuedMessage*>& nodes) {
  QueuedMessage* list = nullptr;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    (*it)->next = list;
    list = *it;
  }
  return list;
}

// Nodes given back on one thread are what posts on another take next, so that the memory of a
// message goes round between the two threads instead of through the allocator.
TEST(MessagePoolTest, NodesGivenBackAreTakenAgainOnAnotherThread) {
  MessagePool pool;
  std::vector<QueuedMessage*> taken(100);
  std::thread poster([&] {
    for (QueuedMessage*& node : taken) node = pool.Take();
  });
  poster.join();
  pool.Give(Link(taken));
  std::set<QueuedMessage*> given(taken.begin(), taken.end());
  std::thread again([&] {
    for (QueuedMessage*& node : taken) {
      node = pool.Take();
      EXPECT_EQ(node->next, nullptr);
    }
  });
  again.join();
  EXPECT_EQ(std::set<QueuedMessage*>(taken.begin(), taken.end()), given);
  pool.Give(Link(taken));
}

// Beyond the limit, given-back nodes are freed; under the leak checker nothing is lost either
// way.
TEST(MessagePoolTest, KeepsAtMostTheLimitOfSpareNodes) {
  MessagePool pool;
  std::vector<QueuedMessage*> taken(MessagePool::kMaxSpare + 100);
  for (QueuedMessage*& node : taken) node = new QueuedMessage;
  pool.Give(Link(taken));
  std::vector<QueuedMessage*> first(MessagePool::kMaxSpare);
  for (QueuedMessage*& node : first) node = pool.Take();
  std::set<QueuedMessage*> kept(taken.begin(), taken.end());
  for (QueuedMessage* node : first) EXPECT_EQ(kept.count(node), 1u);
  pool.Give(Link(first));
}

// A thread's first post after a burst takes one batch of the spare nodes into its cache, not all
// of them: a thread that then goes idle holds a few kilobytes, and the rest stay for the posts
// of other threads.
TEST(MessagePoolTest, AnIdleThreadKeepsAtMostOneBatchOfSpareNodes) {
  MessagePool pool;
  std::vector<QueuedMessage*> nodes(MessagePool::kMaxSpare);
  for (QueuedMessage*& node : nodes) node = new QueuedMessage;
  const std::set<QueuedMessage*> given(nodes.begin(), nodes.end());
  pool.Give(Link(nodes));

  std::promise<void> took;
  std::promise<void> finish;
  std::thread idle([&] {
    QueuedMessage* node = pool.Take();
    took.set_value();
    finish.get_future().wait();
    pool.Give(node);
  });
  took.get_future().wait();
  // While that thread idles with its cache, this one takes as many nodes as there were.
  std::vector<QueuedMessage*> taken(nodes.size());
  for (QueuedMessage*& node : taken) node = pool.Take();
  const size_t spare_reached =
      std::count_if(taken.begin(), taken.end(), [&](QueuedMessage* n) { return given.count(n); });
  EXPECT_GE(spare_reached, given.size() - MessagePool::kTakeBatch);
  finish.set_value();
  idle.join();
  pool.Give(Link(taken));
}

// Nodes go round between threads that take and give back at once, in lists of every length:
// through their caches, cut into chains and joined again. No node is ever held by two threads
// at once (each marks the nodes it holds, and the race detector watches the marks), and under
// the leak checker none is lost.
TEST(MessagePoolTest, NodesGoingRoundBetweenThreadsAreNeverHeldTwice) {
  MessagePool pool;
  constexpr uint64_t kThreads = 4;
  constexpr int kRounds = 300;
  constexpr size_t kBatch = MessagePool::kTakeBatch;
  constexpr size_t kListLengths[] = {1, 2, kBatch - 1, kBatch, kBatch + 1, 3 * kBatch};
  std::atomic<int> held_twice = 0;
  std::vector<std::thread> threads;
  for (uint64_t mark = 1; mark <= kThreads; ++mark) {
    threads.emplace_back([&, mark] {
      std::vector<QueuedMessage*> held;
      for (int round = 0; round < kRounds; ++round) {
        const size_t length = kListLengths[(round + mark) % std::size(kListLengths)];
        for (size_t i = 0; i < length; ++i) {
          QueuedMessage* node = pool.Take();
          if (node->key.id != 0) ++held_twice;
          node->key.id = mark;
          held.push_back(node);
        }
        for (QueuedMessage* node : held) {
          if (node->key.id != mark) ++held_twice;
          node->key.id = 0;
        }
        pool.Give(Link(held));
        held.clear();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(held_twice.load(), 0);
}

// Threads cache nodes of the pools they post to: a thread that ends gives its cache back to a
// pool that lives and frees what belongs to one that has gone; one that moves on to more pools
// than its cache holds drops the oldest. Under the address and leak checkers this is where a
// node would be used after its pool went, or lost.
TEST(MessagePoolTest, ThreadCachesOutliveNeitherTheirThreadNorTheirPool) {
  auto kept = std::make_unique<MessagePool>();
  auto dropped = std::make_unique<MessagePool>();
  for (MessagePool* pool : {kept.get(), dropped.get()}) {
    std::vector<QueuedMessage*> nodes(8);
    for (QueuedMessage*& node : nodes) node = new QueuedMessage;
    pool->Give(Link(nodes));
  }
  std::thread user([&] {
    kept->Give(kept->Take());
    dropped->Give(dropped->Take());
    // The pool goes while this thread still caches its nodes.
    dropped.reset();
    std::vector<std::unique_ptr<MessagePool>> others;
    for (size_t i = 0; i < MessagePool::kCachedPools + 1; ++i) {
      others.push_back(std::make_unique<MessagePool>());
      others.back()->Give(others.back()->Take());
    }
  });
  user.join();
  // The ended thread gave its nodes of the living pool back.
  std::set<QueuedMessage*> seen;
  for (int i = 0; i < 8; ++i) seen.insert(kept->Take());
  EXPECT_EQ(seen.size(), 8u);
  for (QueuedMessage* node : seen) kept->Give(node);
}

}  // namespace
}  // namespace base::threading
