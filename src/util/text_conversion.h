// Conversion between the module's 8-bit UTF-8 text and the UTF-16 text that the platform's
// wide interfaces and the crash agent take. Ill-formed input never fails: each invalid UTF-8
// sequence and each unpaired surrogate becomes U+FFFD. Lengths come from the string objects,
// so embedded NULs are converted like any other character. Stateless; any thread.
#ifndef SRC_UTIL_TEXT_CONVERSION_H_
#define SRC_UTIL_TEXT_CONVERSION_H_

#include <string>

namespace util {

// Returns the UTF-16 form of a UTF-8 text; empty in, empty out.
std::u16string Utf8ToWide(const std::string& text);

// Returns the UTF-8 form of a UTF-16 text; empty in, empty out.
std::string WideToUtf8(const std::u16string& text);

}  // namespace util

#endif  // SRC_UTIL_TEXT_CONVERSION_H_
