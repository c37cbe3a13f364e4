#include "base/log/logger/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/worker_probe.h"

namespace base::log {
namespace {

using std::chrono::steady_clock;

// A logger of its own with a scratch directory, and the messages its worker receives,
// gathered by an interceptor that lets every record through.
class LoggerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_unique<LoggerImpl>(std::make_unique<LogSettings>());
    ASSERT_TRUE(logger->IsStarted());
    logger->SetEncrypt(false);
  }
  void TearDown() override { logger.reset(); }

  // Sets the directory and starts gathering what reaches the worker.
  void WatchWorker() {
    logger->SetLogDir(dir.Path().c_str());
    logger->AddLogProcessInterceptorFunction([this](const LogInfo& info, std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      on_worker.push_back(info.message);
      return false;
    });
  }
  std::vector<std::string> OnWorker() {
    std::lock_guard<std::mutex> lock(mutex);
    return on_worker;
  }
  void Log(int32_t level, std::string message) {
    logger->PrintLog("", "logger_test.cc", 1, "Log", level, std::move(message));
  }

  ScratchDir dir;
  std::unique_ptr<LoggerImpl> logger;
  std::mutex mutex;
  std::vector<std::string> on_worker;
};

TEST(LoggerThreadIdTest, KeepsTheLastEightDigitsLeftAligned) {
  const struct {
    uint32_t id;
    std::string text;
  } kCases[] = {
      {7, "7       "},         {4321, "4321    "},        {12345678, "12345678"},
      {123456789, "23456789"}, {4294967295u, "94967295"}, {0, "0       "},
  };
  for (const auto& c : kCases) EXPECT_EQ(ThreadIdText(c.id), c.text) << c.id;
}

// The place of a virtual operation in the interface's table of virtual functions. In the
// Itanium C++ ABI used here a pointer to a virtual member holds one plus the entry's byte
// offset in the table.
template <typename Member>
size_t VirtualSlot(Member member) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(raw) == sizeof(member));
  std::memcpy(&raw, &member, sizeof(raw));
  EXPECT_EQ(raw.ptr % 2, 1u) << "not a virtual member";
  return static_cast<size_t>((raw.ptr - 1) / sizeof(void*));
}

// Code built against the interface reaches each operation through its place in the table, so
// the operations keep their order: the destructor's two entries, then the rest as declared.
TEST(LoggerInterfaceTest, VirtualOperationsKeepTheirOrder) {
  const size_t kSlots[] = {
      VirtualSlot(&Logger::SetLogLevel),
      VirtualSlot(&Logger::GetLogLevel),
      VirtualSlot(&Logger::SetConsoleOutput),
      VirtualSlot(&Logger::PrintLog),
      VirtualSlot(&Logger::SetLogDir),
      VirtualSlot(&Logger::GetLogDir),
      VirtualSlot(&Logger::AddLogProcessInterceptorFunction),
      VirtualSlot(&Logger::AddLogFilterFunction),
      VirtualSlot(&Logger::SetBufferFlushSize),
      VirtualSlot(&Logger::SetLogPrefix),
      VirtualSlot(&Logger::SetUseMmapCache),
      VirtualSlot(&Logger::SetEncrypt),
      VirtualSlot(&Logger::Flush),
      VirtualSlot(&Logger::Init),
      VirtualSlot(&Logger::UnInit),
  };
  for (size_t i = 0; i < std::size(kSlots); ++i) EXPECT_EQ(kSlots[i], i + 2) << i;
}

