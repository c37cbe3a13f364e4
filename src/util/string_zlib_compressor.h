// StringZlibCompressor: the StringCompressor over zlib. It keeps one deflate and one inflate
// stream open for its whole life (window 32 KiB, deflate level 9, memory level 9), with gzip
// framing for format 1 and zlib framing for any other format. Only the first output of a
// compressor carries the framing header; none carries the closing trailer, since the stream
// is never finished. One owner; one thread at a time.
#ifndef SRC_UTIL_STRING_ZLIB_COMPRESSOR_H_
#define SRC_UTIL_STRING_ZLIB_COMPRESSOR_H_

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/string_compressor.h"

namespace util::stringhelp {

class StringZlibCompressor : public StringCompressor {
 public:
  // Format 1 selects gzip framing; any other value zlib framing.
  static constexpr int32_t kGzipFormat = 1;

  // Sets up both streams and records each set-up result; a failed set-up shows only as
  // false results of that direction.
  explicit StringZlibCompressor(int32_t format);
  ~StringZlibCompressor() override;

  StringZlibCompressor(const StringZlibCompressor&) = delete;
  StringZlibCompressor& operator=(const StringZlibCompressor&) = delete;

  bool Compress(const std::string& input, std::string* output) override;
  bool Compress(const char* data, int32_t length, std::string* output) override;
  bool Decompress(const std::string& input, std::string* output) override;
  bool Decompress(const char* data, int32_t length, std::string* output) override;

 private:
  // zlib status codes: the set-up result, then that of the latest pass.
  int32_t last_inflate_status;
  int32_t last_deflate_status;
  z_stream inflate_stream;
  z_stream deflate_stream;
  int32_t format;
  // The output window of Compress, kept for the next call.
  std::vector<Bytef> deflate_scratch;
};

// A new compressor of the given format (1 gzip, otherwise zlib framing).
std::unique_ptr<StringZlibCompressor> CreateStringZlibCompressor(int32_t format);

}  // namespace util::stringhelp

#endif  // SRC_UTIL_STRING_ZLIB_COMPRESSOR_H_
