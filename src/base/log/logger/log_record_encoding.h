// Encoding of log records for the log files. A record is a header of six lowercase hexadecimal
// digits and a vertical bar, then the body: the formatted line, deflated on a zlib stream that
// continues from record to record and then encrypted with AES-256 in counter mode while
// encryption is on, or the plain line while it is off. The header's three bytes are the flags
// (8 first record of a stream, 4 always, 2 encrypted, 1 compressed) and the body length as a
// 16-bit big-endian number. Readers of the files rely on this layout byte for byte.
//
// LogRecordEncoder holds the stream state; the logger owns one and uses it on its worker thread
// only. ReadRecordsBehind reads stored records back, as recovery does before it stores them again
// with StoreAsNewStream. Those, HexEncode and AesEncrypt are stateless and callable on any
// thread.
#ifndef SRC_BASE_LOG_LOGGER_LOG_RECORD_ENCODING_H_
#define SRC_BASE_LOG_LOGGER_LOG_RECORD_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/string_compressor.h"

namespace base::log {

// Bits of a record's flags byte.
inline constexpr uint8_t kRecordFirst = 8;
inline constexpr uint8_t kRecordAlwaysSet = 4;
inline constexpr uint8_t kRecordEncrypted = 2;
inline constexpr uint8_t kRecordCompressed = 1;

// Six digits and the bar.
inline constexpr size_t kRecordHeaderSize = 7;
// Characters of the key and IV texts; their character codes are the key and IV bytes.
inline constexpr size_t kRecordKeySize = 32;
inline constexpr size_t kRecordIvSize = 16;
// Once this many header and body bytes are stored since the last restart, the stream restarts.
inline constexpr uint64_t kStreamRestartBytes = 51200;
// The longest line a record holds. The length field has 16 bits; a line of at most this many
// bytes gives a body below 65536 bytes compressed or not, so a longer one is cut to it.
inline constexpr size_t kMaxRecordLine = 65000;
// The largest record: a header and a body of 65535 bytes.
inline constexpr uint64_t kMaxRecordBytes = kRecordHeaderSize + 65535;

// Reads the header at the front of bytes, which holds at least kRecordHeaderSize of them.
// Returns true when it is well formed (six lowercase hexadecimal digits, the bar, flags with bit
// 2 set and bits 4 to 7 clear), setting *flags and *body_size. Any thread.
bool ParseRecordHeader(std::string_view bytes, uint8_t* flags, size_t* body_size);

// Whether bytes, fewer than a header's, can begin a well-formed header: what a write that
// stopped within a header leaves. Any thread.
bool IsRecordHeaderStart(std::string_view bytes);

// What a run of stored bytes holds, read by the record headers alone: the leading records that
// are whole and well formed (see ParseRecordHeader; a body that fits), and where the first and
// the last of them that begin a stream sit.
struct RecordScan {
  size_t whole_bytes = 0;  // bytes of the leading well-formed records
  size_t records = 0;      // how many records those are
  // Offset and index of the first of them marked first in its stream; whole_bytes and records
  // when none is.
  size_t first_stream_start = 0;
  size_t records_before_stream_start = 0;
  // Offset of the last of them marked first; whole_bytes when none is.
  size_t last_stream_start = 0;
  // Whether a record before first_stream_start is compressed, and so decodes only behind the
  // earlier records of its stream; and the size of the last record before it (0 when none).
  bool compressed_before_stream_start = false;
  size_t last_size_before_stream_start = 0;
};

// Scans data from its start and stops at the first byte that does not begin a well-formed
// record. Any thread.
RecordScan ScanRecords(std::string_view data);

// How many of data's first bytes, a run of its leading whole records, stored ends with, the run
// beginning at one of stored's own record boundaries (stored read from its first record on); 0
// when none. The longest such run counts. Any thread.
size_t EndsWithRecordsOf(std::string_view stored, std::string_view data);

// A record read back: its line, and whether it was stored encrypted.
struct RecordLine {
  std::string line;
  bool encrypted = false;
};

// Reads back records stored one after another: first stream, the records of one stream from its
// first record on, then records, which were stored behind it. Encrypted bodies are decrypted with
// the key and IV texts; a compressed body must inflate on the stream and, deflated again on a
// stream fed the same lines with the encoder's settings, give the very same bytes. That proves
// it was stored right behind the records read before it: read behind other records, a body that
// goes on from a stream fails to inflate, or inflates to a text that does not deflate back to it
// (unless those records are the very same text as its own stream's, up to a swap of bytes, as
// lines of one fixed length and layout can be). Fills *lines with the lines of records, in order,
// and returns true when every record of both proves; otherwise returns false at the first that
// does not, *lines holding the lines of records read before it. Any thread.
bool ReadRecordsBehind(std::string_view stream, std::string_view records, std::string_view key,
                       std::string_view iv, std::vector<RecordLine>* lines);

// Stores lines again as the records of a new stream, as the logger's encoder would with a fresh
// stream: the first record is marked first, encrypted lines are compressed and encrypted with the
// key and IV texts, the others stored plain, and the stream restarts as stored bytes reach
// kStreamRestartBytes. The same lines and key give the same bytes. Any thread.
std::string StoreAsNewStream(const std::vector<RecordLine>& lines, std::string_view key,
                             std::string_view iv);

// Lowercase hexadecimal of count bytes, high digit first: 2 * count characters.
std::string HexEncode(const uint8_t* bytes, size_t count);

// Encrypts length bytes of input with AES-256 in counter mode under a fresh context, the
// counter starting at iv (16 bytes), with key (32 bytes), into output (at least length bytes).
// Returns the number of bytes written, or -1 when any step fails or length is negative.
int32_t AesEncrypt(const uint8_t* input, int32_t length, const uint8_t* key, const uint8_t* iv,
                   uint8_t* output);

class LogRecordEncoder {
 public:
  LogRecordEncoder() = default;
  LogRecordEncoder(const LogRecordEncoder&) = delete;
  LogRecordEncoder& operator=(const LogRecordEncoder&) = delete;

  // Builds one record from a formatted line: fills *body and *header (7 characters). With
  // encrypt false the body is the line; otherwise it is compressed, then encrypted with the key
  // and IV texts (kRecordKeySize and kRecordIvSize characters). A failed compression leaves the
  // line uncompressed; a failed encryption (key or IV of another size included) leaves the body
  // unencrypted; the flags say which. A line longer than kMaxRecordLine is cut to it, keeping a
  // final line feed. Worker thread only.
  void EncodeRecord(std::string_view line, bool encrypt, std::string_view key, std::string_view iv,
                    std::string* body, std::string* header);

  // Counts bytes of records stored since the last restart (header and body, after each record
  // is stored) and restarts the stream once they reach kStreamRestartBytes. Worker thread only.
  void AddStoredBytes(uint64_t bytes);

  // Restarts the stream whatever the count: the next record is marked first and the next
  // compressed record begins a new zlib stream. Worker thread only.
  void ResetStream();

  // Whether the next record begins a stream: at first and after each restart.
  bool AtStreamStart() const { return first_record; }

 private:
  std::unique_ptr<util::stringhelp::StringCompressor> compressor;
  // A line cut to kMaxRecordLine, and the compressed line; kept for their storage.
  std::string long_line;
  std::string compressed;
  bool first_record = true;
  uint64_t bytes_since_reset = 0;
};

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_LOG_RECORD_ENCODING_H_
