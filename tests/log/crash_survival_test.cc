// Records in the memory-mapped cache survive a process that is killed before any write-out:
// a child process of this test binary logs and kills itself, and a new logger on the same
// directory recovers every record into the right file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log/log_files.h"
#include "base/log/log_test_support.h"
#include "base/log/logger.h"
#include "build_settings.h"
#include "log/log_file_decoder.h"
#include "platform/modules.h"
#include "util/text_conversion.h"

namespace base::log {
namespace {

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
  std::system(command.c_str());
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

}  // namespace
}  // namespace base::log
