// Records in the memory-mapped cache survive a process that is killed: before any write-out (a
// child process of this test binary logs and kills itself), and while write-outs go on (children
// killed at random moments, round after round); a new logger on the same directory recovers
// every record into the right file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/log/logger/log_files.h"
#include "base/log/logger/logger.h"
#include "base/log/logger/logger_worker.h"
#include "build_settings.h"
#include "platform/modules.h"
#include "platform/testing/child_process.h"
#include "tests/support/log_file_decoder.h"
#include "tests/support/run_records.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/worker_probe.h"
#include "util/text_conversion.h"

namespace base::log {

// The test access to LoggerImpl's worker half.
class LoggerImplTestPeer {
 public:
  // Whether every record the worker has taken is in the cache or the log file: none waits in
  // memory only, as records do while the cache is not yet attached. Worker thread only.
  static bool NoneOnlyInMemory(LoggerImpl& logger) { return logger.Worker().memory_buffer.empty(); }
};

namespace {

// Tells when a logger's worker has taken every record logged before a point, and whether all of
// them had then reached the cache or the file. Needs a log directory. Make it before the records
// it is to wait for.
class StoredProbe {
 public:
  explicit StoredProbe(LoggerImpl& logger) {
    // Added before the worker probe, so that it sees the probe's record too: the last one the
    // worker takes before the wait ends.
    logger.AddLogProcessInterceptorFunction(
        [&logger, stored = stored](const LogInfo&, std::string&) {
          // On the worker, which alone touches what the peer reads.
          stored->store(LoggerImplTestPeer::NoneOnlyInMemory(logger));
          return false;
        });
    probe = std::make_unique<WorkerProbe>(logger);
  }

  // Waits for the worker; returns whether every record before the call had reached the cache or
  // the file.
  bool AllStored() {
    probe->Wait();
    return stored->load();
  }

 private:
  // Shared with the interceptor, which outlives the probe inside the logger.
  std::shared_ptr<std::atomic<bool>> stored = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<WorkerProbe> probe;
};

// The child's directory; the child test runs only when it is set.
constexpr char kChildDirVariable[] = "MARLO_LOG_CRASH_CHILD_DIR";
constexpr int kChildRecords = 300;

std::string RecordText(int i) { return "crash record " + std::to_string(i); }

std::string HourFileName(uint64_t seconds) {
  util::CalendarFields f = util::ToCalendar(static_cast<int64_t>(seconds));
  return fmt::format("zdr_{:04d}{:02d}{:02d}{:02d}.log", f.year, f.month, f.day, f.hour);
}

// Runs the child test in a new process of this binary and returns once it has ended.
void RunChild(const std::string& dir) {
  std::string command = fmt::format(
      "{}='{}' '{}' --gtest_filter=LogCrashChild.LogsIntoTheCacheAndIsKilled "
      "--gtest_also_run_disabled_tests >/dev/null 2>&1",
      kChildDirVariable, dir, util::WideToUtf8(platform::ExecutablePath()));
  // The child is killed on purpose, so its status tells nothing.
  [[maybe_unused]] const int status = std::system(command.c_str());
}

TEST(LogCrashChild, LogsIntoTheCacheAndIsKilled) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of the crash survival test";
  LoggerImpl logger(std::make_unique<LogSettings>());
  WorkerProbe probe(logger);
  logger.SetLogDir(dir);
  for (int i = 0; i < kChildRecords; ++i) {
    logger.PrintLog("", "crash_child", i, "Child", 6, RecordText(i));
  }
  // Every record is in the cache and none has been written out: end without any clean-up.
  probe.Wait();
  std::raise(SIGKILL);
}

// The child's records, in order, from the decoded lines.
std::vector<std::string> Messages(const std::string& path) {
  std::string error;
  std::vector<std::string> lines =
      log_decoder::DecodeLogFile(path, MARLO_LOG_KEY, MARLO_LOG_IV, &error);
  EXPECT_EQ(error, "") << path;
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    size_t bar = line.find('|', 82);
    if (bar != std::string::npos) messages.push_back(line.substr(bar + 1, line.size() - bar - 2));
  }
  return messages;
}

std::vector<std::string> AllChildRecords() {
  std::vector<std::string> all;
  for (int i = 0; i < kChildRecords; ++i) all.push_back(RecordText(i));
  return all;
}

