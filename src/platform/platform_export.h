// Symbol visibility of the platform layer. The layer is one shared library per process, used
// by the module and by hosts alike, so its entry points are exported while everything else
// that is built with hidden visibility stays private.
#ifndef SRC_PLATFORM_PLATFORM_EXPORT_H_
#define SRC_PLATFORM_PLATFORM_EXPORT_H_

#define PLATFORM_API __attribute__((visibility("default")))

#endif  // SRC_PLATFORM_PLATFORM_EXPORT_H_
