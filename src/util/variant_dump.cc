#include "util/variant_dump.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "util/text_conversion.h"

namespace util {
namespace {

constexpr std::string_view kIndent = "  ";

bool IsMaskedKey(const std::string& key) {
  return key == "token" || key == "passwd" || key == "password" || key == "auth_token";
}

void WriteIndent(std::ostream& out, uint32_t depth) {
  for (uint32_t i = 0; i < depth; ++i) out << kIndent;
}

// Numbers go through to_chars so that the stream's locale cannot change them.
template <typename T>
void WriteDecimal(std::ostream& out, T value) {
  std::array<char, 32> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.write(buffer.data(), result.ptr - buffer.data());
}

// General notation with 6 significant digits, as printf's "%g".
void WriteGeneral(std::ostream& out, double value) {
  std::array<char, 32> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::general, 6);
  out.write(buffer.data(), result.ptr - buffer.data());
}

// "0x" and 16 upper-case hexadecimal digits.
void WriteAddress(std::ostream& out, const void* address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
  char digits[16];
  for (int i = 15; i >= 0; --i) {
    digits[i] = kDigits[bits & 0xF];
    bits >>= 4;
  }
  out << "0x";
  out.write(digits, sizeof(digits));
}

void WriteLowerHex(std::ostream& out, uint64_t value) {
  std::array<char, 16> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
  out.write(buffer.data(), result.ptr - buffer.data());
}

}  // namespace

std::string MaskMiddle(const std::string& text, size_t head, size_t tail) {
  // Written so that head + tail cannot overflow.
  if (text.size() < head || text.size() - head < tail) return text;
  std::string masked = text;
  for (size_t i = head; i < text.size() - tail; ++i) masked[i] = '*';
  return masked;
}

std::string MaskSecretText(const std::string& text) {
  const std::u16string wide = Utf8ToWide(text);
  const size_t n = wide.size();
  if (n == 0) return {};
  size_t keep_head;
  size_t keep_tail;
  if (n <= 3) {
    // Keeping a unit of a text this short would show most or all of the secret.
    keep_head = 0;
    keep_tail = 0;
  } else if (n <= 6) {
    keep_head = 1;
    keep_tail = 1;
  } else if (n <= 9) {
    keep_head = 2;
    keep_tail = 2;
  } else {
    keep_head = 3;
    keep_tail = 3;
  }
  std::u16string masked = wide.substr(0, keep_head);
  masked += u"***";
  masked += wide.substr(n - keep_tail);
  return WideToUtf8(masked);
}

std::string DescribeVariant(const Variant* variant) {
  if (variant == nullptr) return "null";
  return variant->Describe();
}

std::string Variant::Describe() const {
  std::ostringstream out;
  out << "Variant[";
  WriteLowerHex(out, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
  out << ", ";
  WriteLowerHex(out, type());
  out << "]:";
  ToString(0, out, *this, KeySet(), false, false, false);
  return std::move(out).str();
}

void Variant::ToString(uint32_t depth, std::ostream& out, const Variant& value,
                       const KeySet& hidden, bool partial_mask, bool full_mask, bool skip) {
  switch (value.type()) {
    case kNull:
      out << "(null)\n";
      break;
    case kBoolean:
      out << (value.AsBoolean() ? "True" : "False") << '\n';
      break;
    case kString: {
      const std::string text(value.AsCStr());
      out << '"';
      if (full_mask) {
        out << MaskMiddle(text, 0, 0);
      } else if (partial_mask) {
        out << MaskSecretText(text);
      } else {
        out << text;
      }
      out << "\"\n";
      break;
    }
    case kInteger:
      WriteDecimal(out, value.AsInteger());
      out << '\n';
      break;
    case kDouble:
    case kNumber:
      WriteGeneral(out, value.AsDouble());
      out << "d\n";
      break;
    case kPtr:
      out << "(ptr)";
      WriteAddress(out, value.AsPtr());
      out << '\n';
      break;
    case kArray: {
      const Array& elements = value.AsArray();
      out << "(array:";
      WriteDecimal(out, elements.size());
      out << ") => [\n";
      for (size_t i = 0; i < elements.size(); ++i) {
        WriteIndent(out, depth + 1);
        WriteDecimal(out, i);
        out << ": ";
        ToString(depth + 1, out, elements[i], hidden, partial_mask, full_mask, skip);
      }
      WriteIndent(out, depth);
      out << "]\n";
      break;
    }
    case kMap: {
      const Map& entries = value.AsMap();
      out << "(map:";
      WriteDecimal(out, entries.size());
      out << ") => {\n";
      for (const auto& [key, entry] : entries) {
        const bool is_hidden = hidden.contains(key);
        if (is_hidden && skip) continue;
        WriteIndent(out, depth + 1);
        out << '\'';
        out.write(key.data(), static_cast<std::streamsize>(key.size()));
        out << "': ";
        ToString(depth + 1, out, entry, hidden, IsMaskedKey(key) || is_hidden, is_hidden, skip);
      }
      WriteIndent(out, depth);
      out << "}\n";
      break;
    }
    case kAnyShared:
      out << "(shared)";
      WriteAddress(out, value.AsAnyShared().get());
      out << '\n';
      break;
    case kAnyWeak:
      out << "(weak)";
      WriteAddress(out, value.AsAnyWeak().lock().get());
      out << '\n';
      break;
    default:
      break;
  }
}

}  // namespace util
