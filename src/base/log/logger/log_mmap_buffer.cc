/*
 * Keeps appended records in a memory mapping behind a 6-byte header and takes up what an earlier
 * run left there if the header passes its checks. After attaching, the used length is tracked in
 * memory and written to the mapping with each change. Append extends the data, Data exposes it,
 * and Reset drops it by zeroing the length. Without a usable view, or after Close, a null check
 * makes these do nothing.
 */
#include "base/log/logger/log_mmap_buffer.h"

#include <cstring>
#include <utility>

#include "util/data_stream.h"

namespace base::log {
namespace {

constexpr int16_t kVersion = 1;
constexpr uint64_t kVersionOffset = 0;
constexpr uint64_t kLengthOffset = 2;

}  // namespace

// In the body, the plain name mapping is the parameter, already moved from, so the member is
// reached through this.
LogMmapBuffer::LogMmapBuffer(std::unique_ptr<mmap_file::MemoryMapping> mapping)
    : mapping(std::move(mapping)) {
  // The view stays where it is, at its size, until Close.
  if (this->mapping && this->mapping->GetData() != nullptr &&
      this->mapping->GetSize() > HeaderSize()) {
    view = static_cast<char*>(this->mapping->GetData());
    view_size = this->mapping->GetSize();
  }
  char* bytes = Bytes();
  if (bytes == nullptr) {
    return;
  }
  header_stream->Reset(bytes + kVersionOffset, 2);
  if (header_stream->ReadInt16() != kVersion) {
    Reset();
  }
  const int64_t length = GetLength();
  // The sign test must come first: -1 cast to unsigned, plus 6, wraps to 5 and would pass the size
  // test. With 153600 bytes, 153594 is the largest length accepted.
  if (length < 0 || static_cast<uint64_t>(length) + HeaderSize() > Capacity()) {
    Reset();
  } else {
    stored_length = length;
  }
}

LogMmapBuffer::~LogMmapBuffer() = default;

char* LogMmapBuffer::Bytes() const { return view; }

uint64_t LogMmapBuffer::Capacity() const { return view_size; }

uint64_t LogMmapBuffer::UsedLength() const {
  const int64_t length = stored_length;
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
  header_stream->Reset(nullptr, 0);
  header_stream->WriteInt16(kVersion);
  CopyHeaderField(bytes, kVersionOffset, 2);
  SetLength(0);
}

void LogMmapBuffer::SetLength(int32_t length) {
  char* bytes = Bytes();
  if (bytes == nullptr) {
    return;
  }
  header_stream->Reset(nullptr, 0);
  header_stream->WriteInt32(length);
  CopyHeaderField(bytes, kLengthOffset, 4);
  stored_length = length;
}

void LogMmapBuffer::CopyHeaderField(char* bytes, uint64_t offset, uint64_t size) const {
  const std::string field = header_stream->ReadBytes(size);
  std::memcpy(bytes + offset, field.data(), field.size());
}

int32_t LogMmapBuffer::GetLength() const {
  const char* bytes = Bytes();
  if (bytes == nullptr) {
    return 0;
  }
  header_stream->Reset(bytes + kLengthOffset, 4);
  return header_stream->ReadInt32();
}

bool LogMmapBuffer::HasRoomFor(uint64_t bytes) const {
  const uint64_t end = UsedLength() + HeaderSize();
  // An unusable cache has capacity 0 against an end of 6, so the comparison below keeps the
  // subtraction from wrapping. An empty 153600-byte mapping has room for 153593.
  const uint64_t capacity = Capacity();
  // One byte short of the end: the last byte of the mapping is never filled.
  const uint64_t room = capacity > end ? capacity - end - 1 : 0;
  return bytes <= room;
}

bool LogMmapBuffer::Append(std::string_view data) {
  char* bytes = Bytes();
  if (bytes == nullptr) {
    return false;
  }
  if (!HasRoomFor(data.size())) {
    return false;
  }
  if (data.empty()) {
    return true;
  }
  const uint64_t length = UsedLength();
  // The data goes in before the length that covers it, so a process ending in between leaves the
  // old length and the partial record is not counted.
  std::memcpy(bytes + HeaderSize() + length, data.data(), data.size());
  SetLength(static_cast<int32_t>(length + data.size()));
  return true;
}

std::string_view LogMmapBuffer::Data() const {
  const char* bytes = Bytes();
  if (bytes == nullptr) {
    return {};
  }
  // Points into the mapping without copying: use it before Close, and before an append after a
  // Reset overwrites the bytes.
  return std::string_view(bytes + HeaderSize(), UsedLength());
}

bool LogMmapBuffer::IsEmpty() const { return Bytes() == nullptr || stored_length == 0; }

uint64_t LogMmapBuffer::UsedSize() const { return UsedLength() + HeaderSize(); }

uint64_t LogMmapBuffer::FlushThreshold() const { return mapping ? mapping->GetSize() / 3 : 0; }

bool LogMmapBuffer::Close() {
  // Cleared first, so later calls find no bytes; UsedSize then still reports the 6 header bytes.
  view = nullptr;
  view_size = 0;
  return mapping ? mapping->Close() : true;
}

}  // namespace base::log
