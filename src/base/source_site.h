// SourceSite: a file base name and a line that a log record or a task's Location carries as
// output, independent of where the code that writes it stands. Where such a site is part of the
// output (the file and line a record or a watchdog report names), each component keeps its fixed
// sites together in one private header, and its code names them with BASE_LOG_SITE or
// Location(site). A plain constant; any thread.
#ifndef SRC_BASE_SOURCE_SITE_H_
#define SRC_BASE_SOURCE_SITE_H_

#include <cstdint>

namespace base {

struct SourceSite {
  // The base name of the file, with its extension ("looper_thread.cc"); never null.
  const char* file;
  int32_t line;
};

}  // namespace base

#endif  // SRC_BASE_SOURCE_SITE_H_
