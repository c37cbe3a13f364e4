// The file and line under which the module's Init posts its task to the main looper: watchdog
// reports name the task by it. An output contract, not a statement of where
// the code stands: it may not change when code moves. Private to library.cc.
#ifndef SRC_LIBRARY_LIBRARY_SITES_H_
#define SRC_LIBRARY_LIBRARY_SITES_H_

#include "base/source_site.h"

namespace library::library_sites {

inline constexpr base::SourceSite kMainLooperTask{"library.cc", 15};

}  // namespace library::library_sites

#endif  // SRC_LIBRARY_LIBRARY_SITES_H_
