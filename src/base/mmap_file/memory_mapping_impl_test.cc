#include "base/mmap_file/memory_mapping_impl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log/logger/logger.h"
#include "platform/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace base::mmap_file {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kCacheSize = 153600;

bool HasRecord(const std::vector<base::log::LogInfo>& records, int32_t level,
               const std::string& function, const std::string& message) {
  for (const base::log::LogInfo& r : records) {
    if (r.level == level && r.function == function && r.message == message) return true;
  }
  return false;
}

bool HasRecordStartingWith(const std::vector<base::log::LogInfo>& records, int32_t level,
                           const std::string& start) {
  for (const base::log::LogInfo& r : records) {
    if (r.level == level && r.message.rfind(start, 0) == 0) return true;
  }
  return false;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class MemoryMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("mmap_test_" + std::to_string(platform::CurrentProcessId()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Mmap with a callback that notes what it was told.
  std::unique_ptr<MemoryMapping> MapNoting(const fs::path& path, uint64_t size) {
    calls.clear();
    return Mmap(path.string(), size, [this](MemoryMapping& mapping, InitializeResult result) {
      calls.push_back(result);
      EXPECT_NE(mapping.GetData(), nullptr);
    });
  }

  // The mapping logs on the thread that uses it, from its .cc file and its header.
  test_support::LogCapture log = test_support::LogCapture::OfThisThread();
  fs::path dir;
  std::vector<InitializeResult> calls;
};

// The file as found before Mmap, and what Mmap must make of it.
TEST_F(MemoryMappingTest, MapsNewExactLongerAndShorterFiles) {
  struct Case {
    const char* name;
    std::optional<size_t> existing;  // length of the file before, none for no file
    InitializeResult result;
    uint64_t mapped;
    const char* increase;  // the growth trace, or null when the file is not grown
  };
  const Case cases[] = {
      {"new", std::nullopt, InitializeResult::kCreatedOrGrown, kCacheSize,
       "increase file from 0 to 153600"},
      {"exact", kCacheSize, InitializeResult::kExisting, kCacheSize, nullptr},
      {"longer", 200000, InitializeResult::kExisting, 200000, nullptr},
      {"shorter", 100, InitializeResult::kCreatedOrGrown, kCacheSize,
       "increase file from 100 to 153600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".mmap3");
    const std::string before = c.existing ? Pattern(*c.existing) : "";
    if (c.existing) std::ofstream(path, std::ios::binary) << before;

    std::unique_ptr<MemoryMapping> mapping = MapNoting(path, kCacheSize);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(calls, std::vector<InitializeResult>{c.result});
    ASSERT_EQ(mapping->GetSize(), c.mapped);
    auto* data = static_cast<char*>(mapping->GetData());
    ASSERT_NE(data, nullptr);
    // Old bytes stay at the start; growth adds zeros.
    EXPECT_TRUE(std::string(data, before.size()) == before);
    EXPECT_TRUE(std::string(data + before.size(), c.mapped - before.size()) ==
                std::string(c.mapped - before.size(), '\0'));

    const std::vector<base::log::LogInfo> records = log.Take();
    if (c.increase != nullptr) {
      EXPECT_TRUE(HasRecord(records, 6, "IncreaseFileIfNeeded", c.increase));
    } else {
      EXPECT_FALSE(HasRecordStartingWith(records, 6, "increase file from"));
    }
    EXPECT_TRUE(HasRecordStartingWith(
        records, 6,
        "[mem mapping trace] open file. file path: " + path.string() + ", open result: 0x"));
    EXPECT_TRUE(HasRecordStartingWith(records, 6, "mmap: fd = 0x"));

    // What is written into the view is in the file once the mapping is closed.
    std::memcpy(data + c.mapped - 3, "end", 3);
    EXPECT_TRUE(mapping->Close());
    const std::string after = base::log::ReadWholeFile(path.string());
    ASSERT_EQ(after.size(), c.mapped);
    const size_t kept = std::min<size_t>(before.size(), c.mapped - 3);
    EXPECT_TRUE(after.compare(0, kept, before, 0, kept) == 0);
    EXPECT_EQ(after.substr(c.mapped - 3), "end");
  }
}

// Runs this binary as a child that holds path open through Mmap until released.
class HoldingChild {
 public:
  explicit HoldingChild(const fs::path& path)
      : ready(path.string() + ".ready"), release(path.string() + ".release") {
    const std::string mkfifo = "mkfifo '" + ready.string() + "' '" + release.string() + "'";
    EXPECT_EQ(std::system(mkfifo.c_str()), 0);
    const std::string command = "MMAP_HOLD_PATH='" + path.string() + "' MMAP_HOLD_READY='" +
                                ready.string() + "' MMAP_HOLD_RELEASE='" + release.string() +
                                "' '" MMAP_FILE_TEST_BINARY
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=MemoryMappingChild.DISABLED_HoldFile >/dev/null"
                                // A child that ends before answering still unblocks the wait.
                                " || { echo failed > '" +
                                ready.string() + "'; exit 1; }";
    exit_code = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
  }

  // Blocks until the child has tried its open; true when it holds the file.
  bool WaitHeld() {
    std::ifstream in(ready);
    std::string status;
    in >> status;
    return status == "held";
  }

  // A test that stops early still lets the child end.
  ~HoldingChild() {
    if (exit_code.valid()) Release();
  }

  // Lets the child end and returns its exit status.
  int Release() {
    { std::ofstream(release) << "go\n"; }
    return exit_code.get();
  }

 private:
  fs::path ready;
  fs::path release;
  std::future<int> exit_code;
};

TEST(MemoryMappingChild, DISABLED_HoldFile) {
  const char* path = std::getenv("MMAP_HOLD_PATH");
  const char* ready = std::getenv("MMAP_HOLD_READY");
  const char* release = std::getenv("MMAP_HOLD_RELEASE");
  ASSERT_TRUE(path && ready && release);
  std::unique_ptr<MemoryMapping> mapping = Mmap(path, kCacheSize, nullptr);
  { std::ofstream(ready) << (mapping ? "held\n" : "failed\n"); }
  std::ifstream in(release);
  std::string go;
  in >> go;
}

TEST_F(MemoryMappingTest, OpenFailureIsReportedAndNoMappingIsMade) {
  struct Case {
    const char* name;
    fs::path path;
    bool held_by_other_process;
    bool held_here;
  };
  const Case cases[] = {
      {"missing directory", dir / "missing" / "zdr.log.mmap3", false, false},
      {"held by another process", dir / "other.mmap3", true, false},
      {"held in this process", dir / "here.mmap3", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<HoldingChild> child;
    std::unique_ptr<MemoryMapping> first;
    if (c.held_by_other_process) {
      child.emplace(c.path);
      ASSERT_TRUE(child->WaitHeld());
    }
    if (c.held_here) {
      first = Mmap(c.path.string(), kCacheSize, nullptr);
      ASSERT_NE(first, nullptr);
    }
    log.Take();

    EXPECT_EQ(MapNoting(c.path, kCacheSize), nullptr);
    EXPECT_TRUE(calls.empty());
    const std::vector<base::log::LogInfo> records = log.Take();
    EXPECT_TRUE(
        HasRecordStartingWith(records, 1, "open file failed: path = " + c.path.string() + ": "));
    EXPECT_TRUE(HasRecord(records, 3, "Mmap", "init mmap failed"));
    EXPECT_TRUE(HasRecordStartingWith(
        records, 6,
        "[mem mapping trace] open file. file path: " + c.path.string() + ", open result: nullptr"));
    for (const base::log::LogInfo& r : records) {
      if (r.level == 1) {
        EXPECT_EQ(r.function, "Init");
        EXPECT_EQ(r.file, "memory_mapping_impl.cc");
        // The platform's error follows the path: a number other than 0.
        const std::string error = r.message.substr(r.message.rfind(": ") + 2);
        EXPECT_NE(error, "0");
        EXPECT_FALSE(error.empty());
      }
      if (r.function == "Mmap") {
        EXPECT_EQ(r.file, "memory_mapping_impl.h");
      }
    }
    if (child) {
      EXPECT_EQ(child->Release(), 0);
    }
  }
}

// What someone else planted under the file's name is not opened: the open fails with the
// refusal's error in the open failure record, and the file is not written.
TEST_F(MemoryMappingTest, FifoOrHardLinkUnderTheNameIsAnOpenFailure) {
  const fs::path victim = dir / "victim";
  std::ofstream(victim, std::ios::binary) << "untouched";
  struct Case {
    const char* name;
    bool fifo;
    const char* error;  // ENXIO or EMLINK
  };
  const Case cases[] = {{"fifo", true, "6"}, {"hard link", false, "31"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".mmap3");
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_hard_link(victim, path);
    }
    log.Take();
    EXPECT_EQ(MapNoting(path, kCacheSize), nullptr);
    EXPECT_TRUE(calls.empty());
    const std::vector<base::log::LogInfo> records = log.Take();
    EXPECT_TRUE(HasRecord(records, 1, "Init",
                          "open file failed: path = " + path.string() + ": " + c.error));
    EXPECT_TRUE(HasRecord(records, 3, "Mmap", "init mmap failed"));
    EXPECT_EQ(fs::symlink_status(path).type(),
              c.fifo ? fs::file_type::fifo : fs::file_type::regular);
  }
  EXPECT_EQ(base::log::ReadWholeFile(victim.string()), "untouched");
}

TEST_F(MemoryMappingTest, EmptyFileAskedForNothingCannotBeMapped) {
  EXPECT_EQ(MapNoting(dir / "empty.mmap3", 0), nullptr);
  EXPECT_TRUE(calls.empty());
  const std::vector<base::log::LogInfo> records = log.Take();
  EXPECT_TRUE(HasRecordStartingWith(records, 1, "create file mapping for "));
}

TEST_F(MemoryMappingTest, GrowingAMappedFileKeepsItsBytes) {
  const fs::path path = dir / "grow.mmap3";
  std::unique_ptr<MemoryMapping> mapping = Mmap(path.string(), 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  std::memcpy(mapping->GetData(), "head", 4);
  EXPECT_EQ(mapping->IncreaseFileIfNeeded(4096), InitializeResult::kExisting);
  EXPECT_EQ(mapping->IncreaseFileIfNeeded(3000), InitializeResult::kExisting);
  EXPECT_EQ(mapping->GetSize(), 4096u);

  EXPECT_EQ(mapping->IncreaseFileIfNeeded(kCacheSize), InitializeResult::kCreatedOrGrown);
  EXPECT_EQ(mapping->GetSize(), kCacheSize);
  EXPECT_EQ(std::string(static_cast<char*>(mapping->GetData()), 4), "head");
  const std::vector<base::log::LogInfo> records = log.Take();
  EXPECT_TRUE(HasRecord(records, 6, "IncreaseFileIfNeeded", "increase file from 4096 to 153600"));
  EXPECT_TRUE(HasRecordStartingWith(records, 6, "munmap: file size = 4096, data = "));
}

// The platform takes lengths as signed 32-bit numbers. A size beyond them is refused, never
// wrapped to a shorter length that would cut the file under its view.
TEST_F(MemoryMappingTest, RefusedGrowthKeepsTheOldView) {
  const uint64_t kSizes[] = {3000000000u, (uint64_t{1} << 32) + 100, (uint64_t{1} << 33) + 4096};
  for (uint64_t wanted : kSizes) {
    SCOPED_TRACE(wanted);
    const fs::path path = dir / ("refused_" + std::to_string(wanted) + ".mmap3");
    std::unique_ptr<MemoryMapping> mapping = Mmap(path.string(), 4096, nullptr);
    ASSERT_NE(mapping, nullptr);
    void* const before = mapping->GetData();
    std::memcpy(before, "kept", 4);
    log.Take();
    EXPECT_EQ(mapping->IncreaseFileIfNeeded(wanted), InitializeResult::kFailed);
    const std::vector<base::log::LogInfo> records = log.Take();
    EXPECT_TRUE(HasRecord(
        records, 1, "IncreaseFileIfNeeded",
        "ftruncate error: err = 22, current size = 4096, target size = " + std::to_string(wanted)));
    EXPECT_EQ(mapping->GetData(), before);
    EXPECT_EQ(mapping->GetSize(), 4096u);
    EXPECT_EQ(fs::file_size(path), 4096u);
    EXPECT_EQ(std::string(static_cast<char*>(mapping->GetData()), 4), "kept");
  }
}

TEST_F(MemoryMappingTest, GrowingWithoutAnOpenFileFails) {
  MemoryMappingImpl mapping((dir / "never_opened.mmap3").string());
  EXPECT_EQ(mapping.IncreaseFileIfNeeded(4096), InitializeResult::kFailed);
  const std::vector<base::log::LogInfo> records = log.Take();
  EXPECT_TRUE(HasRecord(records, 3, "IncreaseFileIfNeeded", "invalid fd"));
  EXPECT_EQ(mapping.GetData(), nullptr);
  EXPECT_TRUE(mapping.Close());
  EXPECT_FALSE(std::filesystem::exists(dir / "never_opened.mmap3"));
}

TEST_F(MemoryMappingTest, CloseTwiceAndSyncWithoutViewAreHarmless) {
  const fs::path path = dir / "close.mmap3";
  std::unique_ptr<MemoryMapping> mapping = Mmap(path.string(), 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  mapping->Sync();
  std::vector<base::log::LogInfo> records = log.Take();
  EXPECT_FALSE(HasRecordStartingWith(records, 1, ""));

  EXPECT_TRUE(mapping->Close());
  records = log.Take();
  EXPECT_TRUE(HasRecordStartingWith(
      records, 6,
      "[mem mapping trace] close file. file path: " + path.string() + ", file handle: 0x"));
  EXPECT_EQ(mapping->GetData(), nullptr);
  EXPECT_EQ(mapping->GetSize(), 0u);

  EXPECT_TRUE(mapping->Close());
  EXPECT_TRUE(log.Take().empty());

  mapping->Sync();
  records = log.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].function, "Sync");
  EXPECT_EQ(records[0].message, "invalid data");

  // Closed, the file takes a new writer.
  EXPECT_NE(Mmap(path.string(), 4096, nullptr), nullptr);
}

}  // namespace
}  // namespace base::mmap_file
