#include "content/percent_encode.h"

#include <algorithm>

namespace reportsdk {
namespace {

bool IsUnsafe(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x21 || byte > 0x7E || byte == '#';
}

// An unsafe byte takes two characters more than itself.
constexpr size_t kEscapeGrowth = 2;

}  // namespace

std::string PercentEncodeUnsafe(std::string_view text) {
  std::string encoded;
  AppendPercentEncoded(text, &encoded);
  return encoded;
}

void AppendPercentEncoded(std::string_view text, std::string* out) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  // Texts rarely hold an unsafe byte, so the safe run before the first one is
  // copied whole.
  const auto firstUnsafe = std::find_if(text.begin(), text.end(), IsUnsafe);
  out->append(text.begin(), firstUnsafe);
  if (firstUnsafe == text.end()) return;
  out->reserve(out->size() + PercentEncodedLength(text.substr(firstUnsafe - text.begin())));
  for (auto it = firstUnsafe; it != text.end(); ++it) {
    if (IsUnsafe(*it)) {
      const unsigned char byte = static_cast<unsigned char>(*it);
      *out += '%';
      *out += kHexDigits[byte >> 4];
      *out += kHexDigits[byte & 0x0F];
    } else {
      *out += *it;
    }
  }
}

size_t PercentEncodedLength(std::string_view text) {
  return text.size() +
         kEscapeGrowth * static_cast<size_t>(std::count_if(text.begin(), text.end(), IsUnsafe));
}

}  // namespace reportsdk
