/*
 * Turns the bytes of a log file back into the text of its records. DecodeLogFile reads the file
 * and passes it to DecodeLogData, which keeps only the texts that DecodeLogRecords produces. That
 * function walks the data header by header, decrypts and inflates each body as its flags ask, and
 * carries one Inflater from record to record. Any failure fills a reason string, which ends the
 * walk and becomes the caller's error.
 */
#include "tests/support/log_file_decoder.h"

#include <openssl/aes.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace log_decoder {
namespace {

constexpr size_t kHeaderDigits = 6;
// The six digits and the bar behind them.
constexpr size_t kHeaderSize = 7;
constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 16;
constexpr char kSyncFlushTail[] = {0x00, 0x00, static_cast<char>(0xff), static_cast<char>(0xff)};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the format's
}

// One inflate stream; lives from the first compressed record of a stream to its restart.
class Inflater {
 public:
  // Window bits of 15 accept any zlib window size and expect the zlib header at the start of the
  // stream.
  Inflater() { ok = inflateInit2(&stream, 15) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates all of input, which must end on a sync flush. Returns false with *why set.
  bool Inflate(const std::string& input, std::string* out, std::string* why) {
    if (!ok) {
      *why = "inflate set-up failed";
      return false;
    }
    // The size test comes first, as the pointer to the tail would otherwise lie before the body.
    // Checking the tail here rejects a cut or wrongly decrypted body before it reaches the stream.
    if (input.size() < sizeof(kSyncFlushTail) ||
        std::memcmp(input.data() + input.size() - sizeof(kSyncFlushTail), kSyncFlushTail,
                    sizeof(kSyncFlushTail)) != 0) {
      *why = "compressed body does not end with a sync flush";
      return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    unsigned char chunk[4096];
    // Each pass yields up to 4096 bytes. If the text ends exactly at a full chunk, input and
    // output space are both used up and the loop runs again; inflate then has nothing to do and
    // returns Z_BUF_ERROR, which here means finished.
    for (;;) {
      stream.next_out = chunk;
      stream.avail_out = sizeof(chunk);
      const int result = inflate(&stream, Z_SYNC_FLUSH);
      out->append(reinterpret_cast<char*>(chunk), sizeof(chunk) - stream.avail_out);
      if (result == Z_STREAM_END) {
        *why = "zlib stream ended; records never close their stream";
        return false;
      }
      if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
      if (result != Z_OK) {
        *why = std::string("inflate failed: ") + (stream.msg ? stream.msg : "code ") +
               (stream.msg ? "" : std::to_string(result));
        return false;
      }
      if (stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    return true;
  }

 private:
  z_stream stream = {};
  bool ok = false;
};

// Counter mode XORs the body with a key stream, so encrypting again decrypts, and the encryption
// key schedule is the right one. The caller must have checked the sizes: 32 key bytes and 16 IV
// bytes are read unchecked.
std::string Decrypt(const std::string& body, const std::string& key, const std::string& iv) {
  AES_KEY aes_key;
  AES_set_encrypt_key(reinterpret_cast<const uint8_t*>(key.data()), 256, &aes_key);
  // A copy, because the call advances the counter in place; the next record needs the IV
  // unchanged.
  uint8_t counter[AES_BLOCK_SIZE];
  std::memcpy(counter, iv.data(), kIvSize);
  uint8_t ecount[AES_BLOCK_SIZE] = {};
  unsigned int num = 0;
  std::string out(body.size(), '\0');
  AES_ctr128_encrypt(reinterpret_cast<const uint8_t*>(body.data()),
                     reinterpret_cast<uint8_t*>(out.data()), body.size(), &aes_key, counter, ecount,
                     &num);
  return out;
}

}  // namespace

std::vector<DecodedRecord> DecodeLogRecords(std::string_view data, const std::string& key,
                                            const std::string& iv, std::string* error) {
  std::vector<DecodedRecord> records;
  std::string why;
  std::unique_ptr<Inflater> inflater;
  size_t offset = 0;
  while (offset < data.size() && why.empty()) {
    if (data.size() - offset < kHeaderSize) {
      why = "header cut short";
      break;
    }
    // For "0c0004|" the three bytes are 12, 0 and 4: flags 12 and a body of 0 * 256 + 4 = 4 bytes.
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
      const int high = HexDigit(data[offset + 2 * i]);
      const int low = HexDigit(data[offset + 2 * i + 1]);
      if (high < 0 || low < 0) {
        why = "header digits are not lowercase hexadecimal: " +
              std::string(data.substr(offset, kHeaderDigits));
        break;
      }
      bytes[i] = high * 16 + low;
    }
    // The break on a bad digit leaves only the inner loop, with bytes partly unset, so the outer
    // loop must stop here.
    if (!why.empty()) break;
    if (data[offset + kHeaderDigits] != '|') {
      why = "no bar after the header digits";
      break;
    }
    DecodedRecord record;
    record.flags = bytes[0];
    record.body_size = static_cast<size_t>(bytes[1] * 256 + bytes[2]);
    // The high four bits must be clear and kAlwaysSet present: 0x14 fails the first test, 0x00 the
    // second.
    if ((record.flags & 0xf0) != 0 || (record.flags & kAlwaysSet) == 0) {
      why = "flags " + std::to_string(record.flags) + " are not of the format";
      break;
    }
    // Cannot wrap below zero, since a whole header is known to be there.
    if (data.size() - offset - kHeaderSize < record.body_size) {
      why = "body of " + std::to_string(record.body_size) + " bytes runs past the end";
      break;
    }
    std::string body(data.substr(offset + kHeaderSize, record.body_size));
    // Dropping the old stream is enough; the next compressed record creates a new one, even if
    // this record is plain.
    if ((record.flags & kFirstRecord) != 0) {
      inflater.reset();
    }
    if ((record.flags & kEncrypted) != 0) {
      if (key.size() != kKeySize || iv.size() != kIvSize) {
        why = "key text must have 32 characters and IV text 16";
        break;
      }
      // Decryption must come before inflating, because the sync flush tail is looked for in the
      // decrypted bytes.
      body = Decrypt(body, key, iv);
    }
    if ((record.flags & kCompressed) != 0) {
      if (!inflater) {
        inflater = std::make_unique<Inflater>();
      }
      if (!inflater->Inflate(body, &record.text, &why)) break;
    } else {
      record.text = std::move(body);
    }
    records.push_back(std::move(record));
    // Moves on only after a record is complete, so on failure the offset is still the start of the
    // bad record and records.size() is its index.
    offset += kHeaderSize + records.back().body_size;
  }
  if (!why.empty()) {
    why = "record " + std::to_string(records.size()) + " at offset " + std::to_string(offset) +
          ": " + why;
  }
  if (error != nullptr) {
    *error = why;
  }
  return records;
}

std::vector<std::string> DecodeLogData(std::string_view data, const std::string& key,
                                       const std::string& iv, std::string* error) {
  std::vector<std::string> lines;
  for (DecodedRecord& record : DecodeLogRecords(data, key, iv, error)) {
    lines.push_back(std::move(record.text));
  }
  return lines;
}

std::vector<std::string> DecodeLogFile(const std::string& path, const std::string& key,
                                       const std::string& iv, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path;
    return {};
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeLogData(data, key, iv, error);
}

}  // namespace log_decoder
