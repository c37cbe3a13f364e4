/*
 * Feeds hand-written byte strings to the decoder and checks the records and the error text that
 * come back. A record here is two hex digits of flags, four of body size, a bar and the body, so
 * 0c0004 stands for flags 12 and a 4-byte body.
 */
#include "log/log_file_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace log_decoder {
namespace {

const std::string kKey = "9D4C07E3B51A6F28C0E49B7315D2A86F";
const std::string kIv = "F03A8D5C7E19B264";

TEST(LogFileDecoderTest, ReadsPlainRecordsInOrder) {
  const std::string data = "0c0004|one\n040004|two\n";
  // Starts non-empty, so the check below shows that a successful decode clears it.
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
  // The good first record takes 9 bytes, a 7-byte header and a 2-byte body, so the bad one, record
  // 1 counting from 0, starts at offset 9. In the fourth case size 5 exceeds the 2 bytes left.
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
  // Flags 06 add a bit to the plain 04, and that bit brings the key into play.
  EXPECT_TRUE(DecodeLogData("060001|x", "short", kIv, &error).empty());
  EXPECT_NE(error.find("32 characters"), std::string::npos) << error;
}

TEST(LogFileDecoderTest, MissingFileIsAnError) {
  std::string error;
  EXPECT_TRUE(DecodeLogFile("no/such/dir/zdr.log", kKey, kIv, &error).empty());
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace log_decoder
