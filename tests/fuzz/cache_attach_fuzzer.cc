// Attaches the log cache to a cache file of arbitrary contents, then appends a record to it:
// whatever the file holds, the cache must stay inside its mapping and hold whole records.
// The first input byte picks the size asked of the mapping (the logger's, or the file's own
// length); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/log/logger/log_mmap_buffer.h"
#include "base/log/logger/logger.h"
#include "base/mmap_file/memory_mapping_impl.h"
#include "platform/process.h"

namespace {

constexpr uint64_t kCacheSize = 153600;

// Never destroyed, so that the exit handler that removes the file can still read it.
const std::string& CachePath() {
  static const std::string* path = new std::string(
      (std::filesystem::temp_directory_path() /
       ("cache_attach_fuzzer_" + std::to_string(platform::CurrentProcessId()) + ".log.mmap3"))
          .string());
  return *path;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the mapping's trace lines out of the way; faults still pass.
  if (base::log::Logger* logger = base::log::GetLogger()) logger->SetLogLevel(1);
  std::atexit([] { std::filesystem::remove(CachePath()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t wanted = (data[0] & 1) != 0 ? 0 : kCacheSize;
  {
    std::ofstream file(CachePath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  auto mapping = base::mmap_file::Mmap(
      CachePath(), wanted,
      [](base::mmap_file::MemoryMapping& m, base::mmap_file::InitializeResult result) {
        if (result == base::mmap_file::InitializeResult::kCreatedOrGrown) {
          std::memset(m.GetData(), 0, 6);
        }
      });
  if (!mapping) return 0;
  const uint64_t capacity = mapping->GetSize();
  const char* begin = static_cast<const char*>(mapping->GetData());

  base::log::LogMmapBuffer cache(std::move(mapping));
  const std::string_view held = cache.Data();
  Check(cache.GetLength() >= 0);
  Check(held.size() + base::log::LogMmapBuffer::HeaderSize() == cache.UsedSize());
  if (!held.empty()) {
    Check(held.data() == begin + 6 && cache.UsedSize() <= capacity);
    volatile char touch = held.front();
    touch = held.back();
    (void)touch;
  }

  const std::string record = "0c0005|line\n";
  const std::string before(held);
  if (cache.HasRoomFor(record.size())) {
    Check(cache.Append(record));
    Check(cache.Data() == before + record);
    Check(cache.UsedSize() < capacity);
  } else {
    Check(!cache.Append(record));
    Check(cache.Data() == before);
  }
  cache.Close();
  return 0;
}
