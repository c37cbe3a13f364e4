#include "base/log/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/log/logger.h"
#include "platform/testing/file_size_limit.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/worker_probe.h"

namespace base::log {

// The test access to LoggerImpl's worker half.
class LoggerImplTestPeer {
 public:
  static std::string BuildLogFileName(LoggerImpl& logger, const util::CalendarFields& fields) {
    return logger.BuildLogFileName(fields);
  }
};

namespace {

TEST(LogFilesTest, PathsGetOneSeparatorUnlessTheyEndWithOne) {
  const struct {
    std::string dir;
    std::string joined;
  } kCases[] = {
      {"", "zdr.log.mmap3"},
      {"logs", "logs/zdr.log.mmap3"},
      {"logs/", "logs/zdr.log.mmap3"},
      {"D:\\logs\\", "D:\\logs\\zdr.log.mmap3"},
      {"D:\\logs", "D:\\logs/zdr.log.mmap3"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PathJoin(c.dir, "zdr.log.mmap3"), c.joined) << c.dir;
    EXPECT_EQ(EnsureTrailingSlash(c.dir) + "zdr.log.mmap3", c.joined) << c.dir;
  }
}

TEST(LogFilesTest, StatusQueriesReportMissingFilesWithoutTouchingTheTime) {
  ScratchDir dir;
  const std::string present = dir.File("present");
  { std::ofstream(present) << "x"; }
  uint64_t mtime = 0;
  EXPECT_EQ(GetFileMtime(present, &mtime), 0);
  EXPECT_GT(mtime, 0u);
  EXPECT_TRUE(PathExists(present));

  uint64_t untouched = 12345;
  EXPECT_NE(GetFileMtime(dir.File("missing"), &untouched), 0);
  EXPECT_EQ(untouched, 12345u);
  EXPECT_FALSE(PathExists(dir.File("missing")));
}

// A logger of its own under a fixed clock, writing plain records into a scratch directory.
class LogFilesFixture : public ::testing::Test {
 protected:
  static constexpr uint64_t kStart = 1709618829045;  // 2024/03/05 14:07:09.045 at UTC+8

  void SetUp() override {
    logger = std::make_unique<LoggerImpl>(std::make_unique<LogSettings>());
    logger->SetEncrypt(false);
    probe = std::make_unique<WorkerProbe>(*logger);
  }

  // Every task queued before this call has run. Needs a directory.
  void WaitForWorker() { probe->Wait(); }

  std::string FileOfStart() { return dir.File("zdr_2024030514.log"); }

