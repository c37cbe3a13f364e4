#include "base/core/threading/primitives/thread_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace base::threading {
namespace {

// Each case runs on a thread of its own so that no slot map leaks from one to the next.
template <typename F>
void OnNewThread(F&& body) {
  std::thread(std::forward<F>(body)).join();
}

TEST(ThreadSlotsTest, GetOnAThreadWithoutAMapCreatesNothing) {
  OnNewThread([] {
    EXPECT_EQ(GetThreadSlot("base.log.stream"), nullptr);
    // Still no map: clearing is a no-op and a second lookup still finds nothing.
    ClearThreadSlots();
    EXPECT_EQ(GetThreadSlot("base.log.stream"), nullptr);
  });
}

TEST(ThreadSlotsTest, ReplacingRunsTheOldDeleterEvenForTheSamePointer) {
  OnNewThread([] {
    std::vector<std::pair<std::string, void*>> calls;
    int a = 1, b = 2;
    auto deleter = [&calls](const char* tag) {
      return [&calls, tag](void* p) { calls.emplace_back(tag, p); };
    };
    EnsureThreadSlots();
    SetThreadSlot("slot", &a, deleter("first"));
    EXPECT_TRUE(calls.empty());
    SetThreadSlot("slot", &a, deleter("second"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::pair<std::string, void*>{"first", &a}));
    EXPECT_EQ(GetThreadSlot("slot"), &a);

    SetThreadSlot("slot", &b, deleter("third"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::pair<std::string, void*>{"second", &a}));
    EXPECT_EQ(GetThreadSlot("slot"), &b);
    ClearThreadSlots();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (std::pair<std::string, void*>{"third", &b}));
  });
}

TEST(ThreadSlotsTest, EmptyDeleterIsNeverCalled) {
  OnNewThread([] {
    int a = 1, b = 2;
    EnsureThreadSlots();
    SetThreadSlot("slot", &a, nullptr);
    SetThreadSlot("slot", &b, nullptr);
    EXPECT_EQ(GetThreadSlot("slot"), &b);
    ClearThreadSlots();
    EXPECT_EQ(GetThreadSlot("slot"), nullptr);
  });
}

TEST(ThreadSlotsTest, ClearingReleasesInDescendingNameOrder) {
  OnNewThread([] {
    std::vector<std::string> order;
    auto record = [&order](std::string name) {
      return [&order, name](void*) { order.push_back(name); };
    };
    EnsureThreadSlots();
    // Inserted in neither order, including a prefix pair.
    SetThreadSlot("base.log.stream", nullptr, record("base.log.stream"));
    SetThreadSlot("base.threading.looper_thread", nullptr, record("base.threading.looper_thread"));
    SetThreadSlot("a", nullptr, record("a"));
    SetThreadSlot("ab", nullptr, record("ab"));
    SetThreadSlot("z", nullptr, record("z"));
    ClearThreadSlots();
    EXPECT_EQ(order, (std::vector<std::string>{"z", "base.threading.looper_thread",
                                               "base.log.stream", "ab", "a"}));
    EXPECT_EQ(GetThreadSlot("z"), nullptr);
    EXPECT_EQ(GetThreadSlot("a"), nullptr);
  });
}

TEST(ThreadSlotsTest, ANewMapAfterClearingStartsEmpty) {
  OnNewThread([] {
    int a = 1, b = 2;
    EnsureThreadSlots();
    SetThreadSlot("one", &a, nullptr);
    ClearThreadSlots();
    EnsureThreadSlots();
    EXPECT_EQ(GetThreadSlot("one"), nullptr);
    SetThreadSlot("two", &b, nullptr);
    EXPECT_EQ(GetThreadSlot("two"), &b);
    ClearThreadSlots();
  });
}

TEST(ThreadSlotsTest, MapsAreSeparatePerThread) {
  int a = 1;
  OnNewThread([&] {
    EnsureThreadSlots();
    SetThreadSlot("mine", &a, nullptr);
    OnNewThread([] { EXPECT_EQ(GetThreadSlot("mine"), nullptr); });
    EXPECT_EQ(GetThreadSlot("mine"), &a);
    ClearThreadSlots();
  });
}

TEST(ThreadSlotsDeathTest, SetWithoutAMapAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OnNewThread([] { SetThreadSlot("x", nullptr, nullptr); }), "");
}

}  // namespace
}  // namespace base::threading
