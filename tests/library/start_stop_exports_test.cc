// Init, UnInit and the host hooks as a host calls them, on the test's main thread, which
// dispatches its window messages to run the main looper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ios>
#include <iostream>
#include <iterator>
#include <latch>
#include <locale>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/testing/thread_count.h"
#include "platform/testing/wait_limit.h"
#include "platform/window_messages.h"
#include "tests/support/host_thread.h"
#include "tests/support/loaded_module.h"
#include "tests/support/threads_at_once.h"

namespace library_test {
namespace {

uint64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// The lines with their timestamps replaced by "T", after checking that each timestamp lies
// between from and to.
std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines, uint64_t from,
                                      uint64_t to) {
  static const std::regex kTimed("^(Init at |MainLooper at |UnInit at )([0-9]+)$");
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::smatch match;
    if (!std::regex_match(line, match, kTimed)) {
      out.push_back(line);
      continue;
    }
    const uint64_t time = std::stoull(match[2]);
    EXPECT_GE(time, from) << line;
    EXPECT_LE(time, to) << line;
    out.push_back(match[1].str() + "T");
  }
  return out;
}

class StartStopExportsTest : public testing::Test {
 protected:
  // Starts the engine, dispatches until its main looper has run the task of Init, and stops
  // it; returns the module's lines, with their timestamps checked and replaced by "T".
  std::vector<std::string> LinesOfOneRun() {
    CoutCapture out;
    const uint64_t from = Now();
    module_.Init();
    EXPECT_TRUE(
        DispatchUntil([&] { return CountStartingWith(out.ModuleLines(), "MainLooper") == 1; }));
    module_.UnInit();
    return WithoutTimes(out.ModuleLines(), from, Now());
  }

  const Exports& module_ = Module();
};

TEST_F(StartStopExportsTest, MainLooperLineFollowsInitOnlyOnceTheThreadDispatches) {
  CoutCapture out;
  const uint64_t from = Now();
  module_.Init();
  EXPECT_EQ(WithoutTimes(out.ModuleLines(), from, Now()), (std::vector<std::string>{"Init at T"}));
  EXPECT_TRUE(
      DispatchUntil([&] { return CountStartingWith(out.ModuleLines(), "MainLooper") == 1; }));
  module_.UnInit();
  EXPECT_EQ(WithoutTimes(out.ModuleLines(), from, Now()),
            (std::vector<std::string>{"Init at T", "MainLooper at T", "UnInit at T"}));
}

TEST_F(StartStopExportsTest, SecondInitWritesAndPostsAgainWithoutASecondEngine) {
  CoutCapture out;
  const uint64_t from = Now();
  module_.Init();
  const size_t threads = platform::LiveThreadCount();
  module_.Init();
  EXPECT_EQ(platform::LiveThreadCount(), threads);
  EXPECT_TRUE(
      DispatchUntil([&] { return CountStartingWith(out.ModuleLines(), "MainLooper") == 2; }));
  module_.UnInit();
  EXPECT_EQ(WithoutTimes(out.ModuleLines(), from, Now()),
            (std::vector<std::string>{"Init at T", "Init at T", "MainLooper at T",
                                      "MainLooper at T", "UnInit at T"}));
}

TEST_F(StartStopExportsTest, UnInitWithoutInitWritesOnlyItsLine) {
  CoutCapture out;
  const uint64_t from = Now();
  module_.UnInit();
  EXPECT_EQ(WithoutTimes(out.ModuleLines(), from, Now()),
            (std::vector<std::string>{"UnInit at T"}));
}

TEST_F(StartStopExportsTest, TaskIsDroppedWhenUnInitComesBeforeDispatch) {
  CoutCapture out;
  const uint64_t from = Now();
  module_.Init();
  module_.UnInit();
  DispatchQueued();
  EXPECT_EQ(WithoutTimes(out.ModuleLines(), from, Now()),
            (std::vector<std::string>{"Init at T", "UnInit at T"}));
}

TEST_F(StartStopExportsTest, InitAfterUnInitStartsAFreshEngine) {
  CoutCapture out;
  const uint64_t from = Now();
  for (size_t round = 1; round <= 2; ++round) {
    module_.Init();
    EXPECT_TRUE(
        DispatchUntil([&] { return CountStartingWith(out.ModuleLines(), "MainLooper") == round; }));
    module_.UnInit();
  }
  EXPECT_EQ(WithoutTimes(out.ModuleLines(), from, Now()),
            (std::vector<std::string>{"Init at T", "MainLooper at T", "UnInit at T", "Init at T",
                                      "MainLooper at T", "UnInit at T"}));
}

int g_host_procedure_calls = 0;

