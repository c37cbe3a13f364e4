// Loading of shared libraries at run time, in place of the system's module loader: a library
// is found by name through the standard search or in the executable's own directory, already
// loaded libraries are found without loading them, and their exported symbols are looked up
// by name. Also the executable's path, which the crash wiring builds the crash handler's path
// from. Every function may be called on any thread.
#ifndef SRC_PLATFORM_MODULES_H_
#define SRC_PLATFORM_MODULES_H_

#include <string>

#include "platform/platform_export.h"

namespace platform {

// A loaded library. Opaque; handed out by the loaders below and valid until UnloadModule.
struct Module;

// Loads name through the system's standard library search (the library path, the run paths
// of the loader, the system directories). Returns null when no library is found or it fails
// to load. Every successful call counts one reference that UnloadModule gives back.
PLATFORM_API Module* LoadModuleFromSearchPath(const char* name);

// Loads name from the directory of the running executable. Returns null when name is null,
// holds a path separator, or no loadable library of that name lies there.
PLATFORM_API Module* LoadModuleBesideExecutable(const char* name);

// LoadModuleFromSearchPath, then LoadModuleBesideExecutable: the order a host uses to find the
// module and the module uses to find libraries that ship beside the application.
PLATFORM_API Module* LoadModule(const char* name);

// The library of that name when it is loaded already (found by the name it was loaded under,
// its own recorded name, or the name in the executable's directory); null otherwise. Never
// loads a library.
PLATFORM_API Module* FindLoadedModule(const char* name);

// The address of the exported symbol, or null when module or name is null or the library
// exports no such symbol.
PLATFORM_API void* FindModuleSymbol(Module* module, const char* name);

// Gives back one reference of a loaded library; the library is unmapped with its last one.
// A null module does nothing.
PLATFORM_API void UnloadModule(Module* module);

// Keeps the loaded library whose image holds address mapped until the process ends, however
// often it is unloaded afterwards: a library whose code may still run, on threads it started
// or through procedures it handed out, must not be unmapped under that code. Returns true
// once the library is kept, and for an address in the executable, which is never unloaded;
// false for an address in no loaded object.
PLATFORM_API bool PinModuleContaining(const void* address);

// The full path of the running executable as UTF-16, empty when it cannot be read.
PLATFORM_API std::u16string ExecutablePath();

}  // namespace platform

#endif  // SRC_PLATFORM_MODULES_H_
