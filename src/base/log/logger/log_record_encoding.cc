/*
 * Turns log lines into self-delimiting records and reads them back. EncodeRecord cuts, compresses
 * and encrypts a line and then builds the header from the outcome; its caller stores both parts
 * and reports their size to AddStoredBytes, which decides when the stream restarts. Scanning and
 * matching walk stored bytes by their headers through WholeRecordAt, without a key.
 * ReadRecordsBehind undoes the encoding while keeping a compressor in step with the encoder's, and
 * StoreAsNewStream feeds such lines through a fresh encoder.
 */
#include "base/log/logger/log_record_encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace base::log {

namespace {

// Upper-case digits give -1 as well, so a header has just one accepted spelling.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool FlagsFit(int flags) { return (flags & 0xf0) == 0 && (flags & kRecordAlwaysSet) != 0; }

// The digits of bytes[0, count) taken two at a time; false at the first that is not lowercase
// hexadecimal.
bool HexBytes(std::string_view bytes, size_t count, int* out) {
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigit(bytes[2 * i]);
    const int low = HexDigit(bytes[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = high * 16 + low;
  }
  return true;
}

// The size of the whole, well-formed record at offset at of bytes, header and body, with its
// flags in *flags; 0 when none begins there.
size_t WholeRecordAt(std::string_view bytes, size_t at, uint8_t* flags) {
  size_t body = 0;
  if (bytes.size() - at < kRecordHeaderSize || !ParseRecordHeader(bytes.substr(at), flags, &body) ||
      bytes.size() - at - kRecordHeaderSize < body) {
    return 0;
  }
  return kRecordHeaderSize + body;
}

}  // namespace

std::string HexEncode(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

bool ParseRecordHeader(std::string_view bytes, uint8_t* flags, size_t* body_size) {
  int values[3];
  // The order matters: the size test guards the reads in HexBytes, which in turn fills the values
  // that FlagsFit looks at. For "0f005d|" the body size is 0 * 256 + 93 = 93. The outputs stay
  // untouched on failure.
  if (bytes.size() < kRecordHeaderSize || !HexBytes(bytes, 3, values) ||
      bytes[kRecordHeaderSize - 1] != '|' || !FlagsFit(values[0])) {
    return false;
  }
  *flags = static_cast<uint8_t>(values[0]);
  *body_size = static_cast<size_t>(values[1] * 256 + values[2]);
  return true;
}

bool IsRecordHeaderStart(std::string_view bytes) {
  if (bytes.size() >= kRecordHeaderSize) return false;
  for (char c : bytes) {
    if (HexDigit(c) < 0) return false;
  }
  int flags = 0;
  // From two digits on the flags byte is complete and can be judged: "0f" passes and "03" does
  // not. Empty input counts as a possible start.
  return bytes.size() < 2 || (HexBytes(bytes, 1, &flags) && FlagsFit(flags));
}

RecordScan ScanRecords(std::string_view data) {
  RecordScan scan;
  bool stream_start_seen = false;
  size_t offset = 0;
  size_t last_start = std::string_view::npos;
  for (;;) {
    uint8_t flags = 0;
    const size_t size = WholeRecordAt(data, offset, &flags);
    if (size == 0) break;
    if ((flags & kRecordFirst) != 0) {
      if (!stream_start_seen) {
        stream_start_seen = true;
        scan.first_stream_start = offset;
        scan.records_before_stream_start = scan.records;
      }
      last_start = offset;
    }
    // Tested after the block above, so the record that begins the stream is not itself counted as
    // lying before it.
    if (!stream_start_seen) {
      if ((flags & kRecordCompressed) != 0) scan.compressed_before_stream_start = true;
      scan.last_size_before_stream_start = size;
    }
    offset += size;
    ++scan.records;
  }
  scan.whole_bytes = offset;
  if (!stream_start_seen) {
    scan.first_stream_start = offset;
    scan.records_before_stream_start = scan.records;
  }
  scan.last_stream_start = last_start == std::string_view::npos ? offset : last_start;
  return scan;
}

int32_t AesEncrypt(const uint8_t* input, int32_t length, const uint8_t* key, const uint8_t* iv,
                   uint8_t* output) {
  if (length < 0) {
    return -1;
  }
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) {
    return -1;
  }
  int written = 0;
  int final_written = 0;
  const bool ok = EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, key, iv) == 1 &&
                  EVP_EncryptUpdate(context, output, &written, input, length) == 1 &&
                  EVP_EncryptFinal_ex(context, output + written, &final_written) == 1;
  // A failed step only ends the chain above, so the context is freed on success and failure alike.
  EVP_CIPHER_CTX_free(context);
  return ok ? written + final_written : -1;
}