intptr_t HostProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                       intptr_t lparam) {
  ++g_host_procedure_calls;
  return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

// The module's window class is its own: a class that the host registered under the main
// looper's name for its executable does not get the main looper's window.
TEST_F(StartStopExportsTest, AHostClassOfTheMainLoopersNameIsNotTheModules) {
  platform::WindowClass host_class{};
  host_class.size = sizeof(platform::WindowClass);
  host_class.procedure = &HostProcedure;
  host_class.instance = platform::ProcessInstance();
  host_class.class_name = "calveroext.main";
  ASSERT_TRUE(platform::RegisterWindowClass(&host_class));
  CoutCapture out;
  module_.Init();
  EXPECT_TRUE(
      DispatchUntil([&] { return CountStartingWith(out.ModuleLines(), "MainLooper") == 1; }));
  module_.UnInit();
  EXPECT_EQ(g_host_procedure_calls, 0);
}

// A host may stop the engine from another of its threads; the next Init on the main thread
// still gets a main looper that runs its task.
TEST_F(StartStopExportsTest, InitAfterAnUnInitOnAnotherThreadRunsTheMainLoopersTask) {
  CoutCapture out;
  const uint64_t from = Now();
  module_.Init();
  std::async(std::launch::async, [this] { module_.UnInit(); }).get();
  // Whatever the stopped engine's looper still does on this thread, it does now.
  DispatchQueued();
  const size_t before = CountStartingWith(out.ModuleLines(), "MainLooper");
  module_.Init();
  EXPECT_TRUE(DispatchUntil(
      [&] { return CountStartingWith(out.ModuleLines(), "MainLooper") == before + 1; }));
  module_.UnInit();
  std::vector<std::string> lines = WithoutTimes(out.ModuleLines(), from, Now());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"Init at T", "MainLooper at T", "UnInit at T"}));
}

