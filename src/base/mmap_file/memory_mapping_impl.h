// MemoryMappingImpl maps a file through the platform's file handles, mapping objects and views,
// and Mmap is the factory that the logger calls for its cache file: it opens or creates the
// file, makes it at least as large as asked, maps it whole, tells a callback whether the file
// already had that size, and hands the mapping to the caller. Every step writes trace lines
// (level 6) and faults (levels 1 and 3) as log statements. A mapping is used by one thread at a
// time; the callback runs on the thread that calls Mmap, inside the call.
#ifndef SRC_BASE_MMAP_FILE_MEMORY_MAPPING_IMPL_H_
#define SRC_BASE_MMAP_FILE_MEMORY_MAPPING_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/log/statement/log_statement.h"
#include "base/mmap_file/memory_mapping.h"
#include "platform/files.h"

namespace base::mmap_file {

class MemoryMappingImpl : public MemoryMapping {
 public:
  // Makes a closed mapping (no file, no view) for the UTF-8 path.
  explicit MemoryMappingImpl(std::string path);
  // Closes the mapping.
  ~MemoryMappingImpl() override;

  void* GetData() const override { return data; }
  uint64_t GetSize() const override { return size; }

  InitializeResult IncreaseFileIfNeeded(uint64_t wanted) override {
    if (size >= wanted) {
      if (data != nullptr) {
        return InitializeResult::kExisting;
      }
      // An earlier run may have left the file sparse; stores into a page without a block
      // behind it fault with SIGBUS once the disk is full, so the blocks are reserved before
      // the file is mapped, and a file whose blocks cannot be had is not mapped at all.
      if (!platform::ReserveFile(file_handle, size)) {
        BASE_LOG(log::kFault) << "reserve error: err = " << platform::LastError()
                              << ", size = " << size;
        return InitializeResult::kFailed;
      }
      // The whole file is mapped at its present length, which may exceed what was asked.
      return Map(size) ? InitializeResult::kExisting : InitializeResult::kFailed;
    }
    if (file_handle == platform::kInvalidFileHandle) {
      BASE_LOG(log::kError) << "invalid fd";
      return InitializeResult::kFailed;
    }
    BASE_LOG(log::kInfo) << "increase file from " << size << " to " << wanted;
    // The platform takes the new length as a signed 32-bit distance from the file's start. A
    // size beyond it goes over as -1, which the platform refuses: wrapped, it could come out
    // shorter than the file and cut it under its view.
    const int32_t distance =
        wanted > uint64_t{INT32_MAX} ? int32_t{-1} : static_cast<int32_t>(wanted);
    int32_t error = 0;
    if (!platform::ResizeFile(file_handle, distance)) {
      error = static_cast<int32_t>(platform::LastError());
    }
    if (error != 0) {
      BASE_LOG(log::kFault) << "ftruncate error: err = " << error << ", current size = " << size
                            << ", target size = " << wanted;
      return InitializeResult::kFailed;
    }
    if (!UnMap()) {
      return InitializeResult::kFailed;
    }
    return Map(wanted) ? InitializeResult::kCreatedOrGrown : InitializeResult::kFailed;
  }

  bool Init() override;
  void Sync() override;
  bool Close() override;

  // Maps the first length bytes of the open file. Returns false on failure, with size 0.
  bool Map(uint64_t length);

  // Releases the view and its mapping object; true at once when nothing is mapped. Returns
  // false on failure.
  bool UnMap();

 private:
  platform::MappingHandle mapping_handle = nullptr;
  std::string path;
  platform::FileHandle file_handle = platform::kInvalidFileHandle;
  void* data = nullptr;
  uint64_t size = 0;
};

// Called with the new mapping and kExisting or kCreatedOrGrown before Mmap returns it.
using MmapCallback = std::function<void(MemoryMapping&, InitializeResult)>;

// Opens or creates the file at path (UTF-8), makes it at least size bytes long and maps it
// whole. Returns the mapping, open and mapped with GetSize() >= size, or null on failure, in
// which case callback (which may be empty) is not called. Any thread; the callback runs on it.
inline std::unique_ptr<MemoryMapping> Mmap(const std::string& path, uint64_t size,
                                           MmapCallback callback) {
  auto mapping = std::make_unique<MemoryMappingImpl>(path);
  if (!mapping->Init()) {
    BASE_LOG(log::kError) << "init mmap failed";
    return nullptr;
  }
  const InitializeResult result = mapping->IncreaseFileIfNeeded(size);
  if (result == InitializeResult::kFailed) {
    return nullptr;
  }
  if (callback) {
    callback(*mapping, result);
  }
  return mapping;
}

}  // namespace base::mmap_file

#endif  // SRC_BASE_MMAP_FILE_MEMORY_MAPPING_IMPL_H_
