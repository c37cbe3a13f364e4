/*
 * Turns log lines into framed records and finds the whole records in stored data. A record is a
 * header of three hex-coded bytes (flags, then a big-endian body length) closed by '|', followed
 * by the body. EncodeRecord can compress and then encrypt the body, and notes in the flags what
 * was done. Compressor state carries over between records, so a stream is readable only from its
 * kRecordFirst record; AddStoredBytes restarts it once enough bytes were reported.
 */
#include "base/log/log_record_encoding.h"

#include <openssl/evp.h>

#include <utility>

namespace base::log {

// The digits must stay lowercase, because ScanRecords rejects uppercase ones.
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

RecordScan ScanRecords(std::string_view data) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  RecordScan scan;
  bool stream_start_seen = false;
  size_t offset = 0;
  // The subtraction cannot wrap: offset moves on only after the body was found to fit.
  while (data.size() - offset >= kRecordHeaderSize) {
    int bytes[3];
    bool hex = true;
    for (int i = 0; i < 3 && hex; ++i) {
      const int high = digit(data[offset + 2 * i]);
      const int low = digit(data[offset + 2 * i + 1]);
      hex = high >= 0 && low >= 0;
      bytes[i] = high * 16 + low;
    }
    if (!hex || data[offset + kRecordHeaderSize - 1] != '|') break;
    const int flags = bytes[0];
    // Flags use the low four bits only, and one of them is set in every record, so a flags byte of
    // "00" ends the scan.
    if ((flags & 0xf0) != 0 || (flags & kRecordAlwaysSet) == 0) break;
    const size_t body = static_cast<size_t>(bytes[1] * 256 + bytes[2]);
    // A record cut off at the end is not counted, and whole_bytes then stops where it begins.
    if (data.size() - offset - kRecordHeaderSize < body) break;
    if ((flags & kRecordFirst) != 0 && !stream_start_seen) {
      stream_start_seen = true;
      scan.first_stream_start = offset;
      scan.records_before_stream_start = scan.records;
    }
    offset += kRecordHeaderSize + body;
    ++scan.records;
  }
  scan.whole_bytes = offset;
  // Without a stream start, all whole records count as lying before it, and its offset is their
  // end.
  if (!stream_start_seen) {
    scan.first_stream_start = offset;
    scan.records_before_stream_start = scan.records;
  }
  return scan;
}

// Counter mode adds no padding, so output needs exactly length bytes. The cipher reads 32 bytes of
// key and 16 of iv; EncodeRecord compares both sizes before it calls.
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
  EVP_CIPHER_CTX_free(context);
  return ok ? written + final_written : -1;
}

void LogRecordEncoder::EncodeRecord(std::string_view line, bool encrypt, std::string_view key,
                                    std::string_view iv, std::string* body, std::string* header) {
  std::string_view text = line;
  if (line.size() > kMaxRecordLine) {
    long_line.assign(line.substr(0, kMaxRecordLine));
    // The newline replaces the last byte kept, so a shortened line still ends its line and stays
    // within kMaxRecordLine.
    if (line.back() == '\n') long_line.back() = '\n';
    text = long_line;
  }

  uint8_t flags = kRecordAlwaysSet;
  if (first_record) {
    flags |= kRecordFirst;
  }
  first_record = false;

  if (!encrypt) {
    body->assign(text);
  } else {
    // Created on first use after a reset, so a new stream starts with empty compressor state.
    if (!compressor) {
      compressor = util::stringhelp::CreateDefaultStringCompressor();
    }
    // The stages write into storage kept from record to record.
    std::string_view plain = text;
    // Compression comes before encryption, since encrypted bytes hardly shrink. Each stage sets
    // its flag only after it succeeded, so a reader knows which ones to undo.
    if (compressor &&
        compressor->Compress(text.data(), static_cast<int32_t>(text.size()), &compressed)) {
      plain = compressed;
      flags |= kRecordCompressed;
    }
    // Otherwise the compressor stays: the next record continues its stream.
    body->assign(plain.size(), '\0');
    if (key.size() == kRecordKeySize && iv.size() == kRecordIvSize) {
      const int32_t written = AesEncrypt(
          reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int32_t>(plain.size()),
          reinterpret_cast<const uint8_t*>(key.data()), reinterpret_cast<const uint8_t*>(iv.data()),
          reinterpret_cast<uint8_t*>(body->data()));
      if (written >= 0) {
        body->resize(static_cast<size_t>(written));
        flags |= kRecordEncrypted;
      } else {
        // A failed encryption may have left partial output in the body, so it is filled anew.
        body->assign(plain);
      }
    } else {
      body->assign(plain);
    }
  }

  // A body of 300 bytes is 0x012c, written as "012c" after the flags; ScanRecords gets it back as
  // 1 * 256 + 44. Two bytes can express at most 65535.
  const size_t length = body->size();
  const uint8_t bytes[3] = {flags, static_cast<uint8_t>((length >> 8) & 0xff),
                            static_cast<uint8_t>(length & 0xff)};
  *header = HexEncode(bytes, sizeof(bytes));
  header->push_back('|');
}

void LogRecordEncoder::AddStoredBytes(uint64_t bytes) {
  bytes_since_reset += bytes;
  // The check follows the count, so the record that reaches the limit still belongs to the old
  // stream and the next one opens a new stream.
  if (bytes_since_reset >= kStreamRestartBytes) {
    ResetStream();
  }
}

// These fields change together: a record marked first must meet a fresh compressor, or a reader
// starting there would lack earlier state.
void LogRecordEncoder::ResetStream() {
  first_record = true;
  compressor.reset();
  bytes_since_reset = 0;
}

}  // namespace base::log