// Init and UnInit belong to the host's one thread, yet a host that calls them on several
// threads at once must not crash: the calls take turns, and afterwards the engine starts and
// stops as ever.
TEST_F(StartStopExportsTest, InitAndUnInitOnSeveralThreadsAtOnceTakeTurns) {
  // The threads there are with the engine down: those while it is up, the logger's worker
  // among them once the engine has logged, less the engine's five looper threads and its
  // watchdog thread.
  module_.Init();
  const size_t threads = platform::LiveThreadCount() - 6;
  module_.UnInit();
  struct Case {
    const char* label;
    int count;
    bool init_first;
    std::function<void()> call;
  };
  // After the calls, one thread after another: a start on a thread replaces a looper 1 that a
  // stop elsewhere left in its slot, and a stop on the thread that started clears the thread's
  // slots, which nothing else frees. Nothing is captured meanwhile, as the lines of several
  // threads are written at once.
  const std::function<void()> one_run = [this] {
    module_.Init();
    module_.UnInit();
  };
  const Case cases[] = {
      {"two stops at once", 2, true, [this] { module_.UnInit(); }},
      {"two threads each starting and stopping", 2, false, one_run},
      {"four threads each starting and stopping", 4, false, one_run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int overlapping_rounds = 0;
    for (int round = 0; round < 5; ++round) {
      if (c.init_first) module_.Init();
      overlapping_rounds += test_support::RunOnThreadsAtOnce(c.count, c.call, one_run) ? 1 : 0;
      ASSERT_TRUE(platform::LiveThreadCountComesTo(threads, platform::kWaitLimit))
          << platform::LiveThreadCount();
    }
    EXPECT_GT(overlapping_rounds, 0);
  }
  // Stopped elsewhere, the engines left this thread's looper 1 in its slot; a start here
  // replaces it, and the engine works as a host expects.
  DispatchQueued();
  EXPECT_EQ(LinesOfOneRun(),
            (std::vector<std::string>{"Init at T", "MainLooper at T", "UnInit at T"}));
}

// Digits in groups of three, as a host's national locale may have them.
class GroupedDigits : public std::numpunct<char> {
 protected:
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

// Gives std::cout a host's formatting state for its lifetime.
class ScopedCoutFormat {
 public:
  ScopedCoutFormat(std::ios_base::fmtflags flags, const std::locale& locale)
      : flags_(std::cout.flags(flags)), locale_(std::cout.imbue(locale)) {}
  ~ScopedCoutFormat() {
    std::cout.flags(flags_);
    std::cout.imbue(locale_);
  }
  ScopedCoutFormat(const ScopedCoutFormat&) = delete;
  ScopedCoutFormat& operator=(const ScopedCoutFormat&) = delete;

 private:
  std::ios_base::fmtflags flags_;
  std::locale locale_;
};

TEST_F(StartStopExportsTest, TimestampsAreDecimalWhateverTheHostsStreamFormat) {
  struct Case {
    const char* label;
    std::ios_base::fmtflags flags;
    std::locale locale;
  };
  const Case cases[] = {
      {"hexadecimal with base", std::ios_base::hex | std::ios_base::showbase,
       std::locale::classic()},
      {"grouped digits", std::ios_base::dec,
       std::locale(std::locale::classic(), new GroupedDigits)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedCoutFormat format(c.flags, c.locale);
    EXPECT_EQ(LinesOfOneRun(),
              (std::vector<std::string>{"Init at T", "MainLooper at T", "UnInit at T"}));
  }
}

TEST_F(StartStopExportsTest, LogEventWithPropertyWritesTheTextsAsTheyAre) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    std::string line;
  };
  const Case cases[] = {
      {"a", "b", "c", "report a b c"},
      {"", "", "", "report   "},
      {"two words", "\xE4\xBA\x8B\xE4\xBB\xB6", "\xFF\xFE",
       "report two words \xE4\xBA\x8B\xE4\xBB\xB6 \xFF\xFE"},
      {nullptr, "b", nullptr, "report  b "},
  };
  for (const Case& c : cases) {
    CoutCapture out;
    module_.LogEventWithProperty(c.a, c.b, c.c);
    EXPECT_EQ(out.Text(), c.line + "\n");
  }
  // A width that the host left on the stream does not pad the line.
  CoutCapture out;
  const std::streamsize width = std::cout.width(40);
  module_.LogEventWithProperty("a", "b", "c");
  std::cout.width(width);
  EXPECT_EQ(out.Text(), "report a b c\n");
}

// Sends the process's standard output, file descriptor 1, into a file of its own until
// Finish, so that what threads write through std::cout and the C library's stdout is seen as it
// reaches the descriptor. Use it on the test's main thread.
class StandardOutputCapture {
 public:
  StandardOutputCapture()
      : path_(std::filesystem::temp_directory_path() /
              ("start_stop_exports_test_" + std::to_string(platform::CurrentProcessId()))) {
    std::cout.flush();
    std::fflush(stdout);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0) << path_;
    saved_ = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    close(file);
  }
  ~StandardOutputCapture() { Finish(); }
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

  // Gives standard output back and returns everything written to it meanwhile.
  std::string Finish() {
    if (saved_ < 0) return {};
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    std::ifstream in(path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path_);
    return text;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST_F(StartStopExportsTest, LogEventWithPropertyLinesOfConcurrentCallsComeOutWhole) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 300;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesPerThread; ++i) {
      expected.push_back("report thread" + std::to_string(t) + " " + std::to_string(i) + " " +
                         std::string(40 + t, char('a' + t)));
    }
  }
  StandardOutputCapture out;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string a = "thread" + std::to_string(t);
      const std::string c(40 + t, char('a' + t));
      start.arrive_and_wait();
      for (int i = 0; i < kLinesPerThread; ++i) {
        module_.LogEventWithProperty(a.c_str(), std::to_string(i).c_str(), c.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string text = out.Finish();

  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(expected.begin(), expected.end());
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> broken;
  std::set_difference(lines.begin(), lines.end(), expected.begin(), expected.end(),
                      std::back_inserter(broken));
  std::vector<std::string> missing;
  std::set_difference(expected.begin(), expected.end(), lines.begin(), lines.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(broken.empty()) << broken.size() << " of " << lines.size()
                              << " lines are not whole, such as \"" << broken.back() << "\"";
  EXPECT_TRUE(missing.empty()) << missing.size() << " lines are missing";
}

unsigned char g_request[sizeof(HttpRequest)];
int32_t g_answer = 0;
int g_handler_calls = 0;

int32_t CopyRequest(HttpRequest* request) {
  ++g_handler_calls;
  std::memcpy(g_request, request, sizeof(HttpRequest));
  return g_answer;
}

TEST_F(StartStopExportsTest, RegisterHttpHandlerHandsTheFixedRequestAndReturnsTheAnswer) {
  static_assert(sizeof(HttpRequest) == 133);
  static_assert(offsetof(HttpRequest, body) == 5);
  for (int32_t answer : {7, 0, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(answer);
    std::memset(g_request, 0xAA, sizeof(g_request));
    g_answer = answer;
    g_handler_calls = 0;
    EXPECT_EQ(module_.RegisterHttpHandler(&CopyRequest), answer);
    EXPECT_EQ(g_handler_calls, 1);
    EXPECT_EQ(std::memcmp(g_request, "POST\0this is a test", 19), 0);
    for (size_t offset = 19; offset < sizeof(g_request); ++offset) {
      ASSERT_EQ(g_request[offset], 0) << "offset " << offset;
    }
  }
  EXPECT_EQ(module_.RegisterHttpHandler(nullptr), 0);
}

}  // namespace
}  // namespace library_test
