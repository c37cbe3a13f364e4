// For tests: where loaded modules lie in the address space. A test that unloads a library can
// ask whether code it knew is still mapped, and keep the library's old range busy so that
// the next load of it lands elsewhere. Test code only; any thread.
#ifndef SRC_PLATFORM_TESTING_MODULE_IMAGES_H_
#define SRC_PLATFORM_TESTING_MODULE_IMAGES_H_

#include <cstdint>
#include <optional>

namespace platform {

// A span of addresses, begin included, end not; both on page boundaries.
struct AddressRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

// Whether address lies in the image of a loaded object (the executable or a library).
bool IsInLoadedModule(const void* address);

// The span from the start of the lowest to the end of the highest loaded segment of the
// object whose image holds address; nullopt for an address in no loaded object.
std::optional<AddressRange> ModuleAddressRange(const void* address);

// Keeps range from being mapped again for the rest of the process: maps an inaccessible
// placeholder over it, or finds part of it in use already, which keeps it busy just as well.
// False when it can do neither.
bool ReserveAddressRange(const AddressRange& range);

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_MODULE_IMAGES_H_
