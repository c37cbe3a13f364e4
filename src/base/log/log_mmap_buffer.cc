/*
 * Keeps a byte buffer inside a memory mapping, behind a small header with a version at offset 0
 * and a used length at offset 2. The constructor takes over content already in the mapping if that
 * header is plausible, and otherwise starts empty. Append copies data behind the used bytes and
 * then raises the length, which Data and HasRoomFor read back from the mapping. Accesses go
 * through Bytes, so without a usable mapping the buffer reads as empty and refuses appends.
 */
#include "base/log/log_mmap_buffer.h"

#include <cstring>
#include <utility>

#include "util/data_stream.h"

namespace base::log {
namespace {

constexpr int16_t kVersion = 1;
constexpr uint64_t kVersionOffset = 0;
constexpr uint64_t kLengthOffset = 2;

// Header fields go through a fresh data stream each, which fixes their byte order.
template <typename Write>
void WriteField(char* bytes, uint64_t offset, Write write) {
  auto stream = util::datastream::CreateDataStream();
  write(*stream);
  const auto encoded = stream->RemainingBytes();
  std::memcpy(bytes + offset, encoded->data(), encoded->size());
}

}  // namespace

LogMmapBuffer::LogMmapBuffer(std::unique_ptr<mmap_file::MemoryMapping> mapping)
    : mapping(std::move(mapping)) {
  char* bytes = Bytes();
  if (bytes == nullptr) {
    return;
  }
  auto stream = util::datastream::CreateDataStream();
  stream->WriteBytes(bytes + kVersionOffset, 2);
  if (stream->ReadInt16() != kVersion) {
    Reset();
  }
  const int64_t length = GetLength();
  // The sign test has to come first: -1 cast to unsigned plus HeaderSize() wraps round to
  // HeaderSize() - 1, which would pass the capacity test.
  if (length < 0 || static_cast<uint64_t>(length) + HeaderSize() > Capacity()) {
    Reset();
  }
}

LogMmapBuffer::~LogMmapBuffer() = default;

char* LogMmapBuffer::Bytes() const {
  // A mapping that holds just the header counts as unusable too, so a non-null result has at least
  // one byte behind the header.
  if (!mapping || mapping->GetData() == nullptr || mapping->GetSize() <= HeaderSize()) {
    return nullptr;
  }
  return static_cast<char*>(mapping->GetData());
}

uint64_t LogMmapBuffer::Capacity() const { return Bytes() != nullptr ? mapping->GetSize() : 0; }

uint64_t LogMmapBuffer::UsedLength() const {
  const int64_t length = GetLength();
  if (length < 0 || static_cast<uint64_t>(length) + HeaderSize() > Capacity()) {
    return 0;
  }
  return static_cast<uint64_t>(length);
}

void LogMmapBuffer::Reset() {
  char* bytes = Bytes();
  if (bytes == nullptr) {
    return;
  }
  // Only the header is rewritten. Old record bytes stay in place, but a length of 0 no longer
  // covers them.
  WriteField(bytes, kVersionOffset, [](auto& stream) { stream.WriteInt16(kVersion); });
  SetLength(0);
}

void LogMmapBuffer::SetLength(int32_t length) {
  char* bytes = Bytes();
  if (bytes == nullptr) {
    return;
  }
  WriteField(bytes, kLengthOffset, [length](auto& stream) { stream.WriteInt32(length); });
}

int32_t LogMmapBuffer::GetLength() const {
  const char* bytes = Bytes();
  if (bytes == nullptr) {
    return 0;
  }
  auto stream = util::datastream::CreateDataStream();
  stream->WriteBytes(bytes + kLengthOffset, 4);
  return stream->ReadInt32();
}

bool LogMmapBuffer::HasRoomFor(uint64_t bytes) const {
  // With a capacity of 100 and an end of 90, 9 more bytes fit. The comparison below keeps the
  // unsigned subtraction from wrapping when the capacity is 0.
  const uint64_t end = UsedLength() + HeaderSize();
  const uint64_t capacity = Capacity();
  // One byte short of the end: the last byte of the mapping is never filled.
  const uint64_t room = capacity > end ? capacity - end - 1 : 0;
  return bytes <= room;
}

bool LogMmapBuffer::Append(std::string_view data) {
  // Without a mapping the room is 0 and an empty append would still fit, hence the separate null
  // test.
  if (!HasRoomFor(data.size()) || Bytes() == nullptr) {
    return false;
  }
  if (data.empty()) {
    return true;
  }
  const uint64_t length = UsedLength();
  // Data goes in before the length that covers it, so the header does not count bytes that are
  // still to be copied.
  std::memcpy(Bytes() + HeaderSize() + length, data.data(), data.size());
  SetLength(static_cast<int32_t>(length + data.size()));
  return true;
}

std::string_view LogMmapBuffer::Data() const {
  const char* bytes = Bytes();
  if (bytes == nullptr) {
    return {};
  }
  // The view points into the mapping and is no copy: appends after a Reset write over the same
  // bytes.
  return std::string_view(bytes + HeaderSize(), UsedLength());
}

bool LogMmapBuffer::IsEmpty() const { return GetLength() == 0; }

uint64_t LogMmapBuffer::UsedSize() const { return UsedLength() + HeaderSize(); }

// A third of the whole mapping, header included: 153600 bytes give 51200.
uint64_t LogMmapBuffer::FlushThreshold() const { return mapping ? mapping->GetSize() / 3 : 0; }

bool LogMmapBuffer::Close() { return mapping ? mapping->Close() : true; }

}  // namespace base::log
