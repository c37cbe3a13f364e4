// Reads of the data stream over arbitrary bytes: the input's first part is a script of read
// operations, the rest the stream's contents. Every read must stay inside the buffer, move
// the position by exactly what it returned (plus a consumed prefix) and never crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log/logger/logger.h"
#include "util/data_stream.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

// Short reads, and so their fault records, are the common case here: drop the records before
// the logger queues them, which keeps the runs fast.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (base::log::Logger* logger = base::log::GetLogger()) {
    logger->AddLogFilterFunction([](const base::log::LogInfo&) { return true; });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::vector<uint8_t> script =
      provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 64));
  const std::vector<uint8_t> contents = provider.ConsumeRemainingBytes<uint8_t>();

  auto stream = util::datastream::CreateDataStream();
  Check(stream->Reset(contents.data(), contents.size()));
  Check(*stream->RemainingBytes() == contents);

  for (size_t i = 0; i < script.size(); ++i) {
    const size_t before = stream->RemainingBytes()->size();
    size_t consumed = 0;
    size_t prefix = 0;
    switch (script[i] % 9) {
      case 0:
        stream->ReadInt8();
        consumed = before >= 1 ? 1 : 0;
        break;
      case 1:
        stream->ReadInt16();
        consumed = before >= 2 ? 2 : 0;
        break;
      case 2:
        stream->ReadInt32();
        consumed = before >= 4 ? 4 : 0;
        break;
      case 3:
        stream->ReadUInt32();
        consumed = before >= 4 ? 4 : 0;
        break;
      case 4:
        stream->ReadInt64();
        consumed = before >= 8 ? 8 : 0;
        break;
      case 5:
        consumed = stream->ReadBytes().size();
        prefix = before >= 4 ? 4 : 0;
        break;
      case 6:
        consumed = stream->ReadString().size();
        prefix = before >= 4 ? 4 : 0;
        break;
      case 7: {
        // Counts from the script, up to the largest, so that sums near the top would wrap.
        const uint64_t count =
            (script[i] & 0x80) ? UINT64_MAX - script[i] : static_cast<uint64_t>(script[i] >> 3);
        const std::string bytes = stream->ReadBytes(count);
        Check(bytes.empty() || bytes.size() == count);
        consumed = bytes.size();
        break;
      }
      default: {
        const auto first = stream->RemainingBytes();
        Check(*first == *stream->RemainingBytes());
        break;
      }
    }
    Check(stream->RemainingBytes()->size() == before - consumed - prefix);
  }
  return 0;
}
