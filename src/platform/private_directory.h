// Directories for the current user alone, made below a directory that others may share, such
// as the temporary directory, and the per-user directory to make them in. Nothing on the way
// can be redirected: no link is followed below the base, and a directory that another user
// made in its place is refused. Callable on any thread; they read the environment, so they
// race with a thread that changes it.
#ifndef SRC_PLATFORM_PRIVATE_DIRECTORY_H_
#define SRC_PLATFORM_PRIVATE_DIRECTORY_H_

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// Makes base joined with components, one component after another, and returns that path.
// Each component that is missing is made; each must then be a directory, not a link, owned
// by the current user, whose mode is set to access by its owner alone. On failure error is
// set and the result is empty: a component that is a link or another kind of file (ENOTDIR),
// a directory of another user's (EPERM), a component that is empty or not a single name
// (EINVAL), or the system's own error. Components made before a failure stay.
PLATFORM_API std::filesystem::path MakePrivateDirectories(
    const std::filesystem::path& base, const std::vector<std::string>& components,
    std::error_code& error);

// The directory under which the current user's private data is made. TMPDIR when it is set
// and not empty: the user's own choice, taken as it stands. Otherwise the user's cache
// directory by the XDG base directory conventions, in which, unlike the shared temporary
// directory, no other user can make a name first: XDG_CACHE_HOME when it holds an absolute
// path, else ".cache" in the home directory, which is HOME when that holds an absolute path,
// else the current user's entry in the user database. The variables are read as the C
// library's secure_getenv reads them, so a process running with another user's privileges
// sees none of them. A missing cache directory is made with mode 0700, and so is each missing
// directory above it; the nearest of them that exists (the cache directory itself when it
// exists, through a link or not: the user's own directories are the user's to arrange) must
// be a directory of the current user's, and keeps its mode. On failure error is set and the
// result is empty: no home directory (ENOENT), a directory of another user's in that place
// (EPERM), a file that is no directory there (ENOTDIR), or the system's own error.
PLATFORM_API std::filesystem::path UserBaseDirectory(std::error_code& error);

}  // namespace platform

#endif  // SRC_PLATFORM_PRIVATE_DIRECTORY_H_
