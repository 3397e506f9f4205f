#include "content/percent_encode.h"

namespace reportsdk {
namespace {

bool IsUnsafe(unsigned char byte) { return byte < 0x21 || byte > 0x7E || byte == '#'; }

}  // namespace

std::string PercentEncodeUnsafe(const std::string& text) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (IsUnsafe(byte)) {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

}  // namespace reportsdk
