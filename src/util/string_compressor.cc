/*
 * Picks zlib framing as the default: format 0 is not kGzipFormat.
 */
#include "util/string_compressor.h"

#include "util/string_zlib_compressor.h"

namespace util::stringhelp {

std::unique_ptr<StringCompressor> CreateDefaultStringCompressor() {
  return CreateStringZlibCompressor(0);
}

}  // namespace util::stringhelp
