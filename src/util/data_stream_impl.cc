/*
 * Handles the variable-length side of the stream: prefixed and raw runs, the copy of the unread
 * rest, and the reset. The prefixed writers emit a length through WriteUInt32 and hand the bytes
 * to WriteBytes; the prefixed readers take the length with ReadUInt32 and then check it against
 * Available(). Both directions share buffer, but appending leaves read_position alone, so writes
 * and reads may be interleaved.
 */
#include "util/data_stream_impl.h"

#include <limits>

namespace util::datastream {
namespace {

constexpr uint64_t kMaxPrefixed = std::numeric_limits<uint32_t>::max();

}  // namespace

std::shared_ptr<DataStream> CreateDataStream() { return std::make_shared<DataStreamImpl>(); }

void DataStreamImpl::WriteVector(const std::vector<uint8_t>& bytes) {
  // A longer run would get a cut prefix and garble every later read.
  if (bytes.size() > kMaxPrefixed) {
    BASE_LOG(base::log::kFault) << "too long for the length prefix:"
                                << static_cast<uint64_t>(bytes.size());
    return;
  }
  // An empty vector still writes its four zero bytes, which ReadBytes needs to find; WriteBytes
  // then adds nothing, even if data() is null.
  WriteUInt32(static_cast<uint32_t>(bytes.size()));
  WriteBytes(bytes.data(), bytes.size());
}

void DataStreamImpl::WriteString(const std::string& text) {
  if (text.size() > kMaxPrefixed) {
    BASE_LOG(base::log::kFault) << "too long for the length prefix:"
                                << static_cast<uint64_t>(text.size());
    return;
  }
  WriteUInt32(static_cast<uint32_t>(text.size()));
  WriteBytes(text.data(), text.size());
}

void DataStreamImpl::WriteBytes(const void* data, uint64_t count) {
  if (data == nullptr || count == 0) return;
  buffer.append(static_cast<const char*>(data), count);
}

std::vector<uint8_t> DataStreamImpl::ReadBytes() {
  // A cut-off prefix also comes back as 0, already reported by Read, so it ends below without a
  // second report.
  const uint32_t length = ReadUInt32();
  if (length == 0) return {};
  if (Available() < length) {
    BASE_LOG_SITE(base::log::kFault, data_stream_impl_sites::kReadPrefixedShort)
        << "size is not enough:" << buffer.size() << " pointer:" << read_position
        << " len:" << length;
    return {};
  }
  const auto* begin = reinterpret_cast<const uint8_t*>(buffer.data()) + read_position;
  std::vector<uint8_t> bytes(begin, begin + length);
  read_position += length;
  return bytes;
}

std::string DataStreamImpl::ReadBytes(uint64_t count) {
  if (count == 0) return {};
  // Compared against what remains, so that a huge count cannot wrap the sum.
  if (Available() < count) {
    BASE_LOG_SITE(base::log::kFault, data_stream_impl_sites::kReadCountShort)
        << "size is not enough:" << buffer.size() << " pointer:" << read_position
        << " len:" << count;
    return {};
  }
  std::string bytes = buffer.substr(read_position, count);
  read_position += count;
  return bytes;
}

// Delegating to the counted overload means that a short string is reported from kReadCountShort,
// not kReadPrefixedShort.
std::string DataStreamImpl::ReadString() { return ReadBytes(uint64_t{ReadUInt32()}); }

std::unique_ptr<std::vector<uint8_t>> DataStreamImpl::RemainingBytes() {
  const auto* begin = reinterpret_cast<const uint8_t*>(buffer.data()) + read_position;
  return std::make_unique<std::vector<uint8_t>>(begin, begin + Available());
}

bool DataStreamImpl::Reset(const void* data, uint64_t count) {
  read_position = 0;
  // The old contents go before the new bytes are copied, so data must not point into this stream's
  // own buffer.
  std::string().swap(buffer);
  if (data == nullptr && count > 0) return false;
  WriteBytes(data, count);
  return true;
}

}  // namespace util::datastream
