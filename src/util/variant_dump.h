// The text dump of a Variant: indented, line-oriented text for diagnostics, used by the
// fault reports of the Variant accessors (Variant::Describe and Variant::ToString, declared
// in "util/variant.h", are written in variant_dump.cc).
//
// Every value's text ends with a line feed, except that of a type code from 11 to 15, which
// is empty. Children are indented by two blanks per level. Text values stored under the map
// keys "token", "passwd", "password" and "auth_token" (exact bytes) are written masked; keys
// in a caller's hidden set are starred in full. Texts are written up to their first NUL and
// are not escaped. Stateless; any thread.
#ifndef SRC_UTIL_VARIANT_DUMP_H_
#define SRC_UTIL_VARIANT_DUMP_H_

#include <cstddef>
#include <string>

#include "util/variant.h"

namespace util {

// The description of the Variant at address, as Variant::Describe gives it; "null" (without
// a line feed) for a null address.
std::string DescribeVariant(const Variant* variant);

// When text has at least head + tail bytes, every byte between the first head and the last
// tail bytes becomes "*"; a shorter text comes back unchanged.
std::string MaskMiddle(const std::string& text, size_t head, size_t tail);

// Keeps a few UTF-16 code units of each end of a secret and puts "***" between them: none of
// an empty text, the last unit of 1 to 3 units, one unit of each end of 4 to 6, two of 7 to 9,
// three of 10 or more.
std::string MaskSecretText(const std::string& text);

}  // namespace util

#endif  // SRC_UTIL_VARIANT_DUMP_H_
