#include "content/percent_encode.h"

#include <algorithm>

namespace reportsdk {
namespace {

bool IsUnsafe(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x21 || byte > 0x7E || byte == '#';
}

}  // namespace

std::string PercentEncodeUnsafe(const std::string& text) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  // Texts rarely hold an unsafe byte, so the safe run before the first one is
  // copied whole.
  const auto firstUnsafe = std::find_if(text.begin(), text.end(), IsUnsafe);
  std::string encoded(text.begin(), firstUnsafe);
  if (firstUnsafe == text.end()) return encoded;
  encoded.reserve(text.size() + 16);
  for (auto it = firstUnsafe; it != text.end(); ++it) {
    if (IsUnsafe(*it)) {
      const unsigned char byte = static_cast<unsigned char>(*it);
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    } else {
      encoded += *it;
    }
  }
  return encoded;
}

}  // namespace reportsdk
