/*
 * Tests a cache that lives in mapped bytes as a six-byte header followed by data. Four of the
 * tests lay out the raw bytes themselves, attach a cache through MemoryOnlyMapping, and compare
 * what the cache reports with what the vector then holds. The vector has to outlive the cache, so
 * it is declared first. The last test maps a real file twice to see data carried over.
 */
#include "base/log/logger/log_mmap_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/mmap_file/memory_mapping_impl.h"
#include "platform/process.h"

namespace base::log {
namespace {

constexpr uint64_t kCapacity = 153600;

// A mapping over memory of the test's own, so that the cache's rules can be checked on any
// bytes; `bytes` stays readable after the cache has taken the mapping.
class MemoryOnlyMapping : public mmap_file::MemoryMapping {
 public:
  explicit MemoryOnlyMapping(std::vector<char>* bytes) : bytes(bytes) {}
  // A closed mapping gives null and size 0, which lets a test see how the cache behaves once its
  // storage is gone.
  void* GetData() const override { return open ? bytes->data() : nullptr; }
  uint64_t GetSize() const override { return open ? bytes->size() : 0; }
  mmap_file::InitializeResult IncreaseFileIfNeeded(uint64_t) override {
    return mmap_file::InitializeResult::kExisting;
  }
  bool Init() override { return true; }
  void Sync() override {}
  bool Close() override {
    open = false;
    return true;
  }

