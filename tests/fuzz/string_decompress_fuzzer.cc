// StringCompressor::Decompress over arbitrary bytes, in zlib and gzip framing: the input is
// split into several calls of one decompressor, as log records are. Also checks that what a
// compressor of the same framing makes of the same bytes decodes back to them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/string_zlib_compressor.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const int32_t format = provider.ConsumeBool() ? 1 : 0;
  const std::string input = provider.ConsumeRemainingBytesAsString();

  auto reader = util::stringhelp::CreateStringZlibCompressor(format);
  std::string out;
  for (size_t begin = 0; begin < input.size();) {
    // Piece sizes come from the bytes themselves, so pieces vary with the input.
    const size_t piece = 1 + static_cast<uint8_t>(input[begin]) % 97;
    const size_t length = piece < input.size() - begin ? piece : input.size() - begin;
    reader->Decompress(input.data() + begin, static_cast<int32_t>(length), &out);
    begin += length;
  }
  reader->Decompress(input, &out);

  auto writer = util::stringhelp::CreateStringZlibCompressor(format);
  auto decoder = util::stringhelp::CreateStringZlibCompressor(format);
  std::string compressed;
  std::string decoded;
  if (!input.empty()) {
    Check(writer->Compress(input, &compressed));
    Check(decoder->Decompress(compressed, &decoded));
    Check(decoded == input);
  }
  return 0;
}
