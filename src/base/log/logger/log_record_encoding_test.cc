#include "base/log/logger/log_record_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/log_file_decoder.h"

namespace base::log {
namespace {

const std::string kKey = "9D4C07E3B51A6F28C0E49B7315D2A86F";
const std::string kIv = "F03A8D5C7E19B264";

// The line of a level-6 record with the column values of the worked line-format example.
std::string Line(const std::string& message, const std::string& time = "14:07:09.045",
                 const std::string& file_line = "looper_thread:454",
                 const std::string& function = "IdFromLooper") {
  std::string line = "2024/03/05 " + time + "|info    |12345   |6789    |" + file_line;
  line.append(30 - file_line.size(), ' ');
  line += "|" + function;
  if (function.size() < 10) line.append(10 - function.size(), ' ');
  return line + "|" + message + "\n";
}

struct Encoded {
  std::string header;
  std::string body;
};

Encoded Encode(LogRecordEncoder& encoder, const std::string& line, bool encrypt = true,
               const std::string& key = kKey, const std::string& iv = kIv) {
  Encoded e;
  encoder.EncodeRecord(line, encrypt, key, iv, &e.body, &e.header);
  return e;
}

// The decrypted body of an encrypted record, by the test decoder.
std::string Decrypted(const Encoded& e) {
  std::string error;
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
  EXPECT_EQ(HexEncode(shorter, 16), "601ec31377" + std::string(22, '0'));
  EXPECT_EQ(AesEncrypt(plain, -1, key, iv, out), -1);
}

TEST(LogRecordEncodingTest, CompressedEncryptedHeadersOfTheWorkedExample) {
  LogRecordEncoder encoder;
  const std::string first_line = Line("looper stopped");
  const std::string second_line = Line("watchdog found looper message thread late file path",
                                       "14:07:10.512", "memory_mapping_impl.cc:61", "Init");
  const Encoded first = Encode(encoder, first_line);
  const Encoded second = Encode(encoder, second_line);
  EXPECT_EQ(first.header, "0f005d|");
  EXPECT_EQ(first.body.size(), 93u);
  EXPECT_EQ(second.header, "07005d|");
  EXPECT_EQ(second.body.size(), 93u);

  std::string error;
  const auto lines = log_decoder::DecodeLogData(
      first.header + first.body + second.header + second.body, kKey, kIv, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(lines, (std::vector<std::string>{first_line, second_line}));
  // The first body of a stream begins with the zlib header of level 9.
  EXPECT_EQ(Decrypted(first).substr(0, 2), "\x78\xda");
}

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
    ASSERT_LT(e.body.size(), 65536u);
    std::string error;
    const auto lines = log_decoder::DecodeLogData(e.header + e.body, kKey, kIv, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(kMaxRecordLine - 1, 'q') + "\n");
  }
}

// The scan takes the leading records that the encoder could have written and stops at the
// first byte that is not one; it finds the first record that begins a stream.
TEST(LogRecordEncodingTest, ScanKeepsTheLeadingWellFormedRecords) {
  LogRecordEncoder encoder;
  const Encoded first = Encode(encoder, Line("one"));
  const Encoded second = Encode(encoder, Line("two"));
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
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const RecordScan scan = ScanRecords(test_case.data);
    EXPECT_EQ(scan.whole_bytes, test_case.whole);
    EXPECT_EQ(scan.records, test_case.records);
    EXPECT_EQ(scan.first_stream_start, test_case.stream_start);
    EXPECT_EQ(scan.records_before_stream_start, test_case.before_start);
  }
}

