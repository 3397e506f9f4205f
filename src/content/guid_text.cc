#include "content/guid_text.h"

namespace reportsdk {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes value as `digits` lowercase hex digits, high half first, and returns
// the position after them. Every report makes a GUID text on the host's
// thread, where a printf-style call would cost more than the digest.
char* PutHex(char* out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHexDigits[value & 0x0F];
    value >>= 4;
  }
  return out + digits;
}

}  // namespace

std::string MakeGuidText(platform::Env* env) {
  platform::Guid guid = {};
  env->CreateGuid(&guid);
  std::string text(kGuidTextLength, '-');
  char* out = &text[0];
  out = PutHex(out, guid.data1, 8) + 1;
  out = PutHex(out, guid.data2, 4) + 1;
  out = PutHex(out, guid.data3, 4) + 1;
  out = PutHex(out, guid.data4[0], 2);
  out = PutHex(out, guid.data4[1], 2) + 1;
  for (int i = 2; i < 8; ++i) out = PutHex(out, guid.data4[i], 2);
  return text;
}

}  // namespace reportsdk
