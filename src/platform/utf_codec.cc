#include "platform/utf_codec.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at in[i] and advances i past it. Follows the well-formed byte
// sequences of the Unicode standard (table 3-7): a lead byte and the continuation bytes that
// are still valid for it form one maximal subpart; when the sequence breaks off, that subpart
// yields one U+FFFD and decoding resumes at the byte that broke it.
char32_t DecodeOne(const unsigned char* in, size_t len, size_t& i) {
  const unsigned char b0 = in[i++];
  if (b0 < 0x80) return b0;

  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;  // continuation byte, C0, C1 or F5..FF on its own
  }

  for (int k = 0; k < need; ++k) {
    if (i >= len) return kReplacement;
    const unsigned char b = in[i];
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

size_t Utf8ToUtf16(const char* in, size_t len, char16_t* out, size_t capacity) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  size_t n = 0;
  size_t i = 0;
  while (i < len) {
    // Runs of ASCII are the common case and need no decoding.
    if (bytes[i] < 0x80) {
      if (capacity != 0) {
        if (n >= capacity) return 0;
        out[n] = bytes[i];
      }
      ++n;
      ++i;
      continue;
    }
    const char32_t cp = DecodeOne(bytes, len, i);
    const size_t units = cp >= 0x10000 ? 2 : 1;
    if (capacity != 0) {
      if (n + units > capacity) return 0;
      if (units == 2) {
        const char32_t v = cp - 0x10000;
        out[n] = static_cast<char16_t>(0xD800 + (v >> 10));
        out[n + 1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      } else {
        out[n] = static_cast<char16_t>(cp);
      }
    }
    n += units;
  }
  return n;
}

size_t Utf16ToUtf8(const char16_t* in, size_t len, char* out, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < len && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }

    unsigned char buf[4];
    size_t k;
    if (cp < 0x80) {
      buf[0] = static_cast<unsigned char>(cp);
      k = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      k = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      k = 3;
    } else {
      buf[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      k = 4;
    }
    if (capacity != 0) {
      if (n + k > capacity) return 0;
      for (size_t j = 0; j < k; ++j) out[n + j] = static_cast<char>(buf[j]);
    }
    n += k;
  }
  return n;
}

}  // namespace platform
