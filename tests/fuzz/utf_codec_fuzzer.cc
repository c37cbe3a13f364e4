// The platform's UTF-8/UTF-16 codec over arbitrary input, both ways. Sizing calls must agree
// with the conversions, a buffer one unit short must be refused, and since ill-formed input
// becomes U+FFFD, every output is well-formed: converting it there and back again gives it
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/utf_codec.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::u16string ToUtf16(const char* in, size_t len) {
  const size_t n = platform::Utf8ToUtf16(in, len, nullptr, 0);
  std::u16string out(n, u'\0');
  if (n > 0) {
    Check(platform::Utf8ToUtf16(in, len, out.data(), n) == n);
    if (n > 1) {
      std::u16string short_out(n - 1, u'\0');
      Check(platform::Utf8ToUtf16(in, len, short_out.data(), n - 1) == 0);
    }
  }
  return out;
}

std::string ToUtf8(const char16_t* in, size_t len) {
  const size_t n = platform::Utf16ToUtf8(in, len, nullptr, 0);
  std::string out(n, '\0');
  if (n > 0) {
    Check(platform::Utf16ToUtf8(in, len, out.data(), n) == n);
    if (n > 1) {
      std::string short_out(n - 1, '\0');
      Check(platform::Utf16ToUtf8(in, len, short_out.data(), n - 1) == 0);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as UTF-8.
  const std::u16string wide = ToUtf16(reinterpret_cast<const char*>(data), size);
  Check(size == 0 || !wide.empty());
  const std::string narrow = ToUtf8(wide.data(), wide.size());
  Check(ToUtf16(narrow.data(), narrow.size()) == wide);
  if (narrow.size() == size) {
    // Only well-formed input keeps its length, and then it comes back byte for byte.
    Check(std::memcmp(narrow.data(), data, size) == 0 ||
          narrow.find("\xEF\xBF\xBD") != std::string::npos);
  }

  // The same bytes as UTF-16 units.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const std::string from_units = ToUtf8(units.data(), units.size());
  const std::u16string back = ToUtf16(from_units.data(), from_units.size());
  Check(ToUtf8(back.data(), back.size()) == from_units);
  return 0;
}
