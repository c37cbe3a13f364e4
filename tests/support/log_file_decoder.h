// Reads log files back for tests. A log file is a run of records, each six lowercase
// hexadecimal digits (a flags byte and a 16-bit big-endian body length), a vertical bar and the
// body. Bodies marked encrypted are AES-256 in counter mode under the key and IV texts (their
// characters are the key and IV bytes, the counter starting at the IV for every record);
// bodies marked compressed continue one zlib stream from record to record, each ending with a
// sync flush, and a record marked first begins a new stream. Stateless functions; any thread.
#ifndef TESTS_SUPPORT_LOG_FILE_DECODER_H_
#define TESTS_SUPPORT_LOG_FILE_DECODER_H_

#include <string>
#include <string_view>
#include <vector>

namespace log_decoder {

// Header flag bits.
inline constexpr int kFirstRecord = 8;
inline constexpr int kAlwaysSet = 4;
inline constexpr int kEncrypted = 2;
inline constexpr int kCompressed = 1;

struct DecodedRecord {
  int flags = 0;         // the header's first byte
  size_t body_size = 0;  // the header's length field
  std::string text;      // the plain text of the body, as the record holds it
};

// Decodes every record of data. On the first malformed record it stops, sets *error (when
// error is not null) to a description naming the record's index and offset, and returns the
// records before it; otherwise *error is emptied.
std::vector<DecodedRecord> DecodeLogRecords(std::string_view data, const std::string& key,
                                            const std::string& iv, std::string* error);

// The texts of the records of data (each with its line feed), with the error rules above.
std::vector<std::string> DecodeLogData(std::string_view data, const std::string& key,
                                       const std::string& iv, std::string* error);

// The texts of the records of the file at path. A file that cannot be read is an error.
std::vector<std::string> DecodeLogFile(const std::string& path, const std::string& key,
                                       const std::string& iv, std::string* error);

}  // namespace log_decoder

#endif  // TESTS_SUPPORT_LOG_FILE_DECODER_H_
