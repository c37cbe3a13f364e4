#include "base/log/logger/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/logger/log_record_encoding.h"
#include "base/log/logger/logger.h"
#include "base/log/logger/logger_worker.h"
#include "platform/files.h"
#include "platform/testing/file_size_limit.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait_limit.h"
#include "tests/support/worker_probe.h"
#include "util/text_conversion.h"

namespace base::log {

// The test access to LoggerImpl's worker half, which is reached on the worker only.
class LoggerImplTestPeer {
 public:
  // Built on the worker, behind the tasks queued before.
  static std::string BuildLogFileName(LoggerImpl& logger, const util::CalendarFields& fields) {
    auto name = std::make_shared<std::promise<std::string>>();
    std::future<std::string> built = name->get_future();
    logger.task_queue.Post(
        [&logger, fields, name] { name->set_value(logger.Worker().BuildLogFileName(fields)); });
    return threading::Ready(built) ? built.get() : "(the worker did not answer)";
  }
  // Reaches the worker half on the calling thread.
  static void ReachWorker(LoggerImpl& logger) { logger.Worker(); }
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

// Records of two streams, as the encoder stores them, and where each record begins.
struct StoredRecords {
  std::string bytes;
  std::vector<uint64_t> starts;
};

StoredRecords TwoStreams() {
  LogRecordEncoder encoder;
  StoredRecords stored;
  std::string body;
  std::string header;
  for (int i = 0; i < 12; ++i) {
    if (i == 5) encoder.ResetStream();
    encoder.EncodeRecord("2024/03/05 14:07:09.045|info    |line " + std::to_string(i) + "\n", true,
                         "9D4C07E3B51A6F28C0E49B7315D2A86F", "F03A8D5C7E19B264", &body, &header);
    stored.starts.push_back(stored.bytes.size());
    stored.bytes += header + body;
  }
  return stored;
}

// A log file is read back by its headers: its whole records, its streams, and what stands
// behind them. A record cut short at the end, at any length, is cut off; bytes that begin no
// record are left alone.
TEST(LogFilesTest, ScanReadsTheRecordsAndCutsOnlyARecordCutShort) {
  const StoredRecords records = TwoStreams();
  const std::string& whole = records.bytes;
  const std::string next = whole.substr(records.starts[3], records.starts[4] - records.starts[3]);
  struct Case {
    std::string name;
    std::string behind;  // bytes behind the whole records
    bool cut;            // whether they are a record cut short
  };
  std::vector<Case> cases = {{"nothing", "", false},
                             {"garbage", "GARBAGE AT THE END", false},
                             {"upper-case digits", "0F00", false},
                             {"flags without bit 2", "03", false}};
  for (size_t length = 1; length < next.size(); ++length) {
    cases.push_back({"a record cut after " + std::to_string(length), next.substr(0, length), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("zdr_2024030514.log");
    std::ofstream(path, std::ios::binary) << whole << c.behind;
    std::FILE* file = platform::OpenAppendFile(util::Utf8ToWide(path));
    ASSERT_NE(file, nullptr);
    LogFileScan scan = ScanLogFile(file);
    EXPECT_TRUE(scan.readable);
    EXPECT_EQ(scan.size, whole.size() + c.behind.size());
    EXPECT_EQ(scan.whole_bytes, whole.size());
    EXPECT_EQ(scan.ends_in_cut_record, c.cut);
    EXPECT_EQ(scan.stream_starts, (std::vector<uint64_t>{0, records.starts[5]}));
    EXPECT_EQ(scan.AllWhole(), c.behind.empty());
    EXPECT_TRUE(CutUnfinishedRecord(file, &scan));
    std::fclose(file);
    EXPECT_EQ(ReadWholeFile(path), c.cut ? whole : whole + c.behind);
    EXPECT_EQ(scan.size, c.cut ? whole.size() : whole.size() + c.behind.size());
  }
}

// Of a file of very many streams, the last ones are kept, and the scan says that earlier ones
// were left out.
TEST(LogFilesTest, ScanKeepsTheLastStreamStartsOfAFileOfVeryMany) {
  ScratchDir dir;
  const std::string path = dir.File("zdr_2024030514.log");
  const std::string record = "0c0001|x";  // plain, first in its stream
  const size_t streams = kLogFileStreamsKept + 100;
  {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < streams; ++i) out << record;
  }
  std::FILE* file = platform::OpenAppendFile(util::Utf8ToWide(path));
  ASSERT_NE(file, nullptr);
  const LogFileScan scan = ScanLogFile(file);
  EXPECT_TRUE(scan.AllWhole());
  EXPECT_TRUE(scan.earlier_streams_left_out);
  ASSERT_EQ(scan.stream_starts.size(), kLogFileStreamsKept);
  EXPECT_EQ(scan.stream_starts.front(), 100 * record.size());
  EXPECT_EQ(scan.stream_starts.back(), (streams - 1) * record.size());
  // The data's first records stand too far back for any kept start to reach.
  EXPECT_EQ(WrittenRecordBytes(file, scan, 50 * record.size(), record + record), 0u);
  EXPECT_EQ(WrittenRecordBytes(file, scan, scan.whole_bytes, record + record), 2 * record.size());
  std::fclose(file);
}

// The records that a file holds of some data where the data was to follow it, whole records from
// the data's first on: at the file's end, or at an earlier record boundary.
TEST(LogFilesTest, WrittenRecordsAreFoundWhereTheDataWasToFollow) {
  const StoredRecords records = TwoStreams();
  const std::string& all = records.bytes;
  // The file holds records 0 to 6; the data is records 4 to 11.
  const uint64_t file_end = records.starts[7];
  const std::string data = all.substr(records.starts[4]);
  const uint64_t held = file_end - records.starts[4];
  ScratchDir dir;
  const std::string path = dir.File("zdr_2024030514.log");
  // Another run's records behind them.
  std::ofstream(path, std::ios::binary)
      << all.substr(0, file_end) << all.substr(0, records.starts[3]);
  std::FILE* file = platform::OpenAppendFile(util::Utf8ToWide(path));
  ASSERT_NE(file, nullptr);
  const LogFileScan scan = ScanLogFile(file);
  EXPECT_EQ(WrittenRecordBytes(file, scan, file_end, data), held);
  EXPECT_EQ(WrittenRecordBytes(file, scan, scan.whole_bytes, data), 0u);
  EXPECT_EQ(WrittenRecordBytes(file, scan, records.starts[6], data),
            records.starts[6] - records.starts[4]);
  EXPECT_EQ(WrittenRecordBytes(file, scan, records.starts[4], data), 0u);
  EXPECT_EQ(WrittenRecordBytes(file, scan, file_end, ""), 0u);
  std::fclose(file);
}

// The worker half is the worker's alone: a debug build stops the process when another thread
// reaches it while the worker runs. Once the worker has ended, the thread that stopped it may.
TEST(LoggerWorkerDeathTest, ReachedOffTheWorkerWhileItRunsStopsADebugBuild) {
  LoggerImpl stopped(std::make_unique<LogSettings>());
  stopped.UnInit();
  LoggerImplTestPeer::ReachWorker(stopped);
#ifdef NDEBUG
  GTEST_SKIP() << "the worker half's thread check is compiled into debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LoggerImpl running(std::make_unique<LogSettings>());
        LoggerImplTestPeer::ReachWorker(running);
      },
      "worker half was reached off the worker thread");
#endif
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
  const size_t at = file.find(said);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(file.find(said, at + 1), std::string::npos);
  // Its file, line and function columns, which stay put when code moves.
  const std::string line = file.substr(file.rfind('\n', at) + 1, at - file.rfind('\n', at) - 1);
  EXPECT_NE(line.find("|logger.cc:249 "), std::string::npos) << line;
  EXPECT_NE(line.find("|SetLogDir"), std::string::npos) << line;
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

// The worker's reports about the logger's own files keep what their records carry: the fixed
// sites their file and line, the others the worker's file, each the function that makes it.
TEST_F(LogFilesFixture, ReportsAboutTheLoggersFilesKeepTheirFileLineAndFunction) {
  struct Said {
    std::string message;
    std::string file;
    int32_t line;
    std::string function;
  };
  auto mutex = std::make_shared<std::mutex>();
  auto said = std::make_shared<std::vector<Said>>();  // under *mutex
  logger->AddLogFilterFunction([mutex, said](const LogInfo& info) {
    if (info.level != kFault) return false;
    std::lock_guard<std::mutex> lock(*mutex);
    said->push_back({info.message, info.file, info.line, info.function});
    return false;
  });

  // A FIFO under the cache's name is refused.
  ASSERT_EQ(mkfifo(other_dir.File("zdr.log.mmap3").c_str(), 0600), 0);
  logger->SetLogDir(other_dir.Path().c_str());
  WaitForWorker();

  // A cache left with two records that go on from a stream no file holds, and bytes behind
  // them that are no records.
  const StoredRecords records = TwoStreams();
  const std::string data =
      records.bytes.substr(records.starts[1], records.starts[3] - records.starts[1]) + "GARBAGE!";
  std::string cache(kMmapCacheSize, '\0');
  cache[0] = 1;
  const auto length = static_cast<int32_t>(data.size());
  std::memcpy(&cache[2], &length, sizeof(length));
  cache.replace(6, data.size(), data);
  std::ofstream(dir.File("zdr.log.mmap3"), std::ios::binary) << cache;
  logger->SetLogDir(dir.Path().c_str());
  WaitForWorker();

  // Without the cache, a file that takes no writes drops the records past the memory buffer's
  // bound, and its close drops what the buffer holds.
  logger->SetUseMmapCache(false);
  WaitForWorker();
  struct LiftLimitAtEnd {
    ~LiftLimitAtEnd() { platform::SetFileSizeLimit(UINT64_MAX); }
  } lift_limit_at_end;
  ASSERT_TRUE(platform::SetFileSizeLimit(0));
  for (int i = 0; i < 300; ++i) logger->PrintLog("", "f", i, "F", 6, std::string(1000, 'x'));
  logger->SetLogDir(other_dir.Path().c_str());
  WaitForWorker();
  ASSERT_TRUE(platform::SetFileSizeLimit(UINT64_MAX));

  const struct {
    std::string message;  // its beginning
    const char* file;
    int32_t line;  // 0 for a site whose line may move with its code
    const char* function;
  } kReports[] = {
      {"log cache " + other_dir.File("zdr.log.mmap3") + " not used: it is not a regular file",
       "logger_worker.cc", 0, "ReportRefusal"},
      {"log cache " + dir.File("zdr.log.mmap3") +
           ": 8 bytes that are not whole log records were left out",
       "log_files.cc", 413, "RecoverMmapCache"},
      {"log cache " + dir.File("zdr.log.mmap3") +
           ": 2 log records left out: they go on from a deflate stream that " + FileOfStart() +
           " does not end with",
       "log_files.cc", 454, "RecoverMmapCache"},
      {"log records dropped: ", "log_files.cc", 219, "ReportDrops"},
      {"unwritten log records dropped: ", "log_files.cc", 335, "Close"},
  };
  std::lock_guard<std::mutex> lock(*mutex);
  for (const auto& report : kReports) {
    SCOPED_TRACE(report.message);
    auto found = std::find_if(said->begin(), said->end(), [&](const Said& record) {
      return record.message.rfind(report.message, 0) == 0;
    });
    ASSERT_NE(found, said->end());
    EXPECT_EQ(found->file, report.file);
    if (report.line != 0) {
      EXPECT_EQ(found->line, report.line);
    }
    EXPECT_EQ(found->function, report.function);
  }
}

}  // namespace
}  // namespace base::log
