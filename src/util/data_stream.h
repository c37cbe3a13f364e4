// DataStream: a growable byte buffer with a read position. Values are appended at the end
// and read back from the read position in the order they were written: fixed-size integers
// little-endian, raw byte runs, and byte vectors and strings behind an unsigned 32-bit
// length prefix. No type tags, no alignment.
//
// Writes always succeed, short of memory. A read that finds too few bytes reports the fault
// at level 1 and returns 0 or an empty value; the read position then stays where it was
// (a length prefix already read stays consumed). A stream has no lock: one thread at a time.
#ifndef SRC_UTIL_DATA_STREAM_H_
#define SRC_UTIL_DATA_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace util::datastream {

class DataStream {
 public:
  virtual ~DataStream() = default;

  // The vector's length as a 32-bit prefix, then its bytes. A vector of 4 GiB or more does
  // not fit the prefix: nothing is written and the fault is reported.
  virtual void WriteVector(const std::vector<uint8_t>& bytes) = 0;
  // Appends count bytes at data unchanged; a null data appends nothing.
  virtual void WriteBytes(const void* data, uint64_t count) = 0;
  virtual void WriteInt8(int8_t value) = 0;
  virtual void WriteInt16(int16_t value) = 0;
  virtual void WriteInt32(int32_t value) = 0;
  virtual void WriteUInt32(uint32_t value) = 0;
  // As WriteVector, for a string.
  virtual void WriteString(const std::string& text) = 0;
  // A 32-bit length prefix, then that many bytes; empty when they are not all there.
  virtual std::vector<uint8_t> ReadBytes() = 0;
  // Exactly count bytes, without prefix; empty when they are not all there.
  virtual std::string ReadBytes(uint64_t count) = 0;
  virtual int8_t ReadInt8() = 0;
  virtual int16_t ReadInt16() = 0;
  virtual int32_t ReadInt32() = 0;
  virtual uint32_t ReadUInt32() = 0;
  // A 32-bit length prefix, then that many bytes; empty when they are not all there.
  virtual std::string ReadString() = 0;
  virtual void WriteInt64(int64_t value) = 0;
  virtual int64_t ReadInt64() = 0;
  // A copy of the bytes from the read position to the end; the position does not move.
  virtual std::unique_ptr<std::vector<uint8_t>> RemainingBytes() = 0;
  // Replaces the whole contents with count bytes at data and rewinds. Returns true, or false
  // for a null data with a positive count, which leaves the stream empty.
  virtual bool Reset(const void* data, uint64_t count) = 0;
};

// A new, empty stream.
std::shared_ptr<DataStream> CreateDataStream();

}  // namespace util::datastream

#endif  // SRC_UTIL_DATA_STREAM_H_
