// Directories for the current user alone, made below a directory that others may share, such
// as the temporary directory. Nothing on the way can be redirected: no link is followed below
// the base, and a directory that another user made in its place is refused. Callable on any
// thread.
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

}  // namespace platform

#endif  // SRC_PLATFORM_PRIVATE_DIRECTORY_H_
