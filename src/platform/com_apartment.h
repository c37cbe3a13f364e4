// The apartment of a thread, in place of COM's: no objects exist here, only each thread's count
// of initialisations, kept so that every initialise is balanced by one uninitialise. Each call
// concerns the calling thread alone.
#ifndef SRC_PLATFORM_COM_APARTMENT_H_
#define SRC_PLATFORM_COM_APARTMENT_H_

#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

// The multithreaded apartment.
inline constexpr uint32_t kCoinitMultithreaded = 0;
// Results of CoInitializeEx.
inline constexpr int32_t kApartmentEntered = 0;
inline constexpr int32_t kApartmentAlreadyEntered = 1;

// Enters the calling thread into the apartment: kApartmentEntered for the first call on the
// thread, kApartmentAlreadyEntered for each later one; every call counts.
PLATFORM_API int32_t CoInitializeEx(void* reserved, uint32_t coinit);

// Balances one CoInitializeEx of the calling thread; does nothing on a thread without one.
PLATFORM_API void CoUninitialize();

// For tests: the calling thread's initialisations not yet balanced. The module never calls it.
PLATFORM_API int32_t ApartmentInitCountForTesting();

}  // namespace platform

#endif  // SRC_PLATFORM_COM_APARTMENT_H_
