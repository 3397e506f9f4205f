#pragma once
// A digest as lowercase hex, as published test vectors print it.

#include <cstdint>
#include <cstdio>
#include <string>

#include "tls/sha256.h"

namespace reportsdk {
namespace testing {

inline std::string DigestHex(const tls::Sha256Digest& digest) {
  std::string text;
  char byte[3];
  for (uint8_t value : digest) {
    std::snprintf(byte, sizeof byte, "%02x", value);
    text += byte;
  }
  return text;
}

}  // namespace testing
}  // namespace reportsdk
