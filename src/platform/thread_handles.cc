#include "platform/thread_handles.h"

#include <map>
#include <mutex>
#include <new>

#include "platform/process.h"

namespace platform {
namespace {

// A fixed address that no duplicate can take.
char pseudo_handle_anchor;

struct HandleTable {
  std::mutex mutex;
  // Each open duplicate is the address of a byte of its own, kept until it is closed.
  std::map<ThreadHandle, uint32_t> open;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

ThreadHandle CurrentThreadPseudoHandle() { return &pseudo_handle_anchor; }

ThreadHandle DuplicateCurrentThreadHandle() {
  auto* handle = new (std::nothrow) char;
  if (handle == nullptr) return nullptr;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.open[handle] = CurrentThreadId();
  return handle;
}

bool CloseThreadHandle(ThreadHandle handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.open.find(handle);
  if (it == table.open.end()) return false;
  table.open.erase(it);
  delete static_cast<char*>(handle);
  return true;
}

uint32_t ThreadIdOfHandleForTesting(ThreadHandle handle) {
  if (handle == CurrentThreadPseudoHandle()) return CurrentThreadId();
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.open.find(handle);
  return it == table.open.end() ? 0 : it->second;
}

}  // namespace platform