  TestClock clock{kStart};
  ScratchDir dir;
  ScratchDir other_dir;
  std::unique_ptr<LoggerImpl> logger;
  std::unique_ptr<WorkerProbe> probe;
};

TEST_F(LogFilesFixture, FileNamesFollowThePrefixSetOnTheWorker) {
  util::CalendarFields fields = util::ToCalendar(static_cast<int64_t>(kStart / 1000));
  EXPECT_EQ(LoggerImplTestPeer::BuildLogFileName(*logger, fields), "zdr_2024030514.log");
  fields.month = 11;
  fields.hour = 3;
  logger->SetLogPrefix("app");
  logger->SetLogPrefix(nullptr);
  logger->Flush();
  EXPECT_EQ(LoggerImplTestPeer::BuildLogFileName(*logger, fields), "app_2024110503.log");
}

TEST_F(LogFilesFixture, SameDirectoryKeepsTheFileAndAnotherOneMovesIt) {
  logger->SetLogDir(dir.Path().c_str());
  logger->PrintLog("", "f", 1, "F", 6, "kept in the cache");
  logger->SetLogDir((dir.Path() + "/").c_str());
  logger->SetLogDir(nullptr);
  WaitForWorker();
  EXPECT_EQ(logger->GetLogDir(), dir.Path());
  // No close happened, so nothing has been written out yet.
  EXPECT_EQ(ReadWholeFile(FileOfStart()), "");
  EXPECT_TRUE(std::filesystem::exists(dir.File("zdr.log.mmap3")));

  logger->SetLogDir(other_dir.Path().c_str());
  WaitForWorker();
  EXPECT_EQ(logger->GetLogDir(), other_dir.Path());
  EXPECT_NE(ReadWholeFile(FileOfStart()).find("kept in the cache"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(other_dir.File("zdr_2024030514.log")));

  // The empty directory closes the file and stops file output.
  logger->PrintLog("", "f", 1, "F", 6, "into the other file");
  logger->SetLogDir("");
  logger->PrintLog("", "f", 1, "F", 1, "dropped");
  logger->Flush();
  std::string other = ReadWholeFile(other_dir.File("zdr_2024030514.log"));
  EXPECT_NE(other.find("into the other file"), std::string::npos);
  EXPECT_EQ(other.find("dropped"), std::string::npos);
}

TEST_F(LogFilesFixture, FailedWriteOutKeepsTheCachedRecords) {
  logger->SetLogDir(dir.Path().c_str());
  WaitForWorker();
  // From here every write to a file fails, as on a full disk; the mapped cache, made at its
  // full size already, still takes records.
  ASSERT_TRUE(platform::SetFileSizeLimit(0));
  // Level 1 writes out at once; the write fails.
  logger->PrintLog("", "f", 1, "F", 1, "must survive");
  WaitForWorker();
  std::string cache = ReadWholeFile(dir.File("zdr.log.mmap3"));
  ASSERT_GE(cache.size(), 6u);
  int32_t used = 0;
  std::memcpy(&used, cache.data() + 2, sizeof(used));
  EXPECT_GT(used, 0);
  EXPECT_EQ(ReadWholeFile(FileOfStart()), "");

  // The file takes writes again: the kept record reaches it with the next write-out, that of
  // the hour change, before the next hour's file takes the next record.
  ASSERT_TRUE(platform::SetFileSizeLimit(UINT64_MAX));
  clock.SetMsec(kStart + 3600 * 1000);
  logger->PrintLog("", "f", 1, "F", 6, "next hour");
  logger->Flush();
  EXPECT_NE(ReadWholeFile(FileOfStart()).find("must survive"), std::string::npos);
  std::string next = ReadWholeFile(dir.File("zdr_2024030515.log"));
  EXPECT_NE(next.find("next hour"), std::string::npos);
  EXPECT_EQ(next.find("must survive"), std::string::npos);
}

// Paths reach the system through UTF-16, which has no form for bytes that are not UTF-8: such a
// directory gets no files, and a level-1 record says why, in the file still open until then.
TEST_F(LogFilesFixture, DirectoryThatIsNotUtf8IsSaidInTheFileBeforeIt) {
  logger->SetLogDir(dir.Path().c_str());
  WaitForWorker();
  const std::string bad = other_dir.Path() + "/caf\xe9";
  std::filesystem::create_directories(bad);
  logger->SetLogDir(bad.c_str());
  logger->SetLogDir(dir.Path().c_str());
  logger->Flush();
  const std::string file = ReadWholeFile(FileOfStart());
  const std::string said = "log directory is not valid UTF-8, so no log file can be opened in it: " + bad;
  ASSERT_NE(file.find(said), std::string::npos);
  EXPECT_EQ(file.find(said, file.find(said) + 1), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(bad));
}

// A FIFO under the hour's file name takes no records. That is said once, not for every record
// that finds it again; said again when it comes back after a file was taken under the name.
TEST_F(LogFilesFixture, RefusedFileIsSaidOnceUntilAFileIsTakenUnderItsName) {
  auto said = std::make_shared<std::atomic<int>>(0);
  const std::string refusal = "log file " + FileOfStart() + " not used: it is not a regular file";
  logger->AddLogFilterFunction([said, refusal](const LogInfo& info) {
    if (info.level == kFault && info.message == refusal) ++*said;
    return false;
  });
  auto log_some = [&](const char* text) {
    for (int i = 0; i < 20; ++i) logger->PrintLog("", "f", i, "F", 6, text);
    logger->Flush();
  };
  ASSERT_EQ(mkfifo(FileOfStart().c_str(), 0600), 0);
  logger->SetLogDir(dir.Path().c_str());
  log_some("into the fifo");
  EXPECT_EQ(said->load(), 1);

  std::filesystem::remove(FileOfStart());
  log_some("into the file");
  logger->SetLogDir(other_dir.Path().c_str());
  WaitForWorker();
  EXPECT_NE(ReadWholeFile(FileOfStart()).find("into the file"), std::string::npos);
  std::filesystem::remove(FileOfStart());
  ASSERT_EQ(mkfifo(FileOfStart().c_str(), 0600), 0);
  logger->SetLogDir(dir.Path().c_str());
  log_some("into the fifo again");
  EXPECT_EQ(said->load(), 2);
  EXPECT_EQ(std::filesystem::symlink_status(FileOfStart()).type(),
            std::filesystem::file_type::fifo);
}

}  // namespace
}  // namespace base::log
