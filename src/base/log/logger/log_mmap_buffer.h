// LogMmapBuffer is the logger's cache of encoded records in front of the hour's log file: a
// memory-mapped file, so that records appended but not yet written out survive an abrupt end of
// the process and the next run finds them. Layout, integers little-endian:
//
//   offset 0, 2 bytes   version, signed 16-bit: 1
//   offset 2, 4 bytes   used length L, signed 32-bit: the data bytes that follow
//   offset 6, L bytes   whole encoded records, in the order appended
//
// The rest of the mapping has no meaning; an append never fills the mapping's last byte. A
// record is stored whole or not at all, so the data always holds whole records for the log
// file. The logger owns one cache while its log file is open and uses it on its worker thread
// only; the cache owns its mapping.
#ifndef SRC_BASE_LOG_LOGGER_LOG_MMAP_BUFFER_H_
#define SRC_BASE_LOG_LOGGER_LOG_MMAP_BUFFER_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/mmap_file/memory_mapping.h"
#include "util/data_stream.h"

namespace base::log {

class LogMmapBuffer {
 public:
  // Attaches to what the mapping holds: a version other than 1, or a used length that is
  // negative or does not fit the mapping, resets the cache (its data is lost). A mapping
  // without a view, or too small for the header and one data byte, makes a cache that holds
  // nothing and refuses every append.
  explicit LogMmapBuffer(std::unique_ptr<mmap_file::MemoryMapping> mapping);
  ~LogMmapBuffer();

  LogMmapBuffer(const LogMmapBuffer&) = delete;
  LogMmapBuffer& operator=(const LogMmapBuffer&) = delete;

  // Writes version 1 and used length 0; the data bytes stay as they are.
  void Reset();

  // Writes the used length field.
  void SetLength(int32_t length);

  // Reads the used length field as stored.
  int32_t GetLength() const;

  // Whether bytes more bytes fit behind the data, leaving the mapping's last byte unused.
  bool HasRoomFor(uint64_t bytes) const;

  // Stores data behind the data already held and returns true; when it does not fit
  // (HasRoomFor), stores nothing and returns false, so the caller can write the cache out and
  // try again. No record is ever cut.
  bool Append(std::string_view data);

  // The held data (from offset 6, the used length), for writing out; empty when unusable.
  std::string_view Data() const;

  // True when the used length is 0.
  bool IsEmpty() const;

  // The used length plus the header.
  uint64_t UsedSize() const;

  // A third of the mapping's size (51200 for the logger's 153600 bytes): the logger writes out
  // once the used size is greater.
  uint64_t FlushThreshold() const;

  // Bytes of the header.
  static constexpr uint64_t HeaderSize() { return 6; }

  // Closes the mapping; the cache holds nothing afterwards. Returns the mapping's result.
  bool Close();

 private:
  // The mapping's bytes, or null when it cannot hold the header and a data byte.
  char* Bytes() const;
  uint64_t Capacity() const;
  // The used length when it fits the mapping, otherwise 0.
  uint64_t UsedLength() const;

  // Copies the size bytes that header_stream holds to the header at offset.
  void CopyHeaderField(char* bytes, uint64_t offset, uint64_t size) const;

  std::unique_ptr<mmap_file::MemoryMapping> mapping;
  // The mapping's view and its size while it can hold the header and a data byte; null and 0
  // otherwise, and after Close.
  char* view = nullptr;
  uint64_t view_size = 0;
  // The used length as attached and as last written, so that the field written for every
  // record is not read back for it as well; only this cache writes the field.
  int32_t stored_length = 0;
  // The header's fields go through this stream, which fixes their byte order; one for the
  // cache's life, so that the field touched for every record costs no allocation.
  const std::shared_ptr<util::datastream::DataStream> header_stream =
      util::datastream::CreateDataStream();
};

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_LOG_MMAP_BUFFER_H_
