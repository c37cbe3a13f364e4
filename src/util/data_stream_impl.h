// DataStreamImpl: the DataStream over one byte string and a read position that never
// passes its end. Made by CreateDataStream; one thread at a time.
#ifndef SRC_UTIL_DATA_STREAM_IMPL_H_
#define SRC_UTIL_DATA_STREAM_IMPL_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/log/statement/log_statement.h"
#include "util/data_stream.h"
#include "util/data_stream_impl_sites.h"

namespace util::datastream {

class DataStreamImpl : public DataStream {
 public:
  DataStreamImpl() = default;
  ~DataStreamImpl() override = default;

  DataStreamImpl(const DataStreamImpl&) = delete;
  DataStreamImpl& operator=(const DataStreamImpl&) = delete;

  void WriteVector(const std::vector<uint8_t>& bytes) override;
  void WriteBytes(const void* data, uint64_t count) override;
  void WriteInt8(int8_t value) override { Write(value); }
  void WriteInt16(int16_t value) override { Write(value); }
  void WriteInt32(int32_t value) override { Write(value); }
  void WriteUInt32(uint32_t value) override { Write(value); }
  void WriteString(const std::string& text) override;
  std::vector<uint8_t> ReadBytes() override;
  std::string ReadBytes(uint64_t count) override;
  int8_t ReadInt8() override { return Read<int8_t>(); }
  int16_t ReadInt16() override { return Read<int16_t>(); }
  int32_t ReadInt32() override { return Read<int32_t>(); }
  uint32_t ReadUInt32() override { return Read<uint32_t>(); }
  std::string ReadString() override;
  void WriteInt64(int64_t value) override { Write(value); }
  int64_t ReadInt64() override { return Read<int64_t>(); }
  std::unique_ptr<std::vector<uint8_t>> RemainingBytes() override;
  bool Reset(const void* data, uint64_t count) override;

 private:
  // The bytes left to read; the position never passes the end.
  uint64_t Available() const { return buffer.size() - read_position; }

  // Appends a fixed-size value, least significant byte first.
  template <std::integral T>
  void Write(T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<char>(bits & 0xFF);
      bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
    }
    buffer.append(bytes, sizeof(T));
  }

  // Reads a fixed-size value, least significant byte first; 0 and a report when fewer than
  // its size remain.
  template <std::integral T>
  T Read() {
    if (Available() < sizeof(T)) {
      BASE_LOG_SITE(::base::log::kFault, data_stream_impl_sites::kReadShort)
          << "size is not enough:" << buffer.size() << " pointer:" << read_position;
      return 0;
    }
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = sizeof(T); i-- > 0;) {
      bits = static_cast<std::make_unsigned_t<T>>(bits << 8);
      bits |= static_cast<uint8_t>(buffer[read_position + i]);
    }
    read_position += sizeof(T);
    return static_cast<T>(bits);
  }

  // The stream's contents.
  std::string buffer;
  // Index of the next byte to read; at most buffer.size().
  uint64_t read_position = 0;
};

}  // namespace util::datastream

#endif  // SRC_UTIL_DATA_STREAM_IMPL_H_
