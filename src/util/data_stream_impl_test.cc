/*
 * Checks the stream through the DataStream interface: the exact bytes written, round trips, short
 * and zero-length reads, the copy of the rest, and reset. Written bytes are observed by passing
 * RemainingBytes through Hex, while StreamOf plants raw input for the reading tests. LogCapture
 * collects the reports; the round-trip and short-read tests open it only after filling the stream,
 * so that it covers the reads.
 */
#include "util/data_stream_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace util::datastream {
namespace {

// Renders bytes as uppercase pairs, high nibble first, with single spaces between: 0xFE, 0x01
// becomes "FE 01". No bytes give an empty string, which the null-bytes case expects.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// Appends the bytes without a prefix, so a test can spell out a length prefix by hand, including
// one that promises more than follows.
std::shared_ptr<DataStream> StreamOf(const std::string& bytes) {
  auto stream = CreateDataStream();
  stream->WriteBytes(bytes.data(), bytes.size());
  return stream;
}

TEST(DataStreamTest, WritesLittleEndianWithLengthPrefixes) {
  struct Case {
    const char* name;
    std::function<void(DataStream&)> write;
    std::string hex;
  };
  // 51200 is 0xC800, so its low byte 00 comes first and C8 second. The int64 case negates
  // 0x0102030405060708, which in two's complement is 0xFEFDFCFBFAF9F8F8, written from the low F8
  // up to FE.
  const Case cases[] = {
      {"int8", [](DataStream& s) { s.WriteInt8(-2); }, "FE"},
      {"int16 1", [](DataStream& s) { s.WriteInt16(1); }, "01 00"},
      {"int16 -2", [](DataStream& s) { s.WriteInt16(-2); }, "FE FF"},
      {"int32 0", [](DataStream& s) { s.WriteInt32(0); }, "00 00 00 00"},
      {"int32 51200", [](DataStream& s) { s.WriteInt32(51200); }, "00 C8 00 00"},
      {"uint32", [](DataStream& s) { s.WriteUInt32(0xA1B2C3D4); }, "D4 C3 B2 A1"},
      {"int64", [](DataStream& s) { s.WriteInt64(-0x0102030405060708); },
       "F8 F8 F9 FA FB FC FD FE"},
      {"string", [](DataStream& s) { s.WriteString("abc"); }, "03 00 00 00 61 62 63"},
      {"empty string", [](DataStream& s) { s.WriteString(""); }, "00 00 00 00"},
      {"vector",
       [](DataStream& s) {
         s.WriteVector({0x00, 0xFF});
       },
       "02 00 00 00 00 FF"},
      {"raw bytes", [](DataStream& s) { s.WriteBytes("\x01\x00\x02", 3); }, "01 00 02"},
      {"null bytes", [](DataStream& s) { s.WriteBytes(nullptr, 5); }, ""},
  };
  for (const Case& c : cases) {
    auto stream = CreateDataStream();
    c.write(*stream);
    // Nothing has been read yet, so the remaining bytes are the whole contents.
    EXPECT_EQ(Hex(*stream->RemainingBytes()), c.hex) << c.name;
  }
}

TEST(DataStreamTest, ReadsBackWhatWasWrittenInOrder) {
  auto stream = CreateDataStream();
  // The signed minima have only the top bit set, so they come back right only if Read puts the
  // last byte highest: the int16 -32768 is stored as 00 80.
  stream->WriteInt8(std::numeric_limits<int8_t>::min());
  stream->WriteInt16(std::numeric_limits<int16_t>::min());
  stream->WriteInt32(std::numeric_limits<int32_t>::min());
  stream->WriteUInt32(std::numeric_limits<uint32_t>::max());
  stream->WriteInt64(std::numeric_limits<int64_t>::min());
  // The explicit length keeps the zero byte inside the string; built from the literal alone, it
  // would end after "a".
  stream->WriteString(std::string("a\0b", 3));
  stream->WriteVector({1, 2, 3});
  // A raw run carries no length, so the matching read has to supply the 3 itself.
  stream->WriteBytes("xyz", 3);

  auto capture = test_support::LogCapture::OfThisThread();
  EXPECT_EQ(stream->ReadInt8(), std::numeric_limits<int8_t>::min());
  EXPECT_EQ(stream->ReadInt16(), std::numeric_limits<int16_t>::min());
  EXPECT_EQ(stream->ReadInt32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(stream->ReadUInt32(), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(stream->ReadInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(stream->ReadString(), std::string("a\0b", 3));
  EXPECT_EQ(stream->ReadBytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(stream->ReadBytes(3), "xyz");
  // The writes made 1 + 2 + 4 + 4 + 8 bytes of integers, 4 + 3 each for the string and the vector,
  // and 3 raw bytes: 36 in all, and the reads must use up exactly those.
  EXPECT_TRUE(stream->RemainingBytes()->empty());
  EXPECT_TRUE(capture.Records().empty());
}

// One read that asks for more than is there, with the report it must make. The file and line are
// the fixed values of data_stream_impl_sites.h, so they stay as they are when code moves.
struct ShortRead {
  const char* name;
  std::string bytes;
  // Performs the short read and checks its neutral result.
  std::function<bool(DataStream&)> read_gives_neutral;
  std::string file;
  int32_t line;
  std::string function;
  std::string message;
  // What a following ReadInt16 returns: the position did not move past the bytes.
  int16_t next_int16;
};

TEST(DataStreamTest, ShortReadReportsFaultAndKeepsPosition) {
  // With prefix 5, the four prefix bytes are consumed before the shortage shows: the pointer is 4,
  // two bytes remain, and 0A 0B then reads as 0x0B0A. The vector and string forms differ only in
  // the reported line, 53 against 68, because ReadString goes through the counted ReadBytes.
  const ShortRead cases[] = {
      {"int32 of 3 bytes", "\x01\x02\x03", [](DataStream& s) { return s.ReadInt32() == 0; },
       "data_stream_impl.h", 122, "Read", "size is not enough:3 pointer:0", 0x0201},
      {"int64 of 3 bytes", "\x01\x02\x03", [](DataStream& s) { return s.ReadInt64() == 0; },
       "data_stream_impl.h", 122, "Read", "size is not enough:3 pointer:0", 0x0201},
      {"count past end", "\x01\x02\x03",
       [](DataStream& s) { return s.ReadBytes(uint64_t{4}).empty(); }, "data_stream_impl.cc", 68,
       "ReadBytes", "size is not enough:3 pointer:0 len:4", 0x0201},
      {"count that would wrap", "\x01\x02\x03",
       [](DataStream& s) { return s.ReadBytes(std::numeric_limits<uint64_t>::max()).empty(); },
       "data_stream_impl.cc", 68, "ReadBytes",
       "size is not enough:3 pointer:0 len:18446744073709551615", 0x0201},
      {"prefix 5 with 2 bytes", std::string("\x05\x00\x00\x00\x0A\x0B", 6),
       [](DataStream& s) { return s.ReadBytes().empty(); }, "data_stream_impl.cc", 53, "ReadBytes",
       "size is not enough:6 pointer:4 len:5", 0x0B0A},
      {"string prefix 5 with 2 bytes", std::string("\x05\x00\x00\x00\x0A\x0B", 6),
       [](DataStream& s) { return s.ReadString().empty(); }, "data_stream_impl.cc", 68, "ReadBytes",
       "size is not enough:6 pointer:4 len:5", 0x0B0A},
  };
  for (const ShortRead& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = StreamOf(c.bytes);
    auto capture = test_support::LogCapture::OfThisThread();
    EXPECT_TRUE(c.read_gives_neutral(*stream));
    // An assertion rather than an expectation, since the next line indexes the first record; a
    // failure here ends the whole test, later cases included.
    ASSERT_EQ(capture.Records().size(), 1u);
    const base::log::LogInfo record = capture.Records()[0];
    EXPECT_EQ(record.level, 1);
    EXPECT_EQ(record.file, c.file);
    EXPECT_EQ(record.line, c.line);
    EXPECT_EQ(record.function, c.function);
    EXPECT_EQ(record.message, c.message);
    // Each case leaves at least two bytes unread, so this read itself is not short; 01 02 gives
    // 0x0201.
    EXPECT_EQ(stream->ReadInt16(), c.next_int16);
  }
}

TEST(DataStreamTest, ZeroLengthReadsOfAnEmptyStreamReportNothing) {
  auto stream = CreateDataStream();
  auto capture = test_support::LogCapture::OfThisThread();
  // A zero count returns before the remaining bytes are compared, so even an empty stream has
  // nothing to report.
  EXPECT_EQ(stream->ReadBytes(uint64_t{0}), "");
  EXPECT_TRUE(capture.Records().empty());

  // Four zero bytes are a complete prefix of 0: ReadUInt32 succeeds and ReadBytes stops at its
  // zero-length check.
  auto prefixed = StreamOf(std::string(4, '\0'));
  EXPECT_TRUE(prefixed->ReadBytes().empty());
  EXPECT_TRUE(capture.Records().empty());
}

TEST(DataStreamTest, RemainingBytesCopiesWithoutMoving) {
  auto stream = StreamOf("abcdef");
  // Moves the position to 2, so both copies must begin at "c", 0x63.
  stream->ReadInt16();
  const auto first = stream->RemainingBytes();
  const auto second = stream->RemainingBytes();
  EXPECT_EQ(Hex(*first), "63 64 65 66");
  EXPECT_EQ(*first, *second);
  // Still starts at "c", which shows that taking the copies consumed nothing.
  EXPECT_EQ(stream->ReadBytes(4), "cdef");
  EXPECT_TRUE(stream->RemainingBytes()->empty());
}

TEST(DataStreamTest, ResetReplacesContentsAndRewinds) {
  auto stream = StreamOf("abcdef");
  EXPECT_EQ(stream->ReadBytes(2), "ab");
  // Four bytes, "cdef", are still unread here. Had the position stayed at 2, the new two-byte
  // contents would have nothing left to read and ReadInt16 would give 0 instead of 7.
  EXPECT_TRUE(stream->Reset("\x07\x00", 2));
  EXPECT_EQ(stream->ReadInt16(), 7);
  EXPECT_TRUE(stream->RemainingBytes()->empty());

  EXPECT_TRUE(stream->Reset(nullptr, 0));
  EXPECT_TRUE(stream->RemainingBytes()->empty());
  // Gives the refused reset below a byte to discard, so that the final emptiness check proves
  // something.
  stream->WriteInt8(1);
  EXPECT_FALSE(stream->Reset(nullptr, 9));
  EXPECT_TRUE(stream->RemainingBytes()->empty());
}

}  // namespace
}  // namespace util::datastream
