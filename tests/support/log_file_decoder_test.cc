/*
 * Checks the decoder from two sides: short records written out by hand, whose headers and error
 * positions can be worked out on paper, and a long file made by the logger's own LogRecordEncoder.
 * The handmade cases cover plain text, each kind of malformed header and key sizes. The round trip
 * covers encryption, compression and stream restarts together.
 */
#include "tests/support/log_file_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log/logger/log_record_encoding.h"
#include "platform/process.h"

namespace log_decoder {
namespace {

const std::string kKey = "9D4C07E3B51A6F28C0E49B7315D2A86F";
const std::string kIv = "F03A8D5C7E19B264";

TEST(LogFileDecoderTest, ReadsPlainRecordsInOrder) {
  // 0x0c is kFirstRecord plus kAlwaysSet (8 + 4) and 0x04 is kAlwaysSet alone, so neither body is
  // decrypted or inflated.
  const std::string data = "0c0004|one\n040004|two\n";
  // Starts non-empty to show that success empties it.
  std::string error = "stale";
  const std::vector<DecodedRecord> records = DecodeLogRecords(data, kKey, kIv, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].flags, 12);
  EXPECT_EQ(records[0].body_size, 4u);
  EXPECT_EQ(records[0].text, "one\n");
  EXPECT_EQ(records[1].flags, 4);
  EXPECT_EQ(DecodeLogData(data, kKey, kIv, nullptr), (std::vector<std::string>{"one\n", "two\n"}));
  EXPECT_TRUE(DecodeLogData("", kKey, kIv, &error).empty());
  EXPECT_EQ(error, "");
}

TEST(LogFileDecoderTest, StopsAtTheFirstMalformedRecordAndSaysWhere) {
  struct Case {
    std::string data;
    std::string error_part;
  };
  // Every case opens with a good record of 7 header and 2 body bytes, so the bad one is record 1
  // at offset 9. In the last case flags 07 are valid, and the six bytes are decrypted before the
  // tail check refuses them.
  const Case cases[] = {
      {"0c0002|a\n04000", "header cut short"},
      {"0c0002|a\n0C0002|b\n", "lowercase"},
      {"0c0002|a\n040002-b\n", "no bar"},
      {"0c0002|a\n040005|b\n", "runs past the end"},
      {"0c0002|a\n140002|b\n", "not of the format"},
      {"0c0002|a\n000002|b\n", "not of the format"},
      {"0c0002|a\n070006|abcdef", "sync flush"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::string error;
    const std::vector<std::string> lines = DecodeLogData(c.data, kKey, kIv, &error);
    EXPECT_EQ(lines, std::vector<std::string>{"a\n"});
    EXPECT_NE(error.find("record 1 at offset 9: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

TEST(LogFileDecoderTest, EncryptedRecordNeedsKeyAndIvOfTheirSizes) {
  std::string error;
  // Flags 06 mark the body encrypted but not compressed, so the key's size is what stops it.
  EXPECT_TRUE(DecodeLogData("060001|x", "short", kIv, &error).empty());
  EXPECT_NE(error.find("32 characters"), std::string::npos) << error;
}

TEST(LogFileDecoderTest, MissingFileIsAnError) {
  std::string error;
  EXPECT_TRUE(DecodeLogFile("no/such/dir/zdr.log", kKey, kIv, &error).empty());
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// A file of many records, written as the logger writes them (restarting the stream after
// 51200 stored bytes, encryption switched off for a stretch), reads back line for line.
TEST(LogFileDecoderTest, ReadsBackAFileOfTheEncoder) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("decoder_test_" + std::to_string(platform::CurrentProcessId()) + ".log");
  base::log::LogRecordEncoder encoder;
  std::vector<std::string> lines;
  int first_records = 0;
  {
    // The inner scope closes the stream, so everything is on disk before the file is read back.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 6000; ++i) {
      const std::string line =
          "2024/03/05 14:07:09.045|info    |12345   |6789    |queue:" + std::to_string(i) +
          "|Run|record number " + std::to_string(i * 7) + "\n";
      std::string body;
      std::string header;
      // Records 1000 to 1199 are left unencrypted.
      encoder.EncodeRecord(line, i < 1000 || i >= 1200, kKey, kIv, &body, &header);
      if ((std::stoi(header.substr(0, 2), nullptr, 16) & kFirstRecord) != 0) ++first_records;
      out << header << body;
      // The encoder does not see the writes, so it is told the stored size of each record, header
      // included.
      encoder.AddStoredBytes(header.size() + body.size());
      lines.push_back(line);
    }
  }
  EXPECT_GT(first_records, 2) << "the file should span several streams";
  std::string error;
  EXPECT_TRUE(DecodeLogFile(path.string(), kKey, kIv, &error) == lines);
  EXPECT_EQ(error, "");
  // The wrong key cannot read it.
  EXPECT_FALSE(DecodeLogFile(path.string(), "0" + kKey.substr(1), kIv, &error) == lines);
  // Only the key's first character was changed, so it passes the size check and the error comes
  // from the wrongly decrypted bytes.
  EXPECT_NE(error, "");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace log_decoder
