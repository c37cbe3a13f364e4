// Files planted under the logger's fixed names in a directory that others can write: a FIFO, a
// hard link, a symbolic link or another user's file standing under the hour's log file name,
// the cache's name, or the name of an earlier hour's log file that recovery appends a cache to.
// None of them is used: the logger neither blocks on it nor writes into it, one level-1 record
// says so, and the records go where they go when such a file cannot be opened (through memory
// to the hour's file without the cache; nowhere for the hour whose file it is; to the current
// file for a recovered cache).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/threading/primitives/thread_slots.h"
#include "base/log/logger/logger.h"
#include "build_settings.h"
#include "platform/testing/other_user.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_records.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait_limit.h"
#include "tests/support/worker_probe.h"

namespace base::log {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kStart = 1709618829045;  // 2024/03/05 14:07:09.045 at UTC+8
constexpr char kHourFile[] = "zdr_2024030514.log";
constexpr char kCacheFile[] = "zdr.log.mmap3";
// A recovered cache is stamped with a time in this hour, whose log file then takes its data.
constexpr char kEarlierHourFile[] = "zdr_2024030512.log";
// Records of the run under test: more than a pipe holds, so that a logger that writes into a
// FIFO nobody reads blocks.
constexpr int kRecords = 3000;
// Records of the earlier run whose cache is recovered: fewer than a write-out takes.
constexpr int kCachedRecords = 200;

enum class Name { kHourFile, kCacheFile, kEarlierHourFile };
enum class Planted { kFifo, kHardLink, kSymbolicLink, kOtherUsersFile };

struct Case {
  Name name;
  Planted planted;
};

const char* NameText(Name name) {
  switch (name) {
    case Name::kHourFile:
      return kHourFile;
    case Name::kCacheFile:
      return kCacheFile;
    case Name::kEarlierHourFile:
      return kEarlierHourFile;
  }
  return "";
}

const char* PlantedText(Planted planted) {
  switch (planted) {
    case Planted::kFifo:
      return "a FIFO";
    case Planted::kHardLink:
      return "a hard link";
    case Planted::kSymbolicLink:
      return "a symbolic link";
    case Planted::kOtherUsersFile:
      return "another user's file";
  }
  return "";
}

// The reason the logger's record gives for each.
const char* ReasonText(Planted planted) {
  switch (planted) {
    case Planted::kFifo:
      return "it is not a regular file";
    case Planted::kHardLink:
      return "it has other hard links";
    case Planted::kSymbolicLink:
      return "it is a symbolic link";
    case Planted::kOtherUsersFile:
      return "it belongs to another user";
  }
  return "";
}

using test_support::RunReadback;
using test_support::RunRecordMessage;

std::vector<int> Range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

// The level-1 records a logger makes about files it does not use, as its filters see them on
// the thread that makes them (the worker): also those that no file takes.
class RefusalRecords {
 public:
  explicit RefusalRecords(Logger& logger) {
    logger.AddLogFilterFunction([state = state](const LogInfo& info) {
      if (info.level == kFault && info.message.find(" not used: ") != std::string::npos) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->messages.push_back(info.message);
        state->cond.notify_all();
      }
      return false;
    });
  }

  // Waits, within the limit, until at least one has come.
  bool WaitForOne() {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->cond.wait_for(lock, threading::kWaitLimit,
                                [&] { return !state->messages.empty(); });
  }

  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->messages;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> messages;  // under mutex
  };
  // Shared with the filter, which lives as long as the logger.
  std::shared_ptr<State> state = std::make_shared<State>();
};