void LogRecordEncoder::EncodeRecord(std::string_view line, bool encrypt, std::string_view key,
                                    std::string_view iv, std::string* body, std::string* header) {
  std::string_view text = line;
  if (line.size() > kMaxRecordLine) {
    long_line.assign(line.substr(0, kMaxRecordLine));
    // The last kept byte gives way to the line feed: 70000 letters and a line feed become 64999
    // letters and a line feed.
    if (line.back() == '\n') long_line.back() = '\n';
    text = long_line;
  }

  uint8_t flags = kRecordAlwaysSet;
  if (first_record) {
    flags |= kRecordFirst;
  }
  // Cleared by a plain record too. If a stream opens with one, its first compressed record begins
  // the zlib data without being marked first, and a reader must allow for that.
  first_record = false;

  // A plain record bypasses the compressor and leaves its history alone: encrypted, plain,
  // encrypted gives the flags 0f, 04, 07.
  if (!encrypt) {
    body->assign(text);
  } else {
    if (!compressor) {
      compressor = util::stringhelp::CreateDefaultStringCompressor();
    }
    // The stages write into storage kept from record to record.
    std::string_view plain = text;
    if (compressor &&
        compressor->Compress(text.data(), static_cast<int32_t>(text.size()), &compressed)) {
      plain = compressed;
      flags |= kRecordCompressed;
    }
    // Otherwise the compressor stays: the next record continues its stream.
    body->assign(plain.size(), '\0');
    // AesEncrypt gets bare pointers and cannot check sizes, so texts of another length must be
    // turned away here.
    if (key.size() == kRecordKeySize && iv.size() == kRecordIvSize) {
      const int32_t written = AesEncrypt(
          reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int32_t>(plain.size()),
          reinterpret_cast<const uint8_t*>(key.data()), reinterpret_cast<const uint8_t*>(iv.data()),
          reinterpret_cast<uint8_t*>(body->data()));
      if (written >= 0) {
        body->resize(static_cast<size_t>(written));
        flags |= kRecordEncrypted;
      } else {
        // The failed call may have left partial output in the body, so the body is filled afresh.
        // This relies on line not pointing into *body.
        body->assign(plain);
      }
    } else {
      body->assign(plain);
    }
  }

  // The cut to kMaxRecordLine keeps this within 16 bits. A 93-byte body with flags 0f gives the
  // bytes 0f 00 5d.
  const size_t length = body->size();
  const uint8_t bytes[3] = {flags, static_cast<uint8_t>((length >> 8) & 0xff),
                            static_cast<uint8_t>(length & 0xff)};
  *header = HexEncode(bytes, sizeof(bytes));
  header->push_back('|');
}

// Call it after storing a record: the restart affects the next one, so a stream may run past the
// limit by part of its last record. A total of 51199 continues, 51200 restarts.
void LogRecordEncoder::AddStoredBytes(uint64_t bytes) {
  bytes_since_reset += bytes;
  if (bytes_since_reset >= kStreamRestartBytes) {
    ResetStream();
  }
}

// The mark and the compressor must change together, or a reader would go on inflating with a
// history the encoder has dropped.
void LogRecordEncoder::ResetStream() {
  first_record = true;
  compressor.reset();
  bytes_since_reset = 0;
}

