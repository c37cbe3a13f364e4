/*
 * Drives compressors from both factory functions through their public calls and checks the bytes
 * they write, what they read back and what they refuse. A compressor carries a running stream in
 * each direction across calls, so outputs go to one reader in the order of writing, and a test
 * that needs the beginning of a stream makes a new object. Outputs are preset to a stale text
 * where a call should replace or clear them. Direct zlib calls supply references and a finished
 * stream.
 */
#include "util/string_zlib_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace util::stringhelp {
namespace {

// Format codes for CreateStringZlibCompressor. The tests also pass 2 and -1, which are expected to
// behave as kZlib.
constexpr int32_t kZlib = 0;
constexpr int32_t kGzip = 1;

// The length is given because the text begins with a NUL: without it the string would be empty,
// and EndsWith would hold for any output. These four bytes close what a zlib sync flush writes.
const std::string kSyncMarker("\x00\x00\xFF\xFF", 4);

// The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the compressed
// form stays about as long as the input.
std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The size test comes first because the subtraction would wrap for a text shorter than tail, and
// compare would then throw.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(StringZlibCompressorTest, EmptyInputGivesHeaderAndMarkerOnlyOnce) {
  struct Case {
    int32_t format;
    std::string header;
  };
  const Case cases[] = {
      {kZlib, "\x78\xDA"},
      {kGzip, std::string("\x1F\x8B\x08", 3)},
      {2, "\x78\xDA"},
      {-1, "\x78\xDA"},
  };
  for (const Case& c : cases) {
    auto compressor = CreateStringZlibCompressor(c.format);
    std::string out = "stale";
    ASSERT_TRUE(compressor->Compress(std::string(), &out)) << c.format;
    EXPECT_EQ(out.substr(0, c.header.size()), c.header) << c.format;
    EXPECT_TRUE(EndsWith(out, kSyncMarker)) << c.format;

    // Nothing to add and nothing pending: no progress is possible.
    out = "stale";
    EXPECT_FALSE(compressor->Compress(std::string(), &out)) << c.format;
    EXPECT_EQ(out, "") << c.format;
  }
}

// Outputs of one compressor, fed in order to a fresh one of the same framing, come back one
// input per call, whatever their size relative to the 64-byte inflate passes.
TEST(StringZlibCompressorTest, SuccessiveOutputsDecodeInOrder) {
  // Against 64-byte passes, the run of x fills exactly one, while the 5004-byte text needs 79: 78
  // full ones and 12 bytes more. The noise makes the compressed side long as well.
  const std::vector<std::string> inputs = {
      "first record",   std::string(64, 'x'),
      Noise(300, 1),    std::string(5000, 'a') + "tail",
      Noise(200000, 2), "last",
  };
  for (int32_t format : {kZlib, kGzip, 2, -1}) {
    // Both objects live through the whole list: later outputs carry no header and may refer back
    // to earlier text, so a new reader per item would fail from the second on.
    auto writer = CreateStringZlibCompressor(format);
    auto reader = CreateStringZlibCompressor(format);
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string compressed;
      ASSERT_TRUE(writer->Compress(inputs[i], &compressed)) << format << " #" << i;
      EXPECT_TRUE(EndsWith(compressed, kSyncMarker)) << format << " #" << i;
      std::string decoded = "stale";
      ASSERT_TRUE(reader->Decompress(compressed, &decoded)) << format << " #" << i;
      EXPECT_EQ(decoded, inputs[i]) << format << " #" << i;
    }
  }
}

// Two writers are needed, since the header appears in a stream's first output alone and two
// outputs of one writer would differ.
TEST(StringZlibCompressorTest, ByteRangeAndStringFormsAgree) {
  auto a = CreateStringZlibCompressor(kZlib);
  auto b = CreateStringZlibCompressor(kZlib);
  const std::string input = "same bytes either way";
  std::string from_string;
  std::string from_range;
  ASSERT_TRUE(a->Compress(input, &from_string));
  ASSERT_TRUE(b->Compress(input.data(), static_cast<int32_t>(input.size()), &from_range));
  EXPECT_EQ(from_string, from_range);
  std::string decoded;
  // Although a has already written, its reading side is still at the start of a stream, so it
  // takes b's first output.
  ASSERT_TRUE(a->Decompress(from_range.data(), static_cast<int32_t>(from_range.size()), &decoded));
  EXPECT_EQ(decoded, input);
}

