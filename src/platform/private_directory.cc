#include "platform/private_directory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = S_IRWXU;

// An open file descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  // Takes fd over, closing the one held.
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::filesystem::path Failed(int code, std::error_code& error) {
  error.assign(code, std::generic_category());
  return {};
}

// The variable's value when it is set and not empty; null otherwise, and in a process whose
// privileges are not its invoker's.
const char* Setting(const char* name) {
  const char* value = secure_getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// HOME when it is absolute, else the user database's home directory of the effective user;
// empty when neither gives one.
std::filesystem::path HomeDirectory() {
  if (const char* home = Setting("HOME"); IsAbsolute(home)) return home;
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024, '\0');
  passwd entry = {};
  passwd* found = nullptr;
  int result = 0;
  while ((result = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0 || found == nullptr || !IsAbsolute(found->pw_dir)) return {};
  return found->pw_dir;
}

// Makes path with every missing directory above it, mode 0700, once the nearest existing one
// has been found to be a directory of the current user's. Returns 0 or the error.
int MakeWithinOwnDirectory(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path existing = path;
  struct stat status = {};
  while (stat(existing.c_str(), &status) != 0) {
    if (errno != ENOENT) return errno;
    missing.push_back(existing);
    const std::filesystem::path parent = existing.parent_path();
    if (parent == existing) return ENOENT;
    existing = parent;
  }
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  if (status.st_uid != geteuid()) return EPERM;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A name that another of the user's processes made meanwhile serves as well.
    if (mkdir(it->c_str(), kOwnerOnly) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

std::filesystem::path MakePrivateDirectories(const std::filesystem::path& base,
                                             const std::vector<std::string>& components,
                                             std::error_code& error) {
  error.clear();
  // The base is the caller's to choose, a link included; everything below it is checked.
  Descriptor parent(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.Get() < 0) return Failed(errno, error);
  std::filesystem::path path = base;
  for (const std::string& component : components) {
    if (!IsSingleName(component)) return Failed(EINVAL, error);
    if (mkdirat(parent.Get(), component.c_str(), kOwnerOnly) != 0 && errno != EEXIST) {
      return Failed(errno, error);
    }
    Descriptor child(
        openat(parent.Get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.Get() < 0) {
      // A link, or a file that is no directory, stands where the directory should be.
      return Failed(errno == ELOOP ? ENOTDIR : errno, error);
    }
    struct stat status = {};
    if (fstat(child.Get(), &status) != 0) return Failed(errno, error);
    if (status.st_uid != geteuid()) return Failed(EPERM, error);
    // Made before with another mode, such as one that let others in.
    if ((status.st_mode & 07777) != kOwnerOnly && fchmod(child.Get(), kOwnerOnly) != 0) {
      return Failed(errno, error);
    }
    path /= component;
    parent.Reset(child.Release());
  }
  return path;
}

std::filesystem::path UserBaseDirectory(std::error_code& error) {
  error.clear();
  if (const char* tmpdir = Setting("TMPDIR")) return tmpdir;
  std::filesystem::path cache;
  if (const char* xdg_cache = Setting("XDG_CACHE_HOME"); IsAbsolute(xdg_cache)) {
    cache = xdg_cache;
  } else {
    const std::filesystem::path home = HomeDirectory();
    if (home.empty()) return Failed(ENOENT, error);
    cache = home / ".cache";
  }
  if (const int code = MakeWithinOwnDirectory(cache); code != 0) return Failed(code, error);
  return cache;
}

}  // namespace platform
