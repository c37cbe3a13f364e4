/*
 * Checks the bytes that the log encoder, its hex and AES helpers and the record scan produce. A
 * record is a seven-character header, made of two hex digits of flags, four of body length and a
 * bar, followed by the body. In the flags, 01 means compressed, 02 encrypted and 08 first of a
 * stream, while 04 is set in every header expected here. The encoder carries its compression
 * stream from one record to the next, so the order of Encode calls matters, and the decoder must
 * be given the records in that same order to return the original lines.
 */
#include "base/log/log_record_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_file_decoder.h"

namespace base::log {
namespace {

// The key has 32 characters, the byte count of an AES-256 key, and the IV has 16, one AES block.
// The failure test depends on these exact sizes when it makes one shorter and the other longer.
const std::string kKey = "9D4C07E3B51A6F28C0E49B7315D2A86F";
const std::string kIv = "F03A8D5C7E19B264";

// The line of a level-6 record with the column values of the worked line-format example.
std::string Line(const std::string& message, const std::string& time = "14:07:09.045",
                 const std::string& file_line = "looper_thread:454",
                 const std::string& function = "IdFromLooper") {
  std::string line = "2024/03/05 " + time + "|info    |12345   |6789    |" + file_line;
  // file_line must fit its column: beyond 30 characters the unsigned subtraction wraps to a huge
  // count and append throws. The default has 17 characters and gets 13 spaces.
  line.append(30 - file_line.size(), ' ');
  line += "|" + function;
  // A longer name is kept whole, so the default of 12 characters moves the message two places to
  // the right, while "Init" gets six spaces.
  if (function.size() < 10) line.append(10 - function.size(), ' ');
  return line + "|" + message + "\n";
}

// Header and body are kept apart so that tests can check the flags alone; header + body is the
// record as the decoder expects it.
struct Encoded {
  std::string header;
  std::string body;
};

// The encoder is passed by reference because each call advances its stream; a fresh encoder is
// needed wherever a test expects a first record.
Encoded Encode(LogRecordEncoder& encoder, const std::string& line, bool encrypt = true,
               const std::string& key = kKey, const std::string& iv = kIv) {
  Encoded e;
  // Both outputs are string pointers and the body comes before the header, so swapping them would
  // still compile.
  encoder.EncodeRecord(line, encrypt, key, iv, &e.body, &e.header);
  return e;
}

// The decrypted body of an encrypted record, by the test decoder.
std::string Decrypted(const Encoded& e) {
  std::string error;
  // Clearing the compressed flag makes the decoder undo only the encryption and return the raw
  // zlib bytes. The length digits can stay, as counter mode keeps the size.
  const std::string plain_header = "06" + e.header.substr(2);  // encrypted, not compressed
  const auto records = log_decoder::DecodeLogRecords(plain_header + e.body, kKey, kIv, &error);
  EXPECT_EQ(error, "");
  return records.empty() ? "" : records[0].text;
}

TEST(LogRecordEncodingTest, HexEncodeIsLowercaseHighDigitFirst) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xff, 0xa5, 0x5a};
  EXPECT_EQ(HexEncode(bytes, sizeof(bytes)), "000fffa55a");
  EXPECT_EQ(HexEncode(bytes, 0), "");
}

