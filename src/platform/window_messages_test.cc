/*
 * Exercises the message layer through its public calls, with real threads and real timers. Most
 * tests create a window of one shared class, post to it or set timers on it, then retrieve and
 * dispatch on the owning thread. The class's procedure notes its calls in a thread-local list,
 * which tests compare with what they expect. That list and the thread's queue outlast a single
 * test, so tests destroy their windows and clear the list before relying on it.
 */
#include "platform/window_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kClassName[] = "window_messages_test";

struct Call {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  // Compares all four fields, which lets a whole list of calls be checked with one EXPECT_EQ.
  bool operator==(const Call&) const = default;
};

// Calls of the test procedures on this thread.
thread_local std::vector<Call> t_calls;

// The result is the message number plus one, so it differs from the 0 that DispatchMessage returns
// when no window procedure ran.
intptr_t RecordingProcedure(WindowHandle window, uint32_t message, uintptr_t wparam,
                            intptr_t lparam) {
  t_calls.push_back({window, message, wparam, lparam});
  return static_cast<intptr_t>(message) + 1;
}

void RecordingTimerProcedure(WindowHandle window, uint32_t message, uintptr_t timer_id, uint32_t) {
  // Marked apart from window-procedure calls by an lparam of -1.
  t_calls.push_back({window, message, timer_id, -1});
}

// A message-only window of the test class, owned by the calling thread.
WindowHandle MakeWindow() {
  WindowClass window_class{};
  window_class.size = sizeof(WindowClass);
  window_class.procedure = &RecordingProcedure;
  window_class.instance = ProcessInstance();
  window_class.class_name = kClassName;
  // The result is ignored because all calls after the first in the process return false with
  // EEXIST, while the class stays usable.
  RegisterWindowClass(&window_class);  // a second registration fails harmlessly
  return CreateWindow(kClassName, kMessageParent, ProcessInstance());
}

// Blocks until a message arrives, and fails the test if that message is the quit message, for
// which GetMessage returns false.
WindowMessage Get() {
  WindowMessage message{};
  EXPECT_TRUE(GetMessage(&message));
  return message;
}

TEST(WindowMessagesTest, PostedMessagesComeFirstThenQuitThenDueTimers) {
  WindowHandle window = MakeWindow();
  ASSERT_NE(window, kNullWindow);
  // Set before anything is posted, yet expected last: the order comes from the kind of message,
  // not from when it was requested.
  ASSERT_TRUE(SetTimer(window, 5, 10, nullptr));
  // A timer set later with the same timeout on another thread's window is due only when ours
  // is: once its thread has received it, ours is due too.
  std::thread probe([] {
    WindowHandle probe_window = MakeWindow();
    SetTimer(probe_window, 1, 10, nullptr);
    WindowMessage message{};
    GetMessage(&message);
    DestroyWindow(probe_window);
  });
  probe.join();
  ASSERT_TRUE(PostMessage(window, kUserMessage + 1, 11, 12));
  ASSERT_TRUE(PostMessage(window, kUserMessage + 2, 21, 22));
  // Called while two posted messages still wait, so the quit message must not overtake them.
  PostQuitMessage(3);

  WindowMessage first = Get();
  WindowMessage second = Get();
  WindowMessage quit{};
  // Get() cannot be used here, since false is the expected result. Retrieving the quit message
  // also clears it, which lets the next call reach the timer.
  EXPECT_FALSE(GetMessage(&quit));
  WindowMessage timer = Get();

  EXPECT_EQ(first.message, kUserMessage + 1);
  EXPECT_EQ(first.wparam, 11u);
  EXPECT_EQ(first.lparam, 12);
  EXPECT_EQ(second.message, kUserMessage + 2);
  EXPECT_EQ(quit.message, kQuitMessage);
  EXPECT_EQ(quit.window, kNullWindow);
  EXPECT_EQ(quit.wparam, 3u);
  EXPECT_EQ(timer.message, kTimerMessage);
  EXPECT_EQ(timer.window, window);
  EXPECT_EQ(timer.wparam, 5u);
  EXPECT_TRUE(DestroyWindow(window));
}

