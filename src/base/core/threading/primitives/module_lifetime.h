// The lifetime of the module that holds this code: the shared library a host loads, or the
// executable that links the code in. Once the module has started a thread or handed out a
// procedure of its own that outlives the call (a window procedure, a crash callback), an
// unload must not unmap that code; KeepModuleLoaded is called before each such step.
#ifndef SRC_BASE_CORE_THREADING_PRIMITIVES_MODULE_LIFETIME_H_
#define SRC_BASE_CORE_THREADING_PRIMITIVES_MODULE_LIFETIME_H_

namespace base::threading {

// Keeps the module mapped until the process ends, whatever the host unloads later. Nothing
// for an executable, which stays anyway. Any thread; only the first call does any work.
void KeepModuleLoaded();

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_PRIMITIVES_MODULE_LIFETIME_H_