 private:
  std::vector<char>* bytes;
  bool open = true;
};

// Header bytes: version and used length, little-endian.
std::vector<char> CacheBytes(int16_t version, int32_t length, uint64_t capacity = kCapacity) {
  std::vector<char> bytes(capacity, '\0');
  for (int i = 0; i < 2; ++i) bytes[i] = static_cast<char>((version >> (8 * i)) & 0xff);
  // Shifting makes the layout independent of the host's byte order: 153594 is 0x000257fa and is
  // stored as fa 57 02 00 from offset 2.
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return bytes;
}

// The count is explicit because header bytes may be zero, and a string built from the pointer
// alone would end there. Needs at least six bytes.
std::string Header(const std::vector<char>& bytes) { return std::string(bytes.data(), 6); }

LogMmapBuffer Attach(std::vector<char>* bytes) {
  return LogMmapBuffer(std::make_unique<MemoryOnlyMapping>(bytes));
}

TEST(LogMmapBufferTest, AttachKeepsOrResetsByTheHeader) {
  // 153600 - 6 = 153594, the largest length a header may claim on attach, one more than appending
  // can reach.
  const int32_t fits = static_cast<int32_t>(kCapacity - 6);
  struct Case {
    const char* name;
    int16_t version;
    int32_t length;
    int32_t kept_length;  // 0 when the cache is reset
  };
  const Case cases[] = {
      {"new file of zeros", 0, 0, 0},
      {"earlier run", 1, 100, 100},
      {"other version", 2, 100, 0},
      {"version bytes swapped", 0x0100, 100, 0},
      {"negative length", 1, -1, 0},
      {"most negative length", 1, INT32_MIN, 0},
      {"length past the capacity", 1, fits + 1, 0},
      {"largest length", 1, INT32_MAX, 0},
      {"length of exactly the capacity", 1, fits, fits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> bytes = CacheBytes(c.version, c.length);
    // A pattern that is not all zeros, so that a reset which cleared the data would fail the last
    // comparison with the copy.
    for (size_t i = 6; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    const std::vector<char> before = bytes;
    LogMmapBuffer cache = Attach(&bytes);
    EXPECT_EQ(cache.GetLength(), c.kept_length);
    // Version 1 is expected in each case, so a header that was not accepted must be rewritten
    // during the attach, before the first append.
    EXPECT_EQ(Header(bytes), Header(CacheBytes(1, c.kept_length)));
    EXPECT_EQ(cache.UsedSize(), static_cast<uint64_t>(c.kept_length) + 6);
    EXPECT_EQ(cache.IsEmpty(), c.kept_length == 0);
    EXPECT_EQ(cache.Data(), std::string_view(before.data() + 6, c.kept_length));
    // Data bytes are never touched by a reset.
    EXPECT_TRUE(std::equal(bytes.begin() + 6, bytes.end(), before.begin() + 6));
  }
}

TEST(LogMmapBufferTest, AppendStoresBehindTheDataAndReportsTheSizes) {
  std::vector<char> bytes = CacheBytes(0, 0);
  LogMmapBuffer cache = Attach(&bytes);
  EXPECT_EQ(LogMmapBuffer::HeaderSize(), 6u);
  EXPECT_EQ(cache.FlushThreshold(), 51200u);
  EXPECT_EQ(cache.UsedSize(), 6u);
  EXPECT_TRUE(cache.IsEmpty());

  ASSERT_TRUE(cache.Append("0123456789"));
  EXPECT_EQ(std::string(bytes.data() + 6, 10), "0123456789");
  EXPECT_EQ(cache.GetLength(), 10);
  EXPECT_EQ(Header(bytes), Header(CacheBytes(1, 10)));
  ASSERT_TRUE(cache.Append("ab"));
  EXPECT_EQ(cache.Data(), "0123456789ab");
  EXPECT_EQ(cache.UsedSize(), 18u);
  EXPECT_TRUE(cache.Append(""));
  EXPECT_EQ(cache.GetLength(), 12);

  cache.Reset();
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_EQ(cache.Data(), "");
  // Writing starts at the front again after a reset, and none of the twelve earlier bytes may show
  // in Data().
  ASSERT_TRUE(cache.Append("x"));
  EXPECT_EQ(cache.Data(), "x");
}

// A record that does not fit is refused whole, never cut, so the data holds whole records;
// the mapping's last byte is never filled.
TEST(LogMmapBufferTest, AppendThatDoesNotFitStoresNothing) {
  struct Case {
    int32_t length;
    size_t append;
    bool stored;
  };
  const int32_t capacity = static_cast<int32_t>(kCapacity);
  // With the header and the spare last byte, 153600 - 6 - 1 = 153593 data bytes can be appended.
  // From 153592 one more byte fits, while two would make 153594 and are refused.
  const Case cases[] = {
      {capacity - 8, 1, true},   {capacity - 8, 2, false}, {capacity - 8, 5, false},
      {capacity - 7, 1, false},  {capacity - 6, 1, false}, {0, kCapacity - 7, true},
      {0, kCapacity - 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " + " + std::to_string(c.append));
    std::vector<char> bytes = CacheBytes(1, c.length);
    LogMmapBuffer cache = Attach(&bytes);
    EXPECT_EQ(cache.HasRoomFor(c.append), c.stored);
    EXPECT_EQ(cache.Append(std::string(c.append, 'r')), c.stored);
    const int32_t expected = c.stored ? c.length + static_cast<int32_t>(c.append) : c.length;
    EXPECT_EQ(cache.GetLength(), expected);
    EXPECT_EQ(bytes.back(), '\0');
  }
}

TEST(LogMmapBufferTest, MappingTooSmallOrClosedHoldsNothing) {
  for (uint64_t size : {0, 5, 6}) {
    SCOPED_TRACE(size);
    std::vector<char> bytes(size, '\x7f');
    LogMmapBuffer cache = Attach(&bytes);
    EXPECT_EQ(cache.GetLength(), 0);
    EXPECT_FALSE(cache.Append("a"));
    EXPECT_EQ(cache.Data(), "");
    // Sizes 0 and 5 cannot hold a header and 6 leaves no room for data. Even at 6, where a header
    // would just fit, none may be written.
    EXPECT_EQ(bytes, std::vector<char>(size, '\x7f'));
  }
  std::vector<char> bytes = CacheBytes(1, 3);
  LogMmapBuffer cache = Attach(&bytes);
  EXPECT_TRUE(cache.Close());
  EXPECT_FALSE(cache.Append("a"));
  EXPECT_EQ(cache.Data(), "");
  // The three bytes claimed by the header no longer count after the close; the header size alone
  // remains.
  EXPECT_EQ(cache.UsedSize(), 6u);
}

TEST(LogMmapBufferTest, DataSurvivesInTheFileForTheNextAttach) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time apart. The removal that follows
  // clears leftovers, since a failed ASSERT returns before the one at the end.
  const fs::path dir =
      fs::temp_directory_path() / ("cache_test_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "zdr.log.mmap3").string();
  {
    auto mapping = mmap_file::Mmap(path, kCapacity, nullptr);
    ASSERT_NE(mapping, nullptr);
    LogMmapBuffer cache(std::move(mapping));
    ASSERT_TRUE(cache.Append("0c0003|ab\n"));
    // No Close: the process may end at any point and the bytes are in the file already.
  }
  {
    auto mapping = mmap_file::Mmap(path, kCapacity, nullptr);
    ASSERT_NE(mapping, nullptr);
    LogMmapBuffer cache(std::move(mapping));
    EXPECT_EQ(cache.Data(), "0c0003|ab\n");
    // Closing comes before the directory is removed because Windows refuses to delete a file that
    // is still mapped.
    EXPECT_TRUE(cache.Close());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace base::log
