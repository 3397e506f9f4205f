/*
 * Computes a keyed digest in two passes: the message is hashed behind the key XORed with one pad,
 * then that digest behind the key XORed with the other.
 */
#include "tls/hmac_sha256.h"

namespace reportsdk {
namespace tls {
namespace {

constexpr size_t kBlockSize = 64;
constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;

std::string Padded(const std::string& blockKey, unsigned char pad) {
  // Filling with pad equals zero-extending the key, as 0 ^ pad is pad: a 3-byte key leaves 61 pad
  // bytes. blockKey must fit kBlockSize.
  std::string padded(kBlockSize, static_cast<char>(pad));
  for (size_t i = 0; i < blockKey.size(); ++i) {
    padded[i] = static_cast<char>(static_cast<unsigned char>(blockKey[i]) ^ pad);
  }
  return padded;
}

}  // namespace

Sha256Digest HmacSha256(const std::string& key, const std::string& message) {
  // A key longer than a block is replaced by its digest.
  std::string blockKey = key;
  if (blockKey.size() > kBlockSize) {
    const Sha256Digest digest = Sha256(key);
    blockKey.assign(digest.begin(), digest.end());
  }
  const Sha256Digest inner = Sha256(Padded(blockKey, kInnerPad) + message);
  return Sha256(Padded(blockKey, kOuterPad) + std::string(inner.begin(), inner.end()));
}

}  // namespace tls
}  // namespace reportsdk