TEST_F(LoggerFixture, BuiltInLevelPassesOneToSixToFiltersInOrder) {
  EXPECT_EQ(logger->GetLogLevel(), 6);
  std::vector<std::string> seen;
  logger->AddLogFilterFunction([&seen](const LogInfo& info) {
    seen.push_back("first:" + info.message);
    return info.message == "drop";
  });
  logger->AddLogFilterFunction([&seen](const LogInfo& info) {
    seen.push_back("second:" + info.message);
    EXPECT_EQ(info.thread_id.size(), 8u);
    return false;
  });
  WatchWorker();
  for (int32_t level = 1; level <= 7; ++level) Log(level, "level " + std::to_string(level));
  Log(6, "drop");
  logger->Flush();
  std::vector<std::string> expected_seen;
  std::vector<std::string> expected_worker;
  for (int level = 1; level <= 6; ++level) {
    std::string message = "level " + std::to_string(level);
    expected_seen.push_back("first:" + message);
    expected_seen.push_back("second:" + message);
    expected_worker.push_back(message);
  }
  expected_seen.push_back("first:drop");  // the first filter's true ends the call
  EXPECT_EQ(seen, expected_seen);
  EXPECT_EQ(OnWorker(), expected_worker);
}

// Each queued record keeps its texts in one block of the queue's memory, or on the heap when
// too large for it: records of every size, many of them so that they fill several blocks,
// reach the worker whole, in order, with every field where it belongs.
TEST_F(LoggerFixture, RecordsOfEverySizeReachTheWorkerWhole) {
  logger->SetLogDir(dir.Path().c_str());
  WorkerProbe probe(*logger);
  std::vector<LogInfo> seen;  // written by the worker only, read after the probe
  logger->AddLogProcessInterceptorFunction([&seen](const LogInfo& info, std::string&) {
    seen.push_back(info);
    return false;
  });
  const size_t kSizes[] = {0, 1, 15, 16, 1024, 16 * 1024 - 200, 16 * 1024 + 1, 70000};
  std::vector<LogInfo> sent;
  for (int i = 0; i < 3000; ++i) {
    LogInfo info;
    info.tag = i % 3 == 0 ? "" : "tag" + std::to_string(i);
    info.file = "file_" + std::to_string(i) + ".cc";
    info.line = i;
    info.function = i % 2 == 0 ? "F" : std::string(40 + i % 7, 'f');
    size_t size = i % 10 == 0 ? kSizes[(i / 10) % std::size(kSizes)] : 40;
    info.message = std::string(size, static_cast<char>('a' + i % 26));
    info.level = 1 + i % 6;
    info.thread_id = ThreadIdText(platform::CurrentThreadId());
    sent.push_back(info);
    logger->PrintLog(std::string(info.tag), std::string(info.file), info.line,
                     std::string(info.function), info.level, std::string(info.message));
  }
  probe.Wait();
  ASSERT_EQ(seen.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(seen[i].tag, sent[i].tag) << i;
    EXPECT_EQ(seen[i].file, sent[i].file) << i;
    EXPECT_EQ(seen[i].line, sent[i].line) << i;
    EXPECT_EQ(seen[i].function, sent[i].function) << i;
    EXPECT_EQ(seen[i].message, sent[i].message) << i;
    EXPECT_EQ(seen[i].level, sent[i].level) << i;
    EXPECT_EQ(seen[i].thread_id, sent[i].thread_id) << i;
  }
}

// An empty function given as a filter or an interceptor would throw each time it is called,
// on the logging thread or on the worker; it is not added.
TEST_F(LoggerFixture, EmptyFiltersAndInterceptorsAreIgnored) {
  logger->AddLogFilterFunction(nullptr);
  logger->AddLogProcessInterceptorFunction(nullptr);
  WatchWorker();
  logger->AddLogFilterFunction(LogFilter());
  logger->AddLogProcessInterceptorFunction(LogProcessInterceptor());
  Log(6, "kept");
  logger->Flush();
  EXPECT_EQ(OnWorker(), std::vector<std::string>{"kept"});
}

TEST_F(LoggerFixture, SetLogLevelTakesEffectOnTheWorkerAndIgnoresOutOfRange) {
  WatchWorker();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  logger->AddLogProcessInterceptorFunction([&](const LogInfo& info, std::string&) {
    if (info.message == "block") {
      blocked.set_value();
      released.wait();
    }
    return false;
  });
  Log(6, "block");
  blocked.get_future().wait();
  logger->SetLogLevel(0);
  logger->SetLogLevel(8);
  logger->SetLogLevel(7);
  EXPECT_EQ(logger->GetLogLevel(), 6);  // the worker has not run the change yet
  release.set_value();
  logger->Flush();
  EXPECT_EQ(logger->GetLogLevel(), 7);
  Log(7, "debug");
  logger->Flush();
  EXPECT_EQ(OnWorker(), (std::vector<std::string>{"block", "debug"}));
}

