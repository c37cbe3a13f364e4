#include "base/core/threading/primitives/intrusive_push_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace base {
namespace {

struct Node {
  int pusher = 0;
  int serial = 0;
  Node* next = nullptr;
};

using NodeList = IntrusivePushList<Node, &Node::next>;

// The nodes of a taken list, oldest first.
std::vector<Node*> OldestFirst(Node* newest) {
  std::vector<Node*> nodes;
  for (Node* node = newest; node != nullptr; node = node->next) nodes.push_back(node);
  return {nodes.rbegin(), nodes.rend()};
}

TEST(IntrusivePushListTest, TakesEverythingPushedNewestFirstAndThenNothing) {
  NodeList list;
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.TakeAll(), nullptr);
  Node a, b, c;
  list.Push(&a);
  list.Push(&b);
  EXPECT_FALSE(list.Empty());
  EXPECT_EQ(OldestFirst(list.TakeAll()), (std::vector<Node*>{&a, &b}));
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.TakeAll(), nullptr);
  // A taken node may be pushed again, and ends its new list.
  list.Push(&c);
  list.Push(&a);
  EXPECT_EQ(OldestFirst(list.TakeAll()), (std::vector<Node*>{&c, &a}));
}

// Many threads push while one takes, over and over: every node comes out exactly once, and the
// nodes of each pusher in the order it pushed them, across takes as within one. Under
// ThreadSanitizer a push that did not publish its node's fields to the taker shows as a race.
TEST(IntrusivePushListTest, NodesPushedByManyThreadsAreEachTakenOnceInEachPushersOrder) {
  constexpr int kPushers = 8;
  constexpr int kPerPusher = 20'000;
  std::vector<std::vector<Node>> nodes(kPushers, std::vector<Node>(kPerPusher));
  NodeList list;
  // Released once every pusher's thread is made, so that the taker meets them pushing together.
  std::atomic<bool> go = false;
  std::atomic<int> pushers_done = 0;
  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p) {
    pushers.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerPusher; ++i) {
        Node& node = nodes[p][i];
        node.pusher = p;
        node.serial = i;
        list.Push(&node);
      }
      pushers_done.fetch_add(1);
    });
  }
  go.store(true);
  std::vector<int> next_serial(kPushers, 0);
  std::vector<int> seen(static_cast<size_t>(kPushers) * kPerPusher, 0);
  size_t out_of_order = 0;
  for (;;) {
    // Read before the take: once every pusher is done, one more take finds the rest.
    const bool all_pushed = pushers_done.load() == kPushers;
    Node* newest = list.TakeAll();
    for (Node* node : OldestFirst(newest)) {
      ++seen[static_cast<size_t>(node->pusher) * kPerPusher + node->serial];
      if (node->serial != next_serial[node->pusher]) ++out_of_order;
      next_serial[node->pusher] = node->serial + 1;
    }
    if (all_pushed && newest == nullptr && list.Empty()) break;
  }
  for (std::thread& pusher : pushers) pusher.join();
  size_t not_once = 0;
  for (int count : seen) not_once += count == 1 ? 0 : 1;
  EXPECT_EQ(not_once, 0u);
  EXPECT_EQ(out_of_order, 0u);
}

}  // namespace
}  // namespace base
