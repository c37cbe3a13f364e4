/*
 * Builds log file paths by plain string work and asks the file system about them through libuv.
 * PathJoin takes its separator rule from EnsureTrailingSlash, and both status queries run the same
 * blocking stat.
 */
#include "base/log/log_files.h"

#include <uv.h>

#include "platform/files.h"

namespace base::log {

std::string EnsureTrailingSlash(const std::string& dir) {
  // The empty test must come first, since back() on an empty string is undefined. It also keeps ""
  // + "a.log" relative instead of turning it into "/a.log".
  if (dir.empty() || platform::IsPathSeparator(dir.back())) return dir;
  return dir + platform::kPathSeparator;
}

std::string PathJoin(const std::string& dir, const std::string& name) {
  return EnsureTrailingSlash(dir) + name;
}

int GetFileMtime(const std::string& path, uint64_t* mtime) {
  uv_fs_t request;
  // With a null callback libuv runs the stat synchronously, so the result is ready on return.
  int result = uv_fs_stat(nullptr, &request, path.c_str(), nullptr);
  if (result == 0) *mtime = static_cast<uint64_t>(request.statbuf.st_mtim.tv_sec);
  uv_fs_req_cleanup(&request);
  return result;
}

bool PathExists(const std::string& path) {
  uv_fs_t request;
  int result = uv_fs_stat(nullptr, &request, path.c_str(), nullptr);
  uv_fs_req_cleanup(&request);
  return result == 0;
}

const char* RefusalReason(platform::FileRefusal refusal) {
  switch (refusal) {
    case platform::FileRefusal::kNone:
      break;
    case platform::FileRefusal::kSymbolicLink:
      return "it is a symbolic link";
    case platform::FileRefusal::kNotRegularFile:
      return "it is not a regular file";
    case platform::FileRefusal::kLinkCount:
      return "it has other hard links";
    case platform::FileRefusal::kOtherOwner:
      return "it belongs to another user";
  }
  return "";
}

}  // namespace base::log