// Collects debug output into a string while it lives.
class DebugOutputCapture {
 public:
  DebugOutputCapture() { platform::SetDebugOutputSinkForTesting(&DebugOutputCapture::Sink, this); }
  ~DebugOutputCapture() { platform::SetDebugOutputSinkForTesting(nullptr, nullptr); }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
  }

 private:
  static void Sink(void* context, std::string_view piece) {
    auto* self = static_cast<DebugOutputCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->text.append(piece);
  }
  std::mutex mutex;
  std::string text;
};

TEST_F(LoggerFixture, ConsoleOutputEchoesOnTheCallersThreadUnlessFiltered) {
  TestClock clock(Utc8Msec(2024, 3, 5, 14, 7, 9, 45));
  logger->AddLogFilterFunction([](const LogInfo& info) { return info.message == "hidden"; });
  logger->SetConsoleOutput(true);
  DebugOutputCapture debug;
  ::testing::internal::CaptureStdout();
  Log(3, "shown");
  Log(3, "hidden");
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string suffix = "|logger_test.cc:1              |Log       |shown\n";
  ASSERT_GE(out.size(), suffix.size());
  EXPECT_EQ(out.substr(0, 33), "2024/03/05 14:07:09.045|error   |");
  EXPECT_EQ(out.substr(out.size() - suffix.size()), suffix);
  EXPECT_EQ(debug.Text(), out);
}

TEST_F(LoggerFixture, RecordsQueuedBeforeUnInitReachTheWorkerAndLaterOnesDoNot) {
  WatchWorker();
  logger->Init();  // a second Init changes nothing
  for (int i = 0; i < 50; ++i) Log(6, "before " + std::to_string(i));
  logger->UnInit();
  logger->UnInit();
  EXPECT_FALSE(logger->IsStarted());
  ASSERT_EQ(OnWorker().size(), 50u);
  EXPECT_EQ(OnWorker().back(), "before 49");
  Log(6, "while stopped");

  // A new worker runs later tasks; interceptors were removed with the old one.
  logger->Init();
  ASSERT_TRUE(logger->IsStarted());
  WatchWorker();
  Log(6, "after");
  logger->Flush();
  EXPECT_EQ(OnWorker().size(), 51u);
  EXPECT_EQ(OnWorker().back(), "after");
}