TEST(StringZlibCompressorTest, DecompressRefusesWhatIsNotTheExpectedStream) {
  auto writer = CreateStringZlibCompressor(kZlib);
  std::string first;
  std::string second;
  ASSERT_TRUE(writer->Compress(std::string("one"), &first));
  ASSERT_TRUE(writer->Compress(std::string("two"), &second));

  // Beginning with the second output: no header. The stream stays broken afterwards.
  auto reader = CreateStringZlibCompressor(kZlib);
  std::string out = "stale";
  EXPECT_FALSE(reader->Decompress(second, &out));
  EXPECT_EQ(out, "");
  // A new reader would decode first, so this refusal comes from the earlier error.
  EXPECT_FALSE(reader->Decompress(first, &out));
  EXPECT_EQ(out, "");

  auto empty_reader = CreateStringZlibCompressor(kZlib);
  out = "stale";
  EXPECT_FALSE(empty_reader->Decompress(std::string(), &out));
  EXPECT_EQ(out, "");
}

TEST(StringZlibCompressorTest, FramingsReadOnlyTheirOwn) {
  for (auto [writer_format, reader_format] : {std::pair{kGzip, kZlib}, std::pair{kZlib, kGzip}}) {
    auto writer = CreateStringZlibCompressor(writer_format);
    std::string compressed;
    ASSERT_TRUE(writer->Compress(std::string("framed"), &compressed));
    auto reader = CreateStringZlibCompressor(reader_format);
    std::string out;
    EXPECT_FALSE(reader->Decompress(compressed, &out)) << writer_format;
    EXPECT_EQ(out, "") << writer_format;
  }
}

// What one inflate call with ample room makes of the bytes: the reference for how much a
// piece of a stream decodes to.
std::string InflateAtOnce(const std::string& input) {
  z_stream stream = {};
  EXPECT_EQ(inflateInit(&stream), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  inflate(&stream, Z_SYNC_FLUSH);
  out.resize(out.size() - stream.avail_out);
  inflateEnd(&stream);
  return out;
}

// A stream piece without a flush marker, as other writers make them: its input runs out
// while decoded bytes are still pending, and those belong to this call, not the next.
TEST(StringZlibCompressorTest, BytesPendingAfterTheLastInputArriveInTheSameCall) {
  for (size_t size : {100, 200, 1000, 5000}) {
    auto writer = CreateStringZlibCompressor(kZlib);
    std::string compressed;
    ASSERT_TRUE(writer->Compress(std::string(size, 'a'), &compressed));
    // Five bytes go: the four of kSyncMarker and the one before, which can also hold the last bits
    // of the compressed data. How much still decodes is therefore taken from InflateAtOnce, not
    // from size.
    const std::string unflushed = compressed.substr(0, compressed.size() - 5);
    const std::string expected = InflateAtOnce(unflushed);
    // With 64 bytes or fewer, one pass would do and nothing would be left pending.
    ASSERT_GT(expected.size(), 64u) << size;

    auto reader = CreateStringZlibCompressor(kZlib);
    std::string out;
    EXPECT_TRUE(reader->Decompress(unflushed, &out)) << size;
    EXPECT_EQ(out, expected) << size;
  }
}

TEST(StringZlibCompressorTest, FinishedStreamDecodesThenGivesEmptyResults) {
  const std::string input(1000, 'q');
  uLongf size = compressBound(input.size());
  std::string whole(size, '\0');
  // On entry size is the room in whole; on return it is the compressed length, hence the resize
  // below.
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(whole.data()), &size,
                      reinterpret_cast<const Bytef*>(input.data()), input.size(), 9),
            Z_OK);
  whole.resize(size);

  auto reader = CreateStringZlibCompressor(kZlib);
  std::string out;
  ASSERT_TRUE(reader->Decompress(whole, &out));
  EXPECT_EQ(out, input);
  out = "stale";
  // These bytes are no valid stream, so success with an empty result shows that input after the
  // end is not decoded.
  EXPECT_TRUE(reader->Decompress(std::string("more"), &out));
  EXPECT_EQ(out, "");
}

TEST(StringZlibCompressorTest, RejectsUnsafeArguments) {
  auto compressor = CreateStringZlibCompressor(kZlib);
  std::string out = "stale";
  EXPECT_FALSE(compressor->Compress("abc", -1, &out));
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(compressor->Compress(nullptr, 3, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(compressor->Compress("abc", 3, nullptr));
  out = "stale";
  EXPECT_FALSE(compressor->Decompress("abc", -5, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(compressor->Decompress(nullptr, 3, &out));
  EXPECT_FALSE(compressor->Decompress("abc", 3, nullptr));

  // The refused calls left both streams untouched.
  std::string compressed;
  ASSERT_TRUE(compressor->Compress(std::string("still fine"), &compressed));
  ASSERT_TRUE(compressor->Decompress(compressed, &out));
  EXPECT_EQ(out, "still fine");
}

TEST(StringZlibCompressorTest, DefaultCompressorUsesZlibFraming) {
  auto compressor = CreateDefaultStringCompressor();
  std::string compressed;
  ASSERT_TRUE(compressor->Compress(std::string("record"), &compressed));
  EXPECT_EQ(compressed.substr(0, 2), "\x78\xDA");
}

}  // namespace
}  // namespace util::stringhelp
