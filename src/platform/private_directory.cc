#include "platform/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace platform
