// Thread naming: gives the calling thread a name that debuggers and system tools show. The
// kernel keeps at most 15 bytes of it, so longer names appear cut there.
#ifndef SRC_BASE_CORE_THREADING_PRIMITIVES_THREAD_NAMING_H_
#define SRC_BASE_CORE_THREADING_PRIMITIVES_THREAD_NAMING_H_

#include <string>

namespace base::threading {

// Names the calling thread; an empty name changes nothing.
void SetThreadName(const std::string& name);

// Names the calling thread from a NUL-terminated text; null or empty changes nothing. For
// threads that are not the module's own, such as an event-loop library's pool workers.
void SetCurrentThreadName(const char* name);

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_PRIMITIVES_THREAD_NAMING_H_