TEST(LogCrashSurvivalTest, CurrentHoursCacheReachesTheCurrentFile) {
  ScratchDir dir;
  RunChild(dir.Path());
  const std::string cache = dir.File("zdr.log.mmap3");
  ASSERT_TRUE(std::filesystem::exists(cache));
  uint64_t cache_mtime = 0;
  ASSERT_EQ(GetFileMtime(cache, &cache_mtime), 0);

  LoggerImpl logger(std::make_unique<LogSettings>());
  logger.SetLogDir(dir.Path().c_str());
  logger.Flush();
  // The child's hour is normally this one; across an hour change its own file takes them.
  const std::string path = dir.File(HourFileName(cache_mtime));
  EXPECT_EQ(Messages(path), AllChildRecords());
}

TEST(LogCrashSurvivalTest, EarlierHoursCacheGoesToThatHoursFileWhenItExists) {
  ScratchDir dir;
  RunChild(dir.Path());
  const std::string cache = dir.File("zdr.log.mmap3");
  ASSERT_TRUE(std::filesystem::exists(cache));
  // Make the cache look last written two hours ago, and give that hour a file.
  auto earlier = std::chrono::system_clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(cache, std::chrono::file_clock::from_sys(earlier));
  uint64_t cache_mtime = 0;
  ASSERT_EQ(GetFileMtime(cache, &cache_mtime), 0);
  const std::string earlier_path = dir.File(HourFileName(cache_mtime));
  { std::ofstream create(earlier_path); }

  LoggerImpl logger(std::make_unique<LogSettings>());
  logger.SetLogDir(dir.Path().c_str());
  logger.Flush();
  EXPECT_EQ(Messages(earlier_path), AllChildRecords());
  const std::string current_path = dir.File(HourFileName(util::GetTimestamp()));
  EXPECT_TRUE(Messages(current_path).empty());
}

// Children that log on and on, each killed at a moment of the parent's choosing while
// write-outs to the file keep happening, one after the other in the same directory: every
// child's cache is recovered by the next one, just after the kill. In the end each child's
// records must be there from its first on, in order, none twice, up to at least the last one
// it had seen reach the cache or the file, and every file must decode from its first byte.
TEST(LogCrashSurvivalTest, KillsDuringWriteOutsLoseNothingThatReachedTheCache) {
  constexpr int kRounds = 24;
  constexpr int kReportEvery = 40;
  ScratchDir dir;
  std::mt19937 random(20240305);
  std::vector<uint64_t> seen_stored(kRounds, 0);
  for (int round = 0; round < kRounds; ++round) {
    // Forked before this process has any thread; the child logs on the real clock, so that a
    // cache still locked by the child before it is tried again after its delay.
    platform::ChildProcess child([&] {
      auto* logger = new LoggerImpl(std::make_unique<LogSettings>());  // never cleaned up
      auto* probe = new StoredProbe(*logger);
      logger->SetLogDir(dir.Path().c_str());
      for (int i = 0; i < 200000; ++i) {
        // Texts that deflate poorly, so that write-outs come every few hundred records.
        logger->PrintLog("", "crash_child", i, "Child", 6,
                         fmt::format("round{} {} {:016x}{:016x}", round, i,
                                     uint64_t{0x9E3779B97F4A7C15} * (i + 1),
                                     uint64_t{0xC2B2AE3D27D4EB4F} * (i + round)));
        // Counted only once they are all in the cache or the file: while the cache is still
        // locked by the child before, the records wait in memory, which the kill takes.
        if ((i + 1) % kReportEvery == 0 && probe->AllStored()) {
          platform::SendToParent(static_cast<uint64_t>(i + 1));
        }
      }
      return 0;
    });
    ASSERT_TRUE(child.Started());
    // Somewhere between a few write-outs and many.
    const uint64_t kill_after = std::uniform_int_distribution<uint64_t>(200, 4000)(random);
    uint64_t stored = 0;
    while (stored < kill_after && child.Receive(&stored)) {
    }
    child.Kill();
    // Killed, not ended by a fault of its own.
    ASSERT_EQ(child.Wait(), -SIGKILL) << "round " << round;
    seen_stored[static_cast<size_t>(round)] = stored;
  }
  {
    // The last child's cache.
    LoggerImpl logger(std::make_unique<LogSettings>());
    logger.SetLogDir(dir.Path().c_str());
    logger.Flush();
  }

  // Files by name, so that a round that ran across an hour's change reads back in order.
  test_support::RunReadback readback = test_support::ReadRunRecords(dir.Path());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<int>& got = readback.runs["round" + std::to_string(round)];
    ASSERT_GE(got.size(), seen_stored[static_cast<size_t>(round)]);
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], static_cast<int>(i));
    }
  }
}

}  // namespace
}  // namespace base::log
