/*
 * Finds loaded modules through the dynamic linker's records and keeps address ranges occupied with
 * inaccessible mappings. ModuleAddressRange walks the loaded objects with a Search that carries
 * the address in and the range out; a test takes the range while the library is loaded and
 * reserves it after unloading.
 */
#include "platform/testing/module_images.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace platform {
namespace {

struct Search {
  uintptr_t address;
  std::optional<AddressRange> found;
};

int FindSegments(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  // Starts inverted, so that the first loadable segment sets both ends.
  AddressRange range{std::numeric_limits<uintptr_t>::max(), 0};
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    const uintptr_t end = begin + header.p_memsz;
    range.begin = std::min(range.begin, begin);
    range.end = std::max(range.end, end);
    // An address in a gap between segments does not count, though the range spans it.
    holds = holds || (search->address >= begin && search->address < end);
  }
  // Zero moves dl_iterate_phdr on to the next object; the 1 below stops it.
  if (!holds) return 0;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  range.begin -= range.begin % page;
  // Rounds up: with 4096-byte pages 0x5010 becomes 0x6000, while 0x5000 stays.
  range.end = (range.end + page - 1) / page * page;
  search->found = range;
  return 1;
}

}  // namespace

bool IsInLoadedModule(const void* address) {
  Dl_info info;
  return address != nullptr && dladdr(address, &info) != 0;
}

std::optional<AddressRange> ModuleAddressRange(const void* address) {
  Search search{reinterpret_cast<uintptr_t>(address), std::nullopt};
  dl_iterate_phdr(&FindSegments, &search);
  return search.found;
}

bool ReserveAddressRange(const AddressRange& range) {
  if (range.end <= range.begin) return false;
  void* wanted = reinterpret_cast<void*>(range.begin);
  const size_t size = range.end - range.begin;
  void* placed =
      mmap(wanted, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Something else mapped part of the range meanwhile (a sanitizer's own memory, say): it is
  // busy all the same.
  if (placed == MAP_FAILED) return errno == EEXIST;
  // A kernel that does not know the flag takes the address as a hint only.
  if (placed != wanted) {
    munmap(placed, size);
    return false;
  }
  return true;
}

}  // namespace platform