TEST(LogRecordEncodingTest, AesEncryptIsAes256InCounterModeFromTheIv) {
  // The CTR-AES256 example of NIST SP 800-38A, first block.
  const uint8_t key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                           0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                           0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  const uint8_t iv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                          0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
  const uint8_t plain[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                             0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
  uint8_t out[16] = {};
  ASSERT_EQ(AesEncrypt(plain, 16, key, iv, out), 16);
  EXPECT_EQ(HexEncode(out, 16), "601ec313775789a5b7a7f504bbf3d228");
  // Only as many bytes as asked: counter mode adds no padding.
  uint8_t shorter[16] = {};
  ASSERT_EQ(AesEncrypt(plain, 5, key, iv, shorter), 5);
  // Five bytes give ten digits; the other 22 are the eleven bytes of the buffer that must remain
  // zero.
  EXPECT_EQ(HexEncode(shorter, 16), "601ec31377" + std::string(22, '0'));
  EXPECT_EQ(AesEncrypt(plain, -1, key, iv, out), -1);
}

TEST(LogRecordEncodingTest, CompressedEncryptedHeadersOfTheWorkedExample) {
  LogRecordEncoder encoder;
  const std::string first_line = Line("looper stopped");
  const std::string second_line = Line("watchdog found looper message thread late file path",
                                       "14:07:10.512", "memory_mapping_impl.cc:61", "Init");
  // The lines have 110 and 145 characters, yet both bodies come to 93 bytes, 0x5d in the header.
  // The exact sizes depend on the compressor's settings and on what the first record left in its
  // history.
  const Encoded first = Encode(encoder, first_line);
  const Encoded second = Encode(encoder, second_line);
  EXPECT_EQ(first.header, "0f005d|");
  EXPECT_EQ(first.body.size(), 93u);
  EXPECT_EQ(second.header, "07005d|");
  EXPECT_EQ(second.body.size(), 93u);

  std::string error;
  // Both records go through one call because the second continues the first one's zlib stream and
  // cannot be inflated alone.
  const auto lines = log_decoder::DecodeLogData(
      first.header + first.body + second.header + second.body, kKey, kIv, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(lines, (std::vector<std::string>{first_line, second_line}));
  // The first body of a stream begins with the zlib header of level 9.
  EXPECT_EQ(Decrypted(first).substr(0, 2), "\x78\xda");
}

// With encryption off the line is not compressed either, so the length field is the line's own
// size: 254 characters and the newline make 255, or 00ff. The first record of an encoder still
// carries the 08 flag, which turns 04 into 0c.
TEST(LogRecordEncodingTest, PlainRecordsWhileEncryptionIsOff) {
  struct Case {
    std::string line;
    std::string first_header;
    std::string later_header;
  };
  const Case cases[] = {
      {Line("host mutex is nullptr"), "0c0075|", "040075|"},  // the 117-character line
      {std::string(254, 'z') + "\n", "0c00ff|", "0400ff|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_header);
    LogRecordEncoder encoder;
    const Encoded first = Encode(encoder, c.line, false);
    const Encoded later = Encode(encoder, c.line, false);
    EXPECT_EQ(first.header, c.first_header);
    EXPECT_EQ(first.body, c.line);
    EXPECT_EQ(later.header, c.later_header);
    EXPECT_EQ(later.body, c.line);
  }
}

TEST(LogRecordEncodingTest, FailuresShowInTheFlagsAndLeaveTheBodyReadable) {
  // An empty text right after another gives the compressor no progress: compression fails.
  LogRecordEncoder encoder;
  const Encoded empty_first = Encode(encoder, "");
  EXPECT_EQ(empty_first.header.substr(0, 2), "0f");
  // The failed record drops the compressed flag but keeps the encrypted one, giving 06 with length
  // 0000. It still decodes to an empty line, so no record is lost from the sequence.
  const Encoded failed = Encode(encoder, "");
  EXPECT_EQ(failed.header, "060000|");
  EXPECT_EQ(failed.body, "");
  // The compressor stays: the next record continues the stream.
  const std::string line = Line("after a failed compression");
  const Encoded next = Encode(encoder, line);
  EXPECT_EQ(next.header.substr(0, 2), "07");
  std::string error;
  EXPECT_EQ(log_decoder::DecodeLogData(empty_first.header + empty_first.body + failed.header +
                                           failed.body + next.header + next.body,
                                       kKey, kIv, &error),
            (std::vector<std::string>{"", "", line}));
  EXPECT_EQ(error, "");

  // A key or IV of another size cannot encrypt: the compressed body stays unencrypted.
  struct KeyCase {
    std::string key;
    std::string iv;
  };
  // A key of 31 characters, an IV of 17, and both empty. Each case takes a new encoder, so the
  // expected flags are those of a first record without the encrypted bit: 0f less 02 is 0d.
  const KeyCase key_cases[] = {{kKey.substr(1), kIv}, {kKey, kIv + "0"}, {"", ""}};
  for (const KeyCase& k : key_cases) {
    LogRecordEncoder plain_encoder;
    const Encoded unencrypted = Encode(plain_encoder, line, true, k.key, k.iv);
    EXPECT_EQ(unencrypted.header.substr(0, 2), "0d");
    EXPECT_EQ(log_decoder::DecodeLogData(unencrypted.header + unencrypted.body, "", "", &error),
              std::vector<std::string>{line});
    EXPECT_EQ(error, "");
  }
}

// Output depends only on the stream's history, the line, the key and the IV, with nothing random
// mixed in. The last check compares the body with its own decrypted bytes, to show that encryption
// did change them.
TEST(LogRecordEncodingTest, EqualLinesOfEqualStreamsEncryptAlike) {
  LogRecordEncoder a;
  LogRecordEncoder b;
  const std::string line = Line("same text");
  const Encoded from_a = Encode(a, line);
  const Encoded from_b = Encode(b, line);
  EXPECT_EQ(from_a.header, from_b.header);
  EXPECT_EQ(from_a.body, from_b.body);
  EXPECT_NE(from_a.body, Decrypted(from_a));
}

TEST(LogRecordEncodingTest, StreamRestartsOnceStoredBytesReach51200) {
  struct Case {
    uint64_t stored;
    bool restarted;
  };
  const Case cases[] = {{51199, false}, {51200, true}, {60000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    LogRecordEncoder encoder;
    const Encoded first = Encode(encoder, Line("one"));
    // The encoder does not count its own output; the caller reports what was stored. Reporting in
    // two parts shows that the counts add up, and the second part brings the total to exactly
    // c.stored.
    encoder.AddStoredBytes(first.header.size() + first.body.size());
    encoder.AddStoredBytes(c.stored - first.header.size() - first.body.size());
    const Encoded next = Encode(encoder, Line("two"));
    EXPECT_EQ(next.header.substr(0, 2), c.restarted ? "0f" : "07");
    EXPECT_EQ(Decrypted(next).substr(0, 2) == "\x78\xda", c.restarted);
    // Either way the records read back in order.
    std::string error;
    EXPECT_EQ(log_decoder::DecodeLogData(first.header + first.body + next.header + next.body, kKey,
                                         kIv, &error),
              (std::vector<std::string>{Line("one"), Line("two")}));
    EXPECT_EQ(error, "");
  }

  // The count starts over with the restart.
  LogRecordEncoder encoder;
  Encode(encoder, Line("one"));
  encoder.AddStoredBytes(51200);
  Encode(encoder, Line("two"));
  encoder.AddStoredBytes(51199);
  // Had the count carried over the restart, it would stand at 102399 here and the third record
  // would be marked first.
  EXPECT_EQ(Encode(encoder, Line("three")).header.substr(0, 2), "07");
}

TEST(LogRecordEncodingTest, ResetStreamMarksTheNextRecordFirst) {
  LogRecordEncoder encoder;
  Encode(encoder, Line("one"));
  encoder.ResetStream();
  const Encoded next = Encode(encoder, Line("two"));
  EXPECT_EQ(next.header.substr(0, 2), "0f");
  EXPECT_EQ(Decrypted(next).substr(0, 2), "\x78\xda");
}

// The plain record in the middle has neither the first nor the compressed flag, and it does not
// touch the compressor. The third record therefore continues the stream of the first, and the
// decoder must keep its inflate state across the plain one.
TEST(LogRecordEncodingTest, EncryptionOffMidStreamLeavesTheStreamRunning) {
  LogRecordEncoder encoder;
  const std::vector<std::pair<std::string, bool>> inputs = {
      {Line("on one"), true}, {Line("off"), false}, {Line("on two"), true}};
  std::string file;
  std::vector<std::string> lines;
  std::vector<std::string> flags;
  for (const auto& [line, encrypt] : inputs) {
    const Encoded e = Encode(encoder, line, encrypt);
    flags.push_back(e.header.substr(0, 2));
    file += e.header + e.body;
    lines.push_back(line);
  }
  EXPECT_EQ(flags, (std::vector<std::string>{"0f", "04", "07"}));
  std::string error;
  EXPECT_EQ(log_decoder::DecodeLogData(file, kKey, kIv, &error), lines);
  EXPECT_EQ(error, "");
}

TEST(LogRecordEncodingTest, OverlongLineIsCutToFitTheLengthField) {
  const std::string line = std::string(70000, 'q') + "\n";
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt);
    LogRecordEncoder encoder;
    const Encoded e = Encode(encoder, line, encrypt);
    // Four hex digits can express at most 65535.
    ASSERT_LT(e.body.size(), 65536u);
    std::string error;
    const auto lines = log_decoder::DecodeLogData(e.header + e.body, kKey, kIv, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(lines.size(), 1u);
    // The cut keeps the closing newline, so the result has kMaxRecordLine characters in all. It
    // applies to the line before compression: the encrypted run loses the same characters,
    // although so repetitive a text would compress far below the limit.
    EXPECT_EQ(lines[0], std::string(kMaxRecordLine - 1, 'q') + "\n");
  }
}

// The scan takes the leading records that the encoder could have written and stops at the
// first byte that is not one; it finds the first record that begins a stream.
TEST(LogRecordEncodingTest, ScanKeepsTheLeadingWellFormedRecords) {
  LogRecordEncoder encoder;
  const Encoded first = Encode(encoder, Line("one"));
  const Encoded second = Encode(encoder, Line("two"));
  // Makes the third record begin a new stream, so that b + c starts in the middle of one and has
  // its first stream start at c.
  encoder.ResetStream();
  const Encoded restart = Encode(encoder, Line("three"));
  const std::string a = first.header + first.body;
  const std::string b = second.header + second.body;
  const std::string c = restart.header + restart.body;
  struct Case {
    const char* name;
    std::string data;
    size_t whole;
    size_t records;
    // When no record is marked first, this equals whole and before_start equals records, as for b
    // alone.
    size_t stream_start;  // offset of the first record marked first
    size_t before_start;  // records before it
  };
  const Case cases[] = {
      {"empty", "", 0, 0, 0, 0},
      {"records of two streams", a + b + c, a.size() + b.size() + c.size(), 3, 0, 0},
      {"beginning mid-stream", b + c, b.size() + c.size(), 2, b.size(), 1},
      {"no stream start", b, b.size(), 1, b.size(), 1},
      {"garbage behind", a + b + "garbage", a.size() + b.size(), 2, 0, 0},
      {"garbage only", std::string(20000, '\x5a'), 0, 0, 0, 0},
      {"body cut by the end", a + b.substr(0, b.size() - 1), a.size(), 1, 0, 0},
      {"header cut by the end", a + "0700", a.size(), 1, 0, 0},
      {"upper-case digits", a + "0F0003|abc", a.size(), 1, 0, 0},
      {"flags without bit 2", a + "030003|abc", a.size(), 1, 0, 0},
      {"flags with a high bit", a + "140003|abc", a.size(), 1, 0, 0},
      {"no bar", a + "0c0003:abc", a.size(), 1, 0, 0},
      {"plain records", "0c0003|ab\n040001|x", 18, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scan gets no key, so it can judge records only by header and length, not by content. In
    // the last case the records take 7 + 3 and 7 + 1 bytes, 18 together, although the second body
    // has no newline.
    const RecordScan scan = ScanRecords(c.data);
    EXPECT_EQ(scan.whole_bytes, c.whole);
    EXPECT_EQ(scan.records, c.records);
    EXPECT_EQ(scan.first_stream_start, c.stream_start);
    EXPECT_EQ(scan.records_before_stream_start, c.before_start);
  }
}

}  // namespace
}  // namespace base::log
