#include "util/text_conversion.h"

#include <cstdint>
#include <limits>

#include "platform/utf_codec.h"

namespace util {
namespace {

// The platform converter takes 32-bit counts; the module converts only short texts (paths,
// names, identifiers), so longer input is cut to what a 32-bit count can name.
size_t CountOf(size_t size) {
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  return size < kMax ? size : kMax;
}

}  // namespace

std::u16string Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const size_t len = CountOf(text.size());
  const size_t n = platform::Utf8ToUtf16(text.data(), len, nullptr, 0);
  std::u16string result(n + 1, u'\0');
  platform::Utf8ToUtf16(text.data(), len, result.data(), n);
  result.resize(n);
  return result;
}

std::string WideToUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  const size_t len = CountOf(text.size());
  const size_t n = platform::Utf16ToUtf8(text.data(), len, nullptr, 0);
  std::string result(n, '\0');
  platform::Utf16ToUtf8(text.data(), len, result.data(), n);
  return result;
}

}  // namespace util
