/*
 * Escapes text in two passes that share one byte test: the first counts unsafe bytes to size the
 * buffer, the second fills it. Because both passes use IsUnsafe, the measured length and the
 * written length agree.
 */
#include "content/percent_encode.h"

#include <algorithm>
#include <cstring>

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
  std::string encoded(PercentEncodedLength(text), '\0');
  if (!encoded.empty()) PercentEncodeTo(text, &encoded[0]);
  return encoded;
}

bool NeedsNoEncoding(std::string_view text) {
  return std::none_of(text.begin(), text.end(), IsUnsafe);
}

size_t PercentEncodedLength(std::string_view text) {
  return text.size() +
         kEscapeGrowth * static_cast<size_t>(std::count_if(text.begin(), text.end(), IsUnsafe));
}

char* PercentEncodeTo(std::string_view text, char* out) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  const char* at = text.data();
  const char* const end = at + text.size();
  // Texts rarely hold an unsafe byte, so each safe run is copied whole.
  while (at != end) {
    const char* const unsafe = std::find_if(at, end, IsUnsafe);
    std::memcpy(out, at, static_cast<size_t>(unsafe - at));
    out += unsafe - at;
    // The text ended on a safe run, so there is no byte at unsafe to read.
    if (unsafe == end) break;
    // Unsigned so that the shift cannot give a negative index: byte 0xE9 picks digits 14 and 9 and
    // becomes "%E9".
    const unsigned char byte = static_cast<unsigned char>(*unsafe);
    *out++ = '%';
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 0x0F];
    at = unsafe + 1;
  }
  return out;
}

}  // namespace reportsdk
