#include "util/string_zlib_compressor.h"

#include <cstring>
#include <limits>
#include <vector>

namespace util::stringhelp {
namespace {

constexpr int kZlibWindowBits = 15;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kCompressionLevel = 9;
constexpr int kMemoryLevel = 9;
// Extra input bytes allowed for when sizing the compression chunk, so that one pass takes
// the whole input and writes header and flush marker with it.
constexpr uLong kBoundMargin = 15;
constexpr uInt kInflateChunk = 64;

bool ArgumentsFit(const char* data, int32_t length, const std::string* output) {
  return output != nullptr && length >= 0 && (data != nullptr || length == 0);
}

bool StringFits(const std::string& input) {
  return input.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

StringZlibCompressor::StringZlibCompressor(int32_t framing) : format(framing) {
  std::memset(&inflate_stream, 0, sizeof(inflate_stream));
  std::memset(&deflate_stream, 0, sizeof(deflate_stream));
  const int window_bits = format == kGzipFormat ? kGzipWindowBits : kZlibWindowBits;
  last_inflate_status =
      inflateInit2_(&inflate_stream, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  last_deflate_status =
      deflateInit2_(&deflate_stream, kCompressionLevel, Z_DEFLATED, window_bits, kMemoryLevel,
                    Z_DEFAULT_STRATEGY, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

StringZlibCompressor::~StringZlibCompressor() {
  deflateEnd(&deflate_stream);
  inflateEnd(&inflate_stream);
}

bool StringZlibCompressor::Compress(const std::string& input, std::string* output) {
  if (!StringFits(input)) {
    if (output != nullptr) output->clear();
    return false;
  }
  return Compress(input.data(), static_cast<int32_t>(input.size()), output);
}

bool StringZlibCompressor::Compress(const char* data, int32_t length, std::string* output) {
  if (output != nullptr) output->clear();
  if (!ArgumentsFit(data, length, output)) return false;

  const uLong chunk = compressBound(static_cast<uLong>(length) + kBoundMargin);
  // Kept from call to call: the compressor's callers compress one short line after another.
  if (deflate_scratch.size() < chunk) deflate_scratch.resize(chunk);
  std::vector<Bytef>& scratch = deflate_scratch;
  deflate_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  deflate_stream.avail_in = static_cast<uInt>(length);
  do {
    deflate_stream.next_out = scratch.data();
    deflate_stream.avail_out = static_cast<uInt>(chunk);
    last_deflate_status = deflate(&deflate_stream, Z_SYNC_FLUSH);
    if (last_deflate_status != Z_OK) break;
    output->append(reinterpret_cast<const char*>(scratch.data()), chunk - deflate_stream.avail_out);
    // A full window may leave output pending in the stream even when all input has been
    // taken; it belongs to this call's output, so another pass collects it.
  } while (deflate_stream.avail_out == 0);
  deflate_stream.next_in = nullptr;
  deflate_stream.avail_in = 0;
  return last_deflate_status == Z_OK;
}

bool StringZlibCompressor::Decompress(const std::string& input, std::string* output) {
  if (!StringFits(input)) {
    if (output != nullptr) output->clear();
    return false;
  }
  return Decompress(input.data(), static_cast<int32_t>(input.size()), output);
}

bool StringZlibCompressor::Decompress(const char* data, int32_t length, std::string* output) {
  if (output != nullptr) output->clear();
  if (!ArgumentsFit(data, length, output)) return false;

  Bytef scratch[kInflateChunk];
  inflate_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  inflate_stream.avail_in = static_cast<uInt>(length);
  bool first_pass = true;
  do {
    inflate_stream.next_out = scratch;
    inflate_stream.avail_out = kInflateChunk;
    const int status = inflate(&inflate_stream, Z_SYNC_FLUSH);
    if (status == Z_BUF_ERROR && !first_pass) {
      // The previous pass filled the window exactly and nothing more was pending.
      last_inflate_status = Z_OK;
      break;
    }
    last_inflate_status = status;
    if (status != Z_OK && status != Z_STREAM_END) break;
    output->append(reinterpret_cast<const char*>(scratch),
                   kInflateChunk - inflate_stream.avail_out);
    if (status == Z_STREAM_END) {
      last_inflate_status = Z_OK;
      break;
    }
    first_pass = false;
    // As in Compress: a full window may leave decoded bytes pending after the last input.
  } while (inflate_stream.avail_out == 0);
  inflate_stream.next_in = nullptr;
  inflate_stream.avail_in = 0;
  return last_inflate_status == Z_OK;
}

std::unique_ptr<StringZlibCompressor> CreateStringZlibCompressor(int32_t format) {
  return std::make_unique<StringZlibCompressor>(format);
}

}  // namespace util::stringhelp