// Leaves in dir the cache of a run that ended without writing it out: kCachedRecords records
// of run "A", stamped as last written in the earlier hour.
void LeaveEarlierCache(const std::string& dir) {
  ScratchDir source;
  {
    LoggerImpl earlier(std::make_unique<LogSettings>());
    WorkerProbe probe(earlier);
    earlier.SetLogDir(source.Path().c_str());
    for (int i = 0; i < kCachedRecords; ++i) {
      earlier.PrintLog("", "planted_test", i, "Log", 6, RunRecordMessage("A", i));
    }
    probe.Wait();
    // The cache is mapped shared, so its file holds every record stored.
    fs::copy_file(source.File(kCacheFile), dir + "/" + kCacheFile);
  }
  const time_t earlier = static_cast<time_t>(Utc8Msec(2024, 3, 5, 12, 30, 0, 0) / 1000);
  const struct timespec times[2] = {{earlier, 0}, {earlier, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + kCacheFile).c_str(), times, 0), 0);
}

// What stands under the name before the logger starts, and what it must still be at the end.
class PlantedFile {
 public:
  PlantedFile(Planted planted, std::string path) : planted(planted), path(std::move(path)) {}
  ~PlantedFile() {
    if (reader >= 0) close(reader);
  }
  PlantedFile(const PlantedFile&) = delete;
  PlantedFile& operator=(const PlantedFile&) = delete;

  void Plant() {
    switch (planted) {
      case Planted::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        // Held open to read what anyone writes into it.
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        break;
      case Planted::kHardLink:
        WriteContent(victim.File("victim"));
        fs::create_hard_link(victim.File("victim"), path);
        break;
      case Planted::kSymbolicLink:
        WriteContent(victim.File("victim"));
        fs::create_symlink(victim.File("victim"), path);
        break;
      case Planted::kOtherUsersFile:
        WriteContent(path);
        ASSERT_EQ(chown(path.c_str(), platform::kOtherUser, platform::kOtherUsersGroup), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        break;
    }
  }

  // Reads what was written into the FIFO, for as long as it takes done to be ready; a logger
  // blocked in a write to it then goes on, so that a failing test still ends.
  void DrainUntil(std::future<void>& done) {
    char buffer[65536];
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (reader >= 0) {
        const ssize_t n = read(reader, buffer, sizeof(buffer));
        if (n > 0) drained += static_cast<size_t>(n);
      }
    }
  }

  // Nothing was written into it, and it is still what was planted.
  void ExpectUntouched() {
    switch (planted) {
      case Planted::kFifo: {
        char byte;
        EXPECT_EQ(drained, 0u);
        EXPECT_NE(read(reader, &byte, 1), 1) << "the logger wrote into the FIFO";
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::fifo);
        break;
      }
      case Planted::kHardLink:
        EXPECT_TRUE(ReadWholeFile(victim.File("victim")) == kContent) << "written through";
        EXPECT_EQ(fs::hard_link_count(path), 2u);
        break;
      case Planted::kSymbolicLink:
        EXPECT_TRUE(ReadWholeFile(victim.File("victim")) == kContent) << "written through";
        EXPECT_TRUE(fs::is_symlink(path));
        break;
      case Planted::kOtherUsersFile: {
        EXPECT_TRUE(ReadWholeFile(path) == kContent) << "written into";
        struct stat info = {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, platform::kOtherUser);
        break;
      }
    }
  }

 private:
  static constexpr char kContent[] = "planted";
  static void WriteContent(const std::string& file) { std::ofstream(file) << kContent; }
  const Planted planted;
  const std::string path;
  ScratchDir victim;  // where the links point
  int reader = -1;
  size_t drained = 0;
};

