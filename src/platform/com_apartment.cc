/*
 * Balances apartment entries and exits through one counter for each thread.
 */
#include "platform/com_apartment.h"

namespace platform {
namespace {

thread_local int32_t init_count = 0;

}  // namespace

int32_t CoInitializeEx(void* /*reserved*/, uint32_t /*coinit*/) {
  return init_count++ == 0 ? kApartmentEntered : kApartmentAlreadyEntered;
}

void CoUninitialize() {
  // An unmatched call leaves 0, so the next entry still reports kApartmentEntered.
  if (init_count > 0) --init_count;
}

int32_t ApartmentInitCountForTesting() { return init_count; }

}  // namespace platform