// Only lower bounds are checked, as a busy machine may deliver a timer late but must not deliver
// it early. The timeouts 0, 1 and 9 all wait at least 10 ms, while 25 is kept.
TEST(WindowMessagesTest, TimeoutsBelowTheMinimumAreRaisedToIt) {
  struct Case {
    uint32_t timeout;
    milliseconds at_least;
  };
  const Case cases[] = {
      {0, milliseconds(10)}, {1, milliseconds(10)}, {9, milliseconds(10)}, {25, milliseconds(25)}};
  WindowHandle window = MakeWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    // Read before the timer is set, so the measured span covers the whole interval.
    const Clock::time_point set_at = Clock::now();
    ASSERT_TRUE(SetTimer(window, 1, c.timeout, nullptr));
    WindowMessage message = Get();
    EXPECT_GE(Clock::now() - set_at, c.at_least);
    EXPECT_EQ(message.message, kTimerMessage);
    // Retrieving the message rearmed the timer rather than removing it, so there is still one to
    // stop.
    ASSERT_TRUE(KillTimer(window, 1));
  }
  DestroyWindow(window);
}

TEST(WindowMessagesTest, AnotherThreadWakesASleepingWaiter) {
  // Each case wakes a thread that sleeps until a timer a minute away; the message it gets
  // tells whether the wake-up came from the other thread or only from that timer.
  struct Case {
    const char* name;
    void (*wake)(WindowHandle window);
    uint32_t expected_message;
    uintptr_t expected_wparam;
  };
  const Case cases[] = {
      {"post", [](WindowHandle w) { PostMessage(w, kUserMessage, 42, 0); }, kUserMessage, 42},
      {"earlier timer", [](WindowHandle w) { SetTimer(w, 2, 10, nullptr); }, kTimerMessage, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One promise hands the window to the test thread, the other hands the received message back.
    // Assertions on the result then stay on the test thread.
    std::promise<WindowHandle> made;
    std::promise<WindowMessage> got;
    std::thread waiter([&] {
      WindowHandle window = MakeWindow();
      // Set before the window is published, so the waiter has a far-off due time in place when the
      // wake-up comes. A lost wake-up would show as timer id 1 after a minute, not as a hang.
      SetTimer(window, 1, 60'000, nullptr);
      made.set_value(window);
      WindowMessage message{};
      GetMessage(&message);
      got.set_value(message);
      DestroyWindow(window);
    });
    WindowHandle window = made.get_future().get();
    // The waiter may not be asleep yet. That is harmless, because it looks at its queue before
    // sleeping and would find the new message or timer there.
    c.wake(window);
    WindowMessage message = got.get_future().get();
    waiter.join();
    EXPECT_EQ(message.message, c.expected_message);
    EXPECT_EQ(message.wparam, c.expected_wparam);
  }
}

TEST(WindowMessagesTest, DispatchCallsTheWindowOrTimerProcedureOnTheOwnerThread) {
  WindowHandle window = MakeWindow();
  t_calls.clear();
  ASSERT_TRUE(PostMessage(window, kUserMessage + 7, 1, 2));
  WindowMessage posted = Get();
  // kUserMessage + 7 is 1031, so the procedure returns 1032.
  EXPECT_EQ(DispatchMessage(&posted), static_cast<intptr_t>(kUserMessage + 7) + 1);

  ASSERT_TRUE(SetTimer(window, 9, 0, &RecordingTimerProcedure));
  WindowMessage timer = Get();
  // A timer procedure returns nothing, so the dispatch itself supplies the 0.
  EXPECT_EQ(DispatchMessage(&timer), 0);

  // Another thread may not run the window's procedures.
  intptr_t foreign_result = -5;
  // The error is read on the other thread because each thread has its own; reading it after the
  // join would give this thread's value.
  uint32_t foreign_error = 0;
  std::thread other([&] {
    // The message was dispatched once already, but DispatchMessage does not track that. The window
    // still exists, so the refusal is EPERM and not EBADF.
    foreign_result = DispatchMessage(&posted);
    foreign_error = LastWindowError();
  });
  other.join();
  EXPECT_EQ(foreign_result, 0);
  EXPECT_EQ(foreign_error, static_cast<uint32_t>(EPERM));

  // A timer message retrieved before its timer was killed calls nothing.
  WindowMessage again = Get();
  // The timer was not set a second time: its first retrieval made it due again one interval later.
  ASSERT_EQ(again.message, kTimerMessage);
  ASSERT_TRUE(KillTimer(window, 9));
  EXPECT_EQ(DispatchMessage(&again), 0);

  // Two entries for four dispatches: neither the foreign thread's attempt nor the killed timer's
  // message reached a procedure.
  EXPECT_EQ(t_calls,
            (std::vector<Call>{{window, kUserMessage + 7, 1, 2}, {window, kTimerMessage, 9, -1}}));
  DestroyWindow(window);
}

TEST(WindowMessagesTest, PeekLeavesOrTakesTheMessage) {
  WindowHandle window = MakeWindow();
  WindowMessage message{};
  EXPECT_FALSE(PeekMessage(&message, true));
  ASSERT_TRUE(PostMessage(window, kUserMessage, 1, 0));
  ASSERT_TRUE(PostMessage(window, kUserMessage, 2, 0));
  // Peeking without removal must leave the first message in place, so the next call sees wparam 1
  // again before 2 comes up.
  ASSERT_TRUE(PeekMessage(&message, false));
  EXPECT_EQ(message.wparam, 1u);
  ASSERT_TRUE(PeekMessage(&message, true));
  EXPECT_EQ(message.wparam, 1u);
  ASSERT_TRUE(PeekMessage(&message, true));
  EXPECT_EQ(message.wparam, 2u);
  EXPECT_FALSE(PeekMessage(&message, true));
  DestroyWindow(window);
}

TEST(WindowMessagesTest, SettingATimerAgainReplacesIt) {
  WindowHandle window = MakeWindow();
  ASSERT_TRUE(SetTimer(window, 1, 60'000, nullptr));
  // Had the first due time survived, Get() below would block for a minute instead of about 10 ms.
  ASSERT_TRUE(SetTimer(window, 1, 10, nullptr));
  WindowMessage message = Get();
  EXPECT_EQ(message.message, kTimerMessage);
  ASSERT_TRUE(KillTimer(window, 1));
  // Only one timer of that id existed.
  EXPECT_FALSE(KillTimer(window, 1));
  EXPECT_EQ(LastWindowError(), static_cast<uint32_t>(EINVAL));
  DestroyWindow(window);
}

TEST(WindowMessagesTest, DestroyedWindowsAndWindowsOfEndedThreadsAreGone) {
  WindowHandle destroyed = MakeWindow();
  ASSERT_TRUE(PostMessage(destroyed, kUserMessage, 1, 0));
  ASSERT_TRUE(SetTimer(destroyed, 1, 10, nullptr));
  ASSERT_TRUE(DestroyWindow(destroyed));
  WindowMessage message{};
  EXPECT_FALSE(PeekMessage(&message, true)) << "messages of a destroyed window are dropped";

  WindowHandle orphan = kNullWindow;
  std::thread owner([&] { orphan = MakeWindow(); });
  // The thread's local objects are destroyed before the join returns, so its queue and window are
  // already gone here.
  owner.join();
  ASSERT_NE(orphan, kNullWindow);

  // A later window never reuses a handle.
  WindowHandle newer = MakeWindow();
  EXPECT_NE(newer, destroyed);
  EXPECT_NE(newer, orphan);

  // Both ways of losing a window must look the same to callers: the handle names nothing, and
  // using it gives EBADF.
  for (WindowHandle gone : {destroyed, orphan}) {
    EXPECT_FALSE(PostMessage(gone, kUserMessage, 0, 0));
    EXPECT_EQ(LastWindowError(), static_cast<uint32_t>(EBADF));
    EXPECT_FALSE(SetTimer(gone, 1, 10, nullptr));
    EXPECT_FALSE(DestroyWindow(gone));
    EXPECT_EQ(LastWindowError(), static_cast<uint32_t>(EBADF));
  }
  DestroyWindow(newer);
}

TEST(WindowMessagesTest, MalformedRequestsFailWithTheirError) {
  WindowClass good{};
  good.size = sizeof(WindowClass);
  good.procedure = &RecordingProcedure;
  good.instance = ProcessInstance();
  good.class_name = "window_messages_test.errors";
  RegisterWindowClass(&good);  // registered already when the suite repeats

  // Each bad record is a copy of the good one with the tested field changed, so the refusal can be
  // traced to that field.
  WindowClass wrong_size = good;
  wrong_size.size = sizeof(WindowClass) - 8;
  WindowClass no_procedure = good;
  no_procedure.procedure = nullptr;
  no_procedure.class_name = "window_messages_test.other";
  WindowClass empty_name = good;
  empty_name.class_name = "";
  WindowClass other_procedure = good;
  // The name and instance stay those of the registered class, which makes this a conflict (EBUSY)
  // rather than a repeat (EEXIST).
  other_procedure.procedure = &DefaultWindowProcedure;

  struct Case {
    const char* name;
    // Both records come in as parameters because a lambda without captures is needed to convert to
    // a plain function pointer. Each call is arranged to return false when the layer refuses it.
    bool (*call)(const WindowClass* good, const WindowClass* bad);
    const WindowClass* bad;
    int error;
  };
  const Case cases[] = {
      {"null class",
       [](const WindowClass*, const WindowClass*) { return RegisterWindowClass(nullptr); }, nullptr,
       EINVAL},
      {"wrong size",
       [](const WindowClass*, const WindowClass* bad) { return RegisterWindowClass(bad); },
       &wrong_size, EINVAL},
      {"no procedure",
       [](const WindowClass*, const WindowClass* bad) { return RegisterWindowClass(bad); },
       &no_procedure, EINVAL},
      {"empty name",
       [](const WindowClass*, const WindowClass* bad) { return RegisterWindowClass(bad); },
       &empty_name, EINVAL},
      {"registered twice",
       [](const WindowClass* g, const WindowClass*) { return RegisterWindowClass(g); }, nullptr,
       EEXIST},
      {"registered again with another procedure",
       [](const WindowClass*, const WindowClass* bad) { return RegisterWindowClass(bad); },
       &other_procedure, EBUSY},
      {"unknown class",
       [](const WindowClass*, const WindowClass*) {
         return CreateWindow("window_messages_test.none", kMessageParent, ProcessInstance()) !=
                kNullWindow;
       },
       nullptr, ENOENT},
      {"class of another instance",
       [](const WindowClass* g, const WindowClass*) {
         // The address of a local parameter serves as an instance under which nothing was
         // registered. The name does exist, so the instance alone makes the lookup fail.
         return CreateWindow(g->class_name, kMessageParent, &g) != kNullWindow;
       },
       nullptr, ENOENT},
      {"not message-only",
       [](const WindowClass* g, const WindowClass*) {
         // The class is registered, so the parent is the only thing wrong.
         return CreateWindow(g->class_name, kNullWindow, ProcessInstance()) != kNullWindow;
       },
       nullptr, EINVAL},
      {"get into null", [](const WindowClass*, const WindowClass*) { return GetMessage(nullptr); },
       nullptr, EINVAL},
      {"dispatch without window",
       [](const WindowClass*, const WindowClass*) {
         WindowMessage message{kNullWindow, kUserMessage, 0, 0, 0};
         return DispatchMessage(&message) != 0;
       },
       nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call(&good, c.bad));
    // Checked directly after the call, since the next failing call on this thread overwrites the
    // code.
    EXPECT_EQ(LastWindowError(), static_cast<uint32_t>(c.error));
  }
  // The refused registration left the class as it was.
  WindowHandle window = CreateWindow(good.class_name, kMessageParent, ProcessInstance());
  ASSERT_TRUE(PostMessage(window, kUserMessage, 1, 2));
  WindowMessage message{};
  ASSERT_TRUE(PeekMessage(&message, true));
  t_calls.clear();
  DispatchMessage(&message);
  // If the conflicting registration had replaced the procedure, DefaultWindowProcedure would have
  // run and the list would be empty.
  EXPECT_EQ(t_calls, (std::vector<Call>{{window, kUserMessage, 1, 2}}));
  DestroyWindow(window);
}

TEST(WindowMessagesTest, ModuleInstanceNamesTheModuleThatHoldsAnAddress) {
  // The test's own code lies in the executable, so the loader's record for it must equal the
  // handle that dlopen gives for the main program.
  EXPECT_EQ(ModuleInstance(reinterpret_cast<const void*>(&RecordingProcedure)), ProcessInstance());
  // This layer is a library of its own, loaded with the test.
  const InstanceHandle layer = ModuleInstance(reinterpret_cast<const void*>(&ModuleInstance));
  EXPECT_NE(layer, nullptr);
  EXPECT_NE(layer, ProcessInstance());
  EXPECT_EQ(ModuleInstance(reinterpret_cast<const void*>(&TickCount)), layer);
  // A stack address is valid memory but belongs to no loaded module, so the lookup must give null.
  int on_stack = 0;
  EXPECT_EQ(ModuleInstance(&on_stack), nullptr);
  EXPECT_EQ(ModuleInstance(nullptr), nullptr);
}

TEST(WindowMessagesTest, PostMessageFailsOnDemand) {
  WindowHandle window = MakeWindow();
  SetPostMessageFailureForTesting(1816);
  // An expectation, not an assertion, so that a failure here still reaches the line that switches
  // the forced error off. The switch is process-wide and would make posts in later tests fail.
  EXPECT_FALSE(PostMessage(window, kUserMessage, 0, 0));
  // The code is passed through unchanged, so the thread reads back exactly the number that was
  // set.
  EXPECT_EQ(LastWindowError(), 1816u);
  SetPostMessageFailureForTesting(0);
  EXPECT_TRUE(PostMessage(window, kUserMessage, 0, 0));
  WindowMessage message{};
  // Exactly one message is queued, from the post made after the reset; the second peek shows that
  // the refused one left no trace.
  EXPECT_TRUE(PeekMessage(&message, true));
  EXPECT_FALSE(PeekMessage(&message, true)) << "the failed post queued nothing";
  DestroyWindow(window);
}

}  // namespace
}  // namespace platform