TEST_F(LoggerFixture, FlushGivesUpAfterThreeSecondsWhenTheWorkerCannotAnswer) {
  // Called from a task on the worker: the write-out it asks for cannot run before it returns.
  WatchWorker();
  std::promise<steady_clock::duration> on_worker;
  logger->AddLogProcessInterceptorFunction([&](const LogInfo& info, std::string&) {
    if (info.message == "flush here") {
      auto start = steady_clock::now();
      logger->Flush();
      on_worker.set_value(steady_clock::now() - start);
    }
    return false;
  });
  Log(6, "flush here");
  EXPECT_GE(on_worker.get_future().get(), std::chrono::milliseconds(2900));

  // On a stopped logger nothing runs the task either.
  logger->UnInit();
  auto start = steady_clock::now();
  logger->Flush();
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST_F(LoggerFixture, UnInitFromAWorkerTaskFinishesAfterTheQueuedTasks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  std::promise<void> stopped;
  WatchWorker();
  // For the record "stop": first hold the worker until another record is queued, then stop
  // the logger from the worker.
  logger->AddLogProcessInterceptorFunction([&](const LogInfo& info, std::string&) {
    if (info.message == "stop") {
      blocked.set_value();
      released.wait();
    }
    return false;
  });
  logger->AddLogProcessInterceptorFunction([&](const LogInfo& info, std::string&) {
    if (info.message == "stop") {
      logger->UnInit();
      stopped.set_value();
    }
    return false;
  });
  Log(6, "stop");
  blocked.get_future().wait();
  Log(6, "queued behind the stop");
  release.set_value();
  stopped.get_future().wait();
  EXPECT_FALSE(logger->IsStarted());
  Log(6, "after the stop");
  // Init from this thread joins the old worker, which ends after the queued record.
  logger->Init();
  ASSERT_TRUE(logger->IsStarted());
  logger->Flush();
  EXPECT_EQ(OnWorker(), (std::vector<std::string>{"stop", "queued behind the stop"}));
}

// A worker stuck on its file (held here inside an interceptor) while callers flood: the records
// waiting for it stay near the queue's mark, those past it are dropped whole, and once the
// worker moves again one level-1 record says how many.
TEST_F(LoggerFixture, AStuckWorkerDropsRecordsPastTheMarkAndSaysHowManyOnceItMoves) {
  logger->SetLogDir(dir.Path().c_str());
  WorkerProbe probe(*logger);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> held;
  std::promise<void> moved;
  std::atomic<int> flood_seen = 0;
  std::vector<LogInfo> reports;  // written by the worker only, read after the probe
  logger->AddLogProcessInterceptorFunction([&](const LogInfo& info, std::string&) {
    if (info.message == "hold") {
      held.set_value();
      released.wait();
    } else if (info.message.rfind("flood", 0) == 0) {
      if (flood_seen.fetch_add(1) == 0) moved.set_value();
    } else if (info.message.rfind("log records dropped: ", 0) == 0) {
      reports.push_back(info);
    }
    return true;
  });
  Log(6, "hold");
  held.get_future().wait();

  // Some 1,100 bytes of queue memory each: three times the mark in all.
  constexpr int kCallers = 4;
  const std::string text = "flood" + std::string(1000, 'x');
  const int per_caller =
      static_cast<int>(3 * LogTaskQueue::kHighWaterBytes / (text.size() + 100) / kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < per_caller; ++i) Log(6, text);
    });
  }
  for (std::thread& caller : callers) caller.join();
  // The worker is still held, so what waits now is the most that ever waited.
  EXPECT_LE(logger->QueuedBytesForTesting(), LogTaskQueue::kHighWaterBytes + kCallers * 2048);

  release.set_value();
  // Until the worker has moved, the probe's record would be dropped like the flood's.
  moved.get_future().wait();
  probe.Wait();
  // The report is queued once the worker moves, behind the records kept.
  probe.Wait();
  const int posted = kCallers * per_caller;
  EXPECT_LT(flood_seen.load(), posted);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kFault);
  EXPECT_EQ(reports[0].message,
            "log records dropped: " + std::to_string(posted - flood_seen.load()) +
                " of them, while the log worker made no progress and its queue was full");
  // Where the report says it comes from stays put when code moves.
  EXPECT_EQ(reports[0].file, "logger.cc");
  EXPECT_EQ(reports[0].line, 242);
  EXPECT_EQ(reports[0].function, "WriteQueuedRecord");
}

TEST_F(LoggerFixture, EncryptKeyMustBeUpperCaseHexOfTheRightLength) {
  const struct {
    const char* key;
    const char* iv;
    bool accepted;
  } kCases[] = {
      {"00112233445566778899AABBCCDDEEFF", "0123456789ABCDEF", true},
      {"00112233445566778899aabbccddeeff", "0123456789ABCDEF", false},
      {"00112233445566778899AABBCCDDEEF", "0123456789ABCDEF", false},
      {"00112233445566778899AABBCCDDEEFF0", "0123456789ABCDEF", false},
      {"00112233445566778899AABBCCDDEEFF", "0123456789ABCDE", false},
      {nullptr, "0123456789ABCDEF", false},
      {"00112233445566778899AABBCCDDEEFF", nullptr, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(logger->SetEncryptKey(c.key, c.iv), c.accepted)
        << (c.key ? c.key : "null") << " " << (c.iv ? c.iv : "null");
  }
}

}  // namespace
}  // namespace base::log
