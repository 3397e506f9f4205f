#include "content/percent_encode.h"

#include <algorithm>
#include <cstring>

namespace reportsdk {
namespace {

bool IsUnsafe(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x21 || byte > 0x7E || byte == '#';
}

}  // namespace

size_t PercentEncodedLength(const char* text, size_t length) {
  return length + 2 * static_cast<size_t>(std::count_if(text, text + length, IsUnsafe));
}

char* PercentEncodeTo(const char* text, size_t length, char* out) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  const char* const end = text + length;
  // Texts rarely hold an unsafe byte, so each safe run is copied whole.
  while (text != end) {
    const char* const unsafe = std::find_if(text, end, IsUnsafe);
    std::memcpy(out, text, static_cast<size_t>(unsafe - text));
    out += unsafe - text;
    if (unsafe == end) break;
    const unsigned char byte = static_cast<unsigned char>(*unsafe);
    *out++ = '%';
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 0x0F];
    text = unsafe + 1;
  }
  return out;
}

std::string PercentEncodeUnsafe(const std::string& text) {
  std::string encoded(PercentEncodedLength(text.data(), text.size()), '%');
  if (!encoded.empty()) PercentEncodeTo(text.data(), text.size(), &encoded[0]);
  return encoded;
}

}  // namespace reportsdk
