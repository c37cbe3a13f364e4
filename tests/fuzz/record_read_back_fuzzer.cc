// Reads bytes back as stored log records, as recovery does with a cache and a log file: a stream
// and the records behind it. The first input byte picks how the rest makes them: as they stand
// (split where the second byte says); as records whose headers are made well formed, so that
// arbitrary bodies reach decryption and inflation; or as lines stored by the encoder in one
// stream, split in two, with one byte of the records behind changed when the second byte says.
// Whatever they hold, reading stays inside them; lines stored by the encoder read back as they
// were; and the lines read back, stored again as a stream of their own, read back again as that
// many lines.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/logger/log_record_encoding.h"

namespace {

constexpr char kKey[] = "9D4C07E3B51A6F28C0E49B7315D2A86F";
constexpr char kIv[] = "F03A8D5C7E19B264";

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// bytes as records with well-formed headers: each a flags byte (bits 4 to 7 dropped, bit 2 set),
// a body length byte and the body, the last body filled up with zeros.
std::string Framed(std::string_view bytes) {
  std::string records;
  for (size_t at = 0; at + 2 <= bytes.size();) {
    const uint8_t header[3] = {static_cast<uint8_t>((static_cast<uint8_t>(bytes[at]) & 0x0f) |
                                                    base::log::kRecordAlwaysSet),
                               0, static_cast<uint8_t>(bytes[at + 1])};
    const std::string_view body = bytes.substr(at + 2, header[2]);
    records += base::log::HexEncode(header, 3) + "|";
    records.append(body);
    records.append(header[2] - body.size(), '\0');
    at += 2 + body.size();
  }
  return records;
}

// The lines of bytes, each ending in a line feed, stored by the encoder in one stream, encrypted
// unless a line begins with "p"; *split is where the records of the first half end.
std::string Encoded(std::string_view bytes, size_t* split, std::vector<std::string>* second) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = std::min(bytes.find('\n', at), bytes.size());
    lines.emplace_back(bytes.substr(at, end - at));
    lines.back() += '\n';
    at = end + 1;
  }
  base::log::LogRecordEncoder encoder;
  std::string stored;
  std::string body;
  std::string header;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == lines.size() / 2) *split = stored.size();
    if (i >= lines.size() / 2) second->push_back(lines[i]);
    encoder.EncodeRecord(lines[i], lines[i][0] != 'p', kKey, kIv, &body, &header);
    stored += header + body;
    encoder.AddStoredBytes(header.size() + body.size());
  }
  return stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] >> 6;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t split =
      std::min<size_t>(input.size(), (static_cast<size_t>(data[0] & 0x3f) << 8) | data[1]);
  std::string stream_bytes(input.substr(0, split));
  std::string records_bytes(input.substr(split));
  std::vector<std::string> stored_lines;
  bool changed = false;
  if (mode == 1) {
    stream_bytes = Framed(input.substr(0, split));
    records_bytes = Framed(input.substr(split));
  } else if (mode >= 2) {
    split = 0;
    const std::string stored = Encoded(input, &split, &stored_lines);
    stream_bytes = stored.substr(0, split);
    records_bytes = stored.substr(split);
    if (mode == 3 && !records_bytes.empty()) {
      records_bytes[data[1] % records_bytes.size()] ^= 0x5a;
      changed = true;
    }
  }
  const std::string_view stream = stream_bytes;
  const std::string_view records = records_bytes;

  const base::log::RecordScan scan = base::log::ScanRecords(records);
  Check(scan.whole_bytes <= records.size());
  Check(scan.first_stream_start <= scan.last_stream_start);
  Check(scan.last_stream_start <= scan.whole_bytes);
  const size_t held = base::log::EndsWithRecordsOf(stream, records);
  Check(held <= stream.size() && held <= scan.whole_bytes);
  Check(stream.substr(stream.size() - held) == records.substr(0, held));

  std::vector<base::log::RecordLine> lines;
  const bool read = base::log::ReadRecordsBehind(stream, records, kKey, kIv, &lines);
  Check(lines.size() <= scan.records);
  Check(!read || lines.size() == scan.records);
  if (mode >= 2 && !changed) {
    Check(read && lines.size() == stored_lines.size());
    // Each as stored, a line the encoder cut to its longest keeping its line feed.
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t kept = lines[i].line.size() - 1;
      Check(lines[i].line.compare(0, kept, stored_lines[i], 0, kept) == 0);
    }
  }
  const std::string stored = base::log::StoreAsNewStream(lines, kKey, kIv);
  std::vector<base::log::RecordLine> again;
  Check(base::log::ReadRecordsBehind({}, stored, kKey, kIv, &again));
  Check(again.size() == lines.size());
  return 0;
}
