/*
 * Wraps dlopen, dlsym and dlclose; a Module pointer is the dlopen handle itself under another
 * type. Names are tried as given or joined to the directory that /proc/self/exe points into. A
 * successful load or find counts one reference, which UnloadModule returns, while pinning leaves
 * the count as it was.
 */
#include "platform/modules.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/utf_codec.h"

namespace platform {
namespace {

constexpr char kExecutableLink[] = "/proc/self/exe";

Module* ToModule(void* handle) { return static_cast<Module*>(handle); }

void* ToHandle(Module* module) { return static_cast<void*>(module); }

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink(kExecutableLink, error);
  if (error) return {};
  return executable.parent_path();
}

// The name joined to the executable's directory, or empty when name is not a bare file name.
std::string PathBesideExecutable(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) return {};
  std::filesystem::path directory = ExecutableDirectory();
  // An empty directory joined to name would leave the bare name, which dlopen would take to the
  // standard search instead.
  if (directory.empty()) return {};
  return (directory / name).native();
}

}  // namespace

Module* LoadModuleFromSearchPath(const char* name) {
  // Given null, dlopen returns a handle to the main program rather than failing.
  if (name == nullptr || name[0] == '\0') return nullptr;
  // RTLD_NOW makes a library with unresolved functions fail here rather than at their first call;
  // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
  return ToModule(dlopen(name, RTLD_NOW | RTLD_LOCAL));
}

Module* LoadModuleBesideExecutable(const char* name) {
  const std::string path = PathBesideExecutable(name);
  if (path.empty()) return nullptr;
  return ToModule(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

Module* LoadModule(const char* name) {
  Module* module = LoadModuleFromSearchPath(name);
  return module != nullptr ? module : LoadModuleBesideExecutable(name);
}

Module* FindLoadedModule(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  // RTLD_NOLOAD answers only for a library already mapped, yet a hit still adds a reference.
  if (void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) return ToModule(handle);
  const std::string path = PathBesideExecutable(name);
  if (path.empty()) return nullptr;
  return ToModule(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD));
}

void* FindModuleSymbol(Module* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(ToHandle(module), name);
}

void UnloadModule(Module* module) {
  if (module != nullptr) dlclose(ToHandle(module));
}

bool PinModuleContaining(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  if (address == nullptr ||
      dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return false;
  }
  if (map->l_name == nullptr || map->l_name[0] == '\0') return true;  // the executable
  // Opened again by the name it is loaded under, the library is marked to stay for the rest
  // of the process; the reference this takes is given back at once.
  void* handle = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::u16string ExecutablePath() {
  std::error_code error;
  const std::string path = std::filesystem::read_symlink(kExecutableLink, error).native();
  if (error || path.empty()) return {};
  // The first call, with no output buffer, only measures; its result sizes the string that the
  // second call fills.
  std::u16string wide(Utf8ToUtf16(path.data(), path.size(), nullptr, 0), u'\0');
  Utf8ToUtf16(path.data(), path.size(), wide.data(), wide.size());
  return wide;
}

}  // namespace platform