// The headers of a record's start: whole ones are read, and a start that a cut write leaves is
// told from bytes that begin no record.
TEST(LogRecordEncodingTest, HeadersAndTheirStartsAreTold) {
  const struct {
    std::string bytes;
    bool header;
    int flags;
    size_t body;
    bool start;  // whether the bytes, short of a header, can begin one
  } cases[] = {
      {"0f005d|", true, 15, 93, false},
      {"0400ff|x", true, 4, 255, false},
      {"0cffff|", true, 12, 65535, false},
      {"0F005d|", false, 0, 0, false},
      {"03005d|", false, 0, 0, false},
      {"1f005d|", false, 0, 0, false},
      {"0f005d:", false, 0, 0, false},
      {"0f005", false, 0, 0, true},
      {"0f", false, 0, 0, true},
      {"0", false, 0, 0, true},
      {"03", false, 0, 0, false},
      {"0g", false, 0, 0, false},
      {"|", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t flags = 0;
    size_t body = 0;
    EXPECT_EQ(ParseRecordHeader(c.bytes, &flags, &body), c.header);
    if (c.header) {
      EXPECT_EQ(flags, c.flags);
      EXPECT_EQ(body, c.body);
    }
    EXPECT_EQ(IsRecordHeaderStart(c.bytes), c.start);
  }
}

// A stream's records, each header and body, and their lines.
struct Stored {
  std::string bytes;
  std::vector<std::string> lines;
};

// Lines of a run called name, numbered from to to; those of a timed run each some milliseconds
// after the one before, with texts of many lengths, as a real run's are.
Stored StoreLines(LogRecordEncoder& encoder, const std::string& name, int from, int to,
                  bool encrypt = true, bool timed = false) {
  Stored stored;
  for (int i = from; i < to; ++i) {
    std::string line;
    if (timed) {
      const int msec = i * 37;
      char time[32];
      std::snprintf(time, sizeof(time), "14:%02d:%02d.%03d", 7 + msec / 60000, msec / 1000 % 60,
                    msec % 1000);
      line = Line(name + " request " + std::to_string(i * 7919 % 1000) + " took " +
                      std::to_string(i % 13) + " ms" + std::string(static_cast<size_t>(i % 5), '!'),
                  time);
    } else {
      line = Line(name + " " + std::to_string(i) + " " +
                  std::string(static_cast<size_t>(i % 37), 'x'));
    }
    const Encoded e = Encode(encoder, line, encrypt);
    stored.bytes += e.header + e.body;
    stored.lines.push_back(line);
  }
  return stored;
}

// Where each record of bytes ends, by the headers alone.
std::vector<size_t> RecordEnds(const std::string& bytes) {
  std::vector<size_t> ends;
  for (size_t at = 0; at < bytes.size();) {
    at += kRecordHeaderSize + std::stoul(bytes.substr(at + 2, 4), nullptr, 16);
    ends.push_back(at);
  }
  return ends;
}

std::vector<std::string> LinesOf(const std::vector<RecordLine>& read) {
  std::vector<std::string> lines;
  for (const RecordLine& record : read) lines.push_back(record.line);
  return lines;
}

// The scan says where the last stream starts, whether records before the first stream start
// need their stream's history, and how long the last of them is.
TEST(LogRecordEncodingTest, ScanTellsWhatGoesOnFromAStream) {
  LogRecordEncoder encoder;
  const Stored start = StoreLines(encoder, "a", 0, 2);
  const Stored going_on = StoreLines(encoder, "a", 2, 4);
  encoder.ResetStream();
  const Stored restart = StoreLines(encoder, "b", 0, 2);
  LogRecordEncoder plain_encoder;
  StoreLines(plain_encoder, "p", 0, 1, false);
  const Stored plain = StoreLines(plain_encoder, "p", 1, 3, false);
  const RecordScan whole = ScanRecords(start.bytes + going_on.bytes + restart.bytes);
  EXPECT_EQ(whole.last_stream_start, start.bytes.size() + going_on.bytes.size());
  EXPECT_FALSE(whole.compressed_before_stream_start);
  EXPECT_EQ(whole.last_size_before_stream_start, 0u);

  const RecordScan continuing = ScanRecords(going_on.bytes + restart.bytes);
  EXPECT_TRUE(continuing.compressed_before_stream_start);
  EXPECT_EQ(continuing.last_stream_start, going_on.bytes.size());
  const std::vector<size_t> ends = RecordEnds(going_on.bytes);
  EXPECT_EQ(continuing.last_size_before_stream_start, ends[1] - ends[0]);

  const RecordScan only_plain = ScanRecords(plain.bytes);
  EXPECT_FALSE(only_plain.compressed_before_stream_start);
  EXPECT_EQ(only_plain.last_stream_start, plain.bytes.size());
}

// Records read back behind their own stream give their lines; behind any other records they do
// not prove, even where the test decoder inflates them without an error into other text. (What
// proves is that the text deflates back to the very record; behind another run's lines that are
// the same text up to a swap of bytes, it would, and such lines are not tried here.)
TEST(LogRecordEncodingTest, RecordsReadBackOnlyBehindTheirOwnStream) {
  LogRecordEncoder a_encoder;
  const Stored a = StoreLines(a_encoder, "alpha", 0, 600);
  const Stored a_next = StoreLines(a_encoder, "alpha", 600, 620);
  // Another run of a like layout, whose history is long enough for every distance.
  LogRecordEncoder b_encoder;
  const Stored b = StoreLines(b_encoder, "bravo", 0, 600, true, /*timed=*/true);
  // The premise of the last case: behind another long stream, inflating alone does not tell.
  std::string error;
  const std::vector<std::string> misread =
      log_decoder::DecodeLogData(b.bytes + a_next.bytes, kKey, kIv, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(misread.size(), 620u);
  ASSERT_NE(std::vector<std::string>(misread.begin() + 600, misread.end()), a_next.lines);

  const struct {
    const char* name;
    std::string stream;
    std::string key;
    bool read;
  } cases[] = {
      {"behind their own stream", a.bytes, kKey, true},
      {"behind nothing", "", kKey, false},
      {"behind their stream less its last record", a.bytes.substr(0, RecordEnds(a.bytes)[598]),
       kKey, false},
      {"with another key", a.bytes, "0123456789ABCDEF0123456789ABCDEF", false},
      {"behind another stream that inflates them", b.bytes, kKey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RecordLine> read;
    EXPECT_EQ(ReadRecordsBehind(c.stream, a_next.bytes, c.key, kIv, &read), c.read);
    if (c.read) {
      EXPECT_EQ(LinesOf(read), a_next.lines);
    }
  }
}

// Plain records take nothing from the stream and read back behind anything; a record that is
// not whole stops the reading where it stands.
TEST(LogRecordEncodingTest, PlainRecordsReadBackAnywhereAndCutOnesDoNot) {
  LogRecordEncoder plain_encoder;
  StoreLines(plain_encoder, "p", 0, 1, false);
  const Stored plain = StoreLines(plain_encoder, "p", 1, 4, false);
  LogRecordEncoder other;
  const Stored elsewhere = StoreLines(other, "q", 0, 5);
  std::vector<RecordLine> read;
  EXPECT_TRUE(ReadRecordsBehind(elsewhere.bytes, plain.bytes, kKey, kIv, &read));
  EXPECT_EQ(LinesOf(read), plain.lines);
  EXPECT_FALSE(read[0].encrypted);

  EXPECT_FALSE(
      ReadRecordsBehind("", plain.bytes.substr(0, plain.bytes.size() - 1), kKey, kIv, &read));
  EXPECT_EQ(LinesOf(read), (std::vector<std::string>(plain.lines.begin(), plain.lines.end() - 1)));
}

// Lines stored again make a stream of their own: it decodes from its first byte, keeps each
// line's encryption, restarts as the encoder does, and comes out the same every time.
TEST(LogRecordEncodingTest, LinesStoredAsANewStreamDecodeFromTheirFirstByte) {
  std::vector<RecordLine> lines;
  std::vector<std::string> texts;
  for (int i = 0; i < 900; ++i) {
    // Lines that deflate poorly, so that the stream restarts on the way.
    std::string text = "record " + std::to_string(i) + " ";
    for (int k = 0; k < 8; ++k) text += std::to_string((i + 1) * 2654435761u * (k + 3));
    lines.push_back({Line(text), i % 50 != 7});
    texts.push_back(lines.back().line);
  }
  const std::string stored = StoreAsNewStream(lines, kKey, kIv);
  EXPECT_EQ(stored, StoreAsNewStream(lines, kKey, kIv));
  std::string error;
  const auto records = log_decoder::DecodeLogRecords(stored, kKey, kIv, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(records.size(), lines.size());
  size_t restarts = 0;
  uint64_t since_restart = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].text, texts[i]);
    EXPECT_EQ((records[i].flags & log_decoder::kEncrypted) != 0, lines[i].encrypted);
    const bool first = (records[i].flags & log_decoder::kFirstRecord) != 0;
    EXPECT_EQ(first, i == 0 || since_restart >= kStreamRestartBytes);
    if (first) {
      ++restarts;
      since_restart = 0;
    }
    since_restart += kRecordHeaderSize + records[i].body_size;
  }
  EXPECT_GE(restarts, 2u);
}

// The run of data's first records that stored ends with, counted from one of stored's own
// record boundaries only.
TEST(LogRecordEncodingTest, EndsWithRecordsOfCountsWholeRecordsAtRecordBoundaries) {
  LogRecordEncoder encoder;
  const Stored before = StoreLines(encoder, "a", 0, 10);
  const Stored data = StoreLines(encoder, "a", 10, 20);
  const std::vector<size_t> ends = RecordEnds(data.bytes);
  // A plain record whose body holds data's first record: a match there is no record boundary.
  const std::string inner = data.bytes.substr(0, ends[0]);
  const uint8_t header[3] = {4, 0, static_cast<uint8_t>(inner.size() + 1)};
  const std::string wrapped = HexEncode(header, 3) + "|x" + inner;
  const struct {
    const char* name;
    std::string stored;
    size_t held;
  } cases[] = {
      {"none", before.bytes, 0},
      {"the first record", before.bytes + data.bytes.substr(0, ends[0]), ends[0]},
      {"three records", before.bytes + data.bytes.substr(0, ends[2]), ends[2]},
      {"three records and part of the next", before.bytes + data.bytes.substr(0, ends[2] + 5), 0},
      {"all of it", before.bytes + data.bytes, data.bytes.size()},
      {"only itself", data.bytes.substr(0, ends[4]), ends[4]},
      {"inside another record", before.bytes + wrapped, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndsWithRecordsOf(c.stored, data.bytes), c.held);
  }
}

}  // namespace
}  // namespace base::log