void RunCase(const Case& c) {
  SCOPED_TRACE(std::string(PlantedText(c.planted)) + " under " + NameText(c.name));
  ScratchDir dir;
  TestClock clock(kStart);
  if (c.name == Name::kEarlierHourFile) {
    LeaveEarlierCache(dir.Path());
    if (testing::Test::HasFatalFailure()) return;
  }
  const std::string planted_path = dir.File(NameText(c.name));
  PlantedFile planted(c.planted, planted_path);
  planted.Plant();
  if (testing::Test::HasFatalFailure()) return;
  // The mapping reports its open failures to the process's logger.
  test_support::LogCapture mapping_records =
      test_support::LogCapture::OfFile("memory_mapping_impl.cc");

  auto logger = std::make_unique<LoggerImpl>(std::make_unique<LogSettings>());
  RefusalRecords refusals(*logger);
  logger->SetLogDir(dir.Path().c_str());
  for (int i = 0; i < kRecords; ++i) {
    if (i % 500 == 499) {
      // Past the longest delay between tries at a cache that could not be had.
      clock.SetMsec(kStart + static_cast<uint64_t>(i / 500 + 1) * 61000);
    }
    logger->PrintLog("", "planted_test", i, "Log", 6, RunRecordMessage("B", i));
  }
  EXPECT_TRUE(refusals.WaitForOne());
  const auto flush_start = std::chrono::steady_clock::now();
  logger->Flush();
  // Flush gives up after 3 seconds when the worker does not get to it.
  EXPECT_LT(std::chrono::steady_clock::now() - flush_start, std::chrono::seconds(3));
  std::future<void> stopped = std::async(std::launch::async, [&] {
    logger.reset();
    // The stop logs on this thread, whose slots nothing else clears.
    threading::ClearThreadSlots();
  });
  const bool stopped_in_time = threading::Ready(stopped);
  EXPECT_TRUE(stopped_in_time) << "the logger's stop waits for a worker that does not move";
  if (!stopped_in_time) planted.DrainUntil(stopped);

  planted.ExpectUntouched();
  const std::string what = c.name == Name::kCacheFile ? "log cache " : "log file ";
  EXPECT_EQ(refusals.Messages(),
            std::vector<std::string>{what + planted_path + " not used: " + ReasonText(c.planted)});

  RunReadback readback = test_support::ReadRunRecords(dir.Path(), "", planted_path);
  EXPECT_TRUE(readback.errors.empty()) << readback.errors.front();
  switch (c.name) {
    case Name::kHourFile:
      // The hour whose file it is takes no records.
      EXPECT_TRUE(readback.runs.empty());
      EXPECT_FALSE(fs::exists(dir.File(kCacheFile)));
      break;
    case Name::kCacheFile: {
      // Without the cache every record goes through memory into the hour's file, and the
      // cache is not tried again for each record or after each delay.
      EXPECT_EQ(readback.runs["B"], Range(0, kRecords));
      EXPECT_EQ(readback.faults.size(), 1u);
      size_t open_failures = 0;
      for (const LogInfo& record : mapping_records.Records()) {
        if (record.message.rfind("open file failed: ", 0) == 0) ++open_failures;
      }
      EXPECT_EQ(open_failures, 1u);
      break;
    }
    case Name::kEarlierHourFile:
      // The recovered records go to the current hour's file instead, ahead of the new ones.
      EXPECT_EQ(readback.runs["A"], Range(0, kCachedRecords));
      EXPECT_EQ(readback.runs["B"], Range(0, kRecords));
      EXPECT_EQ(readback.faults.size(), 1u);
      break;
  }
}

TEST(PlantedFilesTest, FifoOrLinkUnderEachFixedNameIsNotUsed) {
  for (Name name : {Name::kHourFile, Name::kCacheFile, Name::kEarlierHourFile}) {
    for (Planted planted : {Planted::kFifo, Planted::kHardLink, Planted::kSymbolicLink}) {
      RunCase({name, planted});
    }
  }
}

TEST(PlantedFilesTest, AnotherUsersFileUnderEachFixedNameIsNotUsed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a file of another user's needs root to chown it; the owner rule "
                    "is checked without root by FilesTest.RequiredOwnerDecidesWhoseFilesAreTaken";
  }
  for (Name name : {Name::kHourFile, Name::kCacheFile, Name::kEarlierHourFile}) {
    RunCase({name, Planted::kOtherUsersFile});
  }
}

}  // namespace
}  // namespace base::log
