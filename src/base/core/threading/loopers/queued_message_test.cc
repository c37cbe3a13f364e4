#include "base/core/threading/loopers/queued_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/message_looper_default.h"
#include "base/core/threading/primitives/location.h"

// Heap allocations of the calling thread, counted by the global allocation functions, which
// this test binary replaces for the purpose.
namespace {
thread_local uint64_t t_allocations = 0;
}  // namespace

[[gnu::noinline]] void* operator new(size_t size) {
  ++t_allocations;
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with an inlined new.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, size_t /*size*/) noexcept {
  std::free(memory);
}

namespace base::threading {
namespace {

// A node filled the way a post fills it, named the way a watchdog hears it.
std::string NameOf(QueuedMessage& node) {
  MessageNameBuffer buffer;
  return node.Name(buffer);
}

Location WithExtra(Location location, const std::string& extra) {
  location.extra = extra;
  return location;
}

// A message's name is the text form of its post site, byte for byte, however the site's texts
// reached the node: kept by address, copied, longer than the name's inline room.
TEST(QueuedMessageTest, NamesATaskByItsPostSiteTextByteForByte) {
  const std::string long_file(300, 'f');
  const std::string long_extra(200, 'e');
  const struct Case {
    Location location;
    std::string name;
  } cases[] = {
      {Location(Location::BaseName{"message_looper_impl.cc"}, 321), "message_looper_impl.cc:321"},
      {Location("/build/src/a_file_name_of_30_characters.cc", -7),
       "a_file_name_of_30_characters.cc:-7"},
      {Location("dir\\bare.cc", 0), "bare.cc:0"},
      {WithExtra(Location(Location::BaseName{"literal.cc"}, 12), "more"), "literal.cc:12|more"},
      {WithExtra(Location("x/copied.cc", 3), "more"), "copied.cc:3|more"},
      {WithExtra(Location(nullptr, 9), "only extra"), "|only extra"},
      {Location(nullptr, 9), ""},
      {Location(("/src/" + long_file).c_str(), 2147483647), long_file + ":2147483647"},
      {WithExtra(Location(Location::BaseName{"b.cc"}, -2147483647 - 1), long_extra),
       "b.cc:-2147483648|" + long_extra},
  };
  for (const Case& c : cases) {
    QueuedMessage node;
    node.SetTask([] {}, c.location);
    EXPECT_EQ(NameOf(node), c.name);
    EXPECT_EQ(c.location.ToString(), c.name);
  }
}

// A node goes from message to message; each one is named by its own site, whichever texts the
// one before left in the node's storage.
TEST(QueuedMessageTest, ANodeReusedForOtherSitesNamesEachByItsOwn) {
  const std::vector<Location> sites = {
      WithExtra(Location("a/a_rather_long_copied_name.cc", 1), "with an extra text"),
      Location(Location::BaseName{"literal.cc"}, 2),
      Location("b/short.cc", 3),
      WithExtra(Location(Location::BaseName{"literal_with_extra.cc"}, 4), "x"),
      Location("c/the_longest_copied_file_name_of_all_of_them.cc", 5),
      Location(nullptr, 6),
  };
  QueuedMessage node;
  for (const Location& site : sites) {
    node.SetTask([] {}, site);
    EXPECT_EQ(NameOf(node), site.ToString());
    node.ClearWork();
  }
}

// Texts that are not literals are the node's own copy: the Location and the text it was made
// from may go before the message runs.
TEST(QueuedMessageTest, CopiedTextsOutliveTheLocationTheyCameFrom) {
  QueuedMessage node;
  {
    auto path = std::make_unique<std::string>("out/gen/generated_file_name.cc");
    Location location(path->c_str(), 42);
    location.extra = std::string(40, 'x');
    node.SetTask([] {}, location);
    path->assign(path->size(), '?');
  }
  EXPECT_EQ(NameOf(node), "generated_file_name.cc:42|" + std::string(40, 'x'));
}

// What the work holds is released when the node is cleared, when a removal takes it out (and
// then runs or drops it as the taker decides), and when the node itself goes.
TEST(QueuedMessageTest, WorkIsReleasedWhenClearedTakenOrDestroyed) {
  auto held = std::make_shared<int>(0);
  {
    QueuedMessage node;
    node.SetTask([held] { ++*held; }, FROM_HERE);
    node.Run();
    EXPECT_EQ(*held, 1);
    node.ClearWork();
    EXPECT_EQ(held.use_count(), 1);

    node.SetTask([held] { ++*held; }, FROM_HERE);
    Task task;
    std::shared_ptr<Message> message;
    node.TakeWork(task, message);
    EXPECT_EQ(message, nullptr);
    ASSERT_TRUE(task);
    task();
    EXPECT_EQ(*held, 2);
    task = nullptr;
    EXPECT_EQ(held.use_count(), 1);

    auto runnable = std::make_shared<RunnableMessageImpl>([held] { ++*held; },
                                                          Location("x/named_message.cc", 8));
    std::weak_ptr<Message> weak = runnable;
    node.SetMessage(std::move(runnable));
    EXPECT_EQ(NameOf(node), "named_message.cc:8");
    node.Run();
    EXPECT_EQ(*held, 3);
    node.TakeWork(task, message);
    EXPECT_FALSE(task);
    EXPECT_NE(message, nullptr);
    message.reset();
    EXPECT_TRUE(weak.expired());

    node.SetTask([held] {}, FROM_HERE);
  }
  EXPECT_EQ(held.use_count(), 1);
}

// A post from a FROM_HERE site allocates nothing once the pool has nodes, whatever the length
// of the file's base name: this file's, 21 characters, is longer than a std::string keeps
// without the heap.
TEST(QueuedMessageTest, PostsFromAFixedSiteAllocateNothingForAnyNameLength) {
  auto looper = std::make_shared<MessageLooperDefault>("posts", false);
  constexpr int kPosts = 200;
  std::vector<uint64_t> ids(kPosts);
  auto post_all = [&] {
    for (int i = 0; i < kPosts; i += 2) {
      ids[i] = looper->PostDelayedTask([] {}, 60'000, FROM_HERE);
      ids[i + 1] = looper->PostDelayedTask(
          [] {}, 60'000,
          Location(Location::BaseName{"a_literal_base_name_well_past_any_inline_room.cc"}, 1));
    }
  };
  // The first round fills the pool, the queue's storage and this thread's state.
  post_all();
  for (uint64_t id : ids) ASSERT_TRUE(looper->RemoveMessage(id));
  const uint64_t before = t_allocations;
  post_all();
  EXPECT_EQ(t_allocations - before, 0u);
  for (uint64_t id : ids) EXPECT_TRUE(looper->RemoveMessage(id));
}

}  // namespace
}  // namespace base::threading
