#include "platform/testing/small_file_system.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

bool Refused(const std::string& step, std::string* why) {
  *why = step + ": " + std::strerror(errno);
  return false;
}

// Maps the caller's ids to root inside a new user namespace, as an unprivileged process must
// before it may mount.
bool WriteIdMaps(unsigned uid, unsigned gid, std::string* why) {
  const struct {
    const char* path;
    std::string text;
  } kFiles[] = {
      {"/proc/self/setgroups", "deny"},
      {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
      {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"},
  };
  for (const auto& file : kFiles) {
    std::ofstream out(file.path);
    out << file.text;
    out.close();
    if (!out) {
      *why = std::string("writing ") + file.path + " failed";
      return false;
    }
  }
  return true;
}

}  // namespace

bool MountSmallFileSystem(const std::string& dir, uint64_t bytes, std::string* why) {
  const unsigned uid = geteuid();
  const unsigned gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return Refused("a mount namespace of its own", why);
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return Refused("a user and mount namespace of its own", why);
    }
    if (!WriteIdMaps(uid, gid, why)) return false;
  }
  // Mounts made from here on must not reach the parent's namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Refused("making the mounts private", why);
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return Refused("mounting a tmpfs over " + dir, why);
  }
  return true;
}

}  // namespace platform
