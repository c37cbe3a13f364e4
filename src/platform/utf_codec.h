// UTF-8 <-> UTF-16 code conversion with the results of the system code-page converter for
// the UTF-8 code page without flags: ill-formed input never fails a conversion. Each maximal
// ill-formed subpart of UTF-8 becomes one U+FFFD, an unpaired surrogate becomes U+FFFD, and a
// NUL unit is converted like any other. Stateless; callable on any thread.
#ifndef SRC_PLATFORM_UTF_CODEC_H_
#define SRC_PLATFORM_UTF_CODEC_H_

#include <cstddef>

#include "platform/platform_export.h"

namespace platform {

// Converts len bytes of UTF-8. With capacity 0 nothing is written and the number of UTF-16
// units needed is returned. Otherwise the units are written to out and their count is
// returned, or 0 when they do not fit in capacity units (nothing useful is then in out).
PLATFORM_API size_t Utf8ToUtf16(const char* in, size_t len, char16_t* out, size_t capacity);

// Converts len UTF-16 units to UTF-8, with the same sizing and result rules as Utf8ToUtf16,
// counted in bytes.
PLATFORM_API size_t Utf16ToUtf8(const char16_t* in, size_t len, char* out, size_t capacity);

}  // namespace platform

#endif  // SRC_PLATFORM_UTF_CODEC_H_
