// A file of fixed size mapped whole into memory for reading and writing, so that what is
// written into the memory reaches the file without explicit writes and survives an abrupt end
// of the process. The logger's cache file lives in one. A mapping belongs to one thread at a
// time (the log worker creates, uses and closes it); it takes no lock.
#ifndef SRC_BASE_MMAP_FILE_MEMORY_MAPPING_H_
#define SRC_BASE_MMAP_FILE_MEMORY_MAPPING_H_

#include <cstdint>

namespace base::mmap_file {

// What making a mapping found.
enum class InitializeResult : int32_t {
  kExisting = 0,        // the file already had at least the size asked; its content is kept
  kCreatedOrGrown = 1,  // the file was created, or lengthened with its old bytes at its start
  kFailed = 2,          // opening, growing or mapping failed
};

class MemoryMapping {
 public:
  MemoryMapping() = default;
  MemoryMapping(const MemoryMapping&) = delete;
  MemoryMapping& operator=(const MemoryMapping&) = delete;
  virtual ~MemoryMapping() = default;

  // The first byte of the mapped view, or null when nothing is mapped.
  virtual void* GetData() const = 0;

  // The mapped length while a view is mapped; the file's length after Init; otherwise 0.
  virtual uint64_t GetSize() const = 0;

  // Makes the file at least size bytes long, with its disk blocks reserved, and maps it whole.
  // Returns kFailed on failure, a file whose blocks cannot be had included.
  virtual InitializeResult IncreaseFileIfNeeded(uint64_t size) = 0;

  // Opens or creates the file. Returns false on failure.
  virtual bool Init() = 0;

  // Writes the view's changed pages to the file; failures are logged.
  virtual void Sync() = 0;

  // Unmaps the view and closes the file. Returns false when closing the file failed; true when
  // there was no file. Safe to call again.
  virtual bool Close() = 0;
};

}  // namespace base::mmap_file

#endif  // SRC_BASE_MMAP_FILE_MEMORY_MAPPING_H_
