// The files and lines that the data stream's short-read reports carry. They are an output
// contract, not a statement of where the code stands: none of them may change
// when code moves. Private to the data stream (data_stream_impl.h and .cc).
#ifndef SRC_UTIL_DATA_STREAM_IMPL_SITES_H_
#define SRC_UTIL_DATA_STREAM_IMPL_SITES_H_

#include "base/source_site.h"

namespace util::datastream::data_stream_impl_sites {

// Read, for a fixed-size value (level 1).
inline constexpr base::SourceSite kReadShort{"data_stream_impl.h", 122};
// ReadBytes with a length prefix (level 1).
inline constexpr base::SourceSite kReadPrefixedShort{"data_stream_impl.cc", 53};
// ReadBytes with a count (level 1).
inline constexpr base::SourceSite kReadCountShort{"data_stream_impl.cc", 68};

}  // namespace util::datastream::data_stream_impl_sites

#endif  // SRC_UTIL_DATA_STREAM_IMPL_SITES_H_
