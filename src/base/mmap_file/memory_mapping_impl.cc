#include "base/mmap_file/memory_mapping_impl.h"

#include <utility>

#include "util/text_conversion.h"

namespace base::mmap_file {
namespace {

// Views are logged by their address as a signed decimal number.
int64_t AddressNumber(const void* data) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(data));
}

}  // namespace

MemoryMappingImpl::MemoryMappingImpl(std::string path) : path(std::move(path)) {}

MemoryMappingImpl::~MemoryMappingImpl() { Close(); }

bool MemoryMappingImpl::Init() {
  const std::u16string wide_path = util::Utf8ToWide(path);
  file_handle = platform::OpenFile(wide_path);
  const uint32_t error = platform::LastError();
  BASE_LOG(log::kInfo) << "[mem mapping trace] open file. file path: " << path
                       << ", open result: " << static_cast<const void*>(file_handle);
  if (file_handle == platform::kInvalidFileHandle) {
    BASE_LOG(log::kFault) << "open file failed: path = " << path << ": " << error;
    return false;
  }
  uint64_t length = 0;
  platform::GetFileSize(file_handle, &length);
  // Only the low 32 bits of the length are taken: the component serves files below 2 GiB.
  size = static_cast<uint32_t>(length);
  return true;
}

bool MemoryMappingImpl::Map(uint64_t length) {
  mapping_handle = platform::CreateMapping(file_handle, static_cast<uint32_t>(length));
  if (mapping_handle == nullptr) {
    BASE_LOG(log::kFault) << "create file mapping for " << path
                          << " failed: " << platform::LastError();
    size = 0;
    return false;
  }
  data = platform::MapView(mapping_handle, length);
  const uint32_t error = platform::LastError();
  BASE_LOG(log::kInfo) << "mmap: fd = " << static_cast<const void*>(file_handle)
                       << ", size = " << length << ", data = " << AddressNumber(data);
  if (data != nullptr) {
    size = length;
    return true;
  }
  BASE_LOG(log::kFault) << "map failed: error = " << error;
  // Without a view the mapping object has no use; keeping it would leak it.
  platform::CloseMapping(mapping_handle);
  mapping_handle = nullptr;
  size = 0;
  return false;
}

bool MemoryMappingImpl::UnMap() {
  if (data == nullptr) {
    return true;
  }
  BASE_LOG(log::kInfo) << "munmap: file size = " << size << ", data = " << AddressNumber(data);
  if (!platform::UnmapView(data, size)) {
    BASE_LOG(log::kFault) << "unmap failed: error = " << platform::LastError()
                          << ", data = " << AddressNumber(data);
    return false;
  }
  void* const unmapped = data;
  // The view is gone: nothing may reach it through data, whatever closing the object does.
  data = nullptr;
  size = 0;
  const bool closed = platform::CloseMapping(mapping_handle);
  mapping_handle = nullptr;
  if (!closed) {
    BASE_LOG(log::kFault) << "close handle failed: error = " << platform::LastError()
                          << ", data = " << AddressNumber(unmapped);
    return false;
  }
  return true;
}

void MemoryMappingImpl::Sync() {
  if (data == nullptr) {
    BASE_LOG(log::kFault) << "invalid data";
    return;
  }
  if (!platform::FlushView(data, size)) {
    BASE_LOG(log::kFault) << "flush mmap failed: error = " << platform::LastError()
                          << ", data = " << AddressNumber(data);
  }
}

bool MemoryMappingImpl::Close() {
  const bool unmapped = UnMap();
  if (file_handle == platform::kInvalidFileHandle) {
    return unmapped;
  }
  BASE_LOG(log::kInfo) << "[mem mapping trace] close file. file path: " << path
                       << ", file handle: " << static_cast<const void*>(file_handle);
  const bool closed = platform::CloseFile(file_handle);
  file_handle = platform::kInvalidFileHandle;
  return closed;
}

}  // namespace base::mmap_file
