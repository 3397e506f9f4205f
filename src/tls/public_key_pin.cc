/*
 * Turns a public key's encoded bytes into the base64 text of their digest and looks for exactly
 * that text among the pins.
 */
#include "tls/public_key_pin.h"

#include <algorithm>

#include "tls/sha256.h"

namespace reportsdk {
namespace tls {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const uint8_t* data, size_t length) {
  std::string text;
  // Each started group of three bytes gives four characters: 32 bytes take (32 + 2) / 3 * 4 = 44.
  text.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    // Bytes past the end count as zero. For 32 bytes the last group has left == 2, giving three
    // characters and one '='.
    const uint32_t group = (static_cast<uint32_t>(data[i]) << 16) |
                           (left > 1 ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                           (left > 2 ? static_cast<uint32_t>(data[i + 2]) : 0);
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += left > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  return text;
}

}  // namespace

std::string PinOf(const std::string& subjectPublicKeyInfo) {
  const Sha256Digest digest = Sha256(subjectPublicKeyInfo);
  return Base64(digest.data(), digest.size());
}

bool IsPinned(const std::vector<std::string>& pins, const std::string& subjectPublicKeyInfo) {
  // An empty list matches no key, and no digest is computed.
  if (pins.empty()) return false;
  return std::find(pins.begin(), pins.end(), PinOf(subjectPublicKeyInfo)) != pins.end();
}

}  // namespace tls
}  // namespace reportsdk
