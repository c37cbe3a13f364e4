// StringCompressor: compresses and decompresses byte strings as pieces of one continuous
// stream. Successive Compress calls continue one compressed stream, each output ending on a
// flush point so that it can be decoded to its last byte; a decompressor takes the outputs
// of one compressor in the order they were made, beginning with the first. To begin a new
// stream, make a new compressor. The compressing and decompressing halves are independent.
//
// A compressor has one owner and no lock: one thread at a time uses it. Failures are false
// results; nothing is reported or thrown.
#ifndef SRC_UTIL_STRING_COMPRESSOR_H_
#define SRC_UTIL_STRING_COMPRESSOR_H_

#include <cstdint>
#include <memory>
#include <string>

namespace util::stringhelp {

class StringCompressor {
 public:
  virtual ~StringCompressor() = default;

  // Empties output and appends the compressed form of input. Returns false when compression
  // made no progress or failed; output then holds what earlier passes of this call made.
  virtual bool Compress(const std::string& input, std::string* output) = 0;
  // The same over length bytes at data. A negative length, a null data with a positive
  // length, a null output, or a string of 2 GiB or more gives false with output emptied.
  virtual bool Compress(const char* data, int32_t length, std::string* output) = 0;
  // Empties output and appends the bytes that input decodes to. Returns false on an empty
  // input, on bytes that are not the expected stream (after which every later call fails
  // too) and when no progress is possible. After the end of a finished stream every call
  // returns true with an empty output.
  virtual bool Decompress(const std::string& input, std::string* output) = 0;
  // The same over length bytes at data, with the argument rules of Compress.
  virtual bool Decompress(const char* data, int32_t length, std::string* output) = 0;
};

// The compressor of log records: zlib framing.
std::unique_ptr<StringCompressor> CreateDefaultStringCompressor();

}  // namespace util::stringhelp

#endif  // SRC_UTIL_STRING_COMPRESSOR_H_