size_t EndsWithRecordsOf(std::string_view stored, std::string_view data) {
  // Where data's leading whole records end.
  std::vector<size_t> ends;
  uint8_t flags = 0;
  for (size_t at = 0, size; (size = WholeRecordAt(data, at, &flags)) != 0;) {
    at += size;
    ends.push_back(at);
  }
  // From stored's earliest record on, so that the first match is the longest.
  for (size_t at = 0, size = 0; at < stored.size(); at += size) {
    const size_t length = stored.size() - at;
    // ends is in ascending order, as the search requires. The length test also ensures that a
    // match stops at a record end in data: three records plus five bytes of a fourth match
    // nothing.
    if (std::binary_search(ends.begin(), ends.end(), length) &&
        stored.substr(at) == data.substr(0, length)) {
      return length;
    }
    // Without a whole record here, the next boundary in stored is unknown.
    if ((size = WholeRecordAt(stored, at, &flags)) == 0) break;
  }
  return 0;
}

bool ReadRecordsBehind(std::string_view stream, std::string_view records, std::string_view key,
                       std::string_view iv, std::vector<RecordLine>* lines) {
  lines->clear();
  const bool key_fits = key.size() == kRecordKeySize && iv.size() == kRecordIvSize;
  std::unique_ptr<util::stringhelp::StringCompressor> compressor;
  std::string plain;
  std::string line;
  std::string again;
  const std::string_view parts[] = {stream, records};
  // The loop variable must stay a reference, since the part is recognised by its address.
  for (const std::string_view& part : parts) {
    // Only the lines of records are kept; those of stream only set up the deflate history.
    const bool keep = &part == &parts[1];
    for (size_t offset = 0; offset < part.size();) {
      uint8_t flags = 0;
      const size_t size = WholeRecordAt(part, offset, &flags);
      if (size == 0) return false;
      const size_t body = size - kRecordHeaderSize;
      const std::string_view stored = part.substr(offset + kRecordHeaderSize, body);
      offset += size;
      // A first record begins a new deflate stream, as the encoder's restart does.
      if ((flags & kRecordFirst) != 0) compressor.reset();
      const bool encrypted = (flags & kRecordEncrypted) != 0;
      if (encrypted) {
        // Checked per record, so plain records can be read with no fitting key at all.
        if (!key_fits) return false;
        // Counter mode: encrypting again with the same key and IV decrypts.
        plain.assign(stored.size(), '\0');
        if (AesEncrypt(reinterpret_cast<const uint8_t*>(stored.data()),
                       static_cast<int32_t>(stored.size()),
                       reinterpret_cast<const uint8_t*>(key.data()),
                       reinterpret_cast<const uint8_t*>(iv.data()),
                       reinterpret_cast<uint8_t*>(plain.data())) != static_cast<int32_t>(body)) {
          return false;
        }
      } else {
        plain.assign(stored);
      }
      // Records of stream are deflated again too, not just inflated: that gives the compressor the
      // history needed to reproduce the bodies in records. A missing compressor is created even
      // without a first mark, as a plain record may have carried it.
      if ((flags & kRecordCompressed) != 0) {
        if (!compressor) compressor = util::stringhelp::CreateDefaultStringCompressor();
        // The encoder never compresses a longer line, so a longer one is not its record.
        if (!compressor ||
            !compressor->Decompress(plain.data(), static_cast<int32_t>(plain.size()), &line) ||
            line.size() > kMaxRecordLine ||
            !compressor->Compress(line.data(), static_cast<int32_t>(line.size()), &again) ||
            again != plain) {
          return false;
        }
      } else {
        line.swap(plain);
      }
      if (keep) lines->push_back({line, encrypted});
    }
  }
  return true;
}

std::string StoreAsNewStream(const std::vector<RecordLine>& lines, std::string_view key,
                             std::string_view iv) {
  LogRecordEncoder encoder;
  std::string stored;
  std::string body;
  std::string header;
  for (const RecordLine& record : lines) {
    encoder.EncodeRecord(record.line, record.encrypted, key, iv, &body, &header);
    stored.append(header).append(body);
    // Counted after the append, as AddStoredBytes expects; counting earlier would restart the
    // stream at another record and change the bytes.
    encoder.AddStoredBytes(header.size() + body.size());
  }
  return stored;
}

}  // namespace base::log
